// Search in the explorer window: starting, clearing and applying results.
#include "explorer_window.h"

#include "common/prompts.h"

namespace kelvarin {

void Kelvarin::_rerun_search()
{
    // Searching is wired in with the search field; there is no search to run again yet.
}

void Kelvarin::_apply_message(SearchBatch &msg)
{
    if (search_id == 0 || msg.search_id != search_id)
        return;
    insert_rows(std::move(msg.rows));
}

void Kelvarin::_apply_message(SearchDone &msg)
{
    if (search_id == 0 || msg.search_id != search_id)
        return;
    _resort_tree();
    if (msg.error)
        status_var.set(QStringLiteral("Pencarian selesai dengan kesalahan: %1").arg(*msg.error));
    else
        status_var.set(QStringLiteral("Pencarian selesai: %1 hasil.").arg(msg.total));
}

void Kelvarin::start_search()
{
}

void Kelvarin::clear_search()
{
}

}  // namespace kelvarin
