#pragma once
// The identity of an item on disk at one moment. No GUI; any thread.
#include <QString>
#include <QtGlobal>

namespace kelvarin {

// What identifies an item on disk, so that an undo never acts on something that took its
// place or changed since. Files compare their size and time of change too; a folder only
// itself, as its contents may come and go.
struct ItemStamp {
    bool valid = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool is_dir = false;
    qint64 size = 0;
    qint64 modified_ns = 0;

    // The item at the path now (links not followed); invalid when nothing is there.
    static ItemStamp of(const QString &path);
    // Whether the item at the path is still the one stamped and unchanged.
    bool matches(const QString &path) const;
};

}  // namespace kelvarin
