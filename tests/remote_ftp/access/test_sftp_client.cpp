// SFTPRemoteClient against the OpenSSH servers of tools/services/ssh on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "remote_ftp/access/sftp_client.h"

using namespace kelvarin;
using namespace std::chrono_literals;

namespace {

struct SshEnv {
    QString host, user, password, root;
    int port = 0, rsa_port = 0, kbd_port = 0;
    QString ed25519_pub, ecdsa_pub, rsa_pub, log;
};

std::optional<SshEnv> ssh_env(QString *missing)
{
    auto get = [&](const char *name) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty() && missing->isEmpty())
            *missing = QString::fromLatin1(name);
        return value;
    };
    SshEnv env;
    env.host = get("KELVARIN_SSH_HOST");
    env.port = get("KELVARIN_SSH_PORT").toInt();
    env.rsa_port = get("KELVARIN_SSH_RSA_PORT").toInt();
    env.kbd_port = get("KELVARIN_SSH_KBD_PORT").toInt();
    env.user = get("KELVARIN_SSH_USER");
    env.password = get("KELVARIN_SSH_PASSWORD");
    env.root = get("KELVARIN_SSH_ROOT");
    env.ed25519_pub = get("KELVARIN_SSH_ED25519_PUB");
    env.ecdsa_pub = get("KELVARIN_SSH_ECDSA_PUB");
    env.rsa_pub = get("KELVARIN_SSH_RSA_PUB");
    env.log = get("KELVARIN_SSH_LOG");
    if (!missing->isEmpty())
        return std::nullopt;
    return env;
}

