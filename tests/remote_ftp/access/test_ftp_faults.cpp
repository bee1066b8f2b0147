// The FTP client against servers that misbehave: scripted replies on 127.0.0.1 and a
// listener that never speaks.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <future>
#include <memory>
#include <new>

#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/ftp_protocol.h"
#include "remote_ftp/access/ftp_socket.h"
#include "test_ftp_script_server.h"

using namespace kelvarin;
using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

// Declared inside Qt's namespace so that Google Test, which finds PrintTo by argument-dependent
// lookup, prints a failing QString as quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Logs in as tester/secret without TLS (connect_tls passes true in the same place), with a 5 s
// time limit. passive selects PASV data connections, or PORT when false.
std::unique_ptr<FTPRemoteClient> connect_to(ScriptedFtpServer &server, bool passive = true)
{
    return std::make_unique<FTPRemoteClient>("127.0.0.1", server.port(), "tester", "secret", false, passive, 5s);
}

// Runs call and returns the message of a kelvarin Error it throws, or the marker "<no error>" when
// it returns normally. A test can thus compare exact texts and still tell a success apart; other
// exception types pass through.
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

// Clients made while this lives trust exactly the given certificate.
class TrustOnly {
public:
    // Writes the PEM into a private temporary folder and points OpenSSL's SSL_CERT_FILE and
    // SSL_CERT_DIR variables at it; dir_ is built before this body runs, so the path exists. The
    // destructor unsets both variables, so clients made later no longer see this file.
    explicit TrustOnly(const std::string &pem)
    {
        QFile file(dir_.filePath("trusted.pem"));
        if (file.open(QIODevice::WriteOnly))
            file.write(pem.data(), static_cast<qint64>(pem.size()));
        qputenv("SSL_CERT_FILE", file.fileName().toLocal8Bit());
        qputenv("SSL_CERT_DIR", dir_.path().toLocal8Bit());
    }
    ~TrustOnly()
    {
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    }

private:
    QTemporaryDir dir_;
};

// The answer to AUTH TLS of a scripted server: 234, then the handshake with identity;
// data connections use data_identity.
void accept_tls(Session &s, const TlsIdentity &identity, const TlsIdentity &data_identity)
{
    // The 234 goes out in plain text before start_tls, because the client reads it before starting
    // its own handshake. Setting data_tls makes later data connections of this session use
    // data_identity, which can differ from the control connection's certificate.
    s.reply("234 Proceed with negotiation.");
    s.start_tls(identity.ctx());
    s.data_tls = data_identity.ctx();
}

std::unique_ptr<FTPRemoteClient> connect_tls(ScriptedFtpServer &server)
{
    return std::make_unique<FTPRemoteClient>("127.0.0.1", server.port(), "tester", "secret", true, true, 5s);
}

// A socket listening on 127.0.0.1 at a free port.
struct Listener {
    int fd;
    uint16_t port;
};

Listener listen_loopback(int backlog)
{
    // The address is zeroed, so its port is 0 and bind lets the kernel choose a free port;
    // getsockname then reads the chosen port back. A backlog of 0 is used further down to get a
    // queue that fills.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return {fd, ntohs(a.sin_port)};
}

ftp::Address loopback(uint16_t port)
{
    // Writes a sockaddr_in into the address storage, with the port in network order through htons;
    // length is set to sizeof(sockaddr_in) so that only those bytes count.
    ftp::Address address;
    auto *in = reinterpret_cast<sockaddr_in *>(&address.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
}

}  // namespace

