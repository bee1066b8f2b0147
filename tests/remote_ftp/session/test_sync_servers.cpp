// Compare and sync against the real servers of tools/test: vsftpd (FTP without MLSD, times by
// MDTM), pyftpdlib (MLSD, MFMT), vsftpd over explicit TLS, and OpenSSH's SFTP. A tree of 60
// files is sent up, changed on one side, synchronised each way and compared again.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/session/sync_plan.h"
#include "remote_ftp/session/transfer_resume.h"

using namespace kelvarin;

namespace {

std::optional<QString> service_var(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return value;
    if (qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES"))
        ADD_FAILURE() << name << " is not set although the services run";
    return std::nullopt;
}

struct Server {
    const char *name;
    const char *port_var;  // nullptr: SFTP
    bool tls = false;
    const char *host = "127.0.0.1";
};

void PrintTo(const Server &server, std::ostream *out)
{
    *out << server.name;
}

const Server kServers[] = {
    {"vsftpd", "KELVARIN_FTP_VSFTPD_PORT"},
    {"pyftpdlib", "KELVARIN_FTP_PYFTPD_PORT"},
    {"vsftpdTls", "KELVARIN_FTP_VSFTPD_TLS_PORT", true, "localhost"},
    {"sftp", nullptr},
};

// A connected client and the local folder its server folder lives in, or nothing (skipped).
struct Connection {
    std::shared_ptr<RemoteClientBase> client;
    QString server_parent;  // the server path under which the test makes its folder
};

// A further connection of a sync's streams: no environment is changed, as several open at
// once on their own threads.
std::shared_ptr<RemoteClientBase> open_more(const Server &server)
{
    if (server.port_var)
        return std::make_shared<FTPRemoteClient>(QString::fromLatin1(server.host), qEnvironmentVariable(server.port_var).toInt(),
                                                 qEnvironmentVariable("KELVARIN_FTP_USER"),
                                                 qEnvironmentVariable("KELVARIN_FTP_PASSWORD"), server.tls);
    return std::make_shared<SFTPRemoteClient>(qEnvironmentVariable("KELVARIN_SSH_HOST", "127.0.0.1"),
                                              qEnvironmentVariable("KELVARIN_SSH_PORT").toInt(),
                                              qEnvironmentVariable("KELVARIN_SSH_USER"),
                                              qEnvironmentVariable("KELVARIN_SSH_PASSWORD"), true);
}

std::optional<Connection> connect_to(const Server &server, const QString &home)
{
    if (server.port_var) {
        const auto port = service_var(server.port_var);
        const auto user = service_var("KELVARIN_FTP_USER");
        const auto password = service_var("KELVARIN_FTP_PASSWORD");
        const auto ca = service_var("KELVARIN_FTP_CA_FILE");
        if (!port || !user || !password || !ca)
            return std::nullopt;
        qputenv("SSL_CERT_FILE", ca->toLocal8Bit());
        return Connection{std::make_shared<FTPRemoteClient>(QString::fromLatin1(server.host), port->toInt(), *user,
                                                            *password, server.tls),
                          QStringLiteral("/")};
    }
    const auto port = service_var("KELVARIN_SSH_PORT");
    const auto user = service_var("KELVARIN_SSH_USER");
    const auto password = service_var("KELVARIN_SSH_PASSWORD");
    const auto root = service_var("KELVARIN_SSH_ROOT");
    if (!port || !user || !password || !root)
        return std::nullopt;
    qputenv("HOME", home.toUtf8());
    qputenv("LOCALAPPDATA", home.toUtf8());
    return Connection{std::make_shared<SFTPRemoteClient>(service_var("KELVARIN_SSH_HOST").value_or("127.0.0.1"),
                                                         port->toInt(), *user, *password, true),
                      *root};
}

void write_file(const QString &path, const QByteArray &content, std::optional<double> modified = std::nullopt)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
    f.close();
    if (modified)
        ASSERT_TRUE(set_local_modified_time(path, *modified));
}

// The tree: 20 files at the top, 20 in a/, 10 in a/deep/, 10 in b/; each file's content
// names it, and its time lies a day back at an odd second.
QStringList make_tree(const QString &root, double day_ago)
{
    QStringList files;
    auto add = [&](const QString &folder, int count) {
        for (int i = 0; i < count; ++i) {
            const QString rel = (folder.isEmpty() ? QString() : folder + '/') + QStringLiteral("f%1.txt").arg(i);
            write_file(root + '/' + rel, "content of " + rel.toUtf8() + QByteArray(i * 37, 'x'), day_ago + i * 7 + 3);
            files << rel;
        }
    };
    add({}, 20);
    add(QStringLiteral("a"), 20);
    add(QStringLiteral("a/deep"), 10);
    add(QStringLiteral("b"), 10);
    return files;
}

// Relative paths of the items whose mark on the given side is `mark`.
QStringList marked(const CompareTree &tree, CompareMark mark, bool local_side)
{
    QStringList paths;
    for (const ComparedItem &item : tree.items)
        if ((local_side ? item.local_mark : item.server_mark) == mark)
            paths << item.relative;
    paths.sort();
    return paths;
}

// Items that are not the same on both sides, with their marks and rule.
QString differences(const CompareTree &tree)
{
    QStringList lines;
    for (const ComparedItem &item : tree.items)
        if (item.local_mark != CompareMark::Same || item.server_mark != CompareMark::Same)
            lines << item.relative + ": " + compare_mark_text(item.local_mark) + " / " +
                         compare_mark_text(item.server_mark) + " (" + item.rule + ")";
    return lines.join('\n');
}

QByteArray read_local(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class SyncServers : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && local_dir_.isValid() && scratch_.isValid());
        auto made = connect_to(GetParam(), home_.path());
        if (!made)
            GTEST_SKIP() << "services not running (tools/test starts them)";
        connection_ = *made;
        remote_root_ = remote_child(connection_.server_parent, QStringLiteral("sync-") + QString::number(::getpid()) +
                                                                    QLatin1Char('-') + GetParam().name);
        connection_.client->mkdir(remote_root_);
        local_ = local_dir_.path();
    }
    void TearDown() override
    {
        if (!connection_.client)
            return;
        try {
            delete_job(*connection_.client, {listed_root()}, {}, {});
        } catch (const Error &) {
        }
        connection_.client->close();
    }

    RemoteEntry listed_root()
    {
        for (const RemoteEntry &e : connection_.client->listdir(remote_parent(remote_root_)))
            if (e.path == remote_root_)
                return e;
        throw Error(QStringLiteral("test folder not listed"));
    }

    CompareTree compare()
    {
        return compare_trees(*connection_.client, local_, remote_root_, TimeRules{}, nullptr, {}, {});
    }

    // A sync as the window runs it: the copies over four connections.
    SyncOutcome sync(SyncDirection direction, bool delete_missing)
    {
        const SyncPlan plan = plan_sync(compare(), local_, remote_root_, {direction, delete_missing, true});
        return run_sync(
            *connection_.client, plan, {}, {}, nullptr,
            [server = GetParam()] { return open_more(server); }, 4);
    }

    // Sends the file with this content to the server path below the test folder.
    void put(const QString &relative, const QByteArray &content)
    {
        const QString path = scratch_.filePath(QStringLiteral("put.bin"));
        write_file(path, content);
        QString target = remote_root_;
        for (const QString &part : relative.split('/'))
            target = remote_child(target, part);
        connection_.client->upload_file(path, target);
    }

    void expect_all_same_and_nothing_left_to_send()
    {
        const CompareTree again = compare();
        EXPECT_TRUE(differences(again).isEmpty()) << differences(again).toStdString();
        for (const SyncDirection direction : {SyncDirection::ToServer, SyncDirection::ToLocal, SyncDirection::Both}) {
            const SyncPlan plan = plan_sync(again, local_, remote_root_, {direction, true, true});
            EXPECT_TRUE(plan.actions.empty()) << plan.summary().toStdString();
            EXPECT_EQ(run_sync(*connection_.client, plan, {}, {}, nullptr).bytes, 0);
        }
    }

    QTemporaryDir home_, local_dir_, scratch_;
    Connection connection_;
    QString remote_root_;
    QString local_;
};

}  // namespace

