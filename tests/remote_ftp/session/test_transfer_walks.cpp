// The upload and download walks against a scripted in-memory server: counts, log lines,
// order, the top-level name rule, and server names that would escape the target folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include "files/error.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/transfer_walks.h"

using namespace kelvarin;

namespace {

// A server held in memory. Listings are given as written, names unchecked, so the walk's own
// check is what stands between a hostile name and the local disk.
class ScriptedClient : public RemoteClientBase {
public:
    QMap<QString, QByteArray> files;             // server path -> content
    QMap<QString, std::vector<RemoteEntry>> dirs;  // server path -> listing
    QStringList calls;
    bool mkdir_fails = false;

    std::vector<RemoteEntry> listdir(const QString &path) override
    {
        calls << QStringLiteral("listdir ") + path;
        if (!dirs.contains(path))
            throw Error(QStringLiteral("no such folder ") + path);
        return dirs.value(path);
    }
    void upload_file(const QString &local_path, const QString &remote_path, const ByteProgress &progress) override
    {
        calls << QStringLiteral("upload ") + remote_path;
        QFile f(local_path);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read ") + local_path);
        files[remote_path] = f.readAll();
        in_halves(files[remote_path].size(), progress);
    }
    void download_file(const QString &remote_path, const QString &local_path, const ByteProgress &progress) override
    {
        calls << QStringLiteral("download ") + remote_path;
        QDir().mkpath(QFileInfo(local_path).path());
        QFile f(local_path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Error(QStringLiteral("cannot write ") + local_path);
        f.write(files.value(remote_path));
        in_halves(files.value(remote_path).size(), progress);
    }
    // Two blocks per file, as a real copy loop reports them.
    static void in_halves(qint64 size, const ByteProgress &progress)
    {
        if (progress && size > 0) {
            progress(size / 2);
            progress(size);
        }
    }
    void remove_file(const QString &path) override
    {
        calls << QStringLiteral("remove_file ") + path;
        files.remove(path);
    }
    void remove_dir(const QString &path) override
    {
        calls << QStringLiteral("remove_dir ") + path;
        dirs.remove(path);
    }
    void mkdir(const QString &path) override
    {
        calls << QStringLiteral("mkdir ") + path;
        if (mkdir_fails)
            throw Error(QStringLiteral("550 exists"));
        dirs[path];
    }

    void add_file(const QString &folder, const QString &name, const QByteArray &content)
    {
        RemoteEntry e;
        e.path = folder + QLatin1Char('/') + name;  // as a careless server would address it
        e.name = name;
        e.size = content.size();
        dirs[folder].push_back(e);
        files[e.path] = content;
    }
    RemoteEntry add_dir(const QString &folder, const QString &name)
    {
        RemoteEntry e;
        e.path = remote_join(folder, name);
        e.name = name;
        e.is_dir = true;
        dirs[folder].push_back(e);
        dirs[e.path];
        return e;
    }
};

void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every path under root, relative, sorted.
QStringList tree_of(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

TEST(TransferNames, UniqueNameInSet)
{
    const struct {
        const char *name;
        QStringList used;  // case-folded
        const char *expected;
    } cases[] = {
        {"report.txt", {}, "report.txt"},
        {"report.txt", {"report.txt"}, "report - Copy 1.txt"},
        {"report.txt", {"report.txt", "report - copy 1.txt"}, "report - Copy 2.txt"},
        {"site", {"site", "site - copy 1"}, "site - Copy 2"},
        {"Makefile", {"makefile"}, "Makefile - Copy 1"},
        {".htaccess", {".htaccess"}, ".htaccess - Copy 1"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar - Copy 1.gz"},
        {"notes.", {"notes."}, "notes. - Copy 1"},
        {"Straße.txt", {"strasse.txt"}, "Straße - Copy 1.txt"},
    };
    for (const auto &c : cases) {
        const QSet<QString> used(c.used.begin(), c.used.end());
        EXPECT_EQ(unique_name_in_set(QString::fromUtf8(c.name), used), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(TransferWalks, UploadCountsFoldersAndFilesAndLogsFiles)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString tree = local.filePath("tree");
    write_file(tree + "/a.txt", "alpha");
    write_file(tree + "/.hidden", "secret");
    ASSERT_TRUE(QDir().mkpath(tree + "/empty"));

    for (const bool mkdir_fails : {false, true}) {
        ScriptedClient server;
        server.mkdir_fails = mkdir_fails;
        QStringList log;
        const int count = upload_job(server, {tree}, "/up", {}, [&](const QString &l) { log << l; }, {});
        EXPECT_EQ(count, 4);
        log.sort();
        EXPECT_EQ(log, (QStringList{"UPLOAD: " + tree + "/.hidden → /up/tree/.hidden",
                                    "UPLOAD: " + tree + "/a.txt → /up/tree/a.txt"}));
        EXPECT_EQ(server.files.value("/up/tree/a.txt"), "alpha");
        EXPECT_EQ(server.files.value("/up/tree/.hidden"), "secret");
        EXPECT_TRUE(server.calls.contains("mkdir /up/tree/empty"));
        // The folder is made before anything goes into it.
        EXPECT_EQ(server.calls.value(0), "mkdir /up/tree");
    }

    ScriptedClient server;
    EXPECT_EQ(upload_job(server, {tree + "/a.txt"}, "/", {}, {}, {}), 1);
    EXPECT_EQ(server.files.value("/a.txt"), "alpha");
    // A name taken on the server (case-folded) gets the first free copy name.
    EXPECT_EQ(upload_job(server, {tree + "/a.txt"}, "/", {"a.txt", "a - copy 1.txt"}, {}, {}), 1);
    EXPECT_EQ(server.files.value("/a - Copy 2.txt"), "alpha");
    EXPECT_THROW(upload_job(server, {local.filePath("gone")}, "/", {}, {}, {}), Error);
}

TEST(TransferWalks, DownloadWritesTheTreeInServerOrder)
{
    ScriptedClient server;
    const RemoteEntry logs = server.add_dir("/", "logs");
    server.add_file("/logs", "b.log", "bee");
    const RemoteEntry sub = server.add_dir("/logs", "old");
    server.add_file("/logs/old", "a.log", "ay");
    server.add_dir("/logs", "empty");

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // "logs" is taken on disk: the download goes beside it under the first free copy name.
    write_file(local.filePath("logs"), "mine");
    const QString target = local.filePath("logs - Copy 1");
    QStringList log;
    const int count = download_job(server, {logs}, local.path(), [&](const QString &l) { log << l; }, {});
    EXPECT_EQ(count, 5);
    EXPECT_EQ(log, (QStringList{"DOWNLOAD: /logs/b.log → " + target + "/b.log",
                                "DOWNLOAD: /logs/old/a.log → " + target + "/old/a.log"}));
    EXPECT_EQ(tree_of(local.path()),
              (QStringList{"logs", "logs - Copy 1", "logs - Copy 1/b.log", "logs - Copy 1/empty", "logs - Copy 1/old",
                           "logs - Copy 1/old/a.log"}));
    EXPECT_EQ(read_file(target + "/old/a.log"), "ay");
}

TEST(TransferWalks, HostileServerNamesEndTheDownloadWithNothingOutside)
{
    const char *hostile[] = {"..", ".", "", "a/b", "..\\notes.txt", "a\\b", "../escape.txt"};
    for (const char *name : hostile) {
        ScriptedClient server;
        const RemoteEntry top = server.add_dir("/", "logs");
        server.add_file("/logs", "ok.txt", "fine");
        server.add_file("/logs", QString::fromUtf8(name), "evil");
        server.add_file("/", "escape.txt", "evil");
        server.add_file("/", "notes.txt", "evil");

        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        try {
            download_job(server, {top}, local.filePath("dest"), {}, {});
            ADD_FAILURE() << "download of a listing with \"" << name << "\" was not refused";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Item server \""))) << e.message().toStdString();
            const QString shown = *name ? QString::fromUtf8(name) : QString();
            EXPECT_TRUE(e.message().contains(QLatin1Char('"') + shown + QLatin1Char('"')))
                << e.message().toStdString();
        }
        EXPECT_EQ(tree_of(local.path()), QStringList()) << name;
        EXPECT_FALSE(server.calls.join(' ').contains("download")) << name;
    }

    // The top-level entry, and an entry the access layer marked, are refused the same way.
    RemoteEntry top;
    top.name = "..";
    top.path = "/..";
    EXPECT_THROW(require_local_name(top), Error);
    RemoteEntry marked;
    marked.name = "x";
    marked.path = "/x";
    marked.name_problem = "nama memuat karakter kontrol";
    EXPECT_THROW(require_local_name(marked), Error);
    marked.name_problem.clear();
    EXPECT_NO_THROW(require_local_name(marked));
}

// The deletion goes children first, in the server's order; a listing holding a name that
// does not address its entry stops it before anything in that folder is removed.
TEST(TransferWalks, DeletionChildrenFirstAndHostileNamesStopIt)
{
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "top");
    server.add_file("/top", "b.txt", "b");
    server.add_dir("/top", "kosong");
    server.add_file("/top", "a.txt", "a");
    QStringList lines;
    std::vector<std::pair<int, int>> counts;
    EXPECT_EQ(delete_job(server, {top}, [&](const QString &l) { lines << l; },
                         [&](int done, int total, qint64, qint64) { counts.emplace_back(done, total); }),
              4);
    EXPECT_EQ(lines, (QStringList{"DELETE server: /top/b.txt", "RMDIR server: /top/kosong",
                                  "DELETE server: /top/a.txt", "RMDIR server: /top"}));
    // The tree is listed before the first removal, so every report knows the total.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), std::make_pair(0, 4));
    EXPECT_EQ(counts.back(), std::make_pair(4, 4));

    for (const char *name : {"..", ".", "", "a/b", "a\\b", "../escape.txt"}) {
        ScriptedClient hostile;
        const RemoteEntry folder = hostile.add_dir("/", "logs");
        hostile.add_file("/logs", "ok.txt", "fine");
        hostile.add_file("/logs", QString::fromUtf8(name), "evil");
        try {
            delete_job(hostile, {folder}, {}, {});
            ADD_FAILURE() << "deletion of a listing with \"" << name << "\" was not refused";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QLatin1Char('"') + QString::fromUtf8(name) + QLatin1Char('"')))
                << e.message().toStdString();
        }
        EXPECT_EQ(hostile.calls, QStringList{"listdir /logs"}) << name;
    }
}