TEST(FtpScripted, HostileNamesAreReturnedAsDataAndPasvAddressIsIgnored)
{
    // The handler returns false for every verb but MLSD, leaving login and the rest to the
    // server's own answers. The listing mixes a slash, a backslash, a climb with "..", and a last
    // line ending in a bare LF.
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
    // "pub/" must reach the server as "/pub", as the handler checks. The cdir and pdir lines are
    // dropped, so 4 of the 6 lines remain. Each name is kept as sent while its path is built from
    // it: "../up" under /pub gives "/up" and "back\slash" gives "/pub/back/slash".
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
    // With MLSD the client sends no PWD or CWD: only ASCII type and one PASV before MLSD, then
    // QUIT from close().
    const std::vector<std::string> expected = {"USER tester", "PASS secret", "OPTS MLST type;size;modify;perm;unique;",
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
    // Two listings the parser refuses: a size with a unit letter, and a line of more than 9000
    // bytes, past the 8192 that the error names. Each error must mention the part that failed.
    const struct {
        std::string listing;
        const char *error_part;
    } cases[] = {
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
    // The server keeps a current folder for PWD, and CWD succeeds only for /data, /data/dir and
    // /home. CWD is therefore how the client tells folders from files among the NLST names.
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
            // "sub/dir/" becomes the entry "dir", probed as /data/dir where CWD succeeds. "." and
            // ".." are dropped. "refused.bin" fails both CWD and SIZE, so it ends up as a file of
            // size 0.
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
    // After NLST comes a second PASV with LIST, then TYPE I, a PWD before the probe CWDs, and a
    // CWD back to /data. The whole listing ends with a CWD to the starting folder /home.
    const std::vector<std::string> head = {"USER tester", "PASS secret", "OPTS MLST type;size;modify;perm;unique;",
                                           "PWD", "CWD /data", "TYPE A", "PASV", "NLST", "PASV", "LIST",
                                           "TYPE I", "PWD", "CWD /data/dir", "CWD /data"};
    ASSERT_GE(cmds.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(cmds.back(), "CWD /home");

    // A folder that does not exist fails with the server's reply and still moves back.
    EXPECT_EQ(error_of([&] { client->listdir("/missing"); }), "550 Failed to change directory.");
    EXPECT_EQ(server.commands().back(), "CWD /home");
}

// Without MLSD, LIST of the folder tells what NLST and CWD cannot: which entries are links
// (and which of those lead nowhere) and which are folders CWD may not enter.
TEST(FtpScripted, FallbackListingTellsLinksAndLockedFolders)
{
    QString cwd = "/";
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        // CWD to /p/up lands in "/", as a link to ".." would. The LIST lines give what NLST and
        // CWD cannot: three links, a folder with no permissions, and a plain file whose name
        // contains " -> " with a blank at each end.
        if (verb == "MLSD" || verb == "OPTS") {
            s.reply("500 Unknown command.");
        } else if (verb == "PWD") {
            s.reply("257 \"" + cwd.toStdString() + "\"");
        } else if (verb == "CWD") {
            const bool ok = arg == "/" || arg == "/p" || arg == "/p/up";
            if (ok)
                cwd = arg == "/p/up" ? "/" : QString::fromStdString(arg);
            s.reply(ok ? "250 Directory changed." : "550 Failed to change directory.");
        } else if (verb == "NLST") {
            s.serve("up\r\ndangling\r\nto-file\r\nlocked\r\n a -> b \r\n");
        } else if (verb == "LIST") {
            s.serve("total 8\r\n"
                    "lrwxrwxrwx    1 1001     1001            2 Dec 15 16:39 up -> ..\r\n"
                    "lrwxrwxrwx    1 1001     1001            7 Dec 15 16:39 dangling -> nowhere\r\n"
                    "lrwxrwxrwx    1 1001     1001            7 Dec 15  2023 to-file -> f.txt\r\n"
                    "d---------    2 1001     1001         4096 Dec 15 16:39 locked\r\n"
                    "-rw-r--r--    1 1001     1001            3 Dec 15 16:39  a -> b \r\n");
        } else if (verb == "SIZE") {
            s.reply(arg == "/p/to-file" || arg == "/p/ a -> b " ? "213 3" : "550 Could not get file size.");
        } else {
            return false;
        }
        return true;
    });
    auto client = connect_to(server);
    const auto entries = client->listdir("/p");
    ASSERT_EQ(entries.size(), 5u);
    // dangling is a link that neither CWD nor SIZE accepts, so it counts as broken; to-file is a
    // link that SIZE accepts. locked is a folder by LIST's 'd' although CWD refuses it, and the
    // arrow name is a plain file because its LIST line starts with '-'.
    const struct {
        const char *name;
        bool is_dir, is_link, broken;
    } expected[] = {{"up", true, true, false},       {"dangling", false, true, true}, {"to-file", false, true, false},
                    {"locked", true, false, false}, {" a -> b ", false, false, false}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].is_dir, expected[i].is_dir) << expected[i].name;
        EXPECT_EQ(entries[i].is_link, expected[i].is_link) << expected[i].name;
        EXPECT_EQ(entries[i].link_broken, expected[i].broken) << expected[i].name;
    }
    // The name keeps its blanks and its arrow in the path, because its entry is a file and not a
    // link.
    EXPECT_EQ(entries[4].path, "/p/ a -> b ");
    // The folder PWD reports after CWD, links resolved where the server does.
    EXPECT_EQ(client->folder_identity("/p/up"), "/");
    EXPECT_EQ(cwd, "/");
}

