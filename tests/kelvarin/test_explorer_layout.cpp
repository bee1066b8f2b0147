// The explorer's layout and bindings: sidebar, command bar, split pane, context menu,
// keys and the font walk, with the real window offscreen.
#include <QAction>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "file_preview/preview_frame.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

namespace {

// Resolves symlinks and relative parts so paths compare equal to the window's current_dir;
// QFileInfo gives an empty string for a path that does not exist, so callers create the path
// first.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// True only if the file opened and every byte was written; a short write counts as failure. QFile
// closes the file when f goes out of scope.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns the selected row numbers sorted ascending, so comparisons against literal lists like {0,
// 1, 2} do not depend on the order in which rows were selected.
QList<int> selected_rows(const Kelvarin &w)
{
    QList<int> rows;
    for (const QModelIndex &i : w.tree->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}


// Every visible caption that its widget cannot show whole: a button, label or check box
// smaller than its size hint (or, when it wraps, than the height its width needs), a
// list heading narrower than its text, or a widget that reaches outside its parent.
QStringList cut_captions(QWidget *window)
{
    QStringList cut;
    // Formats one entry as object name, the first 40 characters of the text, the current size and
    // the size hint, so a failing run shows how far each caption falls short.
    const auto describe = [](QWidget *w, const QString &text) {
        return QStringLiteral("%1 \"%2\" %3x%4 hint %5x%6")
            .arg(w->objectName(), text.left(40))
            .arg(w->width())
            .arg(w->height())
            .arg(w->sizeHint().width())
            .arg(w->sizeHint().height());
    };
    // findChildren walks every descendant, not just direct children. Hidden widgets are skipped
    // because nothing of them is on screen to be cut.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        QString text;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        // Eliding labels shorten their text in plain sight, by design.
        if (text.isEmpty() || qobject_cast<ElidingLabel *>(w))
            continue;
        // Widgets that wrap are judged by the height their current width needs plus their minimum
        // width. All others must reach their full size hint in both directions.
        bool fits;
        if (w->hasHeightForWidth())
            fits = w->height() >= w->heightForWidth(w->width()) &&
                   w->width() >= w->minimumSizeHint().width();
        else
            fits = w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height();
        // Clipped by a parent too small for it; scrolled out of view is not cut.
        const QRect shown = w->visibleRegion().boundingRect();
        // Set once any ancestor is a scroll area. That stops the climb and waives the
        // visible-region check, since a widget partly outside a scroll view is scrolled, not cut.
        bool scrolled = false;
        // Climbs from the parent upward and stops at the first scroll area. Only that nearest area
        // decides whether sideways overflow counts.
        for (QWidget *p = w->parentWidget(); p && !scrolled; p = p->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(p);
            if (!area)
                continue;
            scrolled = true;
            // Where nothing scrolls sideways, the widget must fit the width.
            const QRect in_view(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                in_view.right() >= area->viewport()->width())
                fits = false;
        }
        // A widget is reported either for being smaller than it needs, or, outside scroll areas,
        // for a visible region whose bounding box differs from its full size (a parent or sibling
        // clips it).
        if (!fits || (!scrolled && shown.size() != w->size()))
            cut << describe(w, text);
    }
    return cut;
}

}  // namespace

