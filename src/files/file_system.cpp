#include "files/file_system.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#ifdef _WIN32
#include <windows.h>
#else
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
    // Without MOVEFILE_REPLACE_EXISTING the system itself refuses an existing target, so
    // nothing can slip in between a check and the move; without MOVEFILE_COPY_ALLOWED a
    // move to another volume fails and the caller copies.
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(f.c_str(), t.c_str(), 0))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE)
        return std::make_error_code(std::errc::cross_device_link);
    return {static_cast<int>(error), std::system_category()};
}

#endif  // _WIN32

std::optional<QString> save_replacing(const QString &path, const QByteArray &bytes)
{
    const QFile::Permissions permissions = QFile::permissions(path);
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        ok = file.write(bytes) == bytes.size();
        if (ok && permissions)
            file.setPermissions(permissions);
        ok = ok && file.commit();
    }
    if (ok)
        return std::nullopt;
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
}

}  // namespace kelvarin
