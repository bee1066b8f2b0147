// File operations of the explorer window: the questions, the texts and the listing
// again; the work itself is in file_operations and multi_rename.
#include "explorer_window.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <utility>

#include "common/widgets/prompts.h"
#include "files/error.h"
#include "fileops/file_operations.h"
#include "kelvarin/multi_rename_dialog.h"
#include "fileops/notes_database.h"

namespace kelvarin {

void Kelvarin::_apply_message(FileopDone &msg)
{
    pastes_.erase(std::remove_if(pastes_.begin(), pastes_.end(),
                                 [&](const RunningPaste &p) { return p.id == msg.paste_id; }),
                  pastes_.end());
    _update_stop_button();
    undo_history.record(std::move(msg.undo));
    status_var.set(msg.message);
    if (paste_clears_clipboard(msg, clipboard_paths, clipboard_mode)) {
        clipboard_paths.clear();
        clipboard_mode.clear();
    }
    if (!msg.errors.isEmpty())
        prompts().show_error(this, TITLE_FILE_OPERATION,
                             first_error_lines(msg.errors, PASTE_ERRORS_SHOWN));
    // The paste finished on its own, maybe while the user types in the editor or answers
    // its question: the list is renewed, unsaved editor text is not touched, and the
    // pasted items are selected only when that cannot bring up the editor's question.
    if (!editor_dirty)
        _select_after_listing(msg.placed);
    _reload(true);
}

void Kelvarin::_select_after_listing(const QStringList &paths)
{
    QStringList here;
    for (const QString &path : paths) {
        // String work only: a paste or an undo may place a hundred thousand items.
        const QString clean = QDir::cleanPath(path);
        const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash <= 0 ? clean.left(slash + 1) : clean.left(slash);
        if (same_path(folder, current_dir))
            here << clean;
    }
    if (here.isEmpty())
        pending_selection_.reset();
    else
        pending_selection_ = PendingSelection{current_dir, here};
}

void Kelvarin::_apply_pending_selection()
{
    // Only once the whole listing of the folder shown is in, and never over search results.
    if (!pending_selection_ || !landing_.empty() || !tree || !tree->selectionModel() ||
        !same_path(pending_selection_->folder, current_dir) ||
        !search_var.get().trimmed().isEmpty())
        return;
    std::vector<int> found;
    found.reserve(static_cast<size_t>(pending_selection_->paths.size()));
    for (const QString &path : pending_selection_->paths) {
        const int row = rows->row_of(path);
        if (row >= 0)
            found.push_back(row);
    }
    // One range per run of neighbouring rows: the view walks ranges, not rows.
    std::sort(found.begin(), found.end());
    QItemSelection selection;
    const int last_column = FileRowColumns::column_count - 1;
    for (size_t i = 0; i < found.size();) {
        size_t j = i;
        while (j + 1 < found.size() && found[j + 1] <= found[j] + 1)
            ++j;
        selection.append(QItemSelectionRange(rows->index(found[i], 0), rows->index(found[j], last_column)));
        i = j + 1;
    }
    const int first = found.empty() ? -1 : found.front();
    if (first < 0)
        return;  // a listing from before the change: the next one brings the items
    pending_selection_.reset();
    const QModelIndex current = rows->index(first, 0);
    applying_selection_ = true;
    tree->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    {
        // The ranges already span whole rows (widening them again merges each with all the
        // others), and a tree view told of the change searches its rows once per range:
        // tens of thousands of scattered rows took seconds. One repaint tells the view.
        const QSignalBlocker quiet(tree->selectionModel());
        tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    tree->viewport()->update();
    // What the selection's signal does, so that the details panel follows.
    on_selection_changed();
    applying_selection_ = false;
    tree->scrollTo(current);
}

void Kelvarin::_follow_rename(const QStringList &from, const QStringList &to)
{
    const auto follow = [&](std::optional<QString> &tracked) {
        if (!tracked)
            return;
        for (qsizetype i = 0; i < from.size() && i < to.size(); ++i) {
            if (same_path(*tracked, from[i])) {
                tracked = to[i];
                return;
            }
            const QString inside = from[i] + QLatin1Char('/');
            if (tracked->size() > inside.size() && same_path(tracked->left(inside.size()), inside)) {
                tracked = to[i] + tracked->mid(from[i].size());
                return;
            }
        }
    };
    follow(editor_path);
    follow(note_path);
}

void Kelvarin::open_selected()
{
    const OpenPlan plan = plan_open(selected_paths());
    for (const QString &file : plan.files) {
        try {
            open_with_default_app(file);
        } catch (const Error &e) {
            prompts().show_error(this, TITLE_OPEN, e.message());
        }
    }
    if (plan.folder)
        navigate(*plan.folder);
}

void Kelvarin::copy_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    clipboard_paths = paths;
    clipboard_mode = CLIPBOARD_COPY;
    status_var.set(copy_status(paths.size()));
}

void Kelvarin::cut_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    clipboard_paths = paths;
    clipboard_mode = CLIPBOARD_CUT;
    status_var.set(cut_status(paths.size()));
}