// "type base64" of a .pub file.
QByteArray pub_key(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray random_bytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(data.data());
    QRandomGenerator::global()->fillRange(words, size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

QString random_name(const char *prefix)
{
    return QString::fromLatin1(prefix) + QString::number(QRandomGenerator::global()->generate64(), 16);
}

// The error text of a call that must fail.
template <typename F>
QString error_of(F &&call)
{
    try {
        call();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Descriptors open in this process: a client must not leave any behind.
int open_fds()
{
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// A listening socket on 127.0.0.1 with an ephemeral port.
int listen_local(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

int connect_local(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Relays one connection to the SSH server. Once the server has sent `after` bytes it either
// cuts both sides (a connection dropped in the middle of a transfer) or stalls: it keeps
// both sides open and passes nothing on until release() (a server that stops answering).
class Proxy {
public:
    enum Mode { cut, stall };
    Proxy(int target_port, Mode mode, qint64 after = std::numeric_limits<qint64>::max())
        : target_(target_port), mode_(mode), limit_(after)
    {
        listener_ = listen_local(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Proxy()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // The cut or the stall has happened.
    bool tripped() const { return tripped_; }
    // Stalls from now on (the next byte from the server is held).
    void stall_now() { limit_ = from_server_.load(); }
    // Ends a stall by cutting both sides.
    void release() { released_ = true; }
    // Waits (bounded) until the cut or stall has happened.
    bool wait_tripped() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!tripped_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return tripped_;
    }

private:
    void run()
    {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        pollfd lp{listener_, POLLIN, 0};
        while (!stop_ && poll(&lp, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return;
        }
        if (stop_)
            return;
        const int client = accept(listener_, nullptr, nullptr);
        const int server = connect_local(target_);
        char buffer[16384];
        while (!stop_ && client >= 0 && server >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (mode_ == stall && from_server_ >= limit_) {
                tripped_ = true;
                while (!stop_ && !released_ && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                break;
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0 || write(server, buffer, size_t(n)) != n)
                    break;
            }
            if (fds[1].revents) {
                const qint64 room = mode_ == stall ? limit_ - from_server_ : qint64(sizeof buffer);
                const ssize_t n = read(server, buffer, size_t(std::min<qint64>(room, sizeof buffer)));
                if (n <= 0 || write(client, buffer, size_t(n)) != n)
                    break;
                from_server_ += n;
                if (mode_ == cut && from_server_ >= limit_) {
                    tripped_ = true;
                    break;
                }
            }
        }
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }

    int target_;
    Mode mode_;
    std::atomic<qint64> limit_;
    std::atomic<qint64> from_server_{0};
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> tripped_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// Runs call on a thread of its own and tells whether it returned by itself; if it did not,
// `release` lets it go, so the test never hangs. The bound only guards against a hang: a
// call that waits on what release ends does not return before release at all.
bool returns_while_held(const std::function<void()> &call, const std::function<void()> &release)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        call();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const bool returned = done;
    if (!returned)
        release();
    thread.join();
    return returned;
}

// True while some process of this machine (the server's session) has the file open.
bool held_open_by_any_process(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir fds("/proc/" + pid + "/fd");
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target)
                return true;
        }
    }
    return false;
}

class SftpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString missing;
        auto found = ssh_env(&missing);
        if (!found) {
            if (!qEnvironmentVariableIsEmpty("KELVARIN_TEST_SERVICES"))
                FAIL() << "service variable missing: " << missing.toStdString();
            GTEST_SKIP() << "SSH test server not running (tools/test starts it)";
        }
        env = *found;
        ASSERT_TRUE(home.isValid() && data.isValid() && local.isValid());
        // Never the real home or data folder.
        qputenv("HOME", home.path().toUtf8());
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        program_known_hosts = data.filePath("Kelvarin/known_hosts");
        user_known_hosts = home.filePath(".ssh/known_hosts");
    }

    void TearDown() override
    {
        if (!work.isEmpty()) {
            try {
                auto client = connect(env.port, true);
                remove_tree(*client, work);
                client->close();
            } catch (const Error &e) {
                ADD_FAILURE() << "cleanup: " << e.message().toStdString();
            }
        }
    }

    std::unique_ptr<SFTPRemoteClient> connect(int port, bool trust, QString user = {},
                                              QString password = {})
    {
        return std::make_unique<SFTPRemoteClient>(
            env.host, port, user.isEmpty() ? env.user : user,
            password.isEmpty() ? env.password : password, trust);
    }

    // A fresh folder on the server for this test, removed afterwards.
    QString make_work(SFTPRemoteClient &client)
    {
        work = env.root + "/" + random_name("t_");
        client.mkdir(work);
        return work;
    }

    static void remove_tree(SFTPRemoteClient &client, const QString &path)
    {
        for (const RemoteEntry &entry : client.listdir(path)) {
            if (entry.is_dir && !entry.is_link)  // a link goes itself
                remove_tree(client, entry.path);
            else
                client.remove_file(entry.path);
        }
        client.remove_dir(path);
    }

    QString host_name(int port) const { return QStringLiteral("[%1]:%2").arg(env.host).arg(port); }

    // work/big.bin on the server, uploaded over a connection of its own; returns its bytes.
    QByteArray put_big_file(qsizetype size)
    {
        const QByteArray bytes = random_bytes(size);
        auto client = connect(env.port, true);
        make_work(*client);
        write_file(local.filePath("source.bin"), bytes);
        client->upload_file(local.filePath("source.bin"), work + "/big.bin");
        client->close();
        return bytes;
    }

    SshEnv env;
    QTemporaryDir home, data, local;
    QString program_known_hosts, user_known_hosts, work;
};

const RemoteEntry *find(const std::vector<RemoteEntry> &entries, const QString &name)
{
    for (const RemoteEntry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

TEST_F(SftpClientTest, EveryOperationOfTheContract)
{
    auto client = connect(env.port, true);
    // A new host accepted with the trust option is written to the program's file.
    EXPECT_EQ(read_file(program_known_hosts),
              host_name(env.port).toUtf8() + ' ' + pub_key(env.ed25519_pub) + '\n');
    EXPECT_GE(client->write_chunk_size(), 32768u);

    const QString dir = make_work(*client);
    client->mkdir(dir + "/sub");
    client->write_bytes(dir + "/hello.txt", "Halo dunia\r\n");
    client->write_bytes(dir + "/empty.bin", QByteArray());
    // Paths go through remote_norm: backslashes and dot segments.
    client->write_bytes(QString(dir).replace('/', '\\') + "\\sub\\.\\inner.txt", "x");

    const QByteArray big = random_bytes(3 * 1024 * 1024 + 12345);
    const QString big_local = local.filePath("big.bin");
    write_file(big_local, big);
    // Byte progress grows with each block and ends at the file's size.
    std::vector<qint64> sent;
    client->upload_file(big_local, dir + "/big.bin", [&](qint64 n) { sent.push_back(n); });
    EXPECT_GT(sent.size(), 1u);
    EXPECT_TRUE(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<>()) == sent.end());
    EXPECT_EQ(sent.empty() ? -1 : sent.back(), big.size());

    auto entries = client->listdir(dir + "/");
    QStringList names;
    for (const RemoteEntry &entry : entries)
        names << entry.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{"big.bin", "empty.bin", "hello.txt", "sub"}));
    const RemoteEntry *hello = find(entries, "hello.txt");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->path, dir + "/hello.txt");
    EXPECT_EQ(hello->size, 12);
    EXPECT_FALSE(hello->is_dir);
    EXPECT_EQ(hello->permissions, "-rw-r--r--");  // 0666 less the server's umask 022
    ASSERT_TRUE(hello->modified.has_value());
    EXPECT_NEAR(*hello->modified, double(QDateTime::currentSecsSinceEpoch()), 24 * 3600.0);
    const RemoteEntry *sub = find(entries, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->is_dir);
    EXPECT_EQ(sub->size, 0);
    EXPECT_EQ(sub->permissions, "drwxr-xr-x");
    EXPECT_EQ(find(entries, "big.bin")->size, big.size());
    EXPECT_EQ(find(entries, "empty.bin")->size, 0);

    EXPECT_EQ(client->read_bytes(dir + "/hello.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), "Halo dunia\r\n");
    EXPECT_EQ(client->read_bytes(dir + "/empty.bin", kelvarin::MAX_REMOTE_EDIT_BYTES), QByteArray());
    EXPECT_EQ(client->read_bytes(dir + "/sub/inner.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), "x");
    EXPECT_EQ(client->read_bytes(dir + "/big.bin", kelvarin::MAX_REMOTE_EDIT_BYTES), big);

    // Missing local parents are created; an existing local file is replaced.
    const QString target = local.filePath("a/b/c/big.copy");
    write_file(target, QByteArray(10 * 1024 * 1024, 'z'));
    std::vector<qint64> received;
    client->download_file(dir + "/big.bin", target, [&](qint64 n) { received.push_back(n); });
    EXPECT_EQ(read_file(target), big);
    EXPECT_TRUE(std::adjacent_find(received.begin(), received.end(), std::greater_equal<>()) == received.end());
    EXPECT_EQ(received.empty() ? -1 : received.back(), big.size());

    client->rename(dir + "/hello.txt", dir + "/sub/moved.txt");
    EXPECT_EQ(client->read_bytes(dir + "/sub/moved.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), "Halo dunia\r\n");
    client->write_bytes(dir + "/sub/moved.txt", "ganti");  // replaced, not appended
    EXPECT_EQ(client->read_bytes(dir + "/sub/moved.txt", kelvarin::MAX_REMOTE_EDIT_BYTES), "ganti");
    client->remove_file(dir + "/sub/moved.txt");
    client->remove_file(dir + "/sub/inner.txt");
    client->remove_dir(dir + "/sub");
    names.clear();
    for (const RemoteEntry &entry : client->listdir(dir))
        names << entry.name;
    names.sort();
    EXPECT_EQ(names, (QStringList{"big.bin", "empty.bin"}));

    // Refusals carry the SFTP status text; the client stays usable after them.
    const struct {
        const char *what;
        std::function<void()> call;
        const char *text;
    } failures[] = {
        // Refused after the reads are under way: the replies still owed are collected.
        {"read a folder", [&] { client->read_bytes(dir, kelvarin::MAX_REMOTE_EDIT_BYTES); }, "Failure"},
        {"download a folder", [&] { client->download_file(dir, local.filePath("folder.bin")); }, "Failure"},
        {"read missing", [&] { client->read_bytes(dir + "/nope", kelvarin::MAX_REMOTE_EDIT_BYTES); }, "No such file"},
        {"list missing", [&] { client->listdir(dir + "/nope"); }, "No such file"},
        {"download missing", [&] { client->download_file(dir + "/nope", local.filePath("keep.txt")); }, "No such file"},
        {"remove missing", [&] { client->remove_file(dir + "/nope"); }, "No such file"},
        {"rename missing", [&] { client->rename(dir + "/nope", dir + "/nope2"); }, "No such file"},
        {"mkdir without parent", [&] { client->mkdir(dir + "/x/y"); }, "No such file"},
        {"mkdir existing", [&] { client->mkdir(dir); }, "Failure"},
        {"rmdir not empty", [&] { client->remove_dir(dir); }, "Failure"},
        {"write outside the user's rights", [&] { client->write_bytes("/etc/kelvarin-test", "x"); }, "Permission denied"},
    };
    write_file(local.filePath("keep.txt"), "local data");
    for (const auto &f : failures)
        EXPECT_TRUE(error_of(f.call).contains(f.text)) << f.what << ": " << error_of(f.call).toStdString();
    // A missing server file leaves the local file as it was.
    EXPECT_EQ(read_file(local.filePath("keep.txt")), "local data");
    EXPECT_FALSE(error_of([&] { client->upload_file(local.filePath("no-such"), dir + "/x"); }).isEmpty());

    client->close();
    EXPECT_TRUE(error_of([&] { client->listdir(dir); }).contains("closed"));
    client->close();  // a second close is harmless
}

// A link is listed as a link (permissions beginning with l) and described by what it leads
// to: a folder, a file with its size, or nothing (a dangling link). The folder's identity is
// the same through the link as through its own path.
TEST_F(SftpClientTest, SymbolicLinkIsListedAsLink)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    client->mkdir(dir + "/real");
    client->write_bytes(dir + "/file.txt", "12345");
    // The server's files are on this machine: make the links there directly.
    if (!QFile::link("real", dir + "/link") || !QFile::link("file.txt", dir + "/to-file")
        || !QFile::link("nowhere", dir + "/dangling")) {
        GTEST_SKIP() << "cannot create a link in " << dir.toStdString();
    }
    const auto entries = client->listdir(dir);
    const RemoteEntry *link = find(entries, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->is_link);
    EXPECT_TRUE(link->is_dir);
    EXPECT_FALSE(link->link_broken);
    EXPECT_TRUE(link->permissions.startsWith('l')) << link->permissions.toStdString();
    const RemoteEntry *to_file = find(entries, "to-file");
    ASSERT_NE(to_file, nullptr);
    EXPECT_TRUE(to_file->is_link);
    EXPECT_FALSE(to_file->is_dir);
    EXPECT_EQ(to_file->size, 5);
    const RemoteEntry *dangling = find(entries, "dangling");
    ASSERT_NE(dangling, nullptr);
    EXPECT_TRUE(dangling->link_broken);
    EXPECT_EQ(client->folder_identity(dir + "/link"), client->folder_identity(dir + "/real"));
    EXPECT_THROW(client->folder_identity(dir + "/file.txt"), Error);

    // Opening a link to a folder works, reading it does not: no local file is left.
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    EXPECT_THROW(client->download_file(dir + "/link", local.filePath("link")), Error);
    EXPECT_FALSE(QFileInfo::exists(local.filePath("link")));
}

// Names are UTF-8 on the wire; one that is not is listed with replacement characters and
// marked, so the rest of the folder stays reachable and nothing is done to that entry.
TEST_F(SftpClientTest, NameThatIsNotUtf8IsListedAndMarked)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    client->write_bytes(dir + "/ok.txt", "x");
    // Made on the server's disk directly: no client would send such a name.
    const QByteArray bad = QFile::encodeName(dir) + "/caf\xe9.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        GTEST_SKIP() << "cannot create a file in " << dir.toStdString();
    ::close(fd);
    const auto entries = client->listdir(dir);
    ::unlink(bad.constData());  // before the cleanup lists the folder
    ASSERT_EQ(entries.size(), 2u);
    const RemoteEntry *ok = find(entries, "ok.txt");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->names_itself());
    const RemoteEntry *shown = find(entries, QStringLiteral(u"caf\uFFFD.txt"));
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->names_itself());
    EXPECT_TRUE(shown->name_problem.contains("UTF-8")) << shown->name_problem.toStdString();
    EXPECT_FALSE(shown->is_dir);
}

// close() from another thread (the window's) does not wait for a call that waits on a silent
// server: that call fails, and the client is closed.
TEST_F(SftpClientTest, CloseFromAnotherThreadEndsACallThatWaits)
{
    put_big_file(24 * 1024 * 1024);
    Proxy proxy(env.port, Proxy::stall, 4 * 1024 * 1024);
    auto client = connect(proxy.port(), true);
    QString failure;
    std::thread worker([&] { failure = error_of([&] { client->download_file(work + "/big.bin", local.filePath("copy.bin")); }); });
    ASSERT_TRUE(proxy.wait_tripped());
    const bool closed = returns_while_held([&] { error_of([&] { client->close(); }); }, [&] { proxy.release(); });
    worker.join();
    EXPECT_TRUE(closed) << "close() waited for the call held up by the server";
    EXPECT_NE(failure, "<no error>");
    EXPECT_TRUE(error_of([&] { client->listdir(work); }).contains("closed"));
}

// After the login every wait for the server has the same time-out as before it: a server
// that stops answering fails the call instead of holding it forever, and the connection
// is not used again.
TEST_F(SftpClientTest, ServerThatStopsAnsweringFailsTheCallInTime)
{
    put_big_file(24 * 1024 * 1024);
    const SftpTimeouts short_wait{5s, 5s, 5s, 2s};
    const struct {
        const char *what;
        bool stall_at_once;
        std::function<void(SFTPRemoteClient &)> call;
    } cases[] = {
        {"listing", true, [&](SFTPRemoteClient &c) { c.listdir(work); }},
        {"download", false, [&](SFTPRemoteClient &c) { c.download_file(work + "/big.bin", local.filePath("copy.bin")); }},
    };
    for (const auto &c : cases) {
        Proxy proxy(env.port, Proxy::stall, c.stall_at_once ? std::numeric_limits<qint64>::max() : 4 * 1024 * 1024);
        SFTPRemoteClient client(env.host, proxy.port(), env.user, env.password, true, short_wait);
        if (c.stall_at_once)
            proxy.stall_now();
        QString text;
        const bool returned = returns_while_held([&] { text = error_of([&] { c.call(client); }); },
                                                 [&] { proxy.release(); });
        EXPECT_TRUE(returned) << c.what << ": the call waited for as long as the server was silent";
        EXPECT_TRUE(text.contains("did not answer within 2 s")) << c.what << ": " << text.toStdString();
        EXPECT_TRUE(proxy.tripped()) << c.what;
        EXPECT_TRUE(error_of([&] { client.listdir(work); }).contains("can no longer be used")) << c.what;
        error_of([&] { client.close(); });
    }
}

TEST_F(SftpClientTest, EveryHostKeySituation)
{
    // RSA-only server, reached through rsa-sha2; its key is recorded as ssh-rsa.
    {
        auto client = connect(env.rsa_port, true);
        EXPECT_NO_THROW(client->listdir(env.root));
        client->close();
        EXPECT_EQ(read_file(program_known_hosts),
                  host_name(env.rsa_port).toUtf8() + ' ' + pub_key(env.rsa_pub) + '\n');
    }
    // Keyboard-interactive only: the password answers the PAM prompt.
    {
        auto client = connect(env.kbd_port, true);
        EXPECT_NO_THROW(client->listdir(env.root));
        client->close();
        EXPECT_TRUE(read_file(program_known_hosts).contains(host_name(env.kbd_port).toUtf8()));
        EXPECT_TRUE(error_of([&] { connect(env.kbd_port, true, {}, "wrong-password"); })
                        .startsWith("Authentication failed"));
    }
    // The user's file records only the ECDSA key of a server that prefers ed25519: the
    // recorded type is offered first, so the host verifies without the trust option.
    QFile::remove(program_known_hosts);
    write_file(user_known_hosts, host_name(env.port).toUtf8() + ' ' + pub_key(env.ecdsa_pub) + '\n');
    EXPECT_NO_THROW(connect(env.port, false)->close());
    EXPECT_FALSE(QFile::exists(program_known_hosts));  // nothing copied from the user's file

    // The same line hashed by ssh-keygen -H.
    QProcess keygen;
    keygen.start("ssh-keygen", {"-H", "-f", user_known_hosts});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0);
    ASSERT_TRUE(read_file(user_known_hosts).startsWith("|1|"));
    EXPECT_NO_THROW(connect(env.port, false)->close());
    EXPECT_FALSE(QFile::exists(program_known_hosts));
}

TEST_F(SftpClientTest, RecordedKeysAreNeverOverriddenByTheTrustOption)
{
    // A plain ed25519 key that is not the server's.
    const QByteArray other_key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMM/4TlVLJ24XdA5Y/Vm2feidCUFCqabfFos4GRNmfPT";
    const QByteArray changed = host_name(env.port).toUtf8() + ' ' + other_key + '\n';
    // A type this server has no key of.
    const QByteArray wrong_type = host_name(env.port).toUtf8() + ' ' + pub_key(env.rsa_pub) + '\n';
    const struct {
        const char *what;
        bool in_user_file;
        QByteArray content;
        const char *text;
    } cases[] = {
        {"changed key, program file", false, changed, "does not match"},
        {"changed key, user file", true, changed, "does not match"},
        {"unrecorded type, program file", false, wrong_type, "only ssh-rsa keys are recorded"},
        {"unrecorded type, user file", true, wrong_type, "only ssh-rsa keys are recorded"},
    };
    for (const auto &c : cases) {
        QFile::remove(program_known_hosts);
        QFile::remove(user_known_hosts);
        const QString file = c.in_user_file ? user_known_hosts : program_known_hosts;
        write_file(file, c.content);
        for (bool trust : {false, true}) {
            const QString text = error_of([&] { connect(env.port, trust); });
            EXPECT_TRUE(text.contains(c.text) && text.contains(host_name(env.port)))
                << c.what << " trust=" << trust << ": " << text.toStdString();
            EXPECT_EQ(read_file(file), c.content) << c.what;
            if (c.in_user_file) {
                EXPECT_FALSE(QFile::exists(program_known_hosts)) << c.what;
            }
        }
    }
}

TEST_F(SftpClientTest, UnknownHostWithoutTrustNeverSendsTheLogin)
{
    // Unknown user names make each attempt findable in the server's log.
    const QString refused_user = random_name("kvprobe_a");
    const QString control_user = random_name("kvprobe_b");
    const QString text = error_of([&] { connect(env.port, false, refused_user, "secret"); });
    EXPECT_EQ(text, QStringLiteral("Server '%1' not found in known_hosts").arg(host_name(env.port)));
    EXPECT_FALSE(QFile::exists(program_known_hosts));

    // The control attempt does log in (and fails): the log shows logins when they happen.
    EXPECT_TRUE(error_of([&] { connect(env.port, true, control_user, "secret"); })
                    .startsWith("Authentication failed"));
    QByteArray log;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!log.contains(control_user.toUtf8()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        log = read_file(env.log);
    }
    ASSERT_TRUE(log.contains(control_user.toUtf8())) << "no login attempt in " << env.log.toStdString();
    EXPECT_FALSE(log.contains(refused_user.toUtf8()));
}

TEST_F(SftpClientTest, WrongPasswordKeepsAnAcceptedKeyOnlyInAnExistingFile)
{
    const int fds_before = open_fds();
    // No program file yet: nothing is written when the login fails.
    EXPECT_TRUE(error_of([&] { connect(env.port, true, {}, "wrong-password"); })
                    .startsWith("Authentication failed"));
    EXPECT_FALSE(QFile::exists(program_known_hosts));

    // An existing file gets the accepted key at once, and keeps it.
    write_file(program_known_hosts, "example.org " + pub_key(env.rsa_pub) + "\n");
    EXPECT_TRUE(error_of([&] { connect(env.port, true, {}, "wrong-password"); })
                    .startsWith("Authentication failed"));
    EXPECT_EQ(read_file(program_known_hosts),
              "example.org " + pub_key(env.rsa_pub) + "\n" + host_name(env.port).toUtf8() + ' ' +
                  pub_key(env.ed25519_pub) + '\n');
    // Now recorded, the host verifies without the trust option.
    EXPECT_NO_THROW(connect(env.port, false)->close());
    EXPECT_EQ(open_fds(), fds_before);
}

TEST_F(SftpClientTest, SilentOrClosedServerFailsInBoundedTime)
{
    int port = 0;
    const int listener = listen_local(&port);
    ASSERT_GE(listener, 0);
    const int fds_before = open_fds();
    // The kernel completes the TCP handshake; nothing is ever written back.
    SftpTimeouts short_wait{2s, 2s, 2s};
    const QString text = error_of([&] {
        SFTPRemoteClient(env.host, port, env.user, env.password, true, short_wait);
    });
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, "<no error>");
    EXPECT_TRUE(text.contains("imeout") || text.contains("timed out")) << text.toStdString();
    ::close(listener);

    // Nobody listens on that port any more.
    const QString refused = error_of([&] {
        SFTPRemoteClient(env.host, port, env.user, env.password, true, short_wait);
    });
    EXPECT_TRUE(refused.contains("Connection refused")) << refused.toStdString();
    EXPECT_EQ(open_fds(), fds_before - 1);  // only the listener is gone
}

TEST_F(SftpClientTest, ConnectionDroppedMidTransferKeepsWhatWasWritten)
{
    const QByteArray big = put_big_file(32 * 1024 * 1024);
    Proxy proxy(env.port, Proxy::cut, 8 * 1024 * 1024);
    const int fds_before = open_fds();
    auto client = connect(proxy.port(), true);
    const QString target = local.filePath("partial.bin");
    const QString text = error_of([&] { client->download_file(work + "/big.bin", target); });
    EXPECT_NE(text, "<no error>");
    EXPECT_TRUE(proxy.tripped());
    const QByteArray partial = read_file(target);
    EXPECT_GT(partial.size(), 0);
    EXPECT_LT(partial.size(), big.size());
    EXPECT_TRUE(big.startsWith(partial));
    // The socket is closed once: a descriptor opened after the drop (it may get the number
    // the dead connection had) is still open after the client is closed.
    const int opened_after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened_after, 0);
    error_of([&] { client->close(); });  // may report the dead channel; ends it all the same
    EXPECT_NE(fcntl(opened_after, F_GETFD), -1) << "descriptor " << opened_after << " was closed by the client";
    ::close(opened_after);
    EXPECT_TRUE(error_of([&] { client->listdir(work); }).contains("closed"));
    EXPECT_EQ(open_fds(), fds_before);
}

// The program's own known_hosts file pins keys: one that is there but cannot be read or
// holds a damaged line stops the connection before the login, and is left as it was.
TEST_F(SftpClientTest, ProgramKnownHostsThatCannotBeReadStopsTheConnection)
{
    const QByteArray damaged_pin = host_name(env.port).toUtf8() + " ssh-ed25519 AAAAC3Nz!damaged\n";
    const struct {
        const char *what;
        std::function<void()> make;
        const char *text;
    } cases[] = {
        {"damaged line", [&] { write_file(program_known_hosts, "example.org " + pub_key(env.rsa_pub) + "\n" + damaged_pin); },
         "rusak pada baris 2"},
        {"a folder in its place", [&] { QDir().mkpath(program_known_hosts); }, "tidak dapat dibaca"},
    };
    for (const auto &c : cases) {
        QDir(program_known_hosts).removeRecursively();
        QFile::remove(program_known_hosts);
        c.make();
        const QByteArray before = read_file(program_known_hosts);
        for (bool trust : {true, false}) {
            const QString text = error_of([&] { connect(env.port, trust); });
            EXPECT_TRUE(text.contains(c.text) && text.contains(QDir::toNativeSeparators(program_known_hosts)))
                << c.what << " trust=" << trust << ": " << text.toStdString();
            EXPECT_EQ(read_file(program_known_hosts), before) << c.what;
        }
    }
    QDir(program_known_hosts).removeRecursively();
}

// A file larger than the caller's limit fails with a clear error; the requests still in
// flight are collected and the server's handle is closed, so the connection works on.
TEST_F(SftpClientTest, ReadOverTheLimitLeavesTheConnectionSound)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    const QByteArray big = random_bytes(6 * 1024 * 1024);
    client->write_bytes(dir + "/big.bin", big);
    client->write_bytes(dir + "/small.txt", "kecil");
    EXPECT_EQ(error_of([&] { client->read_bytes(dir + "/big.bin", 1024 * 1024); }),
              too_large_message(dir + "/big.bin", 1024 * 1024));
    EXPECT_FALSE(held_open_by_any_process(dir + "/big.bin"));
    EXPECT_EQ(client->read_bytes(dir + "/small.txt", 1024), "kecil");
    EXPECT_EQ(client->read_bytes(dir + "/big.bin", big.size()), big);
    EXPECT_EQ(client->listdir(dir).size(), 2u);
}

