// The explorer window's shell and navigation, with real widgets offscreen and real
// folders in temporary directories.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include "common/widgets/prompts.h"
#include "kelvarin/explorer_window.h"
#include "fileops/notes_database.h"

using namespace kelvarin;

namespace {

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A QVERIFY failure here returns from this helper only. The test function carries on, but the
// failure is still recorded.
void make_file(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

// Names in display order, which is what the sorting checks compare.
QStringList row_names(const Kelvarin &w)
{
    QStringList names;
    for (int r = 0; r < w.rows->size(); ++r)
        names << w.rows->at(r).name;
    return names;
}

// The status a finished listing of the folder writes.
QString listed_status(const QString &folder, int count)
{
    // For example, count 3 and folder "/tmp/a" give "3 item di /tmp/a". The folder is shown with
    // the platform's separators.
    return QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(folder));
}

// Waits until every posted message has been handled by the window's pump.
bool drain(Kelvarin &w)
{
    // Only the queue being empty is checked. A listing started by one of the handled messages may
    // still be running when this returns true.
    return QTest::qWaitFor([&] { return w.task_queue->empty(); }, 5000);
}

}  // namespace

class TestExplorerWindow : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    QTemporaryDir home_dir_;
    QTemporaryDir work_;
    // The canonical home path, set in initTestCase. The window's current_dir and history are
    // compared against it.
    QString home_;

    // A fresh folder under the work area.
    QString folder(const QString &name)
    {
        // Unlike the undo test's helper, nothing is removed first, so each test uses names that no
        // other test uses.
        const QString path = work_.filePath(name);
        QDir().mkpath(path);
        return canonical(path);
    }

    // The window starts listing home as soon as it is constructed. Tests that need a quiet window
    // wait for that listing first.
    std::unique_ptr<Kelvarin> open_window()
    {
        auto w = std::make_unique<Kelvarin>();
        w->show();
        return w;
    }

    static bool wait_status(Kelvarin &w, const QString &status)
    {
        // An exact match is needed, so an outdated or merely similar status keeps waiting until
        // the 10 s run out.
        return QTest::qWaitFor([&] { return w.status_var.get() == status; }, 10000);
    }

    // The count is part of the awaited status, so a folder that lists a different number of items
    // makes this return false after the wait.
    bool go(Kelvarin &w, const QString &path, int count)
    {
        if (!w.navigate(path))
            return false;
        return wait_status(w, listed_status(canonical(path), count));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(data_dir_.isValid() && home_dir_.isValid() && work_.isValid());
        qputenv("LOCALAPPDATA", data_dir_.path().toLocal8Bit());
        qputenv("HOME", home_dir_.path().toLocal8Bit());
        home_ = canonical(home_dir_.path());
        // welcome.txt gives the home folder exactly one item, the count the construction test
        // waits for.
        make_file(home_dir_.filePath("welcome.txt"), 10);
    }

    void construction_sets_up_the_window_and_lists_home()
    {
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        QCOMPARE(w->windowTitle(), QString("Kelvarin"));
        QCOMPARE(w->minimumSize(), QSize(1160, 700));
        QCOMPARE(w->font_size, 12);
        QCOMPARE(w->font_size_var.get(), QString("12 pt"));
        QCOMPARE(w->ui_font.family(), QString("Segoe UI"));
        QVERIFY(w->ui_font.bold());
        QCOMPARE(w->editor_font.family(), QString("Consolas"));
        QVERIFY(w->notes_db);
        // The notes database is created under LOCALAPPDATA at construction, before any note is
        // written.
        QVERIFY(QFileInfo::exists(data_dir_.filePath("Kelvarin/notes.db")));
        QCOMPARE(w->current_dir, home_);
        QCOMPARE(w->history, QStringList{home_});
        QCOMPARE(w->history_index, 0);
        QCOMPARE(w->sort_column, QString("name"));
        QVERIFY(!w->sort_reverse);
        QVERIFY(w->recursive_search_var.get());
        QVERIFY(!w->show_hidden_var.get());
        QCOMPARE(w->address_var.get(), QDir::toNativeSeparators(home_));
        QVERIFY(!w->back_button->isEnabled());
        QVERIFY(!w->forward_button->isEnabled());
        // The one item is welcome.txt. Until this status appears, the listing of home is still
        // running.
        QVERIFY(wait_status(*w, listed_status(home_, 1)));
        // The status label and the address field show their values.
        QCOMPARE(w->findChild<QLabel *>("status_var")->text(), listed_status(home_, 1));
        QCOMPARE(w->findChild<QLineEdit *>("address_entry")->text(), QDir::toNativeSeparators(home_));
        QCOMPARE(w->findChild<QLabel *>("font_size_var")->text(), QString("12 pt"));
        QStringList headings;
        // The five headings are read straight from the model, in column order.
        for (int c = 0; c < 5; ++c)
            headings << w->rows->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headings, QStringList({"Nama", "Ukuran", "Jenis", "Diubah", "Lokasi"}));
        QCOMPARE(w->tree->header()->sectionSize(1), 100);
        QVERIFY(w->tree->header()->sectionSize(3) >= 165);  // wider where the font is wider
        QVERIFY(prompts->records().empty());
    }

    void history_follows_both_examples()
    {
        ScopedScriptedPrompts prompts;
        const QString a = folder("h1/A"), b = folder("h1/B"), c = folder("h1/C"), d = folder("h1/D");
        auto w = open_window();
        QVERIFY(go(*w, a, 0));
        // The history is reset to a alone, so the home folder listed at construction does not take
        // part in the checks.
        w->history = {a};
        w->history_index = 0;
        QVERIFY(go(*w, b, 0));
        QVERIFY(go(*w, c, 0));
        QCOMPARE(w->history, QStringList({a, b, c}));
        QCOMPARE(w->history_index, 2);

        // [A, B, C] at C: Back twice shows A; then D replaces the forward part.
        w->go_back();
        w->go_back();
        QCOMPARE(w->current_dir, a);
        QVERIFY(!w->back_button->isEnabled());
        QVERIFY(w->forward_button->isEnabled());
        // Going somewhere new from the middle of the history drops everything after the current
        // entry, so B and C are replaced by D.
        QVERIFY(go(*w, d, 0));
        QCOMPARE(w->history, QStringList({a, d}));
        QCOMPARE(w->history_index, 1);

        // [A, B, C] at B: going to B again drops C and adds nothing.
        QVERIFY(go(*w, a, 0));
        // The history is written directly while the window shows a. go_back then moves from index
        // 2 to index 1 and shows b.
        w->history = {a, b, c};
        w->history_index = 2;
        w->go_back();
        QCOMPARE(w->current_dir, b);
        QVERIFY(w->forward_button->isEnabled());
        // Navigating to the entry already current adds no copy, yet it still drops the forward
        // part: [a, b, c] becomes [a, b].
        QVERIFY(go(*w, b, 0));
        QCOMPARE(w->history, QStringList({a, b}));
        QCOMPARE(w->history_index, 1);
        QVERIFY(!w->forward_button->isEnabled());
        QVERIFY(w->back_button->isEnabled());

        // Forward and Up.
        w->go_back();
        w->go_forward();
        QCOMPARE(w->current_dir, b);
        // Up from b shows its parent h1 and appends that parent to the history like any other
        // navigation.
        w->go_up();
        QCOMPARE(w->current_dir, canonical(work_.filePath("h1")));
        QCOMPARE(w->history.last(), w->current_dir);
        QVERIFY(prompts->records().empty());
    }

    void back_and_forward_restore_the_position_when_refused_or_failed()
    {
        ScopedScriptedPrompts prompts;
        const QString a = folder("h2/A"), b = folder("h2/B"), c = folder("h2/C");
        auto w = open_window();
        QVERIFY(go(*w, a, 0));
        w->history = {a};
        w->history_index = 0;
        QVERIFY(go(*w, b, 0));
        QVERIFY(go(*w, c, 0));

        // The user keeps the unsaved editor changes.
        w->editor_dirty = true;
        prompts->queue_answer(QVariant());  // Cancel
        w->go_back();
        QCOMPARE(w->current_dir, c);
        QCOMPARE(w->history_index, 2);
        QVERIFY(w->back_button->isEnabled());
        QVERIFY(!w->forward_button->isEnabled());
        QVERIFY(w->editor_dirty);
        // Exactly one yes/no/cancel prompt was shown, with the title and text checked below.
        QCOMPARE(prompts->records().size(), size_t(1));
        QCOMPARE(prompts->records()[0].kind, QString("yes_no_cancel"));
        QCOMPARE(prompts->records()[0].title, QString("Perubahan Belum Disimpan"));
        QCOMPARE(prompts->records()[0].text, QString("Simpan perubahan pada editor?"));

        // Choosing to save fails while there is nothing that can be saved: still refused.
        prompts->queue_answer(true);
        w->go_back();
        QCOMPARE(w->current_dir, c);
        QCOMPARE(w->history_index, 2);

        // No: the changes are dropped and the move goes on.
        prompts->queue_answer(false);
        w->go_back();
        QCOMPARE(w->current_dir, b);
        QCOMPARE(w->history_index, 1);
        QVERIFY(!w->editor_dirty);

        // The folder behind Back is gone.
        QVERIFY(QDir(a).removeRecursively());
        prompts->clear();
        w->go_back();
        QCOMPARE(w->current_dir, b);
        QCOMPARE(w->history_index, 1);
        QVERIFY(w->back_button->isEnabled());
        QVERIFY(w->forward_button->isEnabled());
        QCOMPARE(prompts->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Folder"));
        QCOMPARE(prompts->of_kind("error")[0].text,
                 QString("Lokasi tidak ditemukan:\n%1").arg(QDir::toNativeSeparators(a)));
        // A failed Back leaves the forward entry in place, so Forward still reaches c.
        w->go_forward();
        QCOMPARE(w->current_dir, c);
    }

    void navigate_reports_missing_paths_and_files_it_cannot_open()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("nav");
        make_file(f + "/readme.txt", 3);
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        const QStringList history = w->history;

        const QString missing = work_.filePath("nav/tidak-ada");
        // A missing path returns false and changes neither the current folder nor the history.
        QVERIFY(!w->navigate(missing));
        QCOMPARE(w->current_dir, f);
        QCOMPARE(w->history, history);
        QCOMPARE(prompts->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Folder"));
        QCOMPARE(prompts->of_kind("error")[0].text,
                 QString("Lokasi tidak ditemukan:\n%1").arg(QDir::toNativeSeparators(missing)));

        // A file is handed to its application; without one the box says why.
        QTemporaryDir empty_path;
        const QByteArray saved_path = qgetenv("PATH");
        // With PATH holding only an empty folder, no program can be found to open the file, so
        // navigate must fail with an error.
        qputenv("PATH", empty_path.path().toLocal8Bit());
        prompts->clear();
        QVERIFY(!w->navigate(f + "/readme.txt"));
        qputenv("PATH", saved_path);
        QCOMPARE(w->current_dir, f);
        QCOMPARE(w->history, history);
        QCOMPARE(prompts->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Folder"));
        // The error text begins with the path as it was passed, followed by the reason on the next
        // line.
        QVERIFY(prompts->of_kind("error")[0].text.startsWith(
            QString("Tidak dapat membuka: %1\n").arg(f + "/readme.txt")));

        // Up at the file-system root does nothing.
        QVERIFY(w->navigate("/"));
        const int index = w->history_index;
        w->go_up();
        QCOMPARE(w->current_dir, QString("/"));
        QCOMPARE(w->history_index, index);
    }

    void navigate_address_expands_home_and_variables()
    {
        ScopedScriptedPrompts prompts;
        const QString target = folder("addr/target");
        folder("addr/target/sub");
        // Documents makes the home folder list two items from here on: welcome.txt and Documents.
        QDir().mkpath(home_dir_.filePath("Documents"));
        qputenv("KV_TEST_DIR", target.toLocal8Bit());
        // The variable is unset so that the unset-variable cases below really test one that is
        // missing.
        qunsetenv("KV_UNSET_VAR");
        auto w = open_window();
        // The window must finish listing home before the address is changed, or that listing's
        // status could come in late.
        QVERIFY(wait_status(*w, listed_status(home_, 2)));

        const struct {
            const char *typed;
            QString expected;
        } cases[] = {
            {"~", home_},
            {"  ~/Documents  ", canonical(home_ + "/Documents")},
            {"%KV_TEST_DIR%", target},
            {"$KV_TEST_DIR/sub", target + "/sub"},
            {"${KV_TEST_DIR}/sub", target + "/sub"},
        };
        // Each form is resolved as typed: a leading ~, surrounding blanks trimmed, %NAME%, $NAME
        // and ${NAME}. The field is then rewritten to the resolved path in native form.
        for (const auto &c : cases) {
            w->address_var.set(QString::fromUtf8(c.typed));
            w->navigate_address();
            QVERIFY2(w->current_dir == c.expected, c.typed);
            QCOMPARE(w->address_var.get(), QDir::toNativeSeparators(c.expected));
        }
        QVERIFY(prompts->records().empty());

        // Variables that are not set stay as written.
        for (const char *typed : {"$KV_UNSET_VAR/sub", "%KV_UNSET_VAR%", "${KV_UNSET_VAR}"}) {
            prompts->clear();
            w->address_var.set(QString::fromUtf8(typed));
            w->navigate_address();
            QCOMPARE(prompts->of_kind("error").size(), size_t(1));
            QCOMPARE(prompts->of_kind("error")[0].text,
                     QString("Lokasi tidak ditemukan:\n%1").arg(QString::fromUtf8(typed)));
        }
        // Blanks only: nothing happens.
        prompts->clear();
        const QString before = w->current_dir;
        w->address_var.set("   ");
        w->navigate_address();
        QCOMPARE(w->current_dir, before);
        QVERIFY(prompts->records().empty());
        // Enter in the address field navigates.
        w->address_entry->setText(target);
        QTest::keyClick(w->address_entry, Qt::Key_Return);
        QCOMPARE(w->current_dir, target);
    }

    void hidden_items_are_listed_only_when_asked()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("hidden");
        QDir().mkpath(f + "/.git");
        make_file(f + "/.env", 1);
        make_file(f + "/visible.txt", 1);
        auto w = open_window();
        // Only visible.txt counts, because names beginning with a dot are hidden by default.
        QVERIFY(go(*w, f, 1));
        QCOMPARE(row_names(*w), QStringList{"visible.txt"});
        QVERIFY(!w->rows->contains(f + "/.git"));
        // Changing the option takes effect only on the refresh that follows.
        w->show_hidden_var.set(true);
        w->refresh();
        QVERIFY(wait_status(*w, listed_status(f, 3)));
        // Folders come first, so .git leads. The dot names then sort before visible.txt.
        QCOMPARE(row_names(*w), QStringList({".git", ".env", "visible.txt"}));
        const FileRow *git = w->rows->find(f + "/.git");
        // A folder row has size 0, and its size column is shown blank, as checked in the sorting
        // test.
        QVERIFY(git && git->is_dir && git->kind == "Folder" && git->size == 0);
        // The test is done on the path alone, as a static call with no window involved.
        QVERIFY(Kelvarin::_is_hidden(f + "/.git"));
        QVERIFY(!Kelvarin::_is_hidden(f + "/visible.txt"));
    }

    void sorting_is_stable_both_ways()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("sort");
        for (const char *d : {"b_dir", "a_dir", "c_dir"})
            QDir().mkpath(f + "/" + d);
        make_file(f + "/x.txt", 300);
        make_file(f + "/y.txt", 100);
        make_file(f + "/z.txt", 100);
        make_file(f + "/w.log", 200);
        make_file(f + "/file10.txt", 5);
        make_file(f + "/File2.txt", 5);
        auto w = open_window();
        QVERIFY(go(*w, f, 9));
        // By name, folders come first and names compare naturally, ignoring case: File2 sorts
        // before file10 because 2 < 10.
        QCOMPARE(row_names(*w), QStringList({"a_dir", "b_dir", "c_dir", "File2.txt", "file10.txt",
                                             "w.log", "x.txt", "y.txt", "z.txt"}));
        QString why;
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));

        // The columns show size (blank for folders), type, time and location.
        const int y = w->rows->row_of(f + "/y.txt");
        QCOMPARE(w->rows->data(w->rows->index(y, 1), Qt::DisplayRole).toString(), QString("100 B"));
        QCOMPARE(w->rows->data(w->rows->index(y, 2), Qt::DisplayRole).toString(), QString("TXT File"));
        QCOMPARE(w->rows->data(w->rows->index(y, 3), Qt::DisplayRole).toString(),
                 format_time(w->rows->at(y).modified));
        QCOMPARE(w->rows->data(w->rows->index(y, 4), Qt::DisplayRole).toString(),
                 QDir::toNativeSeparators(f));
        QCOMPARE(w->rows->data(w->rows->index(0, 1), Qt::DisplayRole).toString(), QString());

        // By size, ascending, folders stay first. Files of equal size keep their earlier order, so
        // y.txt stays before z.txt and File2.txt before file10.txt.
        w->sort_by("size");
        QCOMPARE(row_names(*w), QStringList({"a_dir", "b_dir", "c_dir", "File2.txt", "file10.txt",
                                             "y.txt", "z.txt", "w.log", "x.txt"}));
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));

        // A click on "Ukuran" again: files largest first, then the folders; ties keep order.
        QHeaderView *header = w->tree->header();
        const QPoint at(header->sectionViewportPosition(1) + 20, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(w->sort_column, QString("size"));
        QVERIFY(w->sort_reverse);
        // Reversing does not simply flip the list. Folders go last, and tied rows keep their
        // earlier order, so y.txt still precedes z.txt.
        QCOMPARE(row_names(*w), QStringList({"x.txt", "w.log", "y.txt", "z.txt", "File2.txt",
                                             "file10.txt", "a_dir", "b_dir", "c_dir"}));
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));

        // A new column starts ascending again. Rows of the same type keep the previous order,
        // which is why x.txt, y.txt and z.txt come before File2.txt and file10.txt.
        w->sort_by("type");
        QCOMPARE(w->sort_column, QString("type"));
        QVERIFY(!w->sort_reverse);
        QCOMPARE(row_names(*w), QStringList({"a_dir", "b_dir", "c_dir", "w.log", "x.txt", "y.txt",
                                             "z.txt", "File2.txt", "file10.txt"}));
        // The second click on the same column reverses it, so files run from z.txt down, with
        // folders last.
        w->sort_by("name");
        w->sort_by("name");
        QCOMPARE(row_names(*w), QStringList({"z.txt", "y.txt", "x.txt", "w.log", "file10.txt",
                                             "File2.txt", "c_dir", "b_dir", "a_dir"}));
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));

        // Selection in display order.
        w->select_all();
        QStringList expected;
        for (const QString &n : row_names(*w))
            expected << f + "/" + n;
        QCOMPARE(w->selected_paths(), expected);
    }

    void big_listing_lands_in_slices_in_the_lists_order()
    {
        ScopedScriptedPrompts prompts;
        const QString f = canonical(folder("slices"));
        auto w = open_window();
        QVERIFY(go(*w, f, 0));
        const int total = 60000;
        auto rows_in_scan_order = [&] {
            std::vector<FileRow> out;
            for (int i = 0; i < total; ++i) {
                // Names out of order; sizes descending with the number, so that the size
                // order is the reverse of the name order.
                const int n = (i * 7919) % total;
                const QString name = QStringLiteral("f%1.txt").arg(n);
                // The size is total - n, so f0.txt is 60000 bytes and f59999.txt is 1 byte.
                out.push_back(FileRow{f + "/" + name, name, qint64(total - n), "TXT File", 0.0, false});
            }
            return out;
        };
        auto names_in = [](int from, int to) {
            QStringList names;
            for (int n = from; n < to; ++n)
                names << QStringLiteral("f%1.txt").arg(n);
            return names;
        };
        struct Case {
            const char *name;
            int worker_column;  // the column the worker sorted by, -1 for none
            bool sort_by_size_meanwhile;
        };
        // The cases are: a worker that sorted by name, a listing in plain scan order, and a size
        // sort requested while the rows are still landing.
        for (const Case &c : {Case{"sorted by the worker", FileRowColumns::Name, false},
                              Case{"scan order", -1, false},
                              Case{"heading clicked while landing", FileRowColumns::Name, true}}) {
            w->sort_column = "name";
            w->sort_reverse = false;
            // Each case starts from an empty list and a known status, so the status check can tell
            // when the last row has landed.
            w->clear_tree();
            w->status_var.set("Memuat");
            DirectoryDone done{f, rows_in_scan_order(), std::nullopt};
            if (c.worker_column >= 0) {
                // The worker's keys and sorted_column travel with the message, just as a worker
                // sort would send them.
                done.keys = sort_file_rows(done.rows, c.worker_column, false);
                done.sorted_column = c.worker_column;
            }
            // A tick of the event loop between the first rows and the last shows that the
            // listing landed across passes; the status waits for the last row.
            int ticks = 0;
            QTimer ticker;
            ticker.setInterval(0);
            // The zero-interval timer fires once per event-loop pass. The counter therefore tells
            // whether two landings happened in the same pass.
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start();
            std::vector<int> ticks_at_landing;
            bool status_early = false;
            auto landed = [&] {
                ticks_at_landing.push_back(ticks);
                status_early = status_early || w->status_var.get() != "Memuat";
                // On the second landing, a sort by size is scheduled. It runs while later slices
                // are still waiting to land.
                if (c.sort_by_size_meanwhile && ticks_at_landing.size() == 2)
                    QTimer::singleShot(0, w.get(), [&] { w->sort_by("size"); });
            };
            // Both signals are watched, since a slice may arrive as an insert or as a whole reset.
            const auto on_insert = QObject::connect(w->rows, &QAbstractItemModel::rowsInserted, landed);
            const auto on_reset = QObject::connect(w->rows, &QAbstractItemModel::modelReset, landed);
            w->task_queue->push(std::move(done));
            QVERIFY2(wait_status(*w, listed_status(f, total)), c.name);
            QObject::disconnect(on_insert);
            QObject::disconnect(on_reset);
            // At least two landings, with different tick counts, show that the rows arrived over
            // more than one pass.
            QVERIFY2(ticks_at_landing.size() >= 2, c.name);
            QVERIFY2(ticks_at_landing.front() != ticks_at_landing.back(), c.name);
            QVERIFY2(!status_early, c.name);
            QCOMPARE(w->rows->size(), total);
            QString why;
            QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));
            const QStringList names = row_names(*w);
            if (c.sort_by_size_meanwhile) {
                // Ascending size: the highest numbers first.
                QCOMPARE(names.mid(0, 3), (QStringList{"f59999.txt", "f59998.txt", "f59997.txt"}));
            } else {
                // In natural name order, f0 through f11 lead the list and f59999 ends it.
                QCOMPARE(names.mid(0, 12), names_in(0, 12));
                QCOMPARE(names.last(), QString("f59999.txt"));
            }
            if (c.worker_column == FileRowColumns::Name && !c.sort_by_size_meanwhile) {
                // The keys the worker made serve the next sort by name.
                w->sort_by("name");
                QCOMPARE(row_names(*w).mid(0, 2), (QStringList{"f59999.txt", "f59998.txt"}));
                w->sort_by("name");
                QCOMPARE(row_names(*w), names);
            }
            // Every 997th adjacent pair is checked against the active order, which samples the
            // whole list at low cost.
            for (int r = 1; r < total; r += 997)
                QVERIFY2(c.sort_by_size_meanwhile ? w->rows->at(r - 1).size <= w->rows->at(r).size
                                                  : natural_key_bytes(w->rows->at(r - 1).name) <
                                                        natural_key_bytes(w->rows->at(r).name),
                         c.name);
        }
        // A list cleared while rows land stays empty.
        w->clear_tree();
        bool cleared = false;
        // The first inserted slice schedules a clear, which lands between that slice and the ones
        // after it.
        const auto on_insert = QObject::connect(w->rows, &QAbstractItemModel::rowsInserted, [&] {
            if (!cleared) {
                cleared = true;
                QTimer::singleShot(0, w.get(), [&] { w->clear_tree(); });
            }
        });
        w->task_queue->push(DirectoryDone{f, rows_in_scan_order(), std::nullopt});
        QVERIFY(QTest::qWaitFor([&] { return cleared; }, 10000));
        // Half a second gives any remaining slices time to land. Since the clear, none may come
        // back.
        QTest::qWait(500);
        QObject::disconnect(on_insert);
        QCOMPARE(w->rows->size(), 0);
    }

    void pump_drops_stale_listings_and_applies_current_ones()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("stale"), other = folder("stale_other");
        make_file(f + "/one.txt", 1);
        make_file(f + "/two.txt", 1);
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        const QString status = w->status_var.get();

        auto rows_of = [](const QString &dir, QStringList names) {
            std::vector<FileRow> out;
            for (const QString &n : names)
                out.push_back(FileRow{dir + "/" + n, n, 1, "TXT File", 0.0, false});
            return out;
        };
        // Another folder's listing.
        w->task_queue->push(DirectoryDone{other, rows_of(other, {"late.txt"}), std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 2);
        QCOMPARE(w->status_var.get(), status);

        // This folder's listing while the search field holds text.
        w->search_var.set(" cari ");
        w->task_queue->push(DirectoryDone{f, rows_of(f, {"three.txt"}), std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 2);
        QCOMPARE(w->status_var.get(), status);

        // Blanks only count as empty; shown paths are skipped, the count is the message's.
        w->search_var.set("   ");
        w->task_queue->push(DirectoryDone{f, rows_of(f, {"one.txt", "three.txt"}), std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 3);
        QCOMPARE(w->status_var.get(), listed_status(f, 2));
        QString why;
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));

        // A listing with an error puts that error into the status.
        w->task_queue->push(DirectoryDone{f, {}, QString("Permission denied")});
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), QString("Gagal memuat: Permission denied"));
    }

    void pump_applies_only_the_current_search()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("search_msgs");
        auto w = open_window();
        QVERIFY(go(*w, f, 0));
        // A real search in the empty folder: it finds nothing, and its id is the one the
        // pump listens to. Messages of another id are not its own.
        w->search_var.set("zzz");
        w->start_search();
        QVERIFY(wait_status(*w, QString("Pencarian selesai: 0 hasil.")));
        const quint64 current = w->search_runner.current_id();
        QVERIFY(w->search_runner.is_current(current));
        auto row = [&](const QString &name, bool dir) {
            return FileRow{f + "/" + name, name, 0, dir ? "Folder" : "File", 0.0, dir};
        };
        // The batch with the other id is ignored. The current batch is shown in arrival order,
        // folder or not.
        w->task_queue->push(SearchBatch{current + 1, {row("asing", false)}});
        w->task_queue->push(SearchBatch{current, {row("b", false), row("a", true)}});
        QVERIFY(drain(*w));
        QCOMPARE(row_names(*w), QStringList({"b", "a"}));  // arrival order until done
        w->task_queue->push(SearchDone{current + 1, 99, std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(row_names(*w), QStringList({"b", "a"}));
        // Only the done message with the current id sorts the results, putting the folder a before
        // the file b, and writes the count.
        w->task_queue->push(SearchDone{current, 2, std::nullopt});
        QVERIFY(drain(*w));
        QCOMPARE(row_names(*w), QStringList({"a", "b"}));
        QCOMPARE(w->status_var.get(), QString("Pencarian selesai: 2 hasil."));
        // A done message with an error changes the status text to report the error.
        w->task_queue->push(SearchDone{current, 2, QString("Permission denied")});
        QVERIFY(drain(*w));
        QCOMPARE(w->status_var.get(), QString("Pencarian selesai dengan kesalahan: Permission denied"));
        // Navigating stops listening to the search.
        QVERIFY(go(*w, f, 0));
        w->task_queue->push(SearchBatch{current, {row("telat", false)}});
        QVERIFY(drain(*w));
        QCOMPARE(w->rows->size(), 0);
    }

    void empty_folder_shows_zero_items()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("kosong");
        auto w = open_window();
        QVERIFY(w->navigate(f));
        // The loading status is written when navigate returns, before the listing has finished.
        QCOMPARE(w->status_var.get(), QString("Memuat %1 ...").arg(QDir::toNativeSeparators(f)));
        QVERIFY(wait_status(*w, QString("0 item di %1").arg(QDir::toNativeSeparators(f))));
        QCOMPARE(w->rows->size(), 0);
        QCOMPARE(w->mode_label->text(), QString("Folder"));
    }

    void unreadable_folder_is_shown_with_the_error()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        ScopedScriptedPrompts prompts;
        const QString f = folder("terkunci");
        make_file(f + "/a.txt", 1);
        // Write-only permission means the folder cannot be read or entered, so the scan fails.
        QFile::setPermissions(f, QFileDevice::WriteOwner);
        auto w = open_window();
        QVERIFY(w->navigate(f));
        const bool shown = wait_status(*w, QString("Gagal memuat: Permission denied"));
        // The permissions are restored before the check, so the work folder can still be removed
        // even if the check fails.
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(shown);
        // A failed listing still makes the folder current and adds it to the history.
        QCOMPARE(w->current_dir, f);
        QCOMPARE(w->history.last(), f);
        QCOMPARE(w->rows->size(), 0);
    }

    void name_keys_pack_the_natural_order_into_bytes()
    {
        // The direct ASCII packing must give exactly the bytes of the general one.
        auto general = [](const QString &text) {
            std::string out;
            const NaturalKey key = natural_key(text);
            for (const char32_t v : key.packed()) {
                const char32_t one[1] = {v};
                out += QString::fromUcs4(one, 1).toStdString();
            }
            return out;
        };
        // The names cover the edge cases: empty, runs of zeros, mixed digits, leading blanks, a
        // number too long for 64 bits, dots, capitals and punctuation.
        const QStringList names = {"", "a", "file2", "File10.TXT", "007", "a000", "a07b7",
                                   " x", "_x", "123456789012345678901234567890", "x.0.0",
                                   "Zeta", "0", "00a", "a b  c", "~!@#$%^&*()"};
        for (const QString &n : names)
            QVERIFY2(natural_key_bytes(n) == general(n), qPrintable(n));
        // Byte order is the natural order, beyond ASCII too.
        const QStringList ordered = {"1abc", " x", "_x", "abc", "file2", "file10", "z", "Zeta",
                                     "éclair", QString::fromUtf8("\u00ff"), QString::fromUtf8("\u4e2d"),
                                     QString::fromUtf8("\U0001F600")};
        // Each adjacent pair must be ordered the same way by the key and by its bytes. The list
        // includes a character outside the Basic Multilingual Plane.
        for (int i = 1; i < ordered.size(); ++i) {
            QVERIFY2(natural_key(ordered[i - 1]) < natural_key(ordered[i]), qPrintable(ordered[i]));
            QVERIFY2(natural_key_bytes(ordered[i - 1]) < natural_key_bytes(ordered[i]),
                     qPrintable(ordered[i]));
        }
        // Case folding turns ß into ss, so these two names get equal keys.
        QCOMPARE(natural_key_bytes("Straße"), natural_key_bytes("STRASSE"));
        // Leading zeros do not count in a number, so File2 and file02 get equal keys.
        QCOMPARE(natural_key_bytes("File2"), natural_key_bytes("file02"));
    }

    void scan_on_two_threads_sorts_like_one_and_lands_whole()
    {
        // Enough items for the scan to split them between two threads; names whose keys
        // are equal ("f3" and "f03") must keep the folder's own order, both ways.
        const QString f = canonical(folder("two_threads"));
        // There are 2400 files with sizes 0 to 4 bytes.
        for (int i = 0; i < 2400; ++i)
            make_file(f + QStringLiteral("/f%1.txt").arg(i), i % 5);
        // There are 334 files, for i = 0, 3, ..., 999. Each has a key equal to that of an existing
        // name: f03.txt matches f3.txt.
        for (int i = 0; i < 1000; i += 3)
            make_file(f + QStringLiteral("/f0%1.txt").arg(i), 1);
        for (int i = 0; i < 40; ++i)
            QDir().mkpath(f + QStringLiteral("/d%1").arg(i));
        // Runs the worker on this thread with its own queue and takes its single message. A column
        // of -1 asks for no sort.
        auto scan = [&](int column, bool reverse) {
            auto queue = std::make_shared<ExplorerQueue>();
            Kelvarin::_scan_directory_worker(f, false, queue, column, reverse);
            auto msg = queue->try_pop();
            return std::move(std::get<DirectoryDone>(*msg));
        };
        const DirectoryDone plain = scan(-1, false);
        QCOMPARE(plain.rows.size(), std::size_t(2400 + 334 + 40));
        for (const bool reverse : {false, true}) {
            std::vector<const FileRow *> expected;
            for (const FileRow &r : plain.rows)
                expected.push_back(&r);
            auto key = [](const FileRow *r) { return std::make_pair(r->is_dir ? 0 : 1, natural_key_bytes(r->name)); };
            // The expected order is a stable sort of the plain scan's rows, folders first and then
            // by key. The reverse case swaps the operands instead of the sequence, so rows with
            // equal keys keep their scan order both ways.
            std::stable_sort(expected.begin(), expected.end(), [&](const FileRow *a, const FileRow *b) {
                return reverse ? key(b) < key(a) : key(a) < key(b);
            });
            const DirectoryDone sorted = scan(FileRowColumns::Name, reverse);
            QCOMPARE(sorted.sorted_column, int(FileRowColumns::Name));
            QCOMPARE(sorted.rows.size(), expected.size());
            QCOMPARE(sorted.keys.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(sorted.rows[i].path, expected[i]->path);
                // Each row's key is the byte form of its name, which a later sort by name can
                // reuse.
                QVERIFY(sorted.keys[i].text == natural_key_bytes(sorted.rows[i].name));
            }
        }
        // The worker's index lets the whole listing land in one reset.
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        // There are 2774 items: 2400 + 334 files and 40 folders.
        QVERIFY(go(*w, f, 2774));
        w->clear_tree();
        w->status_var.set("Memuat");
        w->sort_column = "name";
        w->sort_reverse = false;
        DirectoryDone done = scan(FileRowColumns::Name, false);
        // The worker sends one index entry per row. With it, the model takes the rows in one reset
        // rather than as inserted slices.
        QCOMPARE(done.index.size(), done.rows.size());
        QSignalSpy reset(w->rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(w->rows, &QAbstractItemModel::rowsInserted);
        w->task_queue->push(std::move(done));
        QVERIFY(wait_status(*w, listed_status(f, 2774)));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QString why;
        QVERIFY2(w->rows->check_consistency(&why), qPrintable(why));
        // Lookup by path must still find the row after the reset. f03.txt is one of the names
        // whose key ties with another.
        const int row = w->rows->row_of(f + "/f03.txt");
        QVERIFY(row >= 0);
        QCOMPARE(w->rows->at(row).name, QString("f03.txt"));
        // d0 and d1 come first because folders sort ahead of files.
        QCOMPARE(row_names(*w).mid(0, 2), (QStringList{"d0", "d1"}));
    }

    void scan_reports_a_folder_it_cannot_read()
    {
        auto queue = std::make_shared<ExplorerQueue>();
        const QString gone = work_.filePath("hilang");
        // A folder that does not exist still produces one message: no rows, and the system's error
        // text.
        Kelvarin::_scan_directory_worker(gone, false, queue);
        auto msg = queue->try_pop();
        QVERIFY(msg);
        auto *done = std::get_if<DirectoryDone>(&*msg);
        QVERIFY(done);
        QCOMPARE(done->folder, gone);
        QVERIFY(done->rows.empty());
        QCOMPARE(done->error, std::optional<QString>("No such file or directory"));

        // A symbolic link is listed as itself, typed by its target.
        const QString f = folder("links");
        QDir().mkpath(f + "/real_dir");
        make_file(f + "/data.bin", 7);
        // to_dir is a symbolic link to a folder. The worker does not treat it as a folder to
        // enter, yet its type is taken from the target.
        QVERIFY(QFile::link(f + "/real_dir", f + "/to_dir"));
        Kelvarin::_scan_directory_worker(f, false, queue);
        msg = queue->try_pop();
        done = std::get_if<DirectoryDone>(&*msg);
        QVERIFY(done && !done->error);
        QCOMPARE(done->rows.size(), size_t(3));
        for (const FileRow &r : done->rows) {
            QCOMPARE(r.path, f + "/" + r.name);
            if (r.name == "to_dir")
                QVERIFY(!r.is_dir && r.kind == "Folder");
            else if (r.name == "real_dir")
                QVERIFY(r.is_dir && r.kind == "Folder" && r.size == 0);
            else
                QVERIFY(!r.is_dir && r.kind == "BIN File" && r.size == 7);
        }
    }

    void font_size_stays_in_bounds_and_sets_row_height()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("fonts");
        make_file(f + "/a.txt", 1);
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        const QModelIndex first = w->rows->index(0, 0);
        const struct {
            int size;
            int row_height;
        } table[] = {{9, 32}, {12, 32}, {13, 33}, {20, 40}, {24, 44}};
        // The row heights in the table fit max(32, size + 20). For example, 13 gives 33 and 24
        // gives 44, while 9 stays at 32.
        for (const auto &t : table) {
            w->set_font_size(t.size);
            QCOMPARE(w->font_size, t.size);
            QCOMPARE(w->font_size_var.get(), QString("%1 pt").arg(t.size));
            QCOMPARE(w->tree->visualRect(first).height(), t.row_height);
            QCOMPARE(w->tree->font().pointSize(), t.size);
            QCOMPARE(w->tree->header()->font().pointSize(), t.size);
            QCOMPARE(w->address_entry->font().pointSize(), t.size);
            QVERIFY(w->address_entry->font().bold());
            QCOMPARE(w->findChild<QLabel *>("status_var")->font().pointSize(), t.size);
            QCOMPARE(w->back_button->font().pointSize(), t.size);
        }
        // + at 24 and − at 9 change nothing.
        auto *larger = w->findChild<QPushButton *>("button_font_larger");
        auto *smaller = w->findChild<QPushButton *>("button_font_smaller");
        QVERIFY(larger && smaller);
        // At 24 the larger button changes nothing, and at 9 the smaller one changes nothing.
        // Between those limits, one click moves the size by 1, as from 9 to 10.
        QTest::mouseClick(larger, Qt::LeftButton);
        QCOMPARE(w->font_size, 24);
        QCOMPARE(w->font_size_var.get(), QString("24 pt"));
        w->set_font_size(9);
        QTest::mouseClick(smaller, Qt::LeftButton);
        QCOMPARE(w->font_size, 9);
        QCOMPARE(w->findChild<QLabel *>("font_size_var")->text(), QString("9 pt"));
        QTest::mouseClick(larger, Qt::LeftButton);
        QCOMPARE(w->font_size, 10);
        // Direct calls are clamped to the same range: 100 becomes 24 and -3 becomes 9.
        w->set_font_size(100);
        QCOMPARE(w->font_size, 24);
        w->set_font_size(-3);
        QCOMPARE(w->font_size, 9);
    }

    void fileop_done_shows_at_most_15_errors_then_refreshes()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("fileop");
        make_file(f + "/a.txt", 1);
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        QStringList statuses;
        w->status_var.watch([&](const QString &s) { statuses << s; });
        QStringList errors;
        // Twenty errors go in, and the box shows only the first 15, one per line.
        for (int i = 1; i <= 20; ++i)
            errors << QString("/x/item%1: Permission denied").arg(i);
        // The clipboard holds a cut of the same a.txt that the message lists. That is why the
        // clipboard is emptied once the message has been handled.
        w->clipboard_paths = {f + "/a.txt"};
        w->clipboard_mode = "cut";
        // This file is made outside the window, so only the refresh after the message can show it,
        // raising the row count to 2.
        make_file(f + "/dari_paste.txt", 1);  // the refresh shows it
        w->task_queue->push(FileopDone{"Paste selesai dengan kesalahan.", errors, QStringList{f + "/a.txt"}, {}});
        QVERIFY(drain(*w));
        const auto boxes = prompts->of_kind("error");
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].title, QString("Operasi File"));
        QCOMPARE(boxes[0].text.split('\n'), errors.mid(0, 15));
        QVERIFY(w->clipboard_paths.isEmpty());
        QVERIFY(w->clipboard_mode.isEmpty());
        QVERIFY(!statuses.isEmpty());
        // The operation's result is the first status written after the message.
        QCOMPARE(statuses.first(), QString("Paste selesai dengan kesalahan."));
        // Listed again, the paste's result staying in the status bar.
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 2; }, 15000));
        // The refresh that follows keeps the operation's result in the status bar rather than
        // writing a listing count.
        QCOMPARE(w->status_var.get(), QString("Paste selesai dengan kesalahan."));

        // Without errors no box; a clipboard that changed meanwhile stays.
        prompts->clear();
        w->clipboard_paths = {f + "/b.txt"};
        w->clipboard_mode = "cut";
        // The clipboard now names a different path than the message, so it is kept as it is.
        w->task_queue->push(FileopDone{"Paste selesai.", {}, QStringList{f + "/a.txt"}, {}});
        QVERIFY(drain(*w));
        QVERIFY(prompts->records().empty());
        QCOMPARE(w->clipboard_paths, QStringList{f + "/b.txt"});
    }

    void closing_asks_and_respects_the_remote_window()
    {
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        w->editor_dirty = true;
        // A cancelled unsaved-changes prompt makes close return false and keeps the window shown.
        prompts->queue_answer(QVariant());  // Cancel
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());

        // A remote window that refuses to close keeps both open.
        class Refusing : public QWidget {
        public:
            bool refuse = true;
            void closeEvent(QCloseEvent *e) override
            {
                if (refuse)
                    e->ignore();
                else
                    e->accept();
            }
        };
        auto *remote = new Refusing;
        // WA_DeleteOnClose makes the remote window delete itself once a close is accepted.
        remote->setAttribute(Qt::WA_DeleteOnClose);
        remote->show();
        w->remote_window = remote;
        w->editor_dirty = false;
        // While the remote window refuses to close, the main window stays open too.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QVERIFY(remote->isVisible());
        w->show_wendrel_window();  // brings the open one forward, makes no other
        QCOMPARE(w->remote_window.data(), remote);

        remote->refuse = false;
        // A copy is kept so the notes database can still be reached after the window has closed.
        auto notes = w->notes_db;
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        // Once the window has closed, reading a note throws Error.
        QVERIFY_THROWS_EXCEPTION(Error, notes->get("/x"));
    }
};

QTEST_MAIN(TestExplorerWindow)
#include "test_explorer_window.moc"
