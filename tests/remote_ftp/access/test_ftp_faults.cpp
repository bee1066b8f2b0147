// The FTP client against servers that misbehave: scripted replies on 127.0.0.1 and a
// listener that never speaks.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <memory>

#include "remote_ftp/access/ftp_client.h"
#include "test_ftp_script_server.h"

using namespace kelvarin;
using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

std::unique_ptr<FTPRemoteClient> connect_to(ScriptedFtpServer &server, bool passive = true)
{
    return std::make_unique<FTPRemoteClient>("127.0.0.1", server.port(), "tester", "secret", false, passive, 5s);
}

template <class F>
QString error_of(F &&call)
{
    try {
        call();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

TEST(FtpScripted, HostileNamesAreReturnedAsDataAndPasvAddressIsIgnored)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &arg) {
        if (verb != "MLSD")
            return false;
        EXPECT_EQ(arg, "/pub");
        s.serve("type=cdir; .\r\n"
                "type=pdir; ..\r\n"
                "type=file;size=1; a/b\r\n"
                "type=file;size=2; back\\slash\r\n"
                "type=dir; ../up\r\n"
                "type=file;size=3; x..y\n");
        return true;
    });
    auto client = connect_to(server);
    const auto entries = client->listdir("pub/");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "a/b");
    EXPECT_EQ(entries[0].path, "/pub/a/b");
    EXPECT_EQ(entries[1].name, "back\\slash");
    EXPECT_EQ(entries[1].path, "/pub/back/slash");
    EXPECT_EQ(entries[1].size, 2);
    EXPECT_EQ(entries[2].name, "../up");
    EXPECT_EQ(entries[2].path, "/up");
    EXPECT_TRUE(entries[2].is_dir);
    EXPECT_EQ(entries[3].name, "x..y");
    client->close();
    const auto cmds = server.commands();
    const std::vector<std::string> expected = {"USER tester", "PASS secret", "OPTS MLST type;size;modify;perm;",
                                               "TYPE A", "PASV", "MLSD /pub", "QUIT"};
    EXPECT_EQ(cmds, expected);
}

TEST(FtpScripted, BadListingsFailAndLeaveTheConnectionInStep)
{
    std::string listing;
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "MLSD")
            return false;
        s.serve(listing);
        return true;
    });
    auto client = connect_to(server);
    const struct {
        std::string listing;
        const char *error_part;
    } cases[] = {
        {"type=file;size=1; good\r\ntype=file;size=1; caf\xE9\r\n", "UTF-8"},
        {"type=file;size=12k; big\r\n", "size"},
        {"type=file;size=1; " + std::string(9000, 'n') + "\r\n", "8192"},
    };
    for (const auto &c : cases) {
        listing = c.listing;
        const QString error = error_of([&] { client->listdir("/"); });
        EXPECT_TRUE(error.contains(QLatin1String(c.error_part))) << error.toStdString();
        // The final reply was read: the next command gets its own answer.
        client->mkdir("/after");
    }
    listing = "type=file;size=5; fine\r\n";
    EXPECT_EQ(client->listdir("/").size(), 1u);
}

TEST(FtpScripted, FallbackListingWithNlstProbeAndSize)
{
    QString cwd = "/home";
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "OPTS") {
            s.reply("500 OPTS MLST not understood");
        } else if (verb == "PWD") {
            s.reply("257 \"" + cwd.toStdString() + "\"");
        } else if (verb == "CWD") {
            if (arg == "/data" || arg == "/data/dir" || arg == "/home") {
                cwd = QString::fromStdString(arg);
                s.reply("250 Directory changed.");
            } else {
                s.reply("550 Failed to change directory.");
            }
        } else if (verb == "NLST") {
            EXPECT_EQ(cwd, "/data");
            s.serve("sub/dir/\r\nfile.txt\r\n.\r\n..\r\nrefused.bin\r\n");
        } else if (verb == "SIZE") {
            if (arg == "/data/file.txt")
                s.reply("213 42");
            else
                s.reply("550 SIZE not allowed in ASCII mode");
        } else {
            return false;
        }
        return true;
    });
    auto client = connect_to(server);
    const auto entries = client->listdir("/data");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "dir");
    EXPECT_TRUE(entries[0].is_dir);
    EXPECT_EQ(entries[1].name, "file.txt");
    EXPECT_EQ(entries[1].size, 42);
    EXPECT_FALSE(entries[1].modified.has_value());
    EXPECT_TRUE(entries[1].permissions.isEmpty());
    EXPECT_EQ(entries[2].size, 0);
    EXPECT_FALSE(entries[2].is_dir);
    EXPECT_EQ(cwd, "/home");  // moved back where it started
    const auto cmds = server.commands();
    const std::vector<std::string> head = {"USER tester", "PASS secret", "OPTS MLST type;size;modify;perm;",
                                           "PWD", "CWD /data", "TYPE A", "PASV", "NLST",
                                           "TYPE I", "PWD", "CWD /data/dir", "CWD /data"};
    ASSERT_GE(cmds.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(cmds.back(), "CWD /home");

    // A folder that does not exist fails with the server's reply and still moves back.
    EXPECT_EQ(error_of([&] { client->listdir("/missing"); }), "550 Failed to change directory.");
    EXPECT_EQ(server.commands().back(), "CWD /home");
}

