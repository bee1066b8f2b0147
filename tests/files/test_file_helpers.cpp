/*
 * Checks the standalone helpers for file names and files: natural sort keys, size and time text,
 * splitting names, type labels, numbered copy names, name validation, atomic replacement, text
 * sniffing and bounded reading. The app data folder, stat and opening a file with the default
 * program are checked as well. Each test stands alone. Tests that touch disk work inside a
 * QTemporaryDir, and tests that depend on HOME, LOCALAPPDATA, PATH or TZ set those variables
 * themselves. Many cases are boundary pairs, such as a NUL byte just inside and just outside a
 * sniff sample, which fix exact limits.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "files/atomic_write.h"
#include "files/error.h"
#include "files/file_helpers.h"
#include "files/names.h"

using namespace kelvarin;

namespace {
// Returns size bytes of 'a' with a single NUL at index zero. zero must be below size.
QByteArray with_zero_at(qsizetype size, qsizetype zero)
{
    QByteArray bytes(size, 'a');
    bytes[zero] = '\0';
    return bytes;
}

// Opening for writing creates an empty file, and the QFile destructor closes it.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
}  // namespace

// stable_sort keeps input order among equal keys, so "file2" stays before "File2" because keys
// ignore case.
TEST(NaturalKey, OrdersNamesNaturallyAndStably)
{
    const QStringList input = {"file10", "file2", "File2", "1abc", " x", "_x",
                               "abc",    "z",     "Zeta",  "éclair"};
    QStringList sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return natural_key(a) < natural_key(b); });
    // The expected order puts names starting with a digit first, then space, underscore and
    // letters, and "éclair" after "Zeta".
    const QStringList expected = {"1abc", " x", "_x", "abc", "file2", "File2",
                                  "file10", "z", "Zeta", "éclair"};
    EXPECT_EQ(sorted, expected);
}

TEST(NaturalKey, FoldsFullyAndComparesNumbersByValue)
{
    // Full case folding makes ß match SS, not only single-letter case changes.
    EXPECT_EQ(natural_key("Straße"), natural_key("STRASSE"));
    EXPECT_EQ(natural_key("a07"), natural_key("a7"));
    // The number run in "file10" sorts before the dot in "file.txt".
    EXPECT_LT(natural_key("file10"), natural_key("file.txt"));
    // 30-digit numbers compare by value, not by overflowing integers.
    EXPECT_LT(natural_key("v999999999999999999999999999999"), natural_key("v1000000000000000000000000000000"));
    // A 20-digit number already exceeds a 64-bit unsigned integer, so this pair shows the
    // comparison does not convert to integers.
    EXPECT_LT(natural_key("v99999999999999999999"), natural_key("v100000000000000000000"));
    // Digits of other scripts count with their values: Arabic-Indic 2 < ASCII 10.
    EXPECT_LT(natural_key(QString::fromUtf8("page\u0662")), natural_key("page10"));
    EXPECT_EQ(natural_key(QString::fromUtf8("x\u0663")), natural_key("x3"));
    // A key that runs out first is the smaller.
    EXPECT_LT(natural_key("file"), natural_key("file1"));
    EXPECT_FALSE(natural_key("a") < natural_key("A"));
    EXPECT_FALSE(natural_key("A") < natural_key("a"));
}

TEST(HumanSize, Table)
{
    // The unit changes at 1024, and one decimal is shown. 1048575 is one byte short of 1 MB, so it
    // reads 1024.0 KB. PB is the largest unit, so 2^60 bytes reads 1024.0 PB.
    const std::pair<double, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5 * 1048576.0, "5.0 MB"},
        {1125899906842624.0, "1.0 PB"},
        {1152921504606846976.0, "1024.0 PB"},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(human_size(size), QString(text)) << size;
    // The preview's and the remote window's sizes stop at TB.
    EXPECT_EQ(human_size(1125899906842624.0, SizeUnit::TB), "1024.0 TB");
    EXPECT_EQ(human_size(1099511627776.0, SizeUnit::TB), "1.0 TB");
}

TEST(NameParts, SplitOnTheLastInnerDot)
{
    EXPECT_EQ(name_extension("archive.tar.gz"), ".gz");
    EXPECT_EQ(name_stem("archive.tar.gz"), "archive.tar");
    // A leading dot starts the name, not an extension, and a trailing dot gives no extension
    // either.
    EXPECT_EQ(name_extension(".bashrc"), "");
    EXPECT_EQ(name_extension("notes."), "");
    EXPECT_EQ(name_stem("release.1.2"), "release.1");
    EXPECT_EQ(name_of("/a/b/c.txt"), "c.txt");
    // A trailing slash is ignored, so the last real component is returned.
    EXPECT_EQ(name_of("/a/b/"), "b");
}

TEST(FileType, LabelsByExtension)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("data.old"));
    // Only data.old is created, so the file labels come from the name alone, with the extension
    // uppercased before " File".
    EXPECT_EQ(file_type(dir.filePath("README")), "File");
    EXPECT_EQ(file_type(dir.filePath(".gitignore")), "File");
    EXPECT_EQ(file_type(dir.filePath("notes.")), "File");
    EXPECT_EQ(file_type(dir.filePath("photo.JPG")), "JPG File");
    EXPECT_EQ(file_type(dir.filePath("a.TxT")), "TXT File");
    // A folder is labelled by kind even though its name has an extension.
    EXPECT_EQ(file_type(dir.filePath("data.old")), "Folder");
}

TEST(UniqueDestination, CountsUpFromOne)
{
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    // A free path comes back unchanged. Once it is taken, " - Copy N" goes before the extension,
    // with N counting up from 1 past taken names.
    EXPECT_EQ(unique_destination(report), report);
    touch(report);
    EXPECT_EQ(unique_destination(report), dir.filePath("report - Copy 1.txt"));
    touch(dir.filePath("report - Copy 1.txt"));
    EXPECT_EQ(unique_destination(report), dir.filePath("report - Copy 2.txt"));

    ASSERT_TRUE(QDir(dir.path()).mkdir("Photos"));
    EXPECT_EQ(unique_destination(dir.filePath("Photos")), dir.filePath("Photos - Copy 1"));
    touch(dir.filePath("archive.tar.gz"));
    // Only the last extension stays after the suffix, and ".env" gets the suffix at its end.
    EXPECT_EQ(unique_destination(dir.filePath("archive.tar.gz")), dir.filePath("archive.tar - Copy 1.gz"));
    touch(dir.filePath(".env"));
    EXPECT_EQ(unique_destination(dir.filePath(".env")), dir.filePath(".env - Copy 1"));
    // A dangling symbolic link is taken too: never overwrite it.
    ASSERT_TRUE(QFile::link(dir.filePath("missing"), dir.filePath("link.txt")));
    EXPECT_EQ(unique_destination(dir.filePath("link.txt")), dir.filePath("link - Copy 1.txt"));
}

TEST(UniqueDestination, PercentSignsInNamesAreText)
{
    // A "%" followed by a digit is part of the name, never a placeholder.
    const std::pair<const char *, const char *> cases[] = {
        {"a%2Cb.txt", "a%2Cb - Copy 1.txt"},
        {"50%1.txt", "50%1 - Copy 1.txt"},
        {"%1%2%3", "%1%2%3 - Copy 1"},
        {"x.%2", "x - Copy 1.%2"},
    };
    QTemporaryDir dir;
    for (const auto &[name, copy] : cases) {
        touch(dir.filePath(name));
        EXPECT_EQ(unique_destination(dir.filePath(name)), dir.filePath(copy)) << name;
    }
}

TEST(NameRules, ForbiddenCharactersAndTypeLabels)
{
    for (const char *bad : {"a<b", "a>b", "a:b", "a/b", "a\\b", "a|b", "a?b", "a*b", "a\"b"})
        EXPECT_TRUE(has_forbidden_name_char(QString::fromUtf8(bad))) << bad;
    // The empty name passes this check, since it holds no refused character. name_problem refuses
    // empty names separately.
    for (const char *good : {"laporan (final) #2.txt", "caf\u00e9 & co", "a%1", "", "[x]{y}"})
        EXPECT_FALSE(has_forbidden_name_char(QString::fromUtf8(good))) << good;
    EXPECT_EQ(entry_kind("Foto.JPG", false), "JPG File");
    EXPECT_EQ(entry_kind(".gitignore", false), "File");
    EXPECT_EQ(entry_kind("data.old", true), "Folder");
}

TEST(NameRules, OneRuleForTypedListedAndDownloadedNames)
{
    using K = NameKind;
    struct Case {
        const char *name;
        K kind;
        bool refused;
    };
    // TypedServer allows : * ? but refuses separators, "." and control characters. ListedByServer
    // refuses control characters. A leading space passes under every kind tested.
    const Case cases[] = {
        {"laporan.txt", K::TypedLocal, false},   {"", K::TypedLocal, true},
        {"..", K::TypedLocal, true},             {"a:b", K::TypedLocal, true},
        {"a*b", K::TypedLocal, true},            {" spasi ", K::TypedLocal, false},
        {"a:b*?", K::TypedServer, false},        {"../x", K::TypedServer, true},
        {"a/b", K::TypedServer, true},           {"a\\b", K::TypedServer, true},
        {".", K::TypedServer, true},             {"a\tb", K::TypedServer, true},
        {" lead.txt", K::TypedServer, false},    {" lead.txt", K::ListedByServer, false},
        {"tab\x01", K::ListedByServer, true},   {"ok name.txt", K::ListedByServer, false},
        {"..", K::LocalComponent, true},         {"sub/x", K::LocalComponent, true},
        {" lead.txt", K::LocalComponent, false}, {"", K::LocalComponent, true},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(!name_problem(name, c.kind).isEmpty(), c.refused) << c.name << " kind " << int(c.kind);
    }
    // A local name holds at most 255 bytes; a server may list longer ones. NUL never passes.
    const QString long_name = QString(128, QChar(0x00e9));  // 256 bytes in UTF-8
    EXPECT_TRUE(name_problem(long_name, NameKind::ListedByServer).isEmpty());
#ifndef _WIN32
    EXPECT_FALSE(name_problem(long_name, NameKind::LocalComponent).isEmpty());
    EXPECT_TRUE(name_problem(long_name.left(127), NameKind::LocalComponent).isEmpty());
#endif
    EXPECT_FALSE(name_problem(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), NameKind::LocalComponent).isEmpty());
    EXPECT_EQ(name_problem("", NameKind::ListedByServer), "nama kosong");
}

TEST(AtomicWrite, ReplacesThroughTheCompanionTmpAndLeavesNothingBehind)
{
    // Only the last extension is replaced. A name without one, including ".hidden", gets the
    // suffix appended.
    EXPECT_EQ(companion_path("/d/wendrel_notes.json", ".tmp"), "/d/wendrel_notes.tmp");
    EXPECT_EQ(companion_path("/d/known_hosts", ".tmp"), "/d/known_hosts.tmp");
    EXPECT_EQ(companion_path("/d/wendrel_credentials.enc.json", ".broken.json"),
              "/d/wendrel_credentials.enc.broken.json");
    EXPECT_EQ(companion_path("/d/.hidden", ".tmp"), "/d/.hidden.tmp");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("sub/data.json");
    // The "sub" folder is never made beforehand, so the write must create it.
    write_replace(target, "first", false);
    write_replace(target, "second", true);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    // After the replace, the file grants no read access to group or others.
    EXPECT_EQ(QFile::permissions(target) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_FALSE(QFile::exists(dir.filePath("sub/data.tmp")));
    // A target that cannot be replaced (a folder) keeps its place and no temporary is left.
    QDir().mkpath(dir.filePath("folder.json/inner"));
    // A folder at the target makes the call throw Error, leaving the folder's contents in place
    // and no temporary beside it.
    EXPECT_THROW(write_replace(dir.filePath("folder.json"), "x", false), Error);
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.json/inner")).isDir());
    EXPECT_FALSE(QFile::exists(dir.filePath("folder.tmp")));
}

TEST(TextFiles, ZeroByteOnlyCountsInTheSample)
{
    // An empty buffer counts as text.
    EXPECT_TRUE(head_is_text(QByteArray(), TEXT_SNIFF_BYTES));
    EXPECT_FALSE(head_is_text(with_zero_at(200, 100), TEXT_SNIFF_BYTES));
    // NUL at 4095 is caught and NUL at 4096 is not, so the default sample is the first 4096 bytes.
    EXPECT_FALSE(head_is_text(with_zero_at(5000, 4095), TEXT_SNIFF_BYTES));
    EXPECT_TRUE(head_is_text(with_zero_at(5000, 4096), TEXT_SNIFF_BYTES));
    EXPECT_TRUE(head_is_text(with_zero_at(6000, 5000), TEXT_SNIFF_BYTES));
    // The explorer's editor looks at fewer bytes; the preview also asks for strict UTF-8.
    EXPECT_TRUE(head_is_text(with_zero_at(3000, 2048), EXPLORER_TEXT_SNIFF_BYTES));
    EXPECT_FALSE(head_is_text(with_zero_at(3000, 2047), EXPLORER_TEXT_SNIFF_BYTES));
    // The third argument asks for strict UTF-8, which rejects a lone 0xE9 byte. Without it the
    // same bytes pass.
    EXPECT_TRUE(head_is_text("caf\xc3\xa9", TEXT_SNIFF_BYTES, true));
    EXPECT_FALSE(head_is_text("caf\xe9", TEXT_SNIFF_BYTES, true));
    EXPECT_TRUE(head_is_text("caf\xe9", TEXT_SNIFF_BYTES));
}

TEST(TextFiles, FileHeadAndBoundedReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    EXPECT_TRUE(file_head_is_text(write(QStringLiteral("empty"), QByteArray()), TEXT_SNIFF_BYTES));
    EXPECT_TRUE(file_head_is_text(write(QStringLiteral("late"), with_zero_at(6000, 5000)), TEXT_SNIFF_BYTES));
    EXPECT_FALSE(file_head_is_text(write(QStringLiteral("early"), with_zero_at(200, 100)), TEXT_SNIFF_BYTES));
    // A missing path and a folder both count as not text.
    EXPECT_FALSE(file_head_is_text(dir.filePath(QStringLiteral("missing")), TEXT_SNIFF_BYTES));
    EXPECT_FALSE(file_head_is_text(dir.path(), TEXT_SNIFF_BYTES));

    // The bounded reader stops at the limit and the sample.
    const BoundedText ok = read_bounded_text(write("ok.txt", "caf\xe9\r\nb"), 7);
    EXPECT_EQ(ok.outcome, BoundedText::Text);
    EXPECT_EQ(ok.text, QStringLiteral("caf\u00e9\r\nb"));
    EXPECT_EQ(ok.encoding, "cp1252");
    EXPECT_EQ(ok.size, 7);
    // Seven bytes over a limit of 6 give TooLarge, while size still reports the full 7.
    const BoundedText big = read_bounded_text(write("big.txt", "1234567"), 6);
    EXPECT_EQ(big.outcome, BoundedText::TooLarge);
    EXPECT_EQ(big.size, 7);
    // A sample of 4 covers the NUL at index 3, giving Binary. A sample of 3 stops before it,
    // giving Text.
    EXPECT_EQ(read_bounded_text(write("bin.dat", with_zero_at(10, 3)), 100, 4).outcome, BoundedText::Binary);
    EXPECT_EQ(read_bounded_text(dir.filePath("bin.dat"), 100, 3).outcome, BoundedText::Text);
    const BoundedText gone = read_bounded_text(dir.filePath("missing"), 100);
    EXPECT_EQ(gone.outcome, BoundedText::Unreadable);
    EXPECT_FALSE(gone.error.isEmpty());
}

TEST(AppDataDir, FollowsLocalAppDataOrHome)
{
    QTemporaryDir base, home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("LOCALAPPDATA", base.path().toUtf8());
    EXPECT_EQ(app_data_dir(), QDir(base.path()).filePath("Kelvarin"));
    EXPECT_TRUE(QFileInfo(base.filePath("Kelvarin")).isDir());

    qputenv("HOME", home.path().toUtf8());
    // An empty LOCALAPPDATA is treated like an unset one, and the folder falls back under HOME.
    qputenv("LOCALAPPDATA", "");
    EXPECT_EQ(app_data_dir(), QDir(home.path()).filePath("Kelvarin"));
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(app_data_dir(), QDir(home.path()).filePath("Kelvarin"));

    // A file where the folder should be is an error, not a silent success.
    QFile::remove(base.filePath("Kelvarin"));
    QDir(base.filePath("Kelvarin")).removeRecursively();
    touch(base.filePath("Kelvarin"));
    qputenv("LOCALAPPDATA", base.path().toUtf8());
    EXPECT_THROW(app_data_dir(), Error);
    qputenv("HOME", old_home);
    qunsetenv("LOCALAPPDATA");
}

TEST(FormatTime, LocalDayFirst)
{
    // With TZ set to UTC and tzset called, local time equals UTC. The expected text therefore
    // drops the fraction and puts the day first.
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(format_time(1709647629.75), "05-03-2024 14:07:09");
    // A timestamp far out of range gives an empty string, not an error.
    EXPECT_EQ(format_time(1e300), "");
}

TEST(SafeStat, FollowsLinksAndSwallowsErrors)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("a.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    ASSERT_TRUE(QFile::link(dir.filePath("a.bin"), dir.filePath("l")));
    // The link is followed, so the size is the target's 5 bytes.
    auto st = safe_stat(dir.filePath("l"));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 5);
    EXPECT_FALSE(st->is_dir);
    // A missing path gives an empty result instead of throwing.
    EXPECT_FALSE(safe_stat(dir.filePath("nope")));
}

TEST(OpenWithDefaultApp, MissingOpenerIsReportedWithThePath)
{
    const QByteArray old_path = qgetenv("PATH");
    // With PATH naming a folder that does not exist, no opener program can be found.
    qputenv("PATH", "/nonexistent");
    try {
        open_with_default_app("/tmp/x.txt");
        // Reached only if no Error was thrown.
        ADD_FAILURE() << "expected an error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith("Tidak dapat membuka: /tmp/x.txt\n")) << e.message().toStdString();
    }
    // Runs after both the failure and the catch paths, restoring PATH for later tests.
    qputenv("PATH", old_path);
}
