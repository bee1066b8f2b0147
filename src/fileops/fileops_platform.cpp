#include "fileops/fileops_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "files/unique_handles.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/os_support.h"

namespace kelvarin::fsops {

namespace fs = std::filesystem;

QString error_text(const std::error_code &ec)
{
    return error_code_text(ec);
}

QString error_line(const QString &path, const QString &error)
{
    return QStringLiteral("%1: %2").arg(display_path(path), error);
}

namespace {
const QString kSpecialFile = QStringLiteral("Jenis file khusus tidak dapat disalin.");
}

#ifndef _WIN32

namespace {

std::error_code errno_code(int err)
{
    return {err, std::generic_category()};
}

// Files of a folder are copied by a few threads at once: most of a small file's time is
// spent waiting on the file system, not on the processor. The folder walk stays on the
// calling thread and hands each file over through a bounded queue.
class FilePool {
public:
    using Task = std::function<void()>;

    // Throws std::system_error when no thread can be started.
    explicit FilePool(int threads)
    {
        try {
            for (int i = 0; i < threads; ++i)
                threads_.emplace_back([this] { loop(); });
        } catch (...) {
            finish();
            throw;
        }
    }
    ~FilePool() { finish(); }

    void push(Task task)
    {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
        queue_.push_back(std::move(task));
        not_empty_.notify_one();
    }

    // Runs what is queued to its end and stops the threads.
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        not_empty_.notify_all();
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

private:
    static constexpr std::size_t kMaxQueued = 512;

    void loop()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                not_empty_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty())
                    return;
                task = std::move(queue_.front());
                queue_.pop_front();
                not_full_.notify_one();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    std::deque<Task> queue_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

class TreeCopier {
public:
    TreeCopier(bool follow_links, QStringList &errors, CopyProgress *progress)
        : follow_links_(follow_links), errors_(errors), progress_(progress)
    {
    }

    bool ok() const { return ok_.load(); }

    // Waits for the files still being copied, then gives the folders their bits and times
    // (adding files changed their times) and hands over the errors in the walk's order.
    void finish()
    {
        if (pool_)
            pool_->finish();
        for (const FolderMeta &f : folders_) {
            (void)::chmod(f.path.c_str(), f.mode);
            const struct timespec times[2] = {f.atime, f.mtime};
            (void)::utimensat(AT_FDCWD, f.path.c_str(), times, 0);
        }
        std::stable_sort(failures_.begin(), failures_.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &failure : failures_)
            errors_ << std::move(failure.second);
        failures_.clear();
    }

    // `st` describes the source as this copy sees it (links followed or not).
    void copy_any(const std::string &src, const std::string &dst, const struct stat &st)
    {
        if (stopping())
            return;
        if (S_ISDIR(st.st_mode))
            copy_dir(src, dst, st);
        else if (S_ISREG(st.st_mode))
            copy_file(src, dst, next_seq_++);
        else if (S_ISLNK(st.st_mode))
            copy_link(src, dst, st);
        else
            fail(src, kSpecialFile);
    }

    // A failure on the walking thread, in the walk's order.
    void fail(const std::string &path, int err) { fail_at(next_seq_++, path, error_text(errno_code(err))); }
    void fail(const std::string &path, const QString &text) { fail_at(next_seq_++, path, text); }

    // A failure of the item with the walk's number `seq`; any thread.
    void fail_at(std::uint64_t seq, const std::string &path, int err)
    {
        fail_at(seq, path, error_text(errno_code(err)));
    }
    void fail_at(std::uint64_t seq, const std::string &path, const QString &text)
    {
        ok_ = false;
        QString line = error_line(QFile::decodeName(QByteArray::fromStdString(path)), text);
        std::lock_guard lock(failures_mutex_);
        failures_.emplace_back(seq, std::move(line));
    }

private:
    bool stopping()
    {
        if (progress_ && progress_->stop_requested()) {
            ok_ = false;
            return true;
        }
        return false;
    }

    void count_bytes(qint64 n)
    {
        if (progress_)
            progress_->bytes.fetch_add(n, std::memory_order_relaxed);
    }

    // Copies the file on a thread of the pool, or here when none can be started. Files go
    // to the pool in batches, so that handing them over costs little beside their copy.
    void copy_file_soon(std::string src, std::string dst)
    {
        const std::uint64_t seq = next_seq_++;
        if (!pool_ && !no_pool_) {
            try {
                pool_ = std::make_unique<FilePool>(kCopyThreads);
            } catch (const std::system_error &) {
                no_pool_ = true;
            }
        }
        if (!pool_)
            return copy_file(src, dst, seq);
        batch_.push_back({std::move(src), std::move(dst), seq});
        if (batch_.size() >= kBatch)
            flush_batch();
    }

