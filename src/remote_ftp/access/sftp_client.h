#pragma once
// SFTP over SSH (libssh). Creating the client connects, verifies the host key against the
// user's ~/.ssh/known_hosts and the program's own known_hosts, logs in (with the key file or
// the agent the user chose, then the password) and opens the SFTP channel. Every operation holds a re-entrant lock; close() from another
// thread first shuts the socket down when a call is running, so that call fails at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "files/error.h"
#include "remote_ftp/access/known_hosts.h"
#include "remote_ftp/access/remote_client.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;
struct ssh_key_struct;

namespace kelvarin {

class ReplyWatchdog;
class SftpWait;

struct SftpTimeouts {
    std::chrono::milliseconds connect{30000};  // TCP connection
    std::chrono::milliseconds banner{30000};   // server banner and key exchange
    std::chrono::milliseconds auth{30000};     // each authentication answer
    std::chrono::milliseconds reply{30000};    // every wait for the server after the login
};

// How the client logs in. With neither a key file nor the agent it is the password alone;
// otherwise those are tried first, then the password when one is given and the server
// offers it. Nothing else is looked for.
struct SftpLogin {
    QString username;
    QString password;
    QString key_file;        // a private key file the user chose; empty: none
    QString key_passphrase;  // for an encrypted key file
    bool use_agent = false;  // ask the SSH agent
};

// The user's answer to a host key question: trust this key for one connection, or save it.
struct HostKeyAnswer {
    QString key_type;
    QByteArray key;
    bool save = false;
};

struct SftpConnectOptions {
    SftpLogin login;
    bool trust_unknown_host = true;
    std::optional<HostKeyAnswer> host_key_answer;
    SftpTimeouts timeouts;
    // Lines for the user's log (any thread): keys refused, host keys saved.
    std::function<void(const QString &)> log;
};

// The host is in no known_hosts file and may not be trusted without asking: the caller shows
// the key and connects again with the user's answer. No login was sent.
class HostKeyQuestion : public Error {
public:
    HostKeyQuestion(const QString &host_name, const QString &key_type, const QByteArray &key);
    QString host_name;
    QString key_type;
    QByteArray key;
};

// "drwxr-xr-x" / "-rw-r--r--": a POSIX mode in the notation of ls -l.
QString sftp_mode_text(std::uint32_t mode);

class SFTPRemoteClient : public RemoteClientBase {
public:
    SFTPRemoteClient(const QString &host, int port, const QString &username,
                     const QString &password, bool trust_unknown_host,
                     SftpTimeouts timeouts = SftpTimeouts());
    SFTPRemoteClient(const QString &host, int port, const SftpConnectOptions &options);
    ~SFTPRemoteClient() override;

    std::vector<RemoteEntry> listdir(const QString &path) override;
    std::vector<ServerListing> list_folders(const std::vector<QString> &paths) override;
    std::size_t folders_listed_together() const override { return 16; }
    QByteArray read_bytes(const QString &path, qint64 max_bytes) override;
    void write_bytes(const QString &path, const QByteArray &data) override;
    void upload_file(const QString &local_path, const QString &remote_path,
                     const ByteProgress &progress = {}) override;
    void download_file(const QString &remote_path, const QString &local_path,
                       const ByteProgress &progress = {}) override;
    void download_file_at(const QString &remote_path, const QString &local_path, qint64 offset,
                          const ByteProgress &progress = {}) override;
    void upload_file_at(const QString &local_path, const QString &remote_path, qint64 offset,
                        const ByteProgress &progress = {}) override;
    std::optional<QString> upload_replacing(const QString &local_path, const QString &part_path,
                                            const QString &remote_path, const ByteProgress &progress,
                                            std::optional<double> keep_time) override;
    bool can_resume_upload() override { return true; }
    std::optional<qint64> upload_held_for_certain() const override { return upload_certain_; }
    std::optional<qint64> remote_file_size(const QString &path) override;
    // The server's checksum of the whole file by the check-file extension, where it offers that.
    std::optional<RemoteHash> remote_hash(const QString &path) override;
    void abort() noexcept override;
    void mkdir(const QString &path) override;
    void rename(const QString &old_path, const QString &new_path) override;
    void remove_file(const QString &path) override;
    void remove_dir(const QString &path) override;
    void create_new_file(const QString &path) override;
    void close() override;
    QString folder_identity(const QString &path) override;
    std::optional<double> modified_time(const QString &path) override;
    void set_modified_time(const QString &path, double seconds) override;

    // A listing holding more entries than this fails: a server cannot make the client hold
    // an endless folder. One million by default, like the FTP listings.
    void set_listing_limit(qsizetype entries) { listing_limit_ = entries; }

    // Uploads of at least this many bytes go over `extra` more channels besides the first
    // (16 MiB and 3 by default).
    void set_striping(std::uint64_t from_bytes, int extra)
    {
        striped_from_ = from_bytes;
        extra_streams_ = std::clamp(extra, 0, 8);
    }

    // Sizes the client settled on for this server (for benchmarks and tests).
    std::uint32_t write_chunk_size() const { return write_chunk_; }
    std::uint32_t read_chunk_size() const { return read_chunk_; }
    // Extra channels uploads have opened on this connection so far.
    std::size_t extra_channels() const { return extra_sessions_.size(); }

