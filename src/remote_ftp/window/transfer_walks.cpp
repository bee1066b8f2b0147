/*
 * Provides the recursive walks behind remote transfers: uploading a local file or folder tree,
 * downloading a remote tree, and deleting a remote tree, each through a RemoteClientBase. Each
 * walk recurses one entry at a time and returns the number of files plus folders it handled. Each
 * walk calls the optional TransferLog once per file, and the delete walk also calls it once per
 * removed folder. Before the download and delete walks create or remove anything under a folder,
 * they list it once and pass every child name through require_local_name or require_server_name.
 * The helpers to_fs and from_fs keep local names in the file system's own encoding so they survive
 * the round trip.
 */
#include "remote_ftp/window/transfer_walks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "files/error.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

namespace {

// On Windows the path is built from wide characters; elsewhere QFile::encodeName yields the raw
// bytes, so from_fs can turn the same bytes back into the QString they came from.
std::filesystem::path to_fs(const QString &path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    // Local names are bytes; keep them as the file system gave them.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Inverse of to_fs: wide characters on Windows, otherwise the native bytes decoded with
// QFile::decodeName.
QString from_fs(const std::filesystem::path &path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// Children in the order the system gives them, hidden and system files included.
QStringList child_names(const QString &folder)
{
    // The error_code overloads report failures in ec instead of throwing, and fail turns ec into
    // an Error naming the folder and the system's message.
    std::error_code ec;
    std::filesystem::directory_iterator it(to_fs(folder), ec);
    QStringList names;
    const auto fail = [&] {
        throw Error(QStringLiteral("Folder lokal tidak dapat dibaca: ") + folder + QStringLiteral(" (")
                    + QString::fromLocal8Bit(ec.message().c_str()) + QLatin1Char(')'));
    };
    if (ec)
        fail();
    // Errors while advancing land in ec, which is checked once the loop ends, so a folder that
    // fails partway still throws instead of returning a partial list.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        names << from_fs(it->path().filename());
    }
    if (ec)
        fail();
    return names;
}

// Throws Error naming entry when the access layer marked it, or problem_of finds its name
// unfit.
void require_name(const RemoteEntry &entry, QString (*problem_of)(const QString &))
{
    // Works on a copy so the caller's entry is left untouched. problem_of is consulted only while
    // the entry still names itself, and its answer is stored before the second check, so either an
    // earlier mark or a new problem leads to the throw.
    RemoteEntry checked = entry;
    if (checked.names_itself())
        checked.name_problem = problem_of(entry.name);
    if (!checked.names_itself())
        throw Error(refused_entry_message(checked));
}

}  // namespace

// Example: with "report.txt" used, the result is "report - Copy 1.txt", or "report - Copy 2.txt"
// if that is taken too. The loop has no upper bound and ends at the first candidate whose
// case-folded form is not in used.
QString unique_name_in_set(const QString &name, const QSet<QString> &used)
{
    if (!used.contains(case_fold(name)))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 or at the very end does not count as an extension: ".bashrc" becomes
    // ".bashrc - Copy 1", and "a." becomes "a. - Copy 1".
    const bool has_ext = dot > 0 && dot < name.size() - 1;
    const QString stem = has_ext ? name.left(dot) : name;
    const QString suffix = has_ext ? name.mid(dot) : QString();
    for (qint64 index = 1;; ++index) {
        const QString candidate = stem + QStringLiteral(" - Copy ") + QString::number(index) + suffix;
        if (!used.contains(case_fold(candidate)))
            return candidate;
    }
}

// The checks run in order and return the first problem found. An empty result means the name is
// one usable local component. Windows additionally refuses ':'.
QString local_component_problem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("nama kosong");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("nama \".\" atau \"..\" tidak menunjuk item itu sendiri");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("nama memuat \"/\" atau \"\\\"");
#ifdef _WIN32
    if (name.contains(QLatin1Char(':')))
        return QStringLiteral("nama memuat \":\"");
#endif
    return {};
}

void require_local_name(const RemoteEntry &entry)
{
    require_name(entry, local_component_problem);
}

void require_server_name(const RemoteEntry &entry)
{
    // Listings of our clients mark such names already; a listing from elsewhere may not.
    require_name(entry, listed_name_problem);
}

// Anything that is not a regular file is walked as a folder. Example: a folder holding two files
// uploads both and returns 3, counting the folder itself.
int upload_recursive(RemoteClientBase &client, const QString &local_path, const QString &remote_path,
                     const TransferLog &log)
{
    if (QFileInfo(local_path).isFile()) {
        client.upload_file(local_path, remote_path);
        if (log)
            log(QStringLiteral("UPLOAD: ") + local_path + QStringLiteral(" → ") + remote_path);
        return 1;
    }
    try {
        client.mkdir(remote_path);
    } catch (const std::exception &) {
        // Often the folder exists already; if it cannot be used, the first upload into it fails.
    }
    int count = 1;
    // If the folder cannot be read, child_names throws Error, and the walk stops before any of its
    // children are uploaded.
    for (const QString &child : child_names(local_path))
        count += upload_recursive(client, QDir(local_path).filePath(child), remote_join(remote_path, child), log);
    return count;
}

// A folder counts 1 plus its whole subtree. A file is downloaded to local_path and counts 1.
int download_recursive(RemoteClientBase &client, const RemoteEntry &entry, const QString &local_path,
                       const TransferLog &log)
{
    if (entry.is_dir) {
        // mkpath also creates missing parents and succeeds when the folder is already there. Only
        // a false return throws.
        if (!QDir().mkpath(local_path))
            throw Error(QStringLiteral("Folder lokal tidak dapat dibuat: ") + local_path);
        int count = 1;
        const std::vector<RemoteEntry> children = client.listdir(entry.path);
        // Every name is checked before anything is written, so a hostile listing leaves nothing behind.
        for (const RemoteEntry &child : children)
            require_local_name(child);
        for (const RemoteEntry &child : children)
            count += download_recursive(client, child, QDir(local_path).filePath(child.name), log);
        return count;
    }
    client.download_file(entry.path, local_path);
    if (log)
        log(QStringLiteral("DOWNLOAD: ") + entry.path + QStringLiteral(" → ") + local_path);
    return 1;
}

// The entry itself is checked as well, so a refused top entry deletes nothing. Example: a folder
// holding one file and one empty subfolder returns 3.
int delete_remote_recursive(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log)
{
    require_server_name(entry);
    if (!entry.is_dir) {
        client.remove_file(entry.path);
        if (log)
            log(QStringLiteral("DELETE server: ") + entry.path);
        return 1;
    }
    const std::vector<RemoteEntry> children = client.listdir(entry.path);
    for (const RemoteEntry &child : children)
        require_server_name(child);
    int count = 1;
    // Taken by value so its path can be replaced without touching the listed vector.
    for (RemoteEntry child : children) {
        // The path comes from the checked name, never from the listing as given.
        child.path = remote_join(entry.path, child.name);
        count += delete_remote_recursive(client, child, log);
    }
    // Runs only after every child has been removed, so the folder is empty when the server is
    // asked to delete it.
    client.remove_dir(entry.path);
    if (log)
        log(QStringLiteral("RMDIR server: ") + entry.path);
    return count;
}

}  // namespace kelvarin