namespace {

struct Report {
    int files_done;
    int files_total;
    qint64 bytes_done;
    qint64 bytes_total;
    bool operator==(const Report &) const = default;
};

}  // namespace

// Both walks plan the whole tree first, so every report carries the total; files are
// counted as they complete, with the bytes of the current one in between.
TEST(TransferWalks, ProgressCarriesTheTotalFromTheFirstReport)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString tree = local.filePath("tree");
    write_file(tree + "/sub/b.txt", "beta!!");
    ASSERT_TRUE(QDir().mkpath(tree + "/empty"));
    ScriptedClient up;
    std::vector<Report> reports;
    const auto record = [&](int d, int t, qint64 b, qint64 bt) { reports.push_back({d, t, b, bt}); };
    EXPECT_EQ(upload_job(up, {tree}, "/", {}, {}, record), 4);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 1, 0, 0}, {0, 1, 0, 6}, {0, 1, 3, 6}, {0, 1, 6, 6}, {1, 1, 6, 6}}));

    ScriptedClient down;
    const RemoteEntry logs = down.add_dir("/", "logs");
    down.add_file("/logs", "b.log", "bee");
    down.add_dir("/logs", "old");
    down.add_file("/logs/old", "a.log", "ay");
    reports.clear();
    QStringList calls_at_first;
    const QString target = local.filePath("down");
    EXPECT_EQ(download_job(down, {logs}, target, {},
                           [&](int d, int t, qint64 b, qint64 bt) {
                               if (reports.empty())
                                   calls_at_first = down.calls;
                               record(d, t, b, bt);
                           }),
              4);
    EXPECT_EQ(calls_at_first, (QStringList{"listdir /logs", "listdir /logs/old"}));
    EXPECT_EQ(reports, (std::vector<Report>{{0, 2, 0, 0}, {0, 2, 0, 3}, {0, 2, 1, 3}, {0, 2, 3, 3}, {1, 2, 3, 3},
                                            {1, 2, 0, 2}, {1, 2, 1, 2}, {1, 2, 2, 2}, {2, 2, 2, 2}}));

    // A refused name deep in the tree stops the download before its first file.
    down.add_file("/logs/old", "..", "evil");
    down.calls.clear();
    const QString second = local.filePath("second");
    EXPECT_THROW(download_job(down, {logs}, second, {}, {}), Error);
    EXPECT_FALSE(down.calls.join(' ').contains("download"));
    EXPECT_FALSE(QFileInfo::exists(second));
}
