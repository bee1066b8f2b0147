#include "remote_ftp/access/sftp_client.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "files/file_helpers.h"
#include "files/os_support.h"
#include "remote_ftp/access/known_hosts.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/ssh_keys.h"

namespace kelvarin {

namespace {

// Caps on what a server may state as its limits.
constexpr std::uint32_t MAX_READ_CHUNK = 256 * 1024;
constexpr std::uint32_t MAX_WRITE_CHUNK = 4 * 1024 * 1024;

struct FileCloser {
    void operator()(sftp_file_struct *file) const { sftp_close(file); }
};
using FileHandle = std::unique_ptr<sftp_file_struct, FileCloser>;

struct AttributesFree {
    void operator()(sftp_attributes_struct *attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesFree>;

struct KeyFree {
    void operator()(ssh_key_struct *key) const { ssh_key_free(key); }
};

QByteArray server_path(const QString &path)
{
    return remote_exact(path).toUtf8();
}

// ---- TCP connection with our own time-out, so the banner gets its own ----

#ifdef _WIN32
using socket_handle = SOCKET;
constexpr socket_handle NO_SOCKET = INVALID_SOCKET;
void close_socket(socket_handle s) { closesocket(s); }
void shutdown_socket(socket_handle s) { shutdown(s, SD_BOTH); }
socket_handle duplicate_socket(socket_handle s)
{
    WSAPROTOCOL_INFOW info;
    if (WSADuplicateSocketW(s, GetCurrentProcessId(), &info) != 0)
        return INVALID_SOCKET;
    return WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                      WSA_FLAG_OVERLAPPED);
}
QString socket_error_text(int code) { return os_error_text(code); }
int last_socket_error() { return WSAGetLastError(); }
bool connect_in_progress(int code) { return code == WSAEWOULDBLOCK; }
void set_nonblocking(socket_handle s, bool on)
{
    u_long mode = on ? 1 : 0;
    ioctlsocket(s, FIONBIO, &mode);
}
int wait_writable(socket_handle s, int ms)
{
    WSAPOLLFD p{s, POLLOUT, 0};
    return WSAPoll(&p, 1, ms);
}
#else
using socket_handle = int;
constexpr socket_handle NO_SOCKET = -1;
void close_socket(socket_handle s) { ::close(s); }
void shutdown_socket(socket_handle s) { ::shutdown(s, SHUT_RDWR); }
socket_handle duplicate_socket(socket_handle s) { return fcntl(s, F_DUPFD_CLOEXEC, 0); }
QString socket_error_text(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
int last_socket_error() { return errno; }
bool connect_in_progress(int code) { return code == EINPROGRESS; }
void set_nonblocking(socket_handle s, bool on)
{
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}
int wait_writable(socket_handle s, int ms)
{
    pollfd p{s, POLLOUT, 0};
    int rc;
    do {
        rc = poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
#endif

socket_handle tcp_connect(const QString &host, int port, std::chrono::milliseconds timeout)
{
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(),
                               &hints, &found);
    if (rc != 0 || found == nullptr) {
        throw Error(QStringLiteral("Could not resolve host %1: %2")
                        .arg(host, resolver_error_text(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QString failure;
    for (addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        socket_handle s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == NO_SOCKET) {
            failure = socket_error_text(last_socket_error());
            continue;
        }
        set_nonblocking(s, true);
        int err = 0;
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            err = last_socket_error();
            if (connect_in_progress(err)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                const int ready = left.count() > 0 ? wait_writable(s, int(left.count())) : 0;
                if (ready == 0) {
                    close_socket(s);
                    throw Error(QStringLiteral("Connection to %1 port %2 timed out")
                                    .arg(host, QString::number(port)));
                }
                if (ready < 0) {
                    err = last_socket_error();
                } else {
                    socklen_t len = sizeof(err);
                    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len);
                }
            }
        }
        if (err == 0) {
            set_nonblocking(s, false);
            // Small requests (open, close, stat) go out at once: with Nagle each one
            // after a write waits for the server's delayed ACK, some 40 ms per file.
            const int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
            return s;
        }
        failure = socket_error_text(err);
        close_socket(s);
    }
    throw Error(QStringLiteral("Could not connect to %1 port %2: %3").arg(host, QString::number(port), failure));
}

void set_timeout(ssh_session session, std::chrono::milliseconds timeout)
{
    long seconds = long(timeout.count() / 1000);
    long micro = long((timeout.count() % 1000) * 1000);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micro);
}

}  // namespace

// A thread that calls on_expiry once a wait armed on it outlasts its time. Arming is one
// atomic store, so it can be done for every read and write.
class ReplyWatchdog {
public:
    explicit ReplyWatchdog(std::function<void()> on_expiry) : on_expiry_(std::move(on_expiry))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ReplyWatchdog()
    {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void arm(std::chrono::milliseconds timeout)
    {
        deadline_ = (std::chrono::steady_clock::now() + timeout).time_since_epoch().count();
    }
    void disarm() { deadline_ = 0; }

private:
    void run()
    {
        std::unique_lock guard(mutex_);
        while (!stop_) {
            wake_.wait_for(guard, std::chrono::milliseconds(200));
            const auto deadline = deadline_.load();
            if (stop_ || deadline == 0 ||
                std::chrono::steady_clock::now().time_since_epoch().count() < deadline)
                continue;
            deadline_ = 0;
            on_expiry_();
        }
    }

    std::function<void()> on_expiry_;
    std::atomic<std::chrono::steady_clock::rep> deadline_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Keeps the watchdog armed while an operation waits for the server; touch() after each
// step that made progress starts the time again.
class SftpWait {
public:
    SftpWait(ReplyWatchdog *watchdog, std::chrono::milliseconds timeout)
        : watchdog_(watchdog), timeout_(timeout)
    {
        touch();
    }
    ~SftpWait()
    {
        if (watchdog_ != nullptr)
            watchdog_->disarm();
    }
    SftpWait(const SftpWait &) = delete;
    SftpWait &operator=(const SftpWait &) = delete;
    void touch()
    {
        if (watchdog_ != nullptr)
            watchdog_->arm(timeout_);
    }

private:
    ReplyWatchdog *watchdog_;
    std::chrono::milliseconds timeout_;
};

QString sftp_mode_text(std::uint32_t mode)
{
    QString text(10, u'-');
    switch (mode & 0170000u) {
    case 0040000u: text[0] = u'd'; break;
    case 0120000u: text[0] = u'l'; break;
    case 0020000u: text[0] = u'c'; break;
    case 0060000u: text[0] = u'b'; break;
    case 0010000u: text[0] = u'p'; break;
    case 0140000u: text[0] = u's'; break;
    case 0100000u: text[0] = u'-'; break;
    default: text[0] = u'?'; break;
    }
    const char *letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400u >> i))
            text[i + 1] = QLatin1Char(letters[i]);
    }
    auto special = [&](int index, std::uint32_t bit, char with_x, char without_x) {
        if (mode & bit)
            text[index] = QLatin1Char(text[index] == u'-' ? without_x : with_x);
    };
    special(3, 04000u, 's', 'S');
    special(6, 02000u, 's', 'S');
    special(9, 01000u, 't', 'T');
    return text;
}

namespace {

std::uint32_t read_u32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint64_t read_u64(const unsigned char *p)
{
    return (std::uint64_t(read_u32(p)) << 32) | read_u32(p + 4);
}

}  // namespace

HostKeyQuestion::HostKeyQuestion(const QString &host, const QString &type, const QByteArray &blob)
    : Error(QStringLiteral("Server '%1' not found in known_hosts").arg(host)), host_name(host), key_type(type), key(blob)
{
}

SFTPRemoteClient::SFTPRemoteClient(const QString &host, int port, const QString &username,
                                   const QString &password, bool trust_unknown_host,
                                   SftpTimeouts timeouts)
    : SFTPRemoteClient(host, port,
                       SftpConnectOptions{SftpLogin{username, password, QString(), QString(), false},
                                          trust_unknown_host, std::nullopt, timeouts, {}})
{
}

SFTPRemoteClient::SFTPRemoteClient(const QString &host, int port, const SftpConnectOptions &options)
{
    const SftpLogin &login = options.login;
    const bool keys_chosen = !login.key_file.isEmpty() || login.use_agent;
    try {
        // A key file that is missing, unreadable or locked stops here, before any server
        // hears of this attempt.
        SshKey key;
        if (!login.key_file.isEmpty())
            key = load_private_key(login.key_file, login.key_passphrase);
        ssh = ssh_new();
        if (ssh == nullptr)
            throw Error(QStringLiteral("Could not create an SSH session"));
        connect_and_verify(host, port, options);
        set_timeout(ssh, options.timeouts.auth);
        if (keys_chosen)
            authenticate_with_keys(login, key.get(), options.log);
        else
            authenticate(login.username, login.password);
        set_timeout(ssh, options.timeouts.reply);
        reply_timeout_ = options.timeouts.reply;
        watchdog_ = std::make_unique<ReplyWatchdog>([this] {
            timed_out_ = true;
            shut_down_socket();
        });
        if (options.trust_unknown_host || !unsaved_new_key_.isEmpty()) {
            try {
                program_store_.save(program_path_);
                if (!unsaved_new_key_.isEmpty() && options.log)
                    options.log(QStringLiteral("Kunci host baru disimpan: ") + unsaved_new_key_);
            } catch (const Error &) {
                // best effort: the connection stands without it
            }
        }
        open_sftp();
    } catch (...) {
        // Nothing of a half-made session is kept; the error goes on unchanged.
        release();
        throw;
    }
}

SFTPRemoteClient::~SFTPRemoteClient()
{
    std::lock_guard guard(lock);
    release();
}

void SFTPRemoteClient::connect_and_verify(const QString &host, int port, const SftpConnectOptions &options)
{
    const bool trust_unknown_host = options.trust_unknown_host;
    const SftpTimeouts &timeouts = options.timeouts;
    const QString host_name = KnownHosts::host_key_name(host, port);

    KnownHosts user_store;
    user_store.load(QDir(QDir::homePath()).filePath(QStringLiteral(".ssh/known_hosts")));
    program_path_ = QDir(app_data_dir()).filePath(QStringLiteral("known_hosts"));
    KnownHosts &program_store = program_store_;
    const QString &program_path = program_path_;
    const bool program_loaded = program_store.load_own(program_path);

    std::vector<KnownHostEntry> recorded = user_store.lookup(host_name);
    if (recorded.empty())
        recorded = program_store.lookup(host_name);
    QStringList recorded_types;
    for (const KnownHostEntry &entry : recorded)
        recorded_types << entry.key_type;

    const QByteArray host_utf8 = host.toUtf8();
    const unsigned int port_number = unsigned(port);
    const int verbosity = SSH_LOG_NOLOG;
    const int no = 0;
    const bool no_config = false;
    // Only what is set here counts: no ~/.ssh/config, no agent, no key files.
    ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(ssh, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(ssh, SSH_OPTIONS_HOST, host_utf8.constData());
    ssh_options_set(ssh, SSH_OPTIONS_PORT, &port_number);
    ssh_options_set(ssh, SSH_OPTIONS_PUBKEY_AUTH, &no);
    ssh_options_set(ssh, SSH_OPTIONS_GSSAPI_AUTH, &no);
    // Offer the recorded key types first, so a server that prefers another type still
    // presents the key we can check.
    const QByteArray algorithms = host_key_algorithms_preferring(recorded_types).join(u',').toUtf8();
    if (ssh_options_set(ssh, SSH_OPTIONS_HOSTKEYS, algorithms.constData()) != SSH_OK)
        fail();

    const socket_handle s = tcp_connect(host, port, timeouts.connect);
    {
        std::lock_guard guard(socket_lock_);
        fd_ = s;
    }
    socket_handle given = duplicate_socket(s);
    if (given == NO_SOCKET)
        throw Error(QStringLiteral("Could not connect to %1 port %2: %3")
                        .arg(host, QString::number(port), socket_error_text(last_socket_error())));
    lib_fd_ = given;
    ssh_options_set(ssh, SSH_OPTIONS_FD, &given);
    set_timeout(ssh, timeouts.banner);
    lib_fd_given_ = true;
    if (ssh_connect(ssh) != SSH_OK)
        fail();

    ssh_key raw_key = nullptr;
    if (ssh_get_server_publickey(ssh, &raw_key) != SSH_OK)
        fail();
    std::unique_ptr<ssh_key_struct, KeyFree> key(raw_key);
    const QString key_type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get())));
    char *b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK)
        fail();
    const QByteArray key_base64(b64);
    ssh_string_free_char(b64);
    const QByteArray key_blob = QByteArray::fromBase64(key_base64);

