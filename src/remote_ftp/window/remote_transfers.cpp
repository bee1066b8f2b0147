// Transfers of the remote window: uploads from the local pane, choosers or the explorer's
// selection, and downloads into the local pane's folder or a chosen one. The walks run on
// the task thread with values only; their log lines go through the work channel.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSet>
#include <QTreeView>

#include "common/widgets/prompts.h"
#include "files/error.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/window/remote_window.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

namespace {

// Works for either pane's model, which must offer Record, rowCount() and at(). Rows come in
// selectedRows order; indexes outside the model's current range are skipped, and a null list,
// model or selection model gives an empty vector.
template <typename Model>
auto selected_records(const QTreeView *list, const Model *model)
{
    std::vector<typename Model::Record> records;
    if (!list || !model || !list->selectionModel())
        return records;
    for (const QModelIndex &index : list->selectionModel()->selectedRows())
        if (index.row() >= 0 && index.row() < model->rowCount())
            records.push_back(model->at(index.row()));
    return records;
}

// The server pane's selection to download, or nothing after telling the user why.
std::vector<RemoteEntry> download_sources(RemoteFTPWindow &w)
{
    // An empty result means the user has already been told; callers only return.
    const std::shared_ptr<RemoteClientBase> active = w.require_client();
    std::vector<RemoteEntry> selected = w._transfer_remote_selection();
    if (!active || selected.empty()) {
        prompts().show_info(&w, QStringLiteral("Download"), QStringLiteral("Pilih file/folder pada panel server."));
        // Without a connection the selection is discarded, so the caller sees an empty vector and
        // starts nothing.
        selected.clear();
    }
    return selected;
}

}  // namespace

std::vector<LocalEntry> RemoteFTPWindow::_transfer_local_selection() const
{
    return selected_records(local_tree, local_entries);
}

std::vector<RemoteEntry> RemoteFTPWindow::_transfer_remote_selection() const
{
    return selected_records(remote_tree, remote_entries);
}

void RemoteFTPWindow::upload_selected_local()
{
    // Uploads go by the local entries' paths; _upload_paths adds the destination.
    const std::vector<LocalEntry> selected = _transfer_local_selection();
    if (selected.empty()) {
        prompts().show_info(this, QStringLiteral("Upload"), QStringLiteral("Pilih file/folder pada panel lokal."));
        return;
    }
    QStringList paths;
    for (const LocalEntry &e : selected)
        paths << e.path;
    _upload_paths(paths);
}

void RemoteFTPWindow::choose_upload_files()
{
    const QStringList files = prompts().choose_files(this, QStringLiteral("Pilih file untuk upload"));
    // A cancelled chooser gives an empty list and starts nothing.
    if (!files.isEmpty())
        _upload_paths(files);
}

void RemoteFTPWindow::choose_upload_folder()
{
    const QString folder = prompts().choose_folder(this, QStringLiteral("Pilih folder untuk upload"));
    if (!folder.isEmpty())
        _upload_paths({folder});
}

void RemoteFTPWindow::upload_main_selection()
{
    QStringList paths;
    try {
        // selected_paths is an optional callable: it is called only when the window has a master
        // window and the callable is set.
        if (master_app && explorer.selected_paths)
            paths = explorer.selected_paths();
    } catch (const std::exception &) {
        paths.clear();  // an explorer that cannot answer has nothing selected
    }
    if (paths.isEmpty()) {
        prompts().show_info(this, QStringLiteral("Upload Explorer Utama"),
                            QStringLiteral("Pilih file/folder pada jendela Explorer utama terlebih dahulu."));
        return;
    }
    _upload_paths(paths);
}

namespace {

// An upload plan, or nothing to do when none of the paths exists any more.
struct UploadJob : TransferJob {
    // Set by planning when none of the paths exists; the run step turns it into an outcome with
    // count -1.
    bool nothing = false;
};

}  // namespace