// A server that wants an argument to NLST (Twisted's) is asked again with ".", the folder
// the listing stands in.
TEST(FtpScripted, FallbackListingAsksNlstWithAnArgumentWhenRefused)
{
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "OPTS") {
            s.reply("500 Command not implemented");
        } else if (verb == "PWD") {
            s.reply("257 \"/\"");
        } else if (verb == "CWD") {
            s.reply(arg == "/data" || arg == "/" ? "250 OK" : "550 No such folder");
        } else if (verb == "NLST") {
            // An NLST with no argument is refused with 500; only the retry "NLST ." checked below
            // returns the names.
            if (arg.empty())
                s.reply("500 Syntax error: NLST requires an argument.");
            else
                s.serve("a.txt\r\nb.txt\r\n");
        } else if (verb == "SIZE") {
            s.reply("213 7");
        } else {
            return false;
        }
        return true;
    });
    auto client = connect_to(server);
    const auto entries = client->listdir("/data");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].path, "/data/b.txt");
    EXPECT_EQ(entries[1].size, 7);
    const auto cmds = server.commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "NLST ."), cmds.end());
    // Still in step: the next command gets its own reply.
    client->mkdir("/data/after");
}

namespace {

// A folder /big of 150 entries without MLSD: every third one a folder, the files sized
// by their number. With refuse_pipelined the server answers any command that arrived
// behind another one with 500, one reply per command.
struct FallbackServer {
    // Members are built in declaration order with server last, so cwd and pipelined exist before
    // the server can run the handler that uses them, and the server is destroyed before they are.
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
                  // Only /, /big and /big/eN with N a multiple of 3 can be entered: /big/e0 and
                  // /big/e3 succeed, /big/e4 fails. The && keeps number() from seeing "/" or
                  // "/big", which hold no digits after an 'e'.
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
                  // A multiple of 3 gets a 550; any other entry gets ten times its number, so
                  // /big/e4 answers "213 40".
                  s.reply(number(arg) % 3 == 0 ? "550 Not a plain file." : "213 " + std::to_string(number(arg) * 10));
              } else {
                  return false;
              }
              return true;
          })
    {
    }
    // Parses the digits after the last 'e' in the path, so "/big/e12" gives 12.
    static int number(const std::string &path) { return std::stoi(path.substr(path.rfind('e') + 1)); }

    static constexpr int kCount = 150;
    std::string cwd = "/";
    int pipelined = 0;
    ScriptedFtpServer server;
};

void expect_big_listing(const std::vector<RemoteEntry> &entries)
{
    // Checks that the listing kept NLST's order, and each entry's kind and size as the server
    // defines them; SCOPED_TRACE adds the index to every failure in the loop.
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
    // More than 150 commands arrived behind another one, so the probes went out pipelined rather
    // than one per reply, and the listing still ended back in "/".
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
    // Every pipelined command is answered with 500 here. The client must notice this and repeat
    // one command at a time, yet the listing must come out exactly as in the test above.
    FallbackServer fs(true);
    auto client = connect_to(fs.server);
    expect_big_listing(client->listdir("/big"));
    EXPECT_EQ(fs.cwd, "/");
    const size_t after_first = fs.server.commands().size();
    const int pipelined_first = fs.pipelined;
    expect_big_listing(client->listdir("/big"));
    EXPECT_EQ(fs.pipelined, pipelined_first);  // the second listing sent nothing ahead
    // The second listing did send commands again, only none of them pipelined.
    EXPECT_GT(fs.server.commands().size(), after_first);
    client->mkdir("/still-in-step");
    // MKD is the last command the server saw, so the reply the client took belonged to this call.
    EXPECT_EQ(fs.server.commands().back(), "MKD /still-in-step");
}

