// The upload, download and deletion walks against a scripted in-memory server: counts, log
// lines, order, names that would escape the target folder, limits, loops and links.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <optional>

#include "files/error.h"
#include "remote_ftp/access/ftp_protocol.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/folder_compare.h"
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
    // What folder_identity answers per path, as a server resolving links would.
    QMap<QString, QString> identities;

    QString folder_identity(const QString &path) override { return identities.value(path); }

    // Called before each listing, so a test can act in the middle of a walk.
    std::function<void(const QString &path)> before_listing;
    // Listing several folders fails as a whole, as a connection that broke does.
    bool listings_fail_together = false;

    std::vector<ServerListing> list_folders(const std::vector<QString> &paths) override
    {
        if (!listings_fail_together)
            return RemoteClientBase::list_folders(paths);
        std::vector<ServerListing> listings;
        for (const QString &path : paths)
            listings.push_back({listdir(path), std::nullopt});
        return listings;
    }

    std::vector<RemoteEntry> listdir(const QString &path) override
    {
        if (before_listing)
            before_listing(path);
        calls << QStringLiteral("listdir ") + path;
        if (!dirs.contains(path))
            throw Error(QStringLiteral("no such folder ") + path);
        return dirs.value(path);
    }
    // Cuts the next transfer after this many bytes of it, as a dropped connection would.
    qint64 cut_after = -1;
    std::optional<RemoteHash> hash;  // what remote_hash answers
    bool refuses_offset = false;     // as an FTP server without REST

    void refuse_offset(qint64 offset) const
    {
        if (offset > 0 && refuses_offset)
            throw ftp::ReplyError({QStringLiteral("502"), QStringLiteral("502 REST not implemented.")});
    }

    void upload_file_at(const QString &local_path, const QString &remote_path, qint64 offset,
                        const ByteProgress &progress) override
    {
        calls << QStringLiteral("upload ") + remote_path + (offset ? QStringLiteral(" @") + QString::number(offset) : QString());
        refuse_offset(offset);
        QFile f(local_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            throw Error(QStringLiteral("cannot read ") + local_path);
        if (offset > files.value(remote_path).size())
            throw Error(QStringLiteral("offset past the end"));
        files[remote_path] = files.value(remote_path).left(offset);
        move(f.readAll(), files[remote_path], offset, progress);
    }
    void download_file_at(const QString &remote_path, const QString &local_path, qint64 offset,
                          const ByteProgress &progress) override
    {
        calls << QStringLiteral("download ") + remote_path + (offset ? QStringLiteral(" @") + QString::number(offset) : QString());
        refuse_offset(offset);
        QDir().mkpath(QFileInfo(local_path).path());
        QFile f(local_path);
        if (!f.open(offset ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate) || f.size() < offset
            || !f.resize(offset) || !f.seek(offset))
            throw Error(QStringLiteral("cannot write ") + local_path);
        QByteArray landed(offset, '\0');
        const auto keep = qScopeGuard([&] { f.write(landed.mid(offset)); });
        move(files.value(remote_path).mid(offset), landed, offset, progress);
    }
    std::optional<qint64> remote_file_size(const QString &path) override
    {
        if (!files.contains(path))
            return std::nullopt;
        return files.value(path).size();
    }
    bool can_resume_upload() override { return true; }
    std::optional<RemoteHash> remote_hash(const QString &) override { return hash; }

    // Two blocks per call, as a real copy loop reports them; a cut keeps what came before it.
    void move(const QByteArray &bytes, QByteArray &into, qint64 offset, const ByteProgress &progress)
    {
        const qsizetype half = bytes.size() / 2;
        for (const QByteArray &block : {bytes.left(half), bytes.mid(half)}) {
            if (block.isEmpty())
                continue;
            if (cut_after >= 0 && into.size() - offset + block.size() > cut_after) {
                into += block.left(cut_after - (into.size() - offset));
                cut_after = -1;
                if (progress)
                    progress(into.size());
                throw Error(QStringLiteral("connection reset by peer"));
            }
            into += block;
            if (progress)
                progress(into.size());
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

// Every refused name of the tree is gathered, each named by its path, before anything is
// written; the rest can go on without them.
TEST(TransferWalks, HostileServerNamesAreGatheredAndNothingIsWritten)
{
    const char *hostile[] = {"..", ".", "", "a/b", "..\\notes.txt", "a\\b", "../escape.txt"};
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "logs");
    server.add_file("/logs", "ok.txt", "fine");
    server.add_dir("/logs", "deep");
    server.add_file("/logs/deep", "fine.txt", "fine too");
    for (const char *name : hostile) {
        server.add_file("/logs", QString::fromUtf8(name), "evil");
        server.add_file("/logs/deep", QString::fromUtf8(name), "evil");
    }
    server.add_file("/", "escape.txt", "evil");
    server.add_file("/", "notes.txt", "evil");

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    try {
        download_job(server, {top}, local.filePath("dest"), {}, {});
        ADD_FAILURE() << "hostile names were not refused";
    } catch (const RefusedItemsError &e) {
        ASSERT_EQ(e.items().size(), 2 * std::size(hostile));
        for (const RefusedItem &item : e.items())
            EXPECT_FALSE(item.reason.isEmpty()) << item.name.toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("14 item tidak dapat diproses:"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("\nItem \"a/b\" di \"/logs/deep\": nama memuat")))
            << e.message().toStdString();
    }
    EXPECT_EQ(tree_of(local.path()), QStringList());
    EXPECT_FALSE(server.calls.join(' ').contains("download"));

    // "Lewati yang ditolak": the same plan runs without them.
    const TransferJob job = plan_download_job(server, {top}, {});
    EXPECT_EQ(job.refused.size(), 2 * std::size(hostile));
    EXPECT_EQ(run_download_job(server, job, local.path(), {}, {}).count, 4);
    EXPECT_EQ(tree_of(local.path()), (QStringList{"logs", "logs/deep", "logs/deep/fine.txt", "logs/ok.txt"}));

    // The top-level entry, and an entry the access layer marked, are refused the same way.
    RemoteEntry dots;
    dots.name = "..";
    dots.path = "/..";
    EXPECT_THROW(require_local_name(dots), Error);
    RemoteEntry marked;
    marked.name = "x";
    marked.path = "/x";
    marked.name_problem = "nama memuat karakter kontrol";
    EXPECT_THROW(require_local_name(marked), Error);
    EXPECT_THROW(download_job(server, {marked}, local.path(), {}, {}), RefusedItemsError);
    marked.name_problem.clear();
    EXPECT_NO_THROW(require_local_name(marked));

    // The box lists the first 20 and counts the rest.
    std::vector<RefusedItem> many(23, RefusedItem{"/", "x", false, "alasan"});
    const QStringList lines = refused_items_text(many).split('\n');
    EXPECT_EQ(lines.size(), 22);
    EXPECT_EQ(lines.first(), "23 item tidak dapat diproses:");
    EXPECT_EQ(lines.last(), "… dan 3 item lainnya.");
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
                         [&](const TransferCounts &c) { counts.emplace_back(c.files_done, c.files_total); }),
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
        } catch (const RefusedItemsError &e) {
            // The name, and its folder, which could not be emptied.
            ASSERT_EQ(e.items().size(), 2u) << name;
            EXPECT_EQ(e.items()[1].name, "logs");
            EXPECT_TRUE(e.items()[1].is_dir);
        }
        EXPECT_EQ(hostile.calls, QStringList{"listdir /logs"}) << name;
        // Skipping the refused ones removes the rest and leaves the folder.
        const DeleteJob job = plan_delete_job(hostile, {folder}, {});
        EXPECT_EQ(run_delete_job(hostile, job, {}, {}).count, 1) << name;
        EXPECT_TRUE(hostile.calls.contains("remove_file /logs/ok.txt"));
        EXPECT_FALSE(hostile.calls.join(' ').contains("remove_dir")) << name;
    }
}

