// SFTP logins with key files, the SSH agent and host key answers, against the OpenSSH
// servers of tools/services/ssh on 127.0.0.1 ("keys" takes public keys only, "keypw" keys
// and then the password). The login keys are made by the service for each run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/access/ssh_keys.h"

using namespace kelvarin;
using namespace std::chrono_literals;

void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "SHA256:..." as ssh-keygen -l prints it for a key file (private or public).
QString keygen_fingerprint(const QString &path)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                 QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return QStringLiteral("<ssh-keygen failed>");
    const QList<QByteArray> fields = keygen.readAllStandardOutput().split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

// A port nobody listens on: a connection attempt to it fails at once.
int closed_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// An ssh-agent of this test on a socket in a temporary folder, stopped with the object.
class Agent {
public:
    explicit Agent(const QString &folder) : socket_(QDir(folder).filePath(QStringLiteral("agent.sock")))
    {
        process_.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket_});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!QFile::exists(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }
    ~Agent()
    {
        process_.terminate();
        process_.waitForFinished(10000);
    }
    bool running() const { return QFile::exists(socket_); }
    const QString &socket() const { return socket_; }
    bool add(const QString &key_file)
    {
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket_);
        add.setProcessEnvironment(env);
        add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), key_file});
        return add.waitForFinished(30000) && add.exitCode() == 0;
    }

private:
    QString socket_;
    QProcess process_;
};

class SftpLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = qEnvironmentVariable("KELVARIN_SSH_HOST");
        user = qEnvironmentVariable("KELVARIN_SSH_USER");
        password = qEnvironmentVariable("KELVARIN_SSH_PASSWORD");
        root = qEnvironmentVariable("KELVARIN_SSH_ROOT");
        keys_port = qEnvironmentVariableIntValue("KELVARIN_SSH_KEYS_PORT");
        keypw_port = qEnvironmentVariableIntValue("KELVARIN_SSH_KEYPW_PORT");
        main_port = qEnvironmentVariableIntValue("KELVARIN_SSH_PORT");
        key_dir = qEnvironmentVariable("KELVARIN_SSH_KEY_DIR");
        passphrase = qEnvironmentVariable("KELVARIN_SSH_KEY_PASSPHRASE");
        host_pub = qEnvironmentVariable("KELVARIN_SSH_ED25519_PUB");
        if (host.isEmpty() || keys_port == 0 || keypw_port == 0 || key_dir.isEmpty() || passphrase.isEmpty()) {
            if (!qEnvironmentVariableIsEmpty("KELVARIN_TEST_SERVICES"))
                FAIL() << "SSH key login variables missing";
            GTEST_SKIP() << "SSH test servers not running (tools/test starts them)";
        }
        ASSERT_TRUE(home.isValid() && data.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        qunsetenv("SSH_AUTH_SOCK");
        program_known_hosts = data.filePath("Kelvarin/known_hosts");
    }

    QString key(const char *name) const { return QDir(key_dir).filePath(QString::fromLatin1(name)); }

    SftpConnectOptions options(const QString &key_file, const QString &key_passphrase = {},
                               const QString &login_password = {})
    {
        SftpConnectOptions o;
        o.login.username = user;
        o.login.password = login_password;
        o.login.key_file = key_file;
        o.login.key_passphrase = key_passphrase;
        o.trust_unknown_host = true;
        o.log = [this](const QString &line) {
            std::lock_guard guard(log_lock);
            log << line;
        };
        return o;
    }

    QStringList log_taken()
    {
        std::lock_guard guard(log_lock);
        return std::exchange(log, {});
    }

    // The log without the lines of hosts met for the first time.
    QStringList login_lines()
    {
        QStringList lines = log_taken();
        lines.removeIf([](const QString &l) { return l.startsWith(QStringLiteral("Kunci host baru disimpan: ")); });
        return lines;
    }

    template <typename F>
    static QString error_of(F &&call)
    {
        try {
            call();
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    QString host, user, password, root, key_dir, passphrase, host_pub, program_known_hosts;
    int keys_port = 0, keypw_port = 0, main_port = 0;
    QTemporaryDir home, data;
    std::mutex log_lock;
    QStringList log;
};

TEST_F(SftpLoginTest, EveryKeyKindAndFormatLogsInWhereOnlyKeysAreTaken)
{
    const struct {
        const char *file;
        bool encrypted;
    } cases[] = {
        {"id_ed25519", false},
        {"id_ecdsa", true},
        {"id_rsa", false},      // OpenSSH format, signed with rsa-sha2
        {"id_rsa_pem", false},  // PEM ("BEGIN RSA PRIVATE KEY")
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto client = std::make_unique<SFTPRemoteClient>(
            host, keys_port, options(key(c.file), c.encrypted ? passphrase : QString()));
        EXPECT_NO_THROW(client->listdir(root));
        client->close();
        // No key was refused.
        EXPECT_EQ(login_lines(), QStringList());
    }
}

TEST_F(SftpLoginTest, KeyProblemsStopBeforeAnyServerIsAsked)
{
    // Nobody listens on this port: an error about the key shows the server was never tried.
    const int port = closed_port();
    const QString pub = key("id_ed25519.pub");
    const struct {
        const char *what;
        QString file;
        QString passphrase;
        QString error;
        int needs_passphrase;  // -1: not that error; 0: asked for; 1: wrong
    } cases[] = {
        {"missing file", key("nope"), {}, "File kunci tidak ditemukan: " + key("nope"), -1},
        {"public key chosen", pub, {}, "File kunci bukan kunci privat SSH yang dikenali (format OpenSSH atau PEM): " + pub, -1},
        {"encrypted, no passphrase", key("id_ecdsa"), {},
         "File kunci " + key("id_ecdsa") + " terenkripsi; passphrase kunci diperlukan.", 0},
        {"wrong passphrase", key("id_ecdsa"), QStringLiteral("salah"),
         "Passphrase kunci salah untuk file kunci " + key("id_ecdsa") + ".", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            SFTPRemoteClient(host, port, options(c.file, c.passphrase, password));
            ADD_FAILURE() << "connected";
        } catch (const KeyPassphraseNeeded &e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(int(e.wrong), c.needs_passphrase);
            EXPECT_EQ(e.key_file, c.file);
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(c.needs_passphrase, -1);
        }
    }
    EXPECT_TRUE(log_taken().isEmpty());
}

// Encrypted keys in the PEM forms: asked for, refused with a wrong passphrase, opened with
// the right one (the attempt then reaches the network, where nobody listens).
TEST_F(SftpLoginTest, EncryptedPemKeysOpenOnlyWithTheirPassphrase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int port = closed_port();
    for (const char *format : {"PEM", "PKCS8"}) {
        SCOPED_TRACE(format);
        const QString file = folder.filePath(QStringLiteral("key_") + QLatin1String(format));
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ecdsa"),
                                                     QStringLiteral("-m"), QLatin1String(format), QStringLiteral("-N"),
                                                     QStringLiteral("geheim"), QStringLiteral("-f"), file});
        ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
        EXPECT_TRUE(private_key_is_encrypted(read_file(file)));
        for (const auto &[given, outcome] : {std::pair{"", "asked"}, std::pair{"falsch", "wrong"},
                                             std::pair{"geheim", "opened"}}) {
            QString result;
            try {
                SFTPRemoteClient(host, port, options(file, QString::fromLatin1(given)));
                result = QStringLiteral("connected");
            } catch (const KeyPassphraseNeeded &e) {
                result = e.wrong ? QStringLiteral("wrong") : QStringLiteral("asked");
            } catch (const Error &e) {
                result = e.message().contains(QStringLiteral("Connection refused")) ? QStringLiteral("opened") : e.message();
            }
            EXPECT_EQ(result, QString::fromLatin1(outcome)) << given;
        }
    }
    EXPECT_FALSE(private_key_is_encrypted(read_file(key("id_ed25519"))));
    EXPECT_FALSE(private_key_is_encrypted(read_file(key("id_rsa_pem"))));
    EXPECT_TRUE(private_key_is_encrypted(read_file(key("id_ecdsa"))));
}

