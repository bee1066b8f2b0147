// Opening, creating, renaming and deleting items of the local pane through the explorer's
// own file actions; the Recycle Bin move runs as a job on a worker.
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "common/core/run_then.h"
#include "common/widgets/prompts.h"
#include "file_preview/preview_frame.h"
#include "files/file_helpers.h"
#include "files/names.h"
#include "files/path_expansion.h"
#include "fileops/file_operations.h"
#include "fileops/trash.h"
#include "remote_ftp/session/editor_rules.h"

namespace kelvarin {

namespace {

// Passed to first_error_lines together with the per-item failures when the Recycle Bin job ends.
constexpr int kTrashErrorsShown = 12;

// A typed name must stay one entry of the pane's folder.
std::optional<QString> plain_name_problem(const QString &name)
{
    // Any non-empty problem text counts as a refusal; its detail is dropped and the one fixed
    // TYPED_NAME_REFUSED message is returned for every kind of bad name.
    if (!name_problem(name, NameKind::TypedLocal).isEmpty())
        return TYPED_NAME_REFUSED;
    return std::nullopt;
}

}  // namespace

void RemoteFTPWindow::local_navigate_address()
{
    // The tilde is expanded before variables; an address that is blank after trimming leaves the
    // pane where it is.
    const QString address = expand_variables(expand_tilde(local_address_var.get().trimmed()));
    if (!address.isEmpty())
        local_navigate(address);
}

void RemoteFTPWindow::open_local_selected()
{
    // Set even when nothing is selected, so that open_current_selection and the Editor tab follow
    // the local pane from now on.
    active_file_pane = QStringLiteral("local");
    const auto entries = selected_local_entries();
    if (entries.empty())
        return;
    // Only the first selected entry is opened; any others are ignored.
    const LocalEntry &entry = entries.front();
    if (entry.is_dir) {
        local_navigate(entry.path);
        return;
    }
    // A text extension opens the editor at once; other files are sniffed on a worker, and a
    // later open or look makes that answer stale.
    const QString path = entry.path;
    const auto open_as = [this, path](bool text) {
        if (text) {
            open_local_editor(path);
            return;
        }
        preview->show_path(path);
        _show_tab(RightTab::Preview);
    };
    // The extension check reads nothing from disk, so it runs on the GUI thread and needs no
    // staleness guard.
    if (has_editor_text_extension(entry.name)) {
        open_as(true);
        return;
    }
    // Raising _local_check_request makes every earlier sniff stale. The editor token is captured
    // so that any editor open or close since then discards this answer. editor_checks_ keeps
    // editor_pending true until the reply lands.
    const quint64 check = ++_local_check_request;
    const quint64 opens = _remote_editor_request_token;
    ++editor_checks_;
    run_then(this, [path] { return _is_local_text(path); }, [this, check, opens, open_as](bool text) {
        --editor_checks_;
        if (!closed_ && check == _local_check_request && opens == _remote_editor_request_token)
            open_as(text);
    });
}

void RemoteFTPWindow::local_create_folder()
{
    const auto name = prompts().ask_text(this, QStringLiteral("Folder Lokal Baru"), QStringLiteral("Nama folder:"));
    // A cancelled prompt or an empty name does nothing.
    if (!name || name->isEmpty())
        return;
    const QString title = QStringLiteral("Folder Lokal");
    if (const auto problem = plain_name_problem(*name)) {
        prompts().show_error(this, title, *problem);
        return;
    }
    // The folder is made in current_local_path; only on success is the pane listed again.
    const ActionResult result = create_folder(current_local_path, *name);
    if (result.error) {
        prompts().show_error(this, title, *result.error);
        return;
    }
    load_local_directory();
}

void RemoteFTPWindow::local_create_file()
{
    const auto name = prompts().ask_text(this, QStringLiteral("File Lokal Baru"), QStringLiteral("Nama file:"),
                                         QStringLiteral("file-baru.txt"));
    if (!name || name->isEmpty())
        return;
    const QString title = QStringLiteral("File Lokal");
    if (const auto problem = plain_name_problem(*name)) {
        prompts().show_error(this, title, *problem);
        return;
    }
    const ActionResult result = create_text_file(current_local_path, *name);
    if (result.error) {
        prompts().show_error(this, title, *result.error);
        return;
    }
    load_local_directory();
    // The new file goes straight to the editor; open_local_editor asks first if the current text
    // is unsaved.
    open_local_editor(result.new_path);
}

void RemoteFTPWindow::local_rename_selected()
{
    const QString title = QStringLiteral("Rename Lokal");
    const auto entries = selected_local_entries();
    if (entries.size() != 1) {
        prompts().show_info(this, title, QStringLiteral("Pilih tepat satu item."));
        return;
    }
    const LocalEntry &entry = entries.front();
    const auto answer = prompts().ask_text(this, title, QStringLiteral("Nama baru:"), entry.name, TextSelection::Stem);
    if (!rename_answer_applies(entry.name, answer))
        return;
    const ActionResult result = rename_one(entry.path, *answer, nullptr);
    if (result.error) {
        prompts().show_error(this, title, *result.error);
        return;
    }
    load_local_directory();
}

void RemoteFTPWindow::local_delete_selected()
{
    const auto entries = selected_local_entries();
    if (entries.empty())
        return;
    const QString title = QStringLiteral("Recycle Bin");
    // Only one Recycle Bin job runs at a time; a second delete while one runs only updates the
    // status.
    if (local_trash_job_) {
        status_var.set(QStringLiteral("Pemindahan ke Recycle Bin sebelumnya masih berjalan."));
        return;
    }
    if (!prompts().ask_yes_no(this, title,
                              QStringLiteral("Pindahkan ") + QString::number(entries.size()) +
                                  QStringLiteral(" item lokal ke Recycle Bin?")))
        return;
    QStringList paths;
    QStringList names;
    for (const LocalEntry &entry : entries) {
        paths << entry.path;
        names << entry.name;
    }
    // The items move on a worker; the status counts them, the pane is listed again at the end.
    try {
        // When start_trash_job throws, no job is stored and no timer starts.
        local_trash_job_ = start_trash_job(paths);
    } catch (const Error &e) {
        prompts().show_error(this, title, e.message());
        return;
    }
    status_var.set(trash_progress_text(0, paths.size()));
    // The window owns this timer. Every 50 ms it checks the job: an empty result means the job is
    // still running, and the status shows done against total.
    auto *timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this, timer, names, title] {
        const auto outcome = local_trash_job_->result();
        if (!outcome) {
            status_var.set(trash_progress_text(local_trash_job_->done(), local_trash_job_->total()));
            return;
        }
        // Total is read before the reset, because clearing local_trash_job_ ends access to the job
        // and lets the next delete start.
        timer->deleteLater();
        const qint64 total = local_trash_job_->total();
        local_trash_job_.reset();
        QStringList errors;
        // Each failure pairs an index into paths with a reason; names.value turns it into the
        // shown name, or an empty one when the index is out of range.
        for (const auto &[index, reason] : outcome->failures)
            errors << names.value(index) + QStringLiteral(": ") + reason;
        if (!errors.isEmpty())
            prompts().show_error(this, title, first_error_lines(errors, kTrashErrorsShown));
        load_local_directory();
        status_var.set(trash_done_text(*outcome, total));
    });
    // A window that goes away stops the job before its next item.
    connect(timer, &QObject::destroyed, [weak = std::weak_ptr<TrashJob>(local_trash_job_)] {
        if (auto job = weak.lock())
            job->request_stop();
    });
    timer->start();
}

}  // namespace kelvarin
