#pragma once
// A tiny FTP server on 127.0.0.1 that answers from a script written by the test. It makes
// the replies no well-behaved server sends (hostile names, broken bytes, cut transfers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedFtpServer {
public:
    class Session {
    public:
        explicit Session(int control) : control_(control) {}
        ~Session()
        {
            close_data();
            if (listener_ >= 0)
                ::close(listener_);
        }
        void reply(const std::string &line) { raw(line + "\r\n"); }
        void raw(const std::string &bytes)
        {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t r = ::send(control_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (r <= 0)
                    return;
                done += static_cast<size_t>(r);
            }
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
            return data_ >= 0;
        }
        void send_data(const std::string &bytes)
        {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t r = ::send(data_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (r <= 0)
                    return;
                done += static_cast<size_t>(r);
            }
        }
        std::string receive_data()
        {
            std::string all;
            char buf[65536];
            for (int i = 0; i < 100000; ++i) {
                pollfd p{data_, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1)
                    break;
                const ssize_t r = ::recv(data_, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                all.append(buf, static_cast<size_t>(r));
            }
            return all;
        }
        void close_data()
        {
            if (data_ >= 0)
                ::close(data_);
            data_ = -1;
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
        int control_;
        int listener_ = -1;
        int data_ = -1;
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
        // One session at a time, until the test ends; every wait is bounded.
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int control = ::accept(listener_, nullptr, nullptr);
            if (control < 0)
                continue;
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
                pollfd p{control, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1)
                    continue;
                char chunk[4096];
                const ssize_t r = ::recv(control, chunk, sizeof chunk, 0);
                if (r <= 0)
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
            else if (verb == "TYPE" || verb == "OPTS")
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