namespace {

using Report = TransferCounts;

}  // namespace

// Both walks plan the whole tree first, so every report carries the totals of files and
// bytes; files are counted as they complete, the bytes of the job and of the current file
// as they move.
TEST(TransferWalks, ProgressCarriesTheTotalFromTheFirstReport)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString tree = local.filePath("tree");
    write_file(tree + "/sub/b.txt", "beta!!");
    ASSERT_TRUE(QDir().mkpath(tree + "/empty"));
    ScriptedClient up;
    std::vector<Report> reports;
    const auto record = [&](const TransferCounts &c) { reports.push_back(c); };
    EXPECT_EQ(upload_job(up, {tree}, "/", {}, {}, record), 4);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 1, 0, 6, 0, 0},
                                            {0, 1, 0, 6, 0, 6},
                                            {0, 1, 3, 6, 3, 6},
                                            {0, 1, 6, 6, 6, 6},
                                            {1, 1, 6, 6, 0, 0}}));

    ScriptedClient down;
    const RemoteEntry logs = down.add_dir("/", "logs");
    down.add_file("/logs", "b.log", "bee");
    down.add_dir("/logs", "old");
    down.add_file("/logs/old", "a.log", "ay");
    reports.clear();
    QStringList calls_at_first;
    const QString target = local.filePath("down");
    EXPECT_EQ(download_job(down, {logs}, target, {},
                           [&](const TransferCounts &c) {
                               if (reports.empty())
                                   calls_at_first = down.calls;
                               record(c);
                           }),
              4);
    EXPECT_EQ(calls_at_first, (QStringList{"listdir /logs", "listdir /logs/old"}));
    EXPECT_EQ(reports, (std::vector<Report>{{0, 2, 0, 5, 0, 0},
                                            {0, 2, 0, 5, 0, 3},
                                            {0, 2, 1, 5, 1, 3},
                                            {0, 2, 3, 5, 3, 3},
                                            {1, 2, 3, 5, 0, 0},
                                            {1, 2, 3, 5, 0, 2},
                                            {1, 2, 4, 5, 1, 2},
                                            {1, 2, 5, 5, 2, 2},
                                            {2, 2, 5, 5, 0, 0}}));

    // A refused name deep in the tree stops the download before its first file.
    down.add_file("/logs/old", "..", "evil");
    down.calls.clear();
    const QString second = local.filePath("second");
    EXPECT_THROW(download_job(down, {logs}, second, {}, {}), RefusedItemsError);
    EXPECT_FALSE(down.calls.join(' ').contains("download"));
    EXPECT_FALSE(QFileInfo::exists(second));
}

