// Keys, mouse actions and the context menu of the explorer window.
#include "explorer_window.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>

namespace kelvarin {

namespace {

enum class TextKey { Copy, Cut, Paste, SelectAll, Delete, Undo, Redo };

// While the user types in a text field, the editing keys belong to the text alone. A
// field normally claims these keys itself; where it does not (a read-only box), the key
// still edits the text rather than reaching the file actions. True when a field took it.
bool text_field_took(TextKey key)
{
    QWidget *w = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(w)) {
        switch (key) {
        case TextKey::Copy: line->copy(); break;
        case TextKey::Cut: line->cut(); break;
        case TextKey::Paste: line->paste(); break;
        case TextKey::SelectAll: line->selectAll(); break;
        case TextKey::Delete: line->del(); break;
        case TextKey::Undo: line->undo(); break;
        case TextKey::Redo: line->redo(); break;
        }
        return true;
    }
    auto *plain = qobject_cast<QPlainTextEdit *>(w);
    auto *rich = qobject_cast<QTextEdit *>(w);
    if (!plain && !rich)
        return false;
    const bool read_only = plain ? plain->isReadOnly() : rich->isReadOnly();
    switch (key) {
    case TextKey::Copy: plain ? plain->copy() : rich->copy(); break;
    case TextKey::SelectAll: plain ? plain->selectAll() : rich->selectAll(); break;
    case TextKey::Cut:
        if (!read_only)
            plain ? plain->cut() : rich->cut();
        break;
    case TextKey::Paste:
        if (!read_only)
            plain ? plain->paste() : rich->paste();
        break;
    case TextKey::Delete:
        if (!read_only) {
            QTextCursor cursor = plain ? plain->textCursor() : rich->textCursor();
            cursor.deleteChar();
            plain ? plain->setTextCursor(cursor) : rich->setTextCursor(cursor);
        }
        break;
    case TextKey::Undo:
        if (!read_only)
            plain ? plain->undo() : rich->undo();
        break;
    case TextKey::Redo:
        if (!read_only)
            plain ? plain->redo() : rich->redo();
        break;
    }
    return true;
}

}  // namespace

void Kelvarin::_build_context_menu()
{
    context_menu = new QMenu(this);
    context_menu->setObjectName(QStringLiteral("context_menu"));
    context_menu->setTearOffEnabled(false);
    auto add = [this](const QString &text, auto action) {
        QAction *item = context_menu->addAction(text);
        connect(item, &QAction::triggered, this, action);
    };
    add(QStringLiteral("Buka"), [this] { open_selected(); });
    context_menu->addSeparator();
    add(QStringLiteral("Copy"), [this] { copy_selected(); });
    add(QStringLiteral("Cut"), [this] { cut_selected(); });
    add(QStringLiteral("Paste"), [this] { paste_items(); });
    context_menu->addSeparator();
    add(QStringLiteral("Rename"), [this] { rename_selected(); });
    add(QStringLiteral("Hapus ke Recycle Bin"), [this] { delete_selected(); });
    context_menu->addSeparator();
    add(QStringLiteral("Salin Path"), [this] { copy_paths_to_clipboard(); });
    add(QStringLiteral("Refresh"), [this] { refresh(); });
}

void Kelvarin::show_context_menu(const QPoint &pos)
{
    const QModelIndex index = tree->indexAt(pos);
    // A right-click inside a multiple selection acts on all of it; elsewhere the row
    // under the pointer becomes the selection.
    if (index.isValid() && !tree->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        tree->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    context_menu->popup(tree->viewport()->mapToGlobal(pos));
}

void Kelvarin::_bind_events()
{
    connect(address_entry, &QLineEdit::returnPressed, this, &Kelvarin::navigate_address);
    connect(search_entry, &QLineEdit::returnPressed, this, &Kelvarin::start_search);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), search_entry);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, &Kelvarin::clear_search);

    connect(tree, &QTreeView::doubleClicked, this, [this] { open_selected(); });
    // In the list, Enter opens as a double-click does and Backspace goes up one folder
    // (the window's event filter).
    tree->installEventFilter(this);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::customContextMenuRequested, this, &Kelvarin::show_context_menu);

    auto bind = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // File actions that share their keys with text editing.
    auto bind_file_action = [&](const QKeySequence &keys, TextKey key,
                                void (Kelvarin::*action)()) {
        bind(keys, [this, key, action] {
            if (!text_field_took(key))
                (this->*action)();
        });
    };
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_C), TextKey::Copy, &Kelvarin::copy_selected);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_X), TextKey::Cut, &Kelvarin::cut_selected);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_V), TextKey::Paste, &Kelvarin::paste_items);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_A), TextKey::SelectAll, &Kelvarin::select_all);
    bind_file_action(QKeySequence(Qt::Key_Delete), TextKey::Delete, &Kelvarin::delete_selected);
    // Undo and redo of file operations; in a text field, the field's own.
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_Z), TextKey::Undo, &Kelvarin::undo_operation);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_Y), TextKey::Redo, &Kelvarin::redo_operation);
    bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { save_editor(); });
    bind(QKeySequence(Qt::Key_F2), [this] { rename_selected(); });
    bind(QKeySequence(Qt::Key_F5), [this] { refresh(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { go_back(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { go_forward(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { go_up(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { adjust_font_size(+1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { adjust_font_size(+1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { adjust_font_size(-1); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { set_font_size(12); });
}

}  // namespace kelvarin
