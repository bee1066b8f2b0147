#pragma once
// Paths between Qt and the standard library, and the rename that never replaces. No GUI;
// any thread.
#include <QString>

#include <filesystem>
#include <system_error>

namespace kelvarin {

std::filesystem::path to_fs_path(const QString &path);
QString from_fs_path(const std::filesystem::path &path);

// Renames `from` to `to`, failing with "file exists" instead of replacing anything at `to`.
// An error equal to std::errc::cross_device_link means the two are on different file systems.
std::error_code rename_no_replace(const QString &from, const QString &to);

}  // namespace kelvarin
