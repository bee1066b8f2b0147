/*
 * Turns a compared local and remote tree into a list of sync actions, then carries them out over
 * one or more connections. plan_sync walks tree.items in order. It chooses a copy, a folder
 * creation or a deletion from the direction and the compare marks, and it skips items whose names
 * or kinds cannot be used. A folder that is skipped or deleted whole blocks the later items below
 * it. run_sync works in three phases: it creates folders in plan order on the caller's connection,
 * spreads file copies and file deletions over parallel streams, and then deletes folders on the
 * caller's connection. SyncRun holds what the streams share under one mutex: the progress tally,
 * the outcome counts and the first failure.
 */
#include "remote_ftp/session/sync_plan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "files/file_kinds.h"
#include "files/file_system.h"
#include "files/names.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/parallel_streams.h"
#include "remote_ftp/session/transfer_resume.h"

namespace kelvarin {

int SyncPlan::count(SyncAction::Kind kind) const
{
    // summary adds the two folder kinds together and the two delete kinds together.
    return int(std::count_if(actions.begin(), actions.end(), [kind](const SyncAction &a) { return a.kind == kind; }));
}

qint64 SyncPlan::upload_bytes() const
{
    qint64 total = 0;
    for (const SyncAction &a : actions)
        if (a.kind == SyncAction::Upload)
            total += a.size;
    return total;
}

qint64 SyncPlan::download_bytes() const
{
    qint64 total = 0;
    for (const SyncAction &a : actions)
        if (a.kind == SyncAction::Download)
            total += a.size;
    return total;
}

QString SyncPlan::summary() const
{
    const QString folders = QString::number(count(SyncAction::MakeServerFolder) + count(SyncAction::MakeLocalFolder));
    const QString deleted = QString::number(count(SyncAction::DeleteServer) + count(SyncAction::DeleteLocal));
    // Bytes cover uploads and downloads only; folder actions carry size 0.
    return QString::number(count(SyncAction::Upload)) + QStringLiteral(" upload (") +
           file_preview::human_size(upload_bytes()) + QStringLiteral("), ") +
           QString::number(count(SyncAction::Download)) + QStringLiteral(" download (") +
           file_preview::human_size(download_bytes()) + QStringLiteral("), ") + folders +
           QStringLiteral(" folder baru, ") + deleted + QStringLiteral(" dihapus, ") +
           QString::number(skipped.size()) + QStringLiteral(" dilewati");
}

QString sync_action_text(SyncAction::Kind kind)
{
    switch (kind) {
    case SyncAction::Upload: return QStringLiteral("Upload");
    case SyncAction::Download: return QStringLiteral("Download");
    case SyncAction::MakeServerFolder: return QStringLiteral("Buat folder di server");
    case SyncAction::MakeLocalFolder: return QStringLiteral("Buat folder lokal");
    case SyncAction::DeleteServer: return QStringLiteral("Hapus di server");
    case SyncAction::DeleteLocal: return QStringLiteral("Hapus lokal");
    }
    // Reached only for a value outside the enumeration, giving empty text.
    return {};
}

namespace {

// Whether relative lies below one of the folders in blocked.
bool below_blocked(const QString &relative, const QSet<QString> &blocked)
{
    if (blocked.isEmpty())
        return false;
    // Tests every proper ancestor prefix: for 'a/b/c' it checks 'a' and then 'a/b', never the
    // whole path.
    for (qsizetype at = relative.indexOf(QLatin1Char('/')); at >= 0; at = relative.indexOf(QLatin1Char('/'), at + 1))
        if (blocked.contains(relative.left(at)))
            return true;
    return false;
}

// Why a name cannot be written on the given side, or empty.
QString server_name_problem(const ComparedItem &item)
{
    // When the remote entry's names_itself() is false, its recorded name_problem is the answer on
    // either side.
    if (item.remote && !item.remote->names_itself())
        return item.remote->name_problem;
    // Each side checks the name that comes from the other side. At least one of local and remote
    // must be present.
    const QString name = item.local ? item.local->name : item.remote->name;
    return listed_name_problem(name);
}

QString local_name_problem(const ComparedItem &item)
{
    if (item.remote && !item.remote->names_itself())
        return item.remote->name_problem;
    const QString name = item.remote ? item.remote->name : item.local->name;
    return local_component_problem(name);
}

}  // namespace

SyncPlan plan_sync(const CompareTree &tree, const QString &local_root, const QString &remote_root,
                   const SyncOptions &options)
{
    SyncPlan plan;
    plan.local_root = local_root;
    // This form of the root is the base of every action's remote path below.
    plan.remote_root = remote_exact(remote_root);
    plan.options = options;
    // Folders skipped or deleted whole: nothing below them is planned on its own.
    QSet<QString> blocked;
    const bool to_server = options.direction != SyncDirection::ToLocal;
    const bool to_local = options.direction != SyncDirection::ToServer;
    // Deleting missing items applies only to one-way syncs; in Both, an item present on one side
    // only is always copied.
    const bool deletes = options.delete_missing && options.direction != SyncDirection::Both;

    for (const ComparedItem &item : tree.items) {
        // Relies on a parent coming before its children in tree.items; a folder blocked later does
        // not reach back to earlier items.
        if (below_blocked(item.relative, blocked))
            continue;
        const bool is_dir = item.local ? item.local->is_dir : item.remote->is_dir;
        // Records the skip and, for a folder, blocks everything below it.
        auto skip = [&](const QString &reason) {
            plan.skipped.push_back({item.relative, reason});
            if (is_dir)
                blocked.insert(item.relative);
        };
        // Case-only clashes and kind conflicts are left alone, with the compare rule as the
        // reason.
        if (item.local_mark == CompareMark::CaseOnly || item.server_mark == CompareMark::CaseOnly ||
            item.local_mark == CompareMark::KindDiffers) {
            skip(item.rule);
            continue;
        }
        SyncAction action;
        action.relative = item.relative;
        action.local_path = local_root + QLatin1Char('/') + item.relative;
        action.remote_path = plan.remote_root;
        // The path is built part by part; root '/srv' and 'a/b.txt' give
        // remote_child(remote_child('/srv', 'a'), 'b.txt').
        for (const QString &part : item.relative.split(QLatin1Char('/')))
            action.remote_path = remote_child(action.remote_path, part);
        action.is_dir = is_dir;
        action.reason = item.rule;
        enum { None, Up, Down, DelServer, DelLocal } what = None;

        // For an item on one side only: copy it over if the direction allows, else delete it when
        // deletes is on. For example, ToLocal with delete_missing turns a local-only file into
        // DelLocal.
        if (item.local && !item.remote) {
            if (to_server)
                what = Up;
            else if (deletes)
                what = DelLocal;
        } else if (item.remote && !item.local) {
            if (to_local)
                what = Down;
            else if (deletes)
                what = DelServer;
        } else if (!is_dir) {
            switch (item.local_mark) {
            case CompareMark::NewerHere:
                if (to_server)
                    what = Up;
                else
                    skip(QStringLiteral("file lokal lebih baru; dibiarkan"));
                break;
            case CompareMark::OlderHere:
                if (to_local)
                    what = Down;
                else
                    skip(QStringLiteral("file di server lebih baru; dibiarkan"));
                break;
            case CompareMark::DifferentSize:
                // Two-way sync cannot pick a side for a size difference without a newer time;
                // one-way sync copies from its source side.
                if (options.direction == SyncDirection::Both)
                    skip(QStringLiteral("ukuran berbeda dan waktu tidak menentukan yang lebih baru"));
                else
                    what = to_server ? Up : Down;
                break;
            default:
                break;
            }
        }
        // Also reached after a skip inside the switch, since what stays None there.
        if (what == None)
            continue;
        // Uploads and server deletes change a server name, so they get the server-side check;
        // downloads and local deletes get the local check.
        if (what == Up || what == DelServer) {
            if (const QString problem = server_name_problem(item); !problem.isEmpty()) {
                skip(QStringLiteral("nama tidak dapat dipakai di server: ") + problem);
                continue;
            }
        } else if (const QString problem = local_name_problem(item); !problem.isEmpty()) {
            skip(QStringLiteral("nama tidak dapat dipakai di sisi lokal: ") + problem);
            continue;
        }
        switch (what) {
        case Up:
            action.kind = is_dir ? SyncAction::MakeServerFolder : SyncAction::Upload;
            action.size = is_dir ? 0 : item.local->size;
            // Passed to the copy so the source's time can be kept when keep_times is set.
            action.source_time = item.local->modified;
            break;
        case Down:
            action.kind = is_dir ? SyncAction::MakeLocalFolder : SyncAction::Download;
            action.size = is_dir ? 0 : item.remote->size;
            action.source_time = item.remote->modified;
            break;
        case DelServer:
            action.kind = SyncAction::DeleteServer;
            // The deletion walks the server item from this listed entry.
            action.server_entry = item.remote;
            action.reason = QStringLiteral("tidak ada di sumber (lokal)");
            // The deletion covers the folder's contents, so nothing below it gets an action of its
            // own.
            if (is_dir)
                blocked.insert(item.relative);
            break;
        case DelLocal:
            action.kind = SyncAction::DeleteLocal;
            action.reason = QStringLiteral("tidak ada di sumber (server)");
            if (is_dir)
                blocked.insert(item.relative);
            break;
        case None:
            break;
        }
        plan.actions.push_back(std::move(action));
    }
    return plan;
}

bool set_local_modified_time(const QString &path, double seconds)
{
    // setFileTime works only on an open file, so the file is opened even though nothing is written
    // to it.
    QFile file(path);
    // Append leaves the content as it is.
    if (!file.open(QIODevice::Append))
        return false;
    // Seconds since the epoch, in UTC: 1.5 becomes 1500 ms, and anything below a millisecond is
    // dropped. False when the open or the time change fails.
    return file.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC),
                            QFileDevice::FileModificationTime);
}

