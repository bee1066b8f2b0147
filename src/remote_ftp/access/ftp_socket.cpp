/*
 * Provides blocking network I/O, built from non-blocking native sockets with OpenSSL layered on
 * top when TLS is started. Every wait is a loop of try, poll and retry against one deadline, so
 * the timeout bounds the whole wait and not each retry. An Interrupter keeps the descriptors of
 * the sockets tied to it; interrupt() from another thread shuts them down, which wakes any poll,
 * and check_interrupted turns that into ConnectionError. TlsContext holds the verifying client
 * SSL_CTX and the newest sessions the server issued, for connections that resume one. A socket is
 * used in this order: connect or listen/accept, optionally start_tls, read_some/write_all,
 * finish_sending or finish_receiving, then close.
 */
#include "remote_ftp/access/ftp_socket.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "files/error.h"
#include "files/os_support.h"
#include "remote_ftp/access/ftp_protocol.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <arpa/inet.h>
#endif

namespace kelvarin::ftp {

namespace {

#ifdef _WIN32
constexpr NativeSocket kInvalid = INVALID_SOCKET;
int last_error() { return WSAGetLastError(); }
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
// On Windows the loops therefore never retry for EINTR.
bool interrupted(int) { return false; }
int close_native(NativeSocket s) { return closesocket(s); }
int poll_native(pollfd *p, int timeout) { return WSAPoll(p, 1, timeout); }
void set_nonblocking(NativeSocket s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
#else
constexpr NativeSocket kInvalid = -1;
int last_error() { return errno; }
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
bool interrupted(int e) { return e == EINTR; }
int close_native(NativeSocket s) { return ::close(s); }
int poll_native(pollfd *p, int timeout) { return ::poll(p, 1, timeout); }
void set_nonblocking(NativeSocket s)
{
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
}
// Plain sends on a closed peer then fail with EPIPE instead of raising SIGPIPE. OpenSSL's own
// writes cannot take this flag, hence SigpipeGuard.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;

// OpenSSL writes with write(), which raises SIGPIPE on a closed peer: hold the signal
// back in this thread and swallow one it caused.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // Notes a SIGPIPE already pending, so the destructor takes only one raised inside its own
        // scope.
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeGuard()
    {
        if (!already_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec zero{0, 0};
                // A zero timeout takes the pending signal without waiting. This has to happen
                // before the mask is restored, or unblocking would deliver it.
                while (sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    sigset_t old_;
    bool already_pending_ = false;
};
#endif

#ifdef _WIN32
// Windows has no SIGPIPE: sockets report a closed peer as an error.
struct [[maybe_unused]] SigpipeGuard {};
#endif

[[noreturn]] void throw_timeout(Millis timeout)
{
    // Reports the whole budget: 30000 ms gives "timed out after 30 s".
    throw TimeoutError(QStringLiteral("timed out after ") + QString::number(timeout.count() / 1000.0)
                       + QStringLiteral(" s"));
}

[[noreturn]] void throw_closed()
{
    throw ConnectionError(QStringLiteral("the connection was closed"));
}

[[noreturn]] void throw_socket_error(int e)
{
    throw ConnectionError(os_error_text(e));
}

int clamp_timeout(Millis timeout)
{
    const auto ms = timeout.count();
    // poll takes int milliseconds: negative becomes 0 and anything above INT_MAX is capped.
    return ms < 0 ? 0 : (ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms));
}

#ifdef _WIN32
// OpenSSL does not read the Windows certificate store: copy its trusted roots in.
void add_system_roots(SSL_CTX *ctx)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    X509_STORE *trusted = SSL_CTX_get_cert_store(ctx);
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x509) {
            // The store takes its own reference, so ours is freed at once.
            X509_STORE_add_cert(trusted, x509);  // a duplicate is refused, which is fine
            X509_free(x509);
        }
    }
    CertCloseStore(store, 0);
    // Discards errors queued by refused duplicates or undecodable entries, so the next
    // openssl_error_text does not report them.
    ERR_clear_error();
}
#endif

QString openssl_error_text()
{
    // Takes the oldest queued error and drops the rest; empty when none is queued.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    const char *reason = ERR_reason_error_string(code);
    return reason ? QString::fromUtf8(reason) : QString::fromUtf8(buffer);
}

// One record's worth of plain text: a write no larger than this is a single send anyway.
constexpr qsizetype kTlsRecord = 16 * 1024;
constexpr int kSendBatch = 256 * 1024;

// While alive, the records written on ssl pass through a buffer and reach the socket in
// sends of kSendBatch bytes: one system call per 256 KiB of an upload instead of one per
// 16 KiB record. BIO_flush must have succeeded before it ends, or the tail stays behind.
// Not taken while a handshake owns the write side.
class SendBatch {
public:
    explicit SendBatch(SSL *ssl) : ssl_(ssl)
    {
        socket_ = SSL_get_wbio(ssl_);
        // The buffer goes in only after the handshake and only when one BIO serves both sides, as
        // SSL_set_fd sets up; otherwise buffer_ stays null and writes go straight to the socket.
        if (SSL_in_init(ssl_) || !socket_ || socket_ != SSL_get_rbio(ssl_))
            return;
        buffer_ = BIO_new(BIO_f_buffer());
        if (!buffer_ || BIO_set_write_buffer_size(buffer_, kSendBatch) != 1 || BIO_up_ref(socket_) != 1) {
            BIO_free(buffer_);
            buffer_ = nullptr;
            ERR_clear_error();
            return;
        }
        // The read side keeps its own reference to the socket BIO throughout, so it stays valid.
        BIO_push(buffer_, socket_);   // the chain owns the reference taken above
        SSL_set0_wbio(ssl_, buffer_);  // drops the write side's own reference
    }
    ~SendBatch()
    {
        if (!buffer_)
            return;
        // Must come after BIO_flush in write_all; bytes still in the buffer are dropped here.
        BIO_pop(buffer_);              // the chain's reference becomes the write side's
        SSL_set0_wbio(ssl_, socket_);  // frees the buffer
    }
    SendBatch(const SendBatch &) = delete;
    SendBatch &operator=(const SendBatch &) = delete;
    BIO *buffer() const { return buffer_; }

private:
    SSL *ssl_;
    BIO *socket_ = nullptr;
    BIO *buffer_ = nullptr;
};

}  // namespace

