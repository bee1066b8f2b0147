// What the explorer does differently per system: hidden items, drive roots, path
// comparison and reading a folder. Everything Windows-only of the explorer is here.
#include "explorer_window.h"

#include "files/os_support.h"
#include "kelvarin/search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <iterator>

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
            // The names first (one block of text, no allocation per name), then the two
            // halves stat'ed, keyed and sorted on two threads: the stat calls are most of
            // a big folder's time.
            std::string names;
            std::vector<std::size_t> starts;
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
                starts.push_back(names.size());
                names.append(raw, std::strlen(raw) + 1);
            }
            const int fd = ::dirfd(dir.get());
            const std::size_t count = starts.size();
            // Both threads take chunks of names as they go, so that neither waits for the
            // other when the machine is busy; then each half, in scan order, is keyed and
            // sorted on its own thread.
            constexpr std::size_t kChunk = 2048;
            const std::size_t chunks = (count + kChunk - 1) / kChunk;
            std::vector<std::vector<FileRow>> stated(chunks);
            std::atomic<std::size_t> next_chunk{0};
            on_two_threads([&](int) {
                TypeLabels types;
                for (std::size_t c; (c = next_chunk.fetch_add(1)) < chunks;) {
                    std::vector<FileRow> &rows = stated[c];
                    const std::size_t to = std::min(count, (c + 1) * kChunk);
                    rows.reserve(to - c * kChunk);
                    for (std::size_t i = c * kChunk; i < to; ++i) {
                        const char *raw = names.data() + starts[i];
                        struct stat sb;
                        if (::fstatat(fd, raw, &sb, AT_SYMLINK_NOFOLLOW) != 0)
                            continue;
                        const QString name = QFile::decodeName(raw);
                        const bool is_dir = S_ISDIR(sb.st_mode);
                        FileRow row;
                        row.path = join_path(folder, name);
                        row.name = name;
                        row.is_dir = is_dir;
                        row.is_link = S_ISLNK(sb.st_mode);
                        row.size = is_dir ? 0 : static_cast<qint64>(sb.st_size);
                        // A link is typed by its target: a link to a folder reads "Folder".
                        row.kind = is_dir ? QStringLiteral("Folder")
                                          : (row.is_link ? file_type(row.path) : types.of(name));
                        row.modified = static_cast<double>(sb.st_mtim.tv_sec) + sb.st_mtim.tv_nsec / 1e9;
                        rows.push_back(std::move(row));
                    }
                }
            });
            std::vector<ListingPart> parts(2);
            const std::size_t half = chunks / 2;
            on_two_threads([&](int part) {
                std::vector<FileRow> &rows = parts[part].rows;
                const std::size_t from = part == 0 ? 0 : half, to = part == 0 ? half : chunks;
                std::size_t n = 0;
                for (std::size_t c = from; c < to; ++c)
                    n += stated[c].size();
                rows.reserve(n);
                for (std::size_t c = from; c < to; ++c) {
                    std::move(stated[c].begin(), stated[c].end(), std::back_inserter(rows));
                    std::vector<FileRow>().swap(stated[c]);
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
