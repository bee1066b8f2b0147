#pragma once
// Paths between Qt and the standard library, the rename that never replaces and the save
// that replaces in one step. No GUI; any thread.
#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <system_error>

namespace kelvarin {

std::filesystem::path to_fs_path(const QString &path);
QString from_fs_path(const std::filesystem::path &path);

// Renames `from` to `to`, failing with "file exists" instead of replacing anything at `to`.
// An error equal to std::errc::cross_device_link means the two are on different file systems.
std::error_code rename_no_replace(const QString &from, const QString &to);

// Replaces the file's content with bytes: a new file beside it, given the old file's
// permission bits, takes its place in one rename, so a failed save never leaves a
// half-written file. In a folder where no new file can be made, the file is rewritten in
// place. Returns the failure's text.
std::optional<QString> save_replacing(const QString &path, const QByteArray &bytes);

}  // namespace kelvarin
