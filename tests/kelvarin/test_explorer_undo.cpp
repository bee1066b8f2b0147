// Undo and redo by key, drag and drop onto the list, and a paste's progress and stop,
// driven through the real explorer window offscreen on folders made by the test.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>

#include "common/widgets/prompts.h"
#include "fileops/notes_database.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

namespace {

// Resolves symbolic links and "." or ".." parts, so paths compare equal to the ones the window
// keeps. Qt returns an empty string for a path that does not exist, so a folder must be made
// before it is passed here.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Makes any missing parent folders first. Returns true only when the file opened and every byte of
// `content` was written, so a short write fails the calling QVERIFY.
bool make_file(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// An unreadable or absent file gives the text "<missing>" rather than an empty array. A file that
// is gone never matches an expected content, and an empty file stays distinguishable from a
// missing one.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The window has nothing running and its latest listing is in.
bool idle(Kelvarin &w)
{
    // All four conditions must hold at the same poll. A finished file job whose refresh is still
    // queued or still listing counts as busy. Returns false after 20 s without reaching that
    // state.
    return QTest::qWaitFor([&] {
        return !w.file_job_running() && !w.paste_running() && w.task_queue->empty() && !w.listing_pending();
    }, 20000);
}

// Clears the old selection, then selects whole rows whose name is in `names`. Names with no row
// are skipped silently. Duplicate names in the list select every matching row.
void select_names(Kelvarin &w, const QStringList &names)
{
    auto *sel = w.tree->selectionModel();
    sel->clearSelection();
    for (int r = 0; r < w.rows->size(); ++r) {
        if (names.contains(w.rows->at(r).name))
            sel->select(w.rows->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Returns the centre of the first row's name cell in viewport coordinates. When no row has that
// name the result is a null QPoint, which is the viewport's top-left corner.
QPoint row_center(Kelvarin &w, const QString &name)
{
    for (int r = 0; r < w.rows->size(); ++r) {
        if (w.rows->at(r).name == name)
            return w.tree->visualRect(w.rows->index(r, 0)).center();
    }
    return {};
}

// A drag entering the list, moving over it and dropping at `pos`, as the system delivers
// them. The drop's accepted action.
Qt::DropAction drag_onto_list(Kelvarin &w, const QMimeData &data, QPoint pos, Qt::KeyboardModifiers mods = {})
{
    // The item view takes drag events through its viewport, so they are sent there rather than to
    // the tree itself.
    QWidget *viewport = w.tree->viewport();
    // Both actions are offered, leaving the window to pick copy or move. The same modifiers go
    // with all three events, as a held Ctrl would.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, offered, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, offered, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), offered, &data, Qt::LeftButton, mods);
    QApplication::sendEvent(viewport, &drop);
    // An ignored drop reports Qt::IgnoreAction, so callers can compare the result against the
    // action they expect without a separate accepted check.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// The window is activated and the list focused first, so the key goes through the list's own
// shortcut handling and not a text field's. With the default Ctrl, Qt::Key_Z becomes Ctrl+Z.
void press_on_list(Kelvarin &w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    w.activateWindow();
    w.tree->setFocus();
    QTest::keyClick(w.tree, key, mods);
}

}  // namespace

class TestExplorerUndo : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    // Set as HOME in initTestCase, so the window's home folder is an empty directory owned by the
    // test.
    QTemporaryDir home_dir_;
    // Parent of every folder the tests make, each under its own name.
    QTemporaryDir work_;

    // Any earlier content under `name` is removed before the folder is recreated. A case that
    // reuses a name therefore starts from an empty folder, and the returned path is canonical.
    QString folder(const QString &name)
    {
        const QString path = work_.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return canonical(path);
    }

    // False when navigate refuses the path or the window stays busy past idle's 20 s wait.
    static bool go(Kelvarin &w, const QString &path)
    {
        return w.navigate(path) && idle(w);
    }

    // Names, contents and notes of everything under root.
    static std::map<QString, QString> snapshot(Kelvarin &w, const QString &root)
    {
        // Keys are paths relative to root that keep their leading slash, so a map compare catches
        // a renamed, moved, added or removed item. A changed content or a note that did not follow
        // its file is caught too.
        std::map<QString, QString> items;
        // Hidden entries are included, and the walk descends into subfolders.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString value = QFileInfo(path).isDir() ? QStringLiteral("<dir>") : QString::fromUtf8(read_file(path));
            const QString note = w.notes_db->get(path);
            if (!note.isEmpty())
                value += QStringLiteral(" | note: ") + note;
            // For example, root "/t/undo_rename" and path "/t/undo_rename/Dir/sub/x.txt" give the
            // key "/Dir/sub/x.txt".
            items[path.mid(root.size())] = value;
        }
        return items;
    }

private slots:
    // The window opens its notes database under LOCALAPPDATA, and XDG_DATA_HOME is unset so it
    // cannot redirect that lookup. Every window here therefore writes only into the test's
    // temporary directories.
    void initTestCase()
    {
        QVERIFY(data_dir_.isValid() && home_dir_.isValid() && work_.isValid());
        qputenv("LOCALAPPDATA", data_dir_.path().toLocal8Bit());
        qputenv("HOME", home_dir_.path().toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
    }

    // For each operation, the test records the folder before and after it. Ctrl+Z must then bring
    // back exactly the before-state, and Ctrl+Y exactly the after-state.
    void ctrl_z_and_ctrl_y_on_the_list_take_back_and_redo_each_kind_of_operation()
    {
        ScopedScriptedPrompts prompts;
        struct Case {
            const char *name;
            std::function<void(Kelvarin &, const QString &root)> act;
        };
        // Each act performs one operation on a window already showing root, which holds a.txt,
        // Dir/sub/x.txt and Tujuan.
        const std::vector<Case> cases = {
            {"rename", [&](Kelvarin &w, const QString &) {
                 select_names(w, {"a.txt"});
                 prompts->queue_answer(QString("b.txt"));
                 w.rename_selected();
             }},
            {"multi-rename swapping names", [&](Kelvarin &w, const QString &root) {
                 // A swap of the two names in one call, so neither target name is free when the
                 // rename starts.
                 w._rename_many({root + "/a.txt", root + "/Dir"}, {"Dir", "a.txt"});
             }},
            {"copy and paste", [&](Kelvarin &w, const QString &) {
                 select_names(w, {"a.txt", "Dir"});
                 w.copy_selected();
                 w.paste_items();
             }},
            {"cut and paste into another folder", [&](Kelvarin &w, const QString &root) {
                 select_names(w, {"a.txt", "Dir"});
                 w.cut_selected();
                 // The paste goes into the folder shown, so the window must be at Tujuan before
                 // paste_items.
                 QVERIFY(go(w, root + "/Tujuan"));
                 w.paste_items();
             }},
            {"new folder", [&](Kelvarin &w, const QString &) {
                 prompts->queue_answer(QString("Baru"));
                 w.create_folder();
             }},
            {"new file", [&](Kelvarin &w, const QString &) {
                 prompts->queue_answer(QString("baru.txt"));
                 w.create_text_file();
             }},
            {"move to the Recycle Bin", [&](Kelvarin &w, const QString &) {
                 select_names(w, {"a.txt", "Dir"});
                 // This is the answer to the delete confirmation prompt.
                 prompts->queue_answer(true);
                 w.delete_selected();
             }},
            {"drag onto a folder", [&](Kelvarin &w, const QString &) {
                 select_names(w, {"a.txt"});
                 // drag_mime_data returns an object the caller owns, so it is held in a
                 // unique_ptr.
                 std::unique_ptr<QMimeData> data(w.drag_mime_data());
                 QCOMPARE(drag_onto_list(w, *data, row_center(w, "Tujuan")), Qt::MoveAction);
             }},
        };
        for (const Case &c : cases) {
            // Each case gets its own folder, for example "new folder" becomes "undo_new_folder",
            // so leftovers from one case cannot affect another.
            const QString root = folder(QStringLiteral("undo_") + QString::fromLatin1(c.name).replace(' ', '_'));
            QVERIFY(make_file(root + "/a.txt", "isi a"));
            QVERIFY(make_file(root + "/Dir/sub/x.txt", "isi x"));
            QVERIFY(QDir().mkpath(root + "/Tujuan"));
            // A fresh window per case means the undo history holds only this case's operation.
            auto w = std::make_unique<Kelvarin>();
            w->show();
            // The notes are set before the before-snapshot, so undo and redo must carry them along
            // with their items.
            w->notes_db->set(root + "/a.txt", "catatan a");
            w->notes_db->set(root + "/Dir", "catatan Dir");
            QVERIFY2(go(*w, root), c.name);
            const auto before = snapshot(*w, root);

            c.act(*w, root);
            QVERIFY2(idle(*w), c.name);
            const auto after = snapshot(*w, root);
            // Without a visible change, the undo comparison below would pass without anything
            // having been undone.
            QVERIFY2(after != before, c.name);

            // Two rounds show that a redone operation can be undone again and redone once more.
            for (int round = 0; round < 2; ++round) {
                press_on_list(*w, Qt::Key_Z);
                QVERIFY2(idle(*w), c.name);
                QVERIFY2(snapshot(*w, root) == before, c.name);
                // On failure, the message shows the status actually written.
                QVERIFY2(w->status_var.get().startsWith("Diurungkan: "), qPrintable(w->status_var.get()));
                press_on_list(*w, Qt::Key_Y);
                QVERIFY2(idle(*w), c.name);
                QVERIFY2(snapshot(*w, root) == after, c.name);
                QVERIFY2(w->status_var.get().startsWith("Diulangi: "), qPrintable(w->status_var.get()));
            }
            // The prompt recorder is shared by all cases, so it is emptied after each one.
            QVERIFY2(prompts->of_kind("error").empty(), c.name);
            prompts->clear();
        }
    }

    void in_a_focused_text_field_ctrl_z_is_the_fields_own()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("fields");
        QVERIFY(make_file(root + "/a.txt", "a"));
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QVERIFY(go(*w, root));
        // With no operation done yet, both keys only report that there is nothing to undo or redo.
        press_on_list(*w, Qt::Key_Z);
        QCOMPARE(w->status_var.get(), QString("Tidak ada operasi untuk diurungkan."));
        press_on_list(*w, Qt::Key_Y);
        QCOMPARE(w->status_var.get(), QString("Tidak ada operasi untuk diulangi."));

        select_names(*w, {"a.txt"});
        prompts->queue_answer(QString("b.txt"));
        w->rename_selected();
        QVERIFY(idle(*w));
        QVERIFY(QFileInfo::exists(root + "/b.txt"));

        // The address field and the note box: typing, then Ctrl+Z in the field.
        select_names(*w, {"b.txt"});
        // The note box accepts typing only once the selected file's note is loaded. Until it is
        // enabled and writable, the keystrokes below would be lost.
        QVERIFY(QTest::qWaitFor([&] { return w->note_box->isEnabled() && !w->note_box->isReadOnly(); }, 10000));
        for (QWidget *field : {static_cast<QWidget *>(w->address_entry), static_cast<QWidget *>(w->note_box)}) {
            w->activateWindow();
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            // Reads the text of whichever field is current: the address entry is a QLineEdit, and
            // the note box is a QPlainTextEdit.
            const auto text = [&] {
                auto *line = qobject_cast<QLineEdit *>(field);
                return line ? line->text() : static_cast<QPlainTextEdit *>(field)->toPlainText();
            };
            const QString was = text();
            QTest::keyClicks(field, "xyz");
            QCOMPARE(text(), was + "xyz");
            // Ctrl+Z inside a focused field takes back only the typing. No file job starts, and
            // b.txt keeps its name.
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(text(), was);
            QVERIFY(!w->file_job_running());
            QVERIFY(QFileInfo::exists(root + "/b.txt"));
        }
        // Back on the list, the same key now takes back the rename done before the typing.
        press_on_list(*w, Qt::Key_Z);
        QVERIFY(idle(*w));
        QVERIFY(QFileInfo::exists(root + "/a.txt"));
        QVERIFY(!QFileInfo::exists(root + "/b.txt"));
    }

    void an_undo_that_cannot_be_done_whole_says_what_it_left()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("partial");
        QVERIFY(make_file(root + "/one.txt", "1"));
        QVERIFY(make_file(root + "/two.txt", "2"));
        QVERIFY(QDir().mkpath(root + "/Tujuan"));
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QVERIFY(go(*w, root));
        select_names(*w, {"one.txt", "two.txt"});
        w->cut_selected();
        QVERIFY(go(*w, root + "/Tujuan"));
        w->paste_items();
        QVERIFY(idle(*w));
        // A new one.txt in root blocks the move of Tujuan/one.txt back, while two.txt can still
        // return.
        QVERIFY(make_file(root + "/one.txt", "baru"));

        press_on_list(*w, Qt::Key_Z);
        QVERIFY(idle(*w));
        // The status counts what was moved back, here 1 of the 2 items.
        QCOMPARE(w->status_var.get(), QString("Diurungkan sebagian: pindah 1 dari 2 item."));
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].title, QString("Urungkan"));
        // The error names, in native separators, the item that stayed where it was.
        QVERIFY(errors[0].text.endsWith(QDir::toNativeSeparators(root + "/Tujuan/one.txt") + ": Nama tujuan sudah ada."));
        // The file in the way is left untouched, not overwritten.
        QCOMPARE(read_file(root + "/one.txt"), QByteArray("baru"));
        QCOMPARE(read_file(root + "/Tujuan/one.txt"), QByteArray("1"));
        QCOMPARE(read_file(root + "/two.txt"), QByteArray("2"));
    }

