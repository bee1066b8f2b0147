#pragma once
// Making one side of a compared pair of folders match the other: the plan every action of
// which the user sees before anything is written, and the run through the same per-file
// upload and download calls the transfers use.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/session/parallel_streams.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

enum class SyncDirection { ToServer, ToLocal, Both };

struct SyncOptions {
    SyncDirection direction = SyncDirection::ToServer;
    // Remove from the target what the source does not hold (one direction only).
    bool delete_missing = false;
    // Give each copied file its source's modification time.
    bool keep_times = true;
};

struct SyncAction {
    enum Kind { Upload, Download, MakeServerFolder, MakeLocalFolder, DeleteServer, DeleteLocal };
    Kind kind = Upload;
    QString relative;
    QString local_path;
    QString remote_path;
    bool is_dir = false;
    qint64 size = 0;                  // bytes a copy moves
    std::optional<double> source_time;  // the time the copy is given when times are kept
    QString reason;                   // why, for the preview
    std::optional<RemoteEntry> server_entry;  // DeleteServer: the entry as listed
};

// An item the plan leaves as it is although the sides differ, and why.
struct SyncSkip {
    QString relative;
    QString reason;
};

struct SyncPlan {
    QString local_root;
    QString remote_root;
    SyncOptions options;
    std::vector<SyncAction> actions;  // in order: a folder is made before what goes in it
    std::vector<SyncSkip> skipped;
    int count(SyncAction::Kind kind) const;
    qint64 upload_bytes() const;
    qint64 download_bytes() const;
    // "3 upload (1,2 KB), 0 download, 1 folder baru, 0 dihapus, 2 dilewati".
    QString summary() const;
};

// The words of an action for the preview and the log: "Upload", "Hapus di server", …
QString sync_action_text(SyncAction::Kind kind);

// Plans from a whole compared tree. Only names that address their own item on both sides
// take part; one that differs in letter case only, or is a file on one side and a folder
// on the other, is skipped with its reason. One way: what the target lacks or holds older
// or of another size is copied, a newer target is kept; Both: the newer side wins and what
// one side alone holds is copied over, never deleted.
SyncPlan plan_sync(const CompareTree &tree, const QString &local_root, const QString &remote_root,
                   const SyncOptions &options);

struct SyncOutcome {
    int done = 0;         // actions carried out
    qint64 bytes = 0;     // bytes of the files copied
    bool stopped = false;
    int times_not_kept = 0;  // copies whose time could not be set
};

// Opens one more connection to the same server for a parallel stream; on the task thread.
using ConnectionFactory = std::function<std::shared_ptr<RemoteClientBase>()>;

// Runs the plan, logging each action: folders first, then the copies and file deletions,
// over up to `streams` connections (`more` opens the others, closed at the end, kept in
// `set` while they run), then the folder deletions. Checks `stop` before each action and
// between blocks; a failure once `stop` is set (a connection shut to end a stalled item)
// counts as the stop. Throws Error naming the item on the first failure: what went before
// stays done, and a later sync goes on. `log` and `progress` are called from one stream at
// a time.
SyncOutcome run_sync(RemoteClientBase &client, const SyncPlan &plan, const TransferLog &log,
                     const TransferProgress &progress, const std::atomic<bool> *stop,
                     const ConnectionFactory &more = {}, int streams = 1,
                     const std::shared_ptr<StreamSet> &set = nullptr);

// Gives a local file this modification time; false when it cannot.
bool set_local_modified_time(const QString &path, double seconds);

}  // namespace kelvarin