    void flush_batch()
    {
        if (batch_.empty())
            return;
        pool_->push([this, files = std::move(batch_)] {
            for (const PendingFile &f : files)
                copy_file(f.src, f.dst, f.seq);
        });
        batch_.clear();
    }

    struct PendingFile {
        std::string src, dst;
        std::uint64_t seq;
    };
    static constexpr std::size_t kBatch = 32;
    std::vector<PendingFile> batch_;

    static constexpr int kCopyThreads = 4;

    // Any thread.
    void copy_file(const std::string &src, const std::string &dst, std::uint64_t seq)
    {
        if (stopping())
            return;
        // O_NONBLOCK: a FIFO slipped in place of a file must not hang the worker.
        UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!in)
            return fail_at(seq, src, errno);
        struct stat st;
        if (::fstat(in.get(), &st) != 0)
            return fail_at(seq, src, errno);
        if (!S_ISREG(st.st_mode))
            return fail_at(seq, src, kSpecialFile);
        // The data goes to a file without a name (or, where the file system has none, a
        // hidden temporary name) beside the target and takes the target's name only when
        // complete, so a copy stopped half-way (the program closed, the disk full) never
        // leaves a cut-off file under the real name; an unnamed one leaves nothing at all.
        const mode_t mode = st.st_mode & 07777;
        std::string part;
        UniqueFd out = unnamed_files_ ? create_unnamed(dst, mode) : UniqueFd();
        const bool unnamed = bool(out);
        if (!unnamed) {
            out = create_part_file(dst, part);
            if (!out)
                return fail_at(seq, src, errno);
        }
        int err = copy_data(in.get(), out.get());
        if (err == 0) {
            // Best effort, as on file systems without Unix permissions. The creation gave
            // the bits already unless the umask took some away.
            if (!unnamed || (mode & ~umask_) != mode)
                (void)::fchmod(out.get(), mode);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            (void)::futimens(out.get(), times);
        }
        if (unnamed) {
            if (err == 0)
                err = link_unnamed(out.get(), dst);
            const bool closed = out.close() == 0;
            if (err == 0 && !closed) {
                err = errno;
                ::unlink(dst.c_str());
            }
            if (err == ENOENT && unnamed_files_ && ::access("/proc/self/fd", X_OK) != 0) {
                // No /proc to link an unnamed file through: named part files from now on.
                unnamed_files_ = false;
                return copy_file(src, dst, seq);
            }
        } else {
            if (out.close() != 0 && err == 0)
                err = errno;
            if (err == 0 && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
                err = errno;
                if (err == EINVAL || err == ENOSYS) {
                    // No exclusive rename here: the library's own, which knows the ways.
                    err = rename_no_replace(QFile::decodeName(QByteArray::fromStdString(part)),
                                            QFile::decodeName(QByteArray::fromStdString(dst)))
                              .value();
                }
            }
            if (err != 0)
                ::unlink(part.c_str());  // ours alone: it was created exclusively
        }
        if (err != 0) {
            if (err != kStopped)
                fail_at(seq, src, err);
            return;
        }
        if (progress_)
            progress_->files.fetch_add(1, std::memory_order_relaxed);
    }

    // An open file without a name in the target's folder; none where the file system
    // cannot make one (then named part files are used from now on).
    UniqueFd create_unnamed(const std::string &dst, mode_t mode)
    {
        const auto slash = dst.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : dst.substr(0, slash + 1);
        UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            unnamed_files_ = false;
        return fd;
    }

    // Gives the unnamed file its name; never replaces anything. 0 or an errno value.
    int link_unnamed(int fd, const std::string &dst)
    {
        // Straight from the descriptor where the system allows it (newer kernels for the
        // file's own creator), else through its /proc name, which costs a path lookup.
        if (link_by_fd_) {
            if (::linkat(fd, "", AT_FDCWD, dst.c_str(), AT_EMPTY_PATH) == 0)
                return 0;
            if (errno != EPERM && errno != ENOENT && errno != EINVAL)
                return errno;
            link_by_fd_ = false;
        }
        char proc[48];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, proc, AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    // The process's umask, read without changing it; all bits when it cannot be read, so
    // that the bits are always set explicitly then.
    static mode_t current_umask()
    {
        static const mode_t value = [] {
            mode_t mask = 07777;
            if (FILE *f = std::fopen("/proc/self/status", "re")) {
                char line[128];
                while (std::fgets(line, sizeof line, f)) {
                    unsigned m = 0;
                    if (std::sscanf(line, "Umask: %o", &m) == 1) {
                        mask = static_cast<mode_t>(m);
                        break;
                    }
                }
                std::fclose(f);
            }
            return mask;
        }();
        return value;
    }

    // copy_data's answer when a stop came in the middle of a file.
    static constexpr int kStopped = -1;

    // Creates an empty file under a fresh hidden name in the target's folder.
    static UniqueFd create_part_file(const std::string &dst, std::string &part)
    {
        static std::atomic<unsigned> counter{0};
        static const std::string pid = std::to_string(::getpid());
        const auto slash = dst.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : dst.substr(0, slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            part = folder + ".__kelvarin_part_" + pid + "_" +
                   std::to_string(counter.fetch_add(1));
            UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd || errno != EEXIST)
                return fd;
        }
        errno = EEXIST;
        return UniqueFd();
    }