    void drops_copy_in_from_other_programs_and_move_within_the_list()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("drops");
        const QString outside = folder("drops_outside");
        QVERIFY(make_file(outside + "/luar.txt", "luar"));
        QVERIFY(make_file(outside + "/Map/in.txt", "in"));
        QVERIFY(make_file(root + "/a.txt", "a"));
        QVERIFY(make_file(root + "/c.txt", "c"));
        QVERIFY(QDir().mkpath(root + "/Tujuan"));
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QVERIFY(go(*w, root));

        // Another program's files dropped below the rows: copied into the folder shown.
        QMimeData external;
        // A non-file URL rides along with the two local items. The drop is still accepted as a
        // copy of the local ones.
        external.setUrls({QUrl::fromLocalFile(outside + "/luar.txt"), QUrl::fromLocalFile(outside + "/Map"),
                          QUrl("https://example.com/x")});
        // A point a few pixels above the viewport's bottom edge lies below the few rows shown, so
        // no row is the target and the folder shown receives the drop.
        const QPoint below(5, w->tree->viewport()->height() - 3);
        QCOMPARE(drag_onto_list(*w, external, below), Qt::CopyAction);
        QVERIFY(idle(*w));
        QCOMPARE(read_file(root + "/luar.txt"), QByteArray("luar"));
        QCOMPARE(read_file(root + "/Map/in.txt"), QByteArray("in"));
        // A drop from outside copies, so the source file remains.
        QVERIFY(QFileInfo::exists(outside + "/luar.txt"));

