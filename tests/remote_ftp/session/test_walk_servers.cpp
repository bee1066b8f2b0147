// The download walk against servers that lead it in circles: a scripted hostile FTP server
// (with MLSD facts, and without MLSD as vsftpd answers), and the real vsftpd, pyftpdlib and
// OpenSSH servers of tools/test with links made in their folders. Every walk ends with one
// copy of each file, says what it skipped, and holds bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <optional>

#include "../access/test_ftp_script_server.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/transfer_walks.h"

using namespace kelvarin;
using namespace std::chrono_literals;
using Session = ScriptedFtpServer::Session;

namespace {

// At 300 bytes this name is longer than the 255-byte limit the walk enforces, so the planner must
// refuse it with the "lebih dari 255 byte" line.
const std::string kLongName(300, 'x');
const std::string kRlo = "invoice\xE2\x80\xAEtxt.exe";  // U+202E between "invoice" and "txt.exe"

// Peak resident size of this process so far, in KiB.
long peak_rss_kib()
{
    // Zero-initialised so the fields stay defined. On Linux ru_maxrss is reported in KiB and never
    // decreases, so subtracting two readings gives how far the peak grew in between.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A server's tree held in memory: folders, files, links (with their target as written), and
// below /w/deep a tree that never ends. Paths resolve as a Unix server resolves them.
class HostileTree {
public:
    // add() appends each name to its parent's child list, so listings come back in insertion
    // order. That puts "sub" before "other" in /h, so sub/to-other reaches /h/other before
    // /h/other itself is walked.
    HostileTree()
    {
        dir("/h");
        file("/h/file.txt", "one");
        dir("/h/sub");
        link("/h/sub/up", "..");
        link("/h/sub/self", ".");
        link("/h/sub/ancestor", "/h");
        link("/h/sub/to-other", "../other");
        link("/h/sub/dangling", "nowhere");
        link("/h/sub/to-file", "../file.txt");
        dir("/h/other");
        file("/h/other/o.txt", "other");
        dir("/h/dups");
        file("/h/dups/same.txt", "first");
        // nodes_ still holds one same.txt, but the listing names it twice. Each occurrence is
        // refused, which is why the test expects two identical refusal lines.
        children_["/h/dups"].push_back("same.txt");  // listed twice
        dir("/h/long");
        file("/h/long/" + kLongName, "long");
        file("/h/long/ok.txt", "ok");
        dir("/h/rlo");
        file("/h/rlo/" + kRlo, "rlo");
        dir("/w");
    }

    // 'd', 'f', 'l' for the item at the canonical path, or 0.
    char kind(const std::string &path) const
    {
        // /w/deep and everything below it are computed here and never stored in nodes_.
        if (path == "/" || path == "/w/deep")
            return 'd';
        // The 8 characters skipped are "/w/deep/". For "/w/deep/d/d/f.txt", rest is "d/d/f.txt";
        // two "d/" steps move at to 4 and the remainder "f.txt" gives 'f'. A remainder of "d"
        // gives 'd', and anything else gives 0.
        if (path.rfind("/w/deep/", 0) == 0) {
            const std::string rest = path.substr(8);
            size_t at = 0;
            while (rest.compare(at, 2, "d/") == 0)
                at += 2;
            if (rest.compare(at, std::string::npos, "d") == 0)
                return 'd';
            return rest.compare(at, std::string::npos, "f.txt") == 0 ? 'f' : 0;
        }
        const auto found = nodes_.find(path);
        return found == nodes_.end() ? 0 : found->second.kind;
    }
    std::vector<std::string> children(const std::string &folder) const
    {
        if (folder == "/")
            return {"h", "w"};
        if (folder == "/w")
            return {"deep"};
        // Every folder under /w/deep lists a "d" folder and "f.txt", so descending "d" never
        // reaches a bottom.
        if (folder.rfind("/w/deep", 0) == 0)
            return {"d", "f.txt"};
        const auto found = children_.find(folder);
        return found == children_.end() ? std::vector<std::string>{} : found->second;
    }
    std::string target(const std::string &path) const { return nodes_.at(path).text; }
    std::string content(const std::string &path) const
    {
        // Paths under /w/ are not in nodes_, so at() would throw for them; their files all read as
        // "f".
        return path.rfind("/w/", 0) == 0 ? "f" : nodes_.at(path).text;
    }

    // Canonical path of what path leads to (links followed), or nothing.
    std::optional<std::string> resolve(const std::string &path, const std::string &cwd, int hops = 0) const
    {
        // Stops link chains that feed into each other, returning nothing just as for a dangling
        // link.
        if (hops > 40)
            return std::nullopt;
        // A relative path starts from cwd's components; an absolute one starts from the root with
        // none.
        std::vector<std::string> at;
        if (path.empty() || path[0] != '/')
            at = split(cwd);
        const std::vector<std::string> parts = split(path);
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string &part = parts[i];
            if (part == ".")
                continue;
            // ".." at the root stays at the root, as on a Unix server.
            if (part == "..") {
                if (!at.empty())
                    at.pop_back();
                continue;
            }
            const std::string here = join(at);
            const std::string next = (here == "/" ? "" : here) + "/" + part;
            const char k = kind(next);
            // Fails on a missing component, or when a file is used as a folder in the middle of
            // the path.
            if (k == 0 || (k == 'f' && i + 1 < parts.size()))
                return std::nullopt;
            // The target is resolved from the link's own folder, not from cwd, and replaces the
            // whole path so far. Example: "/h/sub/up" holds "..", which resolves from "/h/sub" to
            // "/h", so at becomes [h].
            if (k == 'l') {
                const auto to = resolve(target(next), here, hops + 1);
                if (!to)
                    return std::nullopt;
                at = split(*to);
            } else {
                at.push_back(part);
            }
        }
        return join(at);
    }

private:
    struct Node {
        char kind;
        std::string text;  // content of a file, target of a link
    };
    // Empty parts are dropped, so "//a/" splits to [a] and "/" to nothing.
    static std::vector<std::string> split(const std::string &path)
    {
        std::vector<std::string> parts;
        size_t from = 0;
        while (from <= path.size()) {
            const size_t slash = path.find('/', from);
            const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (!part.empty())
                parts.push_back(part);
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        return parts;
    }
    static std::string join(const std::vector<std::string> &parts)
    {
        std::string out;
        for (const std::string &p : parts)
            out += "/" + p;
        return out.empty() ? "/" : out;
    }
    void add(const std::string &path, char kind, const std::string &text)
    {
        nodes_[path] = {kind, text};
        const size_t slash = path.rfind('/');
        // A top-level path such as "/h" is filed under "/". children("/") answers {"h", "w"}
        // directly, so that entry is never read.
        children_[slash == 0 ? "/" : path.substr(0, slash)].push_back(path.substr(slash + 1));
    }
    void dir(const std::string &path) { add(path, 'd', {}); }
    void file(const std::string &path, const std::string &content) { add(path, 'f', content); }
    void link(const std::string &path, const std::string &target) { add(path, 'l', target); }

    // Every stored item by canonical path. Links keep their unresolved target in text.
    std::map<std::string, Node> nodes_;
    // Names per folder in listing order, duplicates included.
    std::map<std::string, std::vector<std::string>> children_;
};

// Answers a session from the tree: with MLSD (links followed, the unique fact naming the
// item behind them, a dangling link as an OS.unix=slink type) or, like vsftpd, without
// MLSD: NLST, LIST with link targets, and PWD reporting the folder with links resolved.
ScriptedFtpServer::Handler tree_server(const HostileTree &tree, bool mlsd, std::string &cwd)
{
    // tree and cwd are captured by reference and must outlive the server. cwd carries the
    // session's current folder from one command to the next. Returns false for verbs this handler
    // does not answer.
    return [&tree, mlsd, &cwd](Session &s, const std::string &verb, const std::string &arg) {
        const auto path_of = [&](const std::string &name) { return (cwd == "/" ? "" : cwd) + "/" + name; };
        // Without MLSD both OPTS and MLSD are answered 500, so the client has to walk with NLST,
        // LIST and PWD.
        if (verb == "OPTS" || verb == "MLSD") {
            if (!mlsd) {
                s.reply("500 Unknown command.");
                return true;
            }
            if (verb == "OPTS") {
                s.reply("200 MLST OPTS type;size;modify;perm;unique;");
                return true;
            }
            // The MLSD argument resolves against cwd with links followed, so listing a link lists
            // the folder behind it.
            const auto folder = tree.resolve(arg, cwd);
            if (!folder || tree.kind(*folder) != 'd') {
                s.reply("550 No such directory.");
                return true;
            }
            std::string listing;
            for (const std::string &name : tree.children(*folder)) {
                const std::string item = (*folder == "/" ? "" : *folder) + "/" + name;
                // unique is the canonical path. So /h/sub/to-other reports the same unique as
                // /h/other, and /h/sub/up the same as /h itself, which is how a loop or repeat
                // shows through MLSD facts. A link that resolves to nothing is listed as
                // OS.unix=slink with its target.
                const auto real = tree.resolve(item, "/");
                if (!real)
                    listing += "type=OS.unix=slink:" + tree.target(item) + "; " + name + "\r\n";
                else if (tree.kind(*real) == 'd')
                    listing += "type=dir;unique=" + *real + "; " + name + "\r\n";
                else
                    listing += "type=file;size=" + std::to_string(tree.content(*real).size()) + ";unique=" + *real
                               + "; " + name + "\r\n";
            }
            s.serve(listing);
        } else if (verb == "PWD") {
            // CWD stores the resolved folder, so after "CWD up" from /h/sub, PWD answers "/h".
            // This is the only loop signal a client gets without MLSD.
            s.reply("257 \"" + cwd + "\" is the current directory");
        } else if (verb == "CWD") {
            const auto to = tree.resolve(arg, cwd);
            if (to && tree.kind(*to) == 'd') {
                cwd = *to;
                s.reply("250 Directory successfully changed.");
            } else {
                s.reply("550 Failed to change directory.");
            }
        } else if (verb == "NLST" || verb == "LIST") {
            std::string listing;
            for (const std::string &name : tree.children(cwd)) {
                if (verb == "NLST") {
                    listing += name + "\r\n";
                    continue;
                }
                const std::string item = path_of(name);
                const char k = tree.kind(item);
                if (k == 'l')
                    listing += "lrwxrwxrwx    1 0        0               1 Dec 15 16:39 " + name + " -> "
                               + tree.target(item) + "\r\n";
                else
                    listing += std::string(k == 'd' ? "drwxr-xr-x" : "-rw-r--r--") + "    1 0        0            4096 Dec 15 16:39 "
                               + name + "\r\n";
            }
            s.serve(listing);
        } else if (verb == "SIZE" || verb == "RETR") {
            // Resolution follows links, so RETR of /h/sub/to-file serves the content of
            // /h/file.txt.
            const auto real = tree.resolve(arg, cwd);
            if (!real || tree.kind(*real) != 'f')
                s.reply(verb == "SIZE" ? "550 Could not get file size." : "550 Failed to open file.");
            else if (verb == "SIZE")
                s.reply("213 " + std::to_string(tree.content(*real).size()));
            else
                s.serve(tree.content(*real));
        } else {
            return false;
        }
        return true;
    };
}

// Every path under root, relative, sorted.
QStringList tree_of(const QString &root)
{
    QStringList out;
    // Hidden and System are included so that dot names and broken links are reported too. Without
    // FollowSymlinks the iterator does not descend through links.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The first entry named name in folder's listing. If none is found it records a non-fatal failure
// and returns a default entry.
RemoteEntry listed(RemoteClientBase &client, const QString &folder, const QString &name)
{
    for (const RemoteEntry &e : client.listdir(folder)) {
        if (e.name == name)
            return e;
    }
    ADD_FAILURE() << name.toStdString() << " not listed in " << folder.toStdString();
    return {};
}

}  // namespace

// The parameter is true for the MLSD server and false for the LIST/PWD one.
class HostileWalk : public ::testing::TestWithParam<bool> {};

TEST_P(HostileWalk, EveryWalkEndsAndSaysWhatItSkipped)
{
    const bool mlsd = GetParam();
    const HostileTree tree;
    std::string cwd = "/";
    // cwd and tree are declared before the server that refers to them, so the server is destroyed
    // first.
    ScriptedFtpServer server(tree_server(tree, mlsd, cwd));
    FTPRemoteClient client("127.0.0.1", server.port(), "tester", "secret", false, true, 5s);
    // The baseline peak, read before any walk runs.
    const long rss_before = peak_rss_kib();

    // Loops through "..", ".", an ancestor, a link to a folder, a dangling link, the same
    // name twice, a name over 255 bytes and one holding U+202E.
    QStringList log;
    // Planning only lists and classifies; nothing is written yet. job.refused collects the items
    // that cannot be saved.
    const TransferJob job = plan_download_job(client, {listed(client, "/", "h")}, [&](const QString &l) { log << l; });
    QStringList refused;
    for (const RefusedItem &item : job.refused)
        refused << refused_item_line(item);
    // Exactly three refusals: same.txt twice and the long name. The U+202E name is not refused; it
    // is downloaded.
    ASSERT_EQ(refused.size(), 3) << refused.join('\n').toStdString();
    EXPECT_EQ(refused[0], "Item \"same.txt\" di \"/h/dups\": nama yang sama muncul lebih dari sekali dalam daftar folder");
    EXPECT_EQ(refused[1], refused[0]);
    EXPECT_TRUE(refused[2].startsWith("Item \"xxx")) << refused[2].toStdString();
    EXPECT_TRUE(refused[2].endsWith("lebih dari 255 byte, terlalu panjang untuk disimpan di sini"));

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    run_download_job(client, job, local.path(), [&](const QString &l) { log << l; }, {});
    const QString rlo = QString::fromStdString(kRlo);
    // /h/other is absent because sub/to-other reached it first. to-file arrives as a plain file.
    // up, self, ancestor and dangling leave nothing behind. h/dups exists but is empty, and h/long
    // holds only ok.txt.
    EXPECT_EQ(tree_of(local.path()),
              (QStringList{"h", "h/dups", "h/file.txt", "h/long", "h/long/ok.txt", "h/rlo", "h/rlo/" + rlo, "h/sub",
                           "h/sub/to-file", "h/sub/to-other", "h/sub/to-other/o.txt"}));
    const QString all = log.join('\n');
    // The expected DOWNLOAD line holds a backslash followed by "u202E", so the log must show the
    // code point escaped rather than raw.
    for (const char *line : {"Dilewati: \"/h/sub/up\" menunjuk ke folder di atasnya sendiri (putaran)",
                             "Dilewati: \"/h/sub/self\" menunjuk ke folder di atasnya sendiri (putaran)",
                             "Dilewati: \"/h/sub/ancestor\" menunjuk ke folder di atasnya sendiri (putaran)",
                             "Dilewati: tautan \"/h/sub/dangling\" tidak menunjuk ke item yang ada",
                             "Dilewati: \"/h/other\" menunjuk ke folder yang sudah ditelusuri (tautan)",
                             "DOWNLOAD: /h/rlo/invoice\\u202Etxt.exe → "})
        EXPECT_TRUE(all.contains(QString::fromUtf8(line))) << line << "\n" << all.toStdString();

    // A tree that never ends stops at the depth limit, before anything is written.
    QTemporaryDir endless;
    ASSERT_TRUE(endless.isValid());
    try {
        // Planning is expected to throw once the walk passes 256 folder levels, and the empty
        // target folder checked below confirms nothing was written first.
        download_job(client, {listed(client, "/w", "deep")}, endless.path(), {}, {});
        ADD_FAILURE() << "the endless tree was planned";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("lebih dari 256 tingkat folder")) << e.message().left(200).toStdString();
    }
    EXPECT_EQ(tree_of(endless.path()), QStringList());
    // Memory stays bounded: the walks above hold a few thousand small records. The bound
    // leaves room for the sanitizer's quarantine.
    EXPECT_LT(peak_rss_kib() - rss_before, 512L * 1024) << "peak RSS grew by " << (peak_rss_kib() - rss_before) << " KiB";
    client.close();
}

// The names pick a test-name suffix for each parameter value.
INSTANTIATE_TEST_SUITE_P(Servers, HostileWalk, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? std::string("Mlsd") : std::string("ListAndPwd"); });

