/*
 * Plans and runs uploads, downloads and server deletions of whole folder trees. Planning walks the
 * local disk or the server before anything is written, giving TransferPlan steps with each folder
 * before its contents or a deletion order with contents before their folder; one WalkBudget per
 * job caps items, listing memory and depth, and unfit names are collected as refused items while
 * the walk goes on. Running creates folders on the caller's connection, then moves files, possibly
 * over extra connections, counting in a TransferTally that feeds progress and turns a stop into an
 * exception between blocks. A file cut mid-way is recorded in InterruptedTransfers so the same job
 * started again continues it.
 */
#include "remote_ftp/session/transfer_walks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QHash>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/names.h"
#include "files/natural_key.h"
#include "files/os_support.h"
#include "files/file_system.h"
#include "files/sizes.h"
#include "remote_ftp/access/ftp_protocol.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

namespace {

// Paired with from_fs: names must round-trip unchanged, or a folder listed through one could not
// be reopened through the other.
std::filesystem::path to_fs(const QString &path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    // Local names are bytes; keep them as the file system gave them.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs(const std::filesystem::path &path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// The length of a local path in the units the system limits it by.
qint64 local_length(const QString &path)
{
#ifdef _WIN32
    // On Windows the limit counts UTF-16 units, so "é" counts 1 here.
    return path.size();
#else
    // Elsewhere the encoded bytes count; with a UTF-8 locale "é" counts 2.
    return QFile::encodeName(path).size();
#endif
}

// The last component of a server path.
QString remote_name(const QString &path)
{
    // lastIndexOf gives -1 when there is no slash, so the whole path comes back; "/a/b" gives "b"
    // and "/a/" gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + printable_name(path) + QLatin1Char('"');
}

// Children in the order the system gives them, hidden and system files included.
QStringList child_names(const QString &folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(to_fs(folder), ec);
    QStringList names;
    // Both opening the folder and every step of iteration report through ec; either failure
    // throws, so a folder read part way never yields a partial list.
    const auto fail = [&] { throw Error(error_code_text(ec)); };
    if (ec)
        fail();
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        names << from_fs(it->path().filename());
    }
    if (ec)
        fail();
    return names;
}

// Throws Error naming entry when the access layer marked it, or problem_of finds its name
// unfit.
void require_name(const RemoteEntry &entry, QString (*problem_of)(const QString &))
{
    // Works on a copy: an entry still naming itself gets problem_of's verdict, and it is refused
    // if after that it no longer names itself; the caller's entry is unchanged.
    RemoteEntry checked = entry;
    if (checked.names_itself())
        checked.name_problem = problem_of(entry.name);
    if (!checked.names_itself())
        throw Error(refused_entry_message(checked));
}

// Why entry cannot take part, or empty.
QString entry_problem(const RemoteEntry &entry, QString (*problem_of)(const QString &))
{
    // An entry that names itself is judged by problem_of; otherwise the mark the access layer
    // already put on it stands.
    return entry.names_itself() ? problem_of(entry.name) : entry.name_problem;
}

// Always throws. The message can say nothing was written because every walk runs before any
// transfer starts.
[[noreturn]] void limit_reached(const QString &folder, const QString &what)
{
    throw Error(QStringLiteral("Penelusuran dihentikan di folder ") + quoted(folder) + QStringLiteral(": ") + what
                + QStringLiteral(". Tidak ada yang ditulis."));
}

// Counts one item a plan holds against the job's limits.
void take(WalkBudget &budget, const QString &folder, qint64 bytes)
{
    // Counts before checking, so the item that exceeds the limit throws: with an entries limit of
    // 10 the 11th call throws.
    ++budget.entries;
    budget.bytes += bytes;
    if (budget.entries > budget.limits.entries)
        limit_reached(folder, QStringLiteral("lebih dari ") + QString::number(budget.limits.entries)
                                  + QStringLiteral(" item"));
    if (budget.bytes > budget.limits.listing_bytes)
        limit_reached(folder, QStringLiteral("daftar folder melebihi ") + human_size(budget.limits.listing_bytes));
}

void check_depth(const WalkBudget &budget, const QString &folder, int depth)
{
    // The root is depth 0 and callers pass depth + 1 before listing, so with a limit of 3 the root
    // and folders at depths 1 and 2 are listed and listing one at depth 3 throws.
    if (depth > budget.limits.depth)
        limit_reached(folder, QStringLiteral("lebih dari ") + QString::number(budget.limits.depth)
                                  + QStringLiteral(" tingkat folder"));
}

qint64 step_bytes(const QString &a, const QString &b)
{
    // An estimate of the memory a step holds, in UTF-16 bytes. Example: "a/b.txt" and "b.txt" give
    // (7 + 5) * 2 = 24 bytes plus the size of a Step.
    return (a.size() + b.size()) * qint64(sizeof(QChar)) + qint64(sizeof(TransferPlan::Step));
}

// Given to every child sharing a name in one listing, so none of the copies is transferred or
// deleted.
const QString kDuplicate = QStringLiteral("nama yang sama muncul lebih dari sekali dalam daftar folder");

// The folders a walk has entered: those on the way down from the selected item, and all.
struct Reached {
    // ancestors holds identities from the walk's root down to the folder being listed, pushed on
    // entry and popped on leaving; walked keeps every identity ever entered.
    QStringList ancestors;
    QSet<QString> walked;
    enum Kind { New, Ancestor, Again };
    Kind check(const QString &identity) const
    {
        // An empty identity means none could be learned; such a folder is always New, so it is
        // never skipped as a repeat.
        if (identity.isEmpty())
            return New;
        // Tested before walked, since every ancestor is also walked and a loop must be reported as
        // a loop.
        if (ancestors.contains(identity))
            return Ancestor;
        return walked.contains(identity) ? Again : New;
    }
};

void log_skip(const TransferLog &log, const QString &path, Reached::Kind kind)
{
    if (!log)
        return;
    log(kind == Reached::Ancestor
            ? QStringLiteral("Dilewati: ") + quoted(path) + QStringLiteral(" menunjuk ke folder di atasnya sendiri (putaran)")
            : QStringLiteral("Dilewati: ") + quoted(path)
                  + QStringLiteral(" menunjuk ke folder yang sudah ditelusuri (tautan)"));
}

void log_dangling(const TransferLog &log, const QString &path)
{
    if (log)
        log(QStringLiteral("Dilewati: tautan ") + quoted(path) + QStringLiteral(" tidak menunjuk ke item yang ada"));
}

// One server walk: the client, what it has reached and the job's budget.
struct ServerWalk {
    // All members except reached are borrowed references; the walk must not outlive its caller's
    // client, log, budget and refused list.
    RemoteClientBase &client;
    const TransferLog &log;
    WalkBudget &budget;
    std::vector<RefusedItem> &refused;
    Reached reached;

