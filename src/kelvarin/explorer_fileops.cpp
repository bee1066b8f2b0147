// File operations of the explorer window: the questions, the texts and the listing
// again; the work itself is in file_operations and multi_rename.
#include "explorer_window.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

#include <utility>

#include "common/prompts.h"
#include "files/error.h"
#include "kelvarin/file_operations.h"
#include "kelvarin/multi_rename.h"
#include "kelvarin/notes_database.h"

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
    // its question: the list is renewed, unsaved editor text is not touched.
    const bool keep_before = std::exchange(keep_unsaved_details_, true);
    refresh();
    keep_unsaved_details_ = keep_before;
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
    const ActionResult result = rename_one(path, new_name, notes_db.get());
    if (!result.status.isEmpty())
        status_var.set(result.status);
    if (result.error)
        prompts().show_error(this, TITLE_RENAME, *result.error);
    if (result.changed)
        refresh();
}

void Kelvarin::_rename_many(const QStringList &paths, const QStringList &new_names)
{
    auto notes = notes_db;
    kelvarin::_rename_many(paths, new_names, [notes](const QString &from, const QString &to) {
        if (notes)
            notes->move(from, to);
    });
    status_var.set(rename_many_done_text(paths.size()));
    refresh();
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
    refresh();
}

namespace {

// The shared ending of both create actions.
void show_action_result(Kelvarin &w, const ActionResult &result, const QString &error_title)
{
    if (!result.status.isEmpty())
        w.status_var.set(result.status);
    if (result.error)
        prompts().show_error(&w, error_title, *result.error);
    if (result.changed)
        w.refresh();
}

}  // namespace

void Kelvarin::create_folder()
{
    const std::optional<QString> name =
        prompts().ask_text(this, TITLE_CREATE_FOLDER, CREATE_FOLDER_PROMPT);
    if (!name || name->isEmpty())
        return;
    show_action_result(*this, kelvarin::create_folder(current_dir, *name), TITLE_CREATE_FOLDER);
}

void Kelvarin::create_text_file()
{
    const std::optional<QString> name = prompts().ask_text(
        this, TITLE_CREATE_FILE_PROMPT, CREATE_FILE_PROMPT, DEFAULT_TEXT_FILE_NAME);
    if (!name || name->isEmpty())
        return;
    show_action_result(*this, kelvarin::create_text_file(current_dir, *name),
                       TITLE_CREATE_FILE_ERROR);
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