    host_key_text_ = host_key_text(key_type, key_blob);
    host_key_type_ = key_type;
    host_key_blob_ = key_blob;

    if (user_store.is_revoked(host_name, key_blob) || program_store.is_revoked(host_name, key_blob)) {
        throw Error(QStringLiteral("Host key for server '%1' is marked as revoked (%2)").arg(host_name, host_key_text_));
    }
    if (!recorded.empty()) {
        const KnownHostEntry *same_type = nullptr;
        for (const KnownHostEntry &entry : recorded) {
            if (entry.key_type == key_type) {
                same_type = &entry;
                if (entry.key == key_blob)
                    return;  // verified
            }
        }
        if (same_type == nullptr) {
            recorded_types.removeDuplicates();
            throw Error(QStringLiteral("Host key for server '%1' is of type %2, but only %3 keys "
                                       "are recorded for it (the server presents %4)")
                            .arg(host_name, key_type, recorded_types.join(QStringLiteral(", ")), host_key_text_));
        }
        throw Error(QStringLiteral("Host key for server '%1' does not match: the server presents %2, "
                                   "the recorded key is %3")
                        .arg(host_name, host_key_text_, host_key_text(same_type->key_type, same_type->key)));
    }
    const auto &answer = options.host_key_answer;
    const bool answered = answer && answer->key_type == key_type && answer->key == key_blob;
    if (answered && !answer->save) {
        if (options.log)
            options.log(QStringLiteral("Kunci host dipercaya untuk koneksi ini saja: ") + host_key_text_);
        return;
    }
    if (!answered && !trust_unknown_host)
        throw HostKeyQuestion(host_name, key_type, key_blob);

    program_store.add(host_name, key_type, key_blob);
    // Written at once into a file that already existed or when the user chose to save the
    // key; otherwise a new file waits for the login.
    if (program_loaded || answered) {
        try {
            program_store.save(program_path);
            if (options.log)
                options.log(QStringLiteral("Kunci host baru disimpan: ") + host_key_text_);
        } catch (const Error &) {
            unsaved_new_key_ = host_key_text_;
        }
    } else {
        unsaved_new_key_ = host_key_text_;
    }
}

std::optional<int> SFTPRemoteClient::offered_methods(const QString &username)
{
    const QByteArray user = username.toUtf8();
    if (ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData()) != SSH_OK)
        fail();
    const int rc = ssh_userauth_none(ssh, nullptr);
    if (rc == SSH_AUTH_SUCCESS)
        return std::nullopt;
    if (rc == SSH_AUTH_ERROR)
        fail(QStringLiteral("Authentication failed"));
    return ssh_userauth_list(ssh, nullptr);
}

void SFTPRemoteClient::authenticate(const QString &username, const QString &password)
{
    const QByteArray secret = password.toUtf8();
    const std::optional<int> offered = offered_methods(username);
    if (!offered)
        return;
    const int methods = *offered;
    if (!(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
        throw Error(QStringLiteral("Authentication failed: the server offers neither password nor "
                                   "keyboard-interactive authentication"));
    const int rc = password_attempt(secret, methods);
    if (rc == SSH_AUTH_SUCCESS)
        return;
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL || rc == SSH_AUTH_INFO)
        throw Error(QStringLiteral("Authentication failed: %1")
                        .arg(QString::fromUtf8(ssh_get_error(ssh))));
    fail(QStringLiteral("Authentication failed"));
}

int SFTPRemoteClient::password_attempt(const QByteArray &secret, int methods)
{
    if (methods & SSH_AUTH_METHOD_PASSWORD)
        return ssh_userauth_password(ssh, nullptr, secret.constData());
    int rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    // The password answers one hidden prompt, once. Any other question (shown input,
    // several at a time, asking again) may want something else, such as a one-time
    // code: it gets no answer. Rounds without a question carry only text.
    bool answered = false;
    for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(ssh);
        if (prompts > 1)
            throw Error(QStringLiteral("Authentication failed: the server asks %1 questions; "
                                       "only a single password prompt can be answered")
                            .arg(prompts));
        if (prompts == 1) {
            char echo = 0;
            const char *prompt = ssh_userauth_kbdint_getprompt(ssh, 0, &echo);
            const QString question = QString::fromUtf8(prompt ? prompt : "").trimmed().left(200);
            if (echo)
                throw Error(QStringLiteral("Authentication failed: the server asks \"%1\" with "
                                           "the answer shown; only a hidden password prompt "
                                           "is answered")
                                .arg(question));
            if (answered)
                throw Error(QStringLiteral("Authentication failed: the server asks again (\"%1\") "
                                           "after the password; only a single password prompt "
                                           "is answered")
                                .arg(question));
            if (ssh_userauth_kbdint_setanswer(ssh, 0, secret.constData()) < 0)
                fail(QStringLiteral("Authentication failed"));
            answered = true;
        }
        rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    return rc;
}

void SFTPRemoteClient::authenticate_with_keys(const SftpLogin &login, ssh_key_struct *key,
                                              const std::function<void(const QString &)> &log)
{
    const auto say = [&](const QString &line) {
        if (log)
            log(line);
    };
    const std::optional<int> offered = offered_methods(login.username);
    if (!offered)
        return;
    int methods = *offered;
    int rc = SSH_AUTH_DENIED;
    QStringList tried;
    QStringList notes;
    const QString no_publickey = QStringLiteral("Server tidak menawarkan login dengan kunci.");

    if (key != nullptr) {
        const PublicKeyInfo info = public_key_info(key);
        const QString named = login_key_text(info.type, info.blob);
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
            rc = ssh_userauth_publickey(ssh, nullptr, key);
            if (rc == SSH_AUTH_SUCCESS)
                return;
            if (rc == SSH_AUTH_ERROR)
                fail(QStringLiteral("Authentication failed"));
            say(QStringLiteral("Kunci ditolak server: ") + named);
            tried << QStringLiteral("file kunci (") + named + QLatin1Char(')');
            methods = ssh_userauth_list(ssh, nullptr);
        } else if (!notes.contains(no_publickey)) {
            notes << no_publickey;
        }
    }

    if (login.use_agent) {
        if (!(methods & SSH_AUTH_METHOD_PUBLICKEY)) {
            if (!notes.contains(no_publickey))
                notes << no_publickey;
        } else {
            const AgentKeys agent = agent_identities();
            const bool ask = agent.keys && !agent.keys->empty();
            if (!agent.problem.isEmpty()) {
                say(agent.problem);
                notes << agent.problem;
            } else if (agent.keys && agent.keys->empty()) {
                const QString none = QStringLiteral("SSH agent tidak memegang kunci apa pun.");
                say(none);
                notes << none;
            }
#ifndef _WIN32
            if (ask) {
                rc = ssh_userauth_agent(ssh, nullptr);
                if (rc == SSH_AUTH_SUCCESS)
                    return;
                if (rc == SSH_AUTH_ERROR)
                    fail(QStringLiteral("Authentication failed"));
                if (agent.keys) {
                    for (const PublicKeyInfo &held : *agent.keys)
                        say(QStringLiteral("Kunci ditolak server: ") + login_key_text(held.type, held.blob) +
                            QStringLiteral(" (SSH agent)"));
                } else {
                    say(QStringLiteral("Kunci dari SSH agent ditolak server."));
                }
                tried << QStringLiteral("SSH agent");
                methods = ssh_userauth_list(ssh, nullptr);
            }
#else
            (void)ask;
#endif
        }
    }

    if (!login.password.isEmpty()) {
        if (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) {
            rc = password_attempt(login.password.toUtf8(), methods);
            if (rc == SSH_AUTH_SUCCESS)
                return;
            if (rc == SSH_AUTH_ERROR)
                fail(QStringLiteral("Authentication failed"));
            say(QStringLiteral("Password ditolak server."));
            tried << QStringLiteral("password");
        } else {
            notes << QStringLiteral("Server tidak menawarkan login dengan password.");
        }
    }

    QString text = tried.isEmpty()
                       ? QStringLiteral("Login sebagai ") + login.username +
                             QStringLiteral(" tidak dapat dicoba dengan cara yang dipilih.")
                       : QStringLiteral("Server menolak login sebagai ") + login.username +
                             QStringLiteral(". Cara yang dicoba: ") + tried.join(QStringLiteral(", ")) +
                             QLatin1Char('.');
    if (!notes.isEmpty())
        text += QLatin1Char(' ') + notes.join(QLatin1Char(' '));
    throw Error(text);
}

