#include "common/core/folder_scan.h"

#include <QDir>
#include <QFile>

#include <condition_variable>
#include <cstdint>
#include <string>

#include "common/core/file_list_model.h"
#include "files/file_helpers.h"
#include "files/os_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "files/unique_handles.h"
#endif

namespace kelvarin {

namespace {

constexpr std::size_t kChunk = 2048;

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

#ifdef _WIN32

FolderScanOutcome scan_windows(const QString &folder, const ScanOptions &options, const ScanChunkTaker &take)
{
    FolderScanOutcome outcome;
    // Every path is this plus a name: the folder's rule for joining applied once.
    const QString prefix = join_path(folder, QString());
    const std::wstring pattern = (QDir::toNativeSeparators(prefix) + QLatin1Char('*')).toStdWString();
    WIN32_FIND_DATAW data;
    // One directory search gives every item's attributes, size and time: no call per item.
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        outcome.error = os_error_text(static_cast<int>(GetLastError()));
        return outcome;
    }
    std::vector<ScannedItem> items;
    std::size_t chunk = 0;
    do {
        const wchar_t *raw = data.cFileName;
        if (raw[0] == L'.' && (raw[1] == L'\0' || (raw[1] == L'.' && raw[2] == L'\0')))
            continue;
        const DWORD attrs = data.dwFileAttributes;
        if (!options.include_hidden && (raw[0] == L'.' || (attrs & FILE_ATTRIBUTE_HIDDEN)))
            continue;
        ScannedItem item;
        item.name = QString::fromWCharArray(raw);
        item.path = prefix + item.name;
        item.is_link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
        item.is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) && !item.is_link;
        item.size = item.is_dir ? 0 : static_cast<qint64>((quint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        const quint64 ticks =
            (quint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        item.modified = static_cast<double>(ticks) / 1e7 - 11644473600.0;  // from 1601 to 1970
        items.push_back(std::move(item));
        if (items.size() == kChunk) {
            if (cancelled(options.cancel))
                break;
            take(0, chunk++, items);
            items.clear();
        }
    } while (FindNextFileW(find, &data));
    const DWORD last = GetLastError();
    FindClose(find);
    if (cancelled(options.cancel)) {
        outcome.cancelled = true;
        return outcome;
    }
    if (last != ERROR_NO_MORE_FILES && last != ERROR_SUCCESS)
        outcome.error = os_error_text(static_cast<int>(last));
    if (!items.empty())
        take(0, chunk, items);
    return outcome;
}

#else

FolderScanOutcome scan_posix(const QString &folder, const ScanOptions &options, const ScanChunkTaker &take)
{
    FolderScanOutcome outcome;
    const QByteArray native = QFile::encodeName(folder);
    const UniqueDir dir(::opendir(native.constData()));
    if (!dir) {
        outcome.error = os_error_text(errno);
        return outcome;
    }
    // Names are read in chunks (one block of text each, no allocation per name) and both
    // threads stat chunks as they come: the stat calls are most of a big folder's time, and
    // the second thread starts on them while the first still reads. Each thread takes the
    // next chunk when it is free, so a busy core does not hold the scan up.
    struct Chunk {
        std::string names;
        std::vector<std::uint32_t> starts;
    };
    std::vector<std::unique_ptr<Chunk>> chunks;  // under `lock`
    std::size_t next_chunk = 0;                  // under `lock`
    bool all_read = false;                       // under `lock`
    std::mutex lock;
    std::condition_variable more;
    const int fd = ::dirfd(dir.get());
    auto publish = [&](std::unique_ptr<Chunk> chunk, bool last) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (chunk && !chunk->starts.empty())
                chunks.push_back(std::move(chunk));
            all_read = last;
        }
        more.notify_all();
    };
    auto read_names = [&] {
        auto chunk = std::make_unique<Chunk>();
        for (std::size_t seen = 1;; ++seen) {
            if ((seen & 255) == 0 && cancelled(options.cancel))
                break;
            errno = 0;
            const dirent *entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    outcome.error = os_error_text(errno);
                break;
            }
            const char *raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                continue;
            // Away from Windows a leading dot is all that makes an item hidden.
            if (!options.include_hidden && raw[0] == '.')
                continue;
            chunk->starts.push_back(static_cast<std::uint32_t>(chunk->names.size()));
            chunk->names.append(raw, std::strlen(raw) + 1);
            if (chunk->starts.size() == kChunk) {
                publish(std::move(chunk), false);
                chunk = std::make_unique<Chunk>();
            }
        }
        publish(std::move(chunk), true);
    };
    // Every path is this plus a name: the folder's rule for joining applied once.
    const QString prefix = join_path(folder, QString());
    auto stat_chunks = [&](int thread) {
        std::vector<ScannedItem> items;
        for (;;) {
            Chunk *chunk = nullptr;
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                more.wait(hold, [&] { return next_chunk < chunks.size() || all_read; });
                if (next_chunk == chunks.size())
                    return;
                index = next_chunk++;
                chunk = chunks[index].get();
            }
            if (cancelled(options.cancel))
                continue;  // the rest is drained without reading
            items.clear();
            items.reserve(chunk->starts.size());
            for (const std::uint32_t start : chunk->starts) {
                const char *raw = chunk->names.data() + start;
                struct stat sb;
                if (::fstatat(fd, raw, &sb, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                ScannedItem item;
                item.name = QFile::decodeName(raw);
                item.path = prefix + item.name;
                item.is_dir = S_ISDIR(sb.st_mode);
                item.is_link = S_ISLNK(sb.st_mode);
                item.size = item.is_dir ? 0 : static_cast<qint64>(sb.st_size);
                item.modified = static_cast<double>(sb.st_mtim.tv_sec) + sb.st_mtim.tv_nsec / 1e9;
                items.push_back(std::move(item));
            }
            take(thread, index, items);
            // The names are no longer needed; the chunk slot stays for the order.
            chunk->names = {};
            chunk->starts = {};
        }
    };
    on_two_threads([&](int thread) {
        if (thread == 0) {
            try {
                read_names();
            } catch (...) {
                // Rethrown below: this only keeps the other thread from waiting for more.
                publish(nullptr, true);
                throw;
            }
        }
        stat_chunks(thread);
    });
    if (cancelled(options.cancel))
        outcome.cancelled = true;
    return outcome;
}

#endif

}  // namespace

FolderScanOutcome scan_folder_chunks(const QString &folder, const ScanOptions &options, const ScanChunkTaker &take)
{
#ifdef _WIN32
    return scan_windows(folder, options, take);
#else
    return scan_posix(folder, options, take);
#endif
}

FolderScanResult scan_folder(const QString &folder, const std::atomic<bool> *cancel)
{
    ScanOptions options;
    options.cancel = cancel;
    ScannedRows<ScannedItem> scanned = scan_folder_rows<ScannedItem>(folder, options, [](int) {
        return [](ScannedItem &item) { return std::optional<ScannedItem>(std::move(item)); };
    });
    FolderScanResult result;
    result.folder = folder;
    result.error = scanned.error;
    result.cancelled = scanned.cancelled;
    if (!result.cancelled)
        result.items = scanned.take_all();
    return result;
}

}  // namespace kelvarin
