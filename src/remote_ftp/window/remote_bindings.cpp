// How the user reaches the remote window's actions: context menus, keys, the mouse wheel
// over the lists, and the fonts that follow the explorer's font size.
#include "remote_ftp/window/remote_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeView>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include "common/widgets/look.h"
#include "common/widgets/prompts.h"
#include "file_preview/preview_frame.h"

namespace kelvarin {

namespace {

// Pixel widths per list column, with the name column at index 0. fit_name_column overrides entry
// 0. apply_font_size uses entries 1 to 4 as the least widths it gives the other columns.
constexpr int kColumnWidths[] = {235, 78, 90, 135, 78};
// Below this the name column stops giving way and the list scrolls sideways instead.
constexpr int kNameColumnFloor = 120;

// The name column takes the width the other columns leave, so at the window's first size
// every column shows whole.
void fit_name_column(QTreeView *list)
{
    // Hidden columns count as zero, so hiding a column hands its width to the name column.
    QHeaderView *header = list->header();
    int others = 0;
    for (int c = 1; c < header->count(); ++c)
        others += header->isSectionHidden(c) ? 0 : header->sectionSize(c);
    // Example: a 700 px viewport with the other four at 78 + 90 + 135 + 78 = 381 gives the name
    // 319 px. A 450 px viewport would leave 69, which is raised to 120, and the list then scrolls
    // sideways.
    header->resizeSection(0, std::max(kNameColumnFloor, list->viewport()->width() - others));
}

// The look of one list style; colours stay, font and row height follow the size.
QString list_style(const QString &prefix, int size, int row_height)
{
    // The selector matches a tree only while its pane_style property equals prefix, so
    // apply_font_size passes each list's own property value.
    const QString sel = QStringLiteral("QTreeView[pane_style=\"") + prefix + QStringLiteral("\"]");
    // The same font text goes into the list, its header and each header section, so all three
    // change size together.
    const QString font = ui_font_css(size);
    return sel + QStringLiteral(" { background: #FFFFFF; alternate-background-color: #FFFFFF; color: #111827;"
                                " border: none; selection-background-color: #1D4ED8; selection-color: #FFFFFF;"
                                " outline: 0; ") + font + QStringLiteral(" }") +
           sel + QStringLiteral("::item { height: ") + QString::number(row_height) + QStringLiteral("px; }") +
           sel + QStringLiteral("::item:selected { background: #1D4ED8; color: #FFFFFF; }") +
           sel + QStringLiteral(" QHeaderView { background: #D7E3F4; ") + font + QStringLiteral(" }") +
           sel + QStringLiteral(" QHeaderView::section { background: #D7E3F4; color: #0F172A; border: none;"
                                " border-right: 1px solid #C3CFE2; padding: 4px 6px; ") + font + QStringLiteral(" }");
}

}  // namespace

// Does nothing while the tab widget or the page registered for this tab is not built.
void RemoteFTPWindow::_show_tab(RightTab tab)
{
    if (QWidget *page = right_tab_pages_[std::size_t(tab)]; page && right_tabs)
        right_tabs->setCurrentWidget(page);
}

// Finds the front page's position in right_tab_pages_ and returns it as the tab. The result is
// empty when there is no tab widget or the front page is none of the registered pages.
std::optional<RemoteFTPWindow::RightTab> RemoteFTPWindow::_current_tab() const
{
    QWidget *shown = right_tabs ? right_tabs->currentWidget() : nullptr;
    for (std::size_t i = 0; shown && i < right_tab_pages_.size(); ++i)
        if (right_tab_pages_[i] == shown)
            return RightTab(i);
    return std::nullopt;
}

// Builds both menus once. Each item only calls a window handler, so which rows an item acts on is
// decided by the selection that show_menu_for_row sets before the popup.
void RemoteFTPWindow::_build_context_menus()
{
    auto add = [this](QMenu *menu, const QString &text, std::function<void()> action) {
        QAction *item = menu->addAction(text);
        // This window is the connection's context, so the action's link ends when the window is
        // destroyed.
        connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    };

    local_menu = new QMenu(this);
    local_menu->setObjectName(QStringLiteral("local_menu"));
    add(local_menu, QStringLiteral("Buka/Preview"), [this] { open_local_selected(); });
    // The pane's selection into the Editor tab, also when the tab was in front already and
    // no change was notified.
    auto in_editor = [this](const QString &pane) {
        // active_file_pane is set before the tab changes, so a currentChanged raised by _show_tab,
        // wired to the same handler in _bind_events, already sees the chosen pane.
        return [this, pane] {
            active_file_pane = pane;
            _show_tab(RightTab::Editor);
            _on_right_tab_changed();
        };
    };
    add(local_menu, QStringLiteral("Buka di Editor"), in_editor(QStringLiteral("local")));
    add(local_menu, QStringLiteral("Lihat Detail"), [this] { _show_tab(RightTab::Detail); });
    add(local_menu, QStringLiteral("Catatan"), [this] { _show_tab(RightTab::Notes); });
    add(local_menu, QStringLiteral("Upload ke Server"), [this] { upload_selected_local(); });
    // Separators split the menu into three groups: open and transfer, rename and delete, refresh.
    local_menu->addSeparator();
    add(local_menu, QStringLiteral("Rename"), [this] { local_rename_selected(); });
    add(local_menu, QStringLiteral("Hapus ke Recycle Bin"), [this] { local_delete_selected(); });
    local_menu->addSeparator();
    add(local_menu, QStringLiteral("Refresh"), [this] { load_local_directory(); });

    // The server menu follows the local one, with two download targets and a permanent delete in
    // place of the upload and the recycle bin.
    remote_menu = new QMenu(this);
    remote_menu->setObjectName(QStringLiteral("remote_menu"));
    add(remote_menu, QStringLiteral("Buka/Edit/Preview"), [this] { open_remote_selected(); });
    add(remote_menu, QStringLiteral("Buka di Editor"), in_editor(QStringLiteral("remote")));
    add(remote_menu, QStringLiteral("Lihat Detail"), [this] { _show_tab(RightTab::Detail); });
    add(remote_menu, QStringLiteral("Catatan"), [this] { _show_tab(RightTab::Notes); });
    add(remote_menu, QStringLiteral("Download ke Panel Lokal"), [this] { download_selected_remote(); });
    add(remote_menu, QStringLiteral("Download ke Folder Lain..."), [this] { download_to_chosen_folder(); });
    remote_menu->addSeparator();
    add(remote_menu, QStringLiteral("Rename"), [this] { remote_rename_selected(); });
    add(remote_menu, QStringLiteral("Delete Permanen"), [this] { remote_delete_selected(); });
    remote_menu->addSeparator();
    add(remote_menu, QStringLiteral("Refresh"), [this] { load_remote_directory(); });
}

// Every connect here dereferences its widget, so this must run after the lists, fields, editor and
// right_tabs exist. The lists must also have their models, because their selection models are
// taken here.
void RemoteFTPWindow::_bind_events()
{
    connect(local_address_entry, &QLineEdit::returnPressed, this,
            [this] { local_navigate_address(); });
    connect(remote_address_entry, &QLineEdit::returnPressed, this,
            [this] { remote_navigate(remote_address_var.get()); });
    // textEdited fires only on user typing, so text put into the filter fields from code does not
    // refilter.
    connect(local_filter_entry, &QLineEdit::textEdited, this, [this] { apply_local_filter(); });
    connect(remote_filter_entry, &QLineEdit::textEdited, this, [this] { apply_remote_filter(); });
    connect(local_tree, &QTreeView::doubleClicked, this, [this] { open_local_selected(); });
    connect(remote_tree, &QTreeView::doubleClicked, this, [this] { open_remote_selected(); });
    connect(local_tree, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint &pos) { show_local_context_menu(pos); });
    connect(remote_tree, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint &pos) { show_remote_context_menu(pos); });
    connect(local_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { local_selection_changed(); });
    connect(remote_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { remote_selection_changed(); });
    // Key presses reach the view itself rather than its viewport, so the Delete key needs a filter
    // on remote_tree as well.
    remote_tree->installEventFilter(this);
    _bind_tree_scrolling(local_tree);
    _bind_tree_scrolling(remote_tree);
    // The compare delegates are set on both lists here, so this call needs the lists to exist.
    _build_compare_controls();
    _bind_pane_drops();

    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // A window-wide context makes Ctrl+S save the editor from whichever widget of this window has
    // focus.
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] { save_editor(); });
    connect(editor->document(), &QTextDocument::modificationChanged, this, [this] { on_editor_modified(); });
    connect(right_tabs, &QTabWidget::currentChanged, this, [this] { _on_right_tab_changed(); });
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WindowShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { refresh_both(); });
}

