#pragma once
// The recursive upload, download and deletion walks of the remote window, free of widgets
// so they run on a task thread and in tests against any client.
//
// Every walk is planned before anything is written or removed. A plan checks every name and
// gathers every item it leaves out (refused) instead of stopping at the first; a walk never
// goes past its limits, whatever a server lists, and never walks a folder twice.
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"
#include "remote_ftp/session/parallel_streams.h"
#include "remote_ftp/session/transfer_resume.h"

namespace kelvarin {

// Receives one log line per transferred file, and one per item a walk skipped on purpose
// (a link that leads nowhere, a folder reached again); called on the walking thread.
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

// What no server (or local tree) can push one job past. Reaching a limit stops the plan
// with an Error naming the folder and the limit.
struct WalkLimits {
    int depth = 256;                                     // folder levels below the selected item
    qint64 entries = 1000000;                            // items in one job's plans
    qint64 listing_bytes = qint64(256) * 1024 * 1024;    // names and paths the plans hold
#ifdef _WIN32
    qint64 local_path = 32767;                           // UTF-16 units of a local path
#else
    qint64 local_path = 4095;                            // bytes of a local path (PATH_MAX less NUL)
#endif
};

// An item a plan leaves out, and why (Indonesian).
struct RefusedItem {
    QString folder;  // where it is: server folder (download, deletion) or local folder (upload)
    QString name;    // exactly as listed
    bool is_dir = false;
    QString reason;
};
// One line for a box or the log: "Item "{name}" di "{folder}": {reason}" ("Folder" for a
// folder), name and folder printable.
QString refused_item_line(const RefusedItem &item);
// What the box says: how many were refused, the first 20 lines, and how many more.
QString refused_items_text(const std::vector<RefusedItem> &items);

// Thrown by the jobs that do not skip refused items, before anything was written.
class RefusedItemsError : public Error {
public:
    explicit RefusedItemsError(std::vector<RefusedItem> items)
        : Error(refused_items_text(items)), items_(std::move(items))
    {
    }
    const std::vector<RefusedItem> &items() const noexcept { return items_; }

private:
    std::vector<RefusedItem> items_;
};

// Where a job stands: files and bytes of the whole job, and of the file under way.
struct TransferCounts {
    int files_done = 0;
    int files_total = 0;
    qint64 bytes_done = 0;   // the whole job (deletion: 0)
    qint64 bytes_total = 0;
    qint64 file_done = 0;    // the file under way
    qint64 file_size = 0;
    bool operator==(const TransferCounts &) const = default;
};
// Called on the walking thread.
using TransferProgress = std::function<void(const TransferCounts &)>;

// Thrown between blocks or items once a stop was asked for.
class TransferStopped : public Error {
public:
    TransferStopped() : Error(QStringLiteral("Transfer dihentikan.")) {}
};

// What a running job is given besides its client: the stop flag the window sets, and the
// interrupted transfers it remembers (none in tests that do not look at them).
struct TransferControl {
    std::shared_ptr<const std::atomic<bool>> stop;
    std::shared_ptr<InterruptedTransfers> remembered;
    QString account;  // the server, as the remembered records name it
    // More connections for the files of a plan (none: the client's own one only).
    StreamOptions streams;
    bool stop_asked() const { return stop && stop->load(); }
};

// How a job ended: done, or stopped with what stands.
struct TransferOutcome {
    int count = 0;       // files plus folders (deletion: items) done
    bool stopped = false;
    int files_done = 0;
    int files_total = 0;
    QString cut_source;  // the file under way when it stopped, empty when none was
    QString cut_target;
    qint64 cut_done = 0;
    qint64 cut_size = 0;
};
// The status and log text of a stopped job (Indonesian): what is done and what was cut.
QString stop_report(const TransferOutcome &outcome, bool upload);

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
        double modified = 0;  // of the source, seconds since 1970
    };
    std::vector<Step> steps;
    // Items left out, in the order the walk met them; nothing of them is in steps.
    std::vector<RefusedItem> refused;
    // Download: the longest target below the root, in the units of WalkLimits::local_path.
    qint64 longest_target = 0;
    // An earlier run of this transfer was interrupted: its root is used again and what it
    // finished is kept (upload: the root's server path is the one it used).
    std::optional<InterruptedTransfer> resumes;
    int files() const;
    qint64 bytes() const;
};

// Counts files and bytes across the plans of one task, reports to progress and keeps what
// a stop reports.
struct TransferTally {
    int files_done = 0;
    int files_total = 0;
    TransferProgress progress{};
    qint64 bytes_total = 0;
    qint64 bytes_before = 0;  // of the files finished (or kept) so far
    TransferControl control{};
    // The file under way.
    QString source{};
    QString target{};
    qint64 file_done = 0;
    qint64 file_size = 0;
    void report(qint64 done, qint64 size) const;
    // Throws TransferStopped once a stop was asked for.
    void check_stop() const;
};