namespace {

QString quoted(const QString &path)
{
    return QLatin1Char('"') + printable_name(path) + QLatin1Char('"');
}

QString failure_of(const std::exception &e)
{
    // An Error gives its own message; any other exception's what() is decoded from the local 8-bit
    // encoding.
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

[[noreturn]] void action_failed(const QString &doing, const QString &path, const QString &why)
{
    throw Error(doing + QLatin1Char(' ') + quoted(path) + QStringLiteral(": ") + why);
}

// Removes a local file, a link, or a folder with everything in it (links inside removed
// themselves, never what they lead to).
void remove_local(const QString &path, bool is_dir)
{
    const QFileInfo info(path);
    // A dangling link does not exist by QFileInfo, yet it is still removed; a path with nothing at
    // it is no error.
    if (!info.exists() && !info.isSymLink())
        return;
    // A link to a folder goes through QFile::remove, so its target stays; only a real folder is
    // emptied recursively.
    const bool ok = is_dir && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok)
        action_failed(QStringLiteral("Gagal menghapus"), QDir::toNativeSeparators(path),
                      QStringLiteral("item lokal tidak dapat dihapus"));
}

}  // namespace

namespace {

// What the streams of one run share; every member is used under `lock`.
struct SyncRun {
    const SyncPlan &plan;
    const TransferLog &log;
    // May be null; every use tests it before loading.
    const std::atomic<bool> *stop;
    std::mutex lock;
    TransferTally tally;
    SyncOutcome outcome;
    // The first upload whose time is refused sets this false, and later uploads then stop passing
    // a time.
    bool server_keeps_times = true;
    QString failure;  // the first failure; the other streams take no new action after it