    // The folder's identity as the server tells it; the two kinds never compare equal.
    QString identity_of(const RemoteEntry &folder)
    {
        if (!folder.identity.isEmpty())
            return QStringLiteral("unique:") + folder.identity;
        // Falls back to asking the server; an empty answer gives an empty identity, which Reached
        // always treats as new.
        const QString id = client.folder_identity(folder.path);
        return id.isEmpty() ? QString() : QStringLiteral("path:") + remote_exact(id);
    }

    // The checked listing of folder, every child addressed by the folder's path and its
    // name as listed; each child's name_problem says why it is refused. Nothing when the
    // folder cannot be listed, which is then refused as a folder.
    std::optional<std::vector<RemoteEntry>> list(const RemoteEntry &folder, QString (*problem_of)(const QString &))
    {
        std::vector<RemoteEntry> children;
        try {
            // ConnectionError is caught first so it propagates instead of being turned into one
            // refused folder by the clause below.
            children = client.listdir(folder.path);
        } catch (const ftp::ConnectionError &) {
            throw;  // the connection is gone: nothing more can be planned
        } catch (const Error &e) {
            // The folder is reported under its parent with is_dir set, the same shape as a refused
            // child.
            refused.push_back({remote_parent(folder.path), folder.name, true,
                               QStringLiteral("folder tidak dapat dibuka (") + e.message() + QLatin1Char(')')});
            return std::nullopt;
        }
        QHash<QString, int> seen;
        for (RemoteEntry &child : children) {
            // Charged before the name is checked, so refused children count against the limits
            // too. Example: "x.txt" in "/data" costs (5 * 2 + 5) * 2 + 64 = 94 bytes.
            take(budget, folder.path, (child.name.size() * 2 + folder.path.size()) * qint64(sizeof(QChar)) + 64);
            child.name_problem = entry_problem(child, problem_of);
            // Each child's path is rebuilt from the folder's path and its listed name, so later
            // steps never use a path the server reported for the child.
            child.path = remote_child(folder.path, child.name);
            ++seen[child.name];
        }
        for (RemoteEntry &child : children) {
            // A second pass, so every copy of a repeated name is marked, not only the later ones;
            // entries already refused keep their own reason.
            if (child.names_itself() && seen.value(child.name) > 1)
                child.name_problem = kDuplicate;
        }
        return children;
    }

    void refuse(const QString &folder, const RemoteEntry &entry)
    {
        refused.push_back({folder, entry.name, entry.is_dir, entry.name_problem});
    }
};

void plan_download_into(ServerWalk &walk, TransferPlan &plan, const RemoteEntry &entry, const QString &relative,
                        int depth)
{
    // A broken link is only logged: it neither adds a step nor becomes a refused item.
    if (entry.is_link && entry.link_broken) {
        log_dangling(walk.log, entry.path);
        return;
    }
    // relative is the path below the local root, empty for the root itself; run_download adds the
    // root's length to longest_target later.
    const qint64 length = local_length(relative);
    if (length > walk.budget.limits.local_path)
        limit_reached(remote_parent(entry.path), QStringLiteral("jalur lokal akan lebih dari ")
                                                     + QString::number(walk.budget.limits.local_path)
                                                     + QStringLiteral(" byte"));
    if (!entry.is_dir) {
        // A listing without a time stores 0, which resume_problem then compares against on a later
        // run.
        plan.steps.push_back({entry.path, relative, false, entry.size, entry.modified.value_or(0)});
        plan.longest_target = std::max(plan.longest_target, length);
        // Adds the step's estimate without a check; the next take tests the total.
        walk.budget.bytes += step_bytes(entry.path, relative);
        return;
    }
    const QString identity = walk.identity_of(entry);
    if (const Reached::Kind kind = walk.reached.check(identity); kind != Reached::New) {
        log_skip(walk.log, entry.path, kind);
        return;
    }
    check_depth(walk.budget, entry.path, depth + 1);
    // Children are judged as local names, since each must be creatable on the local disk.
    const auto children = walk.list(entry, local_component_problem);
    if (!children)
        return;
    // Added only after the listing succeeded, so a folder that cannot be opened leaves no step
    // behind.
    plan.steps.push_back({entry.path, relative, true, 0});
    plan.longest_target = std::max(plan.longest_target, length);
    walk.budget.bytes += step_bytes(entry.path, relative);
    // Unknown identities are not recorded, matching Reached::check treating them as new.
    if (!identity.isEmpty()) {
        walk.reached.walked.insert(identity);
        walk.reached.ancestors.push_back(identity);
    }
    for (const RemoteEntry &child : *children) {
        if (!child.names_itself()) {
            walk.refuse(entry.path, child);
            continue;
        }
        // Example: relative "docs" and child "a.txt" give "docs/a.txt"; children of the root get
        // their bare name because its relative is empty.
        plan_download_into(walk, plan, child, relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name,
                           depth + 1);
    }
    // Popped after the children, so siblings later in the listing are not taken for ancestors.
    if (!identity.isEmpty())
        walk.reached.ancestors.removeLast();
}

// The byte sink of one file: the tally's counts with this file's bytes; the place where a
// stop asked for ends the transfer between blocks.
ByteProgress file_progress(TransferTally &tally, qint64 size)
{
    // Captures tally by reference, so the sink must not run after the tally is gone. check_stop
    // throws from inside the client's transfer, which is how a stop ends a file between blocks.
    return [&tally, size](qint64 done) {
        tally.file_done = done;
        tally.check_stop();
        // A file that grew past its listed size never shows more than full: size 100 with done 120
        // reports 120 of 120.
        tally.report(done, std::max(size, done));
    };
}

// A failure of one item: what we were doing, the item, then the server's or system's text.
[[noreturn]] void item_failed(const QString &doing, const QString &path, const Error &e)
{
    throw Error(doing + QLatin1Char(' ') + quoted(path) + QStringLiteral(": ") + e.message());
}

}  // namespace

QString unique_name_in_set(const QString &name, const QSet<QString> &used)
{
    // used holds case-folded names, so "Report" and "report" clash.
    if (!used.contains(case_fold(name)))
        return name;
    // Tries copy_name with index 1, 2 and so on, returning the first whose folded form is unused.
    for (quint64 index = 1;; ++index) {
        const QString candidate = copy_name(name, index);
        if (!used.contains(case_fold(candidate)))
            return candidate;
    }
}

QString local_component_problem(const QString &name)
{
    return name_problem(name, NameKind::LocalComponent);
}

void require_local_name(const RemoteEntry &entry)
{
    require_name(entry, local_component_problem);
}