QString Address::host() const
{
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET6 is read as IPv4.
    if (family() == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&storage);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    } else {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&storage);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

quint16 Address::port() const
{
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&storage)->sin_port);
}

void Address::set_port(quint16 port)
{
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&storage)->sin_port = htons(port);
}

TlsContext::TlsContext()
{
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        throw Error(QStringLiteral("TLS: %1").arg(openssl_error_text()));
    // With no callback, a chain or host name that fails verification fails the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
        const QString why = openssl_error_text();
        SSL_CTX_free(ctx_);
        throw Error(QStringLiteral("TLS: %1").arg(why));
    }
#ifdef _WIN32
    add_system_roots(ctx_);
#endif
    // OpenSSL then keeps no session list of its own; each new session reaches on_new_session, and
    // this object owns it.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(ctx_, this);
    SSL_CTX_sess_set_new_cb(ctx_, &TlsContext::on_new_session);
}

TlsContext::~TlsContext()
{
    for (SSL_SESSION *s : sessions_)
        SSL_SESSION_free(s);
    SSL_CTX_free(ctx_);
}

int TlsContext::on_new_session(SSL *ssl, SSL_SESSION *session)
{
    auto *self = static_cast<TlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self)
        return 0;
    // Keeps the 8 newest, the oldest at the front; issued_ still counts every session received.
    self->sessions_.push_back(session);
    ++self->issued_;
    while (self->sessions_.size() > 8) {
        SSL_SESSION_free(self->sessions_.front());
        self->sessions_.pop_front();
    }
    // Returning 1 tells OpenSSL the callback kept the reference.
    return 1;  // the reference is ours now
}

void TlsContext::limit_to_tls12()
{
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
}

void TlsContext::put_back(SSL_SESSION *session)
{
    // Appended at the back, so take_session hands it out first.
    sessions_.push_back(session);
}

SSL_SESSION *TlsContext::take_session()
{
    // Newest first; sessions that can no longer be resumed are freed on the way. The caller owns
    // the session it gets.
    while (!sessions_.empty()) {
        SSL_SESSION *s = sessions_.back();
        sessions_.pop_back();
        if (SSL_SESSION_is_resumable(s) == 1)
            return s;
        SSL_SESSION_free(s);
    }
    return nullptr;
}

void Interrupter::interrupt()
{
    std::lock_guard guard(mutex_);
    interrupted_ = true;
    for (const NativeSocket fd : fds_)
        ::shutdown(fd, kShutBoth);
}

void Interrupter::attach(NativeSocket fd)
{
    std::lock_guard guard(mutex_);
    fds_.push_back(fd);
    // A socket attached after interrupt() is shut down at once, so no new wait can start.
    if (interrupted_)
        ::shutdown(fd, kShutBoth);
}