    void say(const QString &line)
    {
        // Log lines share the counters' mutex, so lines from different streams never interleave.
        std::lock_guard guard(lock);
        if (log)
            log(line);
    }
    // False once the user asked to stop or a stream failed.
    bool go_on()
    {
        // Recording the stop here makes a run that halts between items still report it.
        if (stop && stop->load()) {
            std::lock_guard guard(lock);
            outcome.stopped = true;
            return false;
        }
        std::lock_guard guard(lock);
        // A failure recorded by any stream ends the others at their next item.
        return failure.isEmpty();
    }
    void done()
    {
        std::lock_guard guard(lock);
        ++outcome.done;
    }

    // One action on one connection. Throws Error naming the item when it fails.
    void perform(RemoteClientBase &client, const SyncAction &a)
    {
        // A stop ends the file between blocks; what it leaves is a part file, never a cut
        // file under the real name.
        const ByteProgress bytes = [this, size = a.size](qint64 moved) {
            if (stop && stop->load())
                throw TransferStopped();
            std::lock_guard guard(lock);
            // The total passed is at least the moved count, so a file that grows past its listed
            // size never reports more moved than total.
            tally.report(moved, std::max(size, moved));
        };
        switch (a.kind) {
        case SyncAction::MakeServerFolder:
            try {
                client.mkdir(a.remote_path);
            } catch (const Error &) {
                // Often there already; the first upload into an unusable one fails loudly.
            }
            say(QStringLiteral("MKDIR server: ") + printable_name(a.remote_path));
            break;
        case SyncAction::MakeLocalFolder:
            // mkpath also makes missing parents and succeeds when the folder already exists.
            if (!QDir().mkpath(a.local_path))
                action_failed(QStringLiteral("Gagal membuat folder lokal"), QDir::toNativeSeparators(a.local_path),
                              QStringLiteral("folder tidak dapat dibuat"));
            say(QStringLiteral("MKDIR lokal: ") + printable_name(QDir::toNativeSeparators(a.local_path)));
            break;
        case SyncAction::Upload: {
            // Into a hidden part file beside the target first; the target is replaced only
            // once every byte is there, so a stop or a failure leaves the old file or the new.
            const QString part = remote_join(remote_parent(a.remote_path), QFileInfo(download_part_path(a.remote_path)).fileName());
            std::optional<double> keep_time;
            {
                std::lock_guard guard(lock);
                // Read under the lock because another stream may clear it.
                if (plan.options.keep_times && server_keeps_times)
                    keep_time = a.source_time;
            }
            std::optional<QString> time_refused;
            try {
                // A returned text means the file arrived but its time was not set; the text is
                // logged as the reason.
                time_refused = client.upload_replacing(a.local_path, part, a.remote_path, bytes, keep_time);
            } catch (const TransferStopped &) {
                throw;
            } catch (const Error &e) {
                // An Error after a stop comes from a connection cut by the abort, so it counts as
                // the stop.
                if (stop && stop->load())
                    throw TransferStopped();
                action_failed(QStringLiteral("Gagal mengunggah"), QDir::toNativeSeparators(a.local_path), e.message());
            }
            if (time_refused) {
                // Said once: a server that cannot keep one time keeps none.
                std::lock_guard guard(lock);
                // std::exchange returns the old value, so only the first refusal is logged, but
                // each one is counted.
                if (std::exchange(server_keeps_times, false) && log)
                    log(QStringLiteral("Waktu file tidak dapat disimpan di server: ") + *time_refused);
                ++outcome.times_not_kept;
            }
            std::lock_guard guard(lock);
            ++tally.files_done;
            tally.report(a.size, a.size);
            outcome.bytes += a.size;
            if (log)
                log(QStringLiteral("UPLOAD: ") + printable_name(QDir::toNativeSeparators(a.local_path)) +
                    QStringLiteral(" → ") + printable_name(a.remote_path));
            break;
        }
        case SyncAction::Download: {
            // Into the part file beside the target, which takes the target's place in one
            // rename once whole: a stop or a failure leaves the old file and a part file.
            const QString part = download_part_path(a.local_path);
            bool kept = true;
            try {
                client.download_file(a.remote_path, part, bytes);
                // A negative listed size skips the check. Listed 100 but received 90 fails here,
                // before the rename, so the old file stays.
                if (const qint64 got = QFileInfo(part).size(); a.size >= 0 && got != a.size)
                    throw Error(QStringLiteral("ukuran yang diterima ") + QString::number(got) +
                                QStringLiteral(" byte, bukan ") + QString::number(a.size));
                // A listing without times (FTP without MLSD) leaves the server's time to be asked.
                if (std::optional<double> time = a.source_time;
                    plan.options.keep_times && (time || (time = client.modified_time(a.remote_path))))
                    kept = set_local_modified_time(part, *time);
                std::error_code ec;
                // Replaces the existing target in one step; the error_code form reports failure
                // without throwing.
                std::filesystem::rename(to_fs_path(part), to_fs_path(a.local_path), ec);
                if (ec)
                    throw Error(QStringLiteral("file lokal tidak dapat diganti: ") + QString::fromStdString(ec.message()));
            } catch (const TransferStopped &) {
                throw;
            } catch (const Error &e) {
                if (stop && stop->load())
                    throw TransferStopped();
                action_failed(QStringLiteral("Gagal mengunduh"), a.remote_path, e.message());
            }
            // Downloads add the size on disk after the rename; uploads add the listed size.
            const qint64 size = QFileInfo(a.local_path).size();
            std::lock_guard guard(lock);
            if (!kept) {
                ++outcome.times_not_kept;
                if (log)
                    log(QStringLiteral("Waktu file lokal tidak dapat disimpan: ") +
                        printable_name(QDir::toNativeSeparators(a.local_path)));
            }
            ++tally.files_done;
            tally.report(a.size, a.size);
            outcome.bytes += size;
            if (log)
                log(QStringLiteral("DOWNLOAD: ") + printable_name(a.remote_path) + QStringLiteral(" → ") +
                    printable_name(QDir::toNativeSeparators(a.local_path)));
            break;
        }
        case SyncAction::DeleteServer: {
            // Without a listed server entry the action does nothing.
            if (!a.server_entry)
                break;
            WalkBudget budget;
            std::vector<RefusedItem> refused;
            const TransferLog locked_log = [this](const QString &line) { say(line); };
            // Any refused item cancels the whole deletion, so nothing of the item is removed.
            const std::vector<RemoteEntry> order = plan_delete(client, *a.server_entry, locked_log, budget, refused);
            if (!refused.empty()) {
                // A folder that cannot be emptied whole stays; what it holds is said in the log.
                for (const RefusedItem &item : refused)
                    say(QStringLiteral("Ditolak: ") + refused_item_line(item));
                break;
            }
            // Deletion progress goes into a throwaway tally and never counts toward the file
            // totals.
            TransferTally quiet;
            run_delete(client, order, locked_log, quiet);
            break;
        }
        case SyncAction::DeleteLocal:
            remove_local(a.local_path, a.is_dir);
            say(QStringLiteral("HAPUS lokal: ") + printable_name(QDir::toNativeSeparators(a.local_path)));
            break;
        }
    }