TEST(FtpScripted, ReplyRulesOfManagementCommands)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &arg) {
        // A 250 to RNFR is positive but is not the 350 that invites RNTO, so rename must fail with
        // that reply and never send RNTO. DELE must accept 200 and 250 and refuse 226.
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
    // The command count taken after login must not grow: each of the nine calls below has to be
    // refused on a CR or LF in a path before any command leaves.
    const size_t before = server.commands().size();
    QTemporaryDir dir;
    const QString local = dir.filePath("f");
    // The local file exists, though empty, so upload_file can fail only because of the remote
    // path.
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
    // 1 MiB of data, after which the server closes the data connection and stops as if gone, so no
    // 226 follows.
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
    // The parent folders deep/er do not exist yet. The download must create them and keep the
    // whole 1 MiB that arrived, even though the call fails.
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

// A transfer the server accepts but ends with nothing leaves no empty file; a full disk
// says so, with the system's text, never "Unknown error".
TEST(FtpScripted, NothingReadLeavesNoFileAndAFullDiskIsNamed)
{
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        if (verb != "RETR")
            return false;
        s.reply("150 Opening BINARY mode data connection.");
        // /link-to-folder opens a data connection that carries nothing and ends in 451; /data.bin
        // sends 4 KiB and ends in 226.
        if (s.accept_data() && arg == "/data.bin")
            s.send_data(std::string(4096, 'd'));
        s.close_data();
        s.reply(arg == "/data.bin" ? "226 Transfer complete." : "451 Read error: Is a directory");
        return true;
    });
    auto client = connect_to(server);
    QTemporaryDir dir;
    const QString local = dir.filePath("link-to-folder");
    EXPECT_TRUE(error_of([&] { client->download_file("/link-to-folder", local); }).contains("Is a directory"));
    EXPECT_FALSE(QFileInfo::exists(local));

    // /dev/full opens but fails every write for lack of space. The error must start with a fixed
    // text naming the path and carry the system's own text in parentheses.
    const QString full = error_of([&] { client->download_file("/data.bin", "/dev/full"); });
    EXPECT_TRUE(full.startsWith("Disk penuh: file lokal \"/dev/full\" tidak dapat ditulis (")) << full.toStdString();
    EXPECT_FALSE(full.contains("Unknown error")) << full.toStdString();
}

TEST(FtpScripted, TwoHundredBeforeOneHundredAndActiveMode)
{
    std::string stored;
    int port_target = 0;
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        // In active mode the PORT argument holds four address numbers and two port bytes, and the
        // port is p1*256+p2, so "127,0,0,1,200,10" means port 51210.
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
            // A positive 200 arrives before the 150. The client must still accept the data
            // connection and wait for the 226, as the check on stored shows.
            s.reply("200 Extra positive reply first.");
            s.reply("150 Ok to send data.");
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_target));
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                char buf[4096];
                // Reads until the client closes the data connection and recv returns 0, at most
                // 1000 reads of 4 KiB.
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
    // With passive false no PASV is sent at all.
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

TEST(FtpScripted, CloseFromAnotherThreadEndsTheRunningCall)
{
    // The server stalls until close() has returned (a bounded wait) where the call waits:
    // for the 150 on the control connection, midway through the data, or (active mode)
    // for the server to connect back.
    enum class Stall { Control, Data, ConnectBack };
    for (const Stall stall : {Stall::Control, Stall::Data, Stall::ConnectBack}) {
        // Fresh promises on each pass, since a promise can be set only once. stalled tells this
        // thread that the server has reached its stall; resume holds the server until close() has
        // returned or 10 s have passed.
        std::promise<void> stalled;
        std::promise<void> close_returned;
        auto resume = close_returned.get_future();
        ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
            if (verb == "PORT") {
                s.reply("200 PORT command successful.");
                return true;
            }
            if (verb != "RETR")
                return false;
            // In the Control case no 150 goes out before the stall, so the call is still waiting
            // on the control connection.
            if (stall != Stall::Control)
                s.reply("150 Here it comes.");
            if (stall == Stall::Data && s.accept_data())
                s.send_data("first part");
            stalled.set_value();
            resume.wait_for(10s);
            if (stall == Stall::Data) {
                s.send_data(", the rest");
                s.close_data();
                s.reply("226 Transfer complete.");
            } else if (stall == Stall::Control) {
                s.serve("whole file");
            } else {
                s.reply("425 Cannot open data connection.");
            }
            return true;
        });
        // ConnectBack uses active mode, so the call is waiting for the server to connect to the
        // client's listener, which does not happen before the stall ends.
        auto client = connect_to(server, stall != Stall::ConnectBack);
        auto call = std::async(std::launch::async,
                               [&] { return error_of([&] { client->read_bytes("/f", MAX_REMOTE_EDIT_BYTES); }); });
        ASSERT_EQ(stalled.get_future().wait_for(5s), std::future_status::ready);
        // close() runs on this thread while the read is blocked on the async one. It must end that
        // call with "the connection was closed", leave the client "not connected", and send no
        // QUIT.
        client->close();
        close_returned.set_value();
        EXPECT_EQ(call.get(), QStringLiteral("the connection was closed")) << "stall " << int(stall);
        EXPECT_EQ(error_of([&] { client->listdir("/"); }), "not connected");
        EXPECT_FALSE(server.received("QUIT"));
    }
}

