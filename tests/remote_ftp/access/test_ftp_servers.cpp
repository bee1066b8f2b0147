// The FTP client against the real servers of tools/services/ftp on 127.0.0.1: vsftpd
// (plain, explicit FTPS with session reuse required; no MLSD, so the NLST fall-back) and
// pyftpdlib (MLSD, plain and TLS).
#include <gtest/gtest.h>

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
};

const Server kServers[] = {
    {"vsftpd", "KELVARIN_FTP_VSFTPD_PORT", false, "127.0.0.1", false},
    {"vsftpdTls", "KELVARIN_FTP_VSFTPD_TLS_PORT", true, "localhost", false},
    {"pyftpd", "KELVARIN_FTP_PYFTPD_PORT", false, "127.0.0.1", true},
    {"pyftpdTls", "KELVARIN_FTP_PYFTPD_TLS_PORT", true, "127.0.0.1", true},
};

class FtpServers : public ::testing::TestWithParam<Server> {};

}  // namespace

// Every operation of the contract, with its failures, on each server; passive mode, and
// active mode for the transfers.
TEST_P(FtpServers, WholeContract)
{
    const Server &srv = GetParam();
    REQUIRE_VAR(port, srv.port_var);
    REQUIRE_VAR(user, "KELVARIN_FTP_USER");
    REQUIRE_VAR(password, "KELVARIN_FTP_PASSWORD");
    REQUIRE_VAR(root, "KELVARIN_FTP_ROOT");
    REQUIRE_VAR(ca, "KELVARIN_FTP_CA_FILE");
    trust(ca);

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
    client->upload_file(local.filePath("big.bin"), base + "/big.bin");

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
        EXPECT_FALSE(by_name["hello.txt"].permissions.isEmpty());
    } else {
        EXPECT_FALSE(by_name["hello.txt"].modified.has_value());
        EXPECT_TRUE(by_name["hello.txt"].permissions.isEmpty());
    }

    EXPECT_EQ(client->read_bytes(base + "/hello.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), text);
    EXPECT_EQ(client->read_bytes(base + "/empty.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), QByteArray());
    const QString down = local.filePath("new/deeper/big.bin");
    client->download_file(base + "/big.bin", down);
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