namespace {

// A folder /big of 150 entries without MLSD: every third one a folder, the files sized
// by their number. With refuse_pipelined the server answers any command that arrived
// behind another one with 500, one reply per command.
struct FallbackServer {
    explicit FallbackServer(bool refuse_pipelined)
        : server([this, refuse_pipelined](Session &s, const std::string &verb, const std::string &arg) {
              if (s.pipelined)
                  ++pipelined;
              if (refuse_pipelined && s.pipelined) {
                  s.reply("500 One command at a time.");
              } else if (verb == "OPTS") {
                  s.reply("500 OPTS MLST not understood");
              } else if (verb == "PWD") {
                  s.reply("257 \"" + cwd + "\"");
              } else if (verb == "CWD") {
                  if (arg == "/" || arg == "/big" || (arg.rfind("/big/", 0) == 0 && number(arg) % 3 == 0)) {
                      cwd = arg;
                      s.reply("250 Directory changed.");
                  } else {
                      s.reply("550 Failed to change directory.");
                  }
              } else if (verb == "NLST") {
                  std::string names;
                  for (int i = 0; i < kCount; ++i)
                      names += "e" + std::to_string(i) + "\r\n";
                  s.serve(names);
              } else if (verb == "SIZE") {
                  s.reply(number(arg) % 3 == 0 ? "550 Not a plain file." : "213 " + std::to_string(number(arg) * 10));
              } else {
                  return false;
              }
              return true;
          })
    {
    }
    static int number(const std::string &path) { return std::stoi(path.substr(path.rfind('e') + 1)); }

    static constexpr int kCount = 150;
    std::string cwd = "/";
    int pipelined = 0;
    ScriptedFtpServer server;
};

void expect_big_listing(const std::vector<RemoteEntry> &entries)
{
    ASSERT_EQ(entries.size(), static_cast<size_t>(FallbackServer::kCount));
    for (int i = 0; i < FallbackServer::kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].path, QStringLiteral("/big/e%1").arg(i));
        EXPECT_EQ(entries[i].is_dir, i % 3 == 0);
        EXPECT_EQ(entries[i].size, i % 3 == 0 ? 0 : i * 10);
    }
}

}  // namespace

// The probe commands of many entries leave before their replies are read, in bounded
// rounds, and the results are those of one command at a time.
TEST(FtpScripted, FallbackListingSendsProbesInRounds)
{
    FallbackServer fs(false);
    auto client = connect_to(fs.server);
    expect_big_listing(client->listdir("/big"));
    EXPECT_GT(fs.pipelined, FallbackServer::kCount);
    EXPECT_EQ(fs.cwd, "/");

    // No round holds more than 64 entries: a PWD closes each.
    int probes = 0;
    int most = 0;
    for (const std::string &c : fs.server.commands()) {
        if (c == "PWD")
            probes = 0;
        else if (c.rfind("CWD /big/", 0) == 0)
            most = std::max(most, ++probes);
    }
    EXPECT_GT(most, 1);
    EXPECT_LE(most, 64);
}