TEST(FtpScripted, ServerDropsTheConnection)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &) {
        if (verb != "PASS")
            return false;
        s.reply("230 Logged in.");
        // Closing right after the 230 lets the constructor succeed, so only the next command meets
        // the dropped connection.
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
        // A 421 greeting makes the constructor throw with the greeting's text.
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
    const auto [fd, port] = listen_loopback(4);
    for (const bool tls : {false, true}) {
        // The kernel completes the handshake into the backlog though nothing accepts, so the TCP
        // connect succeeds and the client waits for a greeting that never comes. With TLS the wait
        // is the same, and both must end after the 2 s given to the constructor.
        const QString error = error_of([&] { FTPRemoteClient("127.0.0.1", port, "u", "p", tls, true, 2s); });
        EXPECT_EQ(error, "timed out after 2 s");
    }
    ::close(fd);
    // Nothing listens any more.
    EXPECT_FALSE(error_of([&] { FTPRemoteClient("127.0.0.1", port, "u", "p", false, true, 2s); }).isEmpty());
    EXPECT_EQ(FTPRemoteClient::DEFAULT_TIMEOUT, 30s);
}

TEST(FtpSilent, OneTimeOutBoundsAllAddressesOfAConnect)
{
    // A listener whose queue is full never completes a handshake: fill it until a
    // connection attempt stays pending.
    const Listener hung = listen_loopback(0);
    const ftp::Address hung_address = loopback(hung.port);
    std::vector<int> fillers;
    bool full = false;
    // Each nonblocking connect to the backlog-0 listener is polled for 300 ms. A result of 0 means
    // its handshake is still pending, i.e. the queue is full; at most 16 attempts are made.
    for (int i = 0; i < 16 && !full; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(f);
        ::connect(f, reinterpret_cast<const sockaddr *>(&hung_address.storage), hung_address.length);
        pollfd p{f, POLLOUT, 0};
        full = ::poll(&p, 1, 300) == 0;
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";

    // A second address that would answer at once.
    const Listener good = listen_loopback(4);
    const std::vector<ftp::Address> addresses = {hung_address, loopback(good.port)};
    // The first address spends the whole budget, so the second is never tried.
    EXPECT_THROW(ftp::Socket::connect_first(addresses, 1s), ftp::TimeoutError);
    EXPECT_EQ(error_of([&] { ftp::Socket::connect_first(addresses, 1s); }), "timed out after 1 s");
    // A zero-timeout poll on the good listener that returns 0 means no connection waits in its
    // queue, so neither connect_first call reached it.
    pollfd pending{good.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the second address was connected to";
    for (const int f : fillers)
        ::close(f);
    ::close(good.fd);
    ::close(hung.fd);
}

TEST(FtpScripted, DataTimeOutMakesTheConnectionUnusable)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &) {
        if (verb != "RETR")
            return false;
        s.reply("150 Here it comes.");
        // The server keeps the data connection open and silent until the client closes it, and
        // only then answers 426.
        if (s.accept_data())
            s.wait_data_closed();  // silent until the client gives up
        s.close_data();
        s.reply("426 Connection closed; transfer aborted.");
        return true;
    });
    FTPRemoteClient client("127.0.0.1", server.port(), "tester", "secret", false, true, 1s);
    EXPECT_EQ(error_of([&] { client.read_bytes("/f", MAX_REMOTE_EDIT_BYTES); }), "timed out after 1 s");
    // No second wait on the control connection: the connection is given up at once.
    EXPECT_TRUE(error_of([&] { client.mkdir("/x"); }).contains("no longer usable"));
    // MKD never reached the server, so the client refused it locally.
    EXPECT_FALSE(server.received("MKD"));
}