void SFTPRemoteClient::open_sftp()
{
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    sftp = sftp_new(ssh);
    if (sftp == nullptr)
        fail(QStringLiteral("Could not open the SFTP channel"));
    if (sftp_init(sftp) != SSH_OK)
        fail(QStringLiteral("Could not start SFTP"));
    query_limits(waiting);
}

QString SFTPRemoteClient::failure_text(const QString &fallback) const
{
    if (timed_out_)
        return QStringLiteral("The SFTP server did not answer within %1 s").arg(reply_timeout_.count() / 1000.0);
    return fallback;
}

void SFTPRemoteClient::fail(const QString &context) const
{
    QString text = ssh != nullptr ? QString::fromUtf8(ssh_get_error(ssh)) : QString();
    if (text.isEmpty() && sftp != nullptr)
        text = QStringLiteral("SFTP error %1").arg(sftp_get_error(sftp));
    if (text.isEmpty())
        text = QStringLiteral("SSH error");
    text = failure_text(text);
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    throw Error(text);
}

void SFTPRemoteClient::require_open() const
{
    if (sftp == nullptr)
        throw Error(QStringLiteral("The SFTP connection is closed"));
    const QString why = broken_.isEmpty() && timed_out_ ? failure_text(QString()) : broken_;
    if (!why.isEmpty())
        throw Error(QStringLiteral("The SFTP connection can no longer be used (%1); connect again")
                        .arg(why));
}

void SFTPRemoteClient::release() noexcept
{
    drop_extra_sessions();
    if (sftp != nullptr) {
        sftp_free(sftp);
        sftp = nullptr;
    }
    // libssh closes its descriptor when the server ends the stream and then reports none;
    // only one it still holds is closed here.
    bool lib_fd_open = lib_fd_ != -1 && !lib_fd_given_;
    if (ssh != nullptr) {
        if (lib_fd_given_ && lib_fd_ != -1)
            lib_fd_open = std::intptr_t(ssh_get_fd(ssh)) == lib_fd_;
        if (watchdog_)
            watchdog_->arm(reply_timeout_);
        ssh_disconnect(ssh);
        ssh_free(ssh);
        ssh = nullptr;
    }
    watchdog_.reset();
    if (lib_fd_open)
        close_socket(socket_handle(lib_fd_));
    lib_fd_ = -1;
    std::lock_guard guard(socket_lock_);
    if (fd_ != -1) {
        close_socket(socket_handle(fd_));
        fd_ = -1;
    }
}

void SFTPRemoteClient::shut_down_socket() noexcept
{
    std::lock_guard guard(socket_lock_);
    if (fd_ != -1)
        shutdown_socket(socket_handle(fd_));
}

void SFTPRemoteClient::mark_broken(const QString &why)
{
    if (broken_.isEmpty())
        broken_ = why;
    // Nothing more is read from a channel out of step: what follows (closing the file
    // handle) fails at once instead of waiting for replies that will never fit.
    shut_down_socket();
}

namespace {

// Bulk transfers speak SFTP on the channel directly: libssh 0.10 waits for every write
// and keeps its channel window small while reading, which halves throughput. While a
// transfer runs it owns the channel (under the client's lock) and collects every reply
// it asked for before returning, so libssh's own SFTP state is never disturbed.
class RawSftp {
public:
    // max_reply: the largest reply packet any request of this transfer can bring.
    // waiting: touched after every read or write that moved bytes; timed_out: set when a
    // read ends by libssh's own time-out.
    RawSftp(ssh_session ssh, ssh_channel channel, sftp_file_struct *file, std::uint32_t max_reply,
            SftpWait &waiting, std::atomic<bool> &timed_out)
        : RawSftp(ssh, channel,
                  QByteArray(static_cast<const char *>(ssh_string_data(file->handle)),
                             qsizetype(ssh_string_len(file->handle))),
                  max_reply, waiting, timed_out)
    {
    }
    // handle: the file the READ, WRITE, FSTAT and FSETSTAT requests go to; empty when this
    // exchange opens its own files (then set_handle names one).
    RawSftp(ssh_session ssh, ssh_channel channel, QByteArray handle, std::uint32_t max_reply,
            SftpWait &waiting, std::atomic<bool> &timed_out)
        : ssh_(ssh), channel_(channel), waiting_(waiting), timed_out_(timed_out), handle_(std::move(handle)),
          max_reply_(std::max<std::uint32_t>(max_reply, MIN_REPLY))
    {
        scratch_.reset(new char[SCRATCH]);  // not zeroed: only ever written before read
        in_.reserve(12 * 1024 * 1024);
    }

    void set_handle(const QByteArray &handle) { handle_ = handle; }
    ssh_channel channel() const { return channel_; }
    const QByteArray &handle() const { return handle_; }

    // A request naming one path: OPENDIR, STAT, REMOVE…
    std::uint32_t send_path(std::uint8_t type, const QByteArray &path)
    {
        const std::uint32_t id = begin_head(type);
        put_string(path);
        finish();
        return id;
    }

    // A request on any open handle: READDIR, CLOSE, FSTAT…
    std::uint32_t send_on(std::uint8_t type, const QByteArray &handle)
    {
        const std::uint32_t id = begin_head(type);
        put_string(handle);
        finish();
        return id;
    }

    // OPEN with SSH_FXF_* flags and no attributes.
    std::uint32_t send_open(const QByteArray &path, std::uint32_t pflags)
    {
        const std::uint32_t id = begin_head(3 /* SSH_FXP_OPEN */);
        put_string(path);
        put_u32(pflags);
        put_u32(0);
        finish();
        return id;
    }

    // FSETSTAT of the access and modification times on the open file.
    std::uint32_t send_set_times(std::uint32_t seconds)
    {
        const std::uint32_t id = begin_head(10 /* SSH_FXP_FSETSTAT */);
        put_string(handle_);
        put_u32(SSH_FILEXFER_ATTR_ACMODTIME);
        put_u32(seconds);
        put_u32(seconds);
        finish();
        return id;
    }

    // An EXTENDED request: its name, then its string arguments, then `fixed`: fields of
    // fixed width, already encoded.
    std::uint32_t send_extended(const QByteArray &name, std::initializer_list<QByteArray> arguments,
                                const QByteArray &fixed = QByteArray())
    {
        const std::uint32_t id = begin_head(200 /* SSH_FXP_EXTENDED */);
        put_string(name);
        for (const QByteArray &argument : arguments)
            put_string(argument);
        put_bytes(fixed.constData(), std::size_t(fixed.size()));
        finish();
        return id;
    }

    struct Reply {
        std::uint8_t type = 0;
        QByteArray payload;  // after the id
    };

    std::uint32_t send_read(std::uint64_t offset, std::uint32_t length)
    {
        const std::uint32_t id = next_id_++;
        begin(5 /* SSH_FXP_READ */, id, offset, length);
        finish();
        return id;
    }

    std::uint32_t send_write(std::uint64_t offset, const char *data, std::uint32_t length)
    {
        const std::uint32_t id = next_id_++;
        begin(6 /* SSH_FXP_WRITE */, id, offset, length);
        put_bytes(data, length);
        finish();
        return id;
    }

    // The reply to one request; replies to others that come first are kept. A reply taken
    // straight off the buffer is not copied: it is valid until the next take().
    Reply take(std::uint32_t id)
    {
        while (true) {
            auto found = stash_.find(id);
            if (found != stash_.end()) {
                Reply reply = std::move(found->second);
                stash_.erase(found);
                stash_bytes_ -= std::size_t(reply.payload.size());
                return reply;
            }
            Reply reply;
            if (read_packet(id, &reply))
                return reply;
        }
    }

