#pragma once
// SFTP over SSH (libssh). Creating the client connects, verifies the host key against the
// user's ~/.ssh/known_hosts and the program's own known_hosts, logs in with the password and
// opens the SFTP channel. Every operation holds a re-entrant lock, so close() from another
// thread waits for the running call.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "remote_ftp/access/known_hosts.h"
#include "remote_ftp/access/remote_client.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;

namespace kelvarin {

struct SftpTimeouts {
    std::chrono::milliseconds connect{30000};  // TCP connection
    std::chrono::milliseconds banner{30000};   // server banner and key exchange
    std::chrono::milliseconds auth{30000};     // each authentication answer
};

// "drwxr-xr-x" / "-rw-r--r--": a POSIX mode in the notation of ls -l.
QString sftp_mode_text(std::uint32_t mode);

class SFTPRemoteClient : public RemoteClientBase {
public:
    SFTPRemoteClient(const QString &host, int port, const QString &username,
                     const QString &password, bool trust_unknown_host,
                     SftpTimeouts timeouts = SftpTimeouts());
    ~SFTPRemoteClient() override;

    std::vector<RemoteEntry> listdir(const QString &path) override;
    QByteArray read_bytes(const QString &path, qint64 max_bytes) override;
    void write_bytes(const QString &path, const QByteArray &data) override;
    void upload_file(const QString &local_path, const QString &remote_path) override;
    void download_file(const QString &remote_path, const QString &local_path) override;
    void mkdir(const QString &path) override;
    void rename(const QString &old_path, const QString &new_path) override;
    void remove_file(const QString &path) override;
    void remove_dir(const QString &path) override;
    void close() override;

    // Sizes the client settled on for this server (for benchmarks and tests).
    std::uint32_t write_chunk_size() const { return write_chunk_; }
    std::uint32_t read_chunk_size() const { return read_chunk_; }

private:
    void connect_and_verify(const QString &host, int port, bool trust_unknown_host,
                            const SftpTimeouts &timeouts);
    void authenticate(const QString &username, const QString &password);
    void open_sftp();
    void query_limits();
    [[noreturn]] void fail(const QString &context = QString()) const;
    void require_open() const;
    // Reads the open file to its end with many requests in flight; sink gets the bytes in order.
    template <typename Sink>
    void pipelined_read(sftp_file_struct *file, Sink &&sink);
    // Writes what source(buffer, room) gives until it returns 0, many requests in flight.
    template <typename Source>
    void pipelined_write(sftp_file_struct *file, Source &&source);
    void release() noexcept;

    std::recursive_mutex lock;
    ssh_session_struct *ssh = nullptr;
    sftp_session_struct *sftp = nullptr;
    // 32 KiB every SFTP server takes; raised to what the server states (limits@openssh.com).
    std::uint32_t write_chunk_ = 32768;
    std::uint32_t read_chunk_ = 32768;
    std::intptr_t fd_ = -1;  // our TCP socket; libssh does not close a socket it was given
    KnownHosts program_store_;  // the program's own known hosts, as loaded and accepted
    QString program_path_;
};

}  // namespace kelvarin