void Kelvarin::paste_items()
{
    if (_refuse_while_file_job())
        return;
    const PastePlan plan = plan_paste(clipboard_paths, clipboard_mode, current_dir);
    status_var.set(plan.status);
    if (plan.clear_clipboard) {
        clipboard_paths.clear();
        clipboard_mode.clear();
    }
    if (!plan.job)
        return;
    // A cut moves notes along: the one being typed must be stored first.
    if (plan.job->mode == CLIPBOARD_CUT && !_commit_note())
        return;
    _start_paste(*plan.job);
}

void Kelvarin::_start_paste(const PasteJob &job)
{
    auto progress = std::make_shared<PasteProgress>(job.sources.size());
    const quint64 id = ++paste_serial_;
    try {
        start_paste_worker(job, notes_db, task_queue, progress, id);
    } catch (const Error &e) {
        prompts().show_error(this, TITLE_FILE_OPERATION, e.message());
        return;
    }
    QElapsedTimer clock;
    clock.start();
    pastes_.push_back({id, progress, clock});
    if (!paste_timer_) {
        paste_timer_ = new QTimer(this);
        // A few updates a second: enough to see it move, too few to cost the list anything.
        paste_timer_->setInterval(250);
        connect(paste_timer_, &QTimer::timeout, this, &Kelvarin::_poll_pastes);
    }
    paste_timer_->start();
    paste_status_.clear();
    _update_stop_button();
}

void Kelvarin::_poll_pastes()
{
    if (pastes_.empty()) {
        paste_timer_->stop();
        return;
    }
    // The newest paste speaks for all.
    const RunningPaste &latest = pastes_.back();
    const PasteProgress &p = *latest.progress;
    const double seconds = static_cast<double>(latest.clock.elapsed()) / 1000.0;
    const QString text = paste_progress_text(p.items.load(), p.total, p.files.load(), p.bytes.load(), seconds);
    // Only while the status is still the paste's own: another action's result stays.
    const QString shown = status_var.get();
    if (text != paste_status_ && (shown == paste_status_ || shown.startsWith(QStringLiteral("Memproses ")))) {
        paste_status_ = text;
        status_var.set(text);
    }
}

void Kelvarin::_update_stop_button()
{
    if (stop_file_job_button_)
        stop_file_job_button_->setVisible(trash_job_ || undo_job_ || !pastes_.empty());
}

void Kelvarin::rename_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty() || _refuse_while_file_job())
        return;
    if (paths.size() == 1) {
        const QString old_name = name_of(paths.first());
        const bool is_dir = QFileInfo(paths.first()).isDir();
        const std::optional<QString> answer = prompts().ask_text(
            this, TITLE_RENAME, RENAME_PROMPT, old_name, is_dir ? TextSelection::All : TextSelection::Stem);
        if (rename_answer_applies(old_name, answer))
            _rename_one(paths.first(), *answer);
        return;
    }
    MultiRenameDialog dialog(
        this, paths,
        [this](const QStringList &p, const QStringList &n) { return _rename_many(p, n); },
        [this](QWidget *w) { _apply_widget_fonts(w); });
    dialog.exec();
}

void Kelvarin::_rename_one(const QString &path, const QString &new_name)
{
    // The note moves with the item: the one being typed is stored first.
    if (!_commit_note())
        return;
    const ActionResult result = rename_one(path, new_name, notes_db.get());
    if (result.changed)
        undo_history.record(rename_record({path}, {result.new_path}));
    if (!result.status.isEmpty())
        status_var.set(result.status);
    if (result.error)
        prompts().show_error(this, TITLE_RENAME, *result.error);
    if (result.changed) {
        _follow_rename({path}, {result.new_path});
        _select_after_listing({result.new_path});
        _reload(true);
    }
}

std::shared_ptr<RenameJob> Kelvarin::_rename_many(const QStringList &paths,
                                                  const QStringList &new_names)
{
    if (file_job_running())
        throw Error(FILE_JOB_BUSY_STATUS);
    if (const auto error = _store_note())
        throw Error(*error);
    auto notes = notes_db;
    auto job = start_rename_job(paths, new_names,
                                [notes](const std::vector<std::pair<QString, QString>> &moves) {
                                    if (notes)
                                        notes->move_many(moves);
                                });
    rename_job_ = job;
    _watch_file_job(job);
    return job;
}

