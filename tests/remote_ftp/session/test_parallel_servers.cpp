// A tree of many files up and down over several connections on the real servers of
// tools/test: every byte arrives, each file is logged once, the extra connections end with
// the transfer, and a server that takes fewer connections is used with those it takes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "files/error.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/transfer_walks.h"

using namespace kelvarin;

namespace {

// One server under test. port_var names the environment variable holding its port. A non-zero
// takes marks a server that limits connections per address; the expected log notice must report
// that number.
struct Server {
    const char *name;
    const char *protocol;  // FTP, FTPS or SFTP
    const char *port_var;
    int takes = 0;         // connections the server takes from one address, 0: enough
};

// Only the last entry has a connection limit. The stop test runs on the first four entries alone.
const Server kServers[] = {
    {"vsftpd", "FTP", "KELVARIN_FTP_VSFTPD_PORT"},
    {"vsftpd_tls", "FTPS", "KELVARIN_FTP_VSFTPD_TLS_PORT"},
    {"pyftpdlib", "FTP", "KELVARIN_FTP_PYFTPD_PORT"},
    {"openssh", "SFTP", "KELVARIN_SSH_PORT"},
    {"pyftpdlib_two_connections", "FTP", "KELVARIN_FTP_PYFTPD_LIMITED_PORT", 2},
};

// Reads one environment variable, treating an empty value as unset. When KELVARIN_TEST_SERVICES is
// set, a missing variable is also recorded as a test failure, although the caller still gets
// nullopt and skips.
std::optional<QString> service_var(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return value;
    if (qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES"))
        ADD_FAILURE() << name << " is not set although the services run";
    return std::nullopt;
}

// Relative path -> content of every file below root.
std::map<QString, QByteArray> files_below(const QString &root)
{
    // The keys are sorted, so two trees compare equal with ==. Hidden files are listed too, so
    // leftover part files beginning with '.' break the comparison. A file that cannot be opened
    // gets a marker content instead of being dropped.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Keys are relative to root, so a tree sent and a tree received compare under the same
        // keys.
        files[QDir(root).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

}  // namespace

class ParallelStreams : public ::testing::TestWithParam<Server> {};

TEST_P(ParallelStreams, ATreeGoesUpAndDownWhole)
{
    const Server &s = GetParam();
    const bool sftp = QLatin1String(s.protocol) == QLatin1String("SFTP");
    const bool tls = QLatin1String(s.protocol) == QLatin1String("FTPS");
    const auto port = service_var(s.port_var);
    const auto user = service_var(sftp ? "KELVARIN_SSH_USER" : "KELVARIN_FTP_USER");
    const auto password = service_var(sftp ? "KELVARIN_SSH_PASSWORD" : "KELVARIN_FTP_PASSWORD");
    const auto root = service_var(sftp ? "KELVARIN_SSH_ROOT" : "KELVARIN_FTP_ROOT");
    // Any missing service variable skips the test instead of failing it.
    if (!port || !user || !password || !root)
        GTEST_SKIP() << "services not running (tools/test starts them)";
    // Both FTP variants need the test CA file. SSL_CERT_FILE points certificate checks at it.
    if (!sftp) {
        const auto ca = service_var("KELVARIN_FTP_CA_FILE");
        if (!ca)
            GTEST_SKIP() << "no FTP certificate";
        qputenv("SSL_CERT_FILE", ca->toLocal8Bit());
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A temporary HOME keeps the user's own file out of the test.
    qputenv("HOME", home.path().toUtf8());  // the SFTP client's known hosts
    const QString host = tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    // Counts connections made through open. It is atomic because the transfer can call open from
    // its streams.
    std::atomic<int> opened{0};
    const auto open = [&]() -> std::shared_ptr<RemoteClientBase> {
        std::shared_ptr<RemoteClientBase> client;
        if (sftp)
            client = std::make_shared<SFTPRemoteClient>(host, port->toInt(), *user, *password, true);
        else
            client = std::make_shared<FTPRemoteClient>(host, port->toInt(), *user, *password, tls);
        ++opened;
        return client;
    };
    // The window's own connection comes from the same lambda, and the counter is then reset, so
    // opened counts only the extra connections.
    auto own = open();
    opened = 0;

    // 40 files in three folders, some empty, one of 1 MiB.
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString tree = local.filePath("pohon");
    // Creates the root "pohon" and its three subfolders.
    for (const char *sub : {"", "/a", "/a/b", "/c"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1String(sub)));
    for (int i = 0; i < 40; ++i) {
        // Files are dealt to the four folders in turn, ten per folder.
        const QString folder = i % 4 == 0 ? "" : i % 4 == 1 ? "/a" : i % 4 == 2 ? "/a/b" : "/c";
        QFile f(tree + folder + QStringLiteral("/f%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // File 7 is 1 MiB (checked first). Multiples of 9 (0, 9, 18, 27, 36) are empty. The rest
        // get (i × 7919) mod 60000 bytes, for example i = 8 gives 63352 − 60000 = 3352.
        const qint64 size = i == 7 ? 1 << 20 : i % 9 == 0 ? 0 : (i * 7919) % 60000;
        QByteArray bytes(size, Qt::Uninitialized);
        // The byte pattern depends on both the offset and the file index, so no two files of one
        // size are equal.
        for (qint64 k = 0; k < size; ++k)
            bytes[k] = char((k * 31 + i) & 0xff);
        f.write(bytes);
    }
    const auto sent = files_below(tree);

    // For SFTP the served root is a full path; FTP paths start at the served root "/".
    const QString server_root = sftp ? *root : QStringLiteral("/");
    // The process id keeps runs that share a server from writing into one folder.
    const QString name = QStringLiteral("parallel-") + QLatin1String(s.name) + QLatin1Char('-') + QString::number(::getpid());
    const QString server_folder = remote_join(server_root, name);
    own->mkdir(server_folder);

    // The logger and progress share one mutex, because several connections may report at once.
    std::mutex log_mutex;
    QStringList log;
    const auto logger = [&](const QString &line) {
        std::lock_guard lock(log_mutex);
        log << line;
    };
    TransferCounts last;
    // Every report must keep done at or below total, and the last report is kept for the final
    // checks.
    const auto progress = [&](const TransferCounts &c) {
        std::lock_guard lock(log_mutex);
        EXPECT_LE(c.bytes_done, c.bytes_total);
        EXPECT_LE(c.files_done, c.files_total);
        last = c;
    };
    TransferControl control;
    // Four streams include the own connection, so at most three extra are opened, which matches
    // the 1..3 check after the upload.
    control.streams.streams = 4;
    control.streams.open = open;
    control.streams.set = std::make_shared<StreamSet>();

    // Plans the upload of the tree folder into server_folder. An empty refused list means no name
    // was turned away.
    const TransferJob up = plan_upload_job({tree}, server_folder, {}, logger);
    ASSERT_TRUE(up.refused.empty());
    const TransferOutcome went = run_upload_job(*own, up, logger, progress, control);
    EXPECT_FALSE(went.stopped);
    // SFTP names the folder by its path on this machine; FTP below the served root.
    const QString on_disk = sftp ? server_folder : *root + server_folder;
    EXPECT_EQ(files_below(on_disk + "/pohon"), sent);
    EXPECT_EQ(last.files_done, 40);
    EXPECT_EQ(last.bytes_done, up.bytes());
    // Each of the 40 files must be logged exactly once.
    EXPECT_EQ(log.filter(QStringLiteral("UPLOAD: ")).size(), 40);
    const int extra_up = opened.load();
    EXPECT_GE(extra_up, 1);
    EXPECT_LE(extra_up, 3);
    // The limited server must give exactly one notice, with the used connection count in place of
    // %1. Every other server must give none.
    const QStringList told = log.filter(QStringLiteral("Server tidak menerima koneksi tambahan"));
    if (s.takes) {
        ASSERT_EQ(told.size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(told.front().startsWith(QStringLiteral("Server tidak menerima koneksi tambahan; transfer memakai %1 koneksi (")
                                                .arg(s.takes)))
            << told.front().toStdString();
    } else {
        EXPECT_TRUE(told.empty()) << told.join('\n').toStdString();
    }

    // And down again, into a fresh local folder.
    log.clear();
    // The log and the counter are reset, so the download is counted on its own.
    opened = 0;
    std::optional<RemoteEntry> folder;
    // The uploaded folder is found by listing server_folder, giving the entry the download plan
    // starts from.
    for (const RemoteEntry &e : own->listdir(server_folder))
        if (e.name == QLatin1String("pohon"))
            folder = e;
    ASSERT_TRUE(folder);
    const QString down = local.filePath("turun");
    ASSERT_TRUE(QDir().mkpath(down));
    // Plans the download of that folder entry through the own connection.
    const TransferJob job = plan_download_job(*own, {*folder}, logger);
    ASSERT_TRUE(job.refused.empty());
    const TransferOutcome came = run_download_job(*own, job, down, logger, progress, {}, control);
    EXPECT_FALSE(came.stopped);
    EXPECT_EQ(files_below(down + "/pohon"), sent);  // no part file left either
    EXPECT_EQ(log.filter(QStringLiteral("DOWNLOAD: ")).size(), 40);
    // The download must also open at least one extra connection.
    EXPECT_GE(opened.load(), 1);
    // The last progress report must have counted every byte of the planned job.
    EXPECT_EQ(last.bytes_done, job.bytes());
    // The own connection still answers: the extra ones closed, the window's stays.
    EXPECT_NO_THROW(own->listdir(server_folder));
}

// A download stopped while several files are under way leaves whole files under their names
// and the rest in part files; the same download started again finishes every file.
class ParallelStop : public ::testing::TestWithParam<Server> {};

TEST_P(ParallelStop, AStoppedDownloadIsFinishedByTheNextRun)
{
    const Server &s = GetParam();
    const bool sftp = QLatin1String(s.protocol) == QLatin1String("SFTP");
    const bool tls = QLatin1String(s.protocol) == QLatin1String("FTPS");
    const auto port = service_var(s.port_var);
    const auto user = service_var(sftp ? "KELVARIN_SSH_USER" : "KELVARIN_FTP_USER");
    const auto password = service_var(sftp ? "KELVARIN_SSH_PASSWORD" : "KELVARIN_FTP_PASSWORD");
    const auto root = service_var(sftp ? "KELVARIN_SSH_ROOT" : "KELVARIN_FTP_ROOT");
    if (!port || !user || !password || !root)
        GTEST_SKIP() << "services not running (tools/test starts them)";
    // A missing CA file here gives an empty SSL_CERT_FILE instead of a skip.
    if (!sftp)
        qputenv("SSL_CERT_FILE", service_var("KELVARIN_FTP_CA_FILE").value_or(QString()).toLocal8Bit());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    const QString host = tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
    // Unlike the upload test, open does not count the connections it makes.
    const auto open = [&]() -> std::shared_ptr<RemoteClientBase> {
        if (sftp)
            return std::make_shared<SFTPRemoteClient>(host, port->toInt(), *user, *password, true);
        return std::make_shared<FTPRemoteClient>(host, port->toInt(), *user, *password, tls);
    };
    auto own = open();

    // 16 files of 2 MiB on the server, written on disk where it serves them.
    const QString server_root = sftp ? *root : QStringLiteral("/");
    const QString name = QStringLiteral("parallel-stop-") + QLatin1String(s.name) + QLatin1Char('-') + QString::number(::getpid());
    const QString server_folder = remote_join(server_root, name);
    own->mkdir(server_folder);
    const QString on_disk = sftp ? server_folder : *root + server_folder;
    // Sixteen files of 2 MiB are written straight into the folder the server serves, with no
    // upload. Each is filled with its own letter and has '!' at offset i, so every file differs
    // from the others.
    for (int i = 0; i < 16; ++i) {
        QFile f(on_disk + QStringLiteral("/g%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(2 << 20, char('a' + i));
        bytes[i] = '!';
        f.write(bytes);
    }
    // Keys such as "g0.bin" are relative to the served folder, the same form the landed files get
    // below the download folder.
    const auto served = files_below(on_disk);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    TransferControl control;
    control.stop = stop;
    // The remembered list is kept in the temporary folder.
    control.remembered = std::make_shared<InterruptedTransfers>(local.filePath("data/interrupted.json"));
    control.account = QLatin1String(s.name);
    control.streams.streams = 4;
    control.streams.open = open;
    control.streams.set = std::make_shared<StreamSet>();
    std::mutex mutex;
    QStringList log;
    const auto logger = [&](const QString &line) {
        std::lock_guard lock(mutex);
        log << line;
    };
    // The user presses stop once 5 MiB have come.
    const auto progress = [&](const TransferCounts &c) {
        // exchange(true) returns the old flag, so only the first report past 5 MiB (5 << 20 =
        // 5242880 bytes) aborts the streams. Later reports find the flag already set.
        if (c.bytes_done > (5 << 20) && !stop->exchange(true))
            control.streams.set->abort_all();
    };
    std::optional<RemoteEntry> folder;
    // The folder entry is found by listing the served root, just as the plan needs it.
    for (const RemoteEntry &e : own->listdir(server_root))
        if (e.name == name)
            folder = e;
    ASSERT_TRUE(folder);
    const QString down = local.filePath("turun");
    ASSERT_TRUE(QDir().mkpath(down));
    const TransferJob job = plan_download_job(*own, {*folder}, logger);
    const TransferOutcome first = run_download_job(*own, job, down, logger, progress, {}, control);
    ASSERT_TRUE(first.stopped) << log.join('\n').toStdString();
    // Of the 32 MiB in total, the stop after 5 MiB must leave some files unfinished.
    EXPECT_LT(first.files_done, 16);
    // Whole files under their names, cut ones only in part files.
    const auto landed = files_below(down + "/" + name);
    int whole = 0;
    // Every landed file is either a served file with exactly its bytes, or a hidden part file
    // whose name starts with '.'.
    for (const auto &[path, bytes] : landed) {
        if (served.count(path)) {
            EXPECT_EQ(bytes, served.at(path)) << path.toStdString();
            ++whole;
        } else {
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) << path.toStdString();
        }
    }
    // The whole files counted on disk must match the files_done count the run reported.
    EXPECT_EQ(whole, first.files_done);

    // Started again, the same download finishes into the same folder.
    stop->store(false);
    control.streams.set = std::make_shared<StreamSet>();
    // A new own connection plans and runs the second download into the same local folder.
    auto again = open();
    const TransferJob second_job = plan_download_job(*again, {*folder}, logger);
    const TransferOutcome second =
        run_download_job(*again, second_job, down, logger, [](const TransferCounts &) {}, {}, control);
    EXPECT_FALSE(second.stopped);
    // After the second run the folder must hold exactly the served files, with no part file left.
    EXPECT_EQ(files_below(down + "/" + name), served) << log.join('\n').toStdString();
}

// Each instance is named after its server.
INSTANTIATE_TEST_SUITE_P(Servers, ParallelStreams, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.name); });
// A stop is the same on a server that takes fewer connections.
INSTANTIATE_TEST_SUITE_P(Servers, ParallelStop, ::testing::ValuesIn(kServers, kServers + 4),
                         [](const auto &info) { return std::string(info.param.name); });