    // The server's host key as checked: "ED25519 SHA256:...".
    const QString &host_key() const { return host_key_text_; }
    // The same key as an answer for one more connection to this server: it trusts exactly
    // this key (and only for that connection when no known_hosts file records it).
    HostKeyAnswer verified_host_key() const { return {host_key_type_, host_key_blob_, false}; }

private:
    void connect_and_verify(const QString &host, int port, const SftpConnectOptions &options);
    // Names the user and tries the "none" method: nothing when that already logged in,
    // else the methods the server offers.
    std::optional<int> offered_methods(const QString &username);
    void authenticate(const QString &username, const QString &password);
    // The password step of a login: the password method, or keyboard-interactive with the
    // password as the answer to its one hidden prompt. Returns libssh's result.
    int password_attempt(const QByteArray &secret, int methods);
    // Key file, then agent, then password; one log line per refusal.
    void authenticate_with_keys(const SftpLogin &login, ssh_key_struct *key,
                                const std::function<void(const QString &)> &log);
    void open_sftp();
    void query_limits(SftpWait &waiting);
    [[noreturn]] void fail(const QString &context = QString()) const;
    // The text of a failure, naming the time-out when the watchdog cut the connection.
    QString failure_text(const QString &fallback) const;
    void require_open() const;
    // Opens the file at path and reads it to its end from start on, with many requests in
    // flight; sink gets the bytes in order.
    template <typename Sink>
    void pipelined_read(const QByteArray &path, SftpWait &waiting, Sink &&sink, std::uint64_t start = 0);
    // What one file written by write_file ended with: its size as the server holds it
    // after the writes (empty when the server gives none), and the server's refusal of the
    // time, if it refused.
    struct WrittenFile {
        std::optional<std::uint64_t> size;
        std::optional<QString> time_refused;
    };
    struct WriteOptions {
        std::uint64_t start = 0;           // the byte the first write goes to
        std::uint64_t expected_bytes = 0;  // what the source will give, when known
        std::optional<std::uint32_t> keep_time;
    };
    // Opens path (created or cut to nothing when create), writes what source(buffer, room)
    // gives until it returns 0 with many requests in flight, and closes it; the time, the
    // size asked and the close follow the last write. A large file goes over several
    // channels of the connection.
    template <typename Source>
    WrittenFile write_file(const QByteArray &path, bool create, SftpWait &waiting, Source &&source,
                           const WriteOptions &options);
    // The k-th extra SFTP channel of this connection, opened on first use; nothing when the
    // server refuses it.
    sftp_session_struct *extra_session(std::size_t k);
    void drop_extra_sessions() noexcept;
    // A local file from offset on into the server file, its stored size checked after.
    std::optional<QString> send_file(const QString &local_path, const QByteArray &raw_path, qint64 offset,
                                     const ByteProgress &progress, std::optional<double> keep_time);
    // Inside a transfer's catch block: an Error passes on (marking the connection unusable
    // when the channel is out of step); any other exception becomes the operation's Error
    // and leaves the connection unusable.
    [[noreturn]] void fail_transfer(bool channel_in_step);
    void mark_broken(const QString &why);
    void shut_down_socket() noexcept;
    void release() noexcept;

    std::recursive_mutex lock;
    ssh_session_struct *ssh = nullptr;
    sftp_session_struct *sftp = nullptr;
    // 32 KiB every SFTP server takes; raised to what the server states (limits@openssh.com).
    std::uint32_t write_chunk_ = 32768;
    // Uploads of at least this many bytes also go over extra_streams_ more channels.
    std::uint64_t striped_from_ = 16 * 1024 * 1024;
    int extra_streams_ = 3;
    std::vector<sftp_session_struct *> extra_sessions_;
    std::optional<qint64> upload_certain_;
    std::uint32_t read_chunk_ = 32768;
    // Our TCP socket, closed only by release(). libssh works on a duplicate of it, which it
    // closes itself when the server ends the stream; so shutting down fd_ from close() never
    // reaches a descriptor number that was handed out again in between.
    std::mutex socket_lock_;
    std::intptr_t fd_ = -1;
    std::intptr_t lib_fd_ = -1;
    bool lib_fd_given_ = false;  // ssh_connect ran: libssh now decides whether lib_fd_ is open
    QString broken_;  // why the connection cannot be used any more, once it cannot
    // libssh waits without limit for SFTP replies; this cuts the socket when a wait for the
    // server outlasts the reply time-out.
    std::unique_ptr<ReplyWatchdog> watchdog_;
    std::atomic<bool> timed_out_{false};
    std::chrono::milliseconds reply_timeout_{30000};
    qsizetype listing_limit_ = 1000000;
    KnownHosts program_store_;  // the program's own known hosts, as loaded and accepted
    QString program_path_;
    QString host_key_text_;
    QString host_key_type_;
    QByteArray host_key_blob_;
    // A new host key accepted with the trust option, written once the login succeeded.
    QString unsaved_new_key_;
};

}  // namespace kelvarin