TEST(FtpScripted, OverlongDataFailsAndLeavesTheConnectionInStep)
{
    // The server sends past every limit and stops only when the client closes the data
    // connection; it then answers 426.
    const std::string short_lines = [] {
        // Each line is 21 bytes, so a unit is 1000 lines and 21,000 bytes. The 1100 sends would
        // make 1,100,000 lines, past the 1,000,000-line limit while still far under 128 MiB.
        std::string unit;
        for (int i = 0; i < 1000; ++i)
            unit += "type=file;size=1; n\r\n";
        return unit;
    }();
    const std::string long_lines = [] {
        // Each line is 8020 bytes, its name of 8000 staying under the 8192 per-line limit. A unit
        // is thus 128,320 bytes, and 1100 units make 141,152,000 bytes, past 128 MiB
        // (134,217,728).
        std::string unit;
        for (int i = 0; i < 16; ++i)
            unit += "type=file;size=1; " + std::string(8000, 'n') + "\r\n";
        return unit;
    }();
    // 1100 sends of 64 KiB make 72,089,600 bytes, far past read_bytes' 1 MiB limit below.
    const std::string plain(64 * 1024, 'x');
    const std::string *unit = nullptr;
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "RETR" && verb != "MLSD")
            return false;
        s.reply("150 Here it comes.");
        if (s.accept_data()) {
            // The loop stops early once send_data returns false, after the client has closed the
            // data connection.
            for (int i = 0; i < 1100 && s.send_data(*unit); ++i) {
            }
        }
        s.close_data();
        s.reply("426 Connection closed; transfer aborted.");
        return true;
    });
    auto client = connect_to(server);
    const struct {
        const std::string *unit;
        std::function<void()> call;
        QString error;
    } cases[] = {
        {&plain, [&] { client->read_bytes("/big", 1 << 20); }, too_large_message("/big", 1 << 20)},
        {&short_lines, [&] { client->listdir("/"); }, "the listing is too large (more than 1000000 lines or 128 MiB); refused"},
        {&long_lines, [&] { client->listdir("/"); }, "the listing is too large (more than 1000000 lines or 128 MiB); refused"},
    };
    for (const auto &c : cases) {
        unit = c.unit;
        EXPECT_EQ(error_of(c.call), c.error);
        client->mkdir("/after");  // the 426 was collected: this gets its own reply
    }
}

TEST(FtpOutOfMemory, AllocationFailureMidTransferBecomesTheError)
{
    // Runs where large allocations fail (ctest sets the sanitizer's allocation limit), so
    // the growing download buffer throws std::bad_alloc as with a file too big for memory.
    bool limited = false;
    try {
        // Only an allocation that throws std::bad_alloc shows that the limit is in force. The
        // server's 256 sends of 64 KiB also come to 16 MiB.
        QByteArray probe(16 << 20, '\0');
    } catch (const std::bad_alloc &) {
        limited = true;
    }
    if (!limited)
        GTEST_SKIP() << "allocations are not limited in this run";
    const std::string unit(64 * 1024, 'x');
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "RETR")
            return false;
        s.reply("150 Here it comes.");
        if (s.accept_data()) {
            for (int i = 0; i < 256 && s.send_data(unit); ++i) {
            }
        }
        s.close_data();
        s.reply("426 Connection closed; transfer aborted.");
        return true;
    });
    auto client = connect_to(server);
    const QString error = error_of([&] { client->read_bytes("/huge", MAX_REMOTE_AUTO_PREVIEW_BYTES); });
    EXPECT_EQ(error, "transfer failed: out of memory");
    // The out-of-memory error also ends the connection, as it does for the data time-out.
    EXPECT_TRUE(error_of([&] { client->mkdir("/x"); }).contains("no longer usable"));
}