// A server that answers pipelined commands out of step is noticed; the listing is then
// made one entry at a time, and so are later ones on that connection.
TEST(FtpScripted, FallbackListingOutOfStepGoesOneAtATime)
{
    FallbackServer fs(true);
    auto client = connect_to(fs.server);
    expect_big_listing(client->listdir("/big"));
    EXPECT_EQ(fs.cwd, "/");
    const size_t after_first = fs.server.commands().size();
    const int pipelined_first = fs.pipelined;
    expect_big_listing(client->listdir("/big"));
    EXPECT_EQ(fs.pipelined, pipelined_first);  // the second listing sent nothing ahead
    EXPECT_GT(fs.server.commands().size(), after_first);
    client->mkdir("/still-in-step");
    EXPECT_EQ(fs.server.commands().back(), "MKD /still-in-step");
}

TEST(FtpScripted, ReplyRulesOfManagementCommands)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "RNFR")
            s.reply(arg == "/two" ? "250 odd but positive" : "350 Ready for RNTO.");
        else if (verb == "RNTO")
            s.reply("250 Rename successful.");
        else if (verb == "DELE")
            s.reply(arg == "/ok200" ? "200 Deleted." : arg == "/ok250" ? "250 Deleted." : "226 Not a delete reply");
        else if (verb == "RMD")
            s.reply("550 Remove directory operation failed.");
        else
            return false;
        return true;
    });
    auto client = connect_to(server);
    EXPECT_EQ(error_of([&] { client->rename("/two", "/x"); }), "250 odd but positive");
    EXPECT_FALSE(server.received("RNTO"));
    client->rename("/a", "/b");
    EXPECT_TRUE(server.received("RNTO /b"));
    client->remove_file("/ok200");
    client->remove_file("/ok250");
    EXPECT_EQ(error_of([&] { client->remove_file("/other"); }), "226 Not a delete reply");
    EXPECT_EQ(error_of([&] { client->remove_dir("/d"); }), "550 Remove directory operation failed.");
}

TEST(FtpScripted, LineBreaksAreRefusedBeforeAnythingIsSent)
{
    ScriptedFtpServer server(nullptr);
    auto client = connect_to(server);
    const size_t before = server.commands().size();
    QTemporaryDir dir;
    const QString local = dir.filePath("f");
    QFile(local).open(QIODevice::WriteOnly);
    const std::vector<std::function<void()>> calls = {
        [&] { client->listdir("/a\r\nDELE /x"); },
        [&] { client->read_bytes("/a\nb", kelvarin::MAX_REMOTE_EDIT_BYTES); },
        [&] { client->write_bytes("/a\rb", "x"); },
        [&] { client->upload_file(local, "/a\nb"); },
        [&] { client->download_file("/a\nb", dir.filePath("g")); },
        [&] { client->mkdir("/new\nRMD /"); },
        [&] { client->rename("/ok", "/b\r\nDELE /x"); },
        [&] { client->remove_file("/a\nDELE /b"); },
        [&] { client->remove_dir("/\rx"); },
    };
    for (const auto &call : calls)
        EXPECT_TRUE(error_of(call).contains("line break"));
    EXPECT_EQ(server.commands().size(), before);
    EXPECT_THROW(FTPRemoteClient("127.0.0.1", server.port(), "a\r\nDELE x", "p", false, true, 5s), Error);
}

TEST(FtpScripted, TransferCutMidwayKeepsWhatArrived)
{
    const std::string part(1 << 20, 'k');
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "RETR")
            return false;
        s.reply("150 Opening BINARY mode data connection.");
        if (s.accept_data())
            s.send_data(part);
        s.close_data();
        s.closed = true;  // the server goes away without a final reply
        return true;
    });
    auto client = connect_to(server);
    QTemporaryDir dir;
    const QString local = dir.filePath("deep/er/big.bin");
    const QString error = error_of([&] { client->download_file("/big.bin", local); });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(error, "<no error>");
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray::fromStdString(part));
    // Later calls fail at once; close still succeeds.
    EXPECT_NE(error_of([&] { client->listdir("/"); }), "<no error>");
    client->close();
}