namespace {

// A server whose tree never ends: every folder holds "d" and a file, however deep.
class EndlessClient : public ScriptedClient {
public:
    int width = 1;  // folders per level
    std::vector<RemoteEntry> listdir(const QString &path) override
    {
        ++listings;
        std::vector<RemoteEntry> out;
        for (int i = 0; i < width; ++i) {
            RemoteEntry d;
            d.name = width == 1 ? dir_name : dir_name + QString::number(i);
            d.path = remote_child(path, d.name);
            d.is_dir = true;
            out.push_back(d);
        }
        RemoteEntry f;
        f.name = name_of_file;
        f.path = remote_child(path, f.name);
        f.size = 1;
        out.push_back(f);
        return out;
    }
    QString name_of_file = QStringLiteral("f.txt");
    QString dir_name = QStringLiteral("d");
    int listings = 0;
};

}  // namespace

// Whatever the server lists, a plan stops at its limits with a message naming the folder
// and the limit, before anything is written.
TEST(TransferWalks, LimitsStopThePlanBeforeAnythingIsWritten)
{
    const struct {
        const char *what;
        int width;
        WalkLimits limits;
        const char *expected;  // in the message
    } cases[] = {
        {"depth", 1, WalkLimits{}, "lebih dari 256 tingkat folder"},
        {"items", 3, WalkLimits{256, 500}, "lebih dari 500 item"},
        {"listing bytes", 3, WalkLimits{256, 1000000, 64 * 1024}, "daftar folder melebihi 64.0 KB"},
    };
    for (const auto &c : cases) {
        EndlessClient server;
        server.width = c.width;
        RemoteEntry top;
        top.name = "w";
        top.path = "/w";
        top.is_dir = true;
        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        try {
            const TransferJob job = plan_download_job(server, {top}, {}, c.limits);
            ADD_FAILURE() << c.what << ": the plan ended with " << job.plans.size() << " plans";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().startsWith("Penelusuran dihentikan di folder \"/w/")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.expected))) << e.message().toStdString();
        }
        try {
            const DeleteJob job = plan_delete_job(server, {top}, {}, c.limits);
            ADD_FAILURE() << c.what << ": the deletion plan ended";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.expected))) << e.message().toStdString();
        }
        EXPECT_FALSE(server.calls.join(' ').contains("download")) << c.what;
        EXPECT_FALSE(server.calls.join(' ').contains("remove")) << c.what;
    }
    // The depth limit counts levels below the selected folder: 256 are fine.
    EndlessClient shallow;
    RemoteEntry top;
    top.name = "w";
    top.path = "/w";
    top.is_dir = true;
    EXPECT_THROW(plan_download_job(shallow, {top}, {}, WalkLimits{3}), Error);
    EXPECT_EQ(shallow.listings, 3);

    // Long names that fit one by one but not as one local path: refused before writing.
    EndlessClient wordy;
    wordy.dir_name = QString(200, QLatin1Char('n'));
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    try {
        download_job(wordy, {top}, local.path(), {}, {});
        ADD_FAILURE() << "a path over the local limit was planned";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("jalur lokal akan lebih dari 4095 byte")) << e.message().toStdString();
    }
    EXPECT_EQ(tree_of(local.path()), QStringList());
}

