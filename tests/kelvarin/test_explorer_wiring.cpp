// Search, file operations and multi-file rename driven through the real explorer window,
// offscreen, on folders made by the test.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/widgets/prompts.h"
#include "fileops/file_operations.h"
#include "kelvarin/explorer_window.h"
#include "kelvarin/multi_rename_dialog.h"
#include "fileops/notes_database.h"

using namespace kelvarin;

namespace {

QString canonical(const QString &path)
{
    // QFileInfo::canonicalFilePath resolves symbolic links and "." or ".." parts, and returns an
    // empty string for a path that does not exist. Expected paths are built with it so that they
    // compare equal to the paths the window shows.
    return QFileInfo(path).canonicalFilePath();
}

// Returns true only when the file was opened and the whole content was written. The default
// content is the single byte "x", which the editor-save case later relies on when it expects
// "barux".
bool make_file(const QString &path, const QByteArray &content = "x")
{
    // Creating the parent folders first lets callers pass nested paths such as "sub/deep/low0.txt"
    // in one call. A failure here is not checked, but it shows up as a failed open below.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure. The QFile closes when it goes out of scope, so the content
    // is on disk once this returns.
    return f.write(content) == content.size();
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields the marker text rather than an empty array, so a file
    // that vanished never compares equal to an expected empty or one-byte content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads the name of each row straight from the model, in model row order, so comparisons against
// it depend on the window's current sort.
QStringList row_names(const Kelvarin &w)
{
    QStringList names;
    for (int r = 0; r < w.rows->size(); ++r)
        names << w.rows->at(r).name;
    return names;
}

// The listing status the window is expected to show for a folder. For example, 102 entries in a
// folder gives the count, the word "item di", and the folder in native separators.
QString listed_status(const QString &folder, int count)
{
    return QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(folder));
}

// qWaitFor keeps the event loop running while it polls, so queued work on the GUI thread can still
// change the status. It returns false after 15 s instead of failing, so callers wrap it in
// QVERIFY.
bool wait_status(Kelvarin &w, const QString &status)
{
    return QTest::qWaitFor([&] { return w.status_var.get() == status; }, 15000);
}

// Lets the pump handle everything posted so far (it pops and applies on this thread, so
// an empty queue seen here has been applied).
bool drain(Kelvarin &w)
{
    // The bound is 10 s. A queue that stays non-empty makes this return false rather than hang.
    return QTest::qWaitFor([&] { return w.task_queue->empty(); }, 10000);
}

// Blocks the GUI thread (so the pump cannot run) until the current search's worker has
// posted everything it will post.
bool wait_worker_blocking(Kelvarin &w)
{
    // Sleeping with std::this_thread instead of qWait means no events are processed. Whatever the
    // worker posts therefore stays in the task queue, which lets the callers check that messages
    // are still pending before they act.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (w.search_runner.running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A short sleep keeps the polling cheap. The 15 s deadline bounds the wait if the worker
        // never stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The result is exactly the named rows. A name with no row is skipped without error, and every row
// carrying a name that occurs twice is selected.
void select_names(Kelvarin &w, const QStringList &names)
{
    auto *sel = w.tree->selectionModel();
    // Clearing first is needed because select() with the Select flag adds to whatever is already
    // selected.
    sel->clearSelection();
    for (const QString &name : names) {
        for (int r = 0; r < w.rows->size(); ++r) {
            // Rows is passed so that each match selects the whole row, as a click would, and not
            // only the first column.
            if (w.rows->at(r).name == name)
                sel->select(w.rows->index(r, 0),
                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Names of the selected rows, in display order.
QStringList selected_names(const Kelvarin &w)
{
    QStringList names;
    for (const QString &path : w.selected_paths())
        names << QFileInfo(path).fileName();
    return names;
}

// The current row is one of the selected ones and lies inside the list's visible area.
bool current_in_view(const Kelvarin &w)
{
    // The current row must be valid, selected (checked against the root, the default parent) and
    // have its rectangle inside the viewport. Together these show that the view scrolled to the
    // item, not merely that the selection model changed.
    const QModelIndex current = w.tree->currentIndex();
    return current.isValid() && w.tree->selectionModel()->isRowSelected(current.row(), {}) &&
           w.tree->viewport()->rect().contains(w.tree->visualRect(current));
}

}  // namespace

// Every test opens its own window on folders it creates under work_, so tests share no listing
// state. The environment set in initTestCase sends the window's data and the trash into the
// temporary folders.
class TestExplorerWiring : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    // HOME points here, so the trash the window moves items into lies inside this folder.
    QTemporaryDir home_dir_;
    // The parent of every folder the tests create. It is removed with the fixture.
    QTemporaryDir work_;
    // Canonical form of home_dir_, used to build the trash paths whose contents are checked.
    QString home_;
    // Every status the window showed since the last clear: a finished paste's message is
    // followed at once by the listing's own status.
    QStringList statuses_;

    // Checks the history and not the current status, because a status can be replaced by the
    // listing's status before the test gets to look.
    bool seen(const QString &status)
    {
        return QTest::qWaitFor([&] { return statuses_.contains(status); }, 15000);
    }

    // Nested names such as "p_copy/src" create every missing level. The canonical result matches
    // the path form the window reports.
    QString folder(const QString &name)
    {
        const QString path = work_.filePath(name);
        QDir().mkpath(path);
        // The canonical path is taken after mkpath, since canonicalFilePath is empty for a path
        // that does not yet exist.
        return canonical(path);
    }

    // The returned window is owned by the caller's unique_ptr, so it is destroyed when the test
    // ends.
    std::unique_ptr<Kelvarin> open_window()
    {
        auto w = std::make_unique<Kelvarin>();
        // The history is cleared before the watcher is attached, so statuses_ holds only this
        // window's statuses, each appended in the order it was set.
        statuses_.clear();
        w->status_var.watch([this](const QString &s) { statuses_ << s; });
        w->show();
        return w;
    }

    // Shows the folder and waits for its listing.
    static bool go(Kelvarin &w, const QString &path)
    {
        // A navigation the window refuses fails at once, without waiting for a status.
        if (!w.navigate(path))
            return false;
        // AllEntries without Hidden leaves out hidden entries, matching a window with hidden items
        // off. For the "s_stream" root, that is 100 top files plus "sub" and "notes.md" = 102,
        // while ".git" is not counted.
        const int count = static_cast<int>(
            QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        return wait_status(w, listed_status(canonical(path), count));
    }

    // The expected count is part of the awaited text, so a search that ends with a different
    // number of hits times out and returns false.
    static bool search(Kelvarin &w, const QString &query, qint64 expected)
    {
        w.search_var.set(query);
        w.start_search();
        return wait_status(w, QStringLiteral("Pencarian selesai: %1 hasil.").arg(expected));
    }

    // Runs the multi-rename dialog of the window's rename action; `drive` acts on it while
    // exec() runs. A dialog still open afterwards is cancelled so the test never hangs.
    static bool run_multi_rename(Kelvarin &w, const std::function<void(MultiRenameDialog &)> &drive)
    {
        // The window's rename call runs the dialog with exec(), so the dialog can only be reached
        // from a timer that fires inside that nested event loop.
        bool driven = false;
        QTimer poll;
        poll.setInterval(20);
        // At 20 ms per tick, 500 tries give the dialog about 10 s to appear. After that, driven
        // stays false and the function reports failure.
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dlg = w.findChild<MultiRenameDialog *>();
            // On giving up, any dialog found is rejected so that exec() returns and the test can
            // go on.
            if (++tries > 500) {
                poll.stop();
                if (dlg)
                    dlg->reject();
                return;
            }
            // The dialog may not exist yet, or may not be shown yet, on the first ticks. The timer
            // then simply waits for the next tick.
            if (!dlg || !dlg->isVisible())
                return;
            // The timer is stopped before drive runs, because drive itself spins event loops
            // (qWaitFor) in which this handler would otherwise fire again.
            poll.stop();
            driven = true;
            drive(*dlg);
            // A dialog that refuses to apply stays open. Once its run has ended, it is closed
            // through its "button_batal" button so that exec() returns.
            if (dlg->isVisible() && QTest::qWaitFor([&] { return !dlg->running(); }, 15000))
                dlg->findChild<QPushButton *>("button_batal")->click();
        });
        poll.start();
        // Blocks in the dialog's exec() while the timer drives it, and returns after the dialog
        // closes.
        w.rename_selected();
        // The window takes the job's end on its own poll, maybe after the dialog closed.
        return driven && QTest::qWaitFor([&] { return !w.file_job_running(); }, 15000);
    }

    // "Terapkan", then the wait until the renames have ended (bounded).
    static void apply_and_wait(MultiRenameDialog &dlg)
    {
        // The wait's result is ignored. Callers check files, the dialog's visibility and the error
        // boxes themselves.
        dlg.findChild<QPushButton *>("button_terapkan")->click();
        QTest::qWaitFor([&] { return !dlg.running(); }, 15000);
    }

private slots:
    // Runs before every other slot, so each window created later reads the redirected folders.
    void initTestCase()
    {
        QVERIFY(data_dir_.isValid() && home_dir_.isValid() && work_.isValid());
        // LOCALAPPDATA and HOME are pointed at temporary folders so that notes data and the trash
        // written by the window never touch the user's own.
        qputenv("LOCALAPPDATA", data_dir_.path().toLocal8Bit());
        qputenv("HOME", home_dir_.path().toLocal8Bit());
        // Without XDG_DATA_HOME, the trash location follows HOME as "$HOME/.local/share/Trash",
        // which the delete tests read.
        qunsetenv("XDG_DATA_HOME");
        home_ = canonical(home_dir_.path());
    }

    // ---------------------------------------------------------------- search

    void search_streams_batches_then_sorts_and_reports()
    {
        // prompts records every question the window asks and answers each from the answers queued
        // on it. It stays in effect for this scope.
        ScopedScriptedPrompts prompts;
        // The 250 expected hits are 100 "top" files with upper-case ".TXT", so matching ignores
        // case, plus 100 "mid" and 50 "low". "notes.md" does not match, and ".git/inner.txt" sits
        // in a hidden folder.
        const QString root = folder("s_stream");
        // 250 hits over three levels, plus names that do not match and a hidden folder.
        for (int i = 0; i < 100; ++i)
            QVERIFY(make_file(QStringLiteral("%1/top%2.TXT").arg(root).arg(i)));
        for (int i = 0; i < 100; ++i)
            QVERIFY(make_file(QStringLiteral("%1/sub/mid%2.txt").arg(root).arg(i)));
        for (int i = 0; i < 50; ++i)
            QVERIFY(make_file(QStringLiteral("%1/sub/deep/low%2.txt").arg(root).arg(i)));
        QVERIFY(make_file(root + "/notes.md"));
        QVERIFY(make_file(root + "/.git/inner.txt"));

        auto w = open_window();
        QVERIFY(go(*w, root));
        std::vector<int> sizes;
        // Each row insertion or model reset records the row count at that moment, so the list
        // below shows how the hits arrived.
        auto record = [&] { sizes.push_back(w->rows->size()); };
        connect(w->rows, &QAbstractItemModel::rowsInserted, this, record);
        connect(w->rows, &QAbstractItemModel::modelReset, this, record);

        // The padded query checks that the status shows the trimmed pattern while the field keeps
        // the text exactly as typed.
        w->search_var.set(QStringLiteral("  *.txt "));
        w->start_search();
        QCOMPARE(w->mode_label->text(), QString("Hasil Pencarian"));
        QCOMPARE(w->status_var.get(), QStringLiteral("Mencari \u201c*.txt\u201d di %1 ...")
                                          .arg(QDir::toNativeSeparators(root)));
        // The start status is set synchronously by start_search. This finishing status only
        // arrives once the queued results have been applied.
        QVERIFY(wait_status(*w, "Pencarian selesai: 250 hasil."));
        // clear_tree's reset is the 0; then one change per batch of 100.
        sizes.erase(std::remove(sizes.begin(), sizes.end(), 0), sizes.end());
        // After dropping the reset's 0, the counts show batches of 100: 100, then 200, then the
        // final 50 giving 250.
        QCOMPARE(sizes, (std::vector<int>{100, 200, 250}));
        QCOMPARE(w->rows->size(), 250);
        QVERIFY(!row_names(*w).contains("inner.txt"));
        QVERIFY(!row_names(*w).contains("notes.md"));
        // Sorted once complete: natural name order.
        QCOMPARE(row_names(*w).first(), QString("low0.txt"));
        QCOMPARE(row_names(*w).at(1), QString("low1.txt"));
        // Natural order puts "low" before "mid" before "top", and orders within a prefix by
        // number, so "low1.txt" comes second and "top99.TXT" last.
        QCOMPARE(row_names(*w).last(), QString("top99.TXT"));
        QCOMPARE(w->search_var.get(), QString("  *.txt "));

        // refresh runs the same search again; with the current folder only, fewer hits.
        w->recursive_search_var.set(false);
        // With the recursive option off, only the 100 "top" files in the folder itself match.
        w->status_var.set(QString());
        w->refresh();
        // Clearing the status first means the wait can only be satisfied by the refreshed run.
        QVERIFY(wait_status(*w, "Pencarian selesai: 100 hasil."));
        QCOMPARE(w->rows->size(), 100);

        // Hidden items on: the hidden folder is entered.
        w->recursive_search_var.set(true);
        // With hidden items shown, the walk goes into ".git". "inner" matches nothing else,
        // because no other name contains it.
        w->show_hidden_var.set(true);
        QVERIFY(search(*w, "inner", 1));
        QCOMPARE(row_names(*w), QStringList{"inner.txt"});
        w->show_hidden_var.set(false);

        // Blanks only: the folder is shown again.
        w->search_var.set(QStringLiteral("   "));
        w->start_search();
        QCOMPARE(w->mode_label->text(), QString("Folder"));
        // A query of blanks counts as no query, so the folder listing returns: 102 entries, with
        // hidden items off again.
        QVERIFY(wait_status(*w, listed_status(root, 102)));
        QCOMPARE(w->rows->size(), 102);
    }

    // The folder is deleted after it is listed. A search of the current folder only then ends with
    // an error status, while the recursive search of the same missing folder ends with 0 hits.
    void a_search_that_cannot_list_its_folder_reports_the_error()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("s_gone");
        auto w = open_window();
        QVERIFY(go(*w, root));
        // removeRecursively removes the folder itself as well as its contents, so the window's
        // current folder no longer exists.
        QVERIFY(QDir(root).removeRecursively());
        w->recursive_search_var.set(false);
        w->search_var.set("x");
        w->start_search();
        QVERIFY(QTest::qWaitFor([&] {
            return w->status_var.get().startsWith("Pencarian selesai dengan kesalahan: ");
        }, 15000));
        w->recursive_search_var.set(true);
        QVERIFY(search(*w, "x", 0));
    }

    // The 120 files are spread over the subfolders d0 to d6 (i % 7), so the folder lists 7 entries
    // while the search finds 120 hits.
    void messages_of_a_cancelled_search_are_dropped()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("s_cancel");
        const QString other = folder("s_cancel_other");
        for (int i = 0; i < 120; ++i)
            QVERIFY(make_file(QStringLiteral("%1/d%2/hit%3.txt").arg(root).arg(i % 7).arg(i)));
        QVERIFY(make_file(other + "/only.md"));
        auto w = open_window();
        QVERIFY(go(*w, root));

        // clear_search: the walk finished and posted everything before the pump ran.
        w->search_var.set("hit");
        w->start_search();
        // The id of the search about to be cleared is kept, to post a late message with it
        // afterwards.
        const quint64 cleared_id = w->search_runner.current_id();
        QVERIFY(w->search_runner.is_current(cleared_id));
        // The flag is a shared pointer, so it can still be read after the runner has moved on.
        const auto flag = w->search_runner.cancel_flag();
        // After this, every message of the finished walk is queued but none has been applied.
        QVERIFY(wait_worker_blocking(*w));
        QVERIFY(!w->task_queue->empty());
        // Clearing must raise the cancel flag, empty the field and list the folder, and the queued
        // hits must then be ignored.
        w->clear_search();
        QVERIFY(flag->load());
        QCOMPARE(w->search_var.get(), QString());
        QCOMPARE(w->mode_label->text(), QString("Folder"));
        QVERIFY(wait_status(*w, listed_status(root, 7)));
        // Draining applies the stale messages. The row count staying at 7 shows they were dropped
        // rather than added.
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 7);
        QCOMPARE(w->status_var.get(), listed_status(root, 7));
        // A straggler of that search posted later is dropped too.
        w->task_queue->push(SearchDone{cleared_id, 1, std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), listed_status(root, 7));

        // Navigating away drops the old search's messages as well.
        w->search_var.set("hit");
        w->start_search();
        // Each start takes a larger id than the last. That is how messages of older searches are
        // told apart.
        QVERIFY(w->search_runner.current_id() > cleared_id);
        QVERIFY(wait_worker_blocking(*w));
        // Navigating while the old search's messages are still queued. They must not reach the new
        // folder's rows.
        QVERIFY(w->navigate(other));
        QCOMPARE(w->search_var.get(), QString());
        QVERIFY(wait_status(*w, listed_status(other, 1)));
        QVERIFY(drain(*w));
        QCOMPARE(row_names(*w), QStringList{"only.md"});
        QCOMPARE(w->status_var.get(), listed_status(other, 1));

        // A newer search supersedes: only its own hits arrive.
        QVERIFY(go(*w, root));
        w->search_var.set("hit1");
        // The "hit1" search is left with all its messages queued (31 hits: hit1, hit10..hit19,
        // hit100..hit119) when the next search starts.
        w->start_search();
        QVERIFY(wait_worker_blocking(*w));
        // "hit11" matches hit11 and hit110..hit119, because i stops at 119, giving 11 hits. None
        // of the 31 earlier hits may appear.
        QVERIFY(search(*w, "hit11", 11));  // hit11, hit110..hit119
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 11);
        for (const QString &name : row_names(*w))
            QVERIFY2(name.startsWith("hit11"), qPrintable(name));
        QCOMPARE(w->status_var.get(), QString("Pencarian selesai: 11 hasil."));
    }

    void a_listing_after_the_query_was_cleared_by_hand_takes_no_hits()
    {
        // The search has posted its hits (not yet applied) when the user empties the field
        // and something lists the folder again: the hits must not join the listing.
        ScopedScriptedPrompts prompts;
        const QString root = folder("s_refresh");
        // i % 3 spreads the 30 hits over sub0..sub2, so the folder lists exactly four entries
        // together with "top.txt".
        for (int i = 0; i < 30; ++i)
            QVERIFY(make_file(QStringLiteral("%1/sub%2/hit%3.txt").arg(root).arg(i % 3).arg(i)));
        QVERIFY(make_file(root + "/top.txt"));
        auto w = open_window();
        QVERIFY(go(*w, root));
        // The expected listing is kept sorted, because the rows are sorted before the comparison.
        const QStringList listing = {"sub0", "sub1", "sub2", "top.txt"};
        const QString listed = listed_status(root, 4);
        const struct {
            const char *trigger;
            std::function<void()> act;
            QString status;  // once listed: the count, or the paste's result
        } triggers[] = {
            {"F5 in the list", [&] {
                 w->tree->setFocus();
                 QTest::keyClick(w->tree, Qt::Key_F5);
             }, listed},
            {"refresh button", [&] { w->findChild<QPushButton *>("button_refresh")->click(); }, listed},
            {"hidden items box", [&] { w->findChild<QCheckBox *>("show_hidden_var")->click(); }, listed},
            {"paste finished", [&] {
                 // A finished file operation is posted straight to the task queue. Its message
                 // must remain the status after the listing it triggers.
                 w->task_queue->push(FileopDone{"0 item selesai.", {}, std::nullopt, {}});
             }, "0 item selesai."},
        };
        // Each trigger runs after a fresh search has queued its hits. The hidden-items box stays
        // on after its turn, which changes nothing here because the folder has no hidden entries.
        for (const auto &t : triggers) {
            w->search_var.set("hit");
            w->start_search();
            // Blocking makes sure the hits are queued, and not already applied, when the field is
            // emptied.
            QVERIFY(wait_worker_blocking(*w));
            QVERIFY(!w->task_queue->empty());
            // Emptying the field this way does not list the folder. Only the trigger that follows
            // does.
            w->search_var.set(QString());
            t.act();
            // Four rows together with an empty queue show that the listing landed and that every
            // queued hit was applied or dropped without joining it.
            QVERIFY2(QTest::qWaitFor([&] { return w->rows->size() == 4 && w->task_queue->empty(); }, 15000),
                     t.trigger);
            QStringList names = row_names(*w);
            names.sort();
            QVERIFY2(names == listing, qPrintable(QString(t.trigger) + ": " + names.join(',')));
            QVERIFY2(w->mode_label->text() == "Folder", t.trigger);
            QCOMPARE(w->status_var.get(), t.status);
        }
    }

    void file_keys_act_when_the_list_has_the_focus()
    {
        // Each key goes to the list as a real key press. The list's own handling of key
        // presses is held back, so only the window's binding can act.
        ScopedScriptedPrompts prompts;
        const QString f = folder("keys_list");
        QVERIFY(make_file(f + "/a.txt"));
        QVERIFY(make_file(f + "/b.txt"));
        auto w = open_window();
        QVERIFY(go(*w, f));
        // The filter swallows only KeyPress events. Every other event reaches the tree unchanged.
        struct HoldKeyPresses : QObject {
            bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::KeyPress; }
        } hold;
        w->tree->installEventFilter(&hold);
        w->tree->setFocus();
        QTRY_VERIFY(w->tree->hasFocus());
        // Counts the selected paths rather than the rows, so it reflects what the file actions
        // would act on.
        const auto selected = [&] { return w->selected_paths().size(); };
        const struct {
            const char *name;
            int key;
            Qt::KeyboardModifiers modifiers;
            std::function<bool()> done;
        } keys[] = {
            {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, [&] { return selected() == 2; }},
            {"Ctrl+C", Qt::Key_C, Qt::ControlModifier,
             [&] { return w->clipboard_mode == "copy" && w->clipboard_paths.size() == 2; }},
            {"Delete", Qt::Key_Delete, Qt::NoModifier,
             [&] { return !prompts->of_kind("yes_no").empty() && prompts->of_kind("yes_no")[0].title == "Hapus"; }},
            {"F2", Qt::Key_F2, Qt::NoModifier, {}},
            {"F5", Qt::Key_F5, Qt::NoModifier,
             [&] { return statuses_.contains(QStringLiteral("Memuat %1 ...").arg(QDir::toNativeSeparators(f))); }},
            {"Ctrl+X", Qt::Key_X, Qt::ControlModifier,
             [&] { return w->clipboard_mode == "cut" && w->clipboard_paths.size() == 2; }},
            {"Ctrl+V", Qt::Key_V, Qt::ControlModifier,
             [&] { return statuses_.contains("Memproses 2 item ..."); }},
        };
        for (const auto &k : keys) {
            // Each key first waits for the two files to be listed, because F5 and the paste reload
            // the list.
            QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 2; }, 15000));
            // After the dialog of F2 the window has to be the active one again.
            w->activateWindow();
            w->tree->setFocus();
            QTRY_VERIFY(w->isActiveWindow() && w->tree->hasFocus());
            // Ctrl+A starts from an empty selection, so its check proves the key did the
            // selecting. Every other key starts with both files selected.
            if (k.key == Qt::Key_A)
                w->tree->selectionModel()->clearSelection();
            else
                w->select_all();
            // Questions and statuses from the previous key are cleared, so each check sees only
            // what its own key caused.
            prompts->clear();
            statuses_.clear();
            if (k.key == Qt::Key_F2) {
                // Two items open the multi-rename dialog: close it once it shows.
                bool dialog_seen = false;
                // F2 runs the dialog with exec(), so keyClick returns only after it closes. The 10
                // ms timer fires inside that loop to find and reject it.
                QTimer poll;
                poll.setInterval(10);
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    auto *dlg = w->findChild<MultiRenameDialog *>();
                    if (dlg && dlg->isVisible()) {
                        dialog_seen = true;
                        poll.stop();
                        dlg->reject();
                    }
                });
                poll.start();
                // keyClick returns once the dialog has been rejected by the timer. The timer is
                // then stopped so it cannot act on a later dialog.
                QTest::keyClick(w->tree, Qt::Key(k.key), k.modifiers);
                poll.stop();
                QVERIFY2(dialog_seen, k.name);
                continue;
            }
            QTest::keyClick(w->tree, Qt::Key(k.key), k.modifiers);
            QVERIFY2(k.done(), k.name);
        }
        // The cut and paste into the same folder ends with its completion status for both files.
        QVERIFY(seen("2 item selesai."));
        w->tree->removeEventFilter(&hold);
    }

    void closing_the_window_stops_the_search()
    {
        ScopedScriptedPrompts prompts;
        const QString root = folder("s_close");
        // 300 files over 10 × 3 nested folders, so the walk is still running when the window
        // closes.
        for (int i = 0; i < 300; ++i)
            QVERIFY(make_file(QStringLiteral("%1/d%2/e%3/f%4.txt").arg(root).arg(i % 10).arg(i % 3).arg(i)));
        auto w = open_window();
        QVERIFY(go(*w, root));
        w->search_var.set("f");
        w->start_search();
        const auto flag = w->search_runner.cancel_flag();
        // close() returns true only if the window accepted the close.
        QVERIFY(w->close());
        // The walk is told to stop; the window does not wait for it to end.
        QVERIFY(flag->load());
        // After closing, even the latest id is no longer current, so anything the walk still posts
        // is ignored.
        QVERIFY(!w->search_runner.is_current(w->search_runner.current_id()));
    }

    // ---------------------------------------------------------------- clipboard and paste

    void copy_paste_with_clashes_and_errors_shows_fifteen_lines()
    {
        // "src" sits inside "p_copy", which also holds the chain folder made later in this test.
        ScopedScriptedPrompts prompts;
        const QString src = folder("p_copy/src");
        QVERIFY(make_file(src + "/report.txt", "isi"));
        auto w = open_window();
        QVERIFY(go(*w, src));

        // Nothing selected: nothing changes.
        w->copy_selected();
        // Copying with nothing selected leaves the file clipboard empty, so the paste only reports
        // an empty clipboard.
        QVERIFY(w->clipboard_paths.isEmpty());
        w->paste_items();
        QCOMPARE(w->status_var.get(), QString("Clipboard file kosong."));

        select_names(*w, {"report.txt"});
        w->copy_selected();
        QCOMPARE(w->clipboard_mode, QString("copy"));
        QCOMPARE(w->clipboard_paths, QStringList{src + "/report.txt"});
        QCOMPARE(w->status_var.get(), QString("1 item siap disalin."));
        statuses_.clear();
        // Pasting a copy into its own folder clashes with the original, so the copy takes a " -
        // Copy 1" name.
        w->paste_items();
        QVERIFY(seen("1 item selesai."));
        statuses_.clear();
        // The second paste clashes with the original and with the first copy, so it gets " - Copy
        // 2".
        w->paste_items();
        QVERIFY(seen("1 item selesai."));
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 3; }, 10000));
        QCOMPARE(row_names(*w), QStringList({"report - Copy 1.txt", "report - Copy 2.txt",
                                             "report.txt"}));
        QCOMPARE(read_file(src + "/report - Copy 2.txt"), QByteArray("isi"));
        QCOMPARE(w->clipboard_paths, QStringList{src + "/report.txt"});  // copy keeps it
        QVERIFY(prompts->of_kind("error").empty());

        // A chain of 17 nested folders pasted into the deepest: each one would be copied
        // into itself, so each is refused; the file beside them is copied.
        QString chain = folder("p_copy/chain");
        // Each of n1..n17 is nested in the previous one. The clipboard lists every level plus
        // "report.txt": 18 items.
        QStringList clip;
        for (int i = 1; i <= 17; ++i) {
            chain += QStringLiteral("/n%1").arg(i);
            clip << chain;
        }
        // Only the deepest path needs creating, since mkpath makes every level above it.
        QVERIFY(QDir().mkpath(chain));
        // The target is n17, which lies inside every listed folder. All 17 folders are therefore
        // refused, and only the file is copied.
        clip << src + "/report.txt";
        w->clipboard_paths = clip;
        w->clipboard_mode = "copy";
        QVERIFY(go(*w, chain));
        statuses_.clear();
        w->paste_items();
        // The start status is set synchronously by paste_items, before the worker reports
        // anything.
        QCOMPARE(w->status_var.get(), QString("Memproses 18 item ..."));
        QVERIFY(seen("1 item selesai."));
        const auto errors = prompts->of_kind("error");
        // All 17 refusals arrive in a single error box.
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].title, QString("Operasi File"));
        const QStringList lines = errors[0].text.split('\n');
        // The box holds 15 lines even though 17 items failed. They are the first 15 in clipboard
        // order, as the loop checks.
        QCOMPARE(lines.size(), 15);
        for (int i = 0; i < 15; ++i)
            QVERIFY2(lines[i].startsWith(QDir::toNativeSeparators(clip[i]) + ": "),
                     qPrintable(lines[i]));
        QVERIFY(QTest::qWaitFor([&] { return row_names(*w) == QStringList{"report.txt"}; }, 10000));
        // No refused folder was copied into the target.
        QVERIFY(!QFileInfo::exists(chain + "/n1"));
    }

    void cut_paste_moves_the_note_and_empties_the_clipboard()
    {
        ScopedScriptedPrompts prompts;
        const QString src = folder("p_cut/src");
        const QString dst = folder("p_cut/dst");
        QVERIFY(make_file(src + "/a.txt", "A"));
        QVERIFY(make_file(src + "/b.txt", "B"));
        QVERIFY(make_file(src + "/c.txt", "C"));
        auto w = open_window();
        // The note is set on the source file before the cut, to check that it follows the file.
        w->notes_db->set(src + "/a.txt", "catatan a");
        QVERIFY(go(*w, src));

        select_names(*w, {"a.txt", "b.txt"});
        w->cut_selected();
        QCOMPARE(w->clipboard_mode, QString("cut"));
        QCOMPARE(w->status_var.get(), QString("2 item siap dipindahkan."));
        // "b.txt" is removed between the cut and the paste, so the paste counts only one item and
        // shows no error.
        QVERIFY(QFile::remove(src + "/b.txt"));  // gone before the paste
        QVERIFY(go(*w, dst));
        statuses_.clear();
        w->paste_items();
        // Only "a.txt" still exists, so the start status counts one item.
        QCOMPARE(w->status_var.get(), QString("Memproses 1 item ..."));
        QVERIFY(seen("1 item selesai."));
        // The start status comes first and the result second, before any later listing status.
        QCOMPARE(statuses_.at(1), QString("1 item selesai."));
        // A finished cut empties the file clipboard and its mode.
        QVERIFY(w->clipboard_paths.isEmpty());
        QVERIFY(w->clipboard_mode.isEmpty());
        QCOMPARE(read_file(dst + "/a.txt"), QByteArray("A"));
        QVERIFY(!QFileInfo::exists(src + "/a.txt"));
        // The note moves with the file: it is found under the new path and gone from the old one.
        QCOMPARE(w->notes_db->get(dst + "/a.txt"), QString("catatan a"));
        QCOMPARE(w->notes_db->get(src + "/a.txt"), QString());
        QVERIFY(QTest::qWaitFor([&] { return row_names(*w) == QStringList{"a.txt"}; }, 10000));
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), QString("1 item selesai."));

        // A cut whose clipboard was replaced meanwhile leaves the new clipboard alone.
        QVERIFY(go(*w, src));
        select_names(*w, {"c.txt"});
        w->cut_selected();
        QVERIFY(go(*w, dst));
        statuses_.clear();
        // paste_items returns while the job runs on a worker, so the clipboard can be replaced
        // before the job ends.
        w->paste_items();
        // A copy clipboard set by hand while the cut is still running.
        w->clipboard_paths = {dst + "/a.txt"};
        w->clipboard_mode = "copy";
        QVERIFY(seen("1 item selesai."));
        QCOMPARE(read_file(dst + "/c.txt"), QByteArray("C"));
        // The finished cut cleared nothing, because the clipboard no longer held its paths.
        QCOMPARE(w->clipboard_paths, QStringList{dst + "/a.txt"});

        // Every source gone: the clipboard is emptied at once.
        w->clipboard_paths = {src + "/weg.txt"};
        // When no source exists, paste_items stops at once: it sets a status, empties the
        // clipboard and starts no job.
        w->clipboard_mode = "cut";
        w->paste_items();
        QCOMPARE(w->status_var.get(), QString("Sumber file tidak lagi tersedia."));
        QVERIFY(w->clipboard_paths.isEmpty());
        QVERIFY(prompts->of_kind("error").empty());
    }

    // ---------------------------------------------------------------- delete

    void delete_asks_then_trashes_and_shows_ten_errors()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("d_many");
        // f00..f11, zero-padded to two digits, plus "keep.txt" make 13 entries.
        for (int i = 0; i < 12; ++i)
            QVERIFY(make_file(QStringLiteral("%1/f%2.txt").arg(f).arg(i, 2, 10, QChar('0'))));
        QVERIFY(make_file(f + "/keep.txt", "k"));
        auto w = open_window();
        QVERIFY(go(*w, f));

        // No: nothing happens.
        select_names(*w, {"keep.txt"});
        // The queued "no" answers the confirmation, so nothing is removed.
        prompts->queue_answer(false);
        w->delete_selected();
        QVERIFY(QFileInfo::exists(f + "/keep.txt"));
        QCOMPARE(prompts->records().back().title, QString("Hapus"));
        QCOMPARE(prompts->records().back().text, QString("Pindahkan 1 item ke Recycle Bin?"));

        // Yes: the item lands in the Trash under HOME, on a worker.
        prompts->queue_answer(true);
        // The "yes" answer lets the move to the trash run on a worker. The test waits until the
        // job is no longer running.
        w->delete_selected();
        QVERIFY(QTest::qWaitFor([&] { return !w->file_job_running(); }, 15000));
        QVERIFY(!QFileInfo::exists(f + "/keep.txt"));
        QVERIFY(statuses_.contains("1 item dipindahkan ke Recycle Bin."));
        // The trash follows the usual layout, with files kept under "files". HOME points at the
        // temporary home set up in initTestCase.
        QCOMPARE(read_file(home_ + "/.local/share/Trash/files/keep.txt"), QByteArray("k"));
        // 13 entries less "keep.txt" leave 12 rows once the listing lands.
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 12; }, 10000));
        // The listing after the delete leaves its result in the status bar.
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), QString("1 item dipindahkan ke Recycle Bin."));

        // Twelve items vanish before the delete: twelve failures, ten shown.
        w->select_all();
        QCOMPARE(w->selected_paths().size(), 12);
        // All 12 files are removed after they are selected, so every item of the next delete
        // fails.
        for (int i = 0; i < 12; ++i)
            QVERIFY(QFile::remove(QStringLiteral("%1/f%2.txt").arg(f).arg(i, 2, 10, QChar('0'))));
        prompts->clear();
        prompts->queue_answer(true);
        w->delete_selected();
        // The confirmation counts the selection (12), not the files that still exist.
        QCOMPARE(prompts->records().front().text, QString("Pindahkan 12 item ke Recycle Bin?"));
        QVERIFY(QTest::qWaitFor([&] { return !w->file_job_running(); }, 15000));
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].title, QString("Hapus"));
        const QStringList lines = errors[0].text.split('\n');
        // 12 failures, but the box holds 10 lines. The first is f00, the first selected.
        QCOMPARE(lines.size(), 10);
        QVERIFY2(lines[0].startsWith(QDir::toNativeSeparators(f + "/f00.txt") + ": "),
                 qPrintable(lines[0]));
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 0; }, 10000));
    }

    void a_delete_runs_on_a_worker_counts_and_stops_between_items()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("d_stop");
        // 3000 files, zero-padded to four digits, keep the job running long enough for the stop
        // button to act.
        const int count = 3000;
        for (int i = 0; i < count; ++i)
            QVERIFY(make_file(QStringLiteral("%1/stop_%2.txt").arg(f).arg(i, 4, 10, QChar('0'))));
        auto w = open_window();
        QVERIFY(go(*w, f));
        w->select_all();
        prompts->queue_answer(true);
        statuses_.clear();
        w->delete_selected();
        auto *stop = w->findChild<QPushButton *>("button_hentikan_operasi");
        QVERIFY(stop && stop->isVisible());
        // The first status is the 0 of 3000 progress line, set before any item has moved.
        QCOMPARE(statuses_.value(0), QString("Memindahkan ke Recycle Bin: 0 / 3000 item ..."));

        // Another action on the items waits for this one: refused with a status, no question.
        const auto asked = prompts->records().size();
        w->delete_selected();
        w->rename_selected();
        w->paste_items();
        QCOMPARE(prompts->records().size(), asked);
        // The last refusal leaves the busy status in place.
        QCOMPARE(w->status_var.get(), FILE_JOB_BUSY_STATUS);

        // The stop is only honoured between items, so any count from 0 to 3000 may have moved by
        // the end.
        stop->click();
        QVERIFY(QTest::qWaitFor([&] { return !w->file_job_running(); }, 30000));
        QVERIFY(!stop->isVisible());
        QVERIFY(prompts->of_kind("error").empty());
        // Each item is in the trash or where it was, and the status counts those moved.
        const QString trash = home_ + "/.local/share/Trash";
        // Files still in the source folder. Each was either moved or left in place, never lost.
        const int left = int(QDir(f).entryList(QDir::Files).size());
        const int moved = int(QDir(trash + "/files").entryList({"stop_*"}, QDir::Files).size());
        // left plus moved must account for all 3000, which shows that no item is half moved.
        QCOMPARE(left + moved, count);
        // Each trashed file has one matching entry under "info", and those entries also start with
        // "stop_".
        QCOMPARE(int(QDir(trash + "/info").entryList({"stop_*"}, QDir::Files).size()), moved);
        // If the stop came only after the last item, the full-success text is expected. Otherwise
        // the stopped text counts those moved, for example 1200 of 3000.
        const QString done = moved == count
                                 ? QString("3000 item dipindahkan ke Recycle Bin.")
                                 : QString("Dihentikan: %1 dari 3000 item dipindahkan ke Recycle Bin.").arg(moved);
        QVERIFY2(statuses_.contains(done), qPrintable(statuses_.join(" | ")));
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == left; }, 15000));
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), done);
    }

    // ---------------------------------------------------------------- rename

    void rename_one_refusals_and_success()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("r_one");
        QVERIFY(make_file(f + "/a.txt", "a"));
        QVERIFY(make_file(f + "/b.txt", "b"));
        auto w = open_window();
        w->notes_db->set(f + "/a.txt", "catatan");
        QVERIFY(go(*w, f));

        // A null QVariant answers as a cancelled question, while an empty QString answers as an
        // empty field.
        struct Case {
            QVariant answer;
            QString error;  // empty: no box
        };
        // Each refusal must leave both files and the status untouched. Only the last three show an
        // error box.
        const std::vector<Case> refused = {
            {QVariant(), {}},                   // cancelled
            {QString(), {}},                    // left empty
            {QString("a.txt"), {}},             // unchanged
            {QString("b?.txt"), "Nama mengandung karakter yang tidak diizinkan."},
            {QString("x:y.txt"), "Nama mengandung karakter yang tidak diizinkan."},
            {QString("b.txt"), "Nama tujuan sudah ada."},
        };
        for (const Case &c : refused) {
            prompts->clear();
            // A known status set beforehand proves that no refusal writes a status of its own.
            w->status_var.set("tetap");
            select_names(*w, {"a.txt"});
            // Exactly one answer is queued per attempt, for the single text question.
            prompts->queue_answer(c.answer);
            w->rename_selected();
            QCOMPARE(prompts->records().front().kind, QString("text"));
            QCOMPARE(prompts->records().front().title, QString("Rename"));
            QCOMPARE(prompts->records().front().text, QString("Nama baru:"));
            const auto errors = prompts->of_kind("error");
            if (c.error.isEmpty()) {
                QVERIFY(errors.empty());
            } else {
                QCOMPARE(errors.size(), std::size_t(1));
                QCOMPARE(errors[0].title, QString("Rename"));
                QCOMPARE(errors[0].text, c.error);
            }
            // The sentinel status is still there, so the refusal happened before any status was
            // set.
            QCOMPARE(w->status_var.get(), QString("tetap"));
            QCOMPARE(read_file(f + "/a.txt"), QByteArray("a"));
            QCOMPARE(read_file(f + "/b.txt"), QByteArray("b"));
        }

        // The accepted rename, which runs after all the refusals.
        prompts->clear();
        select_names(*w, {"a.txt"});
        prompts->queue_answer(QString("c.txt"));
        statuses_.clear();
        w->rename_selected();
        // The rename is synchronous: its status is the first one recorded after the call.
        QCOMPARE(statuses_.value(0), QString("Diubah menjadi c.txt"));
        QVERIFY(prompts->of_kind("error").empty());
        QCOMPARE(read_file(f + "/c.txt"), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(f + "/a.txt"));
        // The note moves with the file to its new name.
        QCOMPARE(w->notes_db->get(f + "/c.txt"), QString("catatan"));
        QVERIFY(QTest::qWaitFor([&] { return row_names(*w) == QStringList({"b.txt", "c.txt"}); }, 15000));
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), QString("Diubah menjadi c.txt"));

        // Nothing selected: no question at all.
        prompts->clear();
        // With nothing selected, rename_selected returns before asking anything.
        w->tree->selectionModel()->clearSelection();
        w->rename_selected();
        QVERIFY(prompts->records().empty());
    }

    void multi_rename_through_the_dialog_swaps_names_and_notes()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("r_many");
        QVERIFY(make_file(f + "/1.txt", "satu"));
        QVERIFY(make_file(f + "/2.txt", "dua"));
        QVERIFY(make_file(f + "/3.txt", "tiga"));
        auto w = open_window();
        w->notes_db->set(f + "/1.txt", "catatan satu");
        w->notes_db->set(f + "/2.txt", "catatan dua");
        QVERIFY(go(*w, f));

        // Names in reverse order, so that numbering from 1 swaps 1.txt and 2.txt.
        w->sort_by("name");
        // The listing is already by name, so sort_by("name") flips it to descending, as this check
        // shows.
        QCOMPARE(row_names(*w), QStringList({"3.txt", "2.txt", "1.txt"}));
        // In descending order "2.txt" comes before "1.txt". The dialog numbers them in that order,
        // so the two names swap.
        select_names(*w, {"2.txt", "1.txt"});
        QStringList dialog_paths;
        QVERIFY(run_multi_rename(*w, [&](MultiRenameDialog &dlg) {
            dialog_paths = dlg.paths();
            QVERIFY(dlg.isModal());
            // "{n}{ext}" with one digit gives "1.txt" for the first path ("2.txt") and "2.txt" for
            // the second: a swap between existing names.
            dlg.findChild<QLineEdit *>("template_var")->setText("{n}{ext}");
            dlg.findChild<QLineEdit *>("digits_var")->setText("1");
            // The preview shows each rename before anything is applied.
            QVERIFY(dlg.findChild<QPlainTextEdit *>("preview_box")->toPlainText().contains(
                QString::fromUtf8("2.txt  \u2192  1.txt")));
            apply_and_wait(dlg);
            QVERIFY(!dlg.isVisible());
        }));
        // The dialog receives the paths in display order, not in file name order.
        QCOMPARE(dialog_paths, QStringList({f + "/2.txt", f + "/1.txt"}));
        QVERIFY(prompts->of_kind("error").empty());
        QCOMPARE(read_file(f + "/1.txt"), QByteArray("dua"));
        QCOMPARE(read_file(f + "/2.txt"), QByteArray("satu"));
        QCOMPARE(w->notes_db->get(f + "/1.txt"), QString("catatan dua"));
        QCOMPARE(w->notes_db->get(f + "/2.txt"), QString("catatan satu"));
        // The listing after the rename leaves its result in the status bar.
        QCOMPARE(statuses_.last(), QString("2 item berhasil di-rename."));
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 3 && w->task_queue->empty(); }, 15000));
        QCOMPARE(w->status_var.get(), QString("2 item berhasil di-rename."));

        // A duplicate refused in the dialog: a box over it, nothing renamed, the dialog
        // stays open until cancelled.
        select_names(*w, {"3.txt", "2.txt"});
        // "same{ext}" turns "3.txt" and "2.txt" into the same name. It is refused before anything
        // is renamed.
        bool stayed_open = false;
        QVERIFY(run_multi_rename(*w, [&](MultiRenameDialog &dlg) {
            dlg.findChild<QLineEdit *>("template_var")->setText("same{ext}");
            apply_and_wait(dlg);
            // The dialog is read before run_multi_rename cancels it.
            stayed_open = dlg.isVisible();
        }));
        QVERIFY(stayed_open);
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].title, QString("Rename Multifile"));
        QCOMPARE(errors[0].text, QString("Template menghasilkan nama duplikat."));
        QCOMPARE(read_file(f + "/3.txt"), QByteArray("tiga"));
        QCOMPARE(read_file(f + "/2.txt"), QByteArray("satu"));
        QCOMPARE(QDir(f).entryList(QDir::Files).size(), 3);

        // An item vanishes while the dialog is open: the rename fails part-way and what
        // was done is undone; no temporary name is left behind.
        prompts->clear();
        // "1.txt" exists when the dialog opens and is removed before the rename is applied.
        select_names(*w, {"3.txt", "1.txt"});
        bool open_after_failure = false;
        QVERIFY(run_multi_rename(*w, [&](MultiRenameDialog &dlg) {
            // The file vanishes while the dialog is open, so applying the rename fails part-way.
            QVERIFY(QFile::remove(f + "/1.txt"));
            dlg.findChild<QLineEdit *>("template_var")->setText("baru{n}{ext}");
            apply_and_wait(dlg);
            open_after_failure = dlg.isVisible();
        }));
        QVERIFY(open_after_failure);
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Rename Multifile"));
        // Listing with Hidden as well shows that no temporary name, hidden or not, is left. Only
        // the two untouched files remain.
        QCOMPARE(QDir(f).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"2.txt", "3.txt"}));
        QCOMPARE(read_file(f + "/3.txt"), QByteArray("tiga"));
    }


    // ---------------------------------------------------------------- selection after actions

    void the_items_an_action_makes_or_changes_are_selected_and_in_view()
    {
        ScopedScriptedPrompts prompts;
        // The 300 files make the list taller than the view. "sel_outside" supplies a file to paste
        // in from elsewhere.
        const QString f = folder("sel_after");
        const QString outside = folder("sel_outside");
        for (int i = 0; i < 300; ++i)
            QVERIFY(make_file(QStringLiteral("%1/f%2.txt").arg(f).arg(i, 3, 10, QChar('0'))));
        QVERIFY(make_file(outside + "/a-outside.txt"));
        auto w = open_window();
        QVERIFY(go(*w, f));
        // Descending by name: the "a-" items land below 300 rows, folders last of all.
        w->sort_by("name");
        // sort_by("name") on an ascending name listing leaves it reversed.
        QVERIFY(w->sort_reverse);

        struct Case {
            const char *action;
            std::function<void()> run;
            QStringList expected;
        };
        // Each case names what it runs and the names that must end up selected. Later cases depend
        // on earlier ones, such as the paste copying "a-renamed.txt".
        const std::vector<Case> cases = {
            {"rename",
             [&] {
                 // "a-renamed.txt" sorts below all "f" rows when descending, far outside the view
                 // scrolled to the top.
                 select_names(*w, {"f299.txt"});
                 prompts->queue_answer(QString("a-renamed.txt"));
                 w->rename_selected();
             },
             {"a-renamed.txt"}},
            {"multi-rename",
             [&] {
                 select_names(*w, {"f298.txt", "f297.txt"});
                 QVERIFY(run_multi_rename(*w, [](MultiRenameDialog &dlg) {
                     dlg.findChild<QLineEdit *>("template_var")->setText("a-multi{n}{ext}");
                     dlg.findChild<QLineEdit *>("digits_var")->setText("1");
                     apply_and_wait(dlg);
                 }));
             },
             {"a-multi1.txt", "a-multi2.txt"}},
            {"paste with a clash",
             [&] {
                 // "a-renamed.txt" clashes in its own folder and gets a copy name, while
                 // "a-outside.txt" comes in unchanged.
                 w->clipboard_paths = {f + "/a-renamed.txt", outside + "/a-outside.txt"};
                 w->clipboard_mode = "copy";
                 w->paste_items();
             },
             {"a-renamed - Copy 1.txt", "a-outside.txt"}},
            {"paste beside the originals",
             [&] {
                 // Each copy sorts beside its own original. The two copies stay apart because f101
                 // lies between them.
                 w->clipboard_paths = {f + "/f100.txt", f + "/f102.txt"};
                 w->clipboard_mode = "copy";
                 w->paste_items();
             },
             {"f100 - Copy 1.txt", "f102 - Copy 1.txt"}},
            {"Folder Baru",
             [&] {
                 // The folder sorts last when descending, below every file.
                 prompts->queue_answer(QString("a-folder"));
                 w->create_folder();
             },
             {"a-folder"}},
            {"File Teks Baru",
             [&] {
                 prompts->queue_answer(QString("a-new.txt"));
                 w->create_text_file();
             },
             {"a-new.txt"}},
            {"editor save",
             [&] {
                 // Selecting a file makes the editor load it. Its path is set only once the
                 // worker's read has landed.
                 select_names(*w, {"f000.txt"});
                 // The editor reads the file on a worker.
                 QVERIFY(QTest::qWaitFor([&] { return w->editor_path.has_value(); }, 5000));
                 // Inserting at the start of the file's "x" makes its content "barux", which is
                 // checked after the loop.
                 w->editor->insertPlainText("baru");
                 QVERIFY(w->save_editor());
             },
             {"f000.txt"}},
        };
        for (const Case &c : cases) {
            // Every case starts scrolled to the top, so current_in_view can only pass if the
            // window scrolled to the item.
            w->tree->scrollToTop();
            c.run();
            QStringList expected = c.expected;
            expected.sort();
            // Sorted on both sides, so the order of selection does not matter.
            const auto selected = [&] {
                QStringList names = selected_names(*w);
                names.sort();
                return names;
            };
            // Waits until the selection is exactly the expected names. On failure, the message
            // shows the action and what was selected.
            QVERIFY2(QTest::qWaitFor([&] { return selected() == expected; }, 15000),
                     qPrintable(QString("%1: %2").arg(c.action, selected_names(*w).join(", "))));
            // The current row must be one of the selected rows and must lie inside the viewport.
            QVERIFY2(QTest::qWaitFor([&] { return current_in_view(*w); }, 5000), c.action);
            // Through the normal selection path: the details panel follows.
            if (c.expected.size() == 1)
                QVERIFY2(w->details_label->text().startsWith("Nama: " + c.expected[0] + "\n"),
                         c.action);
            else
                QVERIFY2(w->details_label->text().startsWith(
                             QString::number(c.expected.size()) + " item dipilih\n"),
                         c.action);
            // Neighbouring rows are selected as one range, not one range per row.
            if (QString(c.action) == "multi-rename")
                QCOMPARE(w->tree->selectionModel()->selection().size(), 1);
            // Rows apart stay apart: each copy sorts beside its original.
            if (QString(c.action) == "paste beside the originals")
                QCOMPARE(w->tree->selectionModel()->selection().size(), 2);
        }
        // The save wrote the editor's text over the one-byte file.
        QCOMPARE(read_file(f + "/f000.txt"), QByteArray("barux"));
        QVERIFY(prompts->of_kind("error").empty());

        // A navigation before the listing lands drops the wish: coming back to the folder
        // selects nothing.
        prompts->queue_answer(QString("a-late"));
        // create_folder queues a listing that would select "a-late". go() navigates away before
        // that listing can land.
        w->create_folder();  // its listing cannot land before the navigation: no events ran
        QVERIFY(go(*w, outside));
        QVERIFY(go(*w, f));
        // A few passes of the event loop let any late listing land, so a selection it made would
        // show.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // The folder was created, but nothing selects it once the folder is shown again.
        QVERIFY(w->rows->row_of(f + "/a-late") >= 0);
        QCOMPARE(selected_names(*w), QStringList());
    }

    // ---------------------------------------------------------------- create, open, paths

    void new_folder_and_new_text_file()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("c_new");
        auto w = open_window();
        QVERIFY(go(*w, f));

        prompts->queue_answer(QString("Arsip"));
        statuses_.clear();
        w->create_folder();
        // Creating the folder is synchronous: its status is the first one recorded.
        QCOMPARE(statuses_.value(0), QString("Folder dibuat: Arsip"));
        QCOMPARE(prompts->records().back().title, QString("Folder Baru"));
        QCOMPARE(prompts->records().back().text, QString("Nama folder:"));
        QVERIFY(QFileInfo(f + "/Arsip").isDir());
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 1 && w->task_queue->empty(); }, 15000));
        // The later listing sets no status of its own, so the creation status is the only one in
        // the history.
        QCOMPARE(statuses_, QStringList{"Folder dibuat: Arsip"});

        // The name already exists, so the attempt ends in an error box titled like the question.
        prompts->queue_answer(QString("Arsip"));  // exists
        w->create_folder();
        auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].title, QString("Folder Baru"));

        prompts->clear();
        // A cancelled question and an empty name each end without an error box, a status or a new
        // entry.
        prompts->queue_answer(QVariant());  // cancelled
        w->create_text_file();
        prompts->queue_answer(QString());  // empty
        w->create_folder();
        // Exactly the two questions were asked, and the first came from the text-file action.
        QCOMPARE(prompts->records().size(), std::size_t(2));
        QCOMPARE(prompts->records()[0].title, QString("File Teks Baru"));
        QCOMPARE(prompts->records()[0].text, QString("Nama file:"));
        // Still only "Arsip": neither the cancelled nor the empty attempt created anything.
        QCOMPARE(QDir(f).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

        prompts->queue_answer(QString("dokumen-baru.txt"));
        statuses_.clear();
        w->create_text_file();
        QCOMPARE(statuses_.value(0), QString("File dibuat: dokumen-baru.txt"));
        // A new text file is created empty.
        QCOMPARE(QFileInfo(f + "/dokumen-baru.txt").size(), 0);
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 2 && w->task_queue->empty(); }, 15000));
        QCOMPARE(w->status_var.get(), QString("File dibuat: dokumen-baru.txt"));
        // The file is given content before the clash, so that an overwrite would show.
        QVERIFY(make_file(f + "/dokumen-baru.txt", "isi"));
        prompts->queue_answer(QString("dokumen-baru.txt"));  // never replaced
        w->create_text_file();
        errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        // The error box is titled differently from the question. The content stays, since an
        // existing file is never replaced.
        QCOMPARE(errors[0].title, QString("File Baru"));
        QCOMPARE(read_file(f + "/dokumen-baru.txt"), QByteArray("isi"));
    }

    void open_enters_a_folder_and_copy_paths_fills_the_text_clipboard()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("o_open");
        QVERIFY(make_file(f + "/Dalam/x.txt"));
        QVERIFY(make_file(f + "/y.txt"));
        auto w = open_window();
        QVERIFY(go(*w, f));

        // A file clipboard set beforehand shows that copying paths touches only the text
        // clipboard.
        w->clipboard_paths = {"/lama"};
        w->clipboard_mode = "copy";
        select_names(*w, {"Dalam", "y.txt"});
        // Paths are joined by newlines in selection order, with native separators.
        w->copy_paths_to_clipboard();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QDir::toNativeSeparators(f + "/Dalam") + "\n" +
                     QDir::toNativeSeparators(f + "/y.txt"));
        QCOMPARE(w->status_var.get(), QString("Path disalin ke clipboard teks."));
        // The file clipboard still holds the earlier entry.
        QCOMPARE(w->clipboard_paths, QStringList{"/lama"});

        select_names(*w, {"Dalam"});
        // Opening a selected folder navigates into it, and current_dir changes before the listing
        // lands.
        w->open_selected();
        QCOMPARE(w->current_dir, f + "/Dalam");
        QVERIFY(wait_status(*w, listed_status(f + "/Dalam", 1)));
        QVERIFY(prompts->records().empty());
    }
};

// Creates the application object, then runs every private slot in declaration order, starting with
// initTestCase.
QTEST_MAIN(TestExplorerWiring)
#include "test_explorer_wiring.moc"
