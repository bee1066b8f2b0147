/*
 * Puts the program's own files in place through a temporary file beside the target. write_replace
 * names it with companion_path, writes and syncs it, renames it over the target, and then syncs
 * the folder so that the rename itself reaches the disk. Any failure up to and including the
 * rename removes the temporary file and throws Error with the native path.
 */
#include "files/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "files/error.h"
#include "files/file_system.h"

namespace kelvarin {

namespace {

namespace fs = std::filesystem;

const QFile::Permissions OWNER_ONLY = QFile::ReadOwner | QFile::WriteOwner;

// Flushes Qt's buffer first, then asks the system to push the file's data to disk through its
// descriptor; either step failing returns false.
bool sync_to_disk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef _WIN32
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// The rename itself lives in the folder's entries (best effort: not every system can).
void sync_folder(const QString &folder)
{
#ifndef _WIN32
    // O_DIRECTORY refuses anything that is not a folder; a folder that cannot be opened is skipped
    // quietly.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

}  // namespace

QString companion_path(const QString &path, const QString &ending)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 belongs to a hidden name, not an extension: ".env" with ".tmp" gives
    // ".env.tmp", while "a.b.json" gives "a.b.tmp".
    return info.dir().filePath((dot > 0 ? name.left(dot) : name) + ending);
}

void write_replace(const QString &target, const QByteArray &bytes, bool owner_only)
{
    const QString tmp = companion_path(target, QStringLiteral(".tmp"));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Tidak dapat membuat folder ") + QDir::toNativeSeparators(folder));
    // A stale temporary file could carry other permissions; start from a new one.
    QFile::remove(tmp);
    QFile file(tmp);
    // NewOnly makes the open fail if something appeared at the temporary name after the remove, so
    // the file written is one this call created.
    const auto mode = QIODevice::WriteOnly | QIODevice::NewOnly;
    const bool opened = owner_only ? file.open(mode, OWNER_ONLY) : file.open(mode);
    if (!opened) {
        throw Error(QStringLiteral("Tidak dapat menulis ") + QDir::toNativeSeparators(tmp) + QStringLiteral(": ")
                    + file.errorString());
    }
    // The short-circuit skips the sync when the write came up short; the error text is taken
    // before close so the failed write's or sync's reason is the one reported.
    const bool written = file.write(bytes) == bytes.size() && sync_to_disk(file);
    const QString write_error = file.errorString();
    file.close();
    // The device error is checked after close as well, because a failure while closing shows up
    // only there.
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(tmp);
        throw Error(QStringLiteral("Tidak dapat menulis ") + QDir::toNativeSeparators(tmp) + QStringLiteral(": ")
                    + write_error);
    }
    std::error_code ec;
    // Rename failures land in ec through the error_code form; the catch turns anything thrown
    // here, such as from building the paths, into an error so the same cleanup runs.
    try {
        fs::rename(to_fs_path(tmp), to_fs_path(target), ec);
    } catch (const std::exception &) {
        ec = std::make_error_code(std::errc::invalid_argument);
    }
    if (ec) {
        QFile::remove(tmp);
        throw Error(QStringLiteral("Tidak dapat mengganti ") + QDir::toNativeSeparators(target) + QStringLiteral(": ")
                    + QString::fromLocal8Bit(ec.message().c_str()));
    }
    sync_folder(folder);
    // Owner-only permissions are applied again to the file under its final name; the result is not
    // checked.
    if (owner_only)
        QFile::setPermissions(target, OWNER_ONLY);
}

}  // namespace kelvarin