// The viewport's Resize events also come through this filter, and eventFilter uses them to refit
// the name column.
void RemoteFTPWindow::_bind_tree_scrolling(QTreeView *list)
{
    // Enter and wheel events of the list area reach eventFilter.
    list->viewport()->installEventFilter(this);
}

namespace {

// Rows or pixels to move for one wheel event: 3 lines per 120 of delta, at least 3.
int wheel_lines(int delta)
{
    // Examples: a delta of 120 gives 3 and 360 gives 9. The 60 of a fine-grained wheel gives
    // max(1, 0) × 3 = 3, and so does -120.
    return std::max(1, std::abs(delta) / 120) * 3;
}

void scroll_bar_by_lines(QScrollBar *bar, int delta)
{
    const int lines = wheel_lines(delta);
    // A positive delta (wheel turned away) lowers the value, scrolling up or left. One line is the
    // bar's singleStep, so in per-item mode it is a row and in per-pixel mode it is pixels.
    bar->setValue(bar->value() + (delta > 0 ? -1 : 1) * lines * bar->singleStep());
}

}  // namespace

bool RemoteFTPWindow::_scroll_tree_vertical(QWheelEvent *event, QTreeView *list)
{
    const int delta = event->angleDelta().y();
    // A zero turn on this axis returns false, so eventFilter passes the event on to the view's own
    // handling.
    if (delta == 0)
        return false;
    scroll_bar_by_lines(list->verticalScrollBar(), delta);
    return true;
}

