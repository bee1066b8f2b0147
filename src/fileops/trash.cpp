/*
 * Moves items to the bin. Away from Windows, FreedesktopTrash writes the freedesktop Trash itself.
 * It finds each device's trash once, reserves a free name by creating the info file exclusively,
 * then renames the item in without replacing anything. Qt's QFile::moveToTrash takes over where
 * that trash answers NotHere, and always on Windows. Mover chains the two movers, and run_trash
 * drives one Mover over a list: it reports counts between items and collects error lines and
 * stamped TrashedItem records, which restore_from_trash later uses to rename items back and drop
 * their bin records.
 */
#include "fileops/trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

#include "files/file_system.h"
#include "fileops/fileops_platform.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// Fallback reason for when a mover fails without saying why: Qt's errorString is empty, or our
// trash returns Failed with an empty reason.
const QString kTrashFailed = QStringLiteral("Tidak dapat dipindahkan ke Recycle Bin.");

// The bin's record of an item in it: the freedesktop info file, or the $I file that the
// Windows Recycle Bin keeps beside its $R item.
QString bin_record_of(const QString &in_bin)
{
    const QFileInfo item(in_bin);
#ifdef _WIN32
    // The record is found by swapping the second character of the bin name, so "$RAB12.txt" gives
    // "$IAB12.txt" in the same folder.
    QString name = item.fileName();
    if (name.startsWith(QLatin1String("$R")))
        name[1] = QLatin1Char('I');
    return item.dir().filePath(name);
#else
    // The item lies in <trash>/files/<name>, so one level up is <trash>. For example
    // ~/.local/share/Trash/files/a.txt has ~/.local/share/Trash/info/a.txt.trashinfo.
    QDir trash = item.dir();
    trash.cdUp();
    return trash.filePath(QStringLiteral("info/") + item.fileName() + QStringLiteral(".trashinfo"));
#endif
}

// The system's own mover: the Recycle Bin on Windows, and where ours cannot go.
std::optional<QString> qt_trash(const QString &path, TrashedItem *where)
{
    // Qt 6.4 moves items into "./files" when the data folder is missing: make it first.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        QDir().mkpath(data);
    QFile file(path);
    if (file.moveToTrash()) {
        if (where) {
            // Qt names the item's place in the bin; its record lies beside it.
            where->original = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
            where->in_bin = file.fileName();
            where->info = bin_record_of(where->in_bin);
        }
        // An empty optional means the item was moved; otherwise the optional holds the reason.
        return std::nullopt;
    }
    QString reason = file.errorString();
    if (reason.isEmpty())
        reason = kTrashFailed;
    return reason;
}

#ifndef _WIN32
// Qt and the system mover's own texts are in the system's language; so are ours.
QString errno_text(int code)
{
    // Wrapping errno in generic_category lets errno failures share fsops::error_text with the
    // std::error_code failures from rename_no_replace.
    return fsops::error_text(std::error_code(code, std::generic_category()));
}