// A folder with more entries than the client takes fails the listing, and the connection
// works on (the folder handle is closed on the way out).
TEST_F(SftpClientTest, ListingOverTheLimitIsRefused)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    for (const char *name : {"a", "b", "c", "d", "e"})
        client->write_bytes(dir + "/" + name, "x");
    client->set_listing_limit(4);
    EXPECT_EQ(error_of([&] { client->listdir(dir); }), "the listing is too large (more than 4 entries); refused");
    client->set_listing_limit(5);
    EXPECT_EQ(client->listdir(dir).size(), 5u);
}

// A large upload over several channels: every byte where it belongs, progress that only
// grows, and the connection fit for what follows; a continued upload goes over them too.
TEST_F(SftpClientTest, UploadOverSeveralChannelsArrivesWhole)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    client->set_striping(1024 * 1024, 3);
    const QByteArray content = random_bytes(24 * 1024 * 1024 + 4321);
    const QString source = local.filePath("striped.bin");
    write_file(source, content);
    std::vector<qint64> sent;
    client->upload_file(source, dir + "/striped.bin", [&](qint64 n) { sent.push_back(n); });
    EXPECT_GT(client->extra_channels(), 0u);
    EXPECT_TRUE(read_file(dir + "/striped.bin") == content) << "striped upload differs";
    EXPECT_TRUE(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<>()) == sent.end());
    EXPECT_EQ(sent.empty() ? -1 : sent.back(), content.size());

    // The second half again, from the middle of a file that holds only the first.
    const qint64 half = content.size() / 2;
    ASSERT_TRUE(QFile::resize(dir + "/striped.bin", half));
    client->upload_file_at(source, dir + "/striped.bin", half);
    EXPECT_TRUE(read_file(dir + "/striped.bin") == content) << "continued striped upload differs";
    client->write_bytes(dir + "/after.txt", "ok");
    EXPECT_EQ(client->listdir(dir).size(), 2u);
}