TEST_P(SyncServers, TreeComparedSynchronisedEachWayAndComparedAgainAsSame)
{
    const double day_ago = std::floor(double(QDateTime::currentSecsSinceEpoch()) / 60) * 60 - 86400;
    const QStringList files = make_tree(local_, day_ago);

    // Everything is local only at first, and goes up with its time.
    const CompareTree first = compare();
    EXPECT_EQ(marked(first, CompareMark::OnlyHere, true).size(), files.size() + 3);  // + a, a/deep, b
    SyncOutcome up = sync(SyncDirection::ToServer, false);
    EXPECT_EQ(up.times_not_kept, 0);
    EXPECT_FALSE(up.stopped);
    expect_all_same_and_nothing_left_to_send();

    // The server side changes: 5 files rewritten (now, so newer), 3 added (one in a new
    // folder), 2 removed.
    const QStringList changed = {"f1.txt", "f2.txt", "a/f3.txt", "a/deep/f4.txt", "b/f5.txt"};
    for (const QString &rel : changed)
        put(rel, "changed on the server: " + rel.toUtf8());
    const QStringList added = {"new1.txt", "a/new2.txt", "c/new3.txt"};
    connection_.client->mkdir(remote_child(remote_root_, QStringLiteral("c")));
    // The added files carry a time of their own, which a download must keep.
    const double added_time = day_ago + 1001;
    for (const QString &rel : added) {
        put(rel, "added on the server: " + rel.toUtf8());
        connection_.client->set_modified_time(remote_root_ + '/' + rel, added_time);
    }
    const QStringList removed = {"f7.txt", "a/deep/f8.txt"};
    for (const QString &rel : removed)
        connection_.client->remove_file(remote_root_ + '/' + rel);

    const CompareTree after_server = compare();
    QStringList expected_older = changed;
    expected_older.sort();
    EXPECT_EQ(marked(after_server, CompareMark::OlderHere, true), expected_older) << differences(after_server).toStdString();
    EXPECT_EQ(marked(after_server, CompareMark::OnlyHere, false), (QStringList{"a/new2.txt", "c", "c/new3.txt", "new1.txt"}));
    EXPECT_EQ(marked(after_server, CompareMark::OnlyHere, true), (QStringList{"a/deep/f8.txt", "f7.txt"}));

    // Server to local, removing what the server no longer holds.
    const SyncOutcome down = sync(SyncDirection::ToLocal, true);
    EXPECT_GT(down.bytes, 0);
    for (const QString &rel : changed)
        EXPECT_EQ(read_local(local_ + '/' + rel), "changed on the server: " + rel.toUtf8());
    for (const QString &rel : added) {
        EXPECT_EQ(read_local(local_ + '/' + rel), "added on the server: " + rel.toUtf8());
        EXPECT_EQ(QFileInfo(local_ + '/' + rel).lastModified().toSecsSinceEpoch(), qint64(added_time)) << rel.toStdString();
    }
    for (const QString &rel : removed)
        EXPECT_FALSE(QFileInfo::exists(local_ + '/' + rel)) << rel.toStdString();
    expect_all_same_and_nothing_left_to_send();

    // The local side changes: 5 rewritten an hour ahead, 3 added, 2 removed (one a folder).
    const double later = double(QDateTime::currentSecsSinceEpoch()) + 3600;
    const QStringList local_changed = {"f10.txt", "f11.txt", "a/f12.txt", "a/deep/f1.txt", "b/f2.txt"};
    for (const QString &rel : local_changed)
        write_file(local_ + '/' + rel, "changed here: " + rel.toUtf8(), later);
    for (const QString rel : {"up1.txt", "b/up2.txt", "d/up3.txt"})
        write_file(local_ + '/' + rel, "added here", later);
    ASSERT_TRUE(QFile::remove(local_ + "/f13.txt"));
    ASSERT_TRUE(QDir(local_ + "/c").removeRecursively());

    const CompareTree after_local = compare();
    QStringList expected_newer = local_changed;
    expected_newer.sort();
    EXPECT_EQ(marked(after_local, CompareMark::NewerHere, true), expected_newer) << differences(after_local).toStdString();

    const SyncOutcome up_again = sync(SyncDirection::ToServer, true);
    EXPECT_EQ(up_again.times_not_kept, 0);
    for (const QString rel : {"f13.txt", "c"}) {
        const auto listing = connection_.client->listdir(remote_root_);
        EXPECT_TRUE(std::none_of(listing.begin(), listing.end(), [&](const RemoteEntry &e) { return e.name == rel; }))
            << rel.toStdString();
    }
    EXPECT_EQ(connection_.client->read_bytes(remote_root_ + "/a/deep/f1.txt", 1000), "changed here: a/deep/f1.txt");
    expect_all_same_and_nothing_left_to_send();

    // Both ways: the newer side of each pair wins.
    write_file(local_ + "/f14.txt", "newer here", later + 600);
    put(QStringLiteral("f15.txt"), "newer on the server");
    write_file(local_ + "/f15.txt", QByteArray("older here"), day_ago);
    const SyncOutcome both = sync(SyncDirection::Both, false);
    EXPECT_EQ(connection_.client->read_bytes(remote_root_ + "/f14.txt", 1000), "newer here");
    EXPECT_EQ(read_local(local_ + "/f15.txt"), "newer on the server");
    EXPECT_EQ(both.done, 2);
    expect_all_same_and_nothing_left_to_send();
}