bool RemoteFTPWindow::_go_on_without_refused(const std::vector<RefusedItem> &refused)
{
    // Each refused item is logged before the question, so the log keeps them whichever answer is
    // given.
    for (const RefusedItem &item : refused)
        _log(QStringLiteral("Ditolak: ") + refused_item_line(item));
    // True only for the first button, which skips the refused items; the second cancels with
    // nothing changed.
    const bool go_on = prompts().ask_choice(
        this, QStringLiteral("Item Ditolak"),
        refused_items_text(refused) +
            QStringLiteral("\n\nLewati yang ditolak dan lanjutkan dengan item lainnya?"),
        QStringLiteral("Lewati yang ditolak"), QStringLiteral("Batal"));
    if (!go_on) {
        status_var.set(QStringLiteral("Dibatalkan: tidak ada yang diubah."));
        _log(QStringLiteral("Dibatalkan karena ada item yang ditolak; tidak ada yang diubah."));
    } else {
        _log(QStringLiteral("Item yang ditolak dilewati."));
    }
    return go_on;
}

void RemoteFTPWindow::_upload_paths(const QStringList &paths)
{
    // The upload goes by the folder and the names shown now. Looking at thousands of paths
    // and folding as many names is the task's work, not the GUI thread's.
    _upload_into(paths, current_remote_path, std::make_shared<const std::vector<RemoteEntry>>(remote_all_entries));
}

void RemoteFTPWindow::_upload_into(const QStringList &paths, const QString &destination,
                                   std::shared_ptr<const std::vector<RemoteEntry>> listed)
{
    std::shared_ptr<RemoteClientBase> active = require_client();
    // require_client has already told the user when there is no connection; an empty path list
    // ends silently.
    if (!active || paths.isEmpty())
        return;
    // Kept so the status can be restored when the upload turns out to have nothing to do.
    const QString status_before = status_var.get();
    const QString account = _transfer_account();
    // The last argument is the step used to resume: it runs the same paths and destination again
    // with listed null, so the task lists the destination anew instead of trusting an old
    // snapshot.
    _run_planned<UploadJob>(
        QStringLiteral("Mengupload file/folder pilihan..."),
        [paths, listed, destination, account, active, remembered = interrupted_, log = channel_log(work_queue())] {
            QStringList sources;
            // Paths that vanished since they were chosen are dropped; when all of them vanished,
            // the job only carries the nothing flag.
            for (const QString &path : paths)
                if (QFileInfo::exists(path))
                    sources << path;
            UploadJob job;
            if (sources.isEmpty()) {
                job.nothing = true;
                return job;
            }
            QSet<QString> used;
            // Names are case-folded into the set passed to plan_upload_job, so "Report.txt" and
            // "report.txt" count as one used name.
            for (const RemoteEntry &e : listed ? *listed : active->listdir(destination))
                used.insert(case_fold(e.name));
            // Interrupted uploads of these sources continue in the server items they made.
            QString problem;
            std::vector<InterruptedTransfer> interrupted;
            for (const InterruptedTransfer &r : remembered->load(&problem))
                if (r.account == account)
                    interrupted.push_back(r);
            // A failure reading the remembered transfers is logged and planning goes on without
            // them.
            if (!problem.isEmpty())
                log(problem);
            // Only the TransferJob part is assigned, leaving nothing false.
            static_cast<TransferJob &>(job) = plan_upload_job(sources, destination, used, log, {}, interrupted);
            return job;
        },
        [active, channel = work_queue()](const UploadJob &job, const TransferControl &control) {
            if (job.nothing) {
                TransferOutcome none;
                // -1 marks the nothing-to-do case; outcomes of a real run have a count of 0 or
                // more.
                none.count = -1;
                return none;
            }
            return run_upload_job(*active, job, channel_log(channel), channel_progress(channel), control);
        },
        [this, status_before](const TransferOutcome &outcome) {
            // A stopped run is reported whatever its count; only count -1 without a stop restores
            // the earlier status.
            if (outcome.count >= 0 || outcome.stopped)
                _after_upload(outcome);
            else
                status_var.set(status_before);  // none of the paths exists any more: nothing was done
        },
        TransferContext::Upload, [this, paths, destination] { _upload_into(paths, destination, nullptr); });
}