void require_server_name(const RemoteEntry &entry)
{
    // Listings of our clients mark such names already; a listing from elsewhere may not.
    require_name(entry, listed_name_problem);
}

QString refused_item_line(const RefusedItem &item)
{
    // The first word tells a folder from any other item.
    return (item.is_dir ? QStringLiteral("Folder ") : QStringLiteral("Item ")) + quoted(item.name)
           + QStringLiteral(" di ") + quoted(item.folder) + QStringLiteral(": ") + item.reason;
}

QString refused_items_text(const std::vector<RefusedItem> &items)
{
    // Example: 23 items give the count line, 20 item lines and a last line naming the other 3.
    constexpr size_t shown = 20;
    QString text = QString::number(items.size()) + QStringLiteral(" item tidak dapat diproses:");
    for (size_t i = 0; i < items.size() && i < shown; ++i)
        text += QLatin1Char('\n') + refused_item_line(items[i]);
    if (items.size() > shown)
        text += QStringLiteral("\n… dan ") + QString::number(items.size() - shown) + QStringLiteral(" item lainnya.");
    return text;
}

int TransferPlan::files() const
{
    // Only file steps count; folders are created but not shown as files.
    return int(std::count_if(steps.begin(), steps.end(), [](const Step &s) { return !s.is_dir; }));
}

int TransferJob::files() const
{
    int total = 0;
    for (const TransferPlan &plan : plans)
        total += plan.files();
    return total;
}

qint64 TransferPlan::bytes() const
{
    qint64 total = 0;
    for (const Step &s : steps)
        total += s.is_dir ? 0 : s.size;
    return total;
}

qint64 TransferJob::bytes() const
{
    qint64 total = 0;
    for (const TransferPlan &plan : plans)
        total += plan.bytes();
    return total;
}

void TransferTally::report(qint64 done, qint64 size) const
{
    if (progress)
        progress({files_done, files_total, bytes_before + done, std::max(bytes_total, bytes_before + done), done, size});
}

void TransferTally::check_stop() const
{
    // Throws rather than returns, so a stop leaves through whatever loop or client call is
    // running.
    if (control.stop_asked())
        throw TransferStopped();
}

QString stop_report(const TransferOutcome &outcome, bool upload)
{
    QString text = QStringLiteral("Transfer dihentikan: ") + QString::number(outcome.files_done) + QStringLiteral(" dari ")
                   + QString::number(outcome.files_total) + QStringLiteral(" file selesai.");
    // Only when a file was cut; an upload's part stays on the server under its real name, a
    // download's in its part file beside the target.
    if (!outcome.cut_source.isEmpty()) {
        text += QStringLiteral(" File ") + quoted(outcome.cut_source) + QStringLiteral(" terpotong: ")
                + human_size(double(outcome.cut_done)) + QStringLiteral(" dari ") + human_size(double(outcome.cut_size))
                + (upload ? QStringLiteral(" terkirim; server menyimpan file sebagian ") + quoted(outcome.cut_target)
                          : QStringLiteral(" diterima; bagian itu disimpan di ")
                                + quoted(QDir::toNativeSeparators(download_part_path(outcome.cut_target))))
                + QStringLiteral(". Jalankan transfer yang sama lagi untuk melanjutkannya.");
    }
    return text;
}

namespace {

struct LocalWalk {
    const TransferLog &log;
    WalkBudget &budget;
    TransferPlan &plan;
    Reached reached;

    void into(const QString &local_path, const QString &remote_path, int depth)
    {
        const QFileInfo info(local_path);
        // exists() follows links, so a link to nothing is logged and left out.
        if (info.isSymLink() && !info.exists()) {
            log_dangling(log, local_path);
            return;
        }
        take(budget, info.path(), step_bytes(local_path, remote_path));
        if (!info.isDir()) {
            plan.steps.push_back({local_path, remote_path, false, info.size(),
                                  double(info.lastModified().toMSecsSinceEpoch()) / 1000.0});
            return;
        }
        // Links are followed: the real folder tells whether it was reached before.
        const QString identity = info.canonicalFilePath();
        if (const Reached::Kind kind = reached.check(identity); kind != Reached::New) {
            log_skip(log, local_path, kind);
            return;
        }
        check_depth(budget, local_path, depth + 1);
        QStringList names;
        try {
            names = child_names(local_path);
        } catch (const Error &e) {
            // Refused under its parent folder with its own name, the shape a refused child has.
            plan.refused.push_back({info.path(), info.fileName(), true,
                                    QStringLiteral("folder tidak dapat dibaca (") + e.message() + QLatin1Char(')')});
            return;
        }
        // Added only after the folder's names were read, so an unreadable folder leaves no step.
        plan.steps.push_back({local_path, remote_path, true, 0});
        reached.walked.insert(identity);
        reached.ancestors.push_back(identity);
        for (const QString &child : names) {
            const QString child_path = QDir(local_path).filePath(child);
            // Children are judged as names a server could list, since each is created there.
            const QString problem = name_problem(child, NameKind::ListedByServer);
            if (!problem.isEmpty()) {
                // The child's kind is looked up only to word the refusal.
                plan.refused.push_back({local_path, child, QFileInfo(child_path).isDir(), problem});
                continue;
            }
            into(child_path, remote_child(remote_path, child), depth + 1);
        }
        reached.ancestors.removeLast();
    }
};

}  // namespace

TransferPlan plan_upload(const QString &local_path, const QString &remote_path, const TransferLog &log,
                         WalkBudget &budget)
{
    TransferPlan plan;
    LocalWalk walk{log, budget, plan, {}};
    // budget is shared with the other sources of the job, so the limits cover the whole job.
    walk.into(local_path, remote_path, 0);
    return plan;
}

TransferPlan plan_download(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log,
                           WalkBudget &budget)
{
    TransferPlan plan;
    ServerWalk walk{client, log, budget, plan.refused, {}};
    // A root whose name could not be created locally is refused at once and nothing below it is
    // listed.
    if (const QString problem = entry_problem(entry, local_component_problem); !problem.isEmpty()) {
        plan.refused.push_back({remote_parent(entry.path), entry.name, entry.is_dir, problem});
        return plan;
    }
    // The root is charged here because list only charges children.
    take(budget, remote_parent(entry.path), step_bytes(entry.path, {}));
    plan_download_into(walk, plan, entry, QString(), 0);
    return plan;
}