    // Returns 0, an errno value or kStopped.
    int copy_data(int in, int out)
    {
        // Large files go in chunks, so that a stop does not wait for the whole file.
        constexpr std::size_t kChunk = std::size_t{32} << 20;
        bool copied_any = false;
        for (;;) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n > 0) {
                copied_any = true;
                count_bytes(n);
                if (stopping())
                    return kStopped;
                continue;
            }
            if (n == 0 && copied_any)
                return 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EINVAL && errno != EPERM && errno != ETXTBSY)
                return errno;
            // Nothing copied yet or the call is not supported here: some file systems
            // report zero for files that do have content, so read them plainly.
            break;
        }
        thread_local std::vector<char> buffer_;
        if (buffer_.empty())
            buffer_.resize(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(in, buffer_.data(), buffer_.size());
            if (n == 0)
                return 0;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(out, buffer_.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
                done += w;
            }
            count_bytes(n);
            if (stopping())
                return kStopped;
        }
    }

    void copy_link(const std::string &src, const std::string &dst, const struct stat &st)
    {
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        for (;;) {
            const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
            if (n < 0)
                return fail(src, errno);
            if (static_cast<std::size_t>(n) < target.size()) {
                target[static_cast<std::size_t>(n)] = '\0';
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlink(target.data(), dst.c_str()) != 0)
            return fail(src, errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    void copy_dir(const std::string &src, const std::string &dst, const struct stat &st)
    {
        // Followed links can lead back to a folder being copied: stop there.
        for (const auto &open : open_dirs_) {
            if (open.first == st.st_dev && open.second == st.st_ino)
                return fail(src, ELOOP);
        }
        UniqueDir dir(::opendir(src.c_str()));
        if (!dir)
            return fail(src, errno);
        // Owner access while filling it; the source's bits are put on at the end.
        if (::mkdir(dst.c_str(), 0700) != 0)
            return fail(src, errno);
        open_dirs_.emplace_back(st.st_dev, st.st_ino);
        const int dir_fd = ::dirfd(dir.get());
        const int stat_flags = follow_links_ ? 0 : AT_SYMLINK_NOFOLLOW;
        for (;;) {
            if (stopping())
                break;
            errno = 0;
            const struct dirent *entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    fail(src, errno);
                break;
            }
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            std::string child_src = src;
            child_src += '/';
            child_src += name;
            std::string child_dst = dst;
            child_dst += '/';
            child_dst += name;
            if (entry->d_type == DT_REG) {
                // The file's own status is read once it is open.
                copy_file_soon(std::move(child_src), std::move(child_dst));
                continue;
            }
            struct stat child;
            if (::fstatat(dir_fd, name, &child, stat_flags) != 0) {
                fail(child_src, errno);
                continue;
            }
            copy_any(child_src, child_dst, child);
        }
        if (pool_)
            flush_batch();
        dir.reset();
        open_dirs_.pop_back();
        // Once its files are in (finish), inner folders before outer ones.
        folders_.push_back({dst, st.st_mode & 07777, st.st_atim, st.st_mtim});
    }

    bool follow_links_;
    QStringList &errors_;
    CopyProgress *progress_;
    std::atomic<bool> ok_{true};
    std::atomic<bool> unnamed_files_{true};
    std::atomic<bool> link_by_fd_{true};
    const mode_t umask_ = current_umask();
    std::vector<std::pair<dev_t, ino_t>> open_dirs_;
    struct FolderMeta {
        std::string path;
        mode_t mode;
        struct timespec atime, mtime;
    };
    std::vector<FolderMeta> folders_;
    std::uint64_t next_seq_ = 0;  // the walk's numbering of items, for the errors' order
    std::mutex failures_mutex_;
    std::vector<std::pair<std::uint64_t, QString>> failures_;
    bool no_pool_ = false;
    // Last: its threads end (finish, or the destructor) before the members they use go.
    std::unique_ptr<FilePool> pool_;
};

}  // namespace

