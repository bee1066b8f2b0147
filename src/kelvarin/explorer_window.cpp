// Shell of the explorer window: construction, look, fonts, queue pump and closing.
#include "explorer_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QStyleHints>
#include <QTabBar>
#include <QTextEdit>
#include <QTreeView>

#include <type_traits>

#include "common/widgets/look.h"
#include "common/widgets/prompts.h"
#include "files/error.h"
#include "common/widgets/text_widgets.h"
#include "common/core/work_queue.h"
#include "file_preview/preview_frame.h"
#include "fileops/notes_database.h"

namespace kelvarin {

QString list_style(int size);

void Kelvarin::_apply_look()
{
    apply_look();
}

Kelvarin::Kelvarin(QWidget *parent) : QMainWindow(parent)
{
    _apply_look();
    setWindowTitle(APP_NAME);
    resize(1510, 880);
    setMinimumSize(1160, 700);

    ui_font = ui_font_of(font_size);
    editor_font = editor_font_of(font_size);
    editor_font.setStyleHint(QFont::Monospace);
    font_size_var.set(QStringLiteral("%1 pt").arg(font_size));
    remote_window = nullptr;
    // Throws Error when the data folder or the database cannot be opened: no window then.
    notes_db = std::make_shared<NotesDatabase>();
    const QString home = QDir::homePath();
    const QString canonical_home = QFileInfo(home).canonicalFilePath();
    current_dir = canonical_home.isEmpty() ? home : canonical_home;
    history = {current_dir};
    history_index = 0;
    rows = new FileListModel(this);
    task_queue = std::make_shared<ExplorerQueue>();
    address_var.set(display_path(current_dir));

    _build_layout();
    _bind_events();
    landing_timer_ = new QTimer(this);
    landing_timer_->setSingleShot(true);
    landing_timer_->setInterval(0);
    connect(landing_timer_, &QTimer::timeout, this, &Kelvarin::_land_listing);
    pump_ = new QueuePump(this, [this] { _process_task_queue(); });
    pump_->start();
    navigate(current_dir, false);
}

Kelvarin::~Kelvarin()
{
    if (pump_)
        pump_->stop();
    search_runner.shutdown();
    // Destroyed without closing: a typed note is still stored; no box any more.
    try {
        (void)_store_note();
    } catch (...) {
        // Nothing may leave a destructor, and no one is left to tell.
    }
    note_path.reset();
    // Widgets go first, while the values they are bound to still exist.
    delete takeCentralWidget();
}

// ---------------------------------------------------------------- fonts

void Kelvarin::adjust_font_size(int delta)
{
    set_font_size(font_size + delta);
}

void Kelvarin::set_font_size(int size)
{
    size = std::clamp(size, min_font_size, max_font_size);
    font_size = size;
    font_size_var.set(QStringLiteral("%1 pt").arg(size));
    apply_font_size(size);
    emit font_size_changed(size);
}

void Kelvarin::apply_font_size(int size)
{
    ui_font.setPointSize(size);
    editor_font.setPointSize(size);
    set_prompt_font(this, ui_font);
    _apply_widget_fonts(this);
    if constexpr (requires(UniversalPreviewFrame &p) { p.apply_font_size(size); }) {
        if (preview)
            preview->apply_font_size(size);
    }
    const QFont list_font = ui_font_of(size);
    if (tree) {
        tree->setStyleSheet(list_style(size));
        tree->setFont(list_font);
        tree->header()->setFont(list_font);
        _set_row_height(std::max(32, size + 20));
    }
    if (context_menu)
        context_menu->setFont(list_font);
    fit_captions(this);
    _apply_layout_sizes(size);
}

void Kelvarin::_apply_widget_fonts(QWidget *root)
{
    if (!root)
        return;
    const auto children = root->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children) {
        // The remote window has its own range of sizes and sets its fonts itself.
        if (w == remote_window)
            continue;
        if (qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QTextEdit *>(w))
            w->setFont(editor_font);
        else if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) ||
                 qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                 qobject_cast<QTabBar *>(w))
            w->setFont(ui_font);
        _apply_widget_fonts(w);
    }
}

// ---------------------------------------------------------------- remote window

namespace {

RemoteWindowFactory &remote_window_factory()
{
    static RemoteWindowFactory factory;
    return factory;
}

}  // namespace

void set_remote_window_factory(RemoteWindowFactory factory)
{
    remote_window_factory() = std::move(factory);
}

void Kelvarin::show_wendrel_window()
{
    if (!remote_window) {
        const auto &factory = remote_window_factory();
        if (!factory)
            return;
        try {
            remote_window = factory(*this);
        } catch (const Error &e) {
            prompts().show_error(this, QStringLiteral("Wendrel Windows"), e.message());
            return;
        }
        if (!remote_window)
            return;
        remote_window->show();
    }
    if (remote_window->isMinimized())
        remote_window->showNormal();
    remote_window->raise();
    remote_window->activateWindow();
}

// ---------------------------------------------------------------- queue pump

namespace {

// Kept out of line: inlined, GCC 12 reports a false "used uninitialized" in the move of
// the message variant.
[[gnu::noinline]] std::optional<ExplorerMessage> next_message(ExplorerQueue &queue)
{
    return queue.try_pop();
}

}  // namespace

void Kelvarin::_process_task_queue()
{
    while (auto msg = next_message(*task_queue)) {
        try {
            std::visit([this](auto &m) { _apply_message(m); }, *msg);
        } catch (const std::exception &e) {
            // One bad message must not stop the others.
            qWarning("explorer: message failed: %s", e.what());
        }
    }
}

void Kelvarin::_apply_message(DirectoryDone &msg)
{
    pump_->set_interval(QueuePump::kIntervalMs);  // the awaited listing is in
    if (!same_path(msg.folder, current_dir) || !search_var.get().trimmed().isEmpty()) {
        if (msg.request == listing_request_)
            listing_landed_ = msg.request;  // dropped, but no longer awaited
        return;
    }
    landing_.push_back(std::move(msg));
    _land_listing();
}

// ---------------------------------------------------------------- closing

bool Kelvarin::on_close()
{
    if (!_confirm_discard_editor())
        return false;
    if (const auto error = _store_note()) {
        if (!prompts().ask_yes_no(this, QStringLiteral("Keterangan"),
                                  *error + QStringLiteral("\n\nTutup tanpa menyimpan keterangan?")))
            return false;
    }
    // Nothing is stored any more: the database closes below.
    note_path.reset();
    if (remote_window) {
        remote_window->close();
        // The remote window refused (its own editor question): both stay open.
        if (remote_window && remote_window->isVisible())
            return false;
    }
    // Every search stops at its next check; none is waited for, so closing never hangs on a
    // slow file system.
    search_runner.shutdown();
    // Neither throws: both only release what they hold.
    if (preview)
        preview->close_preview();
    if (notes_db)
        notes_db->close();
    if (pump_)
        pump_->stop();
    return true;
}

void Kelvarin::closeEvent(QCloseEvent *event)
{
    if (on_close())
        event->accept();
    else
        event->ignore();
}

}  // namespace kelvarin