namespace {

// The interrupted file of a plan as the remembered record says it.
InterruptedTransfer record_of(const TransferPlan &plan, const TransferPlan::Step &step, const QString &target,
                              const QString &root_target, bool upload, const TransferTally &tally)
{
    InterruptedTransfer r;
    r.upload = upload;
    r.account = tally.control.account;
    // The first step is always the selected item, since each walk pushes it before anything below
    // it.
    r.root_source = plan.steps.front().source;
    r.root_target = root_target;
    r.source = step.source;
    r.target = target;
    r.size = step.size;
    r.modified = step.modified;
    // The bytes this file had reached when it was cut.
    r.done = tally.file_done;
    return r;
}

// A failure or stop mid-file: remembered, so that the same transfer started again goes on
// from here. A record that cannot be written is said in the log; the transfer's own error
// stays what the user reads.
void remember(const TransferTally &tally, const InterruptedTransfer &record, const TransferLog &log)
{
    // Without a store nothing is remembered; a failure to write is only logged, so the transfer's
    // own error is what is thrown.
    if (!tally.control.remembered)
        return;
    try {
        tally.control.remembered->remember(record);
    } catch (const Error &e) {
        if (log)
            log(QStringLiteral("Catatan transfer yang terputus tidak dapat disimpan: ") + e.message());
    }
}

void forget(const TransferTally &tally, bool upload, const TransferPlan &plan, const QString &root_target,
            const TransferLog &log)
{
    // Runs only after every file of the plan finished, so a plan that failed keeps its record for
    // the next run.
    if (!tally.control.remembered || plan.steps.empty())
        return;
    try {
        tally.control.remembered->forget(upload, tally.control.account, plan.steps.front().source, root_target);
    } catch (const Error &e) {
        if (log)
            log(QStringLiteral("Catatan transfer yang terputus tidak dapat diperbarui: ") + e.message());
    }
}

std::optional<QCryptographicHash::Algorithm> hash_algorithm(const QString &name)
{
    // Only these three names are understood; any other algorithm is treated as no checksum.
    if (name == QLatin1String("SHA-256"))
        return QCryptographicHash::Sha256;
    if (name == QLatin1String("SHA-1"))
        return QCryptographicHash::Sha1;
    if (name == QLatin1String("MD5"))
        return QCryptographicHash::Md5;
    return std::nullopt;
}

// A continued file ends checked: its size, then the server's checksum where it offers one.
// Throws when they differ; logs the outcome.
void check_resumed(RemoteClientBase &client, const QString &server_path, const QString &local_path,
                   qint64 expected_size, const TransferLog &log, const TransferTally &tally)
{
    const QString shown = printable_name(server_path);
    std::optional<RemoteHash> hash = client.remote_hash(server_path);
    // The size was already checked by the caller, so without a usable checksum only that is
    // logged.
    if (!hash || !hash_algorithm(hash->algorithm)) {
        if (log)
            log(QStringLiteral("Diperiksa: ukuran ") + shown + QStringLiteral(" sama (") + human_size(double(expected_size))
                + QStringLiteral("); server tidak menawarkan checksum."));
        return;
    }
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("File lokal tidak dapat dibaca untuk diperiksa: ") + file.errorString());
    QCryptographicHash digest(*hash_algorithm(hash->algorithm));
    // Reads in 1 MiB blocks and checks for a stop before each one, so a long check can be stopped.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        tally.check_stop();
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            throw Error(QStringLiteral("File lokal tidak dapat dibaca untuk diperiksa: ") + file.errorString());
        if (n == 0)
            break;
        digest.addData(QByteArrayView(block.constData(), n));
    }
    // toHex gives lowercase hex, compared as text with the server's value.
    const QString ours = QString::fromLatin1(digest.result().toHex());
    if (ours != hash->hex)
        throw Error(QStringLiteral("Isi file yang dilanjutkan berbeda dengan sumbernya (") + hash->algorithm
                    + QStringLiteral(" server ") + hash->hex + QStringLiteral(", lokal ") + ours + QLatin1Char(')'));
    if (log)
        log(QStringLiteral("Diperiksa: ukuran dan ") + hash->algorithm + QStringLiteral(" ") + shown
            + QStringLiteral(" sama dengan server."));
}

// Moves one file from offset on; a server that refuses to start past 0 (an FTP server
// without REST) gets the whole file again, which the log says.
template <typename Move>
void move_from(qint64 &offset, bool &resumed, const QString &source, const TransferLog &log, TransferTally &tally,
               Move &&move)
{
    try {
        move(offset);
    } catch (const ftp::ReplyError &e) {
        // Rethrows when the file started at 0, when bytes already moved past the offset (so the
        // server did start), or when a stop was asked. Example: offset 5000 refused before any
        // byte moved leaves file_done at 5000, so the file is sent again from 0.
        if (offset == 0 || tally.file_done != offset || tally.control.stop_asked())
            throw;
        if (log)
            log(QStringLiteral("Server tidak dapat melanjutkan (") + e.message()
                + QStringLiteral("); dipindah ulang dari awal: ") + printable_name(source));
        // The counters go back to 0 first so progress and any later record match the fresh copy.
        offset = 0;
        resumed = false;
        tally.file_done = 0;
        tally.report(0, tally.file_size);
        move(0);
    }
}

}  // namespace

