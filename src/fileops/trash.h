#pragma once
// Moving items to the Recycle Bin (the freedesktop Trash away from Windows), one at a time
// or as a background job that counts and can be stopped between items. Values in, an
// outcome out: any window can run it.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "fileops/file_job.h"
#include "fileops/item_stamp.h"

namespace kelvarin {

// Where an item went in the Recycle Bin, so that it can be put back.
struct TrashedItem {
    QString original;  // where it was
    QString in_bin;    // the item itself inside the bin
    QString info;      // the bin's record of it (freedesktop .trashinfo, Windows $I file)
    ItemStamp stamp;   // the item as it lies in the bin
};

// Moves one item to the Recycle Bin; the system's reason when it could not. `where`, when
// given, learns where the item went.
std::optional<QString> trash_one(const QString &path, TrashedItem *where = nullptr);

// Puts an item back from the Recycle Bin to its original place and drops the bin's record
// of it. Never replaces anything: a taken name is refused. The reason when it could not.
std::optional<QString> restore_from_trash(const TrashedItem &item);

struct TrashOutcome {
    qsizetype moved = 0;
    QStringList errors;    // "{path}: {error}" of those that failed, in order
    // The same failures as the index of the item and the reason, for a window that shows
    // names rather than paths.
    std::vector<std::pair<qsizetype, QString>> failures;
    bool stopped = false;  // a stop came before every item was tried
    std::vector<TrashedItem> trashed;  // the items moved, in order
};

// Moves the items one by one; a failure adds its line and the next item is tried. `report`
// hears the count of items tried; false stops the run before the next item, so every item
// is either moved or untouched.
TrashOutcome run_trash(const QStringList &paths, const StepReport &report = {});

// The error lines of run_trash(paths).
QStringList move_to_trash(const QStringList &paths);

using TrashJob = FileJob<TrashOutcome>;
// run_trash on a worker thread. Throws Error when no thread can be started.
std::shared_ptr<TrashJob> start_trash_job(const QStringList &paths);

// "Memindahkan ke Recycle Bin: {done} / {total} item ..."
QString trash_progress_text(qint64 done, qint64 total);
// "{moved} item dipindahkan ke Recycle Bin." or, when stopped,
// "Dihentikan: {moved} dari {total} item dipindahkan ke Recycle Bin."
QString trash_done_text(const TrashOutcome &outcome, qsizetype total);

#ifndef _WIN32
// The freedesktop Trash written directly, for systems that keep one: files/ and info/ in
// $XDG_DATA_HOME/Trash for items on the home trash's device, in $topdir/.Trash/$uid or
// $topdir/.Trash-$uid on other devices. Remembers each device's trash, so that a run over
// many items finds it once.
class FreedesktopTrash {
public:
    enum class Result { Moved, Failed, NotHere };
    // Moves the item; NotHere when this trash cannot take it (no usable trash folder on its
    // device, another file system under the same device), so another mover may try. The
    // reason is set on Failed.
    Result trash(const QString &path, QString &reason, TrashedItem *where = nullptr);

private:
    struct Place {
        bool usable = false;
        QByteArray files, info;  // the trash's folders, with a final slash
        QByteArray topdir;       // Path is relative to it; empty: absolute Path
    };
    const Place &place_for(unsigned long long device, const QByteArray &item);
    Place home_place();
    Place topdir_place(const QByteArray &item, unsigned long long device);

    struct Entry {
        unsigned long long device;
        Place place;
    };
    std::vector<Entry> places_;
    std::optional<Place> home_;
    unsigned long long home_device_ = 0;
};
#endif

}  // namespace kelvarin