TEST_P(SyncServers, StopBetweenFilesLeavesWholeFilesAndTheNextSyncFinishes)
{
    const double day_ago = std::floor(double(QDateTime::currentSecsSinceEpoch()) / 60) * 60 - 86400;
    const QStringList files = make_tree(local_, day_ago);
    std::atomic<bool> stop{false};
    QStringList log;
    // The log line of the 10th upload asks for the stop, as a click would while it runs.
    const SyncPlan plan = plan_sync(compare(), local_, remote_root_, {SyncDirection::ToServer, false, true});
    int uploads = 0;
    const SyncOutcome stopped = run_sync(
        *connection_.client, plan,
        [&](const QString &line) {
            log << line;
            if (line.startsWith("UPLOAD: ") && ++uploads == 10)
                stop = true;
        },
        {}, &stop);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LT(stopped.done, int(plan.actions.size()));

    // What is on the server is whole: each file listed is the local one, byte for byte.
    const CompareTree middle = compare();
    EXPECT_TRUE(marked(middle, CompareMark::DifferentSize, true).isEmpty()) << differences(middle).toStdString();
    EXPECT_FALSE(marked(middle, CompareMark::OnlyHere, true).isEmpty());

    stop = false;
    sync(SyncDirection::ToServer, false);
    expect_all_same_and_nothing_left_to_send();
    for (const QString &rel : files.mid(0, 3))
        EXPECT_EQ(connection_.client->read_bytes(remote_root_ + '/' + rel, 100000), read_local(local_ + '/' + rel));
}

