#pragma once
// The one interface through which the remote window talks to a server. Every operation
// blocks and is called from a background task thread; errors are kelvarin::Error with the
// text the user reads. Clients are held by std::shared_ptr.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "files/error.h"
#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

// The failure of writing the local file path, said right after it with the errno it left:
// "Disk penuh" for a full disk or quota, else the system's own text after ours.
QString local_write_failure(const QString &path, int error_number);

// Bytes of the current file moved so far; called on the transferring thread after each block.
// It may throw (a stop asked for): the transfer then ends between blocks with that error.
using ByteProgress = std::function<void(qint64 bytes_done)>;

// A checksum the server computed of a whole file: algorithm as the server names it
// ("SHA-256", "MD5"…) and lower-case hex digits.
struct RemoteHash {
    QString algorithm;
    QString hex;
};

// One folder's listing out of several asked together: its entries, or why it could not be read.
struct ServerListing {
    std::vector<RemoteEntry> entries;
    std::optional<QString> error;
};

class RemoteClientBase {
public:
    virtual ~RemoteClientBase();
    RemoteClientBase(const RemoteClientBase &) = delete;
    RemoteClientBase &operator=(const RemoteClientBase &) = delete;

    // Direct entries of a folder without "." and "..", in the server's order.
    virtual std::vector<RemoteEntry> listdir(const QString &path);
    // listdir of each folder, in order; a client may ask for them together. A folder that
    // cannot be read gives its error and leaves the others listed.
    virtual std::vector<ServerListing> list_folders(const std::vector<QString> &paths);
    // How many folders list_folders is worth being given at once: more than one only where
    // they travel together.
    virtual std::size_t folders_listed_together() const { return 1; }
    // The whole file in memory; fails once more than max_bytes arrive (a listed size can lie).
    virtual QByteArray read_bytes(const QString &path, qint64 max_bytes);
    // Creates or replaces the file with exactly these bytes.
    virtual void write_bytes(const QString &path, const QByteArray &data);
    // Creates or replaces the server file with the local file's content.
    virtual void upload_file(const QString &local_path, const QString &remote_path,
                             const ByteProgress &progress = {});
    // Creates missing local parents, then creates or replaces the local file.
    virtual void download_file(const QString &remote_path, const QString &local_path,
                               const ByteProgress &progress = {});
    // Continues a download: keeps the first offset bytes of local_path (cutting what lies
    // beyond), appends the server file from that byte on. Offset 0 creates or replaces
    // local_path. progress gets bytes of the whole file (offset included).
    virtual void download_file_at(const QString &remote_path, const QString &local_path, qint64 offset,
                                  const ByteProgress &progress = {});
    // Continues an upload: the local file from byte offset on goes after the first offset
    // bytes of the server file. Offset 0 creates or replaces the server file.
    virtual void upload_file_at(const QString &local_path, const QString &remote_path, qint64 offset,
                                const ByteProgress &progress = {});
    // Uploads into part_path, then puts that file in remote_path's place (replacing what is
    // there) only once every byte is in; with keep_time it keeps that modification time
    // (seconds since 1970 UTC). Returns why the server did not keep the time, if it did
    // not: the file is in place all the same.
    virtual std::optional<QString> upload_replacing(const QString &local_path, const QString &part_path,
                                                    const QString &remote_path, const ByteProgress &progress,
                                                    std::optional<double> keep_time);
    // After an upload failed: the bytes from the start the server surely holds, where that
    // may be fewer than the size it shows (blocks that went over several channels can land
    // out of order); nothing when its size can be trusted.
    virtual std::optional<qint64> upload_held_for_certain() const { return std::nullopt; }
    // Whether upload_file_at can start past 0 on this server.
    virtual bool can_resume_upload();
    // Size of a server file, nothing when it is missing or the server does not tell.
    virtual std::optional<qint64> remote_file_size(const QString &path);
    // The server's checksum of a whole file where it offers one, else nothing.
    virtual std::optional<RemoteHash> remote_hash(const QString &path);
    // Any thread, never blocks: shuts the connection's sockets, so a call stalled on a
    // silent server fails at once. The client cannot be used afterwards.
    virtual void abort() noexcept;

    // One folder; its parent must exist.
    virtual void mkdir(const QString &path);
    virtual void rename(const QString &old_path, const QString &new_path);
    virtual void remove_file(const QString &path);
    // One empty folder.
    virtual void remove_dir(const QString &path);
    // A new empty file; fails with already_exists_message, touching nothing, when the path
    // names an existing item.
    virtual void create_new_file(const QString &path);
    // Ends the connection.
    virtual void close();
    // The same text for every path that reaches this folder through links, as far as the
    // server tells (SFTP realpath, the folder FTP's PWD reports after CWD), or empty when it
    // cannot. Throws Error when the folder cannot be entered.
    virtual QString folder_identity(const QString &path);
    // A file's modification time asked of the server on its own (FTP MDTM, SFTP stat), for
    // listings that carry none; nothing when the server cannot tell.
    virtual std::optional<double> modified_time(const QString &path);
    // modified_time of each path, in order; a client may ask for them together.
    virtual std::vector<std::optional<double>> modified_times(const std::vector<QString> &paths);
    // Gives the server file this modification time (seconds since 1970 UTC): FTP MFMT when
    // FEAT offers it, SFTP setstat. Throws Error when the server has no way to.
    virtual void set_modified_time(const QString &path, double seconds);

protected:
    RemoteClientBase() = default;
    // Renames from onto to, the file at to going first where the server will not replace it.
    void rename_over(const QString &from, const QString &to);
};

}  // namespace kelvarin
