// The FTP client against the real servers of tools/services/ftp on 127.0.0.1: vsftpd
// (plain, explicit FTPS with session reuse required; no MLSD, so the NLST fall-back),
// pyftpdlib (MLSD, plain and TLS), ProFTPD FTPS (session reuse required) and Pure-FTPd FTPS.
#include <gtest/gtest.h>

#include <algorithm>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/ftp_protocol.h"

using namespace kelvarin;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// A service variable: missing is a failure under tools/test and a skip otherwise.
std::optional<QString> service_var(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return value;
    if (qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES"))
        ADD_FAILURE() << name << " is not set although the services run";
    return std::nullopt;
}

#define REQUIRE_VAR(var, name)                            \
    const auto var##_opt = service_var(name);             \
    if (!var##_opt)                                       \
        GTEST_SKIP() << name << " not set (no services)"; \
    const QString var = *var##_opt

// port, user, password, root and ca of one server, its CA trusted.
#define REQUIRE_SERVER(srv)                     \
    REQUIRE_VAR(port, (srv).port_var);          \
    REQUIRE_VAR(user, "KELVARIN_FTP_USER");     \
    REQUIRE_VAR(password, "KELVARIN_FTP_PASSWORD"); \
    REQUIRE_VAR(root, "KELVARIN_FTP_ROOT");     \
    REQUIRE_VAR(ca, "KELVARIN_FTP_CA_FILE");    \
    trust(ca)

const char *const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void trust(const QString &file)
{
    qputenv("SSL_CERT_FILE", file.toLocal8Bit());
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

QByteArray random_bytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(20240131);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(gen.bounded(256));
    return data;
}

struct Server {
    const char *label;
    const char *port_var;
    bool tls;
    const char *host;
    bool mlsd;
    bool perm_fact;       // MLSD gives a perm fact
    bool renews_tickets;  // FTPS: every data connection brings a new session ticket, or none ever does
};

const Server kServers[] = {
    {"vsftpd", "KELVARIN_FTP_VSFTPD_PORT", false, "127.0.0.1", false, false, true},
    {"vsftpdTls", "KELVARIN_FTP_VSFTPD_TLS_PORT", true, "localhost", false, false, true},
    {"pyftpd", "KELVARIN_FTP_PYFTPD_PORT", false, "127.0.0.1", true, true, true},
    {"pyftpdTls", "KELVARIN_FTP_PYFTPD_TLS_PORT", true, "127.0.0.1", true, true, true},
    {"proftpdTls", "KELVARIN_FTP_PROFTPD_TLS_PORT", true, "localhost", true, true, false},
    {"pureftpdTls", "KELVARIN_FTP_PUREFTPD_TLS_PORT", true, "127.0.0.1", true, false, true},
};

class FtpServers : public ::testing::TestWithParam<Server> {};

}  // namespace

// Every operation of the contract, with its failures, on each server; passive mode, and
// active mode for the transfers.
TEST_P(FtpServers, WholeContract)
{
    const Server &srv = GetParam();
    REQUIRE_SERVER(srv);

    auto client = std::make_shared<FTPRemoteClient>(srv.host, port.toInt(), user, password, srv.tls, true);
    if (srv.tls) {
        const QByteArray expected = qgetenv("KELVARIN_FTP_EXPECT_TLS");
        EXPECT_EQ(client->tls_version(), expected.isEmpty() ? QStringLiteral("TLSv1.3") : QString::fromLatin1(expected));
    } else {
        EXPECT_TRUE(client->tls_version().isEmpty());
    }

    const QString base = QStringLiteral("/kv_%1_%2").arg(QLatin1String(srv.label)).arg(QRandomGenerator::global()->generate());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray big = random_bytes(3 * 1024 * 1024 + 17);
    const QByteArray text("Halo\r\ndunia\n\x00\xff", 14);
    {
        QFile f(local.filePath("big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(big);
    }

    client->mkdir(base);
    client->mkdir(base + "/sub");
    client->write_bytes(base + "/hello.txt", text);
    client->write_bytes(base + "/empty.txt", QByteArray());
    // Byte progress grows with each block and ends at the file's size.
    std::vector<qint64> sent;
    client->upload_file(local.filePath("big.bin"), base + "/big.bin", [&](qint64 n) { sent.push_back(n); });
    EXPECT_GT(sent.size(), 1u);
    EXPECT_TRUE(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<>()) == sent.end());
    EXPECT_EQ(sent.empty() ? -1 : sent.back(), big.size());

    // What the server stored, read beside the server.
    QFile stored(root + base + "/big.bin");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == big);

    const auto entries = client->listdir(base + "/");
    QMap<QString, RemoteEntry> by_name;
    for (const RemoteEntry &e : entries)
        by_name.insert(e.name, e);
    EXPECT_EQ(by_name.keys(), (QStringList{"big.bin", "empty.txt", "hello.txt", "sub"}));
    EXPECT_TRUE(by_name["sub"].is_dir);
    EXPECT_EQ(by_name["sub"].size, 0);
    EXPECT_EQ(by_name["sub"].path, base + "/sub");
    EXPECT_FALSE(by_name["big.bin"].is_dir);
    EXPECT_EQ(by_name["big.bin"].size, big.size());
    EXPECT_EQ(by_name["hello.txt"].size, text.size());
    EXPECT_EQ(by_name["empty.txt"].size, 0);
    if (srv.mlsd) {
        EXPECT_TRUE(by_name["hello.txt"].modified.has_value());
        EXPECT_EQ(by_name["hello.txt"].permissions.isEmpty(), !srv.perm_fact);
    } else {
        EXPECT_FALSE(by_name["hello.txt"].modified.has_value());
        EXPECT_TRUE(by_name["hello.txt"].permissions.isEmpty());
    }

    EXPECT_EQ(client->read_bytes(base + "/hello.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), text);
    EXPECT_EQ(client->read_bytes(base + "/empty.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), QByteArray());
    const QString down = local.filePath("new/deeper/big.bin");
    std::vector<qint64> received;
    client->download_file(base + "/big.bin", down, [&](qint64 n) { received.push_back(n); });
    EXPECT_TRUE(std::adjacent_find(received.begin(), received.end(), std::greater_equal<>()) == received.end());
    EXPECT_EQ(received.empty() ? -1 : received.back(), big.size());
    {
        QFile f(down);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == big);
    }

    // Active mode moves the same bytes.
    {
        FTPRemoteClient active(srv.host, port.toInt(), user, password, srv.tls, false);
        active.upload_file(local.filePath("big.bin"), base + "/active.bin");
        const QString back = local.filePath("active.bin");
        active.download_file(base + "/active.bin", back);
        QFile f(back);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == big);
        EXPECT_EQ(active.listdir(base).size(), 5u);
        active.remove_file(base + "/active.bin");
        active.close();
    }

    client->rename(base + "/hello.txt", base + "/sub/moved.txt");
    const auto sub = client->listdir(base + "/sub");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].path, base + "/sub/moved.txt");

    // Refusals carry the server's reply line; the client stays usable.
    const QStringList failures = {
        error_of([&] { client->remove_file(base + "/nope"); }),
        error_of([&] { client->mkdir(base + "/missing/child"); }),
        error_of([&] { client->rename(base + "/nope", base + "/x"); }),
        error_of([&] { client->read_bytes(base + "/nope", kelvarin::MAX_REMOTE_EDIT_BYTES); }),
        error_of([&] { client->download_file(base + "/nope", local.filePath("nope")); }),
        error_of([&] { client->remove_dir(base + "/sub"); }),  // not empty
        error_of([&] { client->listdir(base + "/nope"); }),
    };
    for (const QString &f : failures)
        EXPECT_TRUE(f.startsWith("550 ")) << f.toStdString();
    // The refused download left nothing behind.
    EXPECT_FALSE(QFileInfo::exists(local.filePath("nope")));

    client->remove_file(base + "/sub/moved.txt");
    client->remove_dir(base + "/sub");
    for (const char *name : {"/hello.txt", "/empty.txt", "/big.bin"}) {
        if (QLatin1String(name) != QLatin1String("/hello.txt"))
            client->remove_file(base + name);
    }
    EXPECT_TRUE(client->listdir(base).empty());
    client->remove_dir(base);
    for (const RemoteEntry &e : client->listdir("/"))
        EXPECT_NE(e.path, base);

    client->close();
    client->close();
    EXPECT_EQ(error_of([&] { client->mkdir(base); }), "not connected");
}

INSTANTIATE_TEST_SUITE_P(Real, FtpServers, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(FtpLogin, WrongPassword)
{
    REQUIRE_VAR(port, "KELVARIN_FTP_VSFTPD_PORT");
    REQUIRE_VAR(py_port, "KELVARIN_FTP_PYFTPD_PORT");
    REQUIRE_VAR(user, "KELVARIN_FTP_USER");
    for (const QString &p : {port, py_port}) {
        const QString error = error_of([&] { FTPRemoteClient("127.0.0.1", p.toInt(), user, "wrong", false); });
        EXPECT_TRUE(error.startsWith("530 ")) << error.toStdString();
    }
}

TEST(FtpsTrust, CertificateMustChainAndMatchTheHost)
{
    REQUIRE_VAR(tls_port, "KELVARIN_FTP_VSFTPD_TLS_PORT");
    REQUIRE_VAR(other_port, "KELVARIN_FTP_VSFTPD_OTHER_HOST_PORT");
    REQUIRE_VAR(user, "KELVARIN_FTP_USER");
    REQUIRE_VAR(password, "KELVARIN_FTP_PASSWORD");
    REQUIRE_VAR(ca, "KELVARIN_FTP_CA_FILE");

    // Our test CA is not among the system's roots.
    trust(kSystemBundle);
    const QString untrusted =
        error_of([&] { FTPRemoteClient("localhost", tls_port.toInt(), user, password, true); });
    EXPECT_TRUE(untrusted.startsWith("certificate verify failed")) << untrusted.toStdString();

    // A certificate from the trusted CA, but for another host name.
    trust(ca);
    for (const char *host : {"localhost", "127.0.0.1"}) {
        const QString mismatch = error_of([&] { FTPRemoteClient(host, other_port.toInt(), user, password, true); });
        EXPECT_TRUE(mismatch.startsWith("certificate verify failed") && mismatch.contains("mismatch"))
            << mismatch.toStdString();
    }

    // The same CA with the right name connects, and a plain login is refused by the
    // server that requires TLS.
    FTPRemoteClient ok("localhost", tls_port.toInt(), user, password, true);
    ok.close();
    const QString plain = error_of([&] { FTPRemoteClient("127.0.0.1", tls_port.toInt(), user, password, false); });
    EXPECT_TRUE(plain.startsWith("530 ")) << plain.toStdString();
}

namespace {

class FtpsDataSessions : public ::testing::TestWithParam<Server> {};

std::vector<Server> tls_servers()
{
    std::vector<Server> out;
    for (const Server &s : kServers) {
        if (s.tls)
            out.push_back(s);
    }
    return out;
}

}  // namespace

// Uploads bring back no new session ticket on some servers and downloads do: every data
// connection, in any order and many in a row, must still resume the control session, or
// servers that require it refuse the transfer.
TEST_P(FtpsDataSessions, ManyTransfersInARow)
{
    const Server &srv = GetParam();
    REQUIRE_SERVER(srv);

    const QString base =
        QStringLiteral("/kv_sessions_%1_%2").arg(QLatin1String(srv.label)).arg(QRandomGenerator::global()->generate());
    const QByteArray data = random_bytes(200 * 1024 + 3);
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FTPRemoteClient client(srv.host, port.toInt(), user, password, true, passive);
        const QString version = client.tls_version();
        const QString folder = base + (passive ? "_p" : "_a");
        client.mkdir(folder);
        // Up, up, up, down, up, down, down, down, up, listing, up, down, and downloads the
        // server refuses before any data connection is made.
        const QString steps = QStringLiteral("uuududddulud") + (srv.renews_tickets ? "xxxd" : "");
        int uploaded = 0;
        for (int i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            if (steps[i] == QLatin1Char('u')) {
                client.write_bytes(folder + QStringLiteral("/f%1").arg(uploaded), data + QByteArray::number(uploaded));
                ++uploaded;
            } else if (steps[i] == QLatin1Char('d')) {
                const int which = uploaded - 1;
                EXPECT_EQ(client.read_bytes(folder + QStringLiteral("/f%1").arg(which), kelvarin::MAX_REMOTE_EDIT_BYTES),
                          data + QByteArray::number(which));
            } else if (steps[i] == QLatin1Char('x')) {
                EXPECT_TRUE(error_of([&] { client.read_bytes(folder + "/missing", 10); }).startsWith("550 "));
            } else {
                EXPECT_EQ(client.listdir(folder).size(), static_cast<size_t>(uploaded));
            }
        }
        // A server that sends a new ticket on every data connection is never given cause to
        // leave TLS 1.3; ProFTPD sends none on uploads.
        if (srv.renews_tickets)
            EXPECT_EQ(client.tls_version(), version);
        for (int i = 0; i < uploaded; ++i)
            client.remove_file(folder + QStringLiteral("/f%1").arg(i));
        client.remove_dir(folder);
        client.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Real, FtpsDataSessions, ::testing::ValuesIn(tls_servers()),
                         [](const auto &info) { return std::string(info.param.label); });

// The fall-back listing (NLST, CWD probes in rounds, SIZE) on every server, against the
// folder made beside the servers and, where the server has MLSD, against MLSD's listing.
TEST_P(FtpServers, FallbackListingMatchesTheFolder)
{
    const Server &srv = GetParam();
    REQUIRE_SERVER(srv);

    // More entries than one round holds; every fifth a folder, the files sized by number,
    // some with names that are awkward in a command (blanks at either end, wildcards,
    // a percent sign, a leading dash, accents).
    const QStringList awkward = {QStringLiteral(" lead.txt"), QStringLiteral("trail.txt "),
                                 QStringLiteral("star*.txt"), QStringLiteral("br[1].txt"),
                                 QStringLiteral("q?.txt"),    QStringLiteral("pct%41.txt"),
                                 QStringLiteral("-dash.txt"), QStringLiteral("\u00fcn\u00ef.txt"),
                                 QStringLiteral("a;b.txt"),   QStringLiteral("two  spaces.txt")};
    const QString base =
        QStringLiteral("/kv_fallback_%1_%2").arg(QLatin1String(srv.label)).arg(QRandomGenerator::global()->generate());
    QMap<QString, qint64> expected;  // name -> size, -1 for a folder
    ASSERT_TRUE(QDir().mkpath(root + base));
    qsizetype used_awkward = 0;
    for (int i = 0; i < 150; ++i) {
        QString name = i == 7 ? QStringLiteral("nama dengan spasi %1.txt").arg(i) : QStringLiteral("e%1").arg(i);
        if (i > 10 && i % 5 != 0 && used_awkward < awkward.size())
            name = awkward[used_awkward++];
        if (i % 5 == 0) {
            ASSERT_TRUE(QDir().mkpath(root + base + "/" + name));
            expected.insert(name, -1);
        } else {
            QFile f(root + base + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(i, 'x'));
            expected.insert(name, i);
        }
    }
    auto as_map = [](const std::vector<RemoteEntry> &entries) {
        QMap<QString, qint64> m;
        for (const RemoteEntry &e : entries)
            m.insert(e.name, e.is_dir ? -1 : e.size);
        return m;
    };

    FTPRemoteClient client(srv.host, port.toInt(), user, password, srv.tls, true);
    const auto fallback = client._listdir_fallback(base);
    EXPECT_EQ(as_map(fallback), expected);
    for (const RemoteEntry &e : fallback)
        EXPECT_EQ(e.path, base + "/" + e.name);
    EXPECT_EQ(as_map(client.listdir(base)), expected);
    // The connection is still in step and back where it started.
    EXPECT_EQ(client.read_bytes(base + "/e1", kelvarin::MAX_REMOTE_EDIT_BYTES), QByteArray(1, 'x'));
    client.close();
    QDir(root + base).removeRecursively();
}

// A new file never takes the place of an existing file or folder, on servers with MLST and
// on vsftpd (SIZE and a CWD probe); the connection stays in step after a refusal.
TEST_P(FtpServers, NewFileLeavesAnExistingItemAlone)
{
    const Server &srv = GetParam();
    REQUIRE_SERVER(srv);
    const QString base =
        QStringLiteral("/kv_new_%1_%2").arg(QLatin1String(srv.label)).arg(QRandomGenerator::global()->generate());
    FTPRemoteClient client(srv.host, port.toInt(), user, password, srv.tls, true);
    client.mkdir(base);
    client.mkdir(base + "/sub");
    client.write_bytes(base + "/ada.txt", "isi lama");
    EXPECT_EQ(error_of([&] { client.create_new_file(base + "/ada.txt"); }), already_exists_message(base + "/ada.txt"));
    EXPECT_EQ(error_of([&] { client.create_new_file(base + "/sub"); }), already_exists_message(base + "/sub"));
    EXPECT_EQ(client.read_bytes(base + "/ada.txt", 100), QByteArray("isi lama"));
    client.create_new_file(base + "/baru.txt");
    EXPECT_TRUE(QFileInfo(root + base + "/baru.txt").isFile());
    EXPECT_EQ(QFileInfo(root + base + "/baru.txt").size(), 0);
    EXPECT_EQ(client.listdir(base).size(), 3u);
    client.close();
    QDir(root + base).removeRecursively();
}