void Interrupter::close_attached(NativeSocket fd)
{
    std::lock_guard guard(mutex_);
    // Erasing and closing under the same mutex as interrupt() means a closed number, possibly
    // reused by the system, is never shut down.
    std::erase(fds_, fd);
    close_native(fd);
}

Socket::Socket(NativeSocket fd, Interrupter *interrupter) : fd_(fd), interrupter_(interrupter)
{
    if (interrupter_)
        interrupter_->attach(fd_);
}

Socket::~Socket()
{
    close();
}

// The source is left holding kInvalid and null, so its destructor does nothing.
Socket::Socket(Socket &&other) noexcept
    : fd_(std::exchange(other.fd_, kInvalid)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      interrupter_(std::exchange(other.interrupter_, nullptr))
{
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, kInvalid);
        ssl_ = std::exchange(other.ssl_, nullptr);
        interrupter_ = std::exchange(other.interrupter_, nullptr);
    }
    return *this;
}

bool Socket::is_open() const
{
    return fd_ != kInvalid;
}

void Socket::close()
{
    if (ssl_) {
        // Freed before the descriptor is closed; the BIO from SSL_set_fd does not close it, so
        // close() does this exactly once.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ != kInvalid) {
        if (interrupter_)
            interrupter_->close_attached(fd_);
        else
            close_native(fd_);
        fd_ = kInvalid;
    }
}

void Socket::check_interrupted() const
{
    if (interrupter_ && interrupter_->interrupted())
        throw_closed();
}

void Socket::wait_for(bool readable, Millis timeout) const
{
    // One deadline for all turns, so EINTR retries do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        check_interrupted();
        pollfd p{};
        p.fd = fd_;
        p.events = readable ? POLLIN : POLLOUT;
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw_timeout(timeout);
        const int r = poll_native(&p, clamp_timeout(left));
        // poll also reports readiness on error or hang-up; the next read or write then gives the
        // actual failure.
        if (r > 0)
            return;
        if (r == 0)
            throw_timeout(timeout);
        const int e = last_error();
        if (!interrupted(e))
            throw_socket_error(e);
    }
}

Socket Socket::connect_address(const Address &address, Millis timeout, Interrupter *interrupter)
{
    start_sockets();
    const NativeSocket fd = ::socket(address.family(), SOCK_STREAM, 0);
    if (fd == kInvalid)
        throw_socket_error(last_error());
    // Owned from here, so every throw below closes the descriptor.
    Socket s(fd, interrupter);
    set_nonblocking(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) != 0) {
        const int e = last_error();
        if (!would_block(e))
            throw_socket_error(e);
        // Non-blocking connect: wait for writability, then SO_ERROR tells whether it worked.
        s.wait_for(false, timeout);
        // An interrupt's shutdown also makes the socket writable, so it is checked before
        // SO_ERROR.
        s.check_interrupted();
        int so_error = 0;
        socklen_t len = sizeof so_error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so_error), &len);
        if (so_error != 0)
            throw_socket_error(so_error);
    }
    return s;
}

Socket Socket::connect_first(const std::vector<Address> &addresses, Millis timeout, Interrupter *interrupter)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QString last = QStringLiteral("no address to connect to");
    for (const Address &address : addresses) {
        // Each address gets only what is left of the one budget, in the resolver's order.
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw_timeout(timeout);
        try {
            return connect_address(address, left, interrupter);
        } catch (const TimeoutError &) {
            // A time-out ends the attempt at once, while other connection errors move on to the
            // next address; the last message is reported.
            throw_timeout(timeout);  // the whole budget is spent
        } catch (const ConnectionError &e) {
            last = e.message();
        }
    }
    throw ConnectionError(last);
}

Socket Socket::connect_host(const QString &host, quint16 port, Millis timeout, Interrupter *interrupter)
{
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int rc = getaddrinfo(name.constData(), service.constData(), &hints, &list);
    if (rc != 0)
        throw ConnectionError(resolver_error_text(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> guard(list, freeaddrinfo);
    std::vector<Address> addresses;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        // Entries that cannot fit in Address are skipped.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
        address.length = static_cast<socklen_t>(ai->ai_addrlen);
        addresses.push_back(address);
    }
    if (addresses.empty())
        throw ConnectionError(QStringLiteral("no address for ") + host);
    return connect_first(addresses, timeout, interrupter);
}

Socket Socket::listen_on(const Address &address, Interrupter *interrupter)
{
    start_sockets();
    const NativeSocket fd = ::socket(address.family(), SOCK_STREAM, 0);
    if (fd == kInvalid)
        throw_socket_error(last_error());
    Socket s(fd, interrupter);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length) != 0
        || ::listen(fd, 1) != 0)
        throw_socket_error(last_error());
    set_nonblocking(fd);
    return s;
}