TEST_F(SftpLoginTest, ARefusedKeyIsLoggedAndThePasswordFollowsOnlyWhereOffered)
{
    const QString unknown = key("id_unknown");
    const QString named = QStringLiteral("ed25519 ") + keygen_fingerprint(unknown + ".pub");
    // Keys and password offered: the refusal is one line, then the password logs in.
    {
        auto client = std::make_unique<SFTPRemoteClient>(host, keypw_port, options(unknown, {}, password));
        EXPECT_NO_THROW(client->listdir(root));
        client->close();
        EXPECT_EQ(login_lines(), QStringList{QStringLiteral("Kunci ditolak server: ") + named});
    }
    // Keys only: the password is never sent and the error names what was tried.
    const struct {
        const char *what;
        int port;
        QString login_password;
        QString error;
    } cases[] = {
        {"keys only, password filled", keys_port, password,
         "Server menolak login sebagai " + user + ". Cara yang dicoba: file kunci (" + named +
             "). Server tidak menawarkan login dengan password."},
        {"keys only, no password", keys_port, {},
         "Server menolak login sebagai " + user + ". Cara yang dicoba: file kunci (" + named + ")."},
        {"wrong password after the key", keypw_port, QStringLiteral("wrong-password"),
         "Server menolak login sebagai " + user + ". Cara yang dicoba: file kunci (" + named + "), password."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of([&] { SFTPRemoteClient(host, c.port, options(unknown, {}, c.login_password)); }), c.error);
        QStringList expected{QStringLiteral("Kunci ditolak server: ") + named};
        if (!c.login_password.isEmpty() && c.port == keypw_port)
            expected << QStringLiteral("Password ditolak server.");
        EXPECT_EQ(login_lines(), expected);
    }
}

TEST_F(SftpLoginTest, TheAgentIsAskedOnlyWhenChosen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Agent agent(folder.path());
    ASSERT_TRUE(agent.running());
    ASSERT_TRUE(agent.add(key("id_unknown")));
    qputenv("SSH_AUTH_SOCK", agent.socket().toUtf8());

    // Not chosen: the agent's keys stay unused although SSH_AUTH_SOCK is set.
    SftpConnectOptions no_agent = options({});
    no_agent.login.password = QStringLiteral("unused");
    const QString refused = error_of([&] { SFTPRemoteClient(host, keys_port, no_agent); });
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Authentication failed"))) << refused.toStdString();

    // Chosen, holding only a key the server does not know: each agent key refused is logged.
    SftpConnectOptions with_agent = options({});
    with_agent.login.use_agent = true;
    EXPECT_EQ(error_of([&] { SFTPRemoteClient(host, keys_port, with_agent); }),
              "Server menolak login sebagai " + user + ". Cara yang dicoba: SSH agent.");
    EXPECT_EQ(login_lines(), QStringList{QStringLiteral("Kunci ditolak server: ed25519 ") +
                                 keygen_fingerprint(key("id_unknown.pub")) + QStringLiteral(" (SSH agent)")});

    // With the encrypted ECDSA key added (its passphrase given to ssh-add), the agent logs in.
    QFile::copy(key("id_ecdsa"), folder.filePath("id_ecdsa"));
    QProcess unlock;
    // ssh-keygen -p writes an unencrypted copy for ssh-add, which asks no passphrase here.
    unlock.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), passphrase,
                                                QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                folder.filePath("id_ecdsa")});
    ASSERT_TRUE(unlock.waitForFinished(30000) && unlock.exitCode() == 0);
    ASSERT_TRUE(agent.add(folder.filePath("id_ecdsa")));
    auto client = std::make_unique<SFTPRemoteClient>(host, keys_port, with_agent);
    EXPECT_NO_THROW(client->listdir(root));
    client->close();

    // No agent to be reached: said in the log and in the error, and no key is offered.
    qputenv("SSH_AUTH_SOCK", folder.filePath("missing.sock").toUtf8());
    log_taken();
    const QString unreachable = error_of([&] { SFTPRemoteClient(host, keys_port, with_agent); });
    EXPECT_TRUE(unreachable.startsWith("Login sebagai " + user + " tidak dapat dicoba dengan cara yang dipilih. SSH agent tidak dapat dihubungi di "))
        << unreachable.toStdString();
    qunsetenv("SSH_AUTH_SOCK");
}