void RemoteFTPWindow::_after_upload(const TransferOutcome &outcome)
{
    if (outcome.stopped)
        _report_stop(outcome, true);
    else
        _show_result_status(QStringLiteral("Upload selesai: ") + QString::number(outcome.count) + QStringLiteral(" item."));
    // Reloaded only while connected, so the uploaded items appear in the server pane.
    if (client)
        load_remote_directory();
    _show_tab(RightTab::Log);
}

void RemoteFTPWindow::_start_download(const QString &label, const QString &folder, std::vector<RemoteEntry> entries,
                                      std::function<void(const TransferOutcome &)> callback)
{
    // Taken without require_client: both callers get their entries from download_sources, which
    // has already checked the connection.
    std::shared_ptr<RemoteClientBase> active = client;
    // Built before entries is moved into the planner below, so the resume step still holds the
    // full list.
    auto again = [this, label, folder, entries, callback] { _start_download(label, folder, entries, callback); };
    _run_planned<TransferJob>(
        label,
        [active, entries = std::move(entries), log = channel_log(work_queue())] {
            return plan_download_job(*active, entries, log);
        },
        [active, folder, channel = work_queue()](const TransferJob &job, const TransferControl &control) {
            return run_download_job(*active, job, folder, channel_log(channel), channel_progress(channel), {}, control);
        },
        [this, callback = std::move(callback)](const TransferOutcome &outcome) {
            // A finished download goes to the caller's callback; a stopped one is reported and the
            // local pane reloaded, so whatever was written before the stop shows.
            if (!outcome.stopped) {
                callback(outcome);
                return;
            }
            _report_stop(outcome, false);
            load_local_directory();
        },
        TransferContext::Download, std::move(again));
}

void RemoteFTPWindow::download_selected_remote()
{
    std::vector<RemoteEntry> selected = download_sources(*this);
    if (selected.empty())
        return;
    // The target folder is the local pane's folder at this moment.
    _start_download(QStringLiteral("Mendownload pilihan server..."), current_local_path, std::move(selected),
                    [this](const TransferOutcome &outcome) { _after_download(outcome); });
}

void RemoteFTPWindow::_after_download(const TransferOutcome &outcome)
{
    // _show_result_status holds this text, so the listing status set by the reload below does not
    // replace it.
    _show_result_status(QStringLiteral("Download selesai: ") + QString::number(outcome.count) + QStringLiteral(" item."));
    load_local_directory();
    _show_tab(RightTab::Log);
}

void RemoteFTPWindow::download_to_chosen_folder()
{
    std::vector<RemoteEntry> selected = download_sources(*this);
    if (selected.empty())
        return;
    // The folder is asked for only after a selection exists; cancelling the chooser starts
    // nothing.
    const QString folder = prompts().choose_folder(this, QStringLiteral("Pilih folder tujuan download"));
    if (folder.isEmpty())
        return;
    _start_download(QStringLiteral("Mendownload ke folder pilihan..."), folder, std::move(selected),
                    [this, folder](const TransferOutcome &outcome) {
                        // Nothing is listed after it: the status keeps it until the next action.
                        status_var.set(QStringLiteral("Download selesai: ") +
                                       QString::number(outcome.count) + QStringLiteral(" item ke ") +
                                       folder + QLatin1Char('.'));
                        // The folder is logged as well, since no pane lists it after the download.
                        _log(QStringLiteral("Download selesai ke folder: ") + folder);
                        _show_tab(RightTab::Log);
                    });
}

}  // namespace kelvarin
