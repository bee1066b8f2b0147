#pragma once
// A tiny FTP server on 127.0.0.1 that answers from a script written by the test. It makes
// the replies no well-behaved server sends (hostile names, broken bytes, cut transfers),
// in plain text or over TLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A self-signed certificate for 127.0.0.1 made in memory, and a server context using it.
// A client trusts it through SSL_CERT_FILE pointing at a file holding pem().
class TlsIdentity {
public:
    explicit TlsIdentity(const char *common_name)
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(common_name),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(cert, key, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char *text = nullptr;
        const long size = BIO_get_mem_data(bio, &text);
        pem_.assign(text, static_cast<size_t>(size));
        BIO_free(bio);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsIdentity() { SSL_CTX_free(ctx_); }
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;
    SSL_CTX *ctx() const { return ctx_; }
    const std::string &pem() const { return pem_; }

private:
    SSL_CTX *ctx_ = nullptr;
    std::string pem_;
};

class ScriptedFtpServer {
public:
    class Session {
    public:
        explicit Session(int control) : control_(control) {}
        ~Session()
        {
            close_data();
            if (control_ssl_)
                SSL_free(control_ssl_);
            if (listener_ >= 0)
                ::close(listener_);
        }
        void reply(const std::string &line) { raw(line + "\r\n"); }
        void raw(const std::string &bytes) { write_to(control_, control_ssl_, bytes); }
        // Server side of AUTH TLS on the control connection, after the 234 was sent.
        bool start_tls(SSL_CTX *ctx) { return (control_ssl_ = tls_accept(control_, ctx)) != nullptr; }
        // Data connections are TLS from accept_data on while this is set.
        SSL_CTX *data_tls = nullptr;
        // Control bytes: some, 0 at the end, -1 when nothing came within timeout_ms.
        ssize_t read_control(char *buffer, size_t size, int timeout_ms)
        {
            if (!control_ssl_ || SSL_pending(control_ssl_) == 0) {
                pollfd p{control_, POLLIN, 0};
                if (::poll(&p, 1, timeout_ms) != 1)
                    return -1;
            }
            if (!control_ssl_)
                return ::recv(control_, buffer, size, 0);
            const int r = SSL_read(control_ssl_, buffer, static_cast<int>(size));
            return r > 0 ? r : 0;
        }
        // Listener for the next data connection; the 227 reply names an address that is
        // not ours, so only a client that ignores it reaches us.
        void passive()
        {
            if (listener_ >= 0)
                ::close(listener_);
            listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
            ::listen(listener_, 1);
            socklen_t len = sizeof a;
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
            const unsigned port = ntohs(a.sin_port);
            reply("227 Entering Passive Mode (10,255,255,1," + std::to_string(port >> 8) + "," +
                  std::to_string(port & 0xFF) + ").");
        }
        bool accept_data()
        {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            data_ = ::accept(listener_, nullptr, nullptr);
            if (data_ < 0 || !data_tls)
                return data_ >= 0;
            data_ssl_ = tls_accept(data_, data_tls);
            if (!data_ssl_)
                close_data();
            return data_ssl_ != nullptr;
        }
        // False once the client no longer takes the bytes.
        bool send_data(const std::string &bytes) { return write_to(data_, data_ssl_, bytes); }
        std::string receive_data()
        {
            std::string all;
            char buf[65536];
            for (int i = 0; i < 100000; ++i) {
                if (!data_ssl_ || SSL_pending(data_ssl_) == 0) {
                    pollfd p{data_, POLLIN, 0};
                    if (::poll(&p, 1, 5000) != 1)
                        break;
                }
                const ssize_t r = data_ssl_ ? SSL_read(data_ssl_, buf, sizeof buf) : ::recv(data_, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                all.append(buf, static_cast<size_t>(r));
            }
            return all;
        }
        // Ends the data connection; over TLS with its close message unless cut is set.
        void close_data(bool cut = false)
        {
            if (data_ssl_) {
                if (!cut)
                    SSL_shutdown(data_ssl_);
                SSL_free(data_ssl_);
                data_ssl_ = nullptr;
            }
            if (data_ >= 0)
                ::close(data_);
            data_ = -1;
        }
        // Waits (bounded) until the client closes the data connection, reading what it sends.
        void wait_data_closed()
        {
            char buf[65536];
            for (int i = 0; i < 1000; ++i) {
                pollfd p{data_, POLLIN, 0};
                if (::poll(&p, 1, 10000) != 1 || ::recv(data_, buf, sizeof buf, 0) <= 0)
                    return;
            }
        }
        // The usual answer to a listing or download: 150, the bytes, 226.
        void serve(const std::string &bytes)
        {
            reply("150 Here it comes.");
            if (!accept_data())
                return;
            send_data(bytes);
            close_data();
            reply("226 Transfer complete.");
        }
        bool closed = false;  // set by a handler to end the session
        // Set for each command: another command had already arrived behind it, so the
        // client sent it without waiting for this one's reply.
        bool pipelined = false;

    private:
        static bool write_to(int fd, SSL *ssl, const std::string &bytes)
        {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t r = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                      : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (r <= 0)
                    return false;
                done += static_cast<size_t>(r);
            }
            return true;
        }
        // Blocking handshake; every later read or write on fd waits 5 s at most.
        static SSL *tls_accept(int fd, SSL_CTX *ctx)
        {
            const timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
                return ssl;
            SSL_free(ssl);
            return nullptr;
        }

