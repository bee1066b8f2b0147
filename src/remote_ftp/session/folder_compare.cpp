/*
 * Compares a local folder with a server folder name by name and gives each side's row a mark with
 * a rule text for Detail. listing_precision and effective_tolerance set how finely server times
 * can be trusted, compare_times orders two times under those rules, and judge_pair turns time and
 * size into marks. compare_listings does this for one folder level, matching names exactly and
 * then by case fold. compare_trees walks both trees depth first, listing server folders in batches
 * and asking file times when a listing has none; top_level_marks and compare_summary then condense
 * the items for a folder view and the status line.
 */
#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/session/transfer_resume.h"

#include <QDir>
#include <QFileInfo>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <cmath>
#include <algorithm>
#include <deque>
#include <utility>

#include "files/file_kinds.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

// The closing return covers a value outside the listed enumerators, for which the switch matches
// no case.
QString compare_mark_text(CompareMark mark)
{
    switch (mark) {
    case CompareMark::None: return {};
    case CompareMark::OnlyHere: return QStringLiteral("hanya di sini");
    case CompareMark::NewerHere: return QStringLiteral("lebih baru di sini");
    case CompareMark::OlderHere: return QStringLiteral("lebih lama di sini");
    case CompareMark::Same: return QStringLiteral("sama");
    case CompareMark::DifferentSize: return QStringLiteral("ukuran berbeda");
    case CompareMark::CaseOnly: return QStringLiteral("beda huruf besar/kecil saja");
    case CompareMark::KindDiffers: return QStringLiteral("file di satu sisi, folder di sisi lain");
    case CompareMark::ContentDiffers: return QStringLiteral("isi folder berbeda");
    }
    return {};
}

QString compare_mark_sign(CompareMark mark)
{
    switch (mark) {
    case CompareMark::None: return {};
    case CompareMark::OnlyHere: return QStringLiteral("+");
    case CompareMark::NewerHere: return QStringLiteral("\u25B2");  // ▲
    case CompareMark::OlderHere: return QStringLiteral("\u25BC");  // ▼
    case CompareMark::Same: return QStringLiteral("=");
    case CompareMark::DifferentSize: return QStringLiteral("\u2260");  // ≠
    case CompareMark::CaseOnly: return QStringLiteral("Aa");
    case CompareMark::KindDiffers: return QStringLiteral("\u25C6");  // ◆
    case CompareMark::ContentDiffers: return QStringLiteral("*");
    }
    return {};
}

// Every mark except None; a static, so the returned reference stays valid for any caller.
const std::vector<CompareMark> &compare_marks_in_legend()
{
    static const std::vector<CompareMark> marks = {CompareMark::OnlyHere,      CompareMark::NewerHere,
                                                   CompareMark::OlderHere,     CompareMark::Same,
                                                   CompareMark::DifferentSize, CompareMark::CaseOnly,
                                                   CompareMark::KindDiffers,   CompareMark::ContentDiffers};
    return marks;
}

// Returns Seconds at the first timed file off a whole minute. Folders and untimed files are
// skipped, and if none is timed the result is Unknown. For example, times 120, 180 and 240 give
// Minutes; 120, 120 and 180 give only two distinct times and so Seconds; a 125 anywhere gives
// Seconds at once.
TimePrecision listing_precision(const std::vector<RemoteEntry> &entries)
{
    // Files written together share a time, so only distinct times count as evidence; three
    // of them on whole minutes by chance is rare enough to take as a listing without seconds.
    QSet<double> minutes;
    bool timed = false;
    for (const RemoteEntry &e : entries) {
        if (e.is_dir || !e.modified)
            continue;
        timed = true;
        if (std::fmod(*e.modified, 60.0) != 0.0)
            return TimePrecision::Seconds;
        // Three distinct times already decide Minutes, so the set stops growing there.
        if (minutes.size() < 3)
            minutes.insert(*e.modified);
    }
    if (!timed)
        return TimePrecision::Unknown;
    return minutes.size() >= 3 ? TimePrecision::Minutes : TimePrecision::Seconds;
}

