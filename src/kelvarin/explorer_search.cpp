// Search in the explorer window: starting, clearing and applying results.
#include "explorer_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include <system_error>

#include "common/widgets/prompts.h"

namespace kelvarin {

void Kelvarin::_rerun_search()
{
    _run_search();
}

void Kelvarin::_apply_message(SearchBatch &msg)
{
    // A cancelled or superseded search may still have posted a few batches.
    if (!search_runner.is_current(msg.search_id))
        return;
    search_hits_ += static_cast<qint64>(msg.rows.size());
    insert_rows(std::move(msg.rows));
    // A running count while the search goes on.
    status_var.set(search_status_base_ + QStringLiteral(" %1 hasil").arg(search_hits_));
}

void Kelvarin::_apply_message(SearchDone &msg)
{
    if (!search_runner.is_current(msg.search_id))
        return;
    _resort_tree();
    status_var.set(search_done_text(msg));
    if (stop_search_button_)
        stop_search_button_->hide();
}

void Kelvarin::stop_search()
{
    if (!search_runner.is_current(search_runner.current_id()))
        return;
    const qint64 hits = search_hits_;
    _cancel_search();
    _resort_tree();
    status_var.set(QStringLiteral("Pencarian dihentikan: %1 hasil.").arg(hits));
}

void Kelvarin::_cancel_search()
{
    search_runner.cancel();
    if (stop_search_button_)
        stop_search_button_->hide();
}

void Kelvarin::start_search()
{
    // The results replace the list and the panel: unsaved editor text is asked about as
    // before leaving the folder. Yes saves, and the save runs the search by itself.
    const quint64 reloads = reload_serial_;
    if (!_confirm_discard_editor() || reload_serial_ != reloads)
        return;
    _run_search();
}

void Kelvarin::_run_search()
{
    pending_selection_.reset();
    const QString query = search_query(search_var.get());
    if (query.isEmpty()) {
        navigate(current_dir, false);
        return;
    }
    _cancel_search();
    clear_tree();
    _set_search_mode(true);
    if (tree)
        _stretch_columns(tree->viewport()->width());
    search_hits_ = 0;
    search_status_base_ = search_started_text(query, current_dir);
    status_var.set(search_status_base_);
    try {
        search_runner.start(current_dir, query, recursive_search_var.get(), show_hidden_var.get(),
                            task_queue);
        if (stop_search_button_)
            stop_search_button_->show();
    } catch (const std::system_error &e) {
        // No thread could be started: the search ends at once with the reason.
        search_runner.cancel();
        status_var.set(search_done_text(0, QString::fromLocal8Bit(e.what())));
    }
}

void Kelvarin::_set_search_mode(bool searching)
{
    showing_search_results_ = searching;
    if (mode_label)
        mode_label->setText(searching ? SEARCH_MODE_LABEL : FOLDER_MODE_LABEL);
}

void Kelvarin::clear_search()
{
    if (!_confirm_discard_editor())
        return;
    _cancel_search();
    search_var.set(QString());
    _set_search_mode(false);
    if (tree)
        _stretch_columns(tree->viewport()->width());
    load_directory();
}

}  // namespace kelvarin
