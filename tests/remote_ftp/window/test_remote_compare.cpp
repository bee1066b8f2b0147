// "Bandingkan" and "Sinkronkan" in the remote window, offscreen against the real servers of
// tools/services: a sync through the dialog's preview, then marks drawn on the rows with a
// legend, Detail saying which rule decided, and the subfolder compare. Every wait is bounded.
#include <QDialog>
#include <QListView>
#include <QSpinBox>
#include <QStringListModel>

#include "remote_ftp/session/sync_plan.h"
#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

// Returns the sync preview's lines, or an empty list when the dialog has no "sync_preview_list"
// view; the view's model is taken as a QStringListModel.
QStringList preview_lines(QDialog *dialog)
{
    auto *list = dialog->findChild<QListView *>(QStringLiteral("sync_preview_list"));
    return list ? static_cast<QStringListModel *>(list->model())->stringList() : QStringList();
}

// Gives the local pane's row for this name, or -1 while the name is not listed; the listing lands
// from a worker, so callers poll this.
int local_row(RemoteFTPWindow &w, const QString &name)
{
    for (int row = 0; row < w.local_entries->size(); ++row)
        if (w.local_entries->at(row).name == name)
            return row;
    return -1;
}

}  // namespace

// Runs the compare and sync scenario against each server kind, on the shared fixture's local
// folder and explorer.
class TestRemoteCompare : public RemoteWindowFixture {
    Q_OBJECT

private slots:
    // Each slot forwards to the fixture step of the same name, so every test starts with no stored
    // bookmarks and leaves no window open.
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    // Gives one data row per server kind; server() maps the kind to its environment variables.
    void sync_preview_then_marks_and_detail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
        QTest::newRow("pyftpd") << QStringLiteral("pyftpd");
        QTest::newRow("sshd") << QStringLiteral("sshd");
    }
    void sync_preview_then_marks_and_detail()
    {
        QFETCH(QString, kind);
        const auto s = server(kind);
        // Missing variables skip the row, unless KELVARIN_TEST_SERVICES says the services run, in
        // which case the QVERIFY fails it.
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Canonical, so paths built from root compare equal to the paths the window builds from
        // its own listing.
        const QString root = QFileInfo(work.path()).canonicalFilePath();
        // Files are dated one day back, so the later rewrite of changed.txt is newer than the
        // uploaded copy by far more than the 2 second tolerance.
        const double day_ago = double(QDateTime::currentSecsSinceEpoch() - 86400);
        for (const QString rel : {"same.txt", "changed.txt", "sub/inner.txt"}) {
            QVERIFY(QDir().mkpath(QFileInfo(root + '/' + rel).path()));
            write_bytes(root + '/' + rel, "first " + rel.toUtf8());
            QVERIFY(set_local_modified_time(root + '/' + rel, day_ago));
        }

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        // Plain FTP brings up a yes/no question; the queued true answers it.
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        // A failed connect leaves client null, and the log is printed as the failure message.
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        // A millisecond-stamped folder name keeps separate runs apart on the shared server.
        const QString dir =
            remote_join(s->start, QStringLiteral("compare-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));
        w->local_navigate(root);
        QVERIFY(wait_local_listing(*w));

        // Local to server through the preview: nothing moves before "Mulai Sinkronkan".
        w->synchronize_folders();
        // QPointer, because starting the sync may delete the dialog; the check after the click
        // accepts either a deleted or a hidden dialog.
        QPointer<QDialog> dialog = w->sync_dialog;
        QVERIFY(dialog && dialog->isVisible());
        auto *remove = dialog->findChild<QCheckBox *>(QStringLiteral("sync_delete_var"));
        QCOMPARE(remove->text(), QStringLiteral("hapus yang tidak ada di sumber"));
        QVERIFY(!remove->isChecked());
        QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("sync_keep_times_var"))->isChecked());
        auto *start = dialog->findChild<QPushButton *>(QStringLiteral("button_mulai_sinkronkan"));
        auto *preview = dialog->findChild<QPushButton *>(QStringLiteral("button_pratinjau"));
        auto *direction = dialog->findChild<QComboBox *>(QStringLiteral("sync_direction"));
        // Start stays disabled until a preview has produced a plan.
        QVERIFY(!start->isEnabled());
        // Options changed while the preview is made: its plan is not offered.
        preview->click();
        direction->setCurrentIndex(1);
        QVERIFY(wait_idle(*w));
        QVERIFY(!start->isEnabled());
        QVERIFY(preview_lines(dialog).isEmpty());
        // Index 0 is local to server, as the expected "Upload" lines show.
        direction->setCurrentIndex(0);
        preview->click();
        QVERIFY(wait_idle(*w));
        const QStringList lines = preview_lines(dialog);
        for (const QString expected : {"Upload: same.txt", "Upload: changed.txt", "Buat folder di server: sub",
                                        "Upload: sub/inner.txt"})
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(expected); }),
                     qPrintable(lines.join('\n')));
        const QString summary = dialog->findChild<QLabel *>(QStringLiteral("sync_summary"))->text();
        // The summary counts 3 uploads, while the status below counts 4 actions: the folder
        // creation for "sub" is an action but not an upload.
        QVERIFY2(summary.startsWith(QStringLiteral("3 upload (")), qPrintable(summary));
        // An empty server folder shows the preview itself moved nothing.
        QVERIFY(w->client->listdir(dir).empty());
        QVERIFY(start->isEnabled());
        start->click();
        QVERIFY(dialog.isNull() || !dialog->isVisible());
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->status_var.get().startsWith(QStringLiteral("Sinkronisasi selesai: 4 dari 4 tindakan")),
                 qPrintable(w->status_var.get()));
        const QStringList log = log_lines(*w);
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [](const QString &l) { return l.startsWith("UPLOAD: ") && l.endsWith("/sub/inner.txt"); }),
                 qPrintable(log.join('\n')));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));

        // One file changes here and one appears here; the plain compare marks the rows.
        write_bytes(root + "/changed.txt", "changed here, longer than before");
        write_bytes(root + "/new.txt", "new");
        w->local_navigate(root);
        QVERIFY(wait_local_listing(*w));
        // Polls until the relisted pane shows new.txt, so the compare sees it.
        QTRY_VERIFY(local_row(*w, "new.txt") >= 0);
        w->compare_folders();
        // compare_marks stays null until the compare task has finished.
        QTRY_VERIFY_WITH_TIMEOUT(w->compare_marks != nullptr, kTaskWaitMs);
        // vsftpd lists no times: sizes alone decide the plain compare there.
        const bool timed = kind != QLatin1String("vsftpd");
        // On timed servers changed.txt is newer here, since the sync kept the day-old time on the
        // server copy and the rewrite is dated now; "sub" counts as the same because the plain
        // compare does not look inside it.
        const struct {
            const char *name;
            CompareMark local;
        } expected[] = {{"same.txt", CompareMark::Same},
                        {"changed.txt", timed ? CompareMark::NewerHere : CompareMark::DifferentSize},
                        {"new.txt", CompareMark::OnlyHere},
                        {"sub", CompareMark::Same}};
        for (const auto &e : expected)
            QCOMPARE(int(w->compare_mark_of(root + '/' + e.name, false)), int(e.local));
        // The server's copy of changed.txt carries the mirrored mark.
        QCOMPARE(int(w->compare_mark_of(remote_child(dir, "changed.txt"), true)),
                 int(timed ? CompareMark::OlderHere : CompareMark::DifferentSize));
        auto *legend = w->findChild<QFrame *>(QStringLiteral("compare_legend"));
        QVERIFY(legend && legend->isVisible());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("compare_tolerance_label"))->text(),
                 timed ? QStringLiteral("Toleransi waktu: 2 detik")
                       : QStringLiteral("Toleransi waktu: 2 detik (server tidak memberi waktu)"));
        // The legend's chips are read whole at the smallest and largest font.
        for (int size : {9, 14}) {
            // Each chip's width must reach its size hint at 9 and 14, or its text is cut.
            explorer_->set_font_size(size);
            QApplication::processEvents();
            for (QLabel *chip : legend->findChildren<QLabel *>())
                QVERIFY2(chip->width() >= chip->sizeHint().width(), qPrintable(chip->text()));
        }
        // Back to 12 before the pixel check below.
        explorer_->set_font_size(12);
        QApplication::processEvents();

        // The row is drawn in its mark's tint, and Detail says which rule decided.
        w->local_tree->selectionModel()->clearSelection();
        // Column 2 of new.txt; the selection was cleared first so its highlight does not cover the
        // tint.
        const QModelIndex only_here = w->local_entries->index(local_row(*w, "new.txt"), 2);
        w->local_tree->scrollTo(only_here);
        const QRect cell = w->local_tree->visualRect(only_here);
        const QImage shot = w->local_tree->viewport()->grab().toImage();
        // A pixel just inside the cell's top-right corner, away from the text, must be the
        // OnlyHere tint.
        QCOMPARE(shot.pixelColor(cell.right() - 2, cell.top() + 2), QColor(0xDB, 0xEA, 0xFE));
        select_names(w->local_tree, w->local_entries, {QStringLiteral("changed.txt")});
        // Selecting changed.txt refills Detail with the rule that decided its mark.
        const QString detail = w->detail_var.get();
        QVERIFY2(detail.contains(QStringLiteral("Bandingkan: ")) && detail.contains(QStringLiteral("Aturan: ")) &&
                     detail.contains(QStringLiteral("Toleransi waktu: 2 detik")),
                 qPrintable(detail));

        // With subfolders: a change inside "sub" marks the folder itself, and times come by
        // MDTM where the listing has none.
        write_bytes(root + "/sub/inner.txt", "changed inside the folder");
        // The recursive option makes the compare descend into "sub".
        w->findChild<QCheckBox *>(QStringLiteral("compare_recursive_var"))->setChecked(true);
        w->compare_folders();
        QVERIFY(wait_idle(*w));
        QVERIFY(w->compare_marks);
        // Only inner.txt changed, yet the folder row itself is marked ContentDiffers.
        QCOMPARE(int(w->compare_mark_of(root + "/sub", false)), int(CompareMark::ContentDiffers));
        // NewerHere now on every server, vsftpd included, because the recursive compare fetches
        // times by MDTM.
        QCOMPARE(int(w->compare_mark_of(root + "/changed.txt", false)), int(CompareMark::NewerHere));

        // A pane listed anew drops the marks: they belong to the rows compared.
        w->load_local_directory();
        // A fresh listing of the local pane clears the marks and hides the legend.
        QVERIFY(wait_local_listing(*w));
        QVERIFY(!w->compare_marks);
        QVERIFY(!legend->isVisible());
        close_window(w);
    }
};

// QTEST_MAIN builds the application and runs each slot; the moc include serves the Q_OBJECT class
// declared in this file.
QTEST_MAIN(TestRemoteCompare)
#include "test_remote_compare.moc"
