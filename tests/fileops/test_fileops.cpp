/*
 * Tests the file operations layer: planning and running pastes (copy and cut), rename, creating
 * folders and files, moving to the trash, open planning, and the user-facing texts. Each test
 * works in a fresh canonical temporary root with src and dst folders. HOME and LOCALAPPDATA point
 * inside that root and XDG_DATA_HOME is unset, so trash and app data stay there too. A notes
 * database is kept beside the folders, and its entries are expected to follow moved and renamed
 * items. The paste helper runs plan_paste and then run_paste. Some tests call run_paste,
 * paste_worker or start_paste_worker directly to act between the two steps, or to check the single
 * message a worker posts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "files/error.h"
#include "fileops/file_operations.h"
#include "fileops/notes_database.h"

using namespace kelvarin;

// Readable values in failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Creates or overwrites a file with the given bytes, empty by default. A fatal assertion here
// returns only from this helper; the calling test records the failure and goes on.
void write_file(const QString &path, const QByteArray &data = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// Uses lstat, so a link's own type and times are read, not its target's. On failure it returns a
// zero-filled stat and records a non-fatal failure.
struct stat lstat_of(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Sets access and modification times, with nanoseconds, on the path itself: AT_SYMLINK_NOFOLLOW
// keeps a link's target untouched.
void set_times(const QString &path, time_t atime, long atime_ns, time_t mtime, long mtime_ns)
{
    const struct timespec times[2] = {{atime, atime_ns}, {mtime, mtime_ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Lists hidden and system entries as well, sorted by name, so a leftover dot-named file would show
// up in comparisons.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class FileopsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The root is canonicalized so that expected paths compare equal even where the temporary
        // folder is reached through a link.
        root = QFileInfo(tmp.path()).canonicalFilePath();
        for (const char *d : {"appdata", "home", "src", "dst"})
            ASSERT_TRUE(QDir(root).mkpath(d));
        qputenv("LOCALAPPDATA", QFile::encodeName(root + "/appdata"));
        qputenv("HOME", QFile::encodeName(root + "/home"));
        // With XDG_DATA_HOME unset, the trash falls back to HOME/.local/share.
        // DeleteMovesToTrashUnderHome relies on this.
        qunsetenv("XDG_DATA_HOME");
        src = root + "/src";
        dst = root + "/dst";
        // The database sits in the root, outside src and dst, so entries() of those folders never
        // lists it.
        notes = std::make_shared<NotesDatabase>(root + "/notes.db");
    }

    // Plans and then runs a paste. When planning yields no job, the plan's status goes into the
    // failure and an empty FileopDone is returned.
    FileopDone paste(const QStringList &clipboard, const QString &mode, const QString &into)
    {
        const PastePlan plan = plan_paste(clipboard, mode, into);
        EXPECT_TRUE(plan.job.has_value()) << plan.status.toStdString();
        if (!plan.job)
            return {};
        return run_paste(*plan.job, notes.get());
    }

    QTemporaryDir tmp;
    QString root, src, dst;
    std::shared_ptr<NotesDatabase> notes;
};

TEST_F(FileopsTest, PastePlanTexts)
{
    const QString a = src + "/a.txt";
    write_file(a);
    const QString gone = src + "/gone.txt";

    struct Case {
        QStringList clipboard;
        QString mode;
        QString status;
        bool clear;
        QStringList sources;
    };
    // An empty clipboard, an empty mode and the unknown mode "move" all give the empty-clipboard
    // status and no job. A cut whose only source is gone asks for the clipboard to be cleared. A
    // partly gone cut keeps only the existing sources, and duplicates are kept, so {a, a} counts
    // two items.
    const Case cases[] = {
        {{}, "copy", "Clipboard file kosong.", false, {}},
        {{a}, "", "Clipboard file kosong.", false, {}},
        {{a}, "move", "Clipboard file kosong.", false, {}},
        {{gone}, "cut", "Sumber file tidak lagi tersedia.", true, {}},
        {{gone, a}, "cut", "Memproses 1 item ...", false, {a}},
        {{a, a}, "copy", "Memproses 2 item ...", false, {a, a}},
    };
    for (const Case &c : cases) {
        const PastePlan plan = plan_paste(c.clipboard, c.mode, dst);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.clear_clipboard, c.clear);
        // In this table a job exists exactly when some sources remain.
        EXPECT_EQ(plan.job.has_value(), !c.sources.isEmpty());
        if (plan.job) {
            EXPECT_EQ(plan.job->sources, c.sources);
            // clipboard_paths keeps the original list, missing entries included. It is what a
            // finished cut later compares with the live clipboard.
            EXPECT_EQ(plan.job->clipboard_paths, c.clipboard);
            EXPECT_EQ(plan.job->destination, dst);
            EXPECT_EQ(plan.job->mode, c.mode);
        }
    }
}

// Pasting into the item's own folder gives the name "name - Copy N", with the suffix placed before
// the extension, and folders are named the same way.
TEST_F(FileopsTest, CopyIntoSameFolderNamesCopies)
{
    write_file(src + "/report.txt", "isi");
    ASSERT_TRUE(QDir(src).mkdir("Photos"));
    write_file(src + "/Photos/p.jpg", "jpg");
    notes->set(src + "/report.txt", "catatan");

    FileopDone done = paste({src + "/report.txt", src + "/Photos"}, "copy", src);
    EXPECT_EQ(done.message, "2 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_FALSE(done.clear_clipboard_if.has_value());
    // "Copy 1" is now taken, so this copy becomes "Copy 2".
    done = paste({src + "/report.txt"}, "copy", src);
    EXPECT_EQ(done.message, "1 item selesai.");

    EXPECT_EQ(entries(src), QStringList({"Photos", "Photos - Copy 1", "report - Copy 1.txt",
                                         "report - Copy 2.txt", "report.txt"}));
    EXPECT_EQ(read_file(src + "/report - Copy 2.txt"), "isi");
    EXPECT_EQ(read_file(src + "/Photos - Copy 1/p.jpg"), "jpg");
    // A copy has no note; the original keeps its own.
    EXPECT_EQ(notes->get(src + "/report - Copy 1.txt"), QString());
    EXPECT_EQ(notes->get(src + "/report.txt"), "catatan");
}

TEST_F(FileopsTest, NamesWithPercentSignsKeepThemInCopies)
{
    // Names holding "%1", "%2" or percent escapes must come out literally. Putting the name
    // through QString::arg or percent-decoding would change them.
    const std::pair<const char *, const char *> cases[] = {
        {"a%2Cb.txt", "a%2Cb - Copy 1.txt"},
        {"50%1.txt", "50%1 - Copy 1.txt"},
        {"%1 %2", "%1 %2 - Copy 1"},
    };
    for (const auto &[name, copy] : cases) {
        write_file(src + "/" + name, name);
        const FileopDone done = paste({src + "/" + name}, "copy", src);
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(read_file(src + "/" + copy), QByteArray(name)) << copy;
    }
}

TEST_F(FileopsTest, AStoppedCopyLeavesNoCutOffFileUnderItsName)
{
    // The copying process may write only 64 KiB; going past that ends it at once
    // (SIGXFSZ), as closing the program does to a paste still running.
    const QByteArray big(1 << 20, 'k');
    write_file(src + "/big.bin", big);
    ASSERT_TRUE(QDir(src).mkdir("folder"));
    write_file(src + "/folder/inner.bin", big);
    for (const QString &name : {QString("big.bin"), QString("folder")}) {
        const QString into = dst + "/" + name + "-target";
        ASSERT_TRUE(QDir().mkpath(into));
        // The copy runs in a forked child so that the limits and the killing signal do not touch
        // the test process.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const rlimit small{65536, 65536};
            ::setrlimit(RLIMIT_FSIZE, &small);
            // The default action must be in force so that passing the limit kills the child. With
            // SIGXFSZ ignored, writes would only fail with EFBIG.
            std::signal(SIGXFSZ, SIG_DFL);
            // The job is built in field order: sources, destination, mode, clipboard paths. The
            // notes database is passed as null.
            run_paste(PasteJob{{src + "/" + name}, into, "copy", {src + "/" + name}}, nullptr);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must have died from SIGXFSZ. A normal exit would mean the copy was never cut
        // short.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << name.toStdString();
        // Whatever stands under a real name is whole; the cut-off data has a hidden name.
        QDirIterator it(into, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            EXPECT_EQ(file.size(), big.size()) << file.filePath().toStdString();
        }
    }
}

TEST_F(FileopsTest, CopyFolderKeepsContentPermissionBitsAndTimes)
{
    const QString tree = src + "/Tree";
    ASSERT_TRUE(QDir(src).mkpath("Tree/sub/deeper"));
    ASSERT_TRUE(QDir(src).mkpath("Tree/empty"));
    ASSERT_TRUE(QDir(src).mkpath("Tree/locked"));
    write_file(tree + "/run.sh", "#!/bin/sh\n");
    // 300000 bytes, so more than one small write is needed to copy it.
    write_file(tree + "/sub/deeper/data.bin", QByteArray(300000, '\x5a'));
    write_file(tree + "/locked/inside.txt", "in");
    write_file(root + "/outside.txt", "linked content");
    ASSERT_TRUE(QFile::link(root + "/outside.txt", tree + "/link.txt"));

    struct Item {
        QString rel;
        mode_t mode;
        time_t atime, mtime;
        long mtime_ns;
    };
    // Deepest first: setting a folder's bits or times must come after filling it.
    const Item items[] = {
        {"run.sh", 0751, 1000000000, 1100000000, 123456789},
        {"sub/deeper/data.bin", 0604, 1200000000, 1300000000, 5},
        {"locked/inside.txt", 0400, 1210000000, 1310000000, 0},
        {"sub/deeper", 0700, 1220000000, 1320000000, 999999999},
        {"sub", 0755, 1230000000, 1330000000, 0},
        {"empty", 0711, 1240000000, 1340000000, 1},
        {"locked", 0555, 1250000000, 1350000000, 0},
        {"", 0750, 1260000000, 1360000000, 42},
    };
    // chmod changes only the inode change time, not atime or mtime, so running it before set_times
    // on each item keeps the set times.
    for (const Item &it : items) {
        // An empty rel means the Tree folder itself, which comes last in the table.
        const QString p = it.rel.isEmpty() ? tree : tree + "/" + it.rel;
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), it.mode), 0);
        set_times(p, it.atime, 0, it.mtime, it.mtime_ns);
    }

    const FileopDone done = paste({tree}, "copy", dst);
    EXPECT_EQ(done.message, "1 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();

    const QString copy = dst + "/Tree";
    for (const Item &it : items) {
        const QString p = it.rel.isEmpty() ? copy : copy + "/" + it.rel;
        const struct stat st = lstat_of(p);
        // 07777 also compares the setuid, setgid and sticky bits, not only rwx.
        EXPECT_EQ(st.st_mode & 07777, it.mode) << it.rel.toStdString();
        EXPECT_EQ(st.st_mtim.tv_sec, it.mtime) << it.rel.toStdString();
        // Nanoseconds are compared too, up to 999999999, so copying whole seconds only would fail.
        EXPECT_EQ(st.st_mtim.tv_nsec, it.mtime_ns) << it.rel.toStdString();
        // Reading the source during the copy may touch its access time, so the copy's atime must
        // be set explicitly.
        EXPECT_EQ(st.st_atim.tv_sec, it.atime) << it.rel.toStdString();
    }
    EXPECT_EQ(read_file(copy + "/sub/deeper/data.bin"), QByteArray(300000, '\x5a'));
    EXPECT_EQ(read_file(copy + "/locked/inside.txt"), "in");
    // Links inside a copied folder are followed: the copy holds the content.
    EXPECT_TRUE(S_ISREG(lstat_of(copy + "/link.txt").st_mode));
    EXPECT_EQ(read_file(copy + "/link.txt"), "linked content");
    EXPECT_TRUE(entries(copy + "/empty").isEmpty());
    // "locked" has mode 0555, so inside.txt cannot be removed until write permission is restored.
    // Both trees are reopened so the temporary root can be deleted.
    ASSERT_EQ(::chmod(QFile::encodeName(copy + "/locked").constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree + "/locked").constData(), 0755), 0);
}

TEST_F(FileopsTest, FolderIntoItselfOrItsSubfolderIsRefused)
{
    const QString a = src + "/A";
    ASSERT_TRUE(QDir(src).mkpath("A/sub/deep"));
    write_file(a + "/f.txt", "f");
    write_file(src + "/other.txt", "o");
    // A link outside A that leads to A/sub, used to reach the same folder by another path.
    ASSERT_TRUE(QFile::link(a + "/sub", root + "/link_to_sub"));

    const QString copy_refusal = a + ": Folder tidak dapat disalin ke dalam dirinya sendiri atau subfoldernya.";
    const QString move_refusal = a + ": Folder tidak dapat dipindahkan ke dalam dirinya sendiri atau subfoldernya.";
    struct Case {
        QString mode, into, line;
    };
    const Case cases[] = {
        {"copy", a, copy_refusal},
        {"copy", a + "/sub/deep", copy_refusal},
        {"copy", root + "/link_to_sub", copy_refusal},  // the same folder reached through a link
        {"cut", a, move_refusal},
        {"cut", a + "/sub", move_refusal},
        {"cut", root + "/link_to_sub", move_refusal},
    };
    for (const Case &c : cases) {
        // The refused folder is one line; the other item is still pasted.
        write_file(src + "/other.txt", "o");
        const FileopDone done = paste({a, src + "/other.txt"}, c.mode, c.into);
        // Only A is refused, as exactly one error line. other.txt is still pasted and counts as
        // the one finished item.
        EXPECT_EQ(done.errors, QStringList({c.line})) << c.into.toStdString();
        EXPECT_EQ(done.message, "1 item selesai.");
        EXPECT_FALSE(done.clear_clipboard_if.has_value());
        // Removes the pasted other.txt, through the link where used, so A ends up with only its
        // original entries.
        QFile::remove(c.into + "/other.txt");
    }
    EXPECT_EQ(entries(a), QStringList({"f.txt", "sub"}));
    EXPECT_EQ(entries(a + "/sub"), QStringList({"deep"}));
    EXPECT_TRUE(entries(a + "/sub/deep").isEmpty());

    // A folder beside the destination is no folder inside itself: "A" into "src" works.
    const FileopDone beside = paste({a}, "copy", src);
    EXPECT_TRUE(beside.errors.isEmpty()) << beside.errors.join('\n').toStdString();
    EXPECT_EQ(read_file(src + "/A - Copy 1/f.txt"), "f");
}

TEST_F(FileopsTest, ErrorsAreCollectedPerItem)
{
    write_file(src + "/good.txt", "g");
    write_file(src + "/vanishing.txt", "v");
    const QString mixed = src + "/Mixed";
    ASSERT_TRUE(QDir(src).mkdir("Mixed"));
    write_file(mixed + "/fine.txt", "fine");
    // A named pipe, a dangling link and a link back to Mixed each give one error line instead of
    // stopping the copy.
    ASSERT_EQ(::mkfifo(QFile::encodeName(mixed + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(mixed + "/nowhere", mixed + "/dangling"));
    // A folder reached again through a link inside it must not be copied forever.
    ASSERT_TRUE(QFile::link(mixed, mixed + "/loop"));
    // A socket can be opened by nobody, root included.
    const QString socket_path = src + "/sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sock_name = QFile::encodeName(socket_path);
    // Strictly less, so the zero-filled sun_path still ends with a NUL.
    ASSERT_LT(static_cast<size_t>(sock_name.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock_name.constData(), static_cast<size_t>(sock_name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    const bool can_deny = ::geteuid() != 0;  // root reads any file
    if (can_deny) {
        write_file(src + "/secret.txt", "s");
        ASSERT_EQ(::chmod(QFile::encodeName(src + "/secret.txt").constData(), 0), 0);
    }

    QStringList clipboard = {src + "/good.txt", src + "/vanishing.txt", mixed, socket_path};
    if (can_deny)
        clipboard << src + "/secret.txt";
    const PastePlan plan = plan_paste(clipboard, "copy", dst);
    ASSERT_TRUE(plan.job);
    // The plan already counted this item, so the run meets ENOENT on it.
    ASSERT_TRUE(QFile::remove(src + "/vanishing.txt"));  // gone between plan and worker
    const FileopDone done = run_paste(*plan.job, notes.get());

    // Only good.txt counts. Mixed was partly copied but had errors inside, so it is not counted as
    // done.
    EXPECT_EQ(done.message, "1 item selesai.");
    QStringList expected = {
        src + "/vanishing.txt: No such file or directory",
        mixed + "/dangling: No such file or directory",
        mixed + "/loop: Too many levels of symbolic links",
        mixed + "/pipe: Jenis file khusus tidak dapat disalin.",
        socket_path + ": Jenis file khusus tidak dapat disalin.",
    };
    if (can_deny)
        expected << src + "/secret.txt: Permission denied";
    QStringList got = done.errors;
    // Both lists are sorted, so the order in which errors are reported does not matter.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // What could be copied was copied; nothing half-written stands in for the rest.
    EXPECT_EQ(read_file(dst + "/good.txt"), "g");
    EXPECT_EQ(read_file(dst + "/Mixed/fine.txt"), "fine");
    EXPECT_EQ(entries(dst + "/Mixed"), QStringList({"fine.txt"}));
    // No entry for the socket, the denied file or the vanished file.
    EXPECT_EQ(entries(dst), QStringList({"Mixed", "good.txt"}));

    // At most 15 of many lines go into the box.
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << QStringLiteral("p%1: e").arg(i);
    // Given 20 lines, the box text is the first 15 joined by newlines.
    EXPECT_EQ(first_error_lines(many, PASTE_ERRORS_SHOWN).split('\n'), many.mid(0, 15));
}

TEST_F(FileopsTest, CutMovesItemsNotesAndClearsClipboardWhenClean)
{
    write_file(src + "/report.txt", "r");
    ASSERT_TRUE(QDir(src).mkpath("Folder/inner"));
    write_file(src + "/Folder/inner/x.txt", "x");
    write_file(src + "/deleted.txt");
    notes->set(src + "/report.txt", "catatan laporan");
    notes->set(src + "/Folder", "catatan folder");
    notes->set(src + "/Folder/inner/x.txt", "catatan dalam");

    // Cut two, one deleted before pasting: "Memproses 1 item ..." then "1 item selesai.".
    const QStringList clipboard = {src + "/report.txt", src + "/deleted.txt"};
    // Removed before planning, so the plan reports one item while clipboard_paths keeps both.
    ASSERT_TRUE(QFile::remove(src + "/deleted.txt"));
    const PastePlan plan = plan_paste(clipboard, "cut", src);
    EXPECT_EQ(plan.status, "Memproses 1 item ...");
    ASSERT_TRUE(plan.job);
    FileopDone done = run_paste(*plan.job, notes.get());
    EXPECT_EQ(done.message, "1 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty());
    // A cut with no errors records the clipboard list that may now be cleared.
    ASSERT_TRUE(done.clear_clipboard_if);
    EXPECT_EQ(*done.clear_clipboard_if, clipboard);
    // Clearing applies only while the live clipboard still equals the recorded list and its mode
    // is still cut.
    EXPECT_TRUE(paste_clears_clipboard(done, clipboard, "cut"));
    EXPECT_FALSE(paste_clears_clipboard(done, {src + "/report.txt"}, "cut"));  // clipboard replaced meanwhile
    EXPECT_FALSE(paste_clears_clipboard(done, clipboard, "copy"));
    // Into its own folder a cut item takes the copy name, and its note follows.
    EXPECT_FALSE(QFileInfo::exists(src + "/report.txt"));
    EXPECT_EQ(read_file(src + "/report - Copy 1.txt"), "r");
    EXPECT_EQ(notes->get(src + "/report - Copy 1.txt"), "catatan laporan");
    EXPECT_EQ(notes->get(src + "/report.txt"), QString());

    // A folder moves whole; its note follows, notes inside stay under their old paths.
    done = paste({src + "/Folder"}, "cut", dst);
    EXPECT_EQ(done.message, "1 item selesai.");
    EXPECT_EQ(read_file(dst + "/Folder/inner/x.txt"), "x");
    EXPECT_FALSE(QFileInfo::exists(src + "/Folder"));
    EXPECT_EQ(notes->get(dst + "/Folder"), "catatan folder");
    // Notes under the moved folder stay at their old paths and are not carried to the new ones.
    EXPECT_EQ(notes->get(dst + "/Folder/inner/x.txt"), QString());
    EXPECT_EQ(notes->get(src + "/Folder/inner/x.txt"), "catatan dalam");

    // A cut with a failure keeps the clipboard.
    write_file(src + "/ok.txt");
    // "later-gone" vanishes between the plan and the worker.
    const PasteJob job{{src + "/ok.txt", src + "/later-gone.txt"}, dst, "cut",
                       {src + "/ok.txt", src + "/later-gone.txt"}};
    done = run_paste(job, notes.get());
    EXPECT_EQ(done.message, "1 item selesai.");
    EXPECT_EQ(done.errors, QStringList({src + "/later-gone.txt: No such file or directory"}));
    // Any error line leaves clear_clipboard_if empty, so the clipboard is kept.
    EXPECT_FALSE(done.clear_clipboard_if);
    EXPECT_FALSE(paste_clears_clipboard(done, job.clipboard_paths, "cut"));
}

TEST_F(FileopsTest, CutAcrossFileSystemsCopiesThenRemoves)
{
    struct stat shm {}, here {};
    // Skipped when /dev/shm is missing, not writable, or on the same device as the root. rename
    // across file systems fails with EXDEV, which is the path this test needs.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(root).constData(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    QTemporaryDir other(QStringLiteral("/dev/shm/kelvarin-fileops-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString far = other.path() + "/Far";
    ASSERT_TRUE(QDir(other.path()).mkpath("Far/sub"));
    write_file(far + "/sub/a.txt", "a");
    // A relative link, which must still resolve after the folder has moved.
    ASSERT_TRUE(QFile::link("sub/a.txt", far + "/rel-link"));
    ASSERT_EQ(::chmod(QFile::encodeName(far + "/sub/a.txt").constData(), 0640), 0);
    set_times(far + "/sub/a.txt", 1500000000, 0, 1600000000, 7);
    write_file(other.path() + "/single.txt", "s");
    notes->set(far, "jauh");

    const FileopDone done = paste({far, other.path() + "/single.txt"}, "cut", dst);
    EXPECT_EQ(done.message, "2 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.clear_clipboard_if);
    EXPECT_FALSE(QFileInfo::exists(far));
    EXPECT_FALSE(QFileInfo::exists(other.path() + "/single.txt"));
    EXPECT_EQ(read_file(dst + "/single.txt"), "s");
    EXPECT_EQ(read_file(dst + "/Far/sub/a.txt"), "a");
    // A move keeps links as links.
    EXPECT_EQ(QFile::symLinkTarget(dst + "/Far/rel-link"), dst + "/Far/sub/a.txt");
    EXPECT_TRUE(S_ISLNK(lstat_of(dst + "/Far/rel-link").st_mode));
    const struct stat st = lstat_of(dst + "/Far/sub/a.txt");
    // Mode 0640 and the set mtime must survive the copy between devices.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(notes->get(dst + "/Far"), "jauh");
    EXPECT_EQ(notes->get(far), QString());
}

TEST_F(FileopsTest, WorkerThreadPostsOneMessage)
{
    for (int i = 0; i < 30; ++i)
        write_file(src + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
    QStringList clipboard;
    for (int i = 0; i < 30; ++i)
        clipboard << src + QStringLiteral("/f%1.txt").arg(i);
    notes->set(clipboard[3], "ikut");
    const PastePlan plan = plan_paste(clipboard, "cut", dst);
    ASSERT_TRUE(plan.job);
    // The queue is shared with the worker thread, which posts its result there.
    auto queue = std::make_shared<ExplorerQueue>();
    start_paste_worker(*plan.job, notes, queue);

    std::optional<ExplorerMessage> msg;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 10 ms for up to 60 seconds.
    while (!(msg = queue->try_pop()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(msg) << "the worker posted nothing";
    ASSERT_TRUE(std::holds_alternative<FileopDone>(*msg));
    const auto &done = std::get<FileopDone>(*msg);
    EXPECT_EQ(done.message, "30 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty());
    EXPECT_TRUE(paste_clears_clipboard(done, clipboard, "cut"));
    // Empty after one pop: the worker posted exactly one message for all 30 items.
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(entries(dst).size(), 30);
    EXPECT_TRUE(entries(src).isEmpty());
    EXPECT_EQ(notes->get(dst + "/f3.txt"), "ikut");
}

TEST_F(FileopsTest, WorkerSurvivesClosedDatabase)
{
    write_file(src + "/a.txt");
    // The database is closed before the run, so moving the note must fail while the file move
    // succeeds.
    notes->close();
    auto queue = std::make_shared<ExplorerQueue>();
    paste_worker(PasteJob{{src + "/a.txt"}, dst, "cut", {src + "/a.txt"}}, notes, queue);
    // Popped right after the call with no wait, so paste_worker ran on this thread and posted
    // before returning.
    auto msg = queue->try_pop();
    ASSERT_TRUE(msg);
    const auto &done = std::get<FileopDone>(*msg);
    // The item moved, but its note could not follow: reported, and the clipboard stays.
    EXPECT_TRUE(QFileInfo::exists(dst + "/a.txt"));
    EXPECT_EQ(done.errors, QStringList({src + "/a.txt: Database catatan sudah ditutup."}));
    EXPECT_FALSE(done.clear_clipboard_if);
}

TEST_F(FileopsTest, RenameOne)
{
    write_file(src + "/a.txt", "a");
    write_file(src + "/sibling.txt", "s");
    ASSERT_TRUE(QFile::link(src + "/nowhere", src + "/dangling"));

    const QString forbidden = "Nama mengandung karakter yang tidak diizinkan.";
    const QString exists = "Nama tujuan sudah ada.";
    struct Case {
        QString name, error;
    };
    const Case refusals[] = {
        {"b?.txt", forbidden}, {"b<", forbidden}, {"b>", forbidden}, {"b:", forbidden},
        {"x/y", forbidden},    {"x\\y", forbidden}, {"a|b", forbidden}, {"*", forbidden},
        {"say \"hi\"", forbidden}, {"../escape.txt", forbidden},
        {"sibling.txt", exists}, {"dangling", exists}, {"a.txt", exists},
    };
    for (const Case &c : refusals) {
        const ActionResult r = rename_one(src + "/a.txt", c.name, notes.get());
        EXPECT_EQ(r.error, c.error) << c.name.toStdString();
        EXPECT_FALSE(r.changed);
        // A refusal gives an error and no status.
        EXPECT_TRUE(r.status.isEmpty());
    }
    EXPECT_EQ(read_file(src + "/a.txt"), "a");
    EXPECT_EQ(read_file(src + "/sibling.txt"), "s");

    notes->set(src + "/a.txt", "catatan a");
    ActionResult r = rename_one(src + "/a.txt", "b.txt", notes.get());
    EXPECT_FALSE(r.error) << r.error->toStdString();
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.status, "Diubah menjadi b.txt");
    EXPECT_EQ(r.new_path, src + "/b.txt");
    EXPECT_EQ(read_file(src + "/b.txt"), "a");
    EXPECT_EQ(notes->get(src + "/b.txt"), "catatan a");
    // A new item under the old name has no note.
    write_file(src + "/a.txt");
    EXPECT_EQ(notes->get(src + "/a.txt"), QString());

    // A folder keeps its note; a file inside loses it from view.
    ASSERT_TRUE(QDir(src).mkdir("Dir"));
    write_file(src + "/Dir/in.txt");
    notes->set(src + "/Dir", "folder");
    notes->set(src + "/Dir/in.txt", "dalam");
    r = rename_one(src + "/Dir", "Renamed", notes.get());
    EXPECT_EQ(r.status, "Diubah menjadi Renamed");
    EXPECT_EQ(notes->get(src + "/Renamed"), "folder");
    EXPECT_EQ(notes->get(src + "/Renamed/in.txt"), QString());

    // The system's refusal reaches the box: a vanished item.
    r = rename_one(src + "/vanished.txt", "c.txt", notes.get());
    EXPECT_EQ(r.error, src + "/vanished.txt: No such file or directory");
    EXPECT_FALSE(r.changed);

    struct Answer {
        std::optional<QString> answer;
        bool applies;
    };
    // Rename applies only to a real change: a cancel (no answer), an empty answer or the same name
    // does not apply. A case-only change such as "A.txt" does apply.
    const Answer answers[] = {{std::nullopt, false}, {QString(""), false}, {QString("a.txt"), false},
                              {QString("A.txt"), true}, {QString("b.txt"), true}};
    for (const Answer &a : answers)
        EXPECT_EQ(rename_answer_applies("a.txt", a.answer), a.applies);
}

TEST_F(FileopsTest, DeleteMovesToTrashUnderHome)
{
    // HOME/.local/share does not exist yet; the items must still land in HOME's Trash.
    const QString home = root + "/home";
    // Precondition: HOME/.local/share is not there yet, so the trash folders must be created.
    ASSERT_FALSE(QFileInfo::exists(home + "/.local/share"));
    write_file(src + "/a.txt", "a");
    ASSERT_TRUE(QDir(src).mkpath("Dir/sub"));
    write_file(src + "/Dir/sub/x.txt", "x");
    notes->set(src + "/a.txt", "tetap");

    // One error line per failed item. The existing items are moved regardless.
    const QStringList errors = move_to_trash({src + "/a.txt", src + "/Dir", src + "/missing.txt"});
    EXPECT_EQ(errors, QStringList({src + "/missing.txt: No such file or directory"}));
    EXPECT_FALSE(QFileInfo::exists(src + "/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(src + "/Dir"));
    const QString trash = home + "/.local/share/Trash";
    EXPECT_EQ(read_file(trash + "/files/a.txt"), "a");
    EXPECT_EQ(read_file(trash + "/files/Dir/sub/x.txt"), "x");
    // Each trashed item gets an info file with a Path= line.
    EXPECT_TRUE(read_file(trash + "/info/a.txt.trashinfo").contains("Path="));
    // Checks that nothing was written relative to the working folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files/a.txt"));
    // Notes of deleted items stay.
    EXPECT_EQ(notes->get(src + "/a.txt"), "tetap");

    // Twelve failures: the box shows the first ten.
    QStringList missing;
    for (int i = 0; i < 12; ++i)
        missing << src + QStringLiteral("/none%1").arg(i);
    // Twelve missing items give twelve lines, of which the box keeps the first ten in order.
    const QStringList many = move_to_trash(missing);
    ASSERT_EQ(many.size(), 12);
    const QStringList shown = first_error_lines(many, DELETE_ERRORS_SHOWN).split('\n');
    ASSERT_EQ(shown.size(), 10);
    EXPECT_EQ(shown.first(), src + "/none0: No such file or directory");
    EXPECT_EQ(shown.last(), src + "/none9: No such file or directory");
    EXPECT_EQ(delete_question(12), "Pindahkan 12 item ke Recycle Bin?");
}

TEST_F(FileopsTest, OurTrashWritesWhatGioWritesAndNeverReplacesAnEntry)
{
    // A data folder of our own: the home trash, on the same device as the items.
    const QString data = root + "/data";
    // XDG_DATA_HOME under the root puts the trash at data/Trash, on the same device as src.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString trash = data + "/Trash";
    // The name has a space, a percent sign, a non-ASCII letter, # and ?, and a double extension.
    const QString name = QString::fromUtf8("a b%\u00fc#?.tar.gz");
    // The Path= value is the absolute path, percent-encoded from UTF-8 with "/" left as is.
    const QString encoded_path = "Path=" + src + "/a%20b%25%C3%BC%23%3F.tar.gz";

    // Trashed three times under one name: by gio when it is there, then by us.
    const bool have_gio = QProcess::execute("sh", {"-c", "command -v gio >/dev/null"}) == 0;
    QStringList contents = {"1", "2", "3"};
    if (have_gio) {
        write_file(src + "/" + name, "gio");
        QProcess gio;
        gio.start("gio", {"trash", src + "/" + name});
        ASSERT_TRUE(gio.waitForFinished(30000));
        ASSERT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        // gio's entry is trashed first, so its content joins the expected list.
        contents.prepend("gio");
    }
    // An entry in files/ without its info file is never replaced either.
    ASSERT_TRUE(QDir().mkpath(trash + "/files"));
    // The orphan takes the ".2" name in files/ with no info file. Numbered names must skip it, not
    // overwrite it.
    write_file(trash + "/files/" + QString::fromUtf8("a b%\u00fc#?.2.tar.gz"), "orphan");
    for (const QString &content : {"1", "2", "3"}) {
        write_file(src + "/" + name, content.toUtf8());
        // A new FreedesktopTrash each time, so no state carries over between moves.
        FreedesktopTrash ours;
        QString reason;
        ASSERT_EQ(ours.trash(src + "/" + name, reason), FreedesktopTrash::Result::Moved) << reason.toStdString();
    }
    // gio's entry took the plain name; ours numbered theirs before the first extension.
    const QStringList trashed = entries(trash + "/files");
    // One entry per trashing plus the orphan: five with gio, four without.
    ASSERT_EQ(trashed.size(), contents.size() + 1) << trashed.join(", ").toStdString();
    EXPECT_EQ(read_file(trash + "/files/" + QString::fromUtf8("a b%\u00fc#?.2.tar.gz")), "orphan");
    QStringList seen;
    const QRegularExpression date("^DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$");
    // Each info file must have a matching entry in files/. The orphan has none, so it never enters
    // seen.
    for (const QString &info_name : entries(trash + "/info")) {
        ASSERT_TRUE(info_name.endsWith(".trashinfo")) << info_name.toStdString();
        const QString entry = info_name.chopped(int(strlen(".trashinfo")));
        seen << QString::fromUtf8(read_file(trash + "/files/" + entry));
        // The same three lines from gio and from us.
        const QStringList lines = QString::fromUtf8(read_file(trash + "/info/" + info_name)).split('\n');
        // Three lines plus the empty string left after the final newline.
        ASSERT_EQ(lines.size(), 4) << info_name.toStdString();
        EXPECT_EQ(lines[0], "[Trash Info]");
        EXPECT_EQ(lines[1], encoded_path);
        const auto m = date.match(lines[2]);
        ASSERT_TRUE(m.hasMatch()) << lines[2].toStdString();
        const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
        // The date is local time without a zone, compared with local now; up to 120 seconds apart
        // is allowed.
        EXPECT_LE(std::abs(when.secsTo(QDateTime::currentDateTime())), 120);
        EXPECT_EQ(lines[3], "");
        // Info files are 0600 and the Trash folder 0700.
        EXPECT_EQ(lstat_of(trash + "/info/" + info_name).st_mode & 0777, 0600u);
    }
    seen.sort();
    contents.sort();
    EXPECT_EQ(seen, contents);
    EXPECT_EQ(lstat_of(trash).st_mode & 0777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(src + "/" + name));
    // Unset again so later tests fall back to HOME, as SetUp arranges.
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(FileopsTest, AStoppedTrashRunLeavesEachItemMovedOrInPlace)
{
    const QString trash = root + "/home/.local/share/Trash/files";
    QStringList items;
    for (int i = 0; i < 5; ++i) {
        items << src + QStringLiteral("/t%1.txt").arg(i);
        write_file(items.last(), QByteArray::number(i));
    }
    // Six items: t0, missing, t1, t2, t3, t4.
    items.insert(1, src + "/missing.txt");  // a failure counts as tried and does not stop the run
    struct Case {
        qint64 stop_at;  // the report says stop when this many were tried
        qsizetype moved;
        bool stopped;
    };
    // For stop_at 3, the reports are 0, 1, 2, 3. t0 and t1 are moved, missing fails, and the run
    // stops. For stop_at 6 all six are tried and five moved; the last report returns false but
    // nothing is left, so stopped stays false.
    for (const Case &c : {Case{0, 0, true}, Case{3, 2, true}, Case{6, 5, false}}) {
        SCOPED_TRACE(c.stop_at);
        // Restores the items earlier rounds moved away, with new content.
        for (const QString &item : items)
            if (!item.endsWith("missing.txt") && !QFileInfo::exists(item))
                write_file(item, "again");
        // Empties the trash so each round starts with plain names and no numbering.
        QDir(root + "/home/.local/share/Trash").removeRecursively();
        std::vector<qint64> reports;
        const TrashOutcome outcome = run_trash(items, [&](qint64 tried) {
            reports.push_back(tried);
            return tried < c.stop_at;
        });
        EXPECT_EQ(outcome.moved, c.moved);
        EXPECT_EQ(outcome.stopped, c.stopped);
        // The missing item is second, so its error exists only once two or more items were tried.
        EXPECT_EQ(outcome.errors.size(), c.stop_at >= 2 ? 1 : 0);
        EXPECT_EQ(reports.back(), c.stop_at);
        // The first tried items are in the trash, the rest where they were.
        const qsizetype tried = std::min<qsizetype>(c.stop_at, items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].endsWith("missing.txt"))
                continue;
            const QString name = QFileInfo(items[i]).fileName();
            EXPECT_EQ(QFileInfo::exists(items[i]), i >= tried) << name.toStdString();
            EXPECT_EQ(QFileInfo::exists(trash + "/" + name), i < tried) << name.toStdString();
        }
        // A stopped run reports "n of 6" moved; a full run reports only the count.
        EXPECT_EQ(trash_done_text(outcome, items.size()),
                  c.stopped ? QStringLiteral("Dihentikan: %1 dari 6 item dipindahkan ke Recycle Bin.").arg(c.moved)
                            : QStringLiteral("%1 item dipindahkan ke Recycle Bin.").arg(c.moved));
    }
    EXPECT_EQ(trash_progress_text(12, 100000), "Memindahkan ke Recycle Bin: 12 / 100000 item ...");
}

TEST_F(FileopsTest, CreateFolderAndTextFileNeverOverwrite)
{
    write_file(src + "/taken.txt", "keep me");
    // A dangling link whose target file does not exist.
    ASSERT_TRUE(QFile::link(root + "/target-of-link.txt", src + "/dangling.txt"));

    ActionResult r = create_folder(src, "Baru");
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.status, "Folder dibuat: Baru");
    EXPECT_TRUE(QFileInfo(src + "/Baru").isDir());
    write_file(src + "/Baru/inside.txt", "i");

    struct Case {
        QString name, error;
    };
    // An existing folder, an existing file and a missing parent each give the system error after
    // the full path.
    const Case folder_failures[] = {
        {"Baru", src + "/Baru: File exists"},
        {"taken.txt", src + "/taken.txt: File exists"},
        {"no/parent", src + "/no/parent: No such file or directory"},
    };
    for (const Case &c : folder_failures) {
        r = create_folder(src, c.name);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.changed);
        EXPECT_TRUE(r.status.isEmpty());
    }
    EXPECT_EQ(read_file(src + "/Baru/inside.txt"), "i");

    // The default name gives an empty file named dokumen-baru.txt.
    r = create_text_file(src, DEFAULT_TEXT_FILE_NAME);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.status, "File dibuat: dokumen-baru.txt");
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(QFileInfo(src + "/dokumen-baru.txt").size(), 0);
    // An existing file, a dangling link and a folder are all refused, with the path as the error
    // prefix.
    for (const QString &name : {QString("taken.txt"), QString("dangling.txt"), QString("Baru")}) {
        r = create_text_file(src, name);
        ASSERT_TRUE(r.error) << name.toStdString();
        EXPECT_TRUE(r.error->startsWith(src + "/" + name + ": ")) << r.error->toStdString();
        EXPECT_FALSE(r.changed);
    }
    EXPECT_EQ(read_file(src + "/taken.txt"), "keep me");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(QFileInfo::exists(root + "/target-of-link.txt"));  // nothing written through the link

    // A cancelled or empty answer does nothing.
    EXPECT_FALSE(create_folder(src, "").changed);
    EXPECT_FALSE(create_text_file(src, "").changed);
}

TEST_F(FileopsTest, OpenPlanAndClipboardTexts)
{
    write_file(src + "/one.txt");
    write_file(src + "/three.txt");
    write_file(src + "/four.txt");
    ASSERT_TRUE(QDir(src).mkdir("Two"));
    ASSERT_TRUE(QFile::link(src + "/Two", src + "/link-to-two"));

    // Here only the file listed before the folder is kept; three.txt and four.txt after it are not
    // opened.
    OpenPlan plan = plan_open({src + "/one.txt", src + "/Two", src + "/three.txt", src + "/four.txt"});
    EXPECT_EQ(plan.files, QStringList({src + "/one.txt"}));
    EXPECT_EQ(plan.folder, src + "/Two");
    plan = plan_open({src + "/three.txt", src + "/four.txt"});
    EXPECT_EQ(plan.files, QStringList({src + "/three.txt", src + "/four.txt"}));
    EXPECT_FALSE(plan.folder);
    // A link to a folder is planned as a folder, and its path is kept as the link path.
    plan = plan_open({src + "/link-to-two"});
    EXPECT_EQ(plan.folder, src + "/link-to-two");
    EXPECT_TRUE(plan_open({}).files.isEmpty());

    // Paths are joined with newlines, and spaces are left unquoted.
    EXPECT_EQ(paths_clipboard_text({"/a/b.txt", "/c d/e"}), "/a/b.txt\n/c d/e");
    EXPECT_EQ(copy_status(3), "3 item siap disalin.");
    EXPECT_EQ(cut_status(1), "1 item siap dipindahkan.");
}

}  // namespace
