#pragma once
// File-system primitives of the file operations: whole-tree copies that keep permission
// bits and times, renames that never replace, path resolution. No GUI; any thread.
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "files/file_helpers.h"
#include "files/file_system.h"

namespace kelvarin::fsops {

using kelvarin::display_path;
using kelvarin::from_fs_path;
using kelvarin::rename_no_replace;
using kelvarin::to_fs_path;

// The system's text for an error code.
QString error_text(const std::error_code &ec);

// One error line "{path}: {error}".
QString error_line(const QString &path, const QString &error);

// What a running copy has done so far, and a stop request, shared with whoever shows the
// copy's progress. Any thread.
struct CopyProgress {
    virtual ~CopyProgress() = default;
    std::atomic<qint64> files{0};  // files complete under their own names
    std::atomic<qint64> bytes{0};  // bytes written, of complete and running files
    std::atomic<bool> stop{false};
    // Asked before every file and between chunks of a large one; another source of stops
    // (a limit, a closing window) may add its own.
    virtual bool stop_requested() const { return stop.load(std::memory_order_relaxed); }
};

// Copies a file or a folder with everything in it to `target`, which must not exist.
// Files keep their permission bits and access and modification times, folders too.
// follow_links: symbolic links are copied as what they point to (a copy the user asked
// for); otherwise links are recreated as links (the copy half of a move).
// Every item that fails adds a line "{path}: {error}" to `errors` and the rest is still
// copied. Returns true when nothing failed. Never overwrites anything.
// A stop in `progress` ends the copy before the next file or within a large one; a file
// cut short never keeps a name, and the call returns false without an error line for it.
bool copy_tree(const QString &source, const QString &target, bool follow_links,
               QStringList &errors, CopyProgress *progress = nullptr);

// Moves an item to `target`, which must not exist: one rename, or on another file system a
// copy (links as links) and the removal of the source. A failed copy leaves the source
// whole; a stopped one leaves no part of the target either. Returns true when it moved;
// failures add their lines to `errors`.
bool move_item(const QString &source, const QString &target, QStringList &errors,
               CopyProgress *progress = nullptr);

// Removes an item and, for a folder, everything in it; links are removed, not followed.
std::error_code remove_tree(const QString &path);

// Absolute path with every symbolic link resolved; nothing when the path cannot be resolved.
std::optional<QString> resolved_path(const QString &path);

// Whether `inner` is `outer` or lies below it (both resolved, Qt separators).
bool is_same_or_inside(const QString &inner, const QString &outer);

}  // namespace kelvarin::fsops