// Folders listed together: each whole (one of several hundred entries takes many replies),
// a missing one with its own error, and the connection fit for the next call.
TEST_F(SftpClientTest, FoldersListedTogetherKeepTheirOwnOutcome)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    client->mkdir(dir + "/many");
    client->mkdir(dir + "/few");
    // The server's files are on this machine: the many files are made there directly.
    for (int i = 0; i < 350; ++i)
        write_file(dir + QStringLiteral("/many/f%1").arg(i), QByteArray(i % 7, 'x'));
    client->write_bytes(dir + "/few/one.txt", "1");

    const std::vector<ServerListing> listings =
        client->list_folders({dir + "/many", dir + "/missing", dir + "/few"});
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_FALSE(listings[0].error);
    ASSERT_EQ(listings[0].entries.size(), 350u);
    QSet<QString> names;
    for (const RemoteEntry &entry : listings[0].entries) {
        names.insert(entry.name);
        EXPECT_EQ(entry.size, entry.name.mid(1).toInt() % 7) << entry.name.toStdString();
        EXPECT_EQ(entry.path, dir + "/many/" + entry.name);
    }
    EXPECT_EQ(names.size(), 350);
    ASSERT_TRUE(listings[1].error.has_value());
    EXPECT_TRUE(listings[1].error->contains("No such file")) << listings[1].error->toStdString();
    EXPECT_TRUE(listings[1].entries.empty());
    ASSERT_EQ(listings[2].entries.size(), 1u);
    EXPECT_EQ(listings[2].entries.front().name, "one.txt");
    EXPECT_EQ(client->listdir(dir).size(), 2u);
}

