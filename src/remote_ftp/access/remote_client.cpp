/*
 * Default bodies of the remote client interface, plus the text for a failed local write. An
 * operation a client does not override throws Error naming that operation. A question about size,
 * checksum, time or folder identity answers "nothing" instead. list_folders, upload_replacing,
 * rename_over and modified_times are built only from the single-item virtuals, so a client that
 * overrides those gets the composite calls as well.
 */
#include "remote_ftp/access/remote_client.h"

#include <QDir>
#include <cerrno>

#include "files/os_support.h"

namespace kelvarin {

namespace {

// Being noreturn lets the value-returning defaults end in this call with no return statement.
[[noreturn]] void not_implemented(const char *operation)
{
    throw Error(QStringLiteral("%1: not implemented").arg(QLatin1String(operation)));
}

}  // namespace

QString local_write_failure(const QString &path, int error_number)
{
    const QString shown = QDir::toNativeSeparators(path);
    // errno 0 gets a fixed "unknown" text instead of whatever os_error_text would give for zero.
    const QString system = error_number != 0 ? os_error_text(error_number) : QStringLiteral("kesalahan tak dikenal");
    // ENOSPC, or EDQUOT where the platform defines it, picks the "Disk penuh" wording. Any other
    // errno gets the general wording, with the system text in parentheses after the native path.
    bool full = error_number == ENOSPC;
#ifdef EDQUOT
    full = full || error_number == EDQUOT;
#endif
    if (full)
        return QStringLiteral("Disk penuh: file lokal \"") + shown + QStringLiteral("\" tidak dapat ditulis (") + system
               + QLatin1Char(')');
    return QStringLiteral("File lokal \"") + shown + QStringLiteral("\" tidak dapat ditulis (") + system + QLatin1Char(')');
}

RemoteClientBase::~RemoteClientBase() = default;

std::vector<RemoteEntry> RemoteClientBase::listdir(const QString &)
{
    not_implemented("listdir");
}

// Returns one slot per path, in the order given. An Error from one listdir only fills that slot's
// error, and the loop goes on to the next folder. Any other exception type ends the whole call.
std::vector<ServerListing> RemoteClientBase::list_folders(const std::vector<QString> &paths)
{
    std::vector<ServerListing> listings(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            listings[i].entries = listdir(paths[i]);
        } catch (const Error &e) {
            listings[i].error = e.message();
        }
    }
    return listings;
}

// The steps run in order: upload into part_path, rename it over remote_path, then set the time. A
// failure in the first two throws. Only set_modified_time's Error is returned as text, because by
// then the file is already in place.
std::optional<QString> RemoteClientBase::upload_replacing(const QString &local_path, const QString &part_path,
                                                          const QString &remote_path, const ByteProgress &progress,
                                                          std::optional<double> keep_time)
{
    upload_file(local_path, part_path, progress);
    rename_over(part_path, remote_path);
    if (keep_time) {
        try {
            set_modified_time(remote_path, *keep_time);
        } catch (const Error &e) {
            return e.message();
        }
    }
    return std::nullopt;
}

// Any Error from the first rename, whatever its cause, leads to removing the target and one retry.
// Errors from that removal or from the retry propagate to the caller.
void RemoteClientBase::rename_over(const QString &from, const QString &to)
{
    try {
        rename(from, to);
    } catch (const Error &) {
        // Servers that rename onto no existing file: the old one goes first.
        remove_file(to);
        rename(from, to);
    }
}

QByteArray RemoteClientBase::read_bytes(const QString &, qint64)
{
    not_implemented("read_bytes");
}

void RemoteClientBase::write_bytes(const QString &, const QByteArray &)
{
    not_implemented("write_bytes");
}

void RemoteClientBase::upload_file(const QString &, const QString &, const ByteProgress &)
{
    not_implemented("upload_file");
}

void RemoteClientBase::download_file(const QString &, const QString &, const ByteProgress &)
{
    not_implemented("download_file");
}

void RemoteClientBase::download_file_at(const QString &, const QString &, qint64, const ByteProgress &)
{
    not_implemented("download_file_at");
}

void RemoteClientBase::upload_file_at(const QString &, const QString &, qint64, const ByteProgress &)
{
    not_implemented("upload_file_at");
}

// By default upload_file_at is only expected to start at offset 0.
bool RemoteClientBase::can_resume_upload()
{
    return false;
}

std::optional<qint64> RemoteClientBase::remote_file_size(const QString &)
{
    return std::nullopt;
}

std::optional<RemoteHash> RemoteClientBase::remote_hash(const QString &)
{
    return std::nullopt;
}

// The default has no socket of its own to shut, so it does nothing and cannot throw.
void RemoteClientBase::abort() noexcept {}

void RemoteClientBase::mkdir(const QString &)
{
    not_implemented("mkdir");
}

void RemoteClientBase::rename(const QString &, const QString &)
{
    not_implemented("rename");
}

void RemoteClientBase::remove_file(const QString &)
{
    not_implemented("remove_file");
}

void RemoteClientBase::remove_dir(const QString &)
{
    not_implemented("remove_dir");
}

void RemoteClientBase::create_new_file(const QString &)
{
    not_implemented("create_new_file");
}

void RemoteClientBase::close()
{
    not_implemented("close");
}

// An empty string means the client cannot tell which folder the path reaches.
QString RemoteClientBase::folder_identity(const QString &)
{
    return {};
}

std::optional<double> RemoteClientBase::modified_time(const QString &)
{
    return std::nullopt;
}

// Makes one modified_time call per path, so each result sits at the same index as its path.
std::vector<std::optional<double>> RemoteClientBase::modified_times(const std::vector<QString> &paths)
{
    std::vector<std::optional<double>> times;
    times.reserve(paths.size());
    for (const QString &path : paths)
        times.push_back(modified_time(path));
    return times;
}

// upload_replacing turns this Error into its returned message and keeps the uploaded file.
void RemoteClientBase::set_modified_time(const QString &, double)
{
    throw Error(QStringLiteral("Server tidak dapat menyimpan waktu file."));
}

}  // namespace kelvarin