// A negative tolerance counts as zero. With a minutes-only server it is rounded up to whole
// minutes, at least one: 2 gives ceil(2/60)=1, so 60; 90 gives ceil(1.5)=2, so 120; 0 still gives
// 60. Other precisions use the clamped value unchanged.
double effective_tolerance(const TimeRules &rules)
{
    const double tolerance = std::max(0.0, rules.tolerance);
    if (rules.server == TimePrecision::Minutes)
        return std::max(1.0, std::ceil(tolerance / 60.0)) * 60.0;
    return tolerance;
}

namespace {

// Whole minutes of at least 60 seconds read as minutes, so 120 gives "2 menit"; 90 and 30 stay in
// seconds, printed with up to six significant digits (2.5 gives "2.5").
QString seconds_text(double seconds)
{
    if (seconds >= 60.0 && std::fmod(seconds, 60.0) == 0.0)
        return QString::number(qint64(seconds / 60.0)) + QStringLiteral(" menit");
    return QString::number(seconds, 'g', 6) + QStringLiteral(" detik");
}

}  // namespace

QString tolerance_text(const TimeRules &rules)
{
    QString text = QStringLiteral("Toleransi waktu: ") + seconds_text(effective_tolerance(rules));
    if (rules.server == TimePrecision::Minutes)
        text += QStringLiteral(" (waktu server tanpa detik)");
    else if (rules.server == TimePrecision::Unknown)
        text += QStringLiteral(" (server tidak memberi waktu)");
    return text;
}

// A missing time on either side, or a server of Unknown precision, leaves order empty. The rule
// names the local side only when the local time is missing; every other case names the server.
TimeVerdict compare_times(std::optional<double> local, std::optional<double> server, const TimeRules &rules)
{
    TimeVerdict verdict;
    if (!local || !server || rules.server == TimePrecision::Unknown) {
        verdict.rule = QStringLiteral("waktu tidak diketahui di ") +
                       (!local ? QStringLiteral("sisi lokal") : QStringLiteral("server"));
        return verdict;
    }
    const double tolerance = effective_tolerance(rules);
    double a = *local;
    double b = *server;
    QString how;
    // Both sides are floored to their minute before subtracting. For example, local 125 and server
    // 60 become 120 and 60, a difference of 60; with the 60-second tolerance this gives order 0.
    if (rules.server == TimePrecision::Minutes) {
        // The listing cut the seconds off: compare whole minutes on both sides.
        a = std::floor(a / 60.0) * 60.0;
        b = std::floor(b / 60.0) * 60.0;
        how = QStringLiteral(", dibandingkan per menit");
    }
    const double difference = a - b;
    // A positive difference means the local time is later, so 1; the tolerance bound is inclusive.
    verdict.order = std::fabs(difference) <= tolerance ? 0 : (difference > 0 ? 1 : -1);
    // The text reports the raw difference rounded, not the floored one, so the example above reads
    // 65 seconds while the order is 0.
    verdict.rule = QStringLiteral("selisih waktu ") + seconds_text(std::round(std::fabs(*local - *server))) +
                   QStringLiteral(", toleransi ") + seconds_text(tolerance) + how + QStringLiteral(" (waktu server: ") +
                   rules.server_source + QLatin1Char(')');
    return verdict;
}

