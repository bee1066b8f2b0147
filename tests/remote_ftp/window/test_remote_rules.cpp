// Rules of the remote window that need no window: the column layout file and the
// connection form.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/error.h"
#include "remote_ftp/window/bookmark_form.h"
#include "remote_ftp/window/column_layout.h"

using namespace kelvarin;

namespace {

// ASSERT_TRUE needs a void function. A failure ends only this helper, not the calling test.
void write_text(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Returns an empty array when the file cannot be opened.
QByteArray read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(ColumnLayout, ReadingClampsAndFallsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("wendrel_three_column_layout.json");
    const struct {
        const char *content;  // nullptr: no file
        double first, second;
    } cases[] = {
        {nullptr, 0.32, 0.69},
        {R"({"first": 0.1, "second": 0.95})", 0.22, 0.8},
        {R"({"first": 0.42, "second": 0.5})", 0.42, 0.65},
        {R"({"first": "0.3"})", 0.3, 0.69},
        {R"({"first": "abc", "second": 0.5})", 0.32, 0.69},
        {R"({"first": 0.3, "second": "abc"})", 0.3, 0.69},
        {R"({"first": true})", 0.32, 0.69},
        {R"({"second": 0.7, "other": 1})", 0.32, 0.7},
        {R"([0.3, 0.6])", 0.32, 0.69},
        {"not json", 0.32, 0.69},
    };
    // The file is removed before each row, so a null content row really reads with no file
    // present.
    for (const auto &c : cases) {
        QFile::remove(path);
        if (c.content)
            write_text(path, c.content);
        const ColumnLayout layout = read_column_layout(path);
        EXPECT_DOUBLE_EQ(layout.first, c.first) << (c.content ? c.content : "(no file)");
        EXPECT_DOUBLE_EQ(layout.second, c.second) << (c.content ? c.content : "(no file)");
    }
}

TEST(ColumnLayout, SashPositionsAreCutTowardsZero)
{
    EXPECT_EQ(sash_positions(1600, ColumnLayout{}), std::make_pair(512, 1104));
    EXPECT_EQ(sash_positions(1660, ColumnLayout{}), std::make_pair(531, 1145));
}

TEST(ColumnLayout, WritingKeepsShortestRoundTripNumbersAndReplacesInOneStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("wendrel_three_column_layout.json");
    // An existing file with other content must be replaced in full.
    write_text(path, "old");
    write_column_layout(path, 0.1 + 0.2, 2.0 / 3.0);
    // The doubles are written with the fewest digits that read back to the same value: 0.1 + 0.2
    // needs seventeen digits, 2/3 needs sixteen.
    EXPECT_EQ(read_text(path), QByteArray("{\n  \"first\": 0.30000000000000004,\n  \"second\": 0.6666666666666666\n}"));
    // No temporary sibling file is left beside the written one.
    EXPECT_FALSE(QFile::exists(dir.filePath("wendrel_three_column_layout.tmp")));
    const ColumnLayout back = read_column_layout(path);
    // Exact equality, not approximate, shows the text round-trips the doubles bit for bit.
    EXPECT_EQ(back.first, 0.1 + 0.2);
    EXPECT_EQ(back.second, 2.0 / 3.0);

    // A folder that is not there: the write fails and leaves nothing behind.
    const QString missing = dir.filePath("gone/wendrel_three_column_layout.json");
    EXPECT_THROW(write_column_layout(missing, 0.3, 0.6), Error);
    EXPECT_FALSE(QFile::exists(missing));
}

// The port changes only when it is empty or the other protocol's default. 21 and 22 swap, and FTPS
// takes 21 here. A custom port, or "21 " with a trailing space, is kept as written. The protocol
// name is matched without regard to case.
TEST(BookmarkForm, PortFollowsTheProtocolOnlyFromItsDefaults)
{
    const struct {
        const char *protocol, *before, *after;
    } cases[] = {
        {"SFTP", "", "22"},   {"SFTP", "21", "22"},   {"SFTP", "2222", "2222"}, {"SFTP", "21 ", "21 "},
        {"sftp", "21", "22"}, {"FTP", "22", "21"},    {"FTP", "", "21"},        {"FTPS", "22", "21"},
        {"FTPS", "990", "990"}, {"FTP", "21", "21"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(port_for_protocol(c.protocol, c.before), QString(c.after)) << c.protocol << " '" << c.before << "'";
    // security_note also ignores case, as the lower-case "ftps" shows.
    EXPECT_TRUE(security_note("FTP").startsWith("PERINGATAN"));
    EXPECT_TRUE(security_note("ftps").startsWith("FTPS mengenkripsi"));
    EXPECT_TRUE(security_note("SFTP").startsWith("SFTP terenkripsi"));
}

TEST(BookmarkForm, BuildsTheBookmarkIdentifiedByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write_text(QDir(dir.path()).filePath("wendrel_bookmarks.json"),
               R"({"version": 1, "items": [{"id": "0123456789abcdef0123456789abcdef", "name": "Kantor", "protocol": "SFTP",
                   "host": "h", "port": 22, "username": "u", "start_path": "/", "passive": true,
                   "trust_host": true}], "last_id": "", "auto_connect": true})");
    // The store reads the bookmarks file from the folder given, which holds the one "Kantor"
    // entry.
    BookmarkManager store(dir.path());
    ASSERT_TRUE(store.get_by_name("Kantor"));

    BookmarkForm form;
    form.name = "  kantor ";
    form.protocol = "ftps";
    form.host = " example.org ";
    form.port = " 2121 ";
    form.username = " ana ";
    form.start_path = "public_html\\site/";
    form.passive = false;
    // The name is trimmed and found in the store without regard to case, so the stored id is
    // reused while the typed "kantor" is kept. Protocol is upper-cased, and host, port and
    // username are trimmed. The start path gets forward slashes, a leading slash and no trailing
    // slash.
    const Bookmark b = bookmark_from_form(form, store);
    EXPECT_EQ(b.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b.name, "kantor");
    EXPECT_EQ(b.protocol, "FTPS");
    EXPECT_EQ(b.host, "example.org");
    EXPECT_EQ(b.port, 2121);
    EXPECT_EQ(b.username, "ana");
    EXPECT_EQ(b.start_path, "/public_html/site");
    EXPECT_FALSE(b.passive);

    form.name = "";
    // An empty name is built from username, host and the protocol as typed. The new 32-character
    // lower-case id differs from the stored one.
    const Bookmark generated = bookmark_from_form(form, store);
    EXPECT_EQ(generated.name, "ana@example.org [ftps]");
    EXPECT_EQ(generated.id.size(), 32);
    EXPECT_NE(generated.id, b.id);
    EXPECT_EQ(generated.id, generated.id.toLower());

    // An empty port, letters, a trailing letter and an inner space each throw Error.
    for (const char *bad : {"", "abc", "22x", "2 2"}) {
        form.port = bad;
        EXPECT_THROW(bookmark_from_form(form, store), Error) << bad;
    }
}