    // FSTAT of the open file: on the same handle, the server answers it after the writes
    // sent before it.
    std::uint32_t send_fstat()
    {
        const std::uint32_t id = next_id_++;
        begin_on_handle(8 /* SSH_FXP_FSTAT */, id);
        finish();
        return id;
    }

    // The handle a HANDLE reply carries.
    static std::optional<QByteArray> handle_of(const Reply &reply)
    {
        const QByteArray &p = reply.payload;
        if (reply.type != 102 /* SSH_FXP_HANDLE */ || p.size() < 4)
            return std::nullopt;
        const std::uint32_t length = read_u32(reinterpret_cast<const unsigned char *>(p.constData()));
        if (length == 0 || length > 256 || qsizetype(length) > p.size() - 4)
            return std::nullopt;
        return QByteArray(p.constData() + 4, qsizetype(length));
    }

    // The size an ATTRS reply carries, if any.
    static std::optional<std::uint64_t> attrs_size(const Reply &reply)
    {
        const QByteArray &p = reply.payload;
        if (p.size() < 12)
            return std::nullopt;
        const auto *u = reinterpret_cast<const unsigned char *>(p.constData());
        if (!(read_u32(u) & SSH_FILEXFER_ATTR_SIZE))
            return std::nullopt;
        return (std::uint64_t(read_u32(u + 4)) << 32) | read_u32(u + 8);
    }

    // Collects the replies still owed, so none is left on the channel; false when that
    // failed and the channel is out of step.
    bool drain(const std::vector<std::uint32_t> &ids) noexcept
    {
        try {
            for (std::uint32_t id : ids) {
                if (dead_)
                    return false;
                take(id);
            }
        } catch (...) {
            // noexcept: any failure here means the channel is out of step.
            return false;
        }
        return !dead_;
    }

    bool dead() const { return dead_; }

    // Text of a STATUS reply, as libssh words it.
    static QString status_text(const Reply &reply)
    {
        const QByteArray &p = reply.payload;
        if (p.size() < 8)
            return QStringLiteral("SFTP server: malformed status");
        const auto *u = reinterpret_cast<const unsigned char *>(p.constData());
        const std::uint32_t length = read_u32(u + 4);
        const QString message =
            length <= std::uint32_t(p.size() - 8) ? QString::fromUtf8(p.constData() + 8, qsizetype(length))
                                                  : QString();
        return QStringLiteral("SFTP server: %1").arg(message);
    }

    static std::uint32_t status_code(const Reply &reply)
    {
        if (reply.payload.size() < 4)
            return 4;  // SSH_FX_FAILURE
        return read_u32(reinterpret_cast<const unsigned char *>(reply.payload.constData()));
    }

private:
    [[noreturn]] void broken(const QString &why)
    {
        dead_ = true;
        const QString text = QString::fromUtf8(ssh_get_error(ssh_));
        throw Error(text.isEmpty() ? why : text);
    }

    void put_u32(std::uint32_t v)
    {
        const std::size_t at = packet_.size();
        packet_.resize(at + 4);
        packet_[at] = char(v >> 24);
        packet_[at + 1] = char(v >> 16);
        packet_[at + 2] = char(v >> 8);
        packet_[at + 3] = char(v);
    }

    void put_bytes(const char *data, std::size_t size)
    {
        const std::size_t at = packet_.size();
        packet_.resize(at + size);
        if (size > 0)
            std::memcpy(packet_.data() + at, data, size);
    }

    void put_string(const QByteArray &text)
    {
        put_u32(std::uint32_t(text.size()));
        put_bytes(text.constData(), std::size_t(text.size()));
    }

    // Type and a new id: the head of every request; the buffer is reused so that big
    // writes do not allocate every time.
    std::uint32_t begin_head(std::uint8_t type)
    {
        const std::uint32_t id = next_id_++;
        packet_.clear();
        put_u32(0);  // length, set by finish
        put_bytes(reinterpret_cast<const char *>(&type), 1);
        put_u32(id);
        return id;
    }

    // Type, id and the file's handle.
    void begin_on_handle(std::uint8_t type, std::uint32_t id)
    {
        packet_.clear();
        put_u32(0);
        put_bytes(reinterpret_cast<const char *>(&type), 1);
        put_u32(id);
        put_string(handle_);
    }

    // The head of both READ and WRITE: with offset and length.
    void begin(std::uint8_t type, std::uint32_t id, std::uint64_t offset, std::uint32_t length)
    {
        begin_on_handle(type, id);
        put_u32(std::uint32_t(offset >> 32));
        put_u32(std::uint32_t(offset));
        put_u32(length);
    }

    void finish()
    {
        const std::uint32_t length = std::uint32_t(packet_.size() - 4);
        packet_[0] = char(length >> 24);
        packet_[1] = char(length >> 16);
        packet_[2] = char(length >> 8);
        packet_[3] = char(length);
        std::size_t sent = 0;
        while (sent < packet_.size()) {
            const int n = ssh_channel_write(channel_, packet_.data() + sent,
                                            std::uint32_t(packet_.size() - sent));
            if (n <= 0)
                broken(QStringLiteral("The SFTP channel is closed"));
            waiting_.touch();
            sent += std::size_t(n);
        }
    }

    void fill(std::size_t need)
    {
        while (in_.size() - pos_ < need) {
            // A large read lets libssh open its window wide, so the server keeps sending.
            const int n = ssh_channel_read(channel_, scratch_.get(), SCRATCH, 0);
            if (n == 0 && ssh_is_connected(ssh_) && ssh_channel_is_open(channel_) && !ssh_channel_is_eof(channel_))
                timed_out_ = true;
            if (n <= 0)
                broken(QStringLiteral("The SFTP channel is closed"));
            waiting_.touch();
            // Consumed bytes go; the capacity stays, so the buffer is not allocated again.
            if (pos_ == in_.size()) {
                in_.clear();
                pos_ = 0;
            } else if (pos_ > 4 * 1024 * 1024) {
                in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(pos_));
                pos_ = 0;
            }
            in_.insert(in_.end(), scratch_.get(), scratch_.get() + n);
        }
    }

    // Reads one packet; returns true when it answers `wanted` (then in *out, uncopied).
    bool read_packet(std::uint32_t wanted, Reply *out)
    {
        fill(4);
        const std::uint32_t length = read_u32(reinterpret_cast<const unsigned char *>(in_.data() + pos_));
        if (length < 5)
            broken(QStringLiteral("Malformed SFTP reply from the server"));
        if (length > max_reply_)
            broken(QStringLiteral("The SFTP server sent a reply larger than what was asked for"));
        fill(4 + std::size_t(length));
        const char *p = in_.data() + pos_ + 4;
        const std::uint32_t id = read_u32(reinterpret_cast<const unsigned char *>(p + 1));
        if (id - first_id_ >= next_id_ - first_id_ || stash_.count(id))
            broken(QStringLiteral("Unexpected SFTP reply from the server"));
        pos_ += 4 + std::size_t(length);
        Reply reply;
        reply.type = std::uint8_t(p[0]);
        if (id == wanted) {
            reply.payload = QByteArray::fromRawData(p + 5, qsizetype(length - 5));
            *out = std::move(reply);
            return true;
        }
        // Replies held for later are bounded by what is in flight; a server sending more
        // than that is not followed.
        if (stash_bytes_ + length > MAX_STASHED)
            broken(QStringLiteral("The SFTP server sent more replies than were asked for"));
        reply.payload = QByteArray(p + 5, qsizetype(length - 5));
        stash_bytes_ += std::size_t(reply.payload.size());
        stash_.emplace(id, std::move(reply));
        return false;
    }

    ssh_session ssh_;
    ssh_channel channel_;
    SftpWait &waiting_;
    std::atomic<bool> &timed_out_;
    QByteArray handle_;
    // Ids far from libssh's own counter, which starts at 1.
    static constexpr std::uint32_t first_id_ = 0x80000000u;
    std::uint32_t next_id_ = first_id_;
    std::map<std::uint32_t, Reply> stash_;
    std::size_t stash_bytes_ = 0;
    static constexpr std::uint32_t MIN_REPLY = 64 * 1024;  // room for any status text
    static constexpr std::size_t MAX_STASHED = 64 * 1024 * 1024;
    std::uint32_t max_reply_;
    std::vector<char> in_;
    std::size_t pos_ = 0;
    static constexpr std::uint32_t SCRATCH = 4 * 1024 * 1024;
    std::unique_ptr<char[]> scratch_;
    std::vector<char> packet_;
    bool dead_ = false;
};

constexpr std::uint8_t FXP_STATUS = 101;
constexpr std::uint8_t FXP_DATA = 103;
constexpr std::uint8_t FXP_ATTRS = 105;
constexpr std::uint32_t FX_OK = 0;
constexpr std::uint32_t FX_EOF = 1;
constexpr std::uint8_t FXP_NAME = 104;
constexpr std::uint8_t FXP_EXTENDED_REPLY = 201;