TEST(FtpScripted, TwoHundredBeforeOneHundredAndActiveMode)
{
    std::string stored;
    int port_target = 0;
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "PORT") {
            // Connect back to the announced address.
            int a, b, c, d, p1, p2;
            if (sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &a, &b, &c, &d, &p1, &p2) != 6) {
                s.reply("501 bad PORT");
                return true;
            }
            EXPECT_EQ(a, 127);
            port_target = p1 * 256 + p2;
            s.reply("200 PORT command successful.");
        } else if (verb == "STOR") {
            s.reply("200 Extra positive reply first.");
            s.reply("150 Ok to send data.");
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_target));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                char buf[4096];
                for (int i = 0; i < 1000; ++i) {
                    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                    if (r <= 0)
                        break;
                    stored.append(buf, static_cast<size_t>(r));
                }
            }
            ::close(fd);
            s.reply("226 Transfer complete.");
        } else if (verb == "RETR") {
            // Someone else on the machine (source 127.0.0.2) connects back first.
            s.reply("150 Opening data connection.");
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002);
            ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_target));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                ::send(fd, "forged", 6, MSG_NOSIGNAL);
            ::close(fd);
            s.reply("426 Connection closed; transfer aborted.");
        } else {
            return false;
        }
        return true;
    });
    auto client = connect_to(server, false);
    client->write_bytes("/f.txt", QByteArray("active\r\nmode"));
    EXPECT_EQ(stored, "active\r\nmode");
    EXPECT_FALSE(server.received("PASV"));

    QByteArray got;
    const QString error = error_of([&] { got = client->read_bytes("/f.txt", kelvarin::MAX_REMOTE_EDIT_BYTES); });
    EXPECT_TRUE(error.contains("unexpected address: 127.0.0.2")) << error.toStdString();
    EXPECT_TRUE(got.isEmpty());
    // The server's final reply was collected: the connection is still in step.
    stored.clear();
    client->write_bytes("/g.txt", QByteArray("again"));
    EXPECT_EQ(stored, "again");
}

TEST(FtpScripted, CloseFromAnotherThreadWaitsForTheRunningCall)
{
    std::promise<void> listing_started;
    std::promise<void> close_called;
    auto close_future = close_called.get_future();
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "MLSD")
            return false;
        listing_started.set_value();
        // Hold the listing until the other thread has entered close (bounded wait).
        close_future.wait_for(5s);
        s.serve("type=file;size=1; only\r\n");
        return true;
    });
    std::shared_ptr<RemoteClientBase> client = connect_to(server);
    auto listing = std::async(std::launch::async, [client] { return client->listdir("/"); });
    ASSERT_EQ(listing_started.get_future().wait_for(5s), std::future_status::ready);
    auto closing = std::async(std::launch::async, [&] {
        close_called.set_value();
        client->close();
    });
    const auto entries = listing.get();
    closing.get();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "only");
    const auto cmds = server.commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), "QUIT");
    EXPECT_EQ(cmds[cmds.size() - 2], "MLSD /");
    EXPECT_EQ(error_of([&] { client->listdir("/"); }), "not connected");
}

TEST(FtpScripted, ServerDropsTheConnection)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &) {
        if (verb != "PASS")
            return false;
        s.reply("230 Logged in.");
        s.closed = true;
        return true;
    });
    auto client = connect_to(server);
    // The drop is seen by the next call; close afterwards returns quietly.
    EXPECT_NE(error_of([&] { client->mkdir("/x"); }), "<no error>");
    client->close();
    client->close();
}

TEST(FtpScripted, RefusedGreetingAndLogin)
{
    {
        ScriptedFtpServer server(nullptr, "421 Too many connections.");
        EXPECT_EQ(error_of([&] { connect_to(server); }), "421 Too many connections.");
    }
    {
        ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &) {
            if (verb != "PASS")
                return false;
            s.reply("332 Need account for login.");
            return true;
        });
        // ACCT is sent empty; the 502 answer to it is the login error.
        EXPECT_EQ(error_of([&] { connect_to(server); }), "502 Command not implemented.");
        EXPECT_TRUE(server.received("ACCT "));
    }
}

TEST(FtpSilent, TimeOutIsAConstructorParameter)
{
    // A listener that accepts (through the kernel's backlog) and never writes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    EXPECT_EQ(error_of([&] { FTPRemoteClient("127.0.0.1", port, "u", "p", false, true, 2s); }), "timed out");
    EXPECT_EQ(error_of([&] { FTPRemoteClient("127.0.0.1", port, "u", "p", true, true, 2s); }), "timed out");
    ::close(fd);
    // Nothing listens any more.
    EXPECT_FALSE(error_of([&] { FTPRemoteClient("127.0.0.1", port, "u", "p", false, true, 2s); }).isEmpty());
    EXPECT_EQ(FTPRemoteClient::DEFAULT_TIMEOUT, 30s);
}
