#pragma once
// Comparing a local folder with a server folder: which side holds each name and whether
// sizes and times agree. Free of widgets: the plain compare runs on a worker over the
// listings the panes hold, the recursive one on a task thread against a client.
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

// What a row shows about the other side.
enum class CompareMark {
    None,           // not compared
    OnlyHere,       // the other side has no item of this name
    NewerHere,      // same size or not, this side's time is later beyond the tolerance
    OlderHere,
    Same,           // same size, times within the tolerance (folders: both sides have one)
    DifferentSize,  // sizes differ and the times do not tell which is newer
    CaseOnly,       // the other side has this name in other letter case only
    KindDiffers,    // a file on one side, a folder on the other
    ContentDiffers, // a folder on both sides whose content is not the same (recursive compare)
};

// The words of a mark for the legend, Detail and the preview (Indonesian).
QString compare_mark_text(CompareMark mark);
// Every mark a row can show, in legend order.
const std::vector<CompareMark> &compare_marks_in_legend();

// A short sign of a mark drawn before the name, so a mark reads without its colour.
QString compare_mark_sign(CompareMark mark);

// How fine the times of one side are.
enum class TimePrecision { Seconds, Minutes, Unknown };

struct TimeRules {
    // Seconds either way within which two times count as the same.
    double tolerance = 2.0;
    TimePrecision server = TimePrecision::Seconds;
    // Where the server's times come from and in what zone, for Detail ("MLSD, UTC").
    QString server_source = QStringLiteral("daftar server, UTC");
};

// The precision a server listing shows: Unknown when no file carries a time, Minutes when
// every file's time falls on a whole minute and three distinct times do, else Seconds.
TimePrecision listing_precision(const std::vector<RemoteEntry> &entries);
// The tolerance actually applied, in seconds: whole minutes (at least one) when the server
// gives no seconds.
double effective_tolerance(const TimeRules &rules);
// One line for the user: "Toleransi waktu: 2 detik" or "… 1 menit (server tanpa detik)".
QString tolerance_text(const TimeRules &rules);

// The order of two times under the rules: 1 local later, -1 local earlier, 0 the same, none
// when either is missing; `rule` says in words which rule decided.
struct TimeVerdict {
    std::optional<int> order;
    QString rule;
};
TimeVerdict compare_times(std::optional<double> local, std::optional<double> server, const TimeRules &rules);

// One name of the compared folders.
struct ComparedItem {
    QString relative;  // below both roots, components joined by "/"
    std::optional<LocalEntry> local;
    std::optional<RemoteEntry> remote;
    CompareMark local_mark = CompareMark::None;   // shown on the local row
    CompareMark server_mark = CompareMark::None;  // shown on the server row
    QString rule;             // which rule decided, for Detail
    QString other_case_name;  // CaseOnly: the name the other side holds
};

// Compares the entries of one folder on each side. Names match by their exact text; a name
// whose case-folded form is on the other side under other letters is CaseOnly, never merged.
// `prefix` goes before every relative path ("" or "sub/").
std::vector<ComparedItem> compare_listings(const std::vector<LocalEntry> &local,
                                           const std::vector<RemoteEntry> &server, const TimeRules &rules,
                                           const QString &prefix = {});

// A local folder's direct entries, links followed for size, time and kind. Throws Error
// when the folder cannot be read. `links` receives the names that are links to folders.
std::vector<LocalEntry> list_local_folder(const QString &folder, QStringList *links = nullptr);

// The whole of two trees compared.
struct CompareTree {
    std::vector<ComparedItem> items;  // a folder comes before what it holds
    TimeRules rules;
    bool stopped = false;
    // Folders that could not be listed and links not followed.
    std::vector<RefusedItem> refused;
};

// The marks of a folder's rows from a recursive compare: items directly in the folder keep
// theirs, and a folder on both sides holding anything not the same is ContentDiffers.
std::vector<ComparedItem> top_level_marks(const std::vector<ComparedItem> &items);

// "12 sama, 3 lebih baru di lokal, …": how many items of each kind, for the status and log.
QString compare_summary(const std::vector<ComparedItem> &items);

// Folders listed so far and those known so far; on the walking thread.
using FolderProgress = std::function<void(int folders_done, int folders_known)>;

// Walks both trees below the two folders, one level at a time on both sides at once;
// folders held by one side are walked too, so that a sync knows their content. Links to
// folders are not entered. When the server's listing has no times, the files on both sides
// get theirs from modified_time. Stops early (stopped set) once `stop` is set.
CompareTree compare_trees(RemoteClientBase &client, const QString &local_root, const QString &remote_root,
                          TimeRules rules, const std::atomic<bool> *stop, const TransferLog &log,
                          const FolderProgress &progress, const WalkLimits &limits = {});

}  // namespace kelvarin
