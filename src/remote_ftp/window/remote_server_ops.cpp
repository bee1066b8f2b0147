// The server pane's operations beyond listing: selection, preview through the cache folder,
// creating, renaming and the permanent recursive deletion. Every server call runs in a
// task; the task threads get values only (client, paths, frozen entries, the log channel).
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include "common/widgets/prompts.h"
#include "files/file_kinds.h"
#include "file_preview/preview_frame.h"
#include "files/error.h"
#include "files/names.h"
#include "fileops/file_operations.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/preview_cache.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

namespace {

// A typed name must stay one item of the folder shown: "../x" or "a/b" would address
// another folder of the server.
bool refuse_typed_name(QWidget *parent, const QString &title, const QString &name)
{
    // name_problem returns an empty text for an acceptable typed server name, so any text means
    // refusal and the caller stops before any server call.
    if (name_problem(name, NameKind::TypedServer).isEmpty())
        return false;
    prompts().show_error(parent, title, TYPED_NAME_REFUSED);
    return true;
}

// At most this many names are listed in the deletion question; with 10 selected, 8 bullets show
// and the last line counts the other 2.
constexpr int kDeleteNamesShown = 8;
// Delay between checks while another task runs: a deletion waits in steps of this length instead
// of blocking the GUI thread.
constexpr int kDeleteRetryMs = 120;

// True after telling the user that an entry of the list cannot be addressed by its name.
bool refuse_unnamed(QWidget *parent, const QString &title, const std::vector<RemoteEntry> &entries)
{
    // Stops at the first entry that cannot be addressed, so a list with several such entries shows
    // one error only.
    for (const RemoteEntry &entry : entries) {
        if (!entry.names_itself()) {
            prompts().show_error(parent, title, refused_entry_message(entry));
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- selection and opening

void RemoteFTPWindow::remote_selection_changed()
{
    // The pane is marked active before any early return, so a multiple or empty selection still
    // counts as the server pane being used.
    active_file_pane = QStringLiteral("remote");
    const int count = selected_remote_count();
    // With several rows selected only their count is shown; no detail or preview is loaded for any
    // of them.
    if (count > 1) {
        _set_detail_text(QString::number(count) + QStringLiteral(" item server dipilih."));
        return;
    }
    const auto entries = selected_remote_entries();
    if (entries.empty())
        return;
    const RemoteEntry entry = entries.front();
    _show_remote_detail(entry);
    // Folders, broken links and oversized files get a message and the detail tab; only the
    // remaining files reach preview_remote_entry and its download.
    if (entry.is_dir) {
        preview->show_message(QStringLiteral("Folder server\n\n") + entry.path, entry.name);
        _show_tab(RightTab::Detail);
        return;
    }
    // A link whose target is gone has nothing to fetch; selecting it is no error.
    if (entry.link_broken) {
        preview->show_message(QStringLiteral("Tautan server\n\n") + entry.path +
                                  QStringLiteral("\n\nTarget tautan tidak dapat dibuka."),
                              entry.name);
        _show_tab(RightTab::Detail);
        return;
    }
    // A file of exactly MAX_REMOTE_AUTO_PREVIEW_BYTES is still previewed; one byte more gets the
    // size message instead.
    if (entry.size > MAX_REMOTE_AUTO_PREVIEW_BYTES) {
        preview->show_message(QStringLiteral("File server berukuran ") + file_preview::human_size(entry.size) +
                                  QStringLiteral(".\nPreview otomatis dibatasi ") +
                                  file_preview::human_size(MAX_REMOTE_AUTO_PREVIEW_BYTES) +
                                  QStringLiteral(".\nDownload file terlebih dahulu untuk membukanya."),
                              entry.name);
        _show_tab(RightTab::Detail);
        return;
    }
    preview_remote_entry(entry);
}

void RemoteFTPWindow::open_remote_selected()
{
    active_file_pane = QStringLiteral("remote");
    const auto entries = selected_remote_entries();
    if (entries.empty())
        return;
    const RemoteEntry entry = entries.front();
    // Unlike selecting, opening refuses an entry that cannot be addressed by its name, since
    // navigating, editing and previewing all go by its path.
    if (refuse_unnamed(this, QStringLiteral("Buka Server"), {entry}))
        return;
    if (entry.is_dir) {
        remote_navigate(entry.path);
        return;
    }
    // Both conditions must hold for the editor: a text extension and a size within
    // MAX_REMOTE_EDIT_BYTES; a large text file falls through to a preview.
    if (file_preview::TEXT_EXTENSIONS().contains(file_preview::path_extension(entry.name)) &&
        entry.size <= MAX_REMOTE_EDIT_BYTES) {
        open_remote_editor(entry);
        return;
    }
    preview_remote_entry(entry);
}

void RemoteFTPWindow::preview_remote_entry(const RemoteEntry &entry)
{
    // require_client tells the user when there is no connection and returns null.
    const auto active = require_client();
    if (!active)
        return;
    // Each request takes a new token; the completion below compares it with preview_token, so only
    // the newest request shows its copy. A deletion also raises preview_token, which drops a
    // preview still in flight.
    const quint64 token = ++preview_token;
    preview->show_message(QStringLiteral("Mengunduh salinan sementara untuk preview..."), entry.name);
    _show_tab(RightTab::Preview);
    // The worker gets the shared client, the entry by value and the cache folder path; the
    // window's state is touched only in the completion, on the GUI thread.
    _run_task(
        QStringLiteral("Mengambil preview ") + printable_name(entry.name) + QStringLiteral("..."),
        [active, entry, cache = remote_cache_dir] { return fetch_preview_copy(*active, entry, cache); },
        [this, token, path = entry.path, name = printable_name(entry.name)](const QString &copy) {
            if (token != preview_token)
                return;  // a later preview or a deletion took over
            preview->show_path(copy, QStringLiteral("Server: ") + path);
            status_var.set(QStringLiteral("Preview siap: ") + name);
        });
}

// ---------------------------------------------------------------- creating and renaming

void RemoteFTPWindow::remote_create_folder()
{
    const auto active = require_client();
    if (!active)
        return;
    const QString title = QStringLiteral("Folder Server Baru");
    const auto name = prompts().ask_text(this, title, QStringLiteral("Nama folder:"));
    // A cancelled dialog or an empty answer ends silently; any other unacceptable name gets an
    // error through refuse_typed_name.
    if (!name || name->isEmpty() || refuse_typed_name(this, title, *name))
        return;
    // The new item goes into the folder shown when the name was asked for.
    const QString target = remote_join(current_remote_path, *name);
    // The listing is reloaded only after mkdir returns; a failing call goes to the task runner's
    // failure handling, not to this completion.
    _run_task(
        QStringLiteral("Membuat folder server..."),
        [active, target] { active->mkdir(target); },
        [this] { load_remote_directory(); });
}

void RemoteFTPWindow::remote_create_file()
{
    const auto active = require_client();
    if (!active)
        return;
    const QString title = QStringLiteral("File Server Baru");
    const auto name = prompts().ask_text(this, title, QStringLiteral("Nama file:"), QStringLiteral("file-baru.txt"));
    if (!name || name->isEmpty() || refuse_typed_name(this, title, *name))
        return;
    const QString target = remote_join(current_remote_path, *name);
    // Never empties an existing file: refused here when listed, and by the server otherwise.
    for (const RemoteEntry &e : remote_all_entries) {
        // Exact path comparison: a name that differs from a listed one only in letter case is not
        // caught here.
        if (e.path == target) {
            prompts().show_error(this, title, already_exists_message(target));
            return;
        }
    }
    _run_task(
        QStringLiteral("Membuat file server..."),
        [active, target] { active->create_new_file(target); },
        [this, target] {
            // The editor opens on a hand-built entry carrying only path and name; it does not wait
            // for the reload asked for just before.
            load_remote_directory();
            RemoteEntry created;
            created.path = target;
            // The part after the last slash: "/docs/new.txt" gives "new.txt"; without any slash
            // lastIndexOf gives -1 and mid(0) the whole path.
            created.name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
            open_remote_editor(created);
        });
}

void RemoteFTPWindow::remote_rename_selected()
{
    const QString title = QStringLiteral("Rename Server");
    const auto active = require_client();
    const auto entries = selected_remote_entries();
    // Zero or several selected items are refused with the same message; renaming handles one item
    // at a time.
    if (!active || entries.size() != 1) {
        prompts().show_info(this, title, QStringLiteral("Pilih tepat satu item server."));
        return;
    }
    const RemoteEntry entry = entries.front();
    if (refuse_unnamed(this, title, entries))
        return;
    const auto answer = prompts().ask_text(this, title, QStringLiteral("Nama baru:"), entry.name, TextSelection::Stem);
    // The dereference of answer relies on rename_answer_applies having accepted it first; the new
    // name is then checked like any typed name.
    if (!rename_answer_applies(entry.name, answer) || refuse_typed_name(this, title, *answer))
        return;
    const QString from = entry.path;
    // The new name is joined to the entry's own parent folder, not to current_remote_path.
    const QString to = remote_join(remote_parent(entry.path), *answer);
    _run_task(
        QStringLiteral("Rename server..."),
        [active, from, to] { active->rename(from, to); },
        [this] { load_remote_directory(); });
}

// ---------------------------------------------------------------- permanent deletion

void RemoteFTPWindow::remote_delete_selected()
{
    const auto active = require_client();
    if (!active)
        return;
    const QString title = QStringLiteral("Delete Server");
    // Not const: the vector is moved into the shared frozen copy below.
    std::vector<RemoteEntry> entries = selected_remote_entries();
    if (entries.empty()) {
        prompts().show_info(this, title,
                            QStringLiteral("Pilih satu atau beberapa file/folder server yang akan dihapus."));
        return;
    }
    if (refuse_unnamed(this, title, entries))
        return;
    QStringList lines;
    // Stops at whichever comes first, the end of the selection or kDeleteNamesShown names.
    for (std::size_t i = 0; i < entries.size() && i < std::size_t(kDeleteNamesShown); ++i)
        lines << QStringLiteral("• ") + entries[i].name;
    QString names = lines.join(QLatin1Char('\n'));
    if (entries.size() > std::size_t(kDeleteNamesShown))
        names += QStringLiteral("\n• ... dan ") + QString::number(entries.size() - kDeleteNamesShown) +
                 QStringLiteral(" item lainnya");
    // Nothing is touched on the server unless the user confirms.
    if (!prompts().ask_yes_no(this, QStringLiteral("Delete Permanen Server"),
                              QStringLiteral("Hapus permanen ") + QString::number(entries.size()) +
                                  QStringLiteral(" item berikut dari server?\n\n") + names +
                                  QStringLiteral("\n\nFolder akan dihapus beserta seluruh isinya. "
                                                 "Tindakan ini tidak dapat dibatalkan.")))
        return;
    // A preview in flight is dropped and an editor open is cancelled.
    ++preview_token;
    ++_remote_editor_request_token;
    // Identifies this deletion: a later one raises the counter, so an earlier request still
    // waiting for a free runner is dropped in _start_remote_delete_when_ready.
    const quint64 token = ++_remote_delete_request_token;
    // One immutable copy of the entries is shared by every retry and by both worker lambdas, so no
    // copy is made per retry and none can change it.
    auto frozen = std::make_shared<const std::vector<RemoteEntry>>(std::move(entries));
    // busy() only picks the status text; the actual waiting happens in
    // _start_remote_delete_when_ready.
    status_var.set(busy() ? QStringLiteral("Menunggu proses aktif selesai, lalu menghapus pilihan server...")
                        : QStringLiteral("Menyiapkan penghapusan server..."));
    _start_remote_delete_when_ready(active, std::move(frozen), token);
}

void RemoteFTPWindow::_start_remote_delete_when_ready(std::shared_ptr<RemoteClientBase> request_client,
                                                      std::shared_ptr<const std::vector<RemoteEntry>> entries,
                                                      quint64 token)
{
    // A superseded request or a closed window ends silently here, including on each timer retry.
    if (token != _remote_delete_request_token || closed_)
        return;
    // Compared by pointer: a reconnection makes another client object even to the same server, so
    // the deletion is cancelled rather than sent over a different connection.
    if (client != request_client) {
        status_var.set(QStringLiteral("Delete dibatalkan karena koneksi server telah berubah atau terputus."));
        return;
    }
    if (busy()) {
        // The timer belongs to the window: it never fires once the window is gone.
        QTimer::singleShot(kDeleteRetryMs, this, [this, request_client, entries, token] {
            _start_remote_delete_when_ready(request_client, entries, token);
        });
        return;
    }
    // plan_delete_job builds the DeleteJob from the frozen entries, then run_delete_job executes
    // it with the stop control; both use request_client, not whatever client holds by then.
    _run_planned<DeleteJob>(
        QStringLiteral("Menghapus item server..."),
        [request_client, entries, channel = work_queue()] {
            return plan_delete_job(*request_client, *entries, channel_log(channel));
        },
        [request_client, channel = work_queue()](const DeleteJob &job, const TransferControl &control) {
            return run_delete_job(*request_client, job, channel_log(channel), channel_progress(channel), control);
        },
        [this, token](const TransferOutcome &outcome) {
            // The outcome of a deletion superseded by a newer one is ignored.
            if (token == _remote_delete_request_token)
                _after_remote_delete(outcome);
        },
        TransferContext::None);
}

void RemoteFTPWindow::_after_remote_delete(const TransferOutcome &outcome)
{
    // A stopped deletion reports how many items were already removed through _report_stop.
    if (outcome.stopped)
        _report_stop(outcome, false);
    else
        status_var.set(QString::number(outcome.count) + QStringLiteral(" item server dihapus permanen."));
    // Reloads only while still connected; after a disconnect there is no listing to refresh.
    if (client)
        load_remote_directory();
}

}  // namespace kelvarin