namespace {

// The files of one plan, in plan order on the client's own connection, or over the extra
// connections the control offers. Each connection keeps a tally of its own (its file under
// way, what it finished); the job's progress is their sum, and they are added to the job's
// tally at the end, also when a failure or a stop ended the files.
template <typename OneFile>
void run_file_steps(RemoteClientBase &client, const std::vector<const TransferPlan::Step *> &files,
                    TransferTally &tally, const TransferLog &log, OneFile &&one_file)
{
    const StreamOptions &streams = tally.control.streams;
    // One connection when extra streams are off, no opener is given, or there are fewer than two
    // files.
    if (streams.streams <= 1 || !streams.open || files.size() < 2) {
        for (const TransferPlan::Step *step : files) {
            tally.check_stop();
            one_file(client, *step, tally);
        }
        return;
    }
    std::mutex mutex;
    std::map<const RemoteClientBase *, std::unique_ptr<TransferTally>> parts;
    std::map<const RemoteClientBase *, TransferCounts> reported;
    // Tallies are made lazily, one per connection and keyed by its address, under the mutex; each
    // copies the job's control so stops and records apply to it.
    const auto part_of = [&](const RemoteClientBase &c) -> TransferTally & {
        std::lock_guard lock(mutex);
        auto &part = parts[&c];
        if (!part) {
            part = std::make_unique<TransferTally>();
            part->control = tally.control;
            part->progress = [&, key = &c](const TransferCounts &mine) {
                std::lock_guard inner(mutex);
                reported[key] = mine;
                // Starts from the job's counts as they stood before these files and adds each
                // connection's last report; the current file shown is the reporting connection's.
                // Example: 10 MB done before, A reporting 3 MB and B 2 MB give 15 MB.
                TransferCounts sum{tally.files_done, tally.files_total, tally.bytes_before, 0, mine.file_done,
                                   mine.file_size};
                for (const auto &[k, counts] : reported) {
                    sum.files_done += counts.files_done;
                    sum.bytes_done += counts.bytes_done;
                }
                sum.bytes_total = std::max(tally.bytes_total, sum.bytes_done);
                if (tally.progress)
                    tally.progress(sum);
            };
        }
        return *part;
    };
    // Whatever ended the files, what they did counts for the job; a file cut by a stop is
    // the one the job reports.
    const auto fold = [&] {
        for (const auto &[key, part] : parts) {
            tally.files_done += part->files_done;
            tally.bytes_before += part->bytes_before;
            if (!part->source.isEmpty() && tally.source.isEmpty()) {
                tally.source = part->source;
                tally.target = part->target;
                tally.file_done = part->file_done;
                tally.file_size = part->file_size;
            }
        }
    };
    StreamOptions options = streams;
    // A caller that gave no refusal handler gets one that logs how many connections are used.
    if (!options.refused && log)
        options.refused = [&log](int used, const QString &why) {
            log(QStringLiteral("Server tidak menerima koneksi tambahan; transfer memakai ") + QString::number(used)
                + QStringLiteral(" koneksi (") + why + QLatin1Char(')'));
        };
    try {
        // index picks the file and c is the connection it runs on, so each file counts into that
        // connection's tally.
        run_over_streams(client, int(files.size()), options, [&](int index, RemoteClientBase &c) {
            TransferTally &part = part_of(c);
            part.check_stop();
            one_file(c, *files[std::size_t(index)], part);
        });
    } catch (...) {
        fold();
        throw;
    }
    fold();
}

// One file of an upload: continued where a remembered cut left it, skipped when an earlier
// run sent it whole.
void upload_one(RemoteClientBase &client, const TransferPlan &plan, const TransferPlan::Step &step,
                const QString &root_target, const TransferLog &log, TransferTally &tally)
{
    // Set before anything moves, so a failure or stop in any later step names this file.
    tally.source = step.source;
    tally.target = step.target;
    tally.file_size = step.size;
    tally.file_done = 0;
    qint64 offset = 0;
    bool resumed = false;
    if (plan.resumes) {
        // An earlier run got this far: what the server holds in full stays, the cut
        // file goes on where it ended when its source is unchanged.
        const std::optional<qint64> there = client.remote_file_size(step.target);
        // Only the exact file the record names can continue; other files of the same root are
        // judged only by size.
        const bool was_cut = plan.resumes->source == step.source && plan.resumes->target == step.target;
        // A cut file missing on the server, or empty there, starts from 0.
        if (was_cut && there && *there > 0) {
            const QString problem = resume_problem(*plan.resumes, step.size, step.modified, *there);
            if (!problem.isEmpty()) {
                if (log)
                    log(QStringLiteral("Tidak dilanjutkan, diunggah ulang dari awal: ") + printable_name(step.source)
                        + QStringLiteral(": ") + problem);
            } else if (!client.can_resume_upload()) {
                if (log)
                    log(QStringLiteral("Server tidak dapat melanjutkan upload; diunggah ulang dari awal: ")
                        + printable_name(step.source));
            } else {
                // Never past what the cut run knew to be held without a gap; nothing
                // certain means a fresh copy into the same file.
                offset = std::min(*there, plan.resumes->done);
                resumed = offset > 0;
            }
        } else if (!was_cut && there == step.size) {
            ++tally.files_done;
            tally.bytes_before += step.size;
            tally.source.clear();
            tally.report(0, 0);
            if (log)
                log(QStringLiteral("Sudah ada di server, dilewati: ") + printable_name(step.target));
            return;
        }
    }
    tally.file_done = offset;
    tally.report(offset, step.size);
    try {
        move_from(offset, resumed, step.source, log, tally, [&](qint64 from) {
            client.upload_file_at(step.source, step.target, from, file_progress(tally, step.size));
        });
        // A continued file is checked by size and, where offered, by checksum, since its start
        // came from an earlier run.
        if (resumed) {
            const std::optional<qint64> stored = client.remote_file_size(step.target);
            if (stored && *stored != step.size)
                throw Error(QStringLiteral("ukuran di server ") + QString::number(*stored) + QStringLiteral(" byte, bukan ")
                            + QString::number(step.size));
            check_resumed(client, step.target, step.source, step.size, log, tally);
        }
    } catch (const Error &e) {
        // A file with bytes counted is remembered, its done clipped to what the client knows the
        // server holds.
        const bool partial = tally.file_done > 0;
        if (partial) {
            InterruptedTransfer record = record_of(plan, step, step.target, root_target, true, tally);
            if (const std::optional<qint64> certain = client.upload_held_for_certain())
                record.done = std::min(record.done, *certain);
            remember(tally, record, log);
        }
        // A stop wins over the failure: it leaves as TransferStopped after the record was written.
        if (tally.control.stop_asked())
            throw TransferStopped();
        // Nothing moved, so there is no partial file to mention.
        if (!partial)
            item_failed(QStringLiteral("Gagal mengunggah"), step.source, e);
        // The server keeps what arrived under the real name: say so, with its size where
        // the connection can still tell it (a broken one fails at once), else what was sent.
        std::optional<qint64> held;
        // Any failure of this query is ignored; the message then falls back to the bytes sent.
        try {
            held = client.remote_file_size(step.target);
        } catch (const std::exception &) {
        }
        throw Error(QStringLiteral("Gagal mengunggah ") + quoted(step.source) + QStringLiteral(": ") + e.message()
                    + QStringLiteral("\nServer menyimpan file sebagian ") + quoted(step.target) + QStringLiteral(" (")
                    + (held ? human_size(double(*held)) + QStringLiteral(" dari ") + human_size(double(step.size))
                            : human_size(double(tally.file_done)) + QStringLiteral(" dari ")
                                  + human_size(double(step.size)) + QStringLiteral(" terkirim"))
                    + QStringLiteral("). Jalankan upload yang sama lagi untuk melanjutkannya."));
    }
    // Success: the file's bytes move into bytes_before and the current-file fields are cleared.
    ++tally.files_done;
    tally.bytes_before += step.size;
    tally.file_done = 0;
    tally.source.clear();
    tally.report(0, 0);
    if (log)
        log((resumed ? QStringLiteral("UPLOAD (dilanjutkan): ") : QStringLiteral("UPLOAD: "))
            + printable_name(step.source) + QStringLiteral(" → ") + printable_name(step.target));
}

}  // namespace