// A new file is made only where nothing of that name exists; a file or folder in its way is
// left as it was, and the connection works on.
TEST_F(SftpClientTest, NewFileLeavesAnExistingItemAlone)
{
    auto client = connect(env.port, true);
    const QString dir = make_work(*client);
    client->mkdir(dir + "/sub");
    client->write_bytes(dir + "/ada.txt", "isi lama");
    EXPECT_EQ(error_of([&] { client->create_new_file(dir + "/ada.txt"); }), already_exists_message(dir + "/ada.txt"));
    EXPECT_EQ(error_of([&] { client->create_new_file(dir + "/sub"); }), already_exists_message(dir + "/sub"));
    EXPECT_EQ(client->read_bytes(dir + "/ada.txt", 100), "isi lama");
    EXPECT_TRUE(error_of([&] { client->create_new_file(dir + "/missing/x.txt"); }).contains("No such file"));
    client->create_new_file(dir + "/baru.txt");
    EXPECT_EQ(client->read_bytes(dir + "/baru.txt", 100), QByteArray());
    EXPECT_EQ(client->listdir(dir).size(), 3u);
}

// An SSH server of the test's own (libssh's server side) on 127.0.0.1 that offers only
// keyboard-interactive authentication and asks the given rounds of questions, recording
// every answer it gets. It accepts the login after the last round when the answers of the
// first round are the password. With an SFTP script it then opens the session channel and
// hands it to the script (which plays the SFTP server); without one it opens no channel.
class ScriptedSshServer {
public:
    struct Prompt {
        const char *text;
        bool echo;
    };
    using Round = std::vector<Prompt>;
    using SftpScript = std::function<void(ssh_channel)>;

