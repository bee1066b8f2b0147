// Server paths, entry records, time texts, text decoding and the client interface.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/text_decoding.h"

using namespace kelvarin;

// Each row pairs a raw path with the form remote_norm must give. Blank input becomes the root,
// backslashes become slashes and blanks at either end are trimmed. "." and ".." collapse, so
// "/a/./b/../c/" gives "/a/c". A ".." that climbs above a relative start is kept, so "../x" gives
// "/../x", while "/../..//x" gives "/x". Exactly two leading slashes survive, as in "//srv/x", but
// three or more shrink to one.
TEST(RemotePaths, NormTable)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", "/"},
        {"   \t ", "/"},
        {"  /pub/  ", "/pub"},
        {"pub/", "/pub"},
        {"pub\\new", "/pub/new"},
        {"/a/./b/../c/", "/a/c"},
        {"/..", "/"},
        {"/../..//x", "/x"},
        {"../x", "/../x"},
        {"../../x/..", "/../.."},
        {"a/../..", "/.."},
        {".", "/."},
        {"a/..", "/."},
        {"//srv/x", "//srv/x"},
        {"\\\\srv\\share", "//srv/share"},
        {"///x", "/x"},
        {"////", "/"},
        {"//", "//"},
        {"a//b", "/a/b"},
        {"C:\\x\\y", "/C:/x/y"},
        {"/dir/name with space ", "/dir/name with space"},
    };
    // The input is printed in brackets so that a failing row made only of blanks or tabs stays
    // visible.
    for (const auto &c : cases)
        EXPECT_EQ(remote_norm(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << "input: [" << c.in << "]";
}

// An absolute name replaces the parent, and an empty name leaves the parent as it is. The result
// is normalized, so "/a" plus "b/../../.." stops at "/" and the trailing blank in "name " is
// trimmed.
TEST(RemotePaths, JoinTable)
{
    const struct {
        const char *parent;
        const char *name;
        const char *out;
    } cases[] = {
        {"/a", "b", "/a/b"},
        {"/", "b", "/b"},
        {"/a", "/x", "/x"},
        {"/a", "..", "/"},
        {"/a", "", "/a"},
        {"/a", "x\\y", "/a/x/y"},
        {"/dir", "name ", "/dir/name"},
        {"/dir", "a\\b", "/dir/a/b"},
        {"pub/", "f.txt", "/pub/f.txt"},
        {"//srv", "x", "//srv/x"},
        {"/a", "b/../../..", "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remote_join(QString::fromUtf8(c.parent), QString::fromUtf8(c.name)), QString::fromUtf8(c.out))
            << c.parent << " + " << c.name;
}

// kind() gives "Folder" for a directory and otherwise the text after the last dot, upper-cased,
// with " File" added. A name with no dot, only a leading dot, or a trailing dot gives plain
// "File".
TEST(RemoteEntries, KindAndDefaults)
{
    RemoteEntry php{"/x/index.PHP", "index.PHP", 3, false, std::nullopt, {}, {}};
    EXPECT_EQ(php.kind(), "PHP File");
    RemoteEntry folder{"/x.d", "x.d", 0, true, 1.0, "el", {}};
    EXPECT_EQ(folder.kind(), "Folder");
    const struct {
        const char *name;
        const char *kind;
    } names[] = {{"report.txt", "TXT File"}, {"archive.tar.gz", "GZ File"}, {".bashrc", "File"},
                 {"Makefile", "File"},       {"trailing.", "File"},         {"a.b c", "B C File"}};
    for (const auto &n : names) {
        RemoteEntry e;
        e.name = QString::fromUtf8(n.name);
        EXPECT_EQ(e.kind(), QString::fromUtf8(n.kind)) << n.name;
        // LocalEntry is checked on the same names under a dotted parent folder, so the kind comes
        // from the name and not from a dot elsewhere in the path.
        LocalEntry l{QStringLiteral("/tmp/some.dir/") + e.name, e.name, 0, false, 1.0};
        EXPECT_EQ(l.kind(), QString::fromUtf8(n.kind)) << n.name;
    }
    // Once is_dir is set, the ".txt" ending is ignored.
    LocalEntry dir{"/tmp/a.txt", "a.txt", 0, true, 1.0};
    EXPECT_EQ(dir.kind(), "Folder");
    RemoteEntry defaults;
    EXPECT_FALSE(defaults.modified.has_value());
    EXPECT_TRUE(defaults.permissions.isEmpty());
    // These pins make any change to the edit limit (8 MiB) or the auto-preview limit (100 MiB)
    // fail here first.
    EXPECT_EQ(MAX_REMOTE_EDIT_BYTES, 8 * 1024 * 1024);
    EXPECT_EQ(MAX_REMOTE_AUTO_PREVIEW_BYTES, 100 * 1024 * 1024);
    EXPECT_EQ(CREDENTIAL_SERVICE, "Kelvarin.Wendrel");
}

// A listed name that is not one plain component would address another item ("..\..\etc"
// -> /etc): it is marked. Blanks at either end are part of the name and kept.
TEST(RemoteEntries, NamesThatDoNotAddressThemselves)
{
    // A name counts as plain when listed_name_problem returns an empty text for it.
    const struct {
        const char *name;
        bool plain;
    } cases[] = {
        {"report.txt", true},      {"a b.txt", true},       {".hidden", true},   {"...", true},
        {"laporan ✓ 2024", true},  {"a/b", false},          {"a\\b", false},     {"..\\..\\etc", false},
        {".", false},              {"..", false},           {"report.txt ", true}, {" lead", true},
        {"tab\there", false},      {"line\nbreak", false},  {"bell\x07", false}, {"", false},
        {"nbsp\u00a0", true},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(listed_name_problem(name).isEmpty(), c.plain) << c.name;
        // Only plain names are joined here, and remote_child and remote_exact must keep them
        // character for character. remote_norm, by contrast, trims blanks at the ends.
        if (c.plain) {
            // A listed name is joined exactly; blanks at either end stay part of it.
            EXPECT_EQ(remote_child(QStringLiteral("/pub/"), name), QStringLiteral("/pub/") + name) << c.name;
            EXPECT_EQ(remote_exact(QStringLiteral("/pub/") + name), QStringLiteral("/pub/") + name) << c.name;
        }
    }
    // The name holds an escape control character. The refusal message must show it as the text
    // \x1b, not as the raw byte.
    RemoteEntry bad;
    bad.name = QStringLiteral("x\x1b[31m");
    bad.name_problem = listed_name_problem(bad.name);
    EXPECT_FALSE(bad.names_itself());
    EXPECT_EQ(refused_entry_message(bad),
              QStringLiteral("Item server \"x\\x1b[31m\" tidak dapat diproses: nama memuat karakter kontrol."));
}

// format_timestamp gives an empty text for no value, for zero, and for a value too large to be a
// time. Otherwise it formats local time as day-month-year. In UTC the instant reads 23:59:07, and
// seven hours ahead it falls on the next day at 06:59:07. The .9 fraction is dropped, not rounded
// up.
TEST(RemoteTimes, FormatTimestamp)
{
    EXPECT_EQ(format_timestamp(std::nullopt), "");
    EXPECT_EQ(format_timestamp(0.0), "");
    EXPECT_EQ(format_timestamp(1e300), "");
    // tzset is called after each change so the C library rereads TZ. TZ is unset at the end so
    // that later tests see the default zone.
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(format_timestamp(1706745547.9), "31-01-2024 23:59:07");
    qputenv("TZ", "Asia/Jakarta");
    tzset();
    EXPECT_EQ(format_timestamp(1706745547.0), "01-02-2024 06:59:07");
    qunsetenv("TZ");
    tzset();
}

// The table requires valid UTF-8, with a leading mark dropped, to be labelled utf-8-sig, other
// bytes to be read as cp1252, and latin-1 only for the bytes "\x81" and "\x9D" that have no cp1252
// character. The label names the decoding used.
TEST(TextDecoding, Table)
{
    const struct {
        QByteArray in;
        QString text;
        const char *label;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBFhalo\r\n"), QStringLiteral("halo\r\n"), "utf-8-sig"},
        {QByteArray("plain\r\nline"), QStringLiteral("plain\r\nline"), "utf-8-sig"},
        {QByteArray(), QString(), "utf-8-sig"},
        {QByteArray("caf\xC3\xA9"), QStringLiteral("caf\u00E9"), "utf-8-sig"},
        {QByteArray("\xE9"), QStringLiteral("\u00E9"), "cp1252"},
        {QByteArray("\x80\x9F"), QStringLiteral("\u20AC\u0178"), "cp1252"},
        {QByteArray("\x81"), QStringLiteral("\u0081"), "latin-1"},
        {QByteArray("a\x9D"), QStringLiteral("a\u009D"), "latin-1"},
        // Encoded surrogate and overlong forms are not UTF-8.
        {QByteArray("\xED\xA0\x80"), QStringLiteral("\u00ED\u00A0\u20AC"), "cp1252"},
        {QByteArray("\xC0\xAF"), QStringLiteral("\u00C0\u00AF"), "cp1252"},
        // A mark followed by bytes that are not UTF-8 keeps the mark's bytes.
        {QByteArray("\xEF\xBB\xBF\xE9"), QStringLiteral("\u00EF\u00BB\u00BF\u00E9"), "cp1252"},
    };
    for (const auto &c : cases) {
        const DecodedText d = decode_text(c.in);
        EXPECT_EQ(d.text, c.text) << c.in.toHex().constData();
        EXPECT_EQ(d.encoding, QString::fromLatin1(c.label)) << c.in.toHex().constData();
    }
    // A NUL byte does not end decoding; it comes through as QChar(0) between the letters.
    QByteArray nul("a\0b", 3);
    EXPECT_EQ(decode_text(nul).text, QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

// The accepted and rejected rows mark the edges of strict UTF-8. decode_utf8_strict returns no
// value, rather than text with substitutes, when any byte fails.
TEST(TextDecoding, StrictUtf8)
{
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x98"));
    EXPECT_FALSE(is_valid_utf8("\xE0\x80\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(decode_utf8_strict("x\xE9y").has_value());
    EXPECT_EQ(decode_utf8_strict("\xC3\xA9").value(), QStringLiteral("\u00E9"));
}

// The target comes back unchanged while it is free. Once a.txt exists, the result is "a - Copy
// 1.txt", and it must match unique_destination for the same target.
TEST(RemotePaths, UniqueLocalDestinationIsTheExplorers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("a.txt");
    EXPECT_EQ(unique_local_destination(target), target);
    // This creates the empty file the next call must avoid; the temporary QFile closes it at once.
    QFile(target).open(QIODevice::WriteOnly);
    EXPECT_EQ(unique_local_destination(target), dir.filePath("a - Copy 1.txt"));
    EXPECT_EQ(unique_local_destination(target), unique_destination(target));
}

namespace {
// BareClient overrides nothing, so every call reaches the base class's own versions.
class BareClient : public RemoteClientBase {};
}  // namespace

TEST(RemoteClientBase, EveryOperationIsNotImplemented)
{
    std::shared_ptr<RemoteClientBase> c = std::make_shared<BareClient>();
    // Each call must throw an Error whose message contains "not implemented"; a normal return is
    // recorded as a failure. close() is held to the same rule.
    auto expect_fail = [](auto &&call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains("not implemented")) << e.what();
        }
    };
    expect_fail([&] { c->listdir("/"); });
    expect_fail([&] { c->read_bytes("/f", 1); });
    expect_fail([&] { c->write_bytes("/f", "x"); });
    expect_fail([&] { c->upload_file("/tmp/x", "/f"); });
    expect_fail([&] { c->download_file("/f", "/tmp/x"); });
    expect_fail([&] { c->mkdir("/d"); });
    expect_fail([&] { c->rename("/a", "/b"); });
    expect_fail([&] { c->remove_file("/f"); });
    expect_fail([&] { c->remove_dir("/d"); });
    expect_fail([&] { c->close(); });
}