bool copy_tree(const QString &source, const QString &target, bool follow_links, QStringList &errors,
               CopyProgress *progress)
{
    const std::string src = QFile::encodeName(source).toStdString();
    const std::string dst = QFile::encodeName(target).toStdString();
    TreeCopier copier(follow_links, errors, progress);
    struct stat st;
    const int rc = follow_links ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st);
    if (rc != 0) {
        copier.fail(src, errno);
        copier.finish();
        return false;
    }
    copier.copy_any(src, dst, st);
    copier.finish();
    return copier.ok();
}

std::optional<QString> resolved_path(const QString &path)
{
    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return std::nullopt;
    QString result = QFile::decodeName(real);
    ::free(real);
    return result;
}

#else  // _WIN32

namespace {

class TreeCopier {
public:
    TreeCopier(bool follow_links, QStringList &errors, CopyProgress *progress)
        : follow_links_(follow_links), errors_(errors), progress_(progress)
    {
    }
    bool ok() const { return ok_; }

    void fail(const fs::path &path, const QString &text)
    {
        ok_ = false;
        errors_ << error_line(from_fs_path(path), text);
    }

    void copy_any(const fs::path &src, const fs::path &dst, int depth)
    {
        if (progress_ && progress_->stop_requested()) {
            ok_ = false;
            return;
        }
        std::error_code ec;
        const fs::file_status st = follow_links_ ? fs::status(src, ec) : fs::symlink_status(src, ec);
        if (ec)
            return fail(src, error_text(ec));
        if (fs::is_symlink(st)) {
            fs::copy_symlink(src, dst, ec);
            if (ec)
                fail(src, error_text(ec));
        } else if (fs::is_directory(st)) {
            // Windows has no inode numbers at hand; a depth bound stops link cycles.
            if (depth > 256)
                return fail(src, error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
            fs::directory_iterator it(src, ec);
            if (ec)
                return fail(src, error_text(ec));
            if (!fs::create_directory(dst, ec)) {
                if (!ec)
                    ec = std::make_error_code(std::errc::file_exists);
                return fail(src, error_text(ec));
            }
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                copy_any(it->path(), dst / it->path().filename(), depth + 1);
            }
            if (ec)
                fail(src, error_text(ec));
            fs::last_write_time(dst, fs::last_write_time(src, ec), ec);
        } else if (fs::is_regular_file(st)) {
            if (!fs::copy_file(src, dst, fs::copy_options::none, ec) || ec)
                return fail(src, error_text(ec ? ec : std::make_error_code(std::errc::file_exists)));
            fs::last_write_time(dst, fs::last_write_time(src, ec), ec);
            if (progress_) {
                const auto size = fs::file_size(dst, ec);
                progress_->bytes.fetch_add(ec ? 0 : static_cast<qint64>(size), std::memory_order_relaxed);
                progress_->files.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            fail(src, kSpecialFile);
        }
    }

private:
    bool follow_links_;
    QStringList &errors_;
    CopyProgress *progress_;
    bool ok_ = true;
};

}  // namespace

bool copy_tree(const QString &source, const QString &target, bool follow_links, QStringList &errors,
               CopyProgress *progress)
{
    TreeCopier copier(follow_links, errors, progress);
    copier.copy_any(to_fs_path(source), to_fs_path(target), 0);
    return copier.ok();
}

std::optional<QString> resolved_path(const QString &path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(to_fs_path(path), ec);
    if (ec)
        return std::nullopt;
    return from_fs_path(real);
}

#endif  // _WIN32

bool move_item(const QString &source, const QString &target, QStringList &errors, CopyProgress *progress)
{
    std::error_code ec = rename_no_replace(source, target);
    if (ec == std::errc::cross_device_link) {
        if (!copy_tree(source, target, /*follow_links=*/false, errors, progress)) {
            if (progress && progress->stop_requested())
                remove_tree(target);
            return false;
        }
        ec = remove_tree(source);
    }
    if (ec) {
        errors << error_line(source, error_text(ec));
        return false;
    }
    return true;
}

std::error_code remove_tree(const QString &path)
{
    std::error_code ec;
    fs::remove_all(to_fs_path(path), ec);
    return ec;
}

bool is_same_or_inside(const QString &inner, const QString &outer)
{
#ifdef _WIN32
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (inner.compare(outer, cs) == 0)
        return true;
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix, cs);
}

}  // namespace kelvarin::fsops
