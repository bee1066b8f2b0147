// Search in the explorer window: starting, clearing and applying results.
#include "explorer_window.h"

#include <QLabel>

#include <system_error>

#include "common/prompts.h"

namespace kelvarin {

void Kelvarin::_rerun_search()
{
    start_search();
}

void Kelvarin::_apply_message(SearchBatch &msg)
{
    // A cancelled or superseded search may still have posted a few batches.
    if (!search_runner.is_current(msg.search_id))
        return;
    insert_rows(std::move(msg.rows));
}

void Kelvarin::_apply_message(SearchDone &msg)
{
    if (!search_runner.is_current(msg.search_id))
        return;
    _resort_tree();
    status_var.set(search_done_text(msg));
}

void Kelvarin::_cancel_search()
{
    search_runner.cancel();
}

void Kelvarin::start_search()
{
    const QString query = search_query(search_var.get());
    if (query.isEmpty()) {
        navigate(current_dir, false);
        return;
    }
    _cancel_search();
    clear_tree();
    if (mode_label)
        mode_label->setText(SEARCH_MODE_LABEL);
    status_var.set(search_started_text(query, current_dir));
    try {
        search_runner.start(current_dir, query, recursive_search_var.get(), show_hidden_var.get(),
                            task_queue);
    } catch (const std::system_error &e) {
        // No thread could be started: the search ends at once with the reason.
        search_runner.cancel();
        status_var.set(search_done_text(0, QString::fromLocal8Bit(e.what())));
    }
}

void Kelvarin::clear_search()
{
    _cancel_search();
    search_var.set(QString());
    if (mode_label)
        mode_label->setText(FOLDER_MODE_LABEL);
    load_directory();
}

}  // namespace kelvarin