// The running count of one job's plans against its limits.
struct WalkBudget {
    WalkLimits limits;
    qint64 entries = 0;
    qint64 bytes = 0;
};

// A file, or a folder with everything inside it, bound for remote_path. A local folder
// that cannot be read and a name no server can take are refused; links are followed once.
TransferPlan plan_upload(const QString &local_path, const QString &remote_path, const TransferLog &log,
                         WalkBudget &budget);
// Lists every server folder under entry and checks every name, before anything is written.
// Refuses names that are not local names, duplicate names and folders that cannot be listed.
TransferPlan plan_download(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log,
                           WalkBudget &budget);

// Returns files plus folders visited. Throws Error naming the item on the first failure (a
// failed mkdir excepted: the folder often exists, and the first upload into an unusable one
// fails).
int run_upload(RemoteClientBase &client, const TransferPlan &plan, const TransferLog &log, TransferTally &tally);
// Each file lands in a hidden part file beside its target first and takes its name, never
// replacing anything, once its size is checked.
// Checks the longest local path first; nothing is written when it would be too long.
int run_download(RemoteClientBase &client, const TransferPlan &plan, const QString &local_root,
                 const TransferLog &log, TransferTally &tally, const WalkLimits &limits = {});

// A whole upload or download task, planned: one plan per selected item that was not
// refused itself, and every refused item of the task.
struct TransferJob {
    std::vector<TransferPlan> plans;
    std::vector<RemoteEntry> entries;  // download: the selected entry of each plan
    std::vector<RefusedItem> refused;
    int files() const;
    qint64 bytes() const;
};

// Plans an upload task: each source goes into `destination` under its name, or the first
// " - Copy {index}" not among `used` (case-folded names already there).
// A source whose earlier upload into destination was interrupted (one of `interrupted`) goes
// into the server item it used then, when that is still listed.
TransferJob plan_upload_job(const QStringList &sources, const QString &destination, QSet<QString> used,
                            const TransferLog &log, const WalkLimits &limits = {},
                            const std::vector<InterruptedTransfer> &interrupted = {});
// Runs what plan_upload_job planned, leaving the refused items out. A failure or a stop
// mid-file is remembered in control; a job that completes forgets its plans' records.
TransferOutcome run_upload_job(RemoteClientBase &client, const TransferJob &job, const TransferLog &log,
                               const TransferProgress &progress, const TransferControl &control = {});
// Plans a download task: every entry is planned (names checked) before anything is written.
TransferJob plan_download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries,
                              const TransferLog &log, const WalkLimits &limits = {});
// Runs what plan_download_job planned, leaving the refused items out: each entry goes into
// `folder` under a name free on disk at that time, or into the folder an interrupted
// download of it used (remembered in control), continuing its part files.
TransferOutcome run_download_job(RemoteClientBase &client, const TransferJob &job, const QString &folder,
                                 const TransferLog &log, const TransferProgress &progress,
                                 const WalkLimits &limits = {}, const TransferControl &control = {});

// The upload task as the window runs it: plan_upload_job, then RefusedItemsError when
// anything was refused, else run_upload_job.
int upload_job(RemoteClientBase &client, const QStringList &sources, const QString &destination,
               QSet<QString> used, const TransferLog &log, const TransferProgress &progress);
// The download task as the window runs it: plan_download_job, then RefusedItemsError when
// anything was refused, else run_download_job.
int download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const QString &folder,
                 const TransferLog &log, const TransferProgress &progress);

// Everything a deletion of entry removes, children before their folder, in the server's
// order. Lists every folder under entry and checks every name before anything is deleted.
// A link (or a folder reached again, which only a link does) is removed itself, never what
// it leads to. A folder holding refused items is refused too: it could not be emptied.
std::vector<RemoteEntry> plan_delete(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log,
                                     WalkBudget &budget, std::vector<RefusedItem> &refused);
// Removes the planned items in order; logs "DELETE server: {path}" per file and
// "RMDIR server: {path}" per folder; counts every item as one of the tally's files.
// Returns the items removed. Throws Error naming the item on the first failure; what went
// before stays gone.
int run_delete(RemoteClientBase &client, const std::vector<RemoteEntry> &order, const TransferLog &log,
               TransferTally &tally);

struct DeleteJob {
    std::vector<std::vector<RemoteEntry>> plans;
    std::vector<RefusedItem> refused;
};
DeleteJob plan_delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries,
                          const TransferLog &log, const WalkLimits &limits = {});
// Runs what plan_delete_job planned, leaving the refused items out; stops between items.
TransferOutcome run_delete_job(RemoteClientBase &client, const DeleteJob &job, const TransferLog &log,
                               const TransferProgress &progress, const TransferControl &control = {});
// The deletion task as the window runs it: plan_delete_job, then RefusedItemsError when
// anything was refused, else run_delete_job.
int delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const TransferLog &log,
               const TransferProgress &progress);

}  // namespace kelvarin
