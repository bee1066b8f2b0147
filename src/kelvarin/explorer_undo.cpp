// Undo and redo of the explorer's file operations: the keys' actions and the ending of the
// work, which runs on a worker (fileops/undo_history).
#include "explorer_window.h"

#include "common/widgets/prompts.h"
#include "files/error.h"
#include "fileops/file_operations.h"

namespace kelvarin {

namespace {
constexpr int kUndoFailuresShown = 15;
}

void Kelvarin::undo_operation()
{
    _start_undo_job(false);
}

void Kelvarin::redo_operation()
{
    _start_undo_job(true);
}

void Kelvarin::_start_undo_job(bool redo)
{
    // A running paste may still be placing the items an undo would act on.
    if (_refuse_while_file_job())
        return;
    if (paste_running()) {
        status_var.set(FILE_JOB_BUSY_STATUS);
        return;
    }
    if (!(redo ? undo_history.can_redo() : undo_history.can_undo())) {
        status_var.set(redo ? NOTHING_TO_REDO_STATUS : NOTHING_TO_UNDO_STATUS);
        return;
    }
    // Notes move with the items: the one being typed is stored first.
    if (!_commit_note())
        return;
    std::optional<UndoRecord> record = redo ? undo_history.take_redo() : undo_history.take_undo();
    const auto total = static_cast<qint64>(record->items.size());
    try {
        undo_job_ = start_undo_job(*record, redo, notes_db);
    } catch (const Error &e) {
        // Nothing was done: the record stays where it was.
        if (redo)
            undo_history.undone(std::move(*record));
        else
            undo_history.redone(std::move(*record));
        prompts().show_error(this, redo ? TITLE_REDO : TITLE_UNDO, e.message());
        return;
    }
    undo_job_redo_ = redo;
    status_var.set(undo_progress_text(redo, 0, total));
    _update_stop_button();
    _watch_file_job(undo_job_);
}

void Kelvarin::_finish_undo_job(UndoOutcome outcome)
{
    const QString status = undo_done_text(outcome);
    if (outcome.redo)
        undo_history.redone(std::move(outcome.done));
    else
        undo_history.undone(std::move(outcome.done));
    _follow_rename(outcome.moved_from, outcome.moved_to);
    if (!editor_dirty)
        _select_after_listing(outcome.placed);
    status_var.set(status);
    if (!outcome.failures.isEmpty())
        prompts().show_error(this, outcome.redo ? TITLE_REDO : TITLE_UNDO,
                             undo_failure_text(outcome, kUndoFailuresShown));
    _reload(true);
}

}  // namespace kelvarin
