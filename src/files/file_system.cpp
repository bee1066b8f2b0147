#include "files/file_system.h"

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#endif

namespace kelvarin {

namespace fs = std::filesystem;

fs::path to_fs_path(const QString &path)
{
#ifdef _WIN32
    return fs::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs_path(const fs::path &path)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

#ifndef _WIN32

std::error_code rename_no_replace(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL also means "not supported by this file system"; plain rename then says
    // whether it was that or a folder moved into itself.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return {errno, std::generic_category()};
#endif
    struct stat st;
    if (::lstat(dst.constData(), &st) == 0)
        return {EEXIST, std::generic_category()};
    if (::rename(src.constData(), dst.constData()) != 0)
        return {errno, std::generic_category()};
    return {};
}

#else  // _WIN32

std::error_code rename_no_replace(const QString &from, const QString &to)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to_fs_path(to), ec)))
        return std::make_error_code(std::errc::file_exists);
    fs::rename(to_fs_path(from), to_fs_path(to), ec);
    return ec;
}

#endif  // _WIN32

}  // namespace kelvarin