bool make_private_dir(const QByteArray &path)
{
    // Mode 0700 keeps a new trash folder private. EEXIST counts as success so an existing trash is
    // reused; the callers then check with is_real_dir that it is a folder.
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// A folder that is really a folder (not a link to one).
bool is_real_dir(const QByteArray &path, struct stat *out = nullptr)
{
    struct stat st;
    // lstat rather than stat, so a symbolic link to a folder fails S_ISDIR and is refused.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (out)
        *out = st;
    return true;
}

// "name", "name.2.ext", "name.3.ext", ...: the number goes before the first extension.
QByteArray candidate_name(const QByteArray &name, int n)
{
    if (n == 1)
        return name;
    // The search starts at index 1 so the leading dot of a hidden name is not taken as an
    // extension: ".bashrc" with n=2 gives ".bashrc.2", and "a.tar.gz" with n=3 gives "a.3.tar.gz".
    const qsizetype dot = name.indexOf('.', 1);
    const QByteArray number = '.' + QByteArray::number(n);
    if (dot < 0)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

bool write_all(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // Partial writes advance the pointer and loop again; EINTR retries, and a zero or failed
        // write ends with false so the caller removes the file.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}
#endif

}  // namespace

#ifndef _WIN32

FreedesktopTrash::Place FreedesktopTrash::home_place()
{
    Place place;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    if (!QDir().mkpath(data))
        return place;
    const QByteArray trash = QFile::encodeName(QDir::cleanPath(data) + QStringLiteral("/Trash"));
    struct stat st;
    // The Trash folder must be a real folder and not a link; its stat gives the device that
    // place_for compares against.
    if (!make_private_dir(trash) || !is_real_dir(trash, &st) ||
        !make_private_dir(trash + "/files") || !make_private_dir(trash + "/info"))
        return place;
    // Set only when the home trash is usable; otherwise it stays 0.
    home_device_ = static_cast<unsigned long long>(st.st_dev);
    place.usable = true;
    place.files = trash + "/files/";
    place.info = trash + "/info/";
    return place;
}

FreedesktopTrash::Place FreedesktopTrash::topdir_place(const QByteArray &item,
                                                       unsigned long long device)
{
    Place place;
    // The top folder of the item's device: go up while the device stays the same.
    QByteArray top = item;
    // Climbs parent by parent until the parent lies on another device or the root is reached. For
    // example, with /media/usb/docs/a.txt on the stick, /media/usb/docs and /media/usb match the
    // item's device and /media does not, so top becomes /media/usb.
    for (;;) {
        const qsizetype slash = top.lastIndexOf('/');
        if (slash < 0)
            return place;
        const QByteArray parent = slash == 0 ? QByteArray("/") : top.left(slash);
        struct stat st;
        if (::stat(parent.constData(), &st) != 0)
            return place;
        if (static_cast<unsigned long long>(st.st_dev) != device)
            break;
        top = parent;
        if (top == "/")
            break;
    }
    // The first parent already lies on another device, so the item is itself a mount point and
    // gets no trash here.
    if (top == item)
        return place;  // the item is the top folder itself
    // Empty for the root so the paths become "/.Trash", not "//.Trash".
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    QByteArray trash;
    // An administrator's $topdir/.Trash (sticky, not a link) holds one folder per user.
    struct stat shared;
    // A shared $topdir/.Trash counts only with the sticky bit set, and the per-user folder inside
    // it must be a real folder owned by this user.
    if (is_real_dir(base + "/.Trash", &shared) && (shared.st_mode & S_ISVTX)) {
        const QByteArray mine = base + "/.Trash/" + uid;
        struct stat st;
        if (make_private_dir(mine) && is_real_dir(mine, &st) && st.st_uid == ::getuid())
            trash = mine;
    }
    if (trash.isEmpty()) {
        const QByteArray mine = base + "/.Trash-" + uid;
        struct stat st;
        // The fallback $topdir/.Trash-$uid must also lie on the item's own device.
        if (make_private_dir(mine) && is_real_dir(mine, &st) && st.st_uid == ::getuid() &&
            static_cast<unsigned long long>(st.st_dev) == device)
            trash = mine;
    }
    if (trash.isEmpty() || !make_private_dir(trash + "/files") ||
        !make_private_dir(trash + "/info"))
        return place;
    place.usable = true;
    place.files = trash + "/files/";
    place.info = trash + "/info/";
    // With a topdir of "/media/usb/", the item "/media/usb/docs/a.txt" is written as
    // Path=docs/a.txt.
    place.topdir = base + '/';
    return place;
}

const FreedesktopTrash::Place &FreedesktopTrash::place_for(unsigned long long device,
                                                           const QByteArray &item)
{
    // The home place is made on the first call and kept, even when unusable, so it is not probed
    // again.
    if (!home_)
        home_ = home_place();
    if (home_->usable && device == home_device_)
        return *home_;
    for (const Entry &e : places_)
        if (e.device == device)
            return e.place;
    // Every other device's answer is cached, unusable ones included, so a device without a trash
    // costs one probe per FreedesktopTrash.
    places_.push_back({device, topdir_place(item, device)});
    return places_.back().place;
}

FreedesktopTrash::Result FreedesktopTrash::trash(const QString &path, QString &reason,
                                                 TrashedItem *where)
{
    // lstat decides the device, so a link is trashed itself, in the trash of the device it lies
    // on.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray item = QFile::encodeName(absolute);
    struct stat st;
    // An item that cannot be stat-ed fails outright; Qt's mover is not tried.
    if (::lstat(item.constData(), &st) != 0) {
        reason = errno_text(errno);
        return Result::Failed;
    }
    const Place &place = place_for(static_cast<unsigned long long>(st.st_dev), item);
    if (!place.usable)
        return Result::NotHere;
    // For "/" the name is empty, so the root is left to the other mover.
    const QByteArray name = item.mid(item.lastIndexOf('/') + 1);
    if (name.isEmpty())
        return Result::NotHere;

    // Relative to the top folder on other devices, so that the entry survives a new mount point.
    const QByteArray original =
        place.topdir.isEmpty() ? item : item.mid(place.topdir.size());
    // The Path is percent-encoded with '/' kept, so "my file" becomes "my%20file". DeletionDate is
    // local time without a zone.
    const QByteArray info_text =
        "[Trash Info]\nPath=" + original.toPercentEncoding("/") +
        "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
        '\n';

    // Up to 100000 candidate names are tried; if all are taken, the result is NotHere so Qt's
    // mover can try.
    for (int n = 1; n <= 100000; ++n) {
        const QByteArray candidate = candidate_name(name, n);
        const QByteArray info = place.info + candidate + ".trashinfo";
        // The info file is made first and exclusively: it reserves the name.
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Result::NotHere;  // a name too long for the info file, a full disk, ...
        }
        const bool written = write_all(fd, info_text);
        const bool closed = ::close(fd) == 0;
        // A half-written info file is removed so that no record stays without its item.
        if (!written || !closed) {
            ::unlink(info.constData());
            return Result::NotHere;
        }
        const std::error_code ec =
            rename_no_replace(absolute, QFile::decodeName(place.files + candidate));
        if (!ec) {
            if (where) {
                where->original = absolute;
                where->in_bin = QFile::decodeName(place.files + candidate);
                where->info = QFile::decodeName(info);
            }
            return Result::Moved;
        }
        ::unlink(info.constData());
        if (ec == std::errc::file_exists)
            continue;  // files/ holds an entry without its info: never replaced
        // The path lies on the same st_dev but rename says another file system, so the item is
        // left to Qt's mover.
        if (ec == std::errc::cross_device_link)
            return Result::NotHere;
        reason = fsops::error_text(ec);
        return Result::Failed;
    }
    return Result::NotHere;
}

#endif  // !_WIN32

namespace {

// Ours first where the system keeps a freedesktop Trash, the system's mover otherwise.
class Mover {
public:
    std::optional<QString> trash(const QString &path, TrashedItem *where)
    {
#ifndef _WIN32
        QString reason;
        // A Failed result with no reason gets the general text; NotHere falls through to Qt's
        // mover. On Windows only Qt's mover runs.
        switch (ours_.trash(path, reason, where)) {
        case FreedesktopTrash::Result::Moved:
            return std::nullopt;
        case FreedesktopTrash::Result::Failed:
            return reason.isEmpty() ? kTrashFailed : reason;
        case FreedesktopTrash::Result::NotHere:
            break;
        }
#endif
        return qt_trash(path, where);
    }

private:
#ifndef _WIN32
    // Holds the per-device cache: run_trash shares one Mover across all its items, while trash_one
    // makes a new one per call.
    FreedesktopTrash ours_;
#endif
};

}  // namespace

std::optional<QString> trash_one(const QString &path, TrashedItem *where)
{
    return Mover().trash(path, where);
}

std::optional<QString> restore_from_trash(const TrashedItem &item)
{
    // path_exists_nofollow counts a link in the bin as present, even a dangling one; the original
    // name must be free because nothing is ever replaced.
    if (!path_exists_nofollow(item.in_bin))
        return QStringLiteral("Item tidak lagi ada di Recycle Bin.");
    if (path_exists_nofollow(item.original))
        return QStringLiteral("Nama tujuan sudah ada.");
    // The folder it came from may be gone meanwhile: it comes back as the bin would do.
    const QString parent = QFileInfo(item.original).path();
    // A folder that cannot be made is reported with the "no such file or directory" text.
    if (!QDir().mkpath(parent))
        return fsops::error_text(std::make_error_code(std::errc::no_such_file_or_directory));
    std::error_code ec = rename_no_replace(item.in_bin, item.original);
    // Across devices the tree is copied without following links and the bin copy is then removed.
    // The original path was free beforehand, so a failed copy's cleanup removes only what the copy
    // made; the first copy error, or the cross-device text, is returned.
    if (ec == std::errc::cross_device_link) {
        QStringList errors;
        if (!fsops::copy_tree(item.in_bin, item.original, /*follow_links=*/false, errors)) {
            fsops::remove_tree(item.original);
            return errors.value(0, fsops::error_text(ec));
        }
        ec = fsops::remove_tree(item.in_bin);
    }
    if (ec)
        return fsops::error_text(ec);
    // The record goes only once the item is back. An empty info path is skipped, and a failed
    // remove is not reported.
    if (!item.info.isEmpty())
        QFile::remove(item.info);
    return std::nullopt;
}

TrashOutcome run_trash(const QStringList &paths, const StepReport &report)
{
    TrashOutcome outcome;
    Mover mover;
    qint64 tried = 0;
    for (const QString &path : paths) {
        // report hears the count tried so far before each item; false leaves this item and the
        // rest untouched.
        if (report && !report(tried)) {
            outcome.stopped = true;
            break;
        }
        std::optional<QString> reason;
        TrashedItem where;
        // An exception becomes this item's reason so that the run goes on with the next item.
        try {
            reason = mover.trash(path, &where);
        } catch (const std::exception &e) {
            reason = QString::fromLocal8Bit(e.what());
        }
        if (reason) {
            outcome.errors << fsops::error_line(path, *reason);
            // The index is the item's position in paths, because tried counts failures too.
            outcome.failures.emplace_back(tried, *reason);
        } else {
            ++outcome.moved;
            where.stamp = ItemStamp::of(where.in_bin);
            outcome.trashed.push_back(std::move(where));
        }
        ++tried;
    }
    // The final count is reported after a stop too.
    if (report)
        report(tried);
    return outcome;
}

QStringList move_to_trash(const QStringList &paths)
{
    return run_trash(paths).errors;
}

std::shared_ptr<TrashJob> start_trash_job(const QStringList &paths)
{
    // paths are captured by value for the worker thread. The second lambda turns a reason given by
    // start_file_job into an outcome that holds only that error line.
    return start_file_job<TrashOutcome>(
        paths.size(), [paths](JobProgress &progress) { return run_trash(paths, progress.reporter()); },
        [](const QString &reason) {
            TrashOutcome outcome;
            outcome.errors << reason;
            return outcome;
        });
}

QString trash_progress_text(qint64 done, qint64 total)
{
    return QStringLiteral("Memindahkan ke Recycle Bin: %1 / %2 item ...")
        .arg(QString::number(done), QString::number(total));
}

QString trash_done_text(const TrashOutcome &outcome, qsizetype total)
{
    // Only a stop shows the total; otherwise the text counts the moved items, even when some
    // failed.
    if (outcome.stopped)
        return QStringLiteral("Dihentikan: %1 dari %2 item dipindahkan ke Recycle Bin.")
            .arg(QString::number(outcome.moved), QString::number(total));
    return QStringLiteral("%1 item dipindahkan ke Recycle Bin.").arg(outcome.moved);
}

}  // namespace kelvarin