    ScriptedSshServer(std::vector<Round> rounds, QByteArray password, SftpScript sftp = {})
        : rounds_(std::move(rounds)), password_(std::move(password)), sftp_(std::move(sftp))
    {
        ssh_key key = nullptr;
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
        bind_ = ssh_bind_new();
        const int port = 0;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key);
        if (key == nullptr || ssh_bind_listen(bind_) != SSH_OK)
            return;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSshServer()
    {
        if (thread_.joinable())
            thread_.join();
        ssh_bind_free(bind_);
    }
    int port() const { return port_; }
    // The answers of each round the client answered, once the client has gone.
    std::vector<QByteArrayList> answers()
    {
        if (thread_.joinable())
            thread_.join();
        return answers_;
    }

private:
    void serve()
    {
        pollfd p{ssh_bind_get_fd(bind_), POLLIN, 0};
        if (poll(&p, 1, 30000) != 1)
            return;
        ssh_session session = ssh_new();
        const long seconds = 30;
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
        if (ssh_bind_accept(bind_, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK)
            converse(session);
        ssh_disconnect(session);
        ssh_free(session);
    }

    void ask(ssh_message message, const Round &round)
    {
        std::vector<const char *> texts;
        std::vector<char> echo;
        for (const Prompt &prompt : round) {
            texts.push_back(prompt.text);
            echo.push_back(char(prompt.echo));
        }
        ssh_message_auth_interactive_request(message, "", "", unsigned(round.size()), texts.data(), echo.data());
    }

    void converse(ssh_session session)
    {
        std::size_t round = 0;
        ssh_channel channel = nullptr;
        // Bounded: the client ends the connection after its last message.
        for (int i = 0; i < 64; ++i) {
            ssh_message message = ssh_message_get(session);
            if (message == nullptr)
                return;
            const int type = ssh_message_type(message);
            if (sftp_ && type == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
                channel = ssh_message_channel_request_open_reply_accept(message);
            } else if (sftp_ && channel && type == SSH_REQUEST_CHANNEL &&
                       ssh_message_subtype(message) == SSH_CHANNEL_REQUEST_SUBSYSTEM) {
                ssh_message_channel_request_reply_success(message);
                ssh_message_free(message);
                sftp_(channel);
                ssh_channel_free(channel);
                return;
            } else if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
                ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
                if (ssh_message_auth_kbdint_is_response(message)) {
                    QByteArrayList given;
                    for (int a = 0; a < ssh_userauth_kbdint_getnanswers(session); ++a)
                        given << QByteArray(ssh_userauth_kbdint_getanswer(session, unsigned(a)));
                    answers_.push_back(given);
                    ++round;
                }
                if (round < rounds_.size())
                    ask(message, rounds_[round]);
                else if (!answers_.empty() && answers_.front() == QByteArrayList{password_})
                    ssh_message_auth_reply_success(message, 0);
                else
                    ssh_message_reply_default(message);
            } else {
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }

    std::vector<Round> rounds_;
    QByteArray password_;
    SftpScript sftp_;
    ssh_bind bind_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    std::vector<QByteArrayList> answers_;
};

// The password answers one hidden prompt, once; a round without questions (OpenSSH sends
// one after PAM) gets its empty answer. Any other question gets no answer at all.
TEST(SftpKeyboardInteractive, ThePasswordAnswersOneHiddenPromptOnce)
{
    QTemporaryDir home, data;
    ASSERT_TRUE(home.isValid() && data.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("LOCALAPPDATA", data.path().toUtf8());
    const QByteArray password = "geheim-123";
    using Round = ScriptedSshServer::Round;
    const struct {
        const char *what;
        std::vector<Round> rounds;
        std::vector<QByteArrayList> answers;
        const char *text;  // in the constructor's error
    } cases[] = {
        {"hidden prompt, then an empty round", {{{"Password: ", false}}, {}}, {{password}, {}}, "SFTP channel"},
        {"shown prompt", {{{"Username: ", true}}}, {}, "answer shown"},
        {"two prompts", {{{"Password: ", false}, {"Code: ", false}}}, {}, "asks 2 questions"},
        {"asked again", {{{"Password: ", false}}, {{"Verification code: ", false}}}, {{password}}, "asks again"},
    };
    for (const auto &c : cases) {
        ScriptedSshServer server(c.rounds, password);
        ASSERT_NE(server.port(), 0);
        const QString text = error_of([&] {
            SFTPRemoteClient("127.0.0.1", server.port(), "ana", QString::fromUtf8(password), true);
        });
        EXPECT_TRUE(text.contains(c.text)) << c.what << ": " << text.toStdString();
        EXPECT_EQ(server.answers(), c.answers) << c.what;
    }
}

// The SFTP side of a scripted server: packets as they travel on the channel.
struct SftpPacket {
    std::uint8_t type = 0;
    std::uint32_t id = 0;  // the version in INIT
    QByteArray rest;
};

QByteArray be32(std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// An SFTP string: its length, then its bytes.
QByteArray str(const QByteArray &text)
{
    return be32(std::uint32_t(text.size())) + text;
}

// The home and data folders a scripted server's client sees: its own, empty.
struct ScriptedHome {
    QTemporaryDir home, data;
    ScriptedHome()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("LOCALAPPDATA", data.path().toUtf8());
    }
    bool valid() const { return home.isValid() && data.isValid(); }
};

bool channel_read_all(ssh_channel channel, char *out, std::uint32_t size)
{
    for (std::uint32_t got = 0; got < size;) {
        const int n = ssh_channel_read(channel, out + got, size - got, 0);
        if (n <= 0)
            return false;
        got += std::uint32_t(n);
    }
    return true;
}

std::optional<SftpPacket> sftp_receive(ssh_channel channel)
{
    unsigned char head[4];
    if (!channel_read_all(channel, reinterpret_cast<char *>(head), 4))
        return std::nullopt;
    const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (length < 5 || length > 1024 * 1024)
        return std::nullopt;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!channel_read_all(channel, body.data(), length))
        return std::nullopt;
    const auto *u = reinterpret_cast<const unsigned char *>(body.constData());
    return SftpPacket{u[0], (std::uint32_t(u[1]) << 24) | (u[2] << 16) | (u[3] << 8) | u[4], body.mid(5)};
}

void sftp_send(ssh_channel channel, std::uint8_t type, std::uint32_t id, const QByteArray &rest)
{
    const QByteArray packet = be32(std::uint32_t(5 + rest.size())) + char(type) + be32(id) + rest;
    ssh_channel_write(channel, packet.constData(), std::uint32_t(packet.size()));
}

// A server that answers a read with more bytes than were asked for, and meanwhile leaves the
// earlier reads unanswered: the client refuses that reply at once instead of holding it (and
// more like it) until the earlier ones come.
TEST(SftpScriptedServer, AReplyLargerThanAskedForFailsTheTransfer)
{
    QTemporaryDir home, data, local;
    ASSERT_TRUE(home.isValid() && data.isValid() && local.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("LOCALAPPDATA", data.path().toUtf8());
    const QByteArray password = "geheim-123";
    ScriptedSshServer server({{{"Password: ", false}}}, password, [](ssh_channel channel) {
        int reads = 0;
        for (int i = 0; i < 10000; ++i) {
            const auto packet = sftp_receive(channel);
            if (!packet)
                return;
            switch (packet->type) {
            case 1:  // INIT: version 3, no extensions
                sftp_send(channel, 2, 3, QByteArray());
                break;
            case 3:  // OPEN
                sftp_send(channel, 102, packet->id, be32(1) + "h");
                break;
            case 8:   // FSTAT
            case 17:  // STAT: a file of 10 MiB
                sftp_send(channel, 105, packet->id, be32(1) + be32(0) + be32(10 * 1024 * 1024));
                break;
            case 5:  // READ: the eighth gets 1 MiB, the others nothing
                if (++reads == 8)
                    sftp_send(channel, 103, packet->id, be32(1024 * 1024) + QByteArray(1024 * 1024, 'x'));
                break;
            default:  // CLOSE and anything else: OK
                sftp_send(channel, 101, packet->id, be32(0) + be32(0) + be32(0));
                break;
            }
        }
    });
    ASSERT_NE(server.port(), 0);
    SFTPRemoteClient client("127.0.0.1", server.port(), "ana", QString::fromUtf8(password), true,
                            SftpTimeouts{5s, 5s, 5s, 3s});
    QString text;
    const bool returned = returns_while_held(
        [&] { text = error_of([&] { client.read_bytes("/f", 100 * 1024 * 1024); }); }, [&] { client.close(); });
    EXPECT_TRUE(returned);
    EXPECT_TRUE(text.contains("larger than what was asked for")) << text.toStdString();
    EXPECT_TRUE(error_of([&] { client.listdir("/"); }).contains("can no longer be used"));
    error_of([&] { client.close(); });
}

// A server that gives fewer bytes than asked for: the rest is asked again, also after the
// client sent the handle's close with its last reads (the file is opened again for it);
// no read ever names a closed handle, every handle ends closed and the bytes are whole.
TEST(SftpScriptedServer, ShortReadsAfterTheCloseOpenTheFileAgain)
{
    ScriptedHome dirs;
    ASSERT_TRUE(dirs.valid());
    const QByteArray password = "geheim-123";
    QByteArray content(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 251) & 0xff);
    std::mutex mutex;
    std::set<QByteArray> open_handles;
    int opens = 0;
    int reads_on_closed = 0;
    ScriptedSshServer server({{{"Password: ", false}}}, password, [&](ssh_channel channel) {
        for (int i = 0; i < 10000; ++i) {
            const auto packet = sftp_receive(channel);
            if (!packet)
                return;
            const auto *u = reinterpret_cast<const unsigned char *>(packet->rest.constData());
            const auto u32_at = [&](qsizetype at) {
                return (std::uint32_t(u[at]) << 24) | (u[at + 1] << 16) | (u[at + 2] << 8) | u[at + 3];
            };
            std::lock_guard lock(mutex);
            switch (packet->type) {
            case 1:  // INIT
                sftp_send(channel, 2, 3, QByteArray());
                break;
            case 3: {  // OPEN: a new handle every time
                const QByteArray handle = "h" + QByteArray::number(++opens);
                open_handles.insert(handle);
                sftp_send(channel, 102, packet->id, str(handle));
                break;
            }
            case 17:  // STAT
                sftp_send(channel, 105, packet->id, be32(1) + be32(0) + be32(std::uint32_t(content.size())));
                break;
            case 5: {  // READ: at most 20,000 bytes
                const std::uint32_t n = u32_at(0);
                const QByteArray handle = packet->rest.mid(4, n);
                const std::uint64_t offset = (std::uint64_t(u32_at(4 + n)) << 32) | u32_at(8 + n);
                const std::uint32_t length = std::min<std::uint32_t>(u32_at(12 + n), 20000);
                if (!open_handles.count(handle)) {
                    ++reads_on_closed;
                    sftp_send(channel, 101, packet->id, be32(4) + str("closed handle") + str(""));
                } else if (offset >= std::uint64_t(content.size())) {
                    sftp_send(channel, 101, packet->id, be32(1) + str("EOF") + str(""));
                } else {
                    const QByteArray part = content.mid(qsizetype(offset), length);
                    sftp_send(channel, 103, packet->id, str(part));
                }
                break;
            }
            case 4:  // CLOSE
                open_handles.erase(packet->rest.mid(4, u32_at(0)));
                sftp_send(channel, 101, packet->id, be32(0) + str("") + str(""));
                break;
            default:
                sftp_send(channel, 101, packet->id, be32(8) + str("unsupported") + str(""));
                break;
            }
        }
    });
    ASSERT_NE(server.port(), 0);
    SFTPRemoteClient client("127.0.0.1", server.port(), "ana", QString::fromUtf8(password), true,
                            SftpTimeouts{5s, 5s, 5s, 3s});
    const QByteArray got = client.read_bytes("/f", 1024 * 1024);
    EXPECT_TRUE(got == content) << got.size();
    std::lock_guard lock(mutex);
    EXPECT_EQ(reads_on_closed, 0);
    EXPECT_TRUE(open_handles.empty());
    // The close went out with the first reads, so the short replies needed a second open.
    EXPECT_GE(opens, 2);
}

// A listing reply that cannot be read fails its own folder: the folders beside it are listed
// and the connection stays in step.
TEST(SftpScriptedServer, AMalformedListingFailsOnlyItsFolder)
{
    ScriptedHome dirs;
    ASSERT_TRUE(dirs.valid());
    const QByteArray password = "geheim-123";
    // flags: size, permissions and times; a regular file of 3 bytes, mode 0644
    const QByteArray attrs = be32(0x1 | 0x4 | 0x8) + be32(0) + be32(3) + be32(0100644) + be32(0) + be32(1700000000);
    ScriptedSshServer server({{{"Password: ", false}}}, password, [&](ssh_channel channel) {
        std::map<QByteArray, bool> read_once;
        for (int i = 0; i < 1000; ++i) {
            const auto packet = sftp_receive(channel);
            if (!packet)
                return;
            const QByteArray what = packet->rest.mid(4, int(packet->rest.size()) - 4);
            switch (packet->type) {
            case 1:  // INIT
                sftp_send(channel, 2, 3, QByteArray());
                break;
            case 11:  // OPENDIR: the handle is the folder's own name
                if (what == "/gone")
                    sftp_send(channel, 101, packet->id, be32(2) + str("No such file") + str(""));
                else
                    sftp_send(channel, 102, packet->id, str(what));
                break;
            case 12:  // READDIR: one reply, then the end
                if (std::exchange(read_once[what], true))
                    sftp_send(channel, 101, packet->id, be32(1) + str("EOF") + str(""));
                else if (what == "/bad")  // says two entries, holds one
                    sftp_send(channel, 104, packet->id, be32(2) + str("x") + str("x") + attrs);
                else
                    sftp_send(channel, 104, packet->id, be32(2) + str("a.txt") + str("a") + attrs + str("b.txt") + str("b") + attrs);
                break;
            default:  // CLOSE and anything else: OK
                sftp_send(channel, 101, packet->id, be32(0) + str("") + str(""));
                break;
            }
        }
    });
    ASSERT_NE(server.port(), 0);
    SFTPRemoteClient client("127.0.0.1", server.port(), "ana", QString::fromUtf8(password), true,
                            SftpTimeouts{5s, 5s, 5s, 3s});
    const std::vector<ServerListing> listings = client.list_folders({"/good", "/bad", "/gone"});
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_FALSE(listings[0].error);
    EXPECT_EQ(listings[0].entries.size(), 2u);
    ASSERT_TRUE(listings[1].error.has_value());
    EXPECT_EQ(listings[1].error->toStdString(), "Malformed SFTP reply from the server");
    EXPECT_TRUE(listings[1].entries.empty());
    ASSERT_TRUE(listings[2].error.has_value());
    EXPECT_EQ(listings[2].error->toStdString(), "SFTP server: No such file");
    const std::vector<RemoteEntry> again = client.listdir("/again");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].path, "/again/b.txt");
    error_of([&] { client.close(); });
}