// A folder reached again, through a link to an ancestor or to a folder walked already, is
// skipped with a log line; every file is written once. A link that leads nowhere is
// skipped, a link to a file is a file.
TEST(TransferWalks, LoopsAndLinksEndWithOneCopyOfEachFile)
{
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "loop");
    server.add_file("/loop", "file.txt", "one");
    server.add_dir("/loop", "sub");
    server.add_dir("/loop/sub", "up");    // -> ..
    server.add_dir("/loop/sub", "self");  // -> .
    server.add_dir("/loop/sub", "to-other");
    server.add_dir("/loop", "other");
    server.add_file("/loop/other", "o.txt", "other");
    server.dirs["/loop/sub/to-other"] = server.dirs["/loop/other"];
    server.files["/loop/sub/to-other/o.txt"] = "other";
    RemoteEntry dangling;
    dangling.name = "nowhere";
    dangling.path = "/loop/sub/nowhere";
    dangling.is_link = true;
    dangling.link_broken = true;
    server.dirs["/loop/sub"].push_back(dangling);
    RemoteEntry to_file;
    to_file.name = "to-file";
    to_file.path = "/loop/sub/to-file";
    to_file.is_link = true;
    to_file.size = 3;
    server.dirs["/loop/sub"].push_back(to_file);
    server.files["/loop/sub/to-file"] = "one";
    // What the server tells of each folder's identity: links resolved.
    server.identities = {{"/loop", "/loop"}, {"/loop/sub", "/loop/sub"}, {"/loop/sub/up", "/loop"},
                         {"/loop/sub/self", "/loop/sub"}, {"/loop/sub/to-other", "/loop/other"},
                         {"/loop/other", "/loop/other"}};
    // Without identities the same tree would go on until the depth limit; the up/self
    // listings repeat their parents' to show it.
    server.dirs["/loop/sub/up"] = server.dirs["/loop"];
    server.dirs["/loop/sub/self"] = server.dirs["/loop/sub"];

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QStringList log;
    download_job(server, {top}, local.path(), [&](const QString &l) { log << l; }, {});
    EXPECT_EQ(tree_of(local.path()),
              (QStringList{"loop", "loop/file.txt", "loop/sub", "loop/sub/to-file", "loop/sub/to-other",
                           "loop/sub/to-other/o.txt"}));
    EXPECT_EQ(read_file(local.filePath("loop/sub/to-file")), "one");
    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains("Dilewati: \"/loop/sub/up\" menunjuk ke folder di atasnya sendiri (putaran)")) << all.toStdString();
    EXPECT_TRUE(all.contains("Dilewati: \"/loop/sub/self\" menunjuk ke folder di atasnya sendiri (putaran)"));
    EXPECT_TRUE(all.contains("Dilewati: \"/loop/other\" menunjuk ke folder yang sudah ditelusuri (tautan)"));
    EXPECT_TRUE(all.contains("Dilewati: tautan \"/loop/sub/nowhere\" tidak menunjuk ke item yang ada"));

    // A deletion removes each link itself and walks nothing twice.
    server.calls.clear();
    delete_job(server, {top}, {}, {});
    const QStringList removed = server.calls.filter(QRegularExpression("^remove"));
    EXPECT_EQ(removed, (QStringList{"remove_file /loop/file.txt", "remove_file /loop/sub/up", "remove_file /loop/sub/self",
                                    "remove_file /loop/sub/to-other", "remove_file /loop/sub/nowhere",
                                    "remove_file /loop/sub/to-file", "remove_dir /loop/sub", "remove_file /loop/other/o.txt",
                                    "remove_dir /loop/other", "remove_dir /loop"}));
}