// Reads the fields of a reply's payload in order; running past its end is a malformed reply.
class WireReader {
public:
    explicit WireReader(const QByteArray &data)
        : p_(reinterpret_cast<const unsigned char *>(data.constData())), left_(std::size_t(data.size()))
    {
    }
    std::uint32_t u32()
    {
        need(4);
        const std::uint32_t v = read_u32(p_);
        skip(4);
        return v;
    }
    std::uint64_t u64()
    {
        need(8);
        const std::uint64_t v = read_u64(p_);
        skip(8);
        return v;
    }
    QByteArray string()
    {
        const std::uint32_t n = u32();
        need(n);
        QByteArray text(reinterpret_cast<const char *>(p_), qsizetype(n));
        skip(n);
        return text;
    }
    void skip_string()
    {
        const std::uint32_t n = u32();
        need(n);
        skip(n);
    }
    // Whatever follows the fields read so far.
    QByteArray rest()
    {
        QByteArray bytes(reinterpret_cast<const char *>(p_), qsizetype(left_));
        skip(left_);
        return bytes;
    }

private:
    void need(std::size_t n) const
    {
        if (n > left_)
            throw Error(QStringLiteral("Malformed SFTP reply from the server"));
    }
    void skip(std::size_t n)
    {
        p_ += n;
        left_ -= n;
    }
    const unsigned char *p_;
    std::size_t left_;
};

// The attributes of SFTP version 3 a listing uses.
struct WireAttrs {
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t mtime = 0;
};

WireAttrs read_attrs(WireReader &in)
{
    WireAttrs a;
    a.flags = in.u32();
    if (a.flags & SSH_FILEXFER_ATTR_SIZE)
        a.size = in.u64();
    if (a.flags & SSH_FILEXFER_ATTR_UIDGID) {
        in.u32();
        in.u32();
    }
    if (a.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        a.permissions = in.u32();
    if (a.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
        in.u32();
        a.mtime = in.u32();
    }
    if (a.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        const std::uint32_t count = in.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            in.skip_string();
            in.skip_string();
        }
    }
    return a;
}

constexpr std::uint32_t S_TYPE_MASK = 0170000u;
constexpr std::uint32_t S_TYPE_DIR = 0040000u;
constexpr std::uint32_t S_TYPE_LINK = 0120000u;

// The entry a listing line describes; nothing for "." and "..". Throws Error when the server
// left out what every entry needs.
std::optional<RemoteEntry> listed_entry(const QString &folder, const QByteArray &raw_name, const WireAttrs &a)
{
    if (raw_name == "." || raw_name == "..")
        return std::nullopt;
    // A name that is not UTF-8 is shown with replacement characters; it no longer names
    // its entry, so the entry is marked and refused.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString name = decoder(raw_name);
    const bool not_utf8 = decoder.hasError();
    if (!(a.flags & SSH_FILEXFER_ATTR_PERMISSIONS) || !(a.flags & SSH_FILEXFER_ATTR_ACMODTIME))
        throw Error(QStringLiteral("The server gave no mode or modification time for %1").arg(remote_child(folder, name)));
    RemoteEntry entry;
    entry.name = name;
    entry.path = remote_child(folder, name);
    entry.name_problem = not_utf8 ? non_utf8_name_problem() : listed_name_problem(name);
    entry.is_dir = (a.permissions & S_TYPE_MASK) == S_TYPE_DIR;
    entry.is_link = (a.permissions & S_TYPE_MASK) == S_TYPE_LINK;
    if (!entry.is_dir && !entry.is_link) {
        if (!(a.flags & SSH_FILEXFER_ATTR_SIZE))
            throw Error(QStringLiteral("The server gave no size for %1").arg(entry.path));
        entry.size = qint64(a.size);
    }
    entry.modified = double(a.mtime);
    entry.permissions = sftp_mode_text(a.permissions);
    return entry;
}

// The checksums asked of the check-file extension, in the order preferred: the name on the
// wire, the name the transfers know, the length of the hash.
struct CheckFileHash {
    const char *wire;
    const char *name;
    qsizetype bytes;
};
constexpr CheckFileHash CHECK_FILE_HASHES[] = {{"sha256", "SHA-256", 32}, {"sha1", "SHA-1", 20}, {"md5", "MD5", 16}};

bool offers_check_file(ssh_session ssh, sftp_session sftp)
{
    const unsigned count = sftp_extensions_get_count(sftp);
    for (unsigned i = 0; i < count; ++i) {
        const char *name = sftp_extensions_get_name(sftp, i);
        if (name != nullptr && (std::strcmp(name, "check-file") == 0 || std::strcmp(name, "check-file-name") == 0))
            return true;
    }
    // ProFTPD's mod_sftp answers it on version 3 as well, but names it only in what it
    // announces to version 6 clients.
    const char *banner = ssh_get_serverbanner(ssh);
    return banner != nullptr && std::strncmp(banner, "SSH-2.0-mod_sftp", 16) == 0;
}

// The whole-file checksum a check-file reply carries; nothing unless it is one hash, of
// the length its algorithm gives, by an algorithm that was asked for.
std::optional<RemoteHash> check_file_hash(const RawSftp::Reply &reply)
{
    if (reply.type != FXP_EXTENDED_REPLY)
        return std::nullopt;
    try {
        WireReader in(reply.payload);
        QByteArray algorithm = in.string();
        // The draft puts the extension's name first; mod_sftp leaves it out.
        if (algorithm == "check-file")
            algorithm = in.string();
        const QByteArray hash = in.rest();
        for (const CheckFileHash &known : CHECK_FILE_HASHES) {
            if (algorithm == known.wire && hash.size() == known.bytes)
                return RemoteHash{QLatin1String(known.name), QString::fromLatin1(hash.toHex())};
        }
    } catch (const Error &) {
        // A reply too short for its own fields: no checksum.
    }
    return std::nullopt;
}

// The largest listing reply followed; servers send a few hundred entries per reply at most.
constexpr std::uint32_t LISTING_REPLY = 8 * 1024 * 1024;
// READDIR requests kept in flight per folder.
constexpr int READS_AHEAD = 4;
// Bytes requested ahead of what has arrived; measured best on loopback against OpenSSH.
constexpr std::uint64_t READ_IN_FLIGHT = 8 * 1024 * 1024;
constexpr std::uint64_t WRITE_IN_FLIGHT = 4 * 1024 * 1024;

// Requests kept in flight for that many bytes, within bounds whatever chunk size a server states.
std::size_t in_flight_depth(std::uint64_t bytes, std::uint32_t chunk)
{
    return std::clamp<std::size_t>(bytes / std::max<std::uint32_t>(chunk, 1), 4, 1024);
}

}  // namespace

