// The explorer's layout and bindings: sidebar, command bar, split pane, context menu,
// keys and the font walk, with the real window offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "common/prompts.h"
#include "file_preview/preview_frame.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

namespace {

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QList<int> selected_rows(const Kelvarin &w)
{
    QList<int> rows;
    for (const QModelIndex &i : w.tree->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

class TestExplorerLayout : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    QTemporaryDir home_dir_;
    QTemporaryDir work_;

    QString folder(const QString &name)
    {
        const QString path = work_.filePath(name);
        QDir().mkpath(path);
        return canonical(path);
    }

    std::unique_ptr<Kelvarin> open_window()
    {
        auto w = std::make_unique<Kelvarin>();
        w->show();
        QApplication::setActiveWindow(w.get());
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("window not active");
        return w;
    }

    static bool wait_listed(Kelvarin &w, const QString &path, int count)
    {
        return QTest::qWaitFor(
            [&] {
                return w.status_var.get() ==
                       QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(path));
            },
            10000);
    }

    static bool go(Kelvarin &w, const QString &path, int count)
    {
        return w.navigate(path) && wait_listed(w, path, count);
    }

    static void select_rows(Kelvarin &w, const QList<int> &rows)
    {
        QItemSelection selection;
        for (int r : rows)
            selection.select(w.rows->index(r, 0), w.rows->index(r, 0));
        w.tree->selectionModel()->select(
            selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

private slots:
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
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_home"));
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_desktop"));
        QVERIFY(w->sidebar->findChild<QPushButton *>("link_documents"));
        for (const char *missing : {"link_downloads", "link_pictures", "link_videos", "link_music"})
            QVERIFY2(!w->sidebar->findChild<QPushButton *>(missing), missing);
        // Made later: still no link.
        QDir().mkpath(home_dir_.filePath("Music"));
        w->refresh();
        QVERIFY(!w->sidebar->findChild<QPushButton *>("link_music"));
        QVERIFY(QDir(home_dir_.filePath("Music")).removeRecursively());

        const auto drives = w->sidebar->findChildren<QPushButton *>("drive_button");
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
        QVERIFY(prompts->records().empty());
    }

    void hidden_toggle_lists_again_and_recursive_is_only_read()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("hidden");
        QVERIFY(write_file(f + "/seen.txt", "x"));
        QVERIFY(write_file(f + "/.secret", "x"));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        auto *hidden = w->findChild<QCheckBox *>("show_hidden_var");
        QCOMPARE(hidden->text(), QString("Tampilkan file tersembunyi"));
        hidden->click();
        QVERIFY(w->show_hidden_var.get());
        QVERIFY(wait_listed(*w, f, 2));
        hidden->click();
        QVERIFY(!w->show_hidden_var.get());
        QVERIFY(wait_listed(*w, f, 1));

        auto *recursive = w->findChild<QCheckBox *>("recursive_search_var");
        QCOMPARE(recursive->text(), QString("Cari hingga subfolder"));
        QVERIFY(recursive->isChecked());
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
        for (int i = 0; i < w->command_bar_layout->count(); ++i)
            if (auto *b = qobject_cast<QPushButton *>(w->command_bar_layout->itemAt(i)->widget())) {
                captions << b->text();
                QCOMPARE(b->height(), 32);
                QVERIFY(b->width() >= 92);
                QVERIFY(b->width() >= b->fontMetrics().horizontalAdvance(b->text()));
            }
        QCOMPARE(captions, QStringList({"Copy", "Cut", "Paste", "Rename", "Hapus", "Buka",
                                        "Pilih Semua"}));
        w->findChild<QPushButton *>("button_pilih_semua")->click();
        QCOMPARE(selected_rows(*w), QList<int>({0, 1, 2}));
        QCOMPARE(w->mode_label->text(), QString("Folder"));

        QStringList items;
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
        QTRY_COMPARE(w->split_pane->sizes().value(1), first);
        const QList<int> before = w->split_pane->sizes();
        w->resize(w->width() + 500, w->height());
        QTRY_VERIFY(qAbs(w->split_pane->sizes().value(1) - before[1] - 100) <= 2);
        QVERIFY(qAbs(w->split_pane->sizes().value(0) - before[0] - 400) <= 2);
    }

    void right_click_selection_rule()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("menu");
        for (const char *name : {"a", "b", "c", "d", "e"})
            QVERIFY(write_file(f + "/" + name, "x"));
        auto w = open_window();
        QVERIFY(go(*w, f, 5));
        auto point_of = [&](int row) { return w->tree->visualRect(w->rows->index(row, 0)).center(); };

        // An unselected row under the pointer becomes the only selection.
        select_rows(*w, {0, 1, 2});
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
        const QString status = w->status_var.get();

        // Delete and Ctrl+A in the address field edit its text only.
        w->address_entry->setFocus();
        QTRY_VERIFY(w->address_entry->hasFocus());
        const QString address = w->address_entry->text();
        QTest::keyClick(w->address_entry, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->address_entry->selectedText(), address);
        QCOMPARE(selected_rows(*w), QList<int>({1}));
        QTest::keyClick(w->address_entry, Qt::Key_Delete);
        QCOMPARE(w->address_entry->text(), QString());
        QCOMPARE(selected_rows(*w), QList<int>({1}));
        QVERIFY(prompts->records().empty());
        QCOMPARE(w->status_var.get(), status);
        w->address_var.set(address);

        // (Ctrl+A and the other file keys with the list focused: the wiring test.)

        // Ctrl+V in the editor pastes text, not the file clipboard; Ctrl+S saves from there.
        select_rows(*w, {0});
        QCOMPARE(w->editor_path.value_or(QString()), f + "/note.txt");
        w->clipboard_paths = {f + "/other.txt"};
        w->clipboard_mode = "copy";
        QGuiApplication::clipboard()->setText("pasted");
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
        QTest::keyClick(w->editor, Qt::Key_S, Qt::ControlModifier);
        QFile saved(f + "/note.txt");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("abcpasted"));
        QVERIFY(!w->editor_dirty);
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
        QCOMPARE(w->search_entry->width(), 280);
    }
};

QTEST_MAIN(TestExplorerLayout)
#include "test_explorer_layout.moc"