// Names are used exactly as listed (blanks at either end kept); a name twice in a listing
// is refused, never merged; a name too long for a local file is refused; a folder that
// cannot be listed is refused as a folder; bidirectional controls are shown escaped.
TEST(TransferWalks, ExactNamesDuplicatesAndUnlistableFolders)
{
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "names");
    server.add_file("/names", " leading.txt", "lead");
    server.add_file("/names", "trailing.txt ", "trail");
    server.add_file("/names", "twice.txt", "first");
    server.add_file("/names", "twice.txt", "second");
    server.add_file("/names", QString(256, QLatin1Char('x')), "long");
    const QString rlo = QStringLiteral("invoice\u202Etxt.exe");
    server.add_file("/names", rlo, "rlo");
    RemoteEntry locked;
    locked.name = "locked";
    locked.path = "/names/locked";
    locked.is_dir = true;
    server.dirs["/names"].push_back(locked);  // no listing: the server refuses it

    const TransferJob job = plan_download_job(server, {top}, {});
    QStringList refused;
    for (const RefusedItem &item : job.refused)
        refused << refused_item_line(item);
    ASSERT_EQ(refused.size(), 4) << refused.join('\n').toStdString();
    EXPECT_EQ(refused[0], "Item \"twice.txt\" di \"/names\": nama yang sama muncul lebih dari sekali dalam daftar folder");
    EXPECT_EQ(refused[1], refused[0]);
    EXPECT_TRUE(refused[2].contains("lebih dari 255 byte"));
    EXPECT_EQ(refused[3], "Folder \"locked\" di \"/names\": folder tidak dapat dibuka (no such folder /names/locked)");

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QStringList log;
    EXPECT_EQ(run_download_job(server, job, local.path(), [&](const QString &l) { log << l; }, {}).count, 4);
    EXPECT_EQ(read_file(local.filePath("names/ leading.txt")), "lead");
    EXPECT_EQ(read_file(local.filePath("names/trailing.txt ")), "trail");
    EXPECT_EQ(read_file(local.filePath("names/") + rlo), "rlo");
    EXPECT_TRUE(server.calls.contains("download /names/trailing.txt "));
    EXPECT_TRUE(log.join('\n').contains("invoice\\u202Etxt.exe")) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains(QChar(0x202E)));
    EXPECT_EQ(printable_name(QStringLiteral("a\u2066b\u2069c\u202A")), "a\\u2066b\\u2069c\\u202A");
}