template <typename Sink>
void SFTPRemoteClient::pipelined_read(const QByteArray &path, SftpWait &waiting, Sink &&sink, std::uint64_t start)
{
    struct Request {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::optional<std::uint64_t> expected;

    // DATA: type, id, length and the bytes asked for.
    RawSftp raw(ssh, sftp->channel, QByteArray(), read_chunk_ + 13, waiting, timed_out_);
    const std::size_t depth = in_flight_depth(READ_IN_FLIGHT, read_chunk_);
    std::uint32_t chunk = read_chunk_;
    std::deque<Request> pending;
    std::uint64_t next = start;
    bool at_end = false;
    bool probed = false;
    // The handle's CLOSE goes with the last reads, so no round trip of its own follows the
    // data. A read needed after it (the server gave less than asked, or the file grew)
    // opens the file again, which is then closed at the end.
    std::vector<std::uint32_t> closes;
    bool handle_open = false;
    bool closed_early = false;
    std::optional<std::uint32_t> open_id;
    std::optional<std::uint32_t> stat_id;
    const auto take_handle = [&] {
        const RawSftp::Reply opened = raw.take(*open_id);
        open_id.reset();
        const std::optional<QByteArray> handle = RawSftp::handle_of(opened);
        if (!handle)
            throw Error(opened.type == FXP_STATUS ? RawSftp::status_text(opened)
                                                  : QStringLiteral("Malformed SFTP reply from the server"));
        raw.set_handle(*handle);
        handle_open = true;
    };
    auto issue = [&](std::uint64_t offset, std::uint32_t length, bool first) {
        if (!handle_open) {
            open_id = raw.send_open(path, SSH_FXF_READ);
            take_handle();
        }
        const Request request{raw.send_read(offset, length), offset, length};
        if (first)
            pending.push_front(request);
        else
            pending.push_back(request);
    };
    auto top_up = [&] {
        while (!at_end && pending.size() < depth && (!expected || next < *expected)) {
            // The last request ends at the expected size, so its reply comes whole.
            const std::uint32_t length =
                expected ? std::uint32_t(std::min<std::uint64_t>(chunk, *expected - next)) : chunk;
            issue(next, length, false);
            next += length;
        }
        // Past the expected size one request more finds the end (or a file that grew); it
        // goes with the last reads, which saves a round trip on every file.
        if (!at_end && (pending.empty() || (expected && next >= *expected && !probed))) {
            probed = true;
            issue(next, chunk, false);
            next += chunk;
        }
        if (handle_open && !closed_early && expected && next >= *expected && probed) {
            closes.push_back(raw.send_on(4 /* SSH_FXP_CLOSE */, raw.handle()));
            handle_open = false;
            closed_early = true;
        }
    };
    // Where the file ends as its size told it, when the first reads reach that far: a reply
    // ending there ends the file, whatever later requests bring.
    bool ends_at_size = false;
    auto owed = [&] {
        std::vector<std::uint32_t> ids(closes);
        for (const std::optional<std::uint32_t> &id : {open_id, stat_id})
            if (id)
                ids.push_back(*id);
        for (const Request &request : pending)
            ids.push_back(request.id);
        return ids;
    };

    try {
        // The size is asked in the same flight as the open, so every read can go in the next.
        open_id = raw.send_open(path, SSH_FXF_READ);
        stat_id = raw.send_path(17 /* SSH_FXP_STAT */, path);
        take_handle();
        const RawSftp::Reply attrs = raw.take(*stat_id);
        stat_id.reset();
        if (attrs.type == FXP_ATTRS)
            expected = RawSftp::attrs_size(attrs);
        if (expected && *expected - std::min(*expected, next) <= std::uint64_t(depth) * chunk) {
            probed = true;
            ends_at_size = true;
        }
        top_up();
        while (!pending.empty()) {
            const Request request = pending.front();
            pending.pop_front();
            const RawSftp::Reply reply = raw.take(request.id);
            if (at_end)
                continue;
            if (reply.type == FXP_STATUS) {
                if (RawSftp::status_code(reply) == FX_EOF) {
                    at_end = true;
                    continue;
                }
                throw Error(RawSftp::status_text(reply));
            }
            if (reply.type != FXP_DATA || reply.payload.size() < 4)
                throw Error(QStringLiteral("Malformed SFTP reply from the server"));
            const std::uint32_t n =
                read_u32(reinterpret_cast<const unsigned char *>(reply.payload.constData()));
            if (n > request.length || qsizetype(n) > reply.payload.size() - 4)
                throw Error(QStringLiteral("Malformed SFTP reply from the server"));
            if (n == 0) {
                at_end = true;
                continue;
            }
            sink(reply.payload.constData() + 4, std::size_t(n));
            if (ends_at_size && request.offset + n >= *expected) {
                at_end = true;
                continue;
            }
            // A short reply: ask for the rest before anything that follows it, and ask for
            // no more than the server gives from now on (not for the file's last piece).
            if (n < request.length) {
                issue(request.offset + n, request.length - n, true);
                if (!expected || request.offset + n < *expected)
                    chunk = std::max<std::uint32_t>(n, 4096);
            }
            top_up();
        }
        if (handle_open) {
            closes.push_back(raw.send_on(4 /* SSH_FXP_CLOSE */, raw.handle()));
            handle_open = false;
        }
        // A read-only handle's close tells nothing about the bytes already here.
        for (const std::uint32_t id : std::exchange(closes, {}))
            raw.take(id);
    } catch (...) {
        // A handle still open is closed once the channel is in step again.
        bool in_step = raw.drain(owed());
        if (in_step && handle_open) {
            try {
                in_step = raw.drain({raw.send_on(4 /* SSH_FXP_CLOSE */, raw.handle())});
            } catch (...) {
                in_step = false;  // the close could not be sent: the channel is out of step
            }
        }
        // Every exception of a transfer becomes the operation's error there.
        fail_transfer(in_step);
    }
}

template <typename Source>
SFTPRemoteClient::WrittenFile SFTPRemoteClient::write_file(const QByteArray &path, bool create, SftpWait &waiting,
                                                           Source &&source, const WriteOptions &options)
{
    // One stream per channel the file is written through: the window the server gives each
    // channel bounds what one channel can have in flight, so a large file goes over several.
    enum class Sent { Write, Open, Other };
    struct Request {
        std::uint32_t id;
        Sent kind;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Stream {
        std::unique_ptr<RawSftp> raw;
        std::deque<Request> pending;
        bool open = false;     // its handle is open on the server
        bool closed = false;   // its close was sent
    };
    std::vector<Stream> streams;
    streams.push_back({std::make_unique<RawSftp>(ssh, sftp->channel, QByteArray(), 0, waiting, timed_out_), {}});
    RawSftp &main = *streams.front().raw;
    WrittenFile written;
    std::optional<std::uint32_t> times_id;
    std::optional<std::uint32_t> stat_id;
    // Writes the server confirmed: the bytes before `contiguous` all, the ones in `ahead` past it.
    std::uint64_t contiguous = options.start;
    std::map<std::uint64_t, std::uint32_t> ahead;
    const auto confirmed = [&](std::uint64_t offset, std::uint32_t length) {
        ahead.emplace(offset, length);
        for (auto it = ahead.begin(); it != ahead.end() && it->first <= contiguous; it = ahead.erase(it))
            contiguous = std::max(contiguous, it->first + it->second);
    };
    upload_certain_.reset();
    const auto take = [&](Stream &stream) {
        const Request request = stream.pending.front();
        const RawSftp::Reply reply = stream.raw->take(request.id);
        stream.pending.pop_front();
        if (request.kind == Sent::Open) {
            // A channel that cannot open the file is left out; the others carry it.
            if (const std::optional<QByteArray> handle = RawSftp::handle_of(reply)) {
                stream.raw->set_handle(*handle);
                stream.open = true;
            } else {
                stream.closed = true;
            }
            return;
        }
        if (request.id == stat_id) {
            // A server that cannot tell leaves the check to a stat after closing.
            if (reply.type == FXP_ATTRS)
                written.size = RawSftp::attrs_size(reply);
            return;
        }
        if (reply.type != FXP_STATUS)
            throw Error(QStringLiteral("Malformed SFTP reply from the server"));
        if (request.id == times_id) {
            if (RawSftp::status_code(reply) != FX_OK)
                written.time_refused = RawSftp::status_text(reply);
            return;
        }
        if (RawSftp::status_code(reply) != FX_OK)
            throw Error(RawSftp::status_text(reply));
        if (request.kind == Sent::Write)
            confirmed(request.offset, request.length);
    };
    const auto drain = [&](Stream &stream) {
        while (!stream.pending.empty())
            take(stream);
    };
    const auto close_stream = [&](Stream &stream) {
        if (stream.open && !stream.closed) {
            stream.pending.push_back({stream.raw->send_on(4 /* SSH_FXP_CLOSE */, stream.raw->handle()), Sent::Other});
            stream.closed = true;
        }
    };
    // Channels beyond this one are opened while this one's window is full, so that
    // opening them costs no time of its own.
    std::size_t wanted = options.expected_bytes >= striped_from_ ? std::size_t(1 + extra_streams_) : 1;
    const auto next_step_of_setup = [&] {
        const std::size_t k = streams.size() - 1;  // the extra channel being made
        sftp_session_struct *session = extra_session(k);
        if (session == nullptr) {
            wanted = streams.size();
            return;
        }
        Stream stream{std::make_unique<RawSftp>(ssh, session->channel, QByteArray(), 0, waiting, timed_out_), {}};
        stream.pending.push_back({stream.raw->send_open(path, SSH_FXF_WRITE), Sent::Open});
        streams.push_back(std::move(stream));
    };

    try {
        const RawSftp::Reply opened =
            main.take(main.send_open(path, SSH_FXF_WRITE | (create ? SSH_FXF_CREAT | SSH_FXF_TRUNC : 0u)));
        const std::optional<QByteArray> handle = RawSftp::handle_of(opened);
        if (!handle)
            throw Error(opened.type == FXP_STATUS ? RawSftp::status_text(opened)
                                                  : QStringLiteral("Malformed SFTP reply from the server"));
        main.set_handle(*handle);
        streams.front().open = true;
        const std::size_t depth = in_flight_depth(WRITE_IN_FLIGHT, write_chunk_);
        std::vector<char> buffer(write_chunk_);
        std::uint64_t offset = options.start;
        std::size_t turn = 0;
        const std::uint32_t packet = write_chunk_ + 64;
        while (true) {
            // The next block goes to an open stream with room in its window, in turn.
            Stream *to = nullptr;
            for (std::size_t i = 0; i < streams.size() && to == nullptr; ++i) {
                Stream &candidate = streams[(turn + i) % streams.size()];
                if (candidate.open && !candidate.closed &&
                    ssh_channel_window_size(candidate.raw->channel()) >= packet)
                    to = &candidate;
            }
            if (to == nullptr) {
                // Every window is full: time to finish opening a channel, or to make one.
                const auto opening = std::find_if(streams.begin(), streams.end(), [](const Stream &stream) {
                    return !stream.pending.empty() && stream.pending.front().kind == Sent::Open;
                });
                if (opening != streams.end()) {
                    drain(*opening);
                    continue;
                }
                if (streams.size() < wanted) {
                    next_step_of_setup();
                    continue;
                }
                // Else the stream whose turn it is waits for its own window.
                for (std::size_t i = 0; i < streams.size() && to == nullptr; ++i) {
                    Stream &candidate = streams[(turn + i) % streams.size()];
                    if (candidate.open && !candidate.closed)
                        to = &candidate;
                }
            }
            ++turn;
            while (to->pending.size() >= depth)
                take(*to);
            const qint64 n = source(buffer.data(), qint64(buffer.size()));
            if (n <= 0)
                break;
            to->pending.push_back({to->raw->send_write(offset, buffer.data(), std::uint32_t(n)), Sent::Write, offset,
                                   std::uint32_t(n)});
            offset += std::uint64_t(n);
        }
        // The other channels finish first, so that the time and the size asked on the
        // first come after every write.
        for (std::size_t i = 1; i < streams.size(); ++i) {
            drain(streams[i]);
            close_stream(streams[i]);
            drain(streams[i]);
        }
        Stream &first = streams.front();
        if (options.keep_time) {
            times_id = main.send_set_times(*options.keep_time);
            first.pending.push_back({*times_id, Sent::Other});
        }
        stat_id = main.send_fstat();
        first.pending.push_back({*stat_id, Sent::Other});
        close_stream(first);
        drain(first);
    } catch (...) {
        // Every exception of a transfer becomes the operation's error there. Over several
        // channels the server may hold later blocks without earlier ones: only the bytes
        // confirmed without a gap count as held. The extra channels go (closing them closes
        // their files on the server); the first one's file is closed when the channel allows.
        if (streams.size() > 1)
            upload_certain_ = qint64(contiguous);
        drop_extra_sessions();
        Stream &first = streams.front();
        std::vector<std::uint32_t> owed;
        for (const Request &request : first.pending)
            owed.push_back(request.id);
        bool in_step = main.drain(owed);
        if (in_step && first.open && !first.closed) {
            try {
                main.take(main.send_on(4 /* SSH_FXP_CLOSE */, main.handle()));
            } catch (...) {
                in_step = false;
            }
        }
        fail_transfer(in_step);
    }
    return written;
}

sftp_session_struct *SFTPRemoteClient::extra_session(std::size_t k)
{
    while (extra_sessions_.size() <= k) {
        sftp_session_struct *session = sftp_new(ssh);
        // A server that allows no more channels on this connection: the ones there carry on.
        if (session == nullptr)
            return nullptr;
        if (sftp_init(session) != SSH_OK) {
            sftp_free(session);
            return nullptr;
        }
        extra_sessions_.push_back(session);
    }
    return extra_sessions_[k];
}

void SFTPRemoteClient::drop_extra_sessions() noexcept
{
    for (sftp_session_struct *session : extra_sessions_)
        sftp_free(session);
    extra_sessions_.clear();
}

void SFTPRemoteClient::fail_transfer(bool channel_in_step)
{
    try {
        throw;
    } catch (const Error &e) {
        if (channel_in_step)
            throw;
        const QString text = failure_text(e.message());
        mark_broken(text);
        throw Error(text);
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("SFTP transfer failed: %1").arg(QString::fromLocal8Bit(e.what()));
        mark_broken(text);
        throw Error(text);
    } catch (...) {
        // Not even a standard exception: still the operation's error, never a crash.
        const QString text = QStringLiteral("SFTP transfer failed");
        mark_broken(text);
        throw Error(text);
    }
}

std::vector<RemoteEntry> SFTPRemoteClient::listdir(const QString &path)
{
    std::vector<ServerListing> listing = list_folders({path});
    if (listing.front().error)
        throw Error(*listing.front().error);
    return std::move(listing.front().entries);
}

// Every folder is opened in one flight and read with several requests ahead, so a listing
// costs a few round trips whatever the number of folders; links are asked about in the
// same flights.
std::vector<ServerListing> SFTPRemoteClient::list_folders(const std::vector<QString> &paths)
{
    std::vector<ServerListing> listings(paths.size());
    if (paths.empty())
        return listings;
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    RawSftp raw(ssh, sftp->channel, QByteArray(), LISTING_REPLY, waiting, timed_out_);
    enum class Asked { Open, Read, Close, Stat };
    struct Request {
        Asked kind;
        std::size_t folder;
        std::uint32_t id;
        std::size_t entry = 0;  // for Stat: the link's place in its folder's entries
    };
    struct Folder {
        QString path;
        QByteArray handle;
        int reading = 0;
        bool ended = false;
    };
    std::vector<Folder> folders(paths.size());
    std::deque<Request> pending;
    const auto read_more = [&](std::size_t i) {
        pending.push_back({Asked::Read, i, raw.send_on(12 /* SSH_FXP_READDIR */, folders[i].handle)});
        ++folders[i].reading;
    };
    const auto end_folder = [&](std::size_t i) {
        folders[i].ended = true;
        if (folders[i].reading == 0)
            pending.push_back({Asked::Close, i, raw.send_on(4 /* SSH_FXP_CLOSE */, folders[i].handle)});
    };
    const auto failed = [&](std::size_t i, const RawSftp::Reply &reply) {
        if (reply.type != FXP_STATUS)
            throw Error(QStringLiteral("Malformed SFTP reply from the server"));
        listings[i].error = failure_text(RawSftp::status_text(reply));
        listings[i].entries.clear();
    };
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            folders[i].path = remote_exact(paths[i]);
            pending.push_back({Asked::Open, i, raw.send_path(11 /* SSH_FXP_OPENDIR */, folders[i].path.toUtf8())});
        }
        while (!pending.empty()) {
            const Request request = pending.front();
            pending.pop_front();
            const RawSftp::Reply reply = raw.take(request.id);
            const std::size_t i = request.folder;
            ServerListing &listing = listings[i];
            switch (request.kind) {
            case Asked::Open:
                if (const std::optional<QByteArray> handle = RawSftp::handle_of(reply)) {
                    folders[i].handle = *handle;
                    for (int k = 0; k < READS_AHEAD; ++k)
                        read_more(i);
                } else {
                    failed(i, reply);
                }
                break;
            case Asked::Read:
                --folders[i].reading;
                if (folders[i].ended) {
                    // Requests sent ahead past the end: the close waits for the last of them.
                    if (folders[i].reading == 0)
                        end_folder(i);
                    break;
                }
                if (reply.type == FXP_NAME) {
                    // A reply that cannot be read, or one entry too many, fails this folder only.
                    try {
                        WireReader in(reply.payload);
                        const std::uint32_t count = in.u32();
                        for (std::uint32_t k = 0; k < count; ++k) {
                            const QByteArray name = in.string();
                            in.skip_string();  // the long form, for people
                            const WireAttrs attrs = read_attrs(in);
                            std::optional<RemoteEntry> entry = listed_entry(folders[i].path, name, attrs);
                            if (!entry)
                                continue;
                            if (qsizetype(listing.entries.size()) >= listing_limit_)
                                throw Error(QStringLiteral("the listing is too large (more than ") +
                                            QString::number(listing_limit_) + QStringLiteral(" entries); refused"));
                            // Listings describe the link itself; what it leads to decides how it travels.
                            if (entry->is_link) {
                                if (entry->names_itself())
                                    pending.push_back({Asked::Stat, i,
                                                       raw.send_path(17 /* SSH_FXP_STAT */, entry->path.toUtf8()),
                                                       listing.entries.size()});
                                else
                                    entry->link_broken = true;
                            }
                            listing.entries.push_back(std::move(*entry));
                        }
                    } catch (const Error &e) {
                        listing.error = e.message();
                        listing.entries.clear();
                        end_folder(i);
                        break;
                    }
                    read_more(i);
                } else if (reply.type == FXP_STATUS && RawSftp::status_code(reply) == FX_EOF) {
                    end_folder(i);
                } else {
                    failed(i, reply);
                    end_folder(i);
                }
                break;
            case Asked::Close:
                // A folder handle the server did not close costs it little; the listing stands.
                break;
            case Asked::Stat:
                if (!listing.error && request.entry < listing.entries.size()) {
                    RemoteEntry &entry = listing.entries[request.entry];
                    if (reply.type == FXP_ATTRS) {
                        WireReader in(reply.payload);
                        const WireAttrs target = read_attrs(in);
                        entry.is_dir = (target.permissions & S_TYPE_MASK) == S_TYPE_DIR;
                        entry.size = entry.is_dir ? 0 : qint64(target.size);
                    } else {
                        entry.link_broken = true;
                    }
                }
                break;
            }
        }
    } catch (...) {
        std::vector<std::uint32_t> owed;
        for (const Request &request : pending)
            owed.push_back(request.id);
        fail_transfer(raw.drain(owed));
    }
    return listings;
}