Socket Socket::accept(Millis timeout)
{
    for (;;) {
        wait_for(true, timeout);
        const NativeSocket fd = ::accept(fd_, nullptr, nullptr);
        if (fd != kInvalid) {
            Socket s(fd, interrupter_);
            // Made non-blocking itself rather than relying on inheritance from the listener.
            set_nonblocking(fd);
            return s;
        }
        const int e = last_error();
        check_interrupted();
        // Readiness without a waiting connection counts as would-block, and the loop waits again.
        if (!would_block(e) && !interrupted(e))
            throw_socket_error(e);
    }
}

Address Socket::local_address() const
{
    Address a;
    a.length = sizeof a.storage;
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&a.storage), &a.length) != 0)
        throw_socket_error(last_error());
    return a;
}

Address Socket::peer_address() const
{
    Address a;
    a.length = sizeof a.storage;
    if (getpeername(fd_, reinterpret_cast<sockaddr *>(&a.storage), &a.length) != 0)
        throw_socket_error(last_error());
    return a;
}

void Socket::throw_tls_error(int ssl_error, const char *what) const
{
    // Checked first, so a shutdown by interrupt() reports as a closed connection and not as a TLS
    // failure.
    check_interrupted();
    if (ssl_error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // The stream ended without TLS's own close message: what arrived may be cut short.
        ERR_clear_error();
        throw ConnectionError(QStringLiteral("%1: the server ended the connection without closing TLS; "
                                             "the data may be incomplete")
                                  .arg(QLatin1String(what)));
    }
    // SYSCALL means the queued OpenSSL error, then the socket error, and failing both an end of
    // stream without close_notify.
    if (ssl_error == SSL_ERROR_SYSCALL) {
        const QString queued = openssl_error_text();
        const int e = last_error();
        if (!queued.isEmpty())
            throw ConnectionError(QStringLiteral("%1: %2").arg(QLatin1String(what), queued));
        if (e != 0)
            throw_socket_error(e);
        throw ConnectionError(QStringLiteral("%1: connection closed by the server").arg(QLatin1String(what)));
    }
    const QString queued = openssl_error_text();
    throw ConnectionError(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                      queued.isEmpty() ? QStringLiteral("TLS error") : queued));
}

void Socket::start_tls(SSL_CTX *ctx, const QString &host, SSL_SESSION *resume, Millis timeout)
{
    ssl_ = SSL_new(ctx);
    if (!ssl_)
        throw ConnectionError(QStringLiteral("TLS: %1").arg(openssl_error_text()));
    // The socket BIO wraps fd_ without owning it.
    SSL_set_fd(ssl_, static_cast<int>(fd_));
    const QByteArray name = host.toUtf8();
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl_);
    // Refuses partial wildcards such as "a*.example.com".
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address typed as host is checked against the certificate's IP entries and is
    // not sent as server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size())) != 1)
            throw ConnectionError(QStringLiteral("TLS: invalid host name %1").arg(host));
        SSL_set_tlsext_host_name(ssl_, name.constData());
    }
    if (resume)
        SSL_set_session(ssl_, resume);
    SigpipeGuard guard;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(ssl_);
        if (r == 1)
            return;
        const int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            wait_for(err == SSL_ERROR_WANT_READ, timeout);
            continue;
        }
        // When verification failed, the certificate's reason is reported instead of the generic
        // handshake error.
        const long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            throw ConnectionError(QStringLiteral("certificate verify failed: %1")
                                      .arg(QString::fromUtf8(X509_verify_cert_error_string(verify))));
        }
        throw_tls_error(err, "TLS handshake");
    }
}

QString Socket::tls_version() const
{
    // For example "TLSv1.3"; empty before start_tls.
    return ssl_ ? QString::fromLatin1(SSL_get_version(ssl_)) : QString();
}

bool Socket::session_reused() const
{
    return ssl_ && SSL_session_reused(ssl_) == 1;
}

qsizetype Socket::read_some(char *buffer, qsizetype capacity, Millis timeout)
{
    if (ssl_) {
        for (;;) {
            ERR_clear_error();
            size_t got = 0;
            SigpipeGuard guard;  // a read may answer a key update
            const int r = SSL_read_ex(ssl_, buffer, static_cast<size_t>(capacity), &got);
            if (r == 1)
                return static_cast<qsizetype>(got);
            const int err = SSL_get_error(ssl_, r);
            // 0 means the peer's close_notify, just as a plain end of stream does below.
            if (err == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                wait_for(err == SSL_ERROR_WANT_READ, timeout);
                continue;
            }
            throw_tls_error(err, "TLS");
        }
    }
    for (;;) {
        // Capped at 1 GiB so that the length fits the int that recv takes.
        const auto r = ::recv(fd_, buffer, static_cast<int>(qMin<qsizetype>(capacity, 1 << 30)), 0);
        if (r > 0)
            return static_cast<qsizetype>(r);
        // An interrupt's shutdown makes recv return 0, which has to throw instead of reading as a
        // normal end of data.
        check_interrupted();  // our own shutdown reads as an end of stream
        if (r == 0)
            return 0;
        const int e = last_error();
        if (interrupted(e))
            continue;
        if (!would_block(e))
            throw_socket_error(e);
        wait_for(true, timeout);
    }
}