int run_upload(RemoteClientBase &client, const TransferPlan &plan, const TransferLog &log, TransferTally &tally)
{
    if (plan.steps.empty())
        return 0;
    // The first step's target is the root on the server; records are stored and dropped under it.
    const QString root_target = plan.steps.front().target;
    // Folders first, in plan order (parents before children), on the own connection.
    std::vector<const TransferPlan::Step *> files;
    for (const TransferPlan::Step &step : plan.steps) {
        if (!step.is_dir) {
            files.push_back(&step);
            continue;
        }
        tally.check_stop();
        try {
            // A failure here is ignored; it surfaces, if at all, when a file below is uploaded.
            client.mkdir(step.target);
        } catch (const std::exception &) {
        }
    }
    run_file_steps(client, files, tally, log, [&](RemoteClientBase &c, const TransferPlan::Step &step, TransferTally &t) {
        upload_one(c, plan, step, root_target, log, t);
    });
    // Reached only when every file finished, so a failure or stop keeps the record.
    forget(tally, true, plan, root_target, log);
    return int(plan.steps.size());
}

namespace {

// One file of a download: into its part file, continued where a remembered cut left it,
// then under its name once the size is right.
bool download_one(RemoteClientBase &client, const TransferPlan &plan, const TransferPlan::Step &step,
                  const QString &local, const QString &root, const TransferLog &log, TransferTally &tally)
{
    // The download always goes into the part file and takes the final name only at the end.
    const QString part = download_part_path(local);
    qint64 offset = 0;
    bool resumed = false;
    if (plan.resumes) {
        const QFileInfo final_info(local);
        // An earlier run's complete file is counted and skipped; run_download sees files_done
        // change and does no more bookkeeping.
        if (final_info.exists() && final_info.size() == step.size) {
            ++tally.files_done;
            tally.bytes_before += step.size;
            tally.report(0, 0);
            if (log)
                log(QStringLiteral("Sudah diunduh, dilewati: ") + printable_name(local));
            return false;
        }
        const QFileInfo part_info(part);
        // Continues from the part file's own length, not the record's done, since the part file is
        // what exists on disk.
        if (plan.resumes->source == step.source && part_info.exists() && part_info.size() > 0) {
            const QString problem = resume_problem(*plan.resumes, step.size, step.modified, part_info.size());
            if (problem.isEmpty()) {
                offset = part_info.size();
                resumed = true;
            } else if (log) {
                log(QStringLiteral("Tidak dilanjutkan, diunduh ulang dari awal: ") + printable_name(step.source)
                    + QStringLiteral(": ") + problem);
            }
        }
    }
    tally.file_done = offset;
    tally.report(offset, step.size);
    try {
        move_from(offset, resumed, step.source, log, tally, [&](qint64 from) {
            client.download_file_at(step.source, part, from, file_progress(tally, step.size));
        });
        // The part file's size on disk must equal the listed size before it may take the final
        // name.
        const qint64 got = QFileInfo(part).size();
        if (got != step.size)
            throw Error(QStringLiteral("ukuran yang diterima ") + QString::number(got) + QStringLiteral(" byte, bukan ")
                        + QString::number(step.size));
        if (resumed)
            check_resumed(client, step.source, part, step.size, log, tally);
        if (const std::error_code ec = rename_no_replace(part, local))
            throw Error(QStringLiteral("File lokal ") + quoted(QDir::toNativeSeparators(local))
                        + QStringLiteral(" tidak dapat diberi nama: ") + error_code_text(ec));
    } catch (const Error &e) {
        // Remembered whenever a part file exists, with done from the tally.
        if (QFileInfo::exists(part))
            remember(tally, record_of(plan, step, local, root, false, tally), log);
        if (tally.control.stop_asked())
            throw TransferStopped();
        QString text = QStringLiteral("Gagal mengunduh ") + quoted(step.source) + QStringLiteral(": ") + e.message();
        if (QFileInfo::exists(part))
            text += QStringLiteral("\nBagian yang sudah diterima (") + human_size(double(QFileInfo(part).size()))
                    + QStringLiteral(" dari ") + human_size(double(step.size)) + QStringLiteral(") disimpan di ")
                    + quoted(QDir::toNativeSeparators(part))
                    + QStringLiteral(". Jalankan download yang sama lagi untuk melanjutkannya.");
        // Always throws: the cause, plus where the part file lies when one was left.
        throw Error(text);
    }
    return resumed;
}

}  // namespace

int run_download(RemoteClientBase &client, const TransferPlan &plan, const QString &local_root,
                 const TransferLog &log, TransferTally &tally, const WalkLimits &limits)
{
    if (plan.steps.empty())
        return 0;
    // +1 for the separator between the root and what goes below it.
    if (local_length(local_root) + 1 + plan.longest_target > limits.local_path)
        limit_reached(plan.steps.front().source, QStringLiteral("jalur lokal akan lebih dari ")
                                                     + QString::number(limits.local_path) + QStringLiteral(" byte"));
    // Folders first, in plan order (parents before children); then the files.
    std::vector<const TransferPlan::Step *> files;
    for (const TransferPlan::Step &step : plan.steps) {
        // An empty target is the root step itself, so a single selected file lands at local_root.
        const QString local = step.target.isEmpty() ? local_root : local_root + QLatin1Char('/') + step.target;
        if (!step.is_dir) {
            files.push_back(&step);
            continue;
        }
        tally.check_stop();
        std::error_code ec;
        // Existing folders are no error; any other failure stops the whole download.
        std::filesystem::create_directories(to_fs(local), ec);
        if (ec)
            throw Error(QStringLiteral("Folder lokal ") + quoted(QDir::toNativeSeparators(local))
                        + QStringLiteral(" tidak dapat dibuat: ") + error_code_text(ec));
    }
    run_file_steps(client, files, tally, log, [&](RemoteClientBase &c, const TransferPlan::Step &step, TransferTally &t) {
        const QString local = step.target.isEmpty() ? local_root : local_root + QLatin1Char('/') + step.target;
        t.source = step.source;
        t.target = local;
        t.file_size = step.size;
        // download_one raises files_done itself only when it skipped the file, which this
        // comparison detects.
        const qint64 files_before = t.files_done;
        const bool resumed = download_one(c, plan, step, local, local_root, log, t);
        if (t.files_done != files_before) {
            t.source.clear();
            return;  // kept from the earlier run
        }
        ++t.files_done;
        t.bytes_before += step.size;
        t.file_done = 0;
        t.source.clear();
        t.report(0, 0);
        if (log)
            log((resumed ? QStringLiteral("DOWNLOAD (dilanjutkan): ") : QStringLiteral("DOWNLOAD: "))
                + printable_name(step.source) + QStringLiteral(" → ") + printable_name(local));
    });
    forget(tally, false, plan, local_root, log);
    return int(plan.steps.size());
}