QString SFTPRemoteClient::folder_identity(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    Attributes attributes(sftp_stat(sftp, raw_path.constData()));
    if (!attributes)
        fail();
    if ((attributes->permissions & 0170000u) != 0040000u)
        throw Error(QStringLiteral("Bukan folder: ") + remote_exact(path));
    char *real = sftp_canonicalize_path(sftp, raw_path.constData());
    if (real == nullptr)
        fail();
    const QString identity = QString::fromUtf8(real);
    ssh_string_free_char(real);
    return identity;
}

std::optional<double> SFTPRemoteClient::modified_time(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    Attributes attributes(sftp_stat(sftp, raw_path.constData()));
    if (!attributes)
        fail();
    if (!(attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME))
        return std::nullopt;
    return double(attributes->mtime);
}

void SFTPRemoteClient::set_modified_time(const QString &path, double seconds)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    if (sftp_utimes(sftp, raw_path.constData(), times) != SSH_OK)
        fail();
}

QByteArray SFTPRemoteClient::read_bytes(const QString &path, qint64 max_bytes)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    QByteArray data;
    pipelined_read(raw_path, waiting, [&](const char *bytes, std::size_t size) {
        if (data.size() + qint64(size) > max_bytes)
            throw Error(too_large_message(remote_exact(path), max_bytes));
        data.append(bytes, qsizetype(size));
    });
    return data;
}

void SFTPRemoteClient::write_bytes(const QString &path, const QByteArray &data)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    qint64 given = 0;
    write_file(raw_path, true, waiting, [&](char *out, qint64 room) {
        const qint64 n = std::min(room, qint64(data.size()) - given);
        std::memcpy(out, data.constData() + given, size_t(n));
        given += n;
        return n;
    }, {});
}

void SFTPRemoteClient::upload_file(const QString &local_path, const QString &remote_path,
                                   const ByteProgress &progress)
{
    upload_file_at(local_path, remote_path, 0, progress);
}

void SFTPRemoteClient::upload_file_at(const QString &local_path, const QString &remote_path, qint64 offset,
                                      const ByteProgress &progress)
{
    send_file(local_path, server_path(remote_path), offset, progress, std::nullopt);
}

