#pragma once
// The recursive upload and download walks of the remote window, free of widgets so they run
// on a task thread and in tests against any client.
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

// Receives one log line per transferred file; called on the walking thread.
using TransferLog = std::function<void(const QString &)>;

// name unchanged when its case-folded form is not in used, else the first free
// "{stem} - Copy {index}{suffix}". used holds case-folded names.
QString unique_name_in_set(const QString &name, const QSet<QString> &used);

// Why a name from the server cannot be used as one local file name, or empty when it can.
QString local_component_problem(const QString &name);
// Throws Error naming entry when its name cannot address it or cannot be one local name.
void require_local_name(const RemoteEntry &entry);

// Throws Error naming entry when its name is not one plain server component that addresses it.
void require_server_name(const RemoteEntry &entry);

// Files moved and their total, then the bytes of the current file moved and its size;
// called on the walking thread.
using TransferProgress =
    std::function<void(int files_done, int files_total, qint64 bytes_done, qint64 bytes_total)>;

// A tree walked before anything moves, so the walk knows its total: folders come before
// what they hold.
struct TransferPlan {
    struct Step {
        QString source;  // local path (upload) or server path (download)
        // Upload: the server path. Download: the path below the local root, empty for the
        // root itself; the root is chosen when the plan runs.
        QString target;
        bool is_dir = false;
        qint64 size = 0;
    };
    std::vector<Step> steps;
    int files() const;
};

// Counts files across the plans of one task and reports to progress.
struct TransferTally {
    int files_done = 0;
    int files_total = 0;
    TransferProgress progress;
    void report(qint64 bytes_done, qint64 bytes_total) const;
};

// A file, or a folder with everything inside it, bound for remote_path. Throws Error when
// a local folder cannot be read.
TransferPlan plan_upload(const QString &local_path, const QString &remote_path);
// Lists every server folder under entry and checks every name, before anything is written.
// Throws Error on a listing failure or refused name.
TransferPlan plan_download(RemoteClientBase &client, const RemoteEntry &entry);

// Returns files plus folders visited. Throws Error on the first failure (a failed mkdir
// excepted: the folder often exists, and the first upload into an unusable one fails).
int run_upload(RemoteClientBase &client, const TransferPlan &plan, const TransferLog &log, TransferTally &tally);
int run_download(RemoteClientBase &client, const TransferPlan &plan, const QString &local_root,
                 const TransferLog &log, TransferTally &tally);

// The upload task as the window runs it: each source goes into `destination` under its
// name, or the first " - Copy {index}" not among `used` (case-folded names already there);
// every source is planned before anything moves. Returns files plus folders visited.
int upload_job(RemoteClientBase &client, const QStringList &sources, const QString &destination,
               QSet<QString> used, const TransferLog &log, const TransferProgress &progress);
// The download task as the window runs it: every entry is planned (names checked) before
// anything is written, then each goes into `folder` under a name free on disk at that time.
int download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const QString &folder,
                 const TransferLog &log, const TransferProgress &progress);

// Everything a deletion of entry removes, children before their folder, in the server's
// order. Lists every folder under entry and checks every name before anything is deleted;
// throws Error on a listing failure or refused name.
std::vector<RemoteEntry> plan_delete(RemoteClientBase &client, const RemoteEntry &entry);
// Removes the planned items in order; logs "DELETE server: {path}" per file and
// "RMDIR server: {path}" per folder; counts every item as one of the tally's files.
// Returns the items removed. Throws Error on the first failure; what went before stays gone.
int run_delete(RemoteClientBase &client, const std::vector<RemoteEntry> &order, const TransferLog &log,
               TransferTally &tally);
// The deletion task as the window runs it: the whole selection is planned first, so the
// progress knows its total. Returns the items removed.
int delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const TransferLog &log,
               const TransferProgress &progress);

}  // namespace kelvarin