void Socket::write_all(const char *data, qsizetype size, Millis timeout)
{
    qsizetype done = 0;
    if (ssl_) {
        SigpipeGuard guard;
        std::optional<SendBatch> batch;
        // Batching only when more than one record is to be sent; smaller writes fit one send
        // anyway.
        if (size > kTlsRecord)
            batch.emplace(ssl_);
        while (done < size) {
            ERR_clear_error();
            size_t wrote = 0;
            const int r = SSL_write_ex(ssl_, data + done, static_cast<size_t>(size - done), &wrote);
            if (r == 1) {
                done += static_cast<qsizetype>(wrote);
                continue;
            }
            const int err = SSL_get_error(ssl_, r);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                wait_for(err == SSL_ERROR_WANT_READ, timeout);
                continue;
            }
            throw_tls_error(err, "TLS");
        }
        if (batch && batch->buffer()) {
            for (;;) {
                ERR_clear_error();
                // 1 once every buffered byte has reached the socket; a retry waits for writability
                // and tries again.
                if (BIO_flush(batch->buffer()) == 1)
                    break;
                if (!BIO_should_retry(batch->buffer()))
                    throw_tls_error(SSL_ERROR_SYSCALL, "TLS");
                wait_for(false, timeout);
            }
        }
        return;
    }
    while (done < size) {
        const auto r = ::send(fd_, data + done, static_cast<int>(qMin<qsizetype>(size - done, 1 << 30)), kSendFlags);
        if (r >= 0) {
            done += static_cast<qsizetype>(r);
            continue;
        }
        const int e = last_error();
        check_interrupted();
        if (interrupted(e))
            continue;
        if (!would_block(e))
            throw_socket_error(e);
        wait_for(false, timeout);
    }
}

void Socket::finish_sending(Millis timeout)
{
    if (ssl_) {
        SigpipeGuard guard;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_shutdown(ssl_);
            // 0 means close_notify was sent and the peer's is still outstanding, which is enough
            // here.
            if (r >= 0)
                break;
            const int err = SSL_get_error(ssl_, r);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                wait_for(err == SSL_ERROR_WANT_READ, timeout);
                continue;
            }
            throw_tls_error(err, "TLS shutdown");
        }
    }
    ::shutdown(fd_, kShutWrite);
    // Drain until the peer closes; whatever it still says is of no interest.
    char sink[4096];
    // Reads until the peer closes, so the transfer counts as finished only after the server has
    // all of it.
    for (;;) {
        qsizetype r = 0;
        if (ssl_) {
            ERR_clear_error();
            size_t got = 0;
            const int ok = SSL_read_ex(ssl_, sink, sizeof sink, &got);
            if (ok == 1)
                continue;
            const int err = SSL_get_error(ssl_, ok);
            if (err == SSL_ERROR_WANT_READ) {
                wait_for(true, timeout);
                continue;
            }
            // Any other outcome, an error included, ends quietly: the data were already sent.
            ERR_clear_error();
            return;  // close_notify, end of stream or a reset: the peer is done
        }
        r = ::recv(fd_, sink, sizeof sink, 0);
        if (r > 0)
            continue;
        if (r == 0)
            return;
        const int e = last_error();
        if (interrupted(e))
            continue;
        if (!would_block(e))
            return;
        wait_for(true, timeout);
    }
}

void Socket::finish_receiving(Millis timeout)
{
    // Plain connections need nothing after reading to the end.
    if (!ssl_)
        return;
    SigpipeGuard guard;
    ERR_clear_error();
    const int r = SSL_shutdown(ssl_);
    if (r < 0) {
        const int err = SSL_get_error(ssl_, r);
        // A single retry when the socket was full; errors are ignored because the data have
        // already arrived.
        if (err == SSL_ERROR_WANT_WRITE) {
            try {
                wait_for(false, timeout);
                SSL_shutdown(ssl_);
            } catch (const Error &) {
            }
        }
    }
    ERR_clear_error();
}

}  // namespace kelvarin::ftp
