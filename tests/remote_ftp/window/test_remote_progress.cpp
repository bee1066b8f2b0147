// The transfer progress bar of the remote window, offscreen against the real servers of
// tools/services: shown with the walk's total while an upload runs, hidden once the task
// ends, whether it succeeded or failed. Every wait is bounded.
#include <QEvent>
#include <QFontMetrics>
#include <QProgressBar>

#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

// What the bar showed each time it appeared or moved.
struct BarTrail : QObject {
    struct Seen {
        int value;
        int maximum;
        bool text_fits;
    };
    std::vector<Seen> shown;
    std::vector<Seen> moved;
    QProgressBar *bar;

    explicit BarTrail(QProgressBar *b) : bar(b)
    {
        bar->installEventFilter(this);
        connect(bar, &QProgressBar::valueChanged, this, [this] { moved.push_back(now()); });
    }
    Seen now() const
    {
        return {bar->value(), bar->maximum(),
                QFontMetrics(bar->font()).horizontalAdvance(bar->text()) < bar->contentsRect().width()};
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == bar && event->type() == QEvent::Show)
            shown.push_back(now());
        return false;
    }
};

}  // namespace

class TestRemoteProgress : public RemoteWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    void bar_follows_an_upload_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("font_size");
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd") << 9;
        QTest::newRow("sshd") << QStringLiteral("sshd") << 14;
    }
    void bar_follows_an_upload()
    {
        QFETCH(QString, kind);
        QFETCH(int, font_size);
        const auto s = server(kind);
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString root = QFileInfo(work.path()).canonicalFilePath();
        constexpr int kFiles = 7;
        for (int i = 0; i < kFiles; ++i) {
            const QString path = root + QStringLiteral("/src/tree/d%1/f%2.bin").arg(i % 3).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            write_bytes(path, QByteArray(1000 + 300000 * (i % 2), 'x'));
        }

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->apply_font_size(font_size);
        auto *bar = w->findChild<QProgressBar *>(QStringLiteral("transfer_progress"));
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        fill_form(*w, *s);
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QVERIFY(!bar->isVisible());  // a task without progress never shows it
        const QString dir =
            remote_join(s->start, QStringLiteral("progress-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));

        BarTrail trail(bar);
        w->local_navigate(root + "/src");
        QVERIFY(wait_local_listing(*w));
        select_names(w->local_tree, w->local_entries, {QStringLiteral("tree")});
        w->upload_selected_local();
        QVERIFY(wait_idle(*w));
        QVERIFY2(log_lines(*w).contains(QStringLiteral("Mengupload file/folder pilihan...")),
                 qPrintable(log_lines(*w).join('\n')));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        QVERIFY(!trail.shown.empty());
        for (const auto &seen : trail.shown) {
            QCOMPARE(seen.maximum, kFiles);
            QVERIFY2(seen.text_fits, qPrintable(bar->text()));
        }
        QVERIFY(!trail.moved.empty());
        QCOMPARE(trail.moved.back().value, kFiles);
        QCOMPARE(trail.moved.back().maximum, kFiles);
        QVERIFY(!bar->isVisible());
        QCOMPARE(int(w->client->listdir(remote_join(dir, QStringLiteral("tree"))).size()), 3);

        // A failed upload (its server folder is gone) shows the bar and hides it again.
        trail.shown.clear();
        const QString gone = remote_join(dir, QStringLiteral("gone"));
        w->client->mkdir(gone);
        w->remote_navigate(gone);
        QVERIFY(wait_idle(*w));
        w->client->remove_dir(gone);
        select_names(w->local_tree, w->local_entries, {QStringLiteral("tree")});
        w->upload_selected_local();
        QVERIFY(wait_idle(*w));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));
        QCOMPARE(w->status_var.get(), QStringLiteral("Gagal: Mengupload file/folder pilihan..."));
        QVERIFY(!trail.shown.empty());
        QCOMPARE(trail.shown.front().maximum, kFiles);
        QVERIFY(!bar->isVisible());
        close_window(w);
    }
};

QTEST_MAIN(TestRemoteProgress)
#include "test_remote_progress.moc"