// A failure names its item, our text first and the server's after it.
TEST(TransferWalks, FailuresNameTheirItem)
{
    class Refusing : public ScriptedClient {
    public:
        void download_file_at(const QString &, const QString &, qint64, const ByteProgress &) override
        {
            throw Error("550 Failed to open file.");
        }
        void remove_file(const QString &) override { throw Error("Permission denied"); }
    } server;
    const RemoteEntry top = server.add_dir("/", "box");
    server.add_file("/box", "a.txt", "a");
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    try {
        download_job(server, {top}, local.path(), {}, {});
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), "Gagal mengunduh \"/box/a.txt\": 550 Failed to open file.");
    }
    try {
        delete_job(server, {top}, {}, {});
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), "Gagal menghapus \"/box/a.txt\": Permission denied");
    }
}

// A local tree with a link to its ancestor and a dangling link uploads each file once.
TEST(TransferWalks, UploadFollowsLinksOnce)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString tree = local.filePath("tree");
    write_file(tree + "/a.txt", "alpha");
    ASSERT_TRUE(QDir().mkpath(tree + "/sub"));
    ASSERT_TRUE(QFile::link("..", tree + "/sub/up"));
    ASSERT_TRUE(QFile::link("nowhere", tree + "/sub/dangling"));
    ASSERT_TRUE(QFile::link("../a.txt", tree + "/sub/to-file"));
    ScriptedClient server;
    QStringList log;
    upload_job(server, {tree}, "/up", {}, [&](const QString &l) { log << l; }, {});
    EXPECT_EQ(server.files.keys(), (QStringList{"/up/tree/a.txt", "/up/tree/sub/to-file"}));
    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains("menunjuk ke folder di atasnya sendiri (putaran)")) << all.toStdString();
    EXPECT_TRUE(all.contains("tidak menunjuk ke item yang ada")) << all.toStdString();
}

namespace {

// A job's control with a record file of its own and a stop flag the test sets.
struct Control {
    QTemporaryDir data;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    TransferControl control;
    Control()
    {
        control.stop = stop;
        control.remembered = std::make_shared<InterruptedTransfers>(data.filePath("interrupted.json"));
        control.account = "sftp://me@example:22";
    }
    std::vector<InterruptedTransfer> records() const { return control.remembered->load(); }
};

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

}  // namespace

// A cut download leaves only its part file; the same download again keeps the files that
// were done, continues the cut one from its last byte and gives every byte back.
TEST(TransferResume, CutDownloadLeavesAPartFileAndContinuesWhereItStopped)
{
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "cutdir");
    server.add_file("/cutdir", "a.bin", pattern(1000, 'a'));
    server.add_file("/cutdir", "b.bin", pattern(5000, 'b'));
    server.dirs["/cutdir"][1].modified = 1700000000.0;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    Control c;
    QStringList log;
    const auto logger = [&](const QString &l) { log << l; };

    server.cut_after = 3000;  // inside b.bin's second block
    const TransferJob job = plan_download_job(server, {top}, logger);
    EXPECT_THROW(run_download_job(server, job, local.path(), logger, {}, {}, c.control), Error);
    const QString root = local.filePath("cutdir");
    const QString part = download_part_path(root + "/b.bin");
    EXPECT_EQ(tree_of(local.path()), (QStringList{"cutdir", "cutdir/" + QFileInfo(part).fileName(), "cutdir/a.bin"}));
    EXPECT_EQ(QFileInfo(part).size(), 3000);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0].source, "/cutdir/b.bin");
    EXPECT_EQ(c.records()[0].done, 3000);

    // Started again: no "cutdir - Copy 1", a.bin is not fetched again, b.bin goes on at 3000.
    server.calls.clear();
    server.hash = RemoteHash{"SHA-256", QString::fromLatin1(
                                            QCryptographicHash::hash(pattern(5000, 'b'), QCryptographicHash::Sha256).toHex())};
    log.clear();
    const TransferOutcome again = run_download_job(server, plan_download_job(server, {top}, {}), local.path(), logger, {},
                                                   {}, c.control);
    EXPECT_FALSE(again.stopped);
    EXPECT_EQ(server.calls.filter("download"), QStringList{"download /cutdir/b.bin @3000"});
    EXPECT_EQ(read_file(root + "/a.bin"), pattern(1000, 'a'));
    EXPECT_EQ(read_file(root + "/b.bin"), pattern(5000, 'b'));
    EXPECT_EQ(tree_of(local.path()), (QStringList{"cutdir", "cutdir/a.bin", "cutdir/b.bin"}));
    EXPECT_TRUE(log.join('\n').contains("SHA-256 /cutdir/b.bin sama dengan server")) << log.join('\n').toStdString();
    EXPECT_TRUE(c.records().empty());
}