namespace {

// The full case fold, the same as case_fold; an ASCII name's is its lower case, made
// without the ICU call that would dominate a compare of 100,000 names.
QString fold_name(const QString &name)
{
    for (const QChar c : name)
        if (c.unicode() >= 0x80)
            return case_fold(name);
    return name.toLower();
}

// Gives each size twice, as human_size's text and as an exact byte count.
QString size_words(qint64 local, qint64 server)
{
    return QStringLiteral("ukuran lokal ") + file_preview::human_size(local) + QStringLiteral(" (") +
           QString::number(local) + QStringLiteral(" byte), server ") + file_preview::human_size(server) +
           QStringLiteral(" (") + QString::number(server) + QStringLiteral(" byte)");
}

// Needs both item.local and item.remote set. The checks run in order: kind mismatch, folders, then
// size together with time. A later check never overrides an earlier one.
void judge_pair(ComparedItem &item, const TimeRules &rules)
{
    const LocalEntry &l = *item.local;
    const RemoteEntry &r = *item.remote;
    if (l.is_dir != r.is_dir) {
        item.local_mark = item.server_mark = CompareMark::KindDiffers;
        item.rule = l.is_dir ? QStringLiteral("folder di lokal, file di server")
                             : QStringLiteral("file di lokal, folder di server");
        return;
    }
    if (l.is_dir) {
        item.local_mark = item.server_mark = CompareMark::Same;
        item.rule = QStringLiteral("folder ada di kedua sisi");
        return;
    }
    const TimeVerdict verdict = compare_times(l.modified, r.modified, rules);
    const bool same_size = l.size == r.size;
    // Differing sizes only give DifferentSize when the times do not order the pair (missing, or
    // within tolerance). When the times do order it, Newer or Older wins: sizes 10 and 12 with the
    // local file 100 s later at tolerance 2 give NewerHere, and the rule adds both sizes.
    if (!same_size && (!verdict.order || *verdict.order == 0)) {
        item.local_mark = item.server_mark = CompareMark::DifferentSize;
        item.rule = size_words(l.size, r.size) + QStringLiteral("; ") + verdict.rule;
        return;
    }
    // Equal sizes with unordered times count as Same, including when a time is missing.
    if (!verdict.order || *verdict.order == 0) {
        item.local_mark = item.server_mark = CompareMark::Same;
        item.rule = QStringLiteral("ukuran sama; ") + verdict.rule;
        return;
    }
    const bool local_newer = *verdict.order > 0;
    item.local_mark = local_newer ? CompareMark::NewerHere : CompareMark::OlderHere;
    // The server row always shows the mirror of the local row's mark.
    item.server_mark = local_newer ? CompareMark::OlderHere : CompareMark::NewerHere;
    item.rule = (local_newer ? QStringLiteral("lokal lebih baru; ") : QStringLiteral("server lebih baru; ")) +
                verdict.rule + QStringLiteral("; ") +
                (same_size ? QStringLiteral("ukuran sama") : size_words(l.size, r.size));
}

}  // namespace