        // A drag out of the list carries the selected items' file URLs.
        select_names(*w, {"a.txt", "c.txt"});
        std::unique_ptr<QMimeData> ours(w->drag_mime_data());
        QVERIFY(ours);
        // The URLs come in the order of the selected rows.
        QCOMPARE(ours->urls(), (QList<QUrl>{QUrl::fromLocalFile(root + "/a.txt"), QUrl::fromLocalFile(root + "/c.txt")}));
        // Dropped onto a file row or back into its own folder: nothing changes.
        QVERIFY(!w->drop_paths({root + "/a.txt"}, root, true, false));
        // The returned action is not checked here. What matters is that nothing moved onto or next
        // to the file row.
        drag_onto_list(*w, *ours, row_center(*w, "luar.txt"));
        QVERIFY(idle(*w));
        QVERIFY(QFileInfo::exists(root + "/a.txt") && QFileInfo::exists(root + "/c.txt"));

        // With Ctrl onto a folder: copied; without: moved, the same name made unique.
        QCOMPARE(drag_onto_list(*w, *ours, row_center(*w, "Tujuan"), Qt::ControlModifier), Qt::CopyAction);
        QVERIFY(idle(*w));
        QVERIFY(QFileInfo::exists(root + "/a.txt"));
        QCOMPARE(read_file(root + "/Tujuan/a.txt"), QByteArray("a"));
        // Tujuan already holds a.txt and c.txt from the copy, so the moved items get new names.
        // For example, a.txt becomes "a - Copy 1.txt".
        QCOMPARE(drag_onto_list(*w, *ours, row_center(*w, "Tujuan")), Qt::MoveAction);
        QVERIFY(idle(*w));
        QVERIFY(!QFileInfo::exists(root + "/a.txt"));
        QVERIFY(!QFileInfo::exists(root + "/c.txt"));
        QCOMPARE(read_file(root + "/Tujuan/a - Copy 1.txt"), QByteArray("a"));
        QCOMPARE(read_file(root + "/Tujuan/c - Copy 1.txt"), QByteArray("c"));
        QVERIFY(prompts->of_kind("error").empty());
    }

    void a_paste_shows_its_progress_and_stops_between_items()
    {
        // The move's worker waits for the notes database, which another connection holds
        // locked, after its first item: the paste is still running, whatever the machine's
        // speed, until the lock is let go.
        ScopedScriptedPrompts prompts;
        const QString src = folder("stop_src");
        const QString dst = folder("stop_dst");
        QVERIFY(make_file(src + "/a.txt", "a"));
        QVERIFY(make_file(src + "/b.txt", "b"));
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QVERIFY(go(*w, src));
        QStringList statuses;
        w->status_var.watch([&](const QString &s) { statuses << s; });
        select_names(*w, {"a.txt", "b.txt"});
        w->cut_selected();
        QVERIFY(go(*w, dst));
        // The stop button is found by object name and must stay hidden while no paste runs.
        auto *stop = w->findChild<QPushButton *>("button_hentikan_operasi");
        QVERIFY(stop && !stop->isVisible());

        sqlite3 *other = nullptr;
        // A second SQLite connection on the same database file. BEGIN EXCLUSIVE takes the lock
        // that the worker's note update then has to wait for.
        QCOMPARE(sqlite3_open(QFile::encodeName(w->notes_db->db_path()).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        w->paste_items();
        // The button shows as soon as paste_items returns, before any item is done.
        QVERIFY(stop->isVisible());
        // Well within the database's wait for its lock.
        const bool progress_shown = QTest::qWaitFor([&] {
            return w->status_var.get() == "Menempel: 0 / 2 item, 0 file, 0 B (0 B/s) ...";
        }, 3000);
        // The stop is requested while the worker still waits, so it takes effect before the second
        // item. Committing then lets the worker finish the first item and stop.
        stop->click();
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        // This check runs only after the lock is released and the connection closed. A failing
        // check therefore cannot leave the database locked for the rest of the run.
        QVERIFY2(progress_shown, qPrintable(w->status_var.get()));
        QVERIFY(idle(*w));
        QVERIFY(!stop->isVisible());
        // The stop message is looked for among every status written, because later statuses may
        // have replaced it by now.
        QVERIFY2(statuses.contains("Dihentikan: 1 dari 2 item selesai."), qPrintable(statuses.join('\n')));
        QCOMPARE(read_file(dst + "/a.txt"), QByteArray("a"));
        QCOMPARE(read_file(src + "/b.txt"), QByteArray("b"));
        QVERIFY(!QFileInfo::exists(dst + "/b.txt"));
        QVERIFY(prompts->of_kind("error").empty());
        // The item that was done can be taken back.
        press_on_list(*w, Qt::Key_Z);
        QVERIFY(idle(*w));
        QCOMPARE(read_file(src + "/a.txt"), QByteArray("a"));
        QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_MAIN(TestExplorerUndo)
#include "test_explorer_undo.moc"
