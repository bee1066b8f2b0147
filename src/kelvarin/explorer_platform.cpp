// What the explorer does differently per system: hidden items, drive roots, path
// comparison and reading a folder. Everything Windows-only of the explorer is here.
#include "explorer_window.h"

#include "files/os_support.h"
#include "fileops/search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "files/unique_handles.h"
#endif

namespace kelvarin {

bool same_path(const QString &a, const QString &b)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(a).compare(QDir::fromNativeSeparators(b),
                                                 Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

QStringList Kelvarin::_get_drives()
{
#ifdef _WIN32
    QStringList drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
        if (QFileInfo::exists(root))
            drives.append(root);
    }
    return drives;
#else
    return {QStringLiteral("/")};
#endif
}

bool Kelvarin::_is_hidden(const QString &path)
{
    // The same test as the search walk's, so a listing and a search agree on hidden items.
    return is_hidden_item(path);
}

namespace {

// Type labels of items known not to be folders, made once per extension: the rows of a
// big folder then share a handful of texts.
class TypeLabels {
public:
    QString of(const QString &name)
    {
        const QString ext = name_extension(name);
        auto it = labels_.constFind(ext);
        if (it != labels_.constEnd())
            return *it;
        const QString label = entry_kind(name, false);
        labels_.insert(ext, label);
        return label;
    }

private:
    QHash<QString, QString> labels_;
};

}  // namespace

void Kelvarin::_scan_directory_worker(QString folder, bool show_hidden,
                                      std::shared_ptr<ExplorerQueue> queue, int sort_column,
                                      bool sort_reverse)
{
    DirectoryDone done;
    done.folder = folder;
    try {
#ifdef _WIN32
        TypeLabels types;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.toStdWString(), ec);
        const std::filesystem::directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            const QString name = QString::fromStdWString(it->path().filename().wstring());
            const QString path = join_path(folder, name);
            if (!show_hidden && _is_hidden(path))
                continue;
            std::error_code entry_ec;
            const auto status = it->symlink_status(entry_ec);
            if (entry_ec)
                continue;
            const bool is_link = std::filesystem::is_symlink(status);
            const bool is_dir = std::filesystem::is_directory(status);
            WIN32_FILE_ATTRIBUTE_DATA data;
            const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
            if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
                continue;
            FileRow row;
            row.path = path;
            row.name = name;
            row.is_dir = is_dir;
            row.is_link = is_link;
            row.size = is_dir ? 0
                              : static_cast<qint64>((quint64(data.nFileSizeHigh) << 32) |
                                                    data.nFileSizeLow);
            row.kind = is_dir ? QStringLiteral("Folder")
                              : (is_link ? file_type(path) : types.of(name));
            const quint64 ticks = (quint64(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime;
            row.modified = static_cast<double>(ticks) / 1e7 - 11644473600.0;
            done.rows.push_back(std::move(row));
        }
        if (ec)
            done.error = error_code_text(ec);
        if (sort_column >= 0 && sort_column < FileRowColumns::column_count) {
            done.keys = sort_file_rows(done.rows, sort_column, sort_reverse);
            done.sorted_column = sort_column;
            done.sorted_reverse = sort_reverse;
        }
        FileListModel::Prepared ready =
            FileListModel::prepare(std::move(done.rows), done.sorted_column, std::move(done.keys));
        done.rows = std::move(ready.records);
        done.keys = std::move(ready.keys);
        done.index = std::move(ready.index);
#else
        const QByteArray native = QFile::encodeName(folder);
        const UniqueDir dir(::opendir(native.constData()));
        if (!dir) {
            done.error = os_error_text(errno);
        } else {
            // Names are read in chunks (one block of text each, no allocation per name) and
            // both threads stat chunks as they come: the stat calls are most of a big
            // folder's time, and the second thread starts on them while the first still
            // reads. Each thread takes the next chunk when it is free, so a busy core does
            // not hold the listing up.
            struct Chunk {
                std::string names;
                std::vector<std::uint32_t> starts;
                std::vector<FileRow> rows;
            };
            constexpr std::size_t kChunk = 2048;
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
                for (;;) {
                    errno = 0;
                    const dirent *entry = ::readdir(dir.get());
                    if (!entry) {
                        if (errno != 0)
                            done.error = os_error_text(errno);
                        break;
                    }
                    const char *raw = entry->d_name;
                    if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                        continue;
                    // Away from Windows a leading dot is all that makes an item hidden.
                    if (!show_hidden && raw[0] == '.')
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
            auto stat_chunks = [&] {
                TypeLabels types;
                for (;;) {
                    Chunk *chunk = nullptr;
                    {
                        std::unique_lock<std::mutex> hold(lock);
                        more.wait(hold, [&] { return next_chunk < chunks.size() || all_read; });
                        if (next_chunk == chunks.size())
                            return;
                        chunk = chunks[next_chunk++].get();
                    }
                    chunk->rows.reserve(chunk->starts.size());
                    for (const std::uint32_t start : chunk->starts) {
                        const char *raw = chunk->names.data() + start;
                        struct stat sb;
                        if (::fstatat(fd, raw, &sb, AT_SYMLINK_NOFOLLOW) != 0)
                            continue;
                        const QString name = QFile::decodeName(raw);
                        const bool is_dir = S_ISDIR(sb.st_mode);
                        FileRow row;
                        row.path = prefix + name;
                        row.name = name;
                        row.is_dir = is_dir;
                        row.is_link = S_ISLNK(sb.st_mode);
                        row.size = is_dir ? 0 : static_cast<qint64>(sb.st_size);
                        // A link is typed by its target: a link to a folder reads "Folder".
                        row.kind = is_dir ? QStringLiteral("Folder")
                                          : (row.is_link ? file_type(row.path) : types.of(name));
                        row.modified = static_cast<double>(sb.st_mtim.tv_sec) + sb.st_mtim.tv_nsec / 1e9;
                        chunk->rows.push_back(std::move(row));
                    }
                }
            };
            on_two_threads([&](int thread) {
                if (thread == 0) {
                    try {
                        read_names();
                    } catch (...) {
                        publish(nullptr, true);  // the other thread must not wait for more
                        throw;
                    }
                }
                stat_chunks();
            });
            // Each half, in scan order, keyed and sorted on its own thread.
            std::vector<ListingPart> parts(2);
            const std::size_t half = chunks.size() / 2;
            on_two_threads([&](int part) {
                std::vector<FileRow> &rows = parts[part].rows;
                const std::size_t from = part == 0 ? 0 : half, to = part == 0 ? half : chunks.size();
                std::size_t n = 0;
                for (std::size_t c = from; c < to; ++c)
                    n += chunks[c]->rows.size();
                rows.reserve(n);
                for (std::size_t c = from; c < to; ++c) {
                    std::move(chunks[c]->rows.begin(), chunks[c]->rows.end(), std::back_inserter(rows));
                    chunks[c].reset();
                }
                // Sorting here spares the GUI thread making 100,000 keys.
                order_listing_part(parts[part], sort_column, sort_reverse);
            });
            ListingPart all = merge_listing_parts(std::move(parts), sort_column, sort_reverse);
            const bool sorted = sort_column >= 0 && sort_column < FileRowColumns::column_count;
            if (sorted) {
                done.sorted_column = sort_column;
                done.sorted_reverse = sort_reverse;
            }
            // Indexed here too: the GUI thread then takes the whole listing in one step.
            FileListModel::Prepared ready = FileListModel::prepare(
                std::move(all.rows), done.sorted_column, std::move(all.keys), all.hashes);
            done.rows = std::move(ready.records);
            done.keys = std::move(ready.keys);
            done.index = std::move(ready.index);
        }
#endif
    } catch (const std::exception &e) {
        done.error = QString::fromLocal8Bit(e.what());
    }
    queue->push(std::move(done));
}

}  // namespace kelvarin