namespace {

// Runs body; a stop (or a failure that a stop caused, such as sockets shut) ends in an
// outcome that says what stands instead of an error.
template <typename Body>
TransferOutcome run_stoppable(TransferTally &tally, Body &&body)
{
    // Only an Error thrown while a stop is asked becomes a stopped outcome; other errors and
    // exceptions propagate.
    TransferOutcome outcome;
    try {
        outcome.count = body();
    } catch (const Error &) {
        if (!tally.control.stop_asked())
            throw;
        outcome.stopped = true;
        outcome.cut_source = tally.source;
        outcome.cut_target = tally.target;
        outcome.cut_done = tally.file_done;
        outcome.cut_size = tally.file_size;
    }
    // Read after body ends either way, so a stopped outcome counts the files finished before the
    // stop.
    outcome.files_done = tally.files_done;
    outcome.files_total = tally.files_total;
    return outcome;
}

}  // namespace

TransferJob plan_upload_job(const QStringList &sources, const QString &destination, QSet<QString> used,
                            const TransferLog &log, const WalkLimits &limits,
                            const std::vector<InterruptedTransfer> &interrupted)
{
    TransferJob job;
    WalkBudget budget{limits};
    // used may already hold names on the server; taken holds only names given out by this job, so
    // two sources never continue into the same server item.
    QSet<QString> taken;  // names this job gives out
    for (const QString &source : sources) {
        // The server item an interrupted run of this upload made, when it is still there.
        std::optional<InterruptedTransfer> resumes;
        for (const InterruptedTransfer &r : interrupted) {
            const QString name = remote_name(r.root_target);
            // A record matches when it is an upload of this source into this destination, its name
            // is still on the server and no earlier source took it; the last matching record wins.
            if (r.upload && r.root_source == source && remote_parent(r.root_target) == remote_norm(destination)
                && used.contains(case_fold(name)) && !taken.contains(case_fold(name)))
                resumes = r;
        }
        const QString name = resumes ? remote_name(resumes->root_target)
                                     : unique_name_in_set(QFileInfo(source).fileName(), used);
        // Reserved before the existence test, but a missing source throws, ending planning.
        used.insert(case_fold(name));
        taken.insert(case_fold(name));
        // exists() is false for a broken link, so a link alone still reaches the walk, which logs
        // it.
        if (!QFileInfo(source).exists() && !QFileInfo(source).isSymLink())
            throw Error(QStringLiteral("Item lokal tidak ditemukan: ") + quoted(QDir::toNativeSeparators(source)));
        TransferPlan plan = plan_upload(source, remote_child(destination, name), log, budget);
        plan.resumes = resumes;
        if (resumes && log)
            log(QStringLiteral("Melanjutkan upload yang terputus ke ") + printable_name(resumes->root_target));
        // Refusals move up to the job, leaving each plan only its steps.
        job.refused.insert(job.refused.end(), plan.refused.begin(), plan.refused.end());
        plan.refused.clear();
        job.plans.push_back(std::move(plan));
    }
    return job;
}

TransferOutcome run_upload_job(RemoteClientBase &client, const TransferJob &job, const TransferLog &log,
                               const TransferProgress &progress, const TransferControl &control)
{
    TransferTally tally{.files_total = job.files(), .progress = progress, .bytes_total = job.bytes(), .control = control};
    // Reports zero progress with the totals before anything moves.
    tally.report(0, 0);
    return run_stoppable(tally, [&] {
        int count = 0;
        for (const TransferPlan &plan : job.plans)
            count += run_upload(client, plan, log, tally);
        return count;
    });
}

TransferJob plan_download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries,
                              const TransferLog &log, const WalkLimits &limits)
{
    TransferJob job;
    WalkBudget budget{limits};
    for (const RemoteEntry &entry : entries) {
        TransferPlan plan = plan_download(client, entry, log, budget);
        job.refused.insert(job.refused.end(), plan.refused.begin(), plan.refused.end());
        plan.refused.clear();
        // Empty plans are dropped together with their entry, so plans and entries stay at the same
        // index, which run_download_job relies on.
        if (plan.steps.empty())
            continue;
        job.plans.push_back(std::move(plan));
        job.entries.push_back(entry);
    }
    return job;
}

TransferOutcome run_download_job(RemoteClientBase &client, const TransferJob &job, const QString &folder,
                                 const TransferLog &log, const TransferProgress &progress, const WalkLimits &limits,
                                 const TransferControl &control)
{
    // Every plan against its likely root first, so no path found too long midway.
    for (size_t i = 0; i < job.plans.size(); ++i) {
        // The likely root is the entry's name in folder, checked before any writing; a resumed or
        // renamed root may differ.
        const QString root = QDir(folder).filePath(job.entries[i].name);
        if (local_length(root) + 1 + job.plans[i].longest_target > limits.local_path)
            limit_reached(job.entries[i].path, QStringLiteral("jalur lokal akan lebih dari ")
                                                   + QString::number(limits.local_path) + QStringLiteral(" byte"));
    }
    TransferTally tally{.files_total = job.files(), .progress = progress, .bytes_total = job.bytes(), .control = control};
    tally.report(0, 0);
    QString problem;
    const std::vector<InterruptedTransfer> interrupted =
        control.remembered ? control.remembered->load(&problem) : std::vector<InterruptedTransfer>{};
    if (!problem.isEmpty() && log)
        log(problem);
    return run_stoppable(tally, [&] {
        int count = 0;
        QSet<QString> taken;
        for (size_t i = 0; i < job.plans.size(); ++i) {
            // A copy, because resumes is set per run and the job is const.
            TransferPlan plan = job.plans[i];
            const QString wanted = QDir(folder).filePath(job.entries[i].name);
            // The folder or file an interrupted run of this download used goes on; anything
            // else gets a name free on disk now, so an earlier entry's counts as taken.
            QString target;
            for (const InterruptedTransfer &r : interrupted) {
                // A record matches when it is a download from this account of this entry into the
                // same folder, not already used by this job, and its target or part file is still
                // on disk; the last match wins.
                if (!r.upload && r.account == control.account && r.root_source == job.entries[i].path
                    && QFileInfo(r.root_target).absolutePath() == QFileInfo(wanted).absolutePath()
                    && !taken.contains(r.root_target)
                    && (QFileInfo::exists(r.root_target) || QFileInfo::exists(download_part_path(r.root_target)))) {
                    target = r.root_target;
                    plan.resumes = r;
                }
            }
            if (target.isEmpty())
                target = unique_local_destination(wanted);
            else if (log)
                log(QStringLiteral("Melanjutkan download yang terputus ke ") + printable_name(target));
            // Recorded so a later entry cannot continue into the same root.
            taken.insert(target);
            count += run_download(client, plan, target, log, tally, limits);
        }
        return count;
    });
}