namespace {

// A service variable: missing is a failure under tools/test and a skip otherwise.
std::optional<QString> service_var(const char *name)
{
    // A set but empty variable counts as missing.
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return value;
    // KELVARIN_TEST_SERVICES being set means the services are meant to be up, so a missing
    // variable is a failure, not a skip.
    if (qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES"))
        ADD_FAILURE() << name << " is not set although the services run";
    return std::nullopt;
}

// The loop tree in a real server's folder (the servers serve this machine's files):
// loop/file.txt, loop/sub/{up -> .., self -> ., to-other -> ../other, dangling -> nowhere},
// loop/other/o.txt.
void make_loop_tree(const QString &root)
{
    // An ASSERT here only returns from this helper. The calling test continues and fails later.
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_TRUE(QDir().mkpath(root + "/other"));
    // Each QFile closes when it leaves scope at the end of its iteration. write() takes the C
    // string without its terminating zero.
    for (const auto &[path, content] : {std::pair{"/file.txt", "one"}, std::pair{"/other/o.txt", "other"}}) {
        QFile f(root + path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // QFile::link creates a Unix symbolic link holding the target exactly as written, so "up"
    // really points at "..". It fails if the name already exists.
    for (const auto &[name, target] : {std::pair{"up", ".."}, std::pair{"self", "."}, std::pair{"to-other", "../other"},
                                       std::pair{"dangling", "nowhere"}})
        ASSERT_TRUE(QFile::link(target, root + "/sub/" + name)) << name;
}

// The server's order decides whether "other" or "sub/to-other" is walked first; either way
// each file arrives once. A server that leaves a dangling link out of its listing (pyftpdlib
// with MLSD) has nothing to skip.
void expect_one_copy_each(RemoteClientBase &client, const QString &server_parent, bool lists_dangling)
{
    QStringList log;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // download_job plans and runs in one call. listed() supplies the "loop" entry as the parent
    // folder lists it.
    download_job(client, {listed(client, server_parent, "loop")}, local.path(), [&](const QString &l) { log << l; },
                 {});
    QStringList files;
    for (const QString &path : tree_of(local.path())) {
        if (QFileInfo(local.filePath(path)).isFile())
            files << path;
    }
    const QString all = log.join('\n');
    // Exactly two files means file.txt plus a single copy of o.txt, whichever link path reached
    // it.
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString() << "\n" << all.toStdString();
    EXPECT_EQ(files[0], "loop/file.txt");
    // After sorting, "loop/file.txt" comes before both possible o.txt paths, so files[1] is the
    // o.txt copy.
    EXPECT_TRUE(files[1] == "loop/other/o.txt" || files[1] == "loop/sub/to-other/o.txt") << files[1].toStdString();
    EXPECT_TRUE(all.contains("/loop/sub/up\" menunjuk ke folder di atasnya sendiri (putaran)")) << all.toStdString();
    EXPECT_TRUE(all.contains("/loop/sub/self\" menunjuk ke folder di atasnya sendiri (putaran)")) << all.toStdString();
    EXPECT_TRUE(all.contains("menunjuk ke folder yang sudah ditelusuri (tautan)")) << all.toStdString();
    if (lists_dangling)
        EXPECT_TRUE(all.contains("/loop/sub/dangling\" tidak menunjuk ke item yang ada")) << all.toStdString();
}

}  // namespace

class RealFtpLoop : public ::testing::TestWithParam<const char *> {};

TEST_P(RealFtpLoop, LoopTreeEndsWithOneCopyOfEachFile)
{
    // The parameter names the variable holding this server's port.
    const auto port = service_var(GetParam());
    const auto user = service_var("KELVARIN_FTP_USER");
    const auto password = service_var("KELVARIN_FTP_PASSWORD");
    const auto root = service_var("KELVARIN_FTP_ROOT");
    if (!port || !user || !password || !root)
        GTEST_SKIP() << "FTP services not running (tools/test starts them)";
    // The process id and variable name keep each run's folder distinct, so QFile::link never meets
    // an existing name.
    const QString name = QStringLiteral("walk-loop-") + QString::number(::getpid()) + QLatin1Char('-') + GetParam();
    const QString local_root = *root + "/" + name;
    // The FTP root is a folder on this machine. The tree made under it appears on the server as
    // "/" + name + "/loop".
    make_loop_tree(local_root + "/loop");
    FTPRemoteClient client("127.0.0.1", port->toInt(), *user, *password, false);
    // Only the vsftpd run expects the dangling link to be reported; pyftpdlib with MLSD leaves it
    // out of its listing.
    expect_one_copy_each(client, "/" + name, std::string(GetParam()).find("VSFTPD") != std::string::npos);
    client.close();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(QFile::encodeName(local_root).toStdString(), ec);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealFtpLoop,
                         ::testing::Values("KELVARIN_FTP_VSFTPD_PORT", "KELVARIN_FTP_PYFTPD_PORT"),
                         [](const auto &info) {
                             return std::string(info.param).find("VSFTPD") != std::string::npos ? "vsftpd" : "pyftpdlib";
                         });

TEST(RealSftpLoop, LoopTreeEndsWithOneCopyOfEachFile)
{
    const auto port = service_var("KELVARIN_SSH_PORT");
    const auto user = service_var("KELVARIN_SSH_USER");
    const auto password = service_var("KELVARIN_SSH_PASSWORD");
    const auto root = service_var("KELVARIN_SSH_ROOT");
    if (!port || !user || !password || !root)
        GTEST_SKIP() << "SSH service not running (tools/test starts it)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME and LOCALAPPDATA point at an empty temporary folder for the rest of this process.
    qputenv("HOME", home.path().toUtf8());
    qputenv("LOCALAPPDATA", home.path().toUtf8());
    // The SSH root is used both as a local path for creating the tree and as the server path
    // passed to the walk.
    const QString parent = *root + "/walk-loop-" + QString::number(::getpid());
    make_loop_tree(parent + "/loop");
    SFTPRemoteClient client(service_var("KELVARIN_SSH_HOST").value_or("127.0.0.1"), port->toInt(), *user, *password,
                            true);
    // true because this run expects the dangling link to be listed and reported as skipped.
    expect_one_copy_each(client, parent, true);
    client.close();
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(parent).toStdString(), ec);
}