// Exact names are looked up first. The fold maps are built lazily, at most once each, through
// std::exchange, so listings whose names all match exactly never fold. If several names share a
// key, QHash::insert keeps the last index.
std::vector<ComparedItem> compare_listings(const std::vector<LocalEntry> &local,
                                           const std::vector<RemoteEntry> &server, const TimeRules &rules,
                                           const QString &prefix)
{
    QHash<QString, int> server_by_name;
    server_by_name.reserve(qsizetype(server.size()));
    for (int i = 0; i < int(server.size()); ++i)
        server_by_name.insert(server[i].name, i);
    // The server pass skips these names, because the local pass already emitted an item for each
    // exact pair.
    QSet<QString> local_names;
    local_names.reserve(qsizetype(local.size()));
    for (const LocalEntry &l : local)
        local_names.insert(l.name);
    // Folded names of a side, made only once a name of the other side has no exact match.
    QHash<QString, int> server_by_fold;
    QHash<QString, int> local_by_fold;
    bool server_folded = false;
    bool local_folded = false;
    const auto folded_server = [&]() -> const QHash<QString, int> & {
        if (!std::exchange(server_folded, true))
            for (int i = 0; i < int(server.size()); ++i)
                server_by_fold.insert(fold_name(server[i].name), i);
        return server_by_fold;
    };
    const auto folded_local = [&]() -> const QHash<QString, int> & {
        if (!std::exchange(local_folded, true))
            for (int i = 0; i < int(local.size()); ++i)
                local_by_fold.insert(fold_name(local[i].name), i);
        return local_by_fold;
    };

    std::vector<ComparedItem> items;
    items.reserve(local.size() + server.size());
    for (const LocalEntry &l : local) {
        // A transfer's part file is no item of either side: never compared, sent or deleted.
        if (is_part_file_name(l.name))
            continue;
        ComparedItem item;
        item.relative = prefix + l.name;
        item.local = l;
        if (const auto found = server_by_name.constFind(l.name); found != server_by_name.constEnd()) {
            item.remote = server[*found];
            judge_pair(item, rules);
        } else if (const auto other = folded_server().constFind(fold_name(l.name)); other != server_by_fold.constEnd()) {
            item.local_mark = CompareMark::CaseOnly;
            item.other_case_name = server[*other].name;
            item.rule = QStringLiteral("server punya \"") + printable_name(item.other_case_name) +
                        QStringLiteral("\": nama sama kecuali huruf besar/kecil, tidak digabung");
        } else {
            item.local_mark = CompareMark::OnlyHere;
            item.rule = QStringLiteral("tidak ada di server");
        }
        items.push_back(std::move(item));
    }
    // Only server names with no exact local match remain here; part files are skipped on this side
    // too.
    for (const RemoteEntry &r : server) {
        if (local_names.contains(r.name) || is_part_file_name(r.name))
            continue;
        ComparedItem item;
        item.relative = prefix + r.name;
        item.remote = r;
        if (const auto other = folded_local().constFind(fold_name(r.name)); other != local_by_fold.constEnd()) {
            item.server_mark = CompareMark::CaseOnly;
            item.other_case_name = local[*other].name;
            item.rule = QStringLiteral("lokal punya \"") + printable_name(item.other_case_name) +
                        QStringLiteral("\": nama sama kecuali huruf besar/kecil, tidak digabung");
        } else {
            item.server_mark = CompareMark::OnlyHere;
            item.rule = QStringLiteral("tidak ada di folder lokal");
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Relies on a folder's item coming before anything below it, as compare_trees produces. Only
// top-level folders present on both sides are tracked. A deeper item is attributed to its first
// path component, so "docs/a/x.txt" counts for "docs". The first differing item sets
// ContentDiffers and its rule; later ones leave them as they are. Items below a folder held by one
// side only are dropped.
std::vector<ComparedItem> top_level_marks(const std::vector<ComparedItem> &items)
{
    std::vector<ComparedItem> top;
    QHash<QString, std::size_t> folder_at;
    for (const ComparedItem &item : items) {
        const qsizetype slash = item.relative.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            if (item.local && item.remote && item.local->is_dir && item.remote->is_dir)
                folder_at.insert(item.relative, top.size());
            top.push_back(item);
            continue;
        }
        // A server-only item (local_mark None) counts as differing, because only Same on both rows
        // passes.
        const bool differs = item.local_mark != CompareMark::Same || item.server_mark != CompareMark::Same;
        const auto at = folder_at.constFind(item.relative.left(slash));
        if (!differs || at == folder_at.constEnd())
            continue;
        ComparedItem &folder = top[*at];
        if (folder.local_mark != CompareMark::ContentDiffers) {
            folder.local_mark = folder.server_mark = CompareMark::ContentDiffers;
            folder.rule = QStringLiteral("isi berbeda, misalnya \"") + printable_name(item.relative) +
                          QStringLiteral("\": ") + item.rule;
        }
    }
    return top;
}

// Counts by local_mark. OlderHere on the local row means the server is newer. Server-only items
// carry None locally and are counted from server_mark, so a case pair adds two to cased, one per
// pass. Zero counts are omitted, and the parts keep this fixed order.
QString compare_summary(const std::vector<ComparedItem> &items)
{
    int same = 0, only_local = 0, only_server = 0, newer_local = 0, newer_server = 0, sized = 0, cased = 0,
        kind = 0, content = 0;
    for (const ComparedItem &item : items) {
        switch (item.local_mark) {
        case CompareMark::Same: ++same; break;
        case CompareMark::OnlyHere: ++only_local; break;
        case CompareMark::NewerHere: ++newer_local; break;
        case CompareMark::OlderHere: ++newer_server; break;
        case CompareMark::DifferentSize: ++sized; break;
        case CompareMark::CaseOnly: ++cased; break;
        case CompareMark::KindDiffers: ++kind; break;
        case CompareMark::ContentDiffers: ++content; break;
        case CompareMark::None:
            if (item.server_mark == CompareMark::OnlyHere)
                ++only_server;
            else if (item.server_mark == CompareMark::CaseOnly)
                ++cased;
            break;
        }
    }
    QStringList parts;
    auto add = [&](int n, const char *words) {
        if (n > 0)
            parts << QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(words);
    };
    add(same, "sama");
    add(newer_local, "lebih baru di lokal");
    add(newer_server, "lebih baru di server");
    add(sized, "ukuran berbeda");
    add(only_local, "hanya di lokal");
    add(only_server, "hanya di server");
    add(content, "folder dengan isi berbeda");
    add(cased, "beda huruf besar/kecil saja");
    add(kind, "file lawan folder");
    return parts.isEmpty() ? QStringLiteral("tidak ada item") : parts.join(QStringLiteral(", "));
}

// Entries come unsorted and include hidden and system files. QFileInfo follows links for kind,
// size and time. Modified times are seconds with a millisecond fraction, and folders get size 0. A
// missing or unreadable folder throws.
std::vector<LocalEntry> list_local_folder(const QString &folder, QStringList *links)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        throw Error(QStringLiteral("Folder lokal \"") + QDir::toNativeSeparators(folder) +
                    QStringLiteral("\" tidak dapat dibaca."));
    std::vector<LocalEntry> entries;
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    entries.reserve(std::size_t(infos.size()));
    for (const QFileInfo &info : infos) {
        if (info.isSymLink() && !info.exists())
            continue;  // leads nowhere: nothing to compare or send
        LocalEntry e;
        e.path = info.filePath();
        e.name = info.fileName();
        e.is_dir = info.isDir();
        e.size = e.is_dir ? 0 : info.size();
        e.modified = double(info.lastModified().toMSecsSinceEpoch()) / 1000.0;
        // Only links to folders are recorded; a link to a file is compared as the file it leads
        // to.
        if (links && e.is_dir && info.isSymLink())
            links->push_back(e.name);
        entries.push_back(std::move(e));
    }
    return entries;
}

namespace {

// local and server say which side holds the folder, so a folder on one side only is listed on that
// side alone. Its other side stays empty, making every entry OnlyHere.
struct PendingFolder {
    QString relative;  // "" for the roots, else "a/b"
    bool local = false;
    bool server = false;
    int depth = 0;
};

// True only when some file's time is off a whole minute. listing_precision can also return Seconds
// with fewer than three distinct whole-minute times, and this check tells the two apart.
bool shows_seconds(const std::vector<RemoteEntry> &entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const RemoteEntry &e) {
        return !e.is_dir && e.modified && std::fmod(*e.modified, 60.0) != 0.0;
    });
}


}  // namespace