TEST(FtpScripted, OverlongRepliesBreakTheConnection)
{
    const std::string many_lines = [] {
        // 1500 continuation lines of a 257 reply. The second case sends 40 lines of 8001
        // characters, about 320 KB; both must break the connection with "server reply too long".
        std::string r = "257-Created.\r\n";
        for (int i = 0; i < 1500; ++i)
            r += " line\r\n";
        return r + "257 Done.\r\n";
    }();
    const std::string big_lines = [] {
        std::string r = "257-Created.\r\n";
        for (int i = 0; i < 40; ++i)
            r += " " + std::string(8000, 'b') + "\r\n";
        return r + "257 Done.\r\n";
    }();
    // A fresh server for each case, since the first over-long reply leaves the connection
    // unusable.
    for (const std::string *reply : {&many_lines, &big_lines}) {
        ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
            if (verb != "MKD")
                return false;
            s.raw(*reply);
            return true;
        });
        auto client = connect_to(server);
        EXPECT_TRUE(error_of([&] { client->mkdir("/x"); }).startsWith("server reply too long"));
        EXPECT_TRUE(error_of([&] { client->mkdir("/y"); }).contains("no longer usable"));
    }
}

TEST(FtpScripted, ServerTextInErrorsIsCutAndEscaped)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &arg) {
        if (verb != "DELE")
            return false;
        // Three faults in the server's text: one line of 5000 characters, 50 continuation lines,
        // and an escape sequence.
        if (arg == "/long") {
            s.reply("550 " + std::string(5000, 'e'));
        } else if (arg == "/many") {
            for (int i = 0; i < 50; ++i)
                s.reply("550-line " + std::to_string(i));
            s.reply("550 end");
        } else {
            s.reply("550 bad\x1b[2Jname");
        }
        return true;
    });
    auto client = connect_to(server);
    for (const char *path : {"/long", "/many"}) {
        const QString error = error_of([&] { client->remove_file(path); });
        EXPECT_TRUE(error.startsWith("550")) << error.toStdString();
        // The message must be cut to at most 401 characters and 7 line breaks, and must end with
        // "…" to mark the cut.
        EXPECT_LE(error.size(), 401) << path;
        EXPECT_LE(error.count('\n'), 7) << path;
        EXPECT_TRUE(error.endsWith(QStringLiteral("…"))) << path;
    }
    // The ESC byte must appear as the four characters \x1b rather than as the control byte itself.
    EXPECT_EQ(error_of([&] { client->remove_file("/ctl"); }), "550 bad\\x1b[2Jname");
}

TEST(FtpScripted, NamesThatAreNotUtf8AreListedAndMarked)
{
    // Through MLSD, and through the NLST fall-back of a server without it.
    for (const bool mlsd : {true, false}) {
        ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
            // The second name ends in byte 0xE9, which is not valid UTF-8 on its own. With mlsd
            // false, OPTS fails, so the client uses the NLST fall-back.
            if (verb == "OPTS" && !mlsd)
                s.reply("500 OPTS MLST not understood");
            else if (verb == "MLSD")
                s.serve("type=file;size=1; good\r\ntype=file;size=2; caf\xE9\r\n");
            else if (verb == "NLST")
                s.serve("good\r\ncaf\xE9\r\n");
            else if (verb == "CWD")
                s.reply(arg == "/" ? "250 Directory changed." : "550 Failed to change directory.");
            else if (verb == "SIZE")
                s.reply("213 7");
            else
                return false;
            return true;
        });
        auto client = connect_to(server);
        const auto entries = client->listdir("/");
        ASSERT_EQ(entries.size(), 2u) << "mlsd=" << mlsd;
        EXPECT_TRUE(entries[0].names_itself());
        // The name shows U+FFFD where the byte was, and name_problem marks the entry so that
        // refused_entry_message can name it.
        EXPECT_EQ(entries[1].name, QStringLiteral("caf\uFFFD"));
        EXPECT_EQ(entries[1].name_problem, non_utf8_name_problem());
        EXPECT_TRUE(refused_entry_message(entries[1]).contains(QStringLiteral("caf\uFFFD")));
    }
}