// A check-file reply gives a checksum only when it holds one whole hash of an algorithm that
// was asked for; any other reply gives none and leaves the connection in step. A server
// that does not announce the extension is not asked.
TEST(SftpScriptedServer, OnlyAWholeCheckFileReplyGivesAChecksum)
{
    ScriptedHome dirs;
    ASSERT_TRUE(dirs.valid());
    const QByteArray password = "geheim-123";
    const struct {
        const char *path;
        std::uint8_t type;
        QByteArray reply;
        const char *hash;  // "ALGORITHM hex"
    } cases[] = {
        {"/short", 201, str("sha256") + QByteArray(10, '\xab'), "none"},
        {"/wrong-length", 201, str("sha1") + QByteArray(32, '\xab'), "none"},
        {"/unknown-algorithm", 201, str("crc32") + QByteArray(4, '\xab'), "none"},
        {"/cut-name", 201, be32(40) + "sha256", "none"},
        {"/refused", 101, be32(8) + str("Operation unsupported") + str(""), "none"},
        {"/bare", 201, str("md5") + QByteArray(16, '\x0f'), "MD5 0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"},
        {"/named", 201, str("check-file") + str("sha256") + QByteArray(32, '\xab'),
         "SHA-256 abababababababababababababababababababababababababababababababab"},
    };
    for (const bool announced : {true, false}) {
        std::atomic<bool> asked{false};
        ScriptedSshServer server({{{"Password: ", false}}}, password, [&](ssh_channel channel) {
            for (int i = 0; i < 100; ++i) {
                const auto packet = sftp_receive(channel);
                if (!packet)
                    return;
                if (packet->type == 1) {  // INIT
                    sftp_send(channel, 2, 3, announced ? str("check-file") + str("md5,sha1,sha256") : QByteArray());
                } else if (packet->type == 200) {  // EXTENDED: name, path, algorithms, start, length, block size
                    asked = true;
                    const QByteArray &p = packet->rest;
                    const std::uint32_t name_size = qFromBigEndian<std::uint32_t>(p.constData());
                    const QByteArray path = p.mid(8 + name_size, qFromBigEndian<std::uint32_t>(p.constData() + 4 + name_size));
                    for (const auto &c : cases) {
                        if (path == c.path)
                            sftp_send(channel, c.type, packet->id, c.reply);
                    }
                } else {
                    sftp_send(channel, 101, packet->id, be32(0) + str("") + str(""));
                }
            }
        });
        ASSERT_NE(server.port(), 0);
        SFTPRemoteClient client("127.0.0.1", server.port(), "ana", QString::fromUtf8(password), true,
                                SftpTimeouts{5s, 5s, 5s, 3s});
        for (const auto &c : cases) {
            const std::optional<RemoteHash> hash = client.remote_hash(c.path);
            const std::string got = hash ? (hash->algorithm + " " + hash->hex).toStdString() : "none";
            EXPECT_EQ(got, announced ? c.hash : "none") << c.path;
        }
        error_of([&] { client.close(); });
        server.answers();  // the server has finished
        EXPECT_EQ(asked, announced);
    }
}

}  // namespace
