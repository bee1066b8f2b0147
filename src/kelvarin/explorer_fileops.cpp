// File operations of the explorer window: the questions, the texts and the listing
// again; the work itself is in file_operations and multi_rename.
#include "explorer_window.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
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
    _reload();
}

void Kelvarin::_select_after_listing(const QStringList &paths)
{
    QStringList here;
    for (const QString &path : paths) {
        const QString clean = QDir::cleanPath(path);
        if (same_path(QFileInfo(clean).path(), current_dir))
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
    QItemSelection selection;
    int first = -1;
    for (const QString &path : pending_selection_->paths) {
        const int row = rows->row_of(path);
        if (row < 0)
            continue;
        selection.select(rows->index(row, 0), rows->index(row, FileRowColumns::column_count - 1));
        first = first < 0 ? row : std::min(first, row);
    }
    if (first < 0)
        return;  // a listing from before the change: the next one brings the items
    pending_selection_.reset();
    const QModelIndex current = rows->index(first, 0);
    // The normal selection path, so that the details panel follows.
    applying_selection_ = true;
    tree->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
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
    try {
        start_paste_worker(*plan.job, notes_db, task_queue);
    } catch (const Error &e) {
        prompts().show_error(this, TITLE_FILE_OPERATION, e.message());
    }
}

void Kelvarin::rename_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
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
        [this](const QStringList &p, const QStringList &n) { _rename_many(p, n); },
        [this](QWidget *w) { _apply_widget_fonts(w); });
    dialog.exec();
}

void Kelvarin::_rename_one(const QString &path, const QString &new_name)
{
    // The note moves with the item: the one being typed is stored first.
    if (!_commit_note())
        return;
    const ActionResult result = rename_one(path, new_name, notes_db.get());
    if (!result.status.isEmpty())
        status_var.set(result.status);
    if (result.error)
        prompts().show_error(this, TITLE_RENAME, *result.error);
    if (result.changed) {
        _follow_rename({path}, {result.new_path});
        _select_after_listing({result.new_path});
        _reload();
    }
}

void Kelvarin::_rename_many(const QStringList &paths, const QStringList &new_names)
{
    if (const auto error = _store_note())
        throw Error(*error);
    auto notes = notes_db;
    kelvarin::_rename_many(paths, new_names, [notes](const QString &from, const QString &to) {
        if (notes)
            notes->move(from, to);
    });
    status_var.set(rename_many_done_text(paths.size()));
    QStringList targets;
    for (qsizetype i = 0; i < paths.size(); ++i)
        targets << QDir(QFileInfo(paths[i]).path()).filePath(new_names[i]);
    _follow_rename(paths, targets);
    _select_after_listing(targets);
    _reload();
}

void Kelvarin::delete_selected()
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return;
    if (!prompts().ask_yes_no(this, TITLE_DELETE, delete_question(paths.size())))
        return;
    const QStringList errors = move_to_trash(paths);
    if (!errors.isEmpty())
        prompts().show_error(this, TITLE_DELETE, first_error_lines(errors, DELETE_ERRORS_SHOWN));
    _reload();
}

// The shared ending of both create actions.
void Kelvarin::_show_created(const ActionResult &result, const QString &error_title)
{
    if (!result.status.isEmpty())
        status_var.set(result.status);
    if (result.error)
        prompts().show_error(this, error_title, *result.error);
    if (result.changed) {
        _select_after_listing({result.new_path});
        _reload();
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