TEST_F(SftpLoginTest, UnknownHostIsAQuestionAnsweredOnceOrSaved)
{
    const QString fingerprint = QStringLiteral("ED25519 ") + keygen_fingerprint(host_pub);
    SftpConnectOptions o = options({}, {}, password);
    o.trust_unknown_host = false;
    HostKeyAnswer answer;
    try {
        SFTPRemoteClient(host, main_port, o);
        FAIL() << "connected without an answer";
    } catch (const HostKeyQuestion &q) {
        EXPECT_EQ(host_key_text(q.key_type, q.key), fingerprint);
        EXPECT_EQ(q.host_name, QStringLiteral("[%1]:%2").arg(host).arg(main_port));
        answer = HostKeyAnswer{q.key_type, q.key, false};
    }
    EXPECT_TRUE(log_taken().isEmpty());

    // Trusted once: connects, nothing is written, and the next attempt asks again.
    o.host_key_answer = answer;
    {
        SFTPRemoteClient client(host, main_port, o);
        EXPECT_EQ(client.host_key(), fingerprint);
        client.close();
    }
    EXPECT_EQ(log_taken(), QStringList{QStringLiteral("Kunci host dipercaya untuk koneksi ini saja: ") + fingerprint});
    EXPECT_FALSE(QFile::exists(program_known_hosts));
    o.host_key_answer.reset();
    EXPECT_THROW(SFTPRemoteClient(host, main_port, o), HostKeyQuestion);

    // An answer for another key does not let this server in.
    QByteArray other_key = answer.key;
    other_key[20] = char(other_key[20] ^ 1);  // one bit of the key itself
    o.host_key_answer = HostKeyAnswer{answer.key_type, other_key, true};
    EXPECT_THROW(SFTPRemoteClient(host, main_port, o), HostKeyQuestion);
    EXPECT_FALSE(QFile::exists(program_known_hosts));

    // Saved: written at once and logged; later connections need no answer.
    answer.save = true;
    o.host_key_answer = answer;
    SFTPRemoteClient(host, main_port, o).close();
    EXPECT_EQ(log_taken(), QStringList{QStringLiteral("Kunci host baru disimpan: ") + fingerprint});
    EXPECT_TRUE(read_file(program_known_hosts).startsWith(QStringLiteral("[%1]:%2 ssh-ed25519 ").arg(host).arg(main_port).toUtf8()));
    o.host_key_answer.reset();
    SFTPRemoteClient(host, main_port, o).close();
    EXPECT_TRUE(log_taken().isEmpty());
}

TEST_F(SftpLoginTest, FirstTrustIsLoggedAndAChangedKeyShowsBothFingerprints)
{
    const QString fingerprint = QStringLiteral("ED25519 ") + keygen_fingerprint(host_pub);
    // No program file yet: the key is written once the login succeeded, and said then.
    SFTPRemoteClient(host, main_port, options({}, {}, password)).close();
    EXPECT_EQ(log_taken(), QStringList{QStringLiteral("Kunci host baru disimpan: ") + fingerprint});

    // Another key recorded for the host: refused whatever the trust option and any answer.
    QFile file(program_known_hosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray other = "AAAAC3NzaC1lZDI1NTE5AAAAIMM/4TlVLJ24XdA5Y/Vm2feidCUFCqabfFos4GRNmfPT";
    file.write(QStringLiteral("[%1]:%2 ssh-ed25519 ").arg(host).arg(main_port).toUtf8() + other + "\n");
    file.close();
    SftpConnectOptions o = options({}, {}, password);
    o.trust_unknown_host = false;
    o.host_key_answer = HostKeyAnswer{QStringLiteral("ssh-ed25519"), QByteArray::fromBase64(other), true};
    for (bool trust : {false, true}) {
        o.trust_unknown_host = trust;
        const QString text = error_of([&] { SFTPRemoteClient(host, main_port, o); });
        EXPECT_TRUE(text.contains(QStringLiteral("does not match: the server presents ") + fingerprint +
                                  QStringLiteral(", the recorded key is ED25519 ") +
                                  key_fingerprint(QByteArray::fromBase64(other))))
            << text.toStdString();
    }
    EXPECT_TRUE(log_taken().isEmpty());
}

}  // namespace