    // Runs the actions at `indexes` in order on one connection until told to stop.
    void run_in_order(RemoteClientBase &client, const std::vector<std::size_t> &indexes)
    {
        for (const std::size_t i : indexes) {
            // Checked before each action, so a stop or failure takes effect only between actions.
            if (!go_on())
                return;
            try {
                perform(client, plan.actions[i]);
            } catch (const std::exception &) {
                // A connection shut to end a stalled item: the stop, not a failure.
                if (!stop || !stop->load())
                    throw;
                // Any exception after a stop request counts as the stop; without one it propagates
                // to run_sync's caller.
                std::lock_guard guard(lock);
                outcome.stopped = true;
                return;
            }
            // Counted only after perform returns normally.
            done();
        }
    }
};

}  // namespace

SyncOutcome run_sync(RemoteClientBase &client, const SyncPlan &plan, const TransferLog &log,
                     const TransferProgress &progress, const std::atomic<bool> *stop,
                     const ConnectionFactory &more, int streams, const std::shared_ptr<StreamSet> &set)
{
    // Fields in order: the plan and log references, stop, then a fresh mutex, tally and outcome,
    // server_keeps_times true and no failure.
    SyncRun run{plan, log, stop, {}, {}, {}, true, {}};
    // Only uploads and downloads count as files in the tally.
    run.tally.files_total = plan.count(SyncAction::Upload) + plan.count(SyncAction::Download);
    run.tally.progress = progress;
    // Folders first; then the copies and the files to delete (over several connections when
    // given), whose paths are all different; then the folders to delete. A copy never goes
    // into a folder not made yet, and no folder goes while a stream works.
    std::vector<std::size_t> folders, copies, deletions;
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const SyncAction &a = plan.actions[i];
        if (a.kind == SyncAction::MakeServerFolder || a.kind == SyncAction::MakeLocalFolder)
            folders.push_back(i);
        else if (a.kind == SyncAction::Upload || a.kind == SyncAction::Download || !a.is_dir)
            copies.push_back(i);
        else
            deletions.push_back(i);
    }
    // Runs on the caller's connection in plan order, so a parent folder is made before its child.
    // A failure other than a stop propagates from here.
    run.run_in_order(client, folders);

    // The copies over up to `streams` connections, each taking the next when it is free.
    StreamOptions options;
    options.streams = streams;
    options.open = more;
    options.set = set;
    // Logs how many connections were actually used and the server's first refusal.
    options.refused = [&run](int used, const QString &why) {
        run.say(QStringLiteral("Koneksi tambahan tidak dapat dibuka; sinkronisasi memakai ") + QString::number(used)
                + QStringLiteral(" koneksi (") + why + QLatin1Char(')'));
    };
    // Every exception is caught inside the work, so run_over_streams never sees a failure;
    // run.failure carries it instead.
    run_over_streams(client, int(copies.size()), options, [&](int at, RemoteClientBase &connection) {
        // After a stop or failure, each remaining index returns at once, though run_over_streams
        // still hands them out.
        if (!run.go_on())
            return;
        try {
            run.perform(connection, plan.actions[copies[std::size_t(at)]]);
            run.done();
        } catch (const TransferStopped &) {
            std::lock_guard guard(run.lock);
            run.outcome.stopped = true;
        } catch (const std::exception &e) {
            std::lock_guard guard(run.lock);
            if (stop && stop->load())
                run.outcome.stopped = true;  // its connection was shut to end the wait
            else if (run.failure.isEmpty())
                run.failure = failure_of(e);
        }
    });
    // A failed copy ends the run before any folder is deleted.
    if (!run.failure.isEmpty())
        throw Error(run.failure);
    // After a stop, the first go_on check returns, so no folder is deleted.
    run.run_in_order(client, deletions);
    // done counts finished actions of all kinds, measured against every action in the plan.
    if (run.outcome.stopped)
        run.say(QStringLiteral("Sinkronisasi dihentikan: ") + QString::number(run.outcome.done) +
                QStringLiteral(" dari ") + QString::number(plan.actions.size()) + QStringLiteral(" tindakan selesai."));
    return run.outcome;
}

}  // namespace kelvarin
