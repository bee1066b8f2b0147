// Drag and drop onto the remote window's panes, offscreen against the real servers of
// tools/services: files dropped onto the server pane (from the explorer or the local
// pane) are uploaded, server items dropped onto the local pane are downloaded.
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

// A drag entering the list, moving over it and dropping, as the system delivers them;
// whether the drop was taken.
bool drop_onto(QTreeView *list, const QMimeData &data)
{
    const QPoint pos(10, 10);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    return drop.isAccepted();
}

}  // namespace

class TestRemoteDrops : public RemoteWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    void drops_upload_and_download_through_the_buttons_path()
    {
        const auto s = server(QStringLiteral("vsftpd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString local = QFileInfo(work.path()).canonicalFilePath();
        QVERIFY(QDir().mkpath(local + "/pane/Folder"));
        write_bytes(local + "/pane/Folder/inner.txt", "dalam");
        QVERIFY(QDir().mkpath(local + "/down"));

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        prompts->queue_answer(true);  // plain FTP
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        const QString dir =
            remote_join(s->start, QStringLiteral("drops-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));

        // Something that is not a local file is refused.
        QMimeData text;
        text.setText("bukan file");
        QVERIFY(!drop_onto(w->remote_tree, text));

        // From the explorer's list: its drag carries the file URLs.
        explorer_->refresh();
        QVERIFY(QTest::qWaitFor([&] { return !explorer_->listing_pending(); }, kTaskWaitMs));
        auto *sel = explorer_->tree->selectionModel();
        for (int r = 0; r < explorer_->rows->size(); ++r)
            if (explorer_->rows->at(r).name == "file2.txt")
                sel->select(explorer_->rows->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        std::unique_ptr<QMimeData> from_explorer(explorer_->drag_mime_data());
        QVERIFY(from_explorer);
        QVERIFY(drop_onto(w->remote_tree, *from_explorer));
        QVERIFY(wait_idle(*w));

        // From the local pane.
        w->local_navigate(local + "/pane");
        QVERIFY(wait_local_listing(*w));
        select_names(w->local_tree, w->local_entries, {QStringLiteral("Folder")});
        std::unique_ptr<QMimeData> from_local(w->pane_drag_data(false));
        QVERIFY(drop_onto(w->remote_tree, *from_local));
        QVERIFY(wait_idle(*w));
        QStringList names;
        for (const RemoteEntry &e : w->client->listdir(dir))
            names << e.name;
        names.sort();
        QCOMPARE(names, (QStringList{"Folder", "file2.txt"}));
        QCOMPARE(int(w->client->listdir(remote_join(dir, "Folder")).size()), 1);

        // Server items onto the local pane: downloaded into the folder it shows.
        w->local_navigate(local + "/down");
        QVERIFY(wait_local_listing(*w));
        select_names(w->remote_tree, w->remote_entries, {QStringLiteral("file2.txt"), QStringLiteral("Folder")});
        std::unique_ptr<QMimeData> from_server(w->pane_drag_data(true));
        QVERIFY(!drop_onto(w->remote_tree, *from_server));  // not onto its own pane
        QVERIFY(drop_onto(w->local_tree, *from_server));
        QVERIFY(wait_idle(*w));
        QCOMPARE(file_bytes(local + "/down/file2.txt"), QByteArray("halo"));
        QCOMPARE(file_bytes(local + "/down/Folder/inner.txt"), QByteArray("dalam"));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        close_window(w);
    }
};

QTEST_MAIN(TestRemoteDrops)
#include "test_remote_drops.moc"