// A stop inside a large file, each way: the file under its name is the old one, the new
// bytes wait in a part file that no compare shows, and the next sync puts the new one in place.
TEST_P(SyncServers, StopInsideAFileLeavesTheOldFileAndAPartFile)
{
    const double day_ago = std::floor(double(QDateTime::currentSecsSinceEpoch()) / 60) * 60 - 86400;
    const QByteArray old_bytes(300000, 'o');
    QByteArray new_bytes(6 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < new_bytes.size(); ++i)
        new_bytes[i] = char((i * 7) & 0xff);
    for (const SyncDirection direction : {SyncDirection::ToServer, SyncDirection::ToLocal}) {
        const bool up = direction == SyncDirection::ToServer;
        SCOPED_TRACE(up ? "upload" : "download");
        const QString name = up ? QStringLiteral("naik.bin") : QStringLiteral("turun.bin");
        // The target side holds an old version, a day older than the source's.
        if (up) {
            write_file(local_ + '/' + name, new_bytes);
            put(name, old_bytes);
            connection_.client->set_modified_time(remote_child(remote_root_, name), day_ago);
        } else {
            put(name, new_bytes);
            write_file(local_ + '/' + name, old_bytes, day_ago);
        }
        const SyncPlan plan = plan_sync(compare(), local_, remote_root_, {direction, false, true});
        ASSERT_EQ(plan.count(up ? SyncAction::Upload : SyncAction::Download), 1) << plan.summary().toStdString();
        std::atomic<bool> stop{false};
        const SyncOutcome stopped = run_sync(
            *connection_.client, plan, {},
            [&](const TransferCounts &c) {
                if (c.file_done > (1 << 20))
                    stop = true;
            },
            &stop);
        EXPECT_TRUE(stopped.stopped);
        const QString server_file = remote_child(remote_root_, name);
        const QByteArray target = up ? connection_.client->read_bytes(server_file, 1 << 24) : read_local(local_ + '/' + name);
        EXPECT_EQ(target.size(), old_bytes.size());
        EXPECT_TRUE(target == old_bytes);
        const QString part_name = QFileInfo(download_part_path(name)).fileName();
        bool part_there = false;
        if (up) {
            // Asked by name: some servers leave names starting with a dot out of a listing.
            part_there = connection_.client->remote_file_size(remote_child(remote_root_, part_name)).value_or(0) > 0;
        } else {
            part_there = QFileInfo::exists(local_ + '/' + part_name);
        }
        EXPECT_TRUE(part_there);
        const CompareTree middle = compare();
        for (const ComparedItem &item : middle.items)
            EXPECT_FALSE(item.relative.contains(part_name)) << item.relative.toStdString();

        sync(direction, false);
        const QByteArray finished = up ? connection_.client->read_bytes(server_file, 1 << 24) : read_local(local_ + '/' + name);
        EXPECT_TRUE(finished == new_bytes);
    }
    expect_all_same_and_nothing_left_to_send();
}

INSTANTIATE_TEST_SUITE_P(Real, SyncServers, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.name); });