void Kelvarin::delete_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty() || _refuse_while_file_job())
        return;
    if (!prompts().ask_yes_no(this, TITLE_DELETE, delete_question(paths.size())))
        return;
    try {
        trash_job_ = start_trash_job(paths);
    } catch (const Error &e) {
        prompts().show_error(this, TITLE_DELETE, e.message());
        return;
    }
    status_var.set(trash_progress_text(0, paths.size()));
    _update_stop_button();
    _watch_file_job(trash_job_);
}

void Kelvarin::stop_file_job()
{
    if (trash_job_)
        trash_job_->request_stop();
    if (rename_job_)
        rename_job_->request_stop();
    if (undo_job_)
        undo_job_->request_stop();
    for (const RunningPaste &paste : pastes_)
        paste.progress->stop.store(true);
}

bool Kelvarin::_refuse_while_file_job()
{
    if (!file_job_running())
        return false;
    status_var.set(FILE_JOB_BUSY_STATUS);
    return true;
}

void Kelvarin::_watch_file_job(const std::shared_ptr<JobProgress> &job)
{
    if (!file_job_timer_) {
        file_job_timer_ = new QTimer(this);
        file_job_timer_->setInterval(50);
        connect(file_job_timer_, &QTimer::timeout, this, &Kelvarin::_poll_file_job);
    }
    // A window that goes away stops its job before the next item.
    connect(file_job_timer_, &QObject::destroyed, [weak = std::weak_ptr<JobProgress>(job)] {
        if (auto j = weak.lock())
            j->request_stop();
    });
    file_job_timer_->start();
}

void Kelvarin::_poll_file_job()
{
    if (trash_job_) {
        const auto outcome = trash_job_->result();
        if (!outcome) {
            status_var.set(trash_progress_text(trash_job_->done(), trash_job_->total()));
            return;
        }
        const qint64 total = trash_job_->total();
        // Cleared first: the error box below runs an event loop of its own.
        trash_job_.reset();
        _update_stop_button();
        undo_history.record(trash_record(outcome->trashed));
        if (!outcome->errors.isEmpty())
            prompts().show_error(this, TITLE_DELETE, first_error_lines(outcome->errors, DELETE_ERRORS_SHOWN));
        _reload(true);
        status_var.set(trash_done_text(*outcome, total));
    }
    if (rename_job_) {
        const auto outcome = rename_job_->result();
        if (!outcome) {
            status_var.set(rename_progress_text(rename_job_->done(), rename_job_->total()));
            return;
        }
        const qint64 total = rename_job_->total();
        rename_job_.reset();
        // A failure was undone and its box is the dialog's; the list stays as it is.
        if (!outcome->error) {
            undo_history.record(rename_record(outcome->from, outcome->to, outcome->stamps));
            status_var.set(outcome->stopped ? rename_stopped_text(outcome->to.size(), total)
                                            : rename_many_done_text(outcome->to.size()));
            _follow_rename(outcome->from, outcome->to);
            _select_after_listing(outcome->to);
            _reload(true);
        }
    }
    if (undo_job_) {
        auto outcome = undo_job_->take_result();
        if (!outcome) {
            status_var.set(undo_progress_text(undo_job_redo_, undo_job_->done(), undo_job_->total()));
            return;
        }
        undo_job_.reset();
        _update_stop_button();
        _finish_undo_job(std::move(*outcome));
    }
    if (!file_job_running() && file_job_timer_)
        file_job_timer_->stop();
}

// The shared ending of both create actions.
void Kelvarin::_show_created(const ActionResult &result, const QString &error_title)
{
    if (!result.status.isEmpty())
        status_var.set(result.status);
    if (result.error)
        prompts().show_error(this, error_title, *result.error);
    if (result.changed) {
        undo_history.record(create_record(result.new_path));
        _select_after_listing({result.new_path});
        _reload(true);
    }
}

void Kelvarin::create_folder()
{
    const std::optional<QString> name =
        prompts().ask_text(this, TITLE_CREATE_FOLDER, CREATE_FOLDER_PROMPT);
    if (!name || name->isEmpty())
        return;
    _show_created(kelvarin::create_folder(current_dir, *name), TITLE_CREATE_FOLDER);
}

void Kelvarin::create_text_file()
{
    const std::optional<QString> name = prompts().ask_text(
        this, TITLE_CREATE_FILE_PROMPT, CREATE_FILE_PROMPT, DEFAULT_TEXT_FILE_NAME);
    if (!name || name->isEmpty())
        return;
    _show_created(kelvarin::create_text_file(current_dir, *name), TITLE_CREATE_FILE_ERROR);
}

void Kelvarin::copy_paths_to_clipboard()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(paths_clipboard_text(paths));
    status_var.set(PATHS_COPIED_STATUS);
}

}  // namespace kelvarin