int upload_job(RemoteClientBase &client, const QStringList &sources, const QString &destination,
               QSet<QString> used, const TransferLog &log, const TransferProgress &progress)
{
    const TransferJob job = plan_upload_job(sources, destination, std::move(used), log);
    // Any refused item stops the job before anything is written.
    if (!job.refused.empty())
        throw RefusedItemsError(job.refused);
    return run_upload_job(client, job, log, progress).count;
}

int download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const QString &folder,
                 const TransferLog &log, const TransferProgress &progress)
{
    const TransferJob job = plan_download_job(client, entries, log);
    if (!job.refused.empty())
        throw RefusedItemsError(job.refused);
    return run_download_job(client, job, folder, log, progress).count;
}

namespace {

// True when entry, a folder, was removed in full (nothing in it refused).
bool plan_delete_into(ServerWalk &walk, const RemoteEntry &entry, const QString &parent_identity, int depth,
                      std::vector<RemoteEntry> &order)
{
    // Files and links are deleted as files, so a link goes itself and not what it leads to.
    if (!entry.is_dir || entry.is_link) {
        // A link goes itself, whatever it leads to.
        RemoteEntry item = entry;
        item.is_dir = false;
        order.push_back(item);
        return true;
    }
    const QString identity = walk.identity_of(entry);
    // Reached again, or reached where its own path does not lead: only a link does that.
    const QLatin1String by_path("path:");
    // Example: parent "path:/a" and entry "b" give "path:/a/b", a real folder; an identity
    // "path:/x/y" can only be reached through a link. Compared case-folded.
    const bool through_link =
        walk.reached.check(identity) != Reached::New
        || (identity.startsWith(by_path) && parent_identity.startsWith(by_path)
            && case_fold(identity.mid(by_path.size()))
                   != case_fold(remote_child(parent_identity.mid(by_path.size()), entry.name)));
    if (through_link) {
        RemoteEntry item = entry;
        item.is_dir = false;
        order.push_back(item);
        return true;
    }
    check_depth(walk.budget, entry.path, depth + 1);
    // Names here are judged as the server lists them, since they are only deleted there.
    const auto children = walk.list(entry, listed_name_problem);
    if (!children)
        return false;
    if (!identity.isEmpty()) {
        walk.reached.walked.insert(identity);
        walk.reached.ancestors.push_back(identity);
    }
    bool whole = true;
    for (const RemoteEntry &child : *children) {
        if (!child.names_itself()) {
            walk.refuse(entry.path, child);
            whole = false;
            continue;
        }
        // The call comes first so the walk continues below every child even after a refusal.
        whole = plan_delete_into(walk, child, identity, depth + 1, order) && whole;
    }
    if (!identity.isEmpty())
        walk.reached.ancestors.removeLast();
    if (!whole) {
        // A folder not emptied in full is refused and kept, though its deletable children are
        // already in order and are removed.
        walk.refused.push_back({remote_parent(entry.path), entry.name, true,
                                QStringLiteral("tidak dihapus karena memuat item yang ditolak")});
        return false;
    }
    // Added after its children, so a folder is removed only once emptied.
    order.push_back(entry);
    return true;
}

}  // namespace

std::vector<RemoteEntry> plan_delete(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log,
                                     WalkBudget &budget, std::vector<RefusedItem> &refused)
{
    std::vector<RemoteEntry> order;
    // A root with an unfit name is refused at once and nothing below it is listed.
    if (const QString problem = entry_problem(entry, listed_name_problem); !problem.isEmpty()) {
        refused.push_back({remote_parent(entry.path), entry.name, entry.is_dir, problem});
        return order;
    }
    ServerWalk walk{client, log, budget, refused, {}};
    take(budget, remote_parent(entry.path), step_bytes(entry.path, entry.name));
    // The folder holding the selected one, so a selected link is told from a folder too.
    QString parent_identity;
    // Only a real folder without a server identity needs its parent's path identity; a failure
    // other than a lost connection leaves it empty, which turns off the path comparison.
    if (entry.is_dir && !entry.is_link && entry.identity.isEmpty()) {
        RemoteEntry parent;
        parent.path = remote_parent(entry.path);
        try {
            parent_identity = walk.identity_of(parent);
        } catch (const ftp::ConnectionError &) {
            throw;
        } catch (const Error &) {
        }
    }
    plan_delete_into(walk, entry, parent_identity, 0, order);
    return order;
}

int run_delete(RemoteClientBase &client, const std::vector<RemoteEntry> &order, const TransferLog &log,
               TransferTally &tally)
{
    for (const RemoteEntry &entry : order) {
        tally.report(0, 0);
        // Progress is reported before the stop check, so each item already removed shows before a
        // stop ends the run.
        tally.check_stop();
        try {
            if (entry.is_dir)
                client.remove_dir(entry.path);
            else
                client.remove_file(entry.path);
        } catch (const Error &e) {
            item_failed(QStringLiteral("Gagal menghapus"), entry.path, e);
        }
        // files_done counts items here, folders included.
        ++tally.files_done;
        if (log)
            log((entry.is_dir ? QStringLiteral("RMDIR server: ") : QStringLiteral("DELETE server: "))
                + printable_name(entry.path));
    }
    tally.report(0, 0);
    return int(order.size());
}

DeleteJob plan_delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const TransferLog &log,
                          const WalkLimits &limits)
{
    DeleteJob job;
    WalkBudget budget{limits};
    for (const RemoteEntry &entry : entries) {
        std::vector<RemoteEntry> order = plan_delete(client, entry, log, budget, job.refused);
        // Roots that yielded nothing, such as refused ones, add no plan.
        if (!order.empty())
            job.plans.push_back(std::move(order));
    }
    return job;
}

TransferOutcome run_delete_job(RemoteClientBase &client, const DeleteJob &job, const TransferLog &log,
                               const TransferProgress &progress, const TransferControl &control)
{
    int total = 0;
    // The total is every item to remove, the count the bar shows for a deletion.
    for (const auto &plan : job.plans)
        total += int(plan.size());
    TransferTally tally{.files_total = total, .progress = progress, .control = control};
    return run_stoppable(tally, [&] {
        int count = 0;
        for (const auto &plan : job.plans)
            count += run_delete(client, plan, log, tally);
        return count;
    });
}

int delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const TransferLog &log,
               const TransferProgress &progress)
{
    const DeleteJob job = plan_delete_job(client, entries, log);
    // Any refused item stops the job before anything is removed.
    if (!job.refused.empty())
        throw RefusedItemsError(job.refused);
    return run_delete_job(client, job, log, progress).count;
}

}  // namespace kelvarin