        int control_;
        SSL *control_ssl_ = nullptr;
        int listener_ = -1;
        int data_ = -1;
        SSL *data_ssl_ = nullptr;
    };

    // Returns true when it answered the command; false leaves the default answer.
    using Handler = std::function<bool(Session &, const std::string &verb, const std::string &arg)>;

    explicit ScriptedFtpServer(Handler handler, std::string greeting = "220-Scripted server\r\n220 ready")
        : handler_(std::move(handler)), greeting_(std::move(greeting))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedFtpServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> commands()
    {
        std::lock_guard g(mutex_);
        return commands_;
    }
    bool received(const std::string &verb)
    {
        for (const std::string &c : commands())
            if (c.rfind(verb, 0) == 0)
                return true;
        return false;
    }

private:
    void run()
    {
        // OpenSSL writes with write(): a client gone away must not end the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // One session at a time, until the test ends; every wait is bounded.
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int control = ::accept(listener_, nullptr, nullptr);
            if (control < 0)
                continue;
            // Replies go out at once: "226" must not wait behind "150" for a delayed ACK.
            int on = 1;
            setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            session(control);
            ::close(control);
        }
    }
    void session(int control)
    {
        Session s(control);
        if (greeting_.empty())
            return;
        s.reply(greeting_);
        std::string buffer;
        while (!stop_ && !s.closed) {
            const size_t nl = buffer.find("\r\n");
            if (nl == std::string::npos) {
                char chunk[4096];
                const ssize_t r = s.read_control(chunk, sizeof chunk, 50);
                if (r < 0)
                    continue;
                if (r == 0)
                    return;
                buffer.append(chunk, static_cast<size_t>(r));
                continue;
            }
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 2);
            s.pipelined = buffer.find("\r\n") != std::string::npos;
            {
                std::lock_guard g(mutex_);
                commands_.push_back(line);
            }
            const size_t space = line.find(' ');
            const std::string verb = line.substr(0, space);
            const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (handler_ && handler_(s, verb, arg))
                continue;
            if (verb == "USER")
                s.reply("331 Password please.");
            else if (verb == "PASS")
                s.reply("230 Logged in.");
            else if (verb == "TYPE" || verb == "OPTS" || verb == "PBSZ" || verb == "PROT")
                s.reply("200 OK.");
            else if (verb == "PASV")
                s.passive();
            else if (verb == "PWD")
                s.reply("257 \"/\" is the current directory");
            else if (verb == "MKD")
                s.reply("257 \"" + arg + "\" created");
            else if (verb == "QUIT") {
                s.reply("221 Goodbye.");
                return;
            } else
                s.reply("502 Command not implemented.");
        }
    }

    Handler handler_;
    std::string greeting_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};
