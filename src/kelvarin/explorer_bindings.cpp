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
#include <QTextEdit>
#include <QTreeView>

namespace kelvarin {

namespace {

// While the user types in a text field, the editing keys belong to the text alone.
bool text_field_has_focus()
{
    QWidget *w = QApplication::focusWidget();
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
           qobject_cast<QTextEdit *>(w);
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
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::customContextMenuRequested, this, &Kelvarin::show_context_menu);

    auto bind = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // File actions that share their keys with text editing.
    auto bind_file_action = [&](const QKeySequence &keys, void (Kelvarin::*action)()) {
        bind(keys, [this, action] {
            if (!text_field_has_focus())
                (this->*action)();
        });
    };
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_C), &Kelvarin::copy_selected);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_X), &Kelvarin::cut_selected);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_V), &Kelvarin::paste_items);
    bind_file_action(QKeySequence(Qt::CTRL | Qt::Key_A), &Kelvarin::select_all);
    bind_file_action(QKeySequence(Qt::Key_Delete), &Kelvarin::delete_selected);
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
