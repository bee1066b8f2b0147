#pragma once
// File-system primitives of the file operations: whole-tree copies that keep permission
// bits and times, renames that never replace, path resolution. No GUI; any thread.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <system_error>

namespace kelvarin::fsops {

std::filesystem::path to_fs_path(const QString &path);
QString from_fs_path(const std::filesystem::path &path);

// The system's text for an error code.
QString error_text(const std::error_code &ec);

// Path as the user reads it in messages.
QString display_path(const QString &path);

// One error line "{path}: {error}".
QString error_line(const QString &path, const QString &error);

// Copies a file or a folder with everything in it to `target`, which must not exist.
// Files keep their permission bits and access and modification times, folders too.
// follow_links: symbolic links are copied as what they point to (a copy the user asked
// for); otherwise links are recreated as links (the copy half of a move).
// Every item that fails adds a line "{path}: {error}" to `errors` and the rest is still
// copied. Returns true when nothing failed. Never overwrites anything.
bool copy_tree(const QString &source, const QString &target, bool follow_links,
               QStringList &errors);

// Renames `from` to `to`, failing with "file exists" instead of replacing anything at `to`.
// An error equal to std::errc::cross_device_link means the two are on different file systems.
std::error_code rename_no_replace(const QString &from, const QString &to);

// Removes an item and, for a folder, everything in it; links are removed, not followed.
std::error_code remove_tree(const QString &path);

// Absolute path with every symbolic link resolved; nothing when the path cannot be resolved.
std::optional<QString> resolved_path(const QString &path);

// Whether `inner` is `outer` or lies below it (both resolved, Qt separators).
bool is_same_or_inside(const QString &inner, const QString &outer);

}  // namespace kelvarin::fsops