// rules is taken by value: any precision decided during the walk appears only in tree.rules and in
// folders compared after the decision. Items of earlier folders keep the marks made under the
// starting rules. A failure at either root throws, while a failing subfolder becomes a refused
// entry and the walk goes on.
CompareTree compare_trees(RemoteClientBase &client, const QString &local_root, const QString &remote_root,
                          TimeRules rules, const std::atomic<bool> *stop, const TransferLog &log,
                          const FolderProgress &progress, const WalkLimits &limits)
{
    CompareTree tree;
    std::deque<PendingFolder> pending{{QString(), true, true, 0}};
    int done = 0;
    qint64 entries_seen = 0;
    bool decided = false;
    bool any_time = false;
    // Built component by component from the exact root with remote_child, so an empty relative
    // path gives the root itself.
    const auto server_path_of = [&remote_root](const QString &relative) {
        QString path = remote_exact(remote_root);
        for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            path = remote_child(path, part);
        return path;
    };
    // Server listings asked ahead, by path: the folders waiting next are listed together,
    // which a client may do in one flight.
    QHash<QString, ServerListing> listed_ahead;
    // Depth first, so that a folder's items come before the next folder's. A failure once a
    // stop was asked is the stop: the connection may have been shut to end a stalled wait.
    try {
        while (!pending.empty()) {
            if (stop && stop->load()) {
                tree.stopped = true;
                break;
            }
            const PendingFolder folder = pending.front();
            pending.pop_front();
            const QString local_path =
                folder.relative.isEmpty() ? local_root : local_root + QLatin1Char('/') + folder.relative;
            const QString server_path = server_path_of(folder.relative);

            std::vector<LocalEntry> local;
            std::vector<RemoteEntry> server;
            QStringList local_links;
            if (folder.local) {
                try {
                    local = list_local_folder(local_path, &local_links);
                } catch (const Error &e) {
                    if (folder.relative.isEmpty())
                        throw;
                    tree.refused.push_back({QFileInfo(local_path).path(), QFileInfo(local_path).fileName(), true,
                                            QStringLiteral("folder tidak dapat dibaca (") + e.message()
                                                + QLatin1Char(')')});
                    continue;
                }
            }
            if (folder.server) {
                // When the current folder is not yet cached, it is listed together with the next
                // pending folders that have a server side, up to the client's batch size. With a
                // size of 4 and a queue of A, B (local only), C, D, E, the batch is the current
                // folder, A, C and D. take removes each listing once it is used.
                if (!listed_ahead.contains(server_path)) {
                    std::vector<QString> paths{server_path};
                    // Clamped to at least one, so a client reporting 0 still lists the current
                    // folder.
                    const std::size_t together = std::max<std::size_t>(client.folders_listed_together(), 1);
                    for (std::size_t k = 0; k < pending.size() && paths.size() < together; ++k)
                        if (pending[k].server)
                            paths.push_back(server_path_of(pending[k].relative));
                    std::vector<ServerListing> listings = client.list_folders(paths);
                    for (std::size_t k = 0; k < paths.size() && k < listings.size(); ++k)
                        listed_ahead.insert(paths[k], std::move(listings[k]));
                }
                ServerListing listing = listed_ahead.take(server_path);
                // An error after a stop was asked is taken as the stop, not as a refused folder.
                if (listing.error && stop && stop->load()) {
                    tree.stopped = true;
                    break;
                }
                if (listing.error) {
                    if (folder.relative.isEmpty())
                        throw Error(*listing.error);
                    tree.refused.push_back({remote_parent(server_path), server_path.section(QLatin1Char('/'), -1), true,
                                            QStringLiteral("folder tidak dapat dibaca (") + *listing.error
                                                + QLatin1Char(')')});
                    continue;
                }
                server = std::move(listing.entries);
            }
            // The limit counts entries of both sides across the whole walk; going past it aborts
            // the compare unless a stop was asked.
            entries_seen += qint64(local.size() + server.size());
            if (entries_seen > limits.entries)
                throw Error(QStringLiteral("Perbandingan dihentikan: lebih dari ") + QString::number(limits.entries) +
                            QStringLiteral(" item."));
            // Local-only folders give Unknown here, which leaves any_time as it was.
            const TimePrecision here = folder.server ? listing_precision(server) : TimePrecision::Unknown;
            any_time = any_time || here != TimePrecision::Unknown;
            // The first listing that shows seconds, or whole minutes on several files, decides.
            if (!decided
                && (here == TimePrecision::Minutes || (here == TimePrecision::Seconds && shows_seconds(server)))) {
                rules.server = here;
                decided = true;
            }
            // A listing without times (FTP without MLSD): ask the time of each file both sides hold.
            if (folder.server && folder.local && here == TimePrecision::Unknown) {
                QSet<QString> local_files;
                for (const LocalEntry &l : local)
                    if (!l.is_dir)
                        local_files.insert(l.name);
                std::vector<std::size_t> asked;
                std::vector<QString> paths;
                for (std::size_t i = 0; i < server.size(); ++i) {
                    const RemoteEntry &r = server[i];
                    if (r.is_dir || !local_files.contains(r.name) || !r.names_itself())
                        continue;
                    asked.push_back(i);
                    paths.push_back(r.path);
                }
                const std::vector<std::optional<double>> times = client.modified_times(paths);
                for (std::size_t k = 0; k < asked.size() && k < times.size(); ++k) {
                    server[asked[k]].modified = times[k];
                    if (times[k] && !decided) {
                        decided = true;
                        rules.server = TimePrecision::Seconds;
                        rules.server_source = QStringLiteral("MDTM, UTC");
                    }
                }
            }
            // A subfolder's items get "a/b/" before their names; the root's get none.
            std::vector<ComparedItem> items =
                compare_listings(local, server, rules, folder.relative.isEmpty() ? QString() : folder.relative + '/');
            // Subfolders in listing order, pushed to the front in reverse so the first comes next.
            std::vector<PendingFolder> below;
            for (const ComparedItem &item : items) {
                const bool local_dir = item.local && item.local->is_dir;
                const bool server_dir = item.remote && item.remote->is_dir;
                if (!local_dir && !server_dir)
                    continue;
                // Case-only or kind-mismatched folders are never merged, so nothing below them is
                // walked or compared.
                if (item.local_mark == CompareMark::KindDiffers || item.local_mark == CompareMark::CaseOnly ||
                    item.server_mark == CompareMark::CaseOnly)
                    continue;  // never merged: nothing below is compared
                const QString name = item.local ? item.local->name : item.remote->name;
                // Links to folders on either side are refused, with the listed folder's path as
                // the place they were found.
                if (local_dir && local_links.contains(name)) {
                    tree.refused.push_back(
                        {local_path, name, true, QStringLiteral("tautan ke folder tidak ditelusuri")});
                    continue;
                }
                if (server_dir && item.remote->is_link) {
                    tree.refused.push_back(
                        {server_path, name, true, QStringLiteral("tautan ke folder tidak ditelusuri")});
                    continue;
                }
                if (server_dir && !item.remote->names_itself())
                    continue;
                // The roots have depth 0 and each child one more. With limits.depth 2, folders at
                // depths 1 and 2 are walked and those at depth 3 are refused.
                if (folder.depth + 1 > limits.depth) {
                    tree.refused.push_back({server_path, name, true, QStringLiteral("terlalu dalam")});
                    continue;
                }
                below.push_back({item.relative, local_dir, server_dir, folder.depth + 1});
            }
            // Pushing the reversed list to the front keeps listing order and makes the walk depth
            // first.
            for (auto it = below.rbegin(); it != below.rend(); ++it)
                pending.push_front(*it);
            for (ComparedItem &item : items)
                tree.items.push_back(std::move(item));
            ++done;
            // The known total is done plus pending, so it grows as new subfolders are found.
            if (progress)
                progress(done, done + int(pending.size()));
        }
    } catch (const Error &) {
        if (!stop || !stop->load())
            throw;
        tree.stopped = true;
    }
    // Refused entries are logged once, after the walk, including those found before a stop.
    for (const RefusedItem &item : tree.refused)
        if (log)
            log(QStringLiteral("Dilewati: ") + refused_item_line(item));
    // Unknown only when no listed server folder had any time and nothing decided. With times seen
    // but nothing decided, the precision passed in stays.
    if (!decided && !any_time)
        rules.server = TimePrecision::Unknown;
    tree.rules = rules;
    return tree;
}

}  // namespace kelvarin
