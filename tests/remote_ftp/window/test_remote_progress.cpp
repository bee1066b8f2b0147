// The transfer progress bar of the remote window, offscreen against the real servers of
// tools/services: shown with the walk's total while an upload runs, hidden once the task
// ends, whether it succeeded or failed; "Hentikan", closing and "Putus" during a transfer
// over a link that went silent. Every wait is bounded.
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>

#include "files/error.h"
#include "remote_ftp/cutting_proxy.h"

#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

// What the bar showed each time it appeared or moved.
struct BarTrail : QObject {
    struct Seen {
        int value;
        int maximum;
        // True when the bar's current text, measured in the bar's own font, is strictly narrower
        // than its contents rectangle. This catches a label that would be clipped at the font size
        // under test.
        bool text_fits;
    };
    // One snapshot for each Show event of the bar, so each separate appearance during a task adds
    // an entry.
    std::vector<Seen> shown;
    // One snapshot for each valueChanged, taken after the new value is set, so its last entry
    // tells where the bar ended.
    std::vector<Seen> moved;
    QProgressBar *bar;

    // The trail only watches the bar and keeps no ownership of it. Because the valueChanged
    // connection uses the trail as its context object, Qt drops that connection when the trail is
    // destroyed, so the trail must not outlive the window's bar.
    explicit BarTrail(QProgressBar *b) : bar(b)
    {
        bar->installEventFilter(this);
        connect(bar, &QProgressBar::valueChanged, this, [this] { moved.push_back(now()); });
    }
    // Reads value, maximum and text width together, so each snapshot describes one moment of the
    // bar.
    Seen now() const
    {
        return {bar->value(), bar->maximum(),
                QFontMetrics(bar->font()).horizontalAdvance(bar->text()) < bar->contentsRect().width()};
    }
    // Records only Show events of the watched bar. Returning false lets every event go on to the
    // bar unchanged, so watching does not alter what the window does.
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
    // Qt Test calls initTestCase once before all test functions and init before each one, once per
    // data row. Each slot hands over to the fixture's matching step.
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    // Two rows: a vsftpd run at font size 9 and an sshd run at font size 14. The text-fit check is
    // therefore made at both a small and a large font.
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
        // Without a server of this kind the test may only skip when services are not expected;
        // otherwise the QVERIFY fails first.
        const auto s = server(kind);
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString root = QFileInfo(work.path()).canonicalFilePath();
        // Seven files spread over three folders by i % 3: d0 gets f0, f3 and f6, d1 gets f1 and
        // f4, d2 gets f2 and f5. Even i gives 1000 bytes and odd i gives 301000 bytes, so the walk
        // mixes small and larger files.
        constexpr int kFiles = 7;
        for (int i = 0; i < kFiles; ++i) {
            const QString path = root + QStringLiteral("/src/tree/d%1/f%2.bin").arg(i % 3).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            write_bytes(path, QByteArray(1000 + 300000 * (i % 2), 'x'));
        }

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        // The font size is set before anything is shown, so every measurement of the bar's text
        // uses it.
        w->apply_font_size(font_size);
        auto *bar = w->findChild<QProgressBar *>(QStringLiteral("transfer_progress"));
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        fill_form(*w, *s);
        // Only a plain FTP connection gets a queued yes answer before connecting; the other
        // protocols queue nothing here.
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        // On failure the window's log becomes the message, which shows why no client was made.
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QVERIFY(!bar->isVisible());  // a task without progress never shows it
        // A millisecond timestamp makes the server folder new for each run, so earlier uploads
        // cannot change the listing count checked below.
        const QString dir =
            remote_join(s->start, QStringLiteral("progress-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));

        // The trail is attached only after connecting and navigating, so it records only what the
        // upload does to the bar.
        BarTrail trail(bar);
        w->local_navigate(root + "/src");
        QVERIFY(wait_local_listing(*w));
        select_names(w->local_tree, w->local_entries, {QStringLiteral("tree")});
        w->upload_selected_local();
        QVERIFY(wait_idle(*w));
        QVERIFY2(log_lines(*w).contains(QStringLiteral("Mengupload file/folder pilihan...")),
                 qPrintable(log_lines(*w).join('\n')));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        // Every appearance must show the fixed maximum kBarSteps, and its text must fit at this
        // font size.
        QVERIFY(!trail.shown.empty());
        for (const auto &seen : trail.shown) {
            QCOMPARE(seen.maximum, kBarSteps);
            QVERIFY2(seen.text_fits, qPrintable(bar->text()));
        }
        QVERIFY(!trail.moved.empty());
        // The last value change must reach the maximum, so the bar ends full before it is hidden.
        QCOMPARE(trail.moved.back().value, kBarSteps);
        QCOMPARE(trail.moved.back().maximum, kBarSteps);
        QVERIFY(!bar->isVisible());
        // The uploaded tree holds the three folders d0, d1 and d2.
        QCOMPARE(int(w->client->listdir(remote_join(dir, QStringLiteral("tree"))).size()), 3);

        // A failed upload (its server folder is gone) shows the bar and hides it again.
        trail.shown.clear();
        // The folder is made, entered, then removed behind the window's back. The pane therefore
        // stands in a folder the server no longer has, and the next upload fails.
        const QString gone = remote_join(dir, QStringLiteral("gone"));
        w->client->mkdir(gone);
        w->remote_navigate(gone);
        QVERIFY(wait_idle(*w));
        w->client->remove_dir(gone);
        select_names(w->local_tree, w->local_entries, {QStringLiteral("tree")});
        w->upload_selected_local();
        QVERIFY(wait_idle(*w));
        // Prompts were never cleared, and the first upload raised none, so this single error
        // belongs to the failed upload.
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));
        QCOMPARE(w->status_var.get(), QStringLiteral("Gagal: Mengupload file/folder pilihan..."));
        QVERIFY(!trail.shown.empty());
        // Only shown was cleared; moved still holds the first upload's values and is not checked
        // again.
        QCOMPARE(trail.shown.front().maximum, kBarSteps);
        QVERIFY(!bar->isVisible());
        close_window(w);
    }

    // Over a link that goes silent mid-file: "Hentikan" ends the upload and tells what
    // stands without an error box; closing asks first; "Putus" stops without an error box.
    void stop_close_and_disconnect_during_a_stalled_upload()
    {
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/src/besar.bin");
        QVERIFY(QDir().mkpath(QFileInfo(source).path()));
        write_bytes(source, QByteArray(4 * 1024 * 1024, '\0'));  // binary: no text preview to lay out
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        // The folder name is fixed once and reused by all three rounds below.
        const QString dir = remote_join(s->start, QStringLiteral("stop-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        auto *bar = w->findChild<QProgressBar *>(QStringLiteral("transfer_progress"));
        auto *stop = w->findChild<QPushButton *>(QStringLiteral("button_hentikan"));
        QVERIFY(bar && stop);
        QVERIFY(!stop->isVisible());

        // Connects through a proxy that goes silent after 1 MB and starts the upload.
        const auto start_stalled_upload = [&](CuttingProxy &proxy) {
            ServerCase through = *s;
            through.host = QStringLiteral("127.0.0.2");
            through.port = QString::number(proxy.port());
            fill_form(*w, through);
            w->connect_server();
            QVERIFY(wait_idle(*w));
            QVERIFY2(w->client, qPrintable(log_lines(*w).join('\n')));
            // The first round creates the folder; later rounds reuse it, and the Error thrown
            // there is ignored.
            try {
                w->client->mkdir(dir);
            } catch (const Error &) {
                // made by an earlier round
            }
            w->remote_navigate(dir);
            QVERIFY(wait_idle(*w));
            w->local_navigate(QFileInfo(source).path());
            QVERIFY(wait_local_listing(*w));
            select_names(w->local_tree, w->local_entries, {QStringLiteral("besar.bin")});
            w->upload_selected_local();
            // The lambda returns only once the transfer runs, "Hentikan" is visible and the bar
            // has moved past zero. A QVERIFY failing inside the lambda returns from the lambda,
            // not from the test.
            QVERIFY(QTest::qWaitFor([&] { return w->transfer_running() && stop->isVisible() && bar->value() > 0; },
                                    kTaskWaitMs));
        };

        {
            // Each round builds its own proxy, and it is destroyed at the end of its block.
            CuttingProxy proxy(s->port.toInt(), 0, 0, 1000000, true);
            start_stalled_upload(proxy);
            // The click lands while the proxy holds the upload still, after part of the file was
            // sent.
            QTest::mouseClick(stop, Qt::LeftButton);
            QVERIFY(wait_idle(*w));
            QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
            const QString all = log_lines(*w).join('\n');
            // The log counts 0 of 1 file done and names the cut file by its full local path.
            QVERIFY2(all.contains(QStringLiteral("Transfer dihentikan: 0 dari 1 file selesai. File \"") + source
                                  + QStringLiteral("\" terpotong: ")),
                     qPrintable(all));
            QVERIFY2(all.contains(QStringLiteral("server menyimpan file sebagian")), qPrintable(all));
            // The silent connection was shut to stop: the window says so and lets it go.
            QVERIFY(!w->client);
            QVERIFY(!stop->isVisible());
            QVERIFY(!bar->isVisible());
            // The stopped upload is remembered in the data folder's JSON file under the file's
            // name.
            QFile remembered(QDir(data_dir()).filePath(QStringLiteral("wendrel_interrupted_transfers.json")));
            QVERIFY(remembered.open(QIODevice::ReadOnly));
            QVERIFY(remembered.readAll().contains("besar.bin"));

            // "Lanjutkan" once connected again through the same proxy (which now lets it
            // pass): the upload continues the server's partial file instead of making
            // "besar - Copy 1.bin", whatever folder the server pane shows.
            auto *resume = w->findChild<QPushButton *>(QStringLiteral("button_lanjutkan"));
            // "Lanjutkan" shows up after the stop and disappears again once the resumed upload
            // finishes.
            QVERIFY(resume && resume->isVisible());
            // The form still holds the proxy's host and port, so this reconnects through the same
            // proxy.
            w->connect_server();
            QVERIFY(wait_idle(*w));
            QVERIFY(w->client);
            QTest::mouseClick(resume, Qt::LeftButton);
            QVERIFY(wait_idle(*w));
            QVERIFY(!resume->isVisible());
            const QString again = log_lines(*w).join('\n');
            QVERIFY2(again.contains(QStringLiteral("UPLOAD (dilanjutkan): ") + source), qPrintable(again));
            // For sshd the server path is also a local path, so the server's copy is read straight
            // from disk.
            QVERIFY2(file_bytes(dir + QStringLiteral("/besar.bin")) == file_bytes(source), "server file differs");
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/besar - Copy 1.bin")));
            w->disconnect_server(true);
            // Removing the uploaded file lets the following rounds upload into an empty folder
            // again.
            QFile::remove(dir + QStringLiteral("/besar.bin"));
        }
        {
            CuttingProxy proxy(s->port.toInt(), 0, 0, 1000000, true);
            start_stalled_upload(proxy);
            // Disconnecting while the transfer is stalled stops it, and the log says so without an
            // error prompt.
            w->disconnect_server();
            QVERIFY(wait_idle(*w));
            QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
            QVERIFY2(log_lines(*w).join('\n').contains(QStringLiteral("Transfer dihentikan")),
                     qPrintable(log_lines(*w).join('\n')));
        }
        {
            CuttingProxy proxy(s->port.toInt(), 0, 0, 1000000, true);
            start_stalled_upload(proxy);
            // A "no" to the close question leaves the window open and the transfer still running.
            prompts->queue_answer(false);
            QVERIFY(!w->on_close());
            QVERIFY(w->transfer_running());
            prompts->queue_answer(true);
            // The QPointer turns null once the window object is destroyed; the wait below proves
            // that the second, yes-answered close destroyed it within five seconds.
            QPointer<RemoteFTPWindow> alive(w);
            w->close();
            QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
            const auto asked = prompts->of_kind("yes_no");
            // At least the two close questions were asked; the last one is the running-transfer
            // question.
            QVERIFY(asked.size() >= 2);
            QCOMPARE(asked.back().text, QStringLiteral("Transfer masih berjalan. Hentikan dan tutup?"));
        }
    }

    // A sync whose copy sits on a link gone silent: the compare bar's "Hentikan" (shown only
    // while a compare or sync runs) ends it within a moment, as a stop and not an error; the
    // shut connection is let go, and the server holds no cut file under the real name.
    void stop_a_stalled_sync()
    {
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString root = QFileInfo(work.path()).canonicalFilePath();
        // A single 4 MiB file in the local root gives the sync exactly one action.
        write_bytes(root + QStringLiteral("/besar.bin"), QByteArray(4 * 1024 * 1024, '\0'));
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        auto *stop = w->findChild<QPushButton *>(QStringLiteral("compare_stop"));
        QVERIFY(stop);
        QVERIFY(!stop->isVisible());
        const QString dir =
            remote_join(s->start, QStringLiteral("sync-stop-") + QString::number(QDateTime::currentMSecsSinceEpoch()));

        // The proxy lives for the whole test, so the sync's copy stalls through it.
        CuttingProxy proxy(s->port.toInt(), 0, 0, 1000000, true);
        ServerCase through = *s;
        through.host = QStringLiteral("127.0.0.2");
        through.port = QString::number(proxy.port());
        fill_form(*w, through);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join('\n')));
        // The folder is made while the proxy still passes data, since the silence starts only
        // after the first 1000000 bytes.
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));
        w->local_navigate(root);
        QVERIFY(wait_local_listing(*w));
        w->synchronize_folders();
        // The dialog is held through a QPointer so a deleted dialog shows up as null.
        QPointer<QDialog> dialog = w->sync_dialog;
        QVERIFY(dialog);
        // The preview runs a compare first; the stop button is hidden again once it ends.
        dialog->findChild<QPushButton *>(QStringLiteral("button_pratinjau"))->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(!stop->isVisible());
        auto *start = dialog->findChild<QPushButton *>(QStringLiteral("button_mulai_sinkronkan"));
        QVERIFY(start->isEnabled());
        start->click();
        auto *bar = w->findChild<QProgressBar *>(QStringLiteral("transfer_progress"));
        // Waits until the sync task is busy, its stop button is showing and the bar has moved.
        QVERIFY(QTest::qWaitFor([&] { return w->busy() && stop->isVisible() && bar->value() > 0; }, kTaskWaitMs));
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(wait_idle(*w));
        // A stop raises neither an error nor an info prompt.
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        QCOMPARE(prompts->of_kind("info").size(), std::size_t(0));
        QVERIFY2(w->status_var.get().startsWith(QStringLiteral("Sinkronisasi dihentikan: 0 dari 1 tindakan")),
                 qPrintable(w->status_var.get()));
        QVERIFY2(log_lines(*w).join('\n').contains(QStringLiteral("Koneksi ditutup untuk menghentikan transfer.")),
                 qPrintable(log_lines(*w).join('\n')));
        // The connection shut to stop the copy is released.
        QVERIFY(!w->client);
        QVERIFY(!stop->isVisible());
        // For sshd the server path is a local path; no cut file lies under the real name.
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/besar.bin")));
    }
};

QTEST_MAIN(TestRemoteProgress)
#include "test_remote_progress.moc"