// What keeps a partial file from being continued, and what happens instead.
TEST(TransferResume, AChangedSourceOrAWrongChecksumIsNotContinued)
{
    const struct {
        const char *name;
        qint64 new_size;        // of the server file at the second run (-1: unchanged)
        double new_modified;    // 0: unchanged
        bool wrong_hash;
        bool refuses_offset;
        const char *expect;     // in the log (fresh copy) or the error (checksum)
    } cases[] = {
        {"size changed", 6000, 0, false, false, "ukuran sumber berubah"},
        {"time changed", -1, 1800000000.0, false, false, "waktu ubah sumber berubah"},
        {"no offsets", -1, 0, false, true, "Server tidak dapat melanjutkan (502 REST not implemented.)"},
        {"checksum differs", -1, 0, true, false, "berbeda dengan sumbernya"},
    };
    for (const auto &t : cases) {
        ScriptedClient server;
        const RemoteEntry file = [&] {
            server.add_file("/", "big.bin", pattern(5000, 'x'));
            RemoteEntry e = server.dirs["/"][0];
            e.modified = 1700000000.0;
            return e;
        }();
        QTemporaryDir local;
        Control c;
        server.cut_after = 3000;
        EXPECT_THROW(run_download_job(server, plan_download_job(server, {file}, {}), local.path(), {}, {}, {}, c.control),
                     Error);
        RemoteEntry now = file;
        if (t.new_size >= 0) {
            server.files[file.path] = pattern(int(t.new_size), 'y');
            now.size = t.new_size;
        }
        if (t.new_modified)
            now.modified = t.new_modified;
        if (t.wrong_hash)
            server.hash = RemoteHash{"MD5", QString(32, QLatin1Char('0'))};
        server.refuses_offset = t.refuses_offset;
        QStringList log;
        QString error;
        try {
            run_download_job(server, plan_download_job(server, {now}, {}), local.path(),
                             [&](const QString &l) { log << l; }, {}, {}, c.control);
        } catch (const Error &e) {
            error = e.message();
        }
        const QString seen = log.join('\n') + '\n' + error;
        EXPECT_TRUE(seen.contains(QString::fromUtf8(t.expect))) << t.name << ": " << seen.toStdString();
        if (t.wrong_hash) {
            EXPECT_FALSE(QFileInfo::exists(local.filePath("big.bin"))) << t.name;
        } else {
            EXPECT_TRUE(server.calls.contains("download " + file.path)) << t.name;  // from the start
            EXPECT_EQ(read_file(local.filePath("big.bin")), server.files[file.path]) << t.name;
        }
    }
}

// A cut upload says that the server holds part of the file under its real name and how
// much; the same upload again goes into that file (no " - Copy 1") and continues it.
TEST(TransferResume, CutUploadIsNamedAndContinuedInPlace)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString source = local.filePath("besar.bin");
    write_file(source, pattern(8000, 'u'));
    ScriptedClient server;
    server.dirs["/up"];
    Control c;
    server.cut_after = 5000;
    const TransferJob job = plan_upload_job({source}, "/up", {}, {});
    try {
        run_upload_job(server, job, {}, {}, c.control);
        ADD_FAILURE() << "the cut did not fail the upload";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("Server menyimpan file sebagian \"/up/besar.bin\" (4.9 KB dari 7.8 KB)"))
            << e.message().toStdString();
    }
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0].target, "/up/besar.bin");

    // The listing shows the partial file: a fresh upload would take "besar - Copy 1.bin".
    server.calls.clear();
    const TransferJob again = plan_upload_job({source}, "/up", {"besar.bin"}, {}, {}, c.records());
    EXPECT_EQ(run_upload_job(server, again, {}, {}, c.control).count, 1);
    EXPECT_EQ(server.calls, QStringList{"upload /up/besar.bin @5000"});
    EXPECT_EQ(server.files["/up/besar.bin"], pattern(8000, 'u'));
    EXPECT_TRUE(c.records().empty());
}

