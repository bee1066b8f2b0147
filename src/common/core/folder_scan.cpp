#include "common/core/folder_scan.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <filesystem>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kelvarin {

namespace {

// Every path is this plus a name: "/" stays "/", any other folder gets one '/'.
QString path_prefix(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

}  // namespace

FolderScanResult scan_folder(const QString &folder, const std::atomic<bool> *cancel)
{
    FolderScanResult result;
    result.folder = folder;
    const QString prefix = path_prefix(folder);
#ifdef _WIN32
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder.toStdWString()), ec);
    if (ec) {
        result.error = QString::fromLocal8Bit(ec.message());
        return result;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (cancelled(cancel)) {
            result.cancelled = true;
            return result;
        }
        const QString name = QString::fromStdWString(it->path().filename().wstring());
        ScannedItem item;
        item.name = name;
        item.path = prefix + name;
        const QFileInfo info(item.path);
        if (!info.exists() && !info.isSymLink())
            continue;
        item.is_link = info.isSymLink();
        item.is_dir = info.isDir() && !item.is_link;
        item.size = item.is_dir ? 0 : info.size();
        item.modified = info.lastModified().toMSecsSinceEpoch() / 1000.0;  // epoch time: zone-free
        result.items.push_back(std::move(item));
    }
#else
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const int fd = ::dirfd(dir);
    std::size_t seen = 0;
    for (;;) {
        if ((++seen & 255) == 0 && cancelled(cancel)) {
            result.cancelled = true;
            break;
        }
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        struct stat st {};
        if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ScannedItem item;
        item.name = QFile::decodeName(raw);
        item.path = prefix + item.name;
        item.is_link = S_ISLNK(st.st_mode);
        item.is_dir = S_ISDIR(st.st_mode);
        item.size = item.is_dir ? 0 : static_cast<qint64>(st.st_size);
        item.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
        result.items.push_back(std::move(item));
    }
    ::closedir(dir);
#endif
    if (cancelled(cancel))
        result.cancelled = true;
    return result;
}

}  // namespace kelvarin