TEST(FtpScripted, RefusedDownloadLeavesLocalFilesAlone)
{
    ScriptedFtpServer server([](Session &s, const std::string &verb, const std::string &) {
        if (verb != "RETR")
            return false;
        s.reply("550 Failed to open file.");
        return true;
    });
    auto client = connect_to(server);
    QTemporaryDir dir;
    const QString existing = dir.filePath("kept.txt");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // A 550 to RETR must leave the existing file's contents unchanged, and must not create the
    // missing folders new/deeper.
    EXPECT_EQ(error_of([&] { client->download_file("/x", existing); }), "550 Failed to open file.");
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    EXPECT_EQ(error_of([&] { client->download_file("/x", dir.filePath("new/deeper/x.bin")); }),
              "550 Failed to open file.");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new")));
}

TEST(FtpTls, BytesAfterTheTlsAnswerAreRefused)
{
    TlsIdentity identity("Scripted FTPS");
    TrustOnly trust(identity.pem());
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb != "AUTH")
            return false;
        // A forged login answer in the same segment, in plain text.
        s.raw("234 Proceed with negotiation.\r\n230 Logged in.\r\n");
        s.start_tls(identity.ctx());
        return true;
    });
    const QString error = error_of([&] { connect_tls(server); });
    // The client must refuse bytes that arrived after the 234 but before its handshake, and so
    // never send USER.
    EXPECT_TRUE(error.contains("after accepting TLS")) << error.toStdString();
    EXPECT_FALSE(server.received("USER"));
}

TEST(FtpTls, DataStreamWithoutTlsCloseFails)
{
    TlsIdentity identity("Scripted FTPS");
    TrustOnly trust(identity.pem());
    const std::string part(100000, 'p');
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "AUTH") {
            accept_tls(s, identity, identity);
            return true;
        }
        if (verb != "RETR")
            return false;
        s.reply("150 Opening BINARY mode data connection.");
        if (s.accept_data())
            s.send_data(part);
        // Only for /cut.bin is the data connection closed in the way the client reports as ending
        // without closing TLS; /whole.bin closes normally and must read back complete.
        s.close_data(arg == "/cut.bin");
        s.reply("226 Transfer complete.");
        return true;
    });
    auto client = connect_tls(server);
    EXPECT_EQ(client->read_bytes("/whole.bin", MAX_REMOTE_EDIT_BYTES), QByteArray::fromStdString(part));
    const QString error = error_of([&] { client->read_bytes("/cut.bin", MAX_REMOTE_EDIT_BYTES); });
    EXPECT_TRUE(error.contains("without closing TLS")) << error.toStdString();

    // A download reports the cut and keeps what arrived.
    QTemporaryDir dir;
    const QString local = dir.filePath("cut.bin");
    EXPECT_TRUE(error_of([&] { client->download_file("/cut.bin", local); }).contains("without closing TLS"));
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The download fails, yet the local file holds all 100000 bytes that arrived.
    EXPECT_EQ(f.readAll(), QByteArray::fromStdString(part));
    client->mkdir("/after");  // the 226 was collected
}

TEST(FtpTls, FailedDataHandshakeReportsTheCertificate)
{
    TlsIdentity identity("Scripted FTPS");
    TlsIdentity stranger("Someone else");
    TrustOnly trust(identity.pem());
    ScriptedFtpServer server([&](Session &s, const std::string &verb, const std::string &) {
        if (verb == "AUTH") {
            // The data connection presents the stranger's certificate, which TrustOnly does not
            // trust, while the control connection uses the trusted one.
            accept_tls(s, identity, stranger);
            return true;
        }
        if (verb != "RETR")
            return false;
        s.reply("150 Opening BINARY mode data connection.");
        if (s.accept_data()) {
            s.close_data();
            s.reply("226 Transfer complete.");
        } else {
            s.reply("425 Cannot secure the data connection.");
        }
        return true;
    });
    auto client = connect_tls(server);
    const QString error = error_of([&] { client->read_bytes("/f", MAX_REMOTE_EDIT_BYTES); });
    // The error starts with the handshake failure and ends with the server's 425, which the client
    // still read after the data handshake failed.
    EXPECT_TRUE(error.startsWith("certificate verify failed")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("(the server answered: 425 Cannot secure the data connection.)"))
        << error.toStdString();
    client->mkdir("/after");  // the 425 was collected
}
