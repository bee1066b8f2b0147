#pragma once
// FTP and explicit FTPS (AUTH TLS) client of the remote window: our own protocol code over
// sockets and OpenSSL. Creating one connects and logs in; every operation blocks.
#include <QHash>
#include <QStringList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "remote_ftp/access/remote_client.h"

namespace kelvarin {

namespace ftp {
class Socket;
struct Reply;
}  // namespace ftp

class FTPRemoteClient : public RemoteClientBase {
public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};

    // Connects, switches to TLS first when use_tls (certificate chain and host name are
    // verified against the system's trust store), logs in, and for TLS protects the data
    // connections too. timeout bounds every single wait on the network.
    FTPRemoteClient(const QString &host, int port, const QString &username, const QString &password,
                    bool use_tls, bool passive = true, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
    ~FTPRemoteClient() override;

    std::vector<RemoteEntry> listdir(const QString &path) override;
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
    bool can_resume_upload() override;
    std::optional<qint64> remote_file_size(const QString &path) override;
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
    // MDTM of many files in rounds sent together, each round closed by a PWD whose answer
    // shows the replies are in step; one at a time on a server that was out of step once.
    std::vector<std::optional<double>> modified_times(const std::vector<QString> &paths) override;
    void set_modified_time(const QString &path, double seconds) override;

    // Seconds since 1970 of an MLSD modify fact (YYYYMMDDHHMMSS[.fff], UTC), or nothing.
    static std::optional<double> _parse_modify(const QString &value);

    // TLS protocol of the control connection ("TLSv1.3"…), empty for plain FTP.
    QString tls_version() const;

    // The listing of a server without MLSD: NLST, then for each entry CWD there and back
    // (a folder when it succeeds) and SIZE of the files. Public so that it can be compared
    // with MLSD on servers that have both.
    std::vector<RemoteEntry> _listdir_fallback(const QString &path);

private:
    struct Control;

    bool _is_dir_locked(const QString &path);
    bool _exists_locked(const QString &remote);
    void probe_one(RemoteEntry &entry);
    // Type letter of each named entry from LIST of the current folder, where it tells one.
    QHash<QString, QChar> list_types_locked(const std::vector<RemoteEntry> &entries);
    // False when the server answered out of step; the entries are then left to probe_one.
    bool probe_pipelined(std::vector<RemoteEntry> &entries, const QString &here, const QHash<QString, QChar> &types);

    // FEAT lines as the server sent them, trimmed; asked once per connection.
    const QStringList &features_locked();
    bool has_feature_locked(const QString &keyword);

    void login();
    void login_again_at_tls12();
    void ensure_usable() const;
    void send_command(const QString &command);
    ftp::Reply read_reply();
    ftp::Reply get_response();           // 1xx-3xx, else ReplyError
    ftp::Reply command(const QString &text);        // send, then get_response
    ftp::Reply void_command(const QString &text);   // 2xx only
    void use_type(const QString &type);             // TYPE, unless the session has it already
    QString pwd_locked();
    QByteArray read_lines_data(const QString &transfer_command);
    // Opens a data connection for transfer_command, hands it to body, closes it and
    // checks the final reply.
    void transfer(const QString &transfer_command, const std::function<void(ftp::Socket &)> &body);
    enum class DataStage { None, Accepted, Handshake };
    ftp::Socket open_data(const QString &transfer_command, DataStage &stage);

    std::recursive_mutex lock;
    std::unique_ptr<Control> ftp;
};

}  // namespace kelvarin
