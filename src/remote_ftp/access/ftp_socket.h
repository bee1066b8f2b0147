#pragma once
// A TCP connection with an optional TLS layer and a time-out on every wait. Used for the
// FTP control connection and for each data connection.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace kelvarin::ftp {

using Millis = std::chrono::milliseconds;

#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif

// A socket address with its length.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    QString host() const;  // numeric text
    quint16 port() const;
    void set_port(quint16 port);
};

// Client TLS settings of the system: default trust store (which honours SSL_CERT_FILE)
// and peer verification on.
class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;
    SSL_CTX *get() const { return ctx_; }

    // A session to resume on a new data connection (caller frees it), or null. TLS 1.3
    // tickets are single-use on servers such as vsftpd, so each one is handed out once and
    // the tickets that later connections bring keep the supply going.
    SSL_SESSION *take_session();

private:
    static int on_new_session(SSL *ssl, SSL_SESSION *session);

    SSL_CTX *ctx_ = nullptr;
    std::deque<SSL_SESSION *> sessions_;  // newest last
};

// Lets another thread end, at once, every wait of the sockets attached to it: they are
// shut down, so a call blocked on one fails instead of waiting out its time-out. Attached
// sockets are closed under the same lock, so a shutdown never reaches a reused number.
class Interrupter {
public:
    void interrupt();
    bool interrupted() const { return interrupted_.load(); }

private:
    friend class Socket;
    void attach(NativeSocket fd);
    void close_attached(NativeSocket fd);

    std::mutex mutex_;
    std::vector<NativeSocket> fds_;
    std::atomic<bool> interrupted_{false};
};

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Resolves host and connects to the first address that answers. An interrupter, when
    // given, is attached to the new socket (and, for a listener, to what it accepts).
    static Socket connect_host(const QString &host, quint16 port, Millis timeout,
                               Interrupter *interrupter = nullptr);
    // Tries the addresses in order; timeout bounds the whole attempt, not each address.
    static Socket connect_first(const std::vector<Address> &addresses, Millis timeout,
                                Interrupter *interrupter = nullptr);
    static Socket connect_address(const Address &address, Millis timeout, Interrupter *interrupter = nullptr);
    // Listens on the given local address (port 0: any free port).
    static Socket listen_on(const Address &address, Interrupter *interrupter = nullptr);
    Socket accept(Millis timeout);

    // Client handshake verifying the peer against host (name or IP address as typed);
    // resumes the given session when there is one.
    void start_tls(SSL_CTX *ctx, const QString &host, SSL_SESSION *resume, Millis timeout);
    bool tls() const { return ssl_ != nullptr; }
    SSL *ssl() const { return ssl_; }
    QString tls_version() const;
    bool session_reused() const;

    // Some bytes, or 0 at the end of the stream.
    qsizetype read_some(char *buffer, qsizetype capacity, Millis timeout);
    void write_all(const char *data, qsizetype size, Millis timeout);
    // End of an upload: close_notify or a half-close, then wait for the peer to close,
    // so no unread byte turns our close into a reset that could drop the upload's tail.
    void finish_sending(Millis timeout);
    // End of a download: our close_notify, best effort.
    void finish_receiving(Millis timeout);
    void close();

    bool is_open() const;
    Address local_address() const;
    Address peer_address() const;

private:
    Socket(NativeSocket fd, Interrupter *interrupter);
    void wait_for(bool readable, Millis timeout) const;
    void wait_until(bool readable, std::chrono::steady_clock::time_point deadline) const;
    // Throws when another thread interrupted this socket; a failure seen after that is
    // reported as the close it is.
    void check_interrupted() const;
    [[noreturn]] void throw_tls_error(int ssl_error, const char *what) const;

    NativeSocket fd_ = static_cast<NativeSocket>(-1);
    SSL *ssl_ = nullptr;
    Interrupter *interrupter_ = nullptr;
};

}  // namespace kelvarin::ftp