std::optional<QString> SFTPRemoteClient::upload_replacing(const QString &local_path, const QString &part_path,
                                                          const QString &remote_path, const ByteProgress &progress,
                                                          std::optional<double> keep_time)
{
    const std::optional<QString> time_refused = send_file(local_path, server_path(part_path), 0, progress, keep_time);
    const QByteArray from = server_path(part_path);
    const QByteArray to = server_path(remote_path);
    std::lock_guard guard(lock);
    require_open();
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1") != 1) {
        rename_over(part_path, remote_path);
        return time_refused;
    }
    // Replaces the target in one step: it is never missing in between.
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    RawSftp raw(ssh, sftp->channel, QByteArray(), 0, waiting, timed_out_);
    std::vector<std::uint32_t> owed;
    try {
        owed.push_back(raw.send_extended("posix-rename@openssh.com", {from, to}));
        const RawSftp::Reply reply = raw.take(owed.back());
        owed.clear();
        if (reply.type != FXP_STATUS)
            throw Error(QStringLiteral("Malformed SFTP reply from the server"));
        if (RawSftp::status_code(reply) != FX_OK)
            throw Error(RawSftp::status_text(reply));
    } catch (...) {
        fail_transfer(raw.drain(owed));
    }
    return time_refused;
}

std::optional<QString> SFTPRemoteClient::send_file(const QString &local_path, const QByteArray &raw_path, qint64 offset,
                                                   const ByteProgress &progress, std::optional<double> keep_time)
{
    QFile local(local_path);
    if (!local.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(local_path), local.errorString()));
    const qint64 local_size = local.size();
    if (offset > 0 && (offset > local_size || !local.seek(offset)))
        throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(local_path), local.errorString()));
    std::optional<std::uint32_t> seconds;
    if (keep_time)
        seconds = std::uint32_t(std::clamp(std::floor(*keep_time), 0.0, 4294967295.0));

    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    // Continuing keeps what the server holds; the writes past offset replace the rest.
    WriteOptions options;
    options.start = std::uint64_t(offset);
    options.expected_bytes = std::uint64_t(local_size - offset);
    options.keep_time = seconds;
    qint64 given = offset;
    WrittenFile written = write_file(raw_path, offset == 0, waiting, [&](char *out, qint64 room) {
        const qint64 n = local.read(out, room);
        if (n < 0)
            throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(local_path), local.errorString()));
        given += n;
        if (progress && n > 0)
            progress(given);
        return n;
    }, options);
    if (!written.size) {
        Attributes attributes(sftp_stat(sftp, raw_path.constData()));
        if (!attributes)
            fail();
        written.size = attributes->size;
    }
    if (qint64(*written.size) != local_size) {
        throw Error(QStringLiteral("size mismatch in put!  %1 != %2")
                        .arg(qint64(*written.size))
                        .arg(local_size));
    }
    return written.time_refused;
}

void SFTPRemoteClient::download_file(const QString &remote_path, const QString &local_path,
                                     const ByteProgress &progress)
{
    download_file_at(remote_path, local_path, 0, progress);
}

void SFTPRemoteClient::download_file_at(const QString &remote_path, const QString &local_path, qint64 offset,
                                        const ByteProgress &progress)
{
    const QByteArray raw_path = server_path(remote_path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    // The local file is opened once the first bytes came (or the whole empty file did): a
    // missing server file, or an item that opens but cannot be read, such as a folder
    // behind a link, leaves it as it was.
    QFile local(local_path);
    const bool existed = QFileInfo::exists(local_path);
    const auto open_local = [&] {
        const QString parent = QFileInfo(local_path).absolutePath();
        if (!QDir().mkpath(parent))
            throw Error(QStringLiteral("Folder lokal tidak dapat dibuat: ") + QDir::toNativeSeparators(parent));
        const bool opened = offset > 0 ? local.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && local.size() >= offset
                                             && local.resize(offset) && local.seek(offset)
                                       : local.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        if (!opened)
            throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(local_path), local.errorString()));
    };
    qint64 received = offset;
    try {
        pipelined_read(
            raw_path, waiting,
            [&](const char *bytes, std::size_t size) {
                if (!local.isOpen())
                    open_local();
                if (local.write(bytes, qint64(size)) != qint64(size))
                    throw Error(local_write_failure(local_path, errno));
                received += qint64(size);
                if (progress)
                    progress(received);
            },
            std::uint64_t(offset));
        if (!local.isOpen())
            open_local();
    } catch (...) {
        // What arrived is kept; a file made for a first block that did not fit is not.
        if (local.isOpen() && !existed && received == 0) {
            local.close();
            local.remove();
        }
        throw;
    }
}

std::optional<qint64> SFTPRemoteClient::remote_file_size(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    Attributes attributes(sftp_stat(sftp, raw_path.constData()));
    if (!attributes || !(attributes->flags & SSH_FILEXFER_ATTR_SIZE))
        return std::nullopt;
    return qint64(attributes->size);
}

// libssh 0.10 has no call for the limits@openssh.com extension: it goes on the channel
// directly, like the transfers' requests, while nothing else is outstanding.
void SFTPRemoteClient::query_limits(SftpWait &waiting)
{
    if (sftp_extension_supported(sftp, "limits@openssh.com", "1") != 1)
        return;
    RawSftp raw(ssh, sftp->channel, QByteArray(), 0, waiting, timed_out_);
    RawSftp::Reply reply;
    try {
        reply = raw.take(raw.send_extended("limits@openssh.com", {}));
    } catch (const Error &e) {
        throw Error(QStringLiteral("Could not start SFTP: ") + failure_text(e.message()));
    }
    // Refused or too short for its four numbers: the defaults stay.
    if (reply.type != FXP_EXTENDED_REPLY || reply.payload.size() < 32)
        return;
    WireReader in(reply.payload);
    in.u64();  // packet length
    const std::uint64_t max_read = in.u64();
    const std::uint64_t max_write = in.u64();
    // Zero means "no limit stated".
    if (max_read > 0)
        read_chunk_ = std::uint32_t(std::min<std::uint64_t>(max_read, MAX_READ_CHUNK));
    if (max_write > 0)
        write_chunk_ = std::uint32_t(std::min<std::uint64_t>(max_write, MAX_WRITE_CHUNK));
}

std::optional<RemoteHash> SFTPRemoteClient::remote_hash(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    if (!offers_check_file(ssh, sftp))
        return std::nullopt;
    QByteArray algorithms;
    for (const CheckFileHash &known : CHECK_FILE_HASHES)
        algorithms += (algorithms.isEmpty() ? "" : ",") + QByteArray(known.wire);
    // Start 0 and length 0 (the whole file), block size 0 (one hash of it all).
    const QByteArray whole_file(8 + 8 + 4, '\0');
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    RawSftp raw(ssh, sftp->channel, QByteArray(), 0, waiting, timed_out_);
    std::vector<std::uint32_t> owed;
    try {
        owed.push_back(raw.send_extended("check-file-name", {raw_path, algorithms}, whole_file));
        const RawSftp::Reply reply = raw.take(owed.back());
        owed.clear();
        // A refusal or a reply that cannot be trusted leaves the file without a checksum,
        // as with FTP.
        return check_file_hash(reply);
    } catch (...) {
        fail_transfer(raw.drain(owed));
    }
}

void SFTPRemoteClient::abort() noexcept
{
    shut_down_socket();
}

void SFTPRemoteClient::mkdir(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    if (sftp_mkdir(sftp, raw_path.constData(), 0777) != SSH_OK)
        fail();
}

void SFTPRemoteClient::rename(const QString &old_path, const QString &new_path)
{
    const QByteArray raw_old = server_path(old_path);
    const QByteArray raw_new = server_path(new_path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    if (sftp_rename(sftp, raw_old.constData(), raw_new.constData()) != SSH_OK)
        fail();
}

void SFTPRemoteClient::remove_file(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    if (sftp_unlink(sftp, raw_path.constData()) != SSH_OK)
        fail();
}

void SFTPRemoteClient::remove_dir(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    if (sftp_rmdir(sftp, raw_path.constData()) != SSH_OK)
        fail();
}

void SFTPRemoteClient::create_new_file(const QString &path)
{
    const QByteArray raw_path = server_path(path);
    std::lock_guard guard(lock);
    require_open();
    SftpWait waiting(watchdog_.get(), reply_timeout_);
    // O_EXCL: the server itself refuses an existing name, so nothing is ever emptied.
    FileHandle file(sftp_open(sftp, raw_path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!file) {
        const int code = sftp_get_error(sftp);
        const QString open_error = failure_text(QString::fromUtf8(ssh_get_error(ssh)));
        // Version 3 servers answer a plain failure; an item whose status reads is there.
        const bool exists = code == SSH_FX_FILE_ALREADY_EXISTS ||
                            (code == SSH_FX_FAILURE && Attributes(sftp_lstat(sftp, raw_path.constData())));
        if (exists)
            throw Error(already_exists_message(remote_exact(path)));
        throw Error(open_error.isEmpty() ? QStringLiteral("SSH error") : open_error);
    }
    if (sftp_close(file.release()) != SSH_OK)
        fail();
}

void SFTPRemoteClient::close()
{
    // A running call may wait long on a silent server: cut its socket so it fails at once
    // (it reports that as its own error), then take the lock.
    std::unique_lock guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        shut_down_socket();
        guard.lock();
    }
    QString channel_error;
    if (sftp != nullptr) {
        SftpWait waiting(watchdog_.get(), reply_timeout_);
        if (ssh_channel_close(sftp->channel) != SSH_OK)
            channel_error = QString::fromUtf8(ssh_get_error(ssh));
        sftp_free(sftp);
        sftp = nullptr;
    }
    release();
    if (!channel_error.isEmpty())
        throw Error(channel_error);
}

}  // namespace kelvarin