// The three temporary directories live for the whole run and are removed when the test object is
// destroyed. initTestCase points the window's data and home lookups at the first two.
class TestExplorerLayout : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    // Holds Desktop and Documents as folders and Pictures as a plain file; the sidebar test
    // depends on exactly this set.
    QTemporaryDir home_dir_;
    // Parent of the per-test folders made by folder(), so each test lists only its own files.
    QTemporaryDir work_;

    // mkpath also succeeds when the folder already exists. It must run before canonical(), which
    // returns an empty string for a missing path.
    QString folder(const QString &name)
    {
        const QString path = work_.filePath(name);
        QDir().mkpath(path);
        return canonical(path);
    }

    // The window is shown and activated so focus and key tests reach it. Failing to activate only
    // warns, and the unique_ptr destroys the window at the end of each test.
    std::unique_ptr<Kelvarin> open_window()
    {
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QApplication::setActiveWindow(w.get());
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("window not active");
        return w;
    }

    // Polls for up to ten seconds until the status text names both this count and this
    // native-separator path. A listing of another folder, or an unfinished one, keeps it waiting.
    static bool wait_listed(Kelvarin &w, const QString &path, int count)
    {
        return QTest::qWaitFor(
            [&] {
                return w.status_var.get() ==
                       QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(path));
            },
            10000);
    }

    // The && short-circuits: if navigate refuses the path, no time is spent waiting.
    static bool go(Kelvarin &w, const QString &path, int count)
    {
        return w.navigate(path) && wait_listed(w, path, count);
    }

    // Nested layouts settle over several passes.
    static void settle()
    {
        // Each pass delivers the pending LayoutRequest events and then everything else. A child
        // layout may only post its request after its parent has resized it, so one pass is not
        // enough.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    // Builds one selection so that ClearAndSelect replaces the old one in a single step. The Rows
    // flag widens each column-0 index to its whole row. The current index is left unchanged.
    static void select_rows(Kelvarin &w, const QList<int> &rows)
    {
        QItemSelection selection;
        for (int r : rows)
            selection.select(w.rows->index(r, 0), w.rows->index(r, 0));
        w.tree->selectionModel()->select(
            selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

private slots:
    // Runs before every other slot, so the environment is set before any window reads its data
    // folder or looks for home folders.
    void initTestCase()
    {
        QVERIFY(data_dir_.isValid() && home_dir_.isValid() && work_.isValid());
        qputenv("LOCALAPPDATA", data_dir_.path().toLocal8Bit());
        qputenv("HOME", home_dir_.path().toLocal8Bit());
        QDir().mkpath(home_dir_.filePath("Desktop"));
        QDir().mkpath(home_dir_.filePath("Documents"));
        // A file named like a link is no folder: no link.
        QVERIFY(write_file(home_dir_.filePath("Pictures"), "x"));
    }

    void sidebar_links_only_existing_folders()
    {
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        // Home, Desktop and Documents exist, so each has a link.
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_home"));
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_desktop"));
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_documents"));
        // Downloads, Videos and Music are absent, and Pictures is a file, so none of them may get
        // a link.
        for (const char *missing : {"link_downloads", "link_pictures", "link_videos", "link_music"})
            QVERIFY2(!w->sidebar->findChild<QPushButton *>(missing), missing);
        // Made later: still no link.
        QDir().mkpath(home_dir_.filePath("Music"));
        w->refresh();
        QVERIFY(!w->sidebar->findChild<QPushButton *>("link_music"));
        // Removed again so later tests see the same home folder.
        QVERIFY(QDir(home_dir_.filePath("Music")).removeRecursively());

        const auto drives = w->sidebar->findChildren<QPushButton *>("drive_button");
        // One button per drive reported by _get_drives; the check after it keeps an empty drive
        // list from passing.
        QCOMPARE(drives.size(), Kelvarin::_get_drives().size());
        QVERIFY(!drives.isEmpty());

        // Clicking a link goes to its folder.
        const QString desktop = canonical(home_dir_.filePath("Desktop"));
        w->sidebar->findChild<QPushButton *>("link_desktop")->click();
        QCOMPARE(w->current_dir, desktop);

        QStringList sidebar_texts;
        for (auto *label : w->sidebar->findChildren<QLabel *>())
            sidebar_texts << label->text();
        QCOMPARE(sidebar_texts, QStringList({"Akses Cepat", "Drive", "Opsi"}));
        QCOMPARE(w->sidebar->width(), 220);
        // No prompt of any kind was shown during the test.
        QVERIFY(prompts->records().empty());
    }

    void hidden_toggle_lists_again_and_recursive_is_only_read()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("hidden");
        QVERIFY(write_file(f + "/seen.txt", "x"));
        QVERIFY(write_file(f + "/.secret", "x"));
        auto w = open_window();
        // The dot file is hidden by default, so only seen.txt counts.
        QVERIFY(go(*w, f, 1));
        auto *hidden = w->findChild<QCheckBox *>("show_hidden_var");
        QCOMPARE(hidden->text(), QString("Tampilkan file tersembunyi"));
        hidden->click();
        QVERIFY(w->show_hidden_var.get());
        // Turning hidden files on lists the folder again, which now shows both files.
        QVERIFY(wait_listed(*w, f, 2));
        hidden->click();
        QVERIFY(!w->show_hidden_var.get());
        QVERIFY(wait_listed(*w, f, 1));

        auto *recursive = w->findChild<QCheckBox *>("recursive_search_var");
        QCOMPARE(recursive->text(), QString("Cari hingga subfolder"));
        QVERIFY(recursive->isChecked());
        // A sentinel status: the recursive option only stores a value and lists nothing. If it did
        // list, the status would change within the 200 ms wait.
        w->status_var.set("unchanged");
        recursive->click();
        QVERIFY(!w->recursive_search_var.get());
        QTest::qWait(200);
        QCOMPARE(w->status_var.get(), QString("unchanged"));
    }

    void command_bar_menu_and_split_pane()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("bar");
        for (const char *name : {"1.txt", "2.txt", "3.txt"})
            QVERIFY(write_file(f + "/" + name, "x"));
        auto w = open_window();
        QVERIFY(go(*w, f, 3));

        QStringList captions;
        // itemAt(i)->widget() is null for spacers and stretches, and qobject_cast of null yields
        // null, so only buttons are checked.
        for (int i = 0; i < w->command_bar_layout->count(); ++i)
            if (auto *b = qobject_cast<QPushButton *>(w->command_bar_layout->itemAt(i)->widget())) {
                captions << b->text();
                QCOMPARE(b->height(), 32);
                QVERIFY(b->width() >= 92);
                // Each button is at least as wide as its caption's advance, so the caption is not
                // truncated.
                QVERIFY(b->width() >= b->fontMetrics().horizontalAdvance(b->text()));
            }
        QCOMPARE(captions, QStringList({"Copy", "Cut", "Paste", "Rename", "Hapus", "Buka",
                                        "Pilih Semua"}));
        w->findChild<QPushButton *>("button_pilih_semua")->click();
        // With three files, selecting all selects rows 0 to 2.
        QCOMPARE(selected_rows(*w), QList<int>({0, 1, 2}));
        QCOMPARE(w->mode_label->text(), QString("Folder"));

        QStringList items;
        // Separators are recorded as "-" so the menu's grouping is part of the comparison.
        for (QAction *a : w->context_menu->actions())
            items << (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(items, QStringList({"Buka", "-", "Copy", "Cut", "Paste", "-", "Rename",
                                     "Hapus ke Recycle Bin", "-", "Salin Path", "Refresh"}));
        QVERIFY(!w->context_menu->isTearOffEnabled());

        QStringList tabs;
        for (int i = 0; i < w->detail_tabs->count(); ++i)
            tabs << w->detail_tabs->tabText(i);
        QCOMPARE(tabs, QStringList({"Preview", "Editor Teks", "Keterangan"}));

        // Details 390 wide at first (unless its contents need more); extra width shared 4 : 1.
        const int first = qMax(390, w->split_pane->widget(1)->minimumSizeHint().width());
        QVERIFY(first < 480);
        QTRY_VERIFY(qAbs(w->split_pane->sizes().value(1) - first) <= 4);
        const QList<int> before = w->split_pane->sizes();
        w->resize(w->width() + 500, w->height());
        // Adding 500 px is split 4 : 1. For example, sizes {900, 390} become about {1300, 490},
        // each within 2 px.
        QTRY_VERIFY(qAbs(w->split_pane->sizes().value(1) - before[1] - 100) <= 2);
        QVERIFY(qAbs(w->split_pane->sizes().value(0) - before[0] - 400) <= 2);

        // Resizing back and forth and selecting an item leave the divider where it was.
        const auto sized = [&](const QSize &size) {
            w->resize(size);
            settle();
            return w->split_pane->sizes();
        };
        const QList<int> start = sized({1510, 880});
        sized({1160, 700});
        // Shrinking and growing back must restore the exact sizes, with no drift from rounding.
        QCOMPARE(sized({1510, 880}), start);
        select_rows(*w, {0});
        settle();
        QCOMPARE(w->split_pane->sizes(), start);
        // A dragged divider stays where the user put it, through content and size changes.
        QWidget *handle = w->split_pane->handle(1);
        // Pressing at x = 2 and moving to x = -98 drags the handle 100 px left, which widens the
        // right-hand details pane.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 10));
        QTest::mouseMove(handle, QPoint(-98, 10));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-98, 10));
        const QList<int> dragged = w->split_pane->sizes();
        // The drag must widen details by more than half its 100 px. The split may limit how far it
        // moves.
        QVERIFY2(dragged.value(1) > start.value(1) + 50, qPrintable(QString::number(dragged.value(1))));
        select_rows(*w, {1});
        settle();
        // New preview content for another row must not move a divider the user placed.
        QCOMPARE(w->split_pane->sizes(), dragged);
        sized({1160, 700});
        QCOMPARE(sized({1510, 880}), dragged);
    }

    void right_click_selection_rule()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("menu");
        for (const char *name : {"a", "b", "c", "d", "e"})
            QVERIFY(write_file(f + "/" + name, "x"));
        auto w = open_window();
        QVERIFY(go(*w, f, 5));
        // Centre of the row's first cell in viewport coordinates, the same coordinates
        // show_context_menu takes.
        auto point_of = [&](int row) { return w->tree->visualRect(w->rows->index(row, 0)).center(); };

        // An unselected row under the pointer becomes the only selection.
        select_rows(*w, {0, 1, 2});
        // Row 4 is outside the selection {0, 1, 2}, so right-clicking it replaces the selection.
        w->show_context_menu(point_of(4));
        QCOMPARE(selected_rows(*w), QList<int>({4}));
        QTRY_VERIFY(w->context_menu->isVisible());
        w->context_menu->hide();

        // A row inside the selection keeps all of it.
        select_rows(*w, {0, 1, 2});
        w->show_context_menu(point_of(1));
        QCOMPARE(selected_rows(*w), QList<int>({0, 1, 2}));
        QTRY_VERIFY(w->context_menu->isVisible());
        w->context_menu->hide();

        // No row under the pointer: the selection stays and the menu still opens.
        const QPoint below(10, w->tree->viewport()->height() - 5);
        QVERIFY(!w->tree->indexAt(below).isValid());
        w->show_context_menu(below);
        QCOMPARE(selected_rows(*w), QList<int>({0, 1, 2}));
        QTRY_VERIFY(w->context_menu->isVisible());
        w->context_menu->hide();
        QVERIFY(prompts->records().empty());
    }

    void editing_keys_stay_in_a_focused_text_field()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("keys");
        QVERIFY(write_file(f + "/note.txt", "abc"));
        QVERIFY(write_file(f + "/other.txt", "x"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        select_rows(*w, {1});
        // Kept to show that no file action ran: any such action would change the status.
        const QString status = w->status_var.get();

        // Delete and Ctrl+A in the address field edit its text only.
        w->address_entry->setFocus();
        QTRY_VERIFY(w->address_entry->hasFocus());
        const QString address = w->address_entry->text();
        // Ctrl+A selects the whole address text; the file list selection stays at row 1.
        QTest::keyClick(w->address_entry, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->address_entry->selectedText(), address);
        QCOMPARE(selected_rows(*w), QList<int>({1}));
        // Delete removes the selected address text only: no delete prompt appears and the status
        // is unchanged.
        QTest::keyClick(w->address_entry, Qt::Key_Delete);
        QCOMPARE(w->address_entry->text(), QString());
        QCOMPARE(selected_rows(*w), QList<int>({1}));
        QVERIFY(prompts->records().empty());
        QCOMPARE(w->status_var.get(), status);
        // Puts the original address back through the bound value, so the field matches the current
        // folder again.
        w->address_var.set(address);

        // (Ctrl+A and the other file keys with the list focused: the wiring test.)

        // Ctrl+V in the editor pastes text, not the file clipboard; Ctrl+S saves from there.
        select_rows(*w, {0});
        // The editor reads the file on a worker.
        QTRY_COMPARE(w->editor_path.value_or(QString()), f + "/note.txt");
        // A file clipboard is filled on purpose: if Ctrl+V reached the file paste, a copy of
        // other.txt would appear. The directory check below rules that out.
        w->clipboard_paths = {f + "/other.txt"};
        w->clipboard_mode = "copy";
        QGuiApplication::clipboard()->setText("pasted");
        // Tab 1 is the text editor; it must be current for the editor to take focus.
        w->detail_tabs->setCurrentIndex(1);
        w->editor->setFocus();
        QTRY_VERIFY(w->editor->hasFocus());
        w->editor->moveCursor(QTextCursor::End);
        const QString before_paste = w->status_var.get();
        QTest::keyClick(w->editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w->editor->toPlainText(), QString("abcpasted"));
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->status_var.get(), before_paste);
        QCOMPARE(QDir(f).entryList(QDir::Files), QStringList({"note.txt", "other.txt"}));
        // Ctrl+A and Ctrl+C act on the editor's text.
        QTest::keyClick(w->editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w->editor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("abcpasted"));
        QCOMPARE(selected_rows(*w), QList<int>({0}));
        // Ctrl+S in the editor writes its text to the file on disk and clears the dirty flag.
        QTest::keyClick(w->editor, Qt::Key_S, Qt::ControlModifier);
        QFile saved(f + "/note.txt");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("abcpasted"));
        QVERIFY(!w->editor_dirty);
        QVERIFY(prompts->records().empty());
    }


    // Item with a long name in a deep folder: every details line and caption shows in
    // full at the smallest, default and largest fonts, in the smallest and default window.
    void nothing_is_cut_at_any_font_or_window_size()
    {
        ScopedScriptedPrompts prompts;
        // Long folder and file names push captions, details lines and column cells to their
        // limits.
        QString deep = folder("Arsip Proyek Pembangunan Gedung Serbaguna Kabupaten");
        deep = canonical(deep);
        const QString subfolder = deep + "/Laporan_Bulanan_Dan_Dokumentasi_Lapangan_Tahap_Kedua";
        QVERIFY(QDir().mkpath(subfolder));
        const QString name = QStringLiteral("Laporan_Akhir_Pekerjaan_Struktur_Bawah_Dan_Atas_"
                                            "Revisi_Ketiga_Disetujui_Konsultan_Pengawas_2026.txt");
        QVERIFY(write_file(subfolder + "/" + name, "isi"));
        QVERIFY(write_file(subfolder + "/z.txt", "x"));
        auto w = open_window();
        QVERIFY(go(*w, canonical(subfolder), 2));
        select_rows(*w, {0});
        // The preview title carries the full file name, before any layout checks.
        QCOMPARE(w->preview->title_text(), name);

        // The window's minimum size and the default 1510x880.
        const QSize sizes[] = {w->minimumSize(), QSize(1510, 880)};
        QStringList problems;
        // Four fonts times two sizes gives eight layouts. Problems are collected rather than
        // failing at the first, so one run lists them all.
        for (int font : {9, 12, 16, 24}) {
            w->set_font_size(font);
            for (const QSize &size : sizes) {
                w->resize(size);
                settle();
                const QString where = QStringLiteral("%1 pt, %2x%3: ")
                                          .arg(font)
                                          .arg(size.width())
                                          .arg(size.height());
                // The window refuses a size smaller than its contents' minimum. That is reported
                // as a problem instead of being checked further.
                if (w->size() != size)
                    problems << where + "window cannot take this size";
                for (const QString &cut : cut_captions(w.get()))
                    problems << where + cut;
                // The sidebar's check boxes grow with the text and keep off the list.
                for (auto *box : w->sidebar->findChildren<WrappingCheckBox *>()) {
                    // The check box indicator must be at least half a text line high at every
                    // font.
                    if (box->indicator_rect().height() < box->fontMetrics().height() / 2)
                        problems << where + box->objectName() + " has a box too small for its text";
                    // The box's right edge, mapped into sidebar coordinates, must stay at least 6
                    // px inside the sidebar.
                    if (box->mapTo(w->sidebar, QPoint(box->width(), 0)).x() > w->sidebar->width() - 6)
                        problems << where + box->objectName() + " reaches the sidebar's edge";
                }
                // At the default font the given sizes hold.
                if (font == 12) {
                    // A zero in one direction leaves that direction out, so each entry compares
                    // one measure (width or height) or, for the two buttons, a whole size.
                    const QSize got[] = {{w->sidebar->width(), 0},
                                         {w->search_entry->width(), 0},
                                         {0, w->toolbar_layout->parentWidget()->height()},
                                         w->findChild<QPushButton *>("button_copy")->size(),
                                         w->findChild<QPushButton *>("back_button")->size()};
                    // Paired by index with got: sidebar width, search field width, toolbar height,
                    // the Copy button and the back button.
                    const QSize given[] = {{220, 0}, {280, 0}, {0, 56}, {92, 32}, {40, 36}};
                    for (int i = 0; i < 5; ++i)
                        if (got[i] != given[i])
                            problems << where + QStringLiteral("size %1 is %2x%3").arg(i).arg(got[i].width()).arg(got[i].height());
                }
                // Headings and the cells that must show whole: size, type, time.
                QHeaderView *header = w->tree->header();
                // The cast reaches the public declaration of sizeHintForColumn in
                // QAbstractItemView. The call is still dispatched to the tree's own override.
                const auto *view = static_cast<QAbstractItemView *>(w->tree);
                for (int c = 0; c < header->count(); ++c) {
                    int need = header->sectionSizeHint(c);
                    // Columns 1 to 3 must fit their cell contents as well. The other columns must
                    // fit only their heading.
                    if (c >= 1 && c <= 3)
                        need = std::max(need, view->sizeHintForColumn(c));
                    if (header->sectionSize(c) < need)
                        problems << where + QStringLiteral("column %1 is %2 wide, needs %3")
                                                .arg(c)
                                                .arg(header->sectionSize(c))
                                                .arg(need);
                }
            }
        }
        for (const QString &problem : problems)
            qWarning("%s", qPrintable(problem));
        QVERIFY2(problems.isEmpty(), "captions cut (listed above)");
        QVERIFY(prompts->records().empty());
    }

    void list_keys_open_and_go_up()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("listkeys");
        QVERIFY(QDir().mkpath(f + "/inner"));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        select_rows(*w, {0});
        // NoUpdate makes row 0 current without touching the selection; Return acts on that current
        // item.
        w->tree->selectionModel()->setCurrentIndex(w->rows->index(0, 0), QItemSelectionModel::NoUpdate);
        w->tree->setFocus();
        QTRY_VERIFY(w->tree->hasFocus());
        QTest::keyClick(w->tree, Qt::Key_Return);
        QCOMPARE(w->current_dir, f + "/inner");
        // inner is empty, so the listing reports 0 items.
        QVERIFY(wait_listed(*w, f + "/inner", 0));
        w->tree->setFocus();
        // Backspace with the list focused goes up to the parent folder.
        QTest::keyClick(w->tree, Qt::Key_Backspace);
        QCOMPARE(w->current_dir, f);
        // In a text field Backspace edits the text.
        w->address_entry->setFocus();
        QTRY_VERIFY(w->address_entry->hasFocus());
        // end(false) puts the cursor at the end without selecting, so Backspace removes exactly
        // one character.
        w->address_entry->end(false);
        const QString address = w->address_entry->text();
        QTest::keyClick(w->address_entry, Qt::Key_Backspace);
        QCOMPARE(w->address_entry->text(), address.chopped(1));
        QCOMPARE(w->current_dir, f);
    }

    // While a search runs a button stops it, keeping what was found; in the results the
    // folder column shows without scrolling, also in the smallest window.
    void search_stop_button_and_folder_column()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("searchstop");
        QVERIFY(write_file(f + "/match.txt", "x"));
        auto w = open_window();
        // The smallest window is the hardest case for keeping the folder column in view.
        w->resize(w->minimumSize());
        QVERIFY(go(*w, f, 1));
        auto *stop = w->findChild<QPushButton *>("button_hentikan");
        // The stop button is hidden while no search runs.
        QVERIFY(stop && !stop->isVisible());
        w->search_var.set("match");
        w->start_search();
        // The button appears as soon as start_search returns, before any result arrives.
        QVERIFY(stop->isVisible());
        settle();
        QHeaderView *header = w->tree->header();
        const int location = FileRowColumns::Location;
        // The Location column must begin at least 100 px before the viewport's right edge, so part
        // of it shows without scrolling.
        QVERIFY2(header->sectionViewportPosition(location) + 100 <= w->tree->viewport()->width(),
                 qPrintable(QString::number(header->sectionViewportPosition(location))));
        stop->click();
        QVERIFY(!stop->isVisible());
        // Stopped immediately, the search has found nothing yet, so the status reports 0 results
        // while the view stays in search-results mode.
        QCOMPARE(w->status_var.get(), QString("Pencarian dihentikan: 0 hasil."));
        QCOMPARE(w->mode_label->text(), QString("Hasil Pencarian"));

        // A search left to run ends with the button hidden again.
        w->start_search();
        QTRY_COMPARE(w->status_var.get(), QString("Pencarian selesai: 1 hasil."));
        QVERIFY(!stop->isVisible());
        w->clear_search();
        settle();
        // Clearing the search gives the name column back its 360 px width.
        QCOMPARE(header->sectionSize(0), 360);

        // Going to a folder from the results (the address field's Enter) leaves them too:
        // the folder column goes back to the end, and the name to its width.
        w->search_var.set("match");
        w->start_search();
        QTRY_COMPARE(w->status_var.get(), QString("Pencarian selesai: 1 hasil."));
        // During results the Location column is shown at visual position 1, next to the name.
        QCOMPARE(header->visualIndex(location), 1);
        w->address_var.set(f);
        w->navigate_address();
        settle();
        QCOMPARE(w->mode_label->text(), QString("Folder"));
        // Leaving the results moves Location back to its own logical index.
        QCOMPARE(header->visualIndex(location), int(FileRowColumns::Location));
        QCOMPARE(header->sectionSize(0), 360);
        QVERIFY(prompts->records().empty());
    }

    // The scroll bar's thumb stands out from its track.
    void scroll_bar_thumb_is_visible()
    {
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        w->resize(w->minimumSize());
        settle();
        QScrollBar *bar = w->tree->horizontalScrollBar();
        // At the minimum size the columns are wider than the view, so the bar has a range to
        // scroll.
        QVERIFY(bar->maximum() > 0);
        // At value 0 the thumb sits at the start, with the add-page track to its right.
        bar->setValue(0);
        const QImage image = bar->grab().toImage();
        // The option mirrors the bar's state, so the style reports where it painted the thumb and
        // the track on the grabbed image.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Horizontal;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const auto centre_of = [&](QStyle::SubControl part) {
            const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
            return QColor(image.pixel(r.center())).lightness();
        };
        const int thumb = centre_of(QStyle::SC_ScrollBarSlider);
        const int track = centre_of(QStyle::SC_ScrollBarAddPage);
        // Lightness ranges from 0 to 255. The thumb's centre must differ from the track's centre
        // by at least 40.
        QVERIFY2(qAbs(thumb - track) >= 40, qPrintable(QString("%1 %2").arg(thumb).arg(track)));
    }

    void broken_link_says_so()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("broken");
        // QFile::link(target, link) makes link.txt point at gone.txt, which never exists.
        QVERIFY(QFile::link(f + "/gone.txt", f + "/link.txt"));
        auto w = open_window();
        // The dangling link is still listed as one item.
        QVERIFY(go(*w, f, 1));
        select_rows(*w, {0});
        QCOMPARE(w->details_label->text(),
                 QString("Nama: link.txt\nLokasi: %1\nJenis: Tautan rusak\nTarget: %2")
                     .arg(QDir::toNativeSeparators(f), QDir::toNativeSeparators(f + "/gone.txt")));
        QVERIFY(prompts->records().empty());
    }

    void font_walk_reaches_the_new_widgets()
    {
        ScopedScriptedPrompts prompts;
        auto w = open_window();
        w->set_font_size(15);
        QCOMPARE(w->details_label->font().pointSize(), 15);
        QCOMPARE(w->findChild<QCheckBox *>("show_hidden_var")->font().pointSize(), 15);
        QCOMPARE(w->findChild<QPushButton *>("button_copy")->font().pointSize(), 15);
        QCOMPARE(w->findChild<QLineEdit *>("search_entry")->font().pointSize(), 15);
        QCOMPARE(w->editor->font().family(), QString("Consolas"));
        QCOMPARE(w->editor->font().pointSize(), 15);
        QCOMPARE(w->note_box->font().pointSize(), 15);
        QCOMPARE(w->preview->font_size(), 15);
        QCOMPARE(w->context_menu->font().pointSize(), 15);
        QCOMPARE(w->search_entry->placeholderText(), QString("Cari nama file/folder..."));
        // The search field's 280 px width at the default font scales with the chosen size.
        QCOMPARE(w->search_entry->width(), font_scaled(280, 15));
    }
};

// QTEST_MAIN creates the application and runs the private slots in declaration order, starting
// with initTestCase. The .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(TestExplorerLayout)
#include "test_explorer_layout.moc"