bool RemoteFTPWindow::_scroll_tree_horizontal(QWheelEvent *event, QTreeView *list)
{
    // With Shift held some platforms report the turn on the horizontal axis already.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta == 0)
        return false;
    scroll_bar_by_lines(list->horizontalScrollBar(), delta);
    return true;
}

namespace {

void show_menu_for_row(QTreeView *list, QMenu *menu, const QPoint &pos)
{
    // Using x = 1 finds the row at the pointer's height whatever column the pointer is over, even
    // past the last column.
    const QModelIndex index = list->indexAt(QPoint(1, pos.y()));
    // A right-click inside the current selection keeps a multi-row selection. A click on another
    // row makes that row the only selection, so the menu acts on what was clicked. A click on
    // blank space leaves the selection as it is.
    if (index.isValid() && !list->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without changing the selection made just above.
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // The pos of customContextMenuRequested is in viewport coordinates for a scroll area, so it is
    // mapped from the viewport.
    menu->popup(list->viewport()->mapToGlobal(pos));
}

}  // namespace

void RemoteFTPWindow::show_local_context_menu(const QPoint &pos)
{
    show_menu_for_row(local_tree, local_menu, pos);
}

void RemoteFTPWindow::show_remote_context_menu(const QPoint &pos)
{
    show_menu_for_row(remote_tree, remote_menu, pos);
}

bool RemoteFTPWindow::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    // A left release on the splitter, or on any splitter handle this window filters, saves the
    // layout. Returning false lets the splitter finish its own handling.
    if (type == QEvent::MouseButtonRelease && main_paned &&
        (watched == main_paned || qobject_cast<QSplitterHandle *>(watched)) &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The sash has moved by the time its handle sees the release.
        _save_three_column_layout();
        return false;
    }
    // Only the server list binds Delete here. Returning true keeps the view from also acting on
    // the key.
    if (watched == remote_tree && type == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        remote_delete_selected();
        return true;
    }
    // Drag and drop between the panes is checked first, and only once both lists exist.
    if (local_tree && remote_tree && _pane_drag_event(watched, event))
        return true;
    for (QTreeView *list : {local_tree, remote_tree}) {
        if (!list || watched != list->viewport())
            continue;
        if (type == QEvent::Enter) {
            // Hovering moves keyboard focus to the list under the pointer, so keys and the wheel
            // go to that list without a click first.
            list->setFocus(Qt::MouseFocusReason);
        } else if (type == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            const bool done = wheel->modifiers() & Qt::ShiftModifier ? _scroll_tree_horizontal(wheel, list)
                                                                       : _scroll_tree_vertical(wheel, list);
            // When there is no turn on the chosen axis, the event falls through to the base class
            // and the view scrolls on its own.
            if (done)
                return true;
        } else if (type == QEvent::Resize) {
            // Refitting on every viewport resize keeps the name column filling the space the other
            // columns leave.
            fit_name_column(list);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- fonts

void RemoteFTPWindow::apply_font_size(int size)
{
    // Example: a requested size of 20 becomes 14, and 7 becomes 9.
    size = std::clamp(size, 9, 14);
    ui_font.setPointSize(size);
    editor_font.setPointSize(size);
    // One point smaller but never under 9: size 12 gives 11, and size 9 gives 9.
    small_font.setPointSize(std::max(9, size - 1));
    set_prompt_font(this, ui_font);
    // The port field is 65 px at the compact font; any five-digit port stays readable.
    if (auto *port = findChild<QLineEdit *>(QStringLiteral("port_var")))
        port->setFixedWidth(std::max(65, QFontMetrics(ui_font).horizontalAdvance(QStringLiteral("655350")) + 16));
    // Every grey hint is read whole (the port field has its own width above).
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        if (!field->placeholderText().isEmpty() && field->objectName() != QLatin1String("port_var"))
            field->setMinimumWidth(QFontMetrics(ui_font).horizontalAdvance(field->placeholderText()) + 16);
    }
    // A generated bookmark name with a port is read whole in the box and the name field.
    {
        // The width is measured on a sample name. The combo box gets 30 px more than the name
        // field.
        const int name_width =
            QFontMetrics(ui_font).horizontalAdvance(QStringLiteral("tester@127.0.0.1:2233 [SFTP]")) + 16;
        if (bookmark_combo)
            bookmark_combo->setMinimumWidth(name_width + 30);
        if (auto *name = findChild<QLineEdit *>(QStringLiteral("bookmark_name_var")))
            name->setMinimumWidth(name_width);
    }
    // Wide enough for a large transfer's counts, sizes, rate and time left at any font size.
    if (transfer_progress) {
        transfer_progress->setFont(small_font);
        // The bar's width is fixed to a sample line measured in the small font plus 24 px, so the
        // width does not change as the counts change.
        transfer_progress->setFixedWidth(QFontMetrics(small_font).horizontalAdvance(
                                             QStringLiteral("00000 / 00000 file · 000.0 MB / 000.0 MB · 000.0 MB/s · sisa 00:00:00"))
                                         + 24);
    }
    if (preview) {
        try {
            // The preview's own size change may throw. That is caught here so the rest of the
            // window still follows the new size.
            preview->apply_font_size(size);
        } catch (const std::exception &e) {
            // The other widgets still follow the size; the log says why the preview did not.
            _log(QStringLiteral("Ukuran huruf preview tidak dapat diubah: ") + failure_text(e));
        }
    }
    // Runs after the three fonts are set, so every descendant gets the new sizes.
    _apply_widget_fonts(this);
    const QFont list_font = ui_font_of(size);
    // Example: size 9 gives 28 px rows and size 14 gives 30 px rows.
    const int row_height = std::max(28, size + 16);
    const QFontMetrics metrics(list_font);
    for (QTreeView *list : {local_tree, remote_tree}) {
        if (!list)
            continue;
        // The sheet carries the font as well, so it is rebuilt with the new size. Without this the
        // sheet's old font would stay in force.
        list->setStyleSheet(list_style(list->property("pane_style").toString(), size, row_height));
        list->setFont(list_font);
        list->header()->setFont(list_font);
        // A wider font widens the columns whose heading or a whole time would be cut.
        QHeaderView *header = list->header();
        for (int c = 1; c < header->count(); ++c) {
            // Each column keeps the larger of its table width and its heading plus 28 px.
            int width = std::max(kColumnWidths[c], metrics.horizontalAdvance(entry_column_heading(c)) + 28);
            // Column 3 must also fit a whole date and time plus 16 px.
            if (c == 3)
                width = std::max(width, metrics.horizontalAdvance(QStringLiteral("00-00-0000 00:00:00")) + 16);
            header->resizeSection(c, width);
        }
        // The name column is fitted last, after the other columns have their new widths.
        fit_name_column(list);
    }
    for (QMenu *menu : {local_menu, remote_menu}) {
        if (menu)
            menu->setFont(list_font);
    }
    // Chip widths change with the font, so the legend may need to go from one row to two or back.
    _arrange_legend();
}

// Visits direct children and recurses into each one, so every descendant is seen once. Each kind
// gets its own font. Other kinds keep theirs, but their children are still visited.
void RemoteFTPWindow::_apply_widget_fonts(QWidget *widget)
{
    if (!widget)
        return;
    const auto children = widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children) {
        if (qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QTextEdit *>(w))
            w->setFont(w == editor || w == log_box ? editor_font : ui_font);
        else if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QTabBar *>(w))
            w->setFont(small_font);
        else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // The list pops up as its own window and keeps its font unless told.
            const QFont &font = w == protocol_menu ? small_font : ui_font;
            combo->setFont(font);
            combo->view()->setFont(font);
        } else if (qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w))
            w->setFont(ui_font);
        // Recursing after the child's setFont lets a grandchild's own setFont override what the
        // child passes down.
        _apply_widget_fonts(w);
    }
}

}  // namespace kelvarin
