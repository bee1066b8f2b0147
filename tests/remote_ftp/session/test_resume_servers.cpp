// Transfers cut by a proxy at a chosen byte on every real server of tools/test, then
// started again: the download leaves only its part file and continues it, the upload
// continues the partial file the server holds, and every byte is checked on disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

#include "files/error.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/transfer_walks.h"
#include "remote_ftp/cutting_proxy.h"

using namespace kelvarin;

namespace {

constexpr qint64 kFileSize = 3 * 1024 * 1024 + 12345;
constexpr qint64 kCutAt = 1000000;
// Past the first channel's window, so that the other channels carry part of the file.
constexpr qint64 kStripedCutAt = 2600000;

struct Server {
    const char *name;
    const char *protocol;  // FTP, FTPS or SFTP
    const char *port_var;
    const char *pasv_prefix;  // KELVARIN_FTP_{prefix}_PASV_MIN/MAX; null for SFTP
    bool offers_hash = false; // a continued file is compared with the server's checksum
    bool striped = false;     // uploads go over several channels, the cut falls after they opened
    bool ftp_account = false; // SFTP as the FTP account, in the FTP servers' root (chrooted)
};

const Server kServers[] = {
    {"vsftpd", "FTP", "KELVARIN_FTP_VSFTPD_PORT", "VSFTPD"},
    {"vsftpd_tls", "FTPS", "KELVARIN_FTP_VSFTPD_TLS_PORT", "VSFTPD_TLS"},
    {"pyftpdlib", "FTP", "KELVARIN_FTP_PYFTPD_PORT", "PYFTPD"},
    {"pyftpdlib_tls", "FTPS", "KELVARIN_FTP_PYFTPD_TLS_PORT", "PYFTPD"},
    {"proftpd_tls", "FTPS", "KELVARIN_FTP_PROFTPD_TLS_PORT", "PROFTPD", true},
    {"pureftpd_tls", "FTPS", "KELVARIN_FTP_PUREFTPD_TLS_PORT", "PUREFTPD"},
    {"openssh", "SFTP", "KELVARIN_SSH_PORT", nullptr},
    {"openssh_striped", "SFTP", "KELVARIN_SSH_PORT", nullptr, false, true},
    {.name = "proftpd_sftp", .protocol = "SFTP", .port_var = "KELVARIN_FTP_PROFTPD_SFTP_PORT", .pasv_prefix = nullptr,
     .offers_hash = true, .ftp_account = true},
};

std::optional<QString> service_var(const QString &name)
{
    const QString value = qEnvironmentVariable(name.toLatin1().constData());
    if (!value.isEmpty())
        return value;
    if (qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES"))
        ADD_FAILURE() << name.toStdString() << " is not set although the services run";
    return std::nullopt;
}

struct Account {
    QString user;
    QString password;
    QString root_on_disk;   // what the server serves, on this machine
    QString root_on_server; // the same folder as the server names it
};

std::shared_ptr<RemoteClientBase> connect_through(const Server &s, const Account &a, int port)
{
    if (QLatin1String(s.protocol) == QLatin1String("SFTP")) {
        auto client = std::make_shared<SFTPRemoteClient>("127.0.0.2", port, a.user, a.password, true);
        if (s.striped)
            client->set_striping(256 * 1024, 3);
        return client;
    }
    return std::make_shared<FTPRemoteClient>("127.0.0.2", port, a.user, a.password,
                                             QLatin1String(s.protocol) == QLatin1String("FTPS"), true,
                                             std::chrono::milliseconds(15000));
}

QByteArray random_bytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(0x4b656c76);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class CutAndResume : public ::testing::TestWithParam<Server> {};

TEST_P(CutAndResume, EveryByteArrivesAfterTheCut)
{
    const Server &s = GetParam();
    const bool sftp = QLatin1String(s.protocol) == QLatin1String("SFTP");
    const auto port = service_var(s.port_var);
    const bool ssh_account = sftp && !s.ftp_account;
    const auto user = service_var(ssh_account ? "KELVARIN_SSH_USER" : "KELVARIN_FTP_USER");
    const auto password = service_var(ssh_account ? "KELVARIN_SSH_PASSWORD" : "KELVARIN_FTP_PASSWORD");
    const auto root = service_var(ssh_account ? "KELVARIN_SSH_ROOT" : "KELVARIN_FTP_ROOT");
    if (!port || !user || !password || !root)
        GTEST_SKIP() << "services not running (tools/test starts them)";
    int pasv_min = 0;
    int pasv_max = 0;
    if (!sftp) {
        const auto ca = service_var("KELVARIN_FTP_CA_FILE");
        const auto lo = service_var(QStringLiteral("KELVARIN_FTP_%1_PASV_MIN").arg(QLatin1String(s.pasv_prefix)));
        const auto hi = service_var(QStringLiteral("KELVARIN_FTP_%1_PASV_MAX").arg(QLatin1String(s.pasv_prefix)));
        if (!ca || !lo || !hi)
            GTEST_SKIP() << "FTP services without passive port ranges";
        qputenv("SSL_CERT_FILE", ca->toLocal8Bit());
        pasv_min = lo->toInt();
        pasv_max = hi->toInt();
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());  // the SFTP client's known hosts
    const Account account{*user, *password, *root, ssh_account ? *root : QStringLiteral("/")};
    const QString folder = QStringLiteral("resume-") + QLatin1String(s.name) + QLatin1Char('-') + QString::number(::getpid());
    const QString server_folder = remote_join(account.root_on_server, folder);
    const QString disk_folder = account.root_on_disk + "/" + folder;
    const QByteArray content = random_bytes(kFileSize);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    auto state = std::make_shared<std::atomic<bool>>(false);
    TransferControl control;
    control.stop = state;
    control.remembered = std::make_shared<InterruptedTransfers>(local.filePath("data/interrupted.json"));
    control.account = QLatin1String(s.name);
    QStringList log;
    const auto logger = [&](const QString &l) { log << l; };

    // The server folder is made by the server's own user, so uploads may write there.
    {
        CuttingProxy proxy(port->toInt(), pasv_min, pasv_max, std::nullopt);
        connect_through(s, account, proxy.port())->mkdir(server_folder);
    }
    {
        QFile f(disk_folder + "/big.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QFile::setPermissions(disk_folder + "/big.bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                                                        | QFile::ReadGroup | QFile::WriteOther | QFile::WriteGroup);
    const QString downloads = local.filePath("down");
    ASSERT_TRUE(QDir().mkpath(downloads));

    // Download, cut: only the part file holds what came.
    RemoteEntry entry;
    {
        CuttingProxy proxy(port->toInt(), pasv_min, pasv_max, s.striped ? kStripedCutAt : kCutAt);
        auto client = connect_through(s, account, proxy.port());
        for (const RemoteEntry &e : client->listdir(server_folder))
            if (e.name == QLatin1String("big.bin"))
                entry = e;
        ASSERT_EQ(entry.size, kFileSize);
        const TransferJob job = plan_download_job(*client, {entry}, logger);
        EXPECT_THROW(run_download_job(*client, job, downloads, logger, {}, {}, control), Error);
    }
    const QString final_path = downloads + "/big.bin";
    EXPECT_FALSE(QFileInfo::exists(final_path));
    const qint64 part_size = QFileInfo(download_part_path(final_path)).size();
    EXPECT_GT(part_size, 0);
    EXPECT_LT(part_size, kFileSize);

    // Started again: the part file goes on and takes the name once it is whole.
    log.clear();
    {
        CuttingProxy proxy(port->toInt(), pasv_min, pasv_max, std::nullopt);
        auto client = connect_through(s, account, proxy.port());
        const TransferJob job = plan_download_job(*client, {entry}, logger);
        const TransferOutcome outcome = run_download_job(*client, job, downloads, logger, {}, {}, control);
        EXPECT_EQ(outcome.files_done, 1);
        client->close();
    }
    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains("DOWNLOAD (dilanjutkan): " + entry.path)) << all.toStdString();
    EXPECT_TRUE(all.contains(s.offers_hash ? "Diperiksa: ukuran dan " : "Diperiksa: ukuran ")) << all.toStdString();
    EXPECT_TRUE(read_all(final_path) == content) << "download differs after resume";
    EXPECT_FALSE(QFileInfo::exists(download_part_path(final_path)));

    // Upload, cut: the server holds part of it under its name and the message says so.
    const QString upload_source = local.filePath("up.bin");
    {
        QFile f(upload_source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    {
        CuttingProxy proxy(port->toInt(), pasv_min, pasv_max, s.striped ? kStripedCutAt : kCutAt);
        auto client = connect_through(s, account, proxy.port());
        const TransferJob job = plan_upload_job({upload_source}, server_folder, {}, logger);
        try {
            run_upload_job(*client, job, logger, {}, control);
            ADD_FAILURE() << "the cut did not fail the upload";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains("Server menyimpan file sebagian")) << e.message().toStdString();
        }
    }
    // What the server wrote before the link dropped; a server may also have kept nothing.
    const qint64 partial = QFileInfo(disk_folder + "/up.bin").size();
    EXPECT_LT(partial, kFileSize);
    // What the run knew to be held can be less than the server shows (blocks over several
    // channels land out of order): the bytes past it are not trusted. Here they are spoiled.
    if (partial > 2) {
        std::vector<InterruptedTransfer> records = control.remembered->load();
        ASSERT_EQ(records.size(), 1u);
        records.front().done = partial / 2;
        control.remembered->remember(records.front());
        QFile f(disk_folder + "/up.bin");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(partial / 2));
        f.write(QByteArray(partial - partial / 2, '\0'));
    }

    log.clear();
    {
        CuttingProxy proxy(port->toInt(), pasv_min, pasv_max, std::nullopt);
        auto client = connect_through(s, account, proxy.port());
        // The listing shows the partial file: the same upload goes into it.
        const TransferJob job = plan_upload_job({upload_source}, server_folder, {"up.bin", "big.bin"}, logger, {},
                                                control.remembered->load());
        run_upload_job(*client, job, logger, {}, control);
        client->close();
    }
    const QString up_log = log.join('\n');
    // Over several channels the server may hold later blocks without earlier ones: the upload
    // goes on from the last byte confirmed without a gap, which may be the start.
    if (!s.striped)
        EXPECT_TRUE(up_log.contains(partial > 0 ? "UPLOAD (dilanjutkan): " : "UPLOAD: ")) << up_log.toStdString();
    if (up_log.contains("UPLOAD (dilanjutkan): "))
        EXPECT_TRUE(up_log.contains(s.offers_hash ? "Diperiksa: ukuran dan " : "Diperiksa: ukuran ")) << up_log.toStdString();
    EXPECT_FALSE(up_log.contains(" - Copy ")) << up_log.toStdString();
    EXPECT_TRUE(read_all(disk_folder + "/up.bin") == content) << "upload differs after resume";
    EXPECT_TRUE(control.remembered->load().empty());

    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(disk_folder).toStdString(), ec);
}

INSTANTIATE_TEST_SUITE_P(Servers, CutAndResume, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.name); });