// "Hentikan" ends a transfer between blocks and a deletion between items; the outcome
// says what stands and the cut download is a part file only.
TEST(TransferResume, StopEndsBetweenBlocksAndTellsWhatStands)
{
    ScriptedClient server;
    const RemoteEntry top = server.add_dir("/", "two");
    server.add_file("/two", "a.bin", pattern(100, 'a'));
    server.add_file("/two", "b.bin", pattern(4000, 'b'));
    QTemporaryDir local;
    Control c;
    const TransferOutcome outcome = run_download_job(
        server, plan_download_job(server, {top}, {}), local.path(), {},
        [&](const TransferCounts &counts) {
            if (counts.file_size == 4000 && counts.file_done == 0)
                c.stop->store(true);
        },
        {}, c.control);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.files_done, 1);
    EXPECT_EQ(outcome.cut_source, "/two/b.bin");
    EXPECT_EQ(outcome.cut_done, 2000);
    EXPECT_EQ(tree_of(local.path()),
              (QStringList{"two", "two/" + QFileInfo(download_part_path("b.bin")).fileName(), "two/a.bin"}));
    EXPECT_TRUE(stop_report(outcome, false).contains("1 dari 2 file selesai")) << stop_report(outcome, false).toStdString();

    c.stop->store(false);
    const DeleteJob deletion = plan_delete_job(server, {top}, {});
    int removed = 0;
    const TransferOutcome stopped_delete = run_delete_job(server, deletion, {}, [&](const TransferCounts &counts) {
        if (counts.files_done == 1 && ++removed)
            c.stop->store(true);
    }, c.control);
    EXPECT_TRUE(stopped_delete.stopped);
    EXPECT_EQ(stopped_delete.files_done, 1);
    EXPECT_EQ(server.calls.filter("remove").size(), 1);
}

// A stop may shut the connection under a subfolder compare to end a stalled listing: a
// listing that fails once the stop was asked is the stop (no error, no folder said to be
// unreadable); one that fails without a stop is the failure it always was.
TEST(CompareStop, AListingThatFailsAfterTheStopIsTheStop)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QDir(local.path()).mkpath(QStringLiteral("a"));
    QDir(local.path()).mkpath(QStringLiteral("b"));
    const struct {
        const char *what;
        bool together;  // the whole listing call throws, instead of failing one folder
        bool stop;
    } cases[] = {
        {"one folder fails after the stop", false, true},
        {"the listing call fails after the stop", true, true},
        {"the listing call fails without a stop", true, false},
    };
    for (const auto &c : cases) {
        ScriptedClient server;
        server.add_dir(QStringLiteral("/r"), QStringLiteral("a"));
        server.add_dir(QStringLiteral("/r"), QStringLiteral("b"));
        server.listings_fail_together = c.together;
        std::atomic<bool> stop{false};
        qsizetype calls_at_failure = -1;
        server.before_listing = [&](const QString &path) {
            if (path != QLatin1String("/r/a"))
                return;
            calls_at_failure = server.calls.size();
            stop = c.stop;
            throw Error(QStringLiteral("Socket closed"));
        };
        std::optional<CompareTree> tree;
        QString error;
        try {
            tree = compare_trees(server, local.path(), QStringLiteral("/r"), TimeRules{}, &stop, {}, {});
        } catch (const Error &e) {
            error = e.message();
        }
        if (!c.stop) {
            EXPECT_EQ(error, QStringLiteral("Socket closed")) << c.what;
            continue;
        }
        ASSERT_TRUE(tree) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(tree->stopped) << c.what;
        EXPECT_TRUE(tree->refused.empty()) << c.what;
        // Nothing is listed after the failure.
        EXPECT_EQ(server.calls.size(), calls_at_failure) << c.what;
    }
}
