// The bookmarks document and the fallback password file. No Secret Service is reachable
// here, so every remembered password goes to the fallback file.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>

#include "files/error.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/fernet.h"

using kelvarin::Bookmark;
using kelvarin::BookmarkManager;
using json = nlohmann::ordered_json;

namespace {

// An empty array comes back both when the file cannot be opened and when it is empty, so tests
// read a missing file as empty bytes.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The ASSERT macros return from this helper only; the calling test goes on after a failed write.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives a file a known modification time, so tests can check that copies keep it.
void set_modified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A complete, valid bookmark. passive and trust_host keep the Bookmark defaults, which the written
// documents below show as true.
Bookmark make(const QString &id, const QString &name)
{
    Bookmark b;
    b.id = id;
    b.name = name;
    b.protocol = QStringLiteral("SFTP");
    b.host = QStringLiteral("example.org");
    b.port = 22;
    b.username = QStringLiteral("ana");
    b.start_path = QStringLiteral("/");
    return b;
}

QStringList ids(const QList<Bookmark> &list)
{
    QStringList result;
    for (const Bookmark &b : list)
        result.append(b.id);
    return result;
}

// One stored item as the file holds it; `extra` is appended as more keys.
std::string item_text(const std::string &id, const std::string &name)
{
    // Seven fields and no flags, so a reader must fill passive and trust_host with their defaults.
    return R"({"id": ")" + id + R"(", "name": ")" + name
           + R"(", "protocol": "FTP", "host": "h", "port": 21, "username": "u", "start_path": "/"})";
}

// QTemporaryDir gives each test a fresh, empty folder; the path helpers name the files the manager
// is expected to use there.
class BookmarksTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.path(); }
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QString bookmarks() const { return file(QStringLiteral("wendrel_bookmarks.json")); }
    QString backup() const { return file(QStringLiteral("wendrel_bookmarks.backup.json")); }
    QString broken() const { return file(QStringLiteral("wendrel_bookmarks.broken.json")); }
    QString credentials() const { return file(QStringLiteral("wendrel_credentials.enc.json")); }
    QString key_file() const { return file(QStringLiteral("wendrel_credentials.key")); }

    // Temporary files left behind by writes. Hidden files are listed too, so a dot-named temporary
    // file would also count; every successful write must leave none.
    QStringList leftovers() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    }
};

}  // namespace

// With no bookmarks file the manager has no items, an empty last_id, auto_connect true and no
// passwords, and it creates no file, not even the key file.
TEST_F(BookmarksTest, MissingFileGivesTheDefaultsAndWritesNothing)
{
    BookmarkManager manager(folder());
    EXPECT_EQ(manager.path, bookmarks());
    EXPECT_EQ(manager.fallback_credentials_path, credentials());
    EXPECT_EQ(manager.fallback_key_path, key_file());
    EXPECT_TRUE(manager.all().isEmpty());
    EXPECT_EQ(manager.last_id(), QString());
    EXPECT_TRUE(manager.auto_connect());
    EXPECT_EQ(manager.password(QStringLiteral("none")), QString());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(BookmarksTest, DefaultFolderIsThePerUserDataFolder)
{
    // LOCALAPPDATA is pointed at the temporary folder only while the default constructor runs,
    // then restored; the manager uses a Kelvarin subfolder of it.
    const QByteArray old = qgetenv("LOCALAPPDATA");
    qputenv("LOCALAPPDATA", folder().toUtf8());
    BookmarkManager manager;
    qputenv("LOCALAPPDATA", old);
    EXPECT_EQ(manager.path, QDir(folder()).filePath(QStringLiteral("Kelvarin/wendrel_bookmarks.json")));
    EXPECT_EQ(manager.fallback_key_path, QDir(folder()).filePath(QStringLiteral("Kelvarin/wendrel_credentials.key")));
}

TEST_F(BookmarksTest, WritesTheExactDocumentForm)
{
    BookmarkManager manager(folder());
    // Changing one setting writes the whole document: two-space indent, keys in the order version,
    // last_id, auto_connect, items, and no newline at the end.
    manager.set_auto_connect(false);
    EXPECT_EQ(read_bytes(bookmarks()),
              QByteArray("{\n"
                         "  \"version\": 1,\n"
                         "  \"last_id\": \"\",\n"
                         "  \"auto_connect\": false,\n"
                         "  \"items\": []\n"
                         "}"));

    // The name mixes non-ASCII letters and quotes; the file keeps the letters as raw UTF-8 and
    // escapes only the quotes.
    Bookmark b = make(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("Sérveur Ω \"1\""));
    b.protocol = QStringLiteral("FTPS");
    b.port = 990;
    b.username = QStringLiteral("ñandú");
    b.start_path = QStringLiteral("/srv/dätä");
    b.passive = false;
    // An empty password with remember false stores no password. Saving still sets last_id to this
    // id, and the two flags are written after the seven required fields.
    manager.save(b, QString(), false);
    EXPECT_EQ(read_bytes(bookmarks()),
              QByteArray("{\n"
                         "  \"version\": 1,\n"
                         "  \"last_id\": \"0123456789abcdef0123456789abcdef\",\n"
                         "  \"auto_connect\": false,\n"
                         "  \"items\": [\n"
                         "    {\n"
                         "      \"id\": \"0123456789abcdef0123456789abcdef\",\n"
                         "      \"name\": \"Sérveur Ω \\\"1\\\"\",\n"
                         "      \"protocol\": \"FTPS\",\n"
                         "      \"host\": \"example.org\",\n"
                         "      \"port\": 990,\n"
                         "      \"username\": \"ñandú\",\n"
                         "      \"start_path\": \"/srv/dätä\",\n"
                         "      \"passive\": false,\n"
                         "      \"trust_host\": true\n"
                         "    }\n"
                         "  ]\n"
                         "}"));
    EXPECT_TRUE(leftovers().isEmpty());

    // A fresh manager reads back an equal bookmark, flags included, and the saved auto_connect.
    BookmarkManager again(folder());
    ASSERT_EQ(again.all().size(), 1);
    EXPECT_EQ(again.all().first(), b);
    EXPECT_FALSE(again.auto_connect());
}

TEST_F(BookmarksTest, UnknownKeysAndInvalidItemsSurviveEveryWrite)
{
    // A known-field item plus an unknown "color" key: not a valid bookmark, but kept in the file.
    const std::string colored = R"({"id": "c", "name": "Colored", "protocol": "FTP", "host": "h", "port": 21, )"
                                R"("username": "u", "start_path": "/", "color": "red"})";
    write_bytes(bookmarks(), QByteArray::fromStdString(
                                 R"({"zeta": [1, {"k": "v"}], "items": [)" + colored + ", "
                                 + item_text("a", "Plain") + R"(], "version": 3, "alpha": {}, "auto_connect": false})"));
    // Only "a" is listed; the unknown top-level keys and the version number 3 do not make the
    // document unreadable.
    BookmarkManager manager(folder());
    EXPECT_EQ(ids(manager.all()), QStringList{QStringLiteral("a")});
    EXPECT_FALSE(manager.auto_connect());

    manager.save(make(QStringLiteral("b"), QStringLiteral("New")), QString(), false);
    manager.set_auto_connect(true);
    // Known keys come first in fixed order and unknown top-level keys follow in file order, zeta
    // before alpha. The version stays 3, the invalid item keeps its place, and the new item is
    // appended.
    EXPECT_EQ(read_bytes(bookmarks()),
              QByteArray("{\n"
                         "  \"version\": 3,\n"
                         "  \"last_id\": \"b\",\n"
                         "  \"auto_connect\": true,\n"
                         "  \"items\": [\n"
                         "    {\n"
                         "      \"id\": \"c\",\n"
                         "      \"name\": \"Colored\",\n"
                         "      \"protocol\": \"FTP\",\n"
                         "      \"host\": \"h\",\n"
                         "      \"port\": 21,\n"
                         "      \"username\": \"u\",\n"
                         "      \"start_path\": \"/\",\n"
                         "      \"color\": \"red\"\n"
                         "    },\n"
                         "    {\n"
                         "      \"id\": \"a\",\n"
                         "      \"name\": \"Plain\",\n"
                         "      \"protocol\": \"FTP\",\n"
                         "      \"host\": \"h\",\n"
                         "      \"port\": 21,\n"
                         "      \"username\": \"u\",\n"
                         "      \"start_path\": \"/\"\n"
                         "    },\n"
                         "    {\n"
                         "      \"id\": \"b\",\n"
                         "      \"name\": \"New\",\n"
                         "      \"protocol\": \"SFTP\",\n"
                         "      \"host\": \"example.org\",\n"
                         "      \"port\": 22,\n"
                         "      \"username\": \"ana\",\n"
                         "      \"start_path\": \"/\",\n"
                         "      \"passive\": true,\n"
                         "      \"trust_host\": true\n"
                         "    }\n"
                         "  ],\n"
                         "  \"zeta\": [\n"
                         "    1,\n"
                         "    {\n"
                         "      \"k\": \"v\"\n"
                         "    }\n"
                         "  ],\n"
                         "  \"alpha\": {}\n"
                         "}"));
    // A valid item without the two flags takes their defaults.
    const auto plain = manager.get(QStringLiteral("a"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->passive);
    EXPECT_TRUE(plain->trust_host);
    // c carries an extra key, so get treats it as no bookmark even though it is in the file.
    EXPECT_FALSE(manager.get(QStringLiteral("c")));
}

// Key login settings live beside the items, so each item keeps exactly the nine fields an
// older build accepts (it skips items with other keys but keeps top-level keys it does not
// know); they follow their bookmark through replacing, clearing and removing.
TEST_F(BookmarksTest, KeyLoginSettingsLiveBesideTheItems)
{
    BookmarkManager manager(folder());
    Bookmark keyed = make(QStringLiteral("k"), QStringLiteral("Keyed"));
    keyed.key_file = QStringLiteral("/home/ana/.ssh/id_ed25519");
    keyed.use_agent = true;
    Bookmark plain = make(QStringLiteral("p"), QStringLiteral("Plain"));
    // save_record writes the bookmark alone, with no password to store or forget.
    manager.save_record(plain);
    manager.save_record(keyed);

    // ordered_json keeps the file's key order, so the comparison below checks order as well as
    // names.
    const json doc = json::parse(read_bytes(bookmarks()).toStdString());
    const std::vector<std::string> nine = {"id", "name", "protocol", "host", "port", "username",
                                           "start_path", "passive", "trust_host"};
    // Every item has exactly these nine keys in this order, even the one with key login settings.
    for (const auto &item : doc["items"]) {
        std::vector<std::string> keys;
        for (const auto &entry : item.items())
            keys.push_back(entry.key());
        EXPECT_EQ(keys, nine);
    }
    // key_file and use_agent go under the top-level sftp_login object, keyed by bookmark id; the
    // plain bookmark gets no entry.
    EXPECT_EQ(doc["sftp_login"], json::parse(R"({"k": {"key_file": "/home/ana/.ssh/id_ed25519", "use_agent": true}})"));
    // A fresh reader puts the settings back on the bookmark, so both come back equal.
    EXPECT_EQ(BookmarkManager(folder()).get(QStringLiteral("k")), keyed);
    EXPECT_EQ(BookmarkManager(folder()).get(QStringLiteral("p")), plain);

    // Saved again without a key: the entry, then the whole top-level key, is gone.
    Bookmark cleared = keyed;
    // Empty key_file with use_agent false counts as no settings; the last entry going removes
    // sftp_login entirely.
    cleared.key_file.clear();
    cleared.use_agent = false;
    manager.save_record(cleared);
    EXPECT_FALSE(json::parse(read_bytes(bookmarks()).toStdString()).contains("sftp_login"));

    // Replaced under its name by another id (as an older build's save does), or removed: the
    // settings of the id that is gone go with it.
    manager.save_record(keyed);
    // "keyed " trims and folds to the same name as "Keyed", so id n replaces id k and k's login
    // settings go with it.
    Bookmark same_name = make(QStringLiteral("n"), QStringLiteral("keyed "));
    manager.save_record(same_name);
    EXPECT_FALSE(json::parse(read_bytes(bookmarks()).toStdString()).contains("sftp_login"));
    // The replacing bookmark does not inherit the settings of the id it replaced.
    EXPECT_EQ(manager.get(QStringLiteral("n"))->key_file, QString());
    manager.save_record(keyed);
    // remove_record drops the settings of the removed id as well.
    manager.remove_record(QStringLiteral("k"));
    EXPECT_FALSE(json::parse(read_bytes(bookmarks()).toStdString()).contains("sftp_login"));
}

TEST_F(BookmarksTest, ItemsThatAreNoValidBookmarkAreLeftOutButKept)
{
    const std::string good = item_text("good", "Good");
    const std::string base = R"("protocol": "FTP", "host": "h", "port": 21, "username": "u", "start_path": "/")";
    // Each entry breaks exactly one rule: a missing required field, an extra key, a wrong type for
    // id, name, port or a flag (text, fraction, boolean, null, or a number beyond any integer
    // type), or an item that is not an object at all.
    const std::string bad[] = {
        R"({"name": "no id", )" + base + "}",
        R"({"id": "x1", )" + base + "}",
        R"({"id": "x2", "name": "no protocol", "host": "h", "port": 21, "username": "u", "start_path": "/"})",
        R"({"id": "x3", "name": "no host", "protocol": "FTP", "port": 21, "username": "u", "start_path": "/"})",
        R"({"id": "x4", "name": "no port", "protocol": "FTP", "host": "h", "username": "u", "start_path": "/"})",
        R"({"id": "x5", "name": "no user", "protocol": "FTP", "host": "h", "port": 21, "start_path": "/"})",
        R"({"id": "x6", "name": "no path", "protocol": "FTP", "host": "h", "port": 21, "username": "u"})",
        R"({"id": "x7", "name": "extra", )" + base + R"(, "color": "red"})",
        R"({"id": "x8", "name": 5, )" + base + "}",
        R"({"id": 9, "name": "numeric id", )" + base + "}",
        R"({"id": "x10", "name": "text port", "protocol": "FTP", "host": "h", "port": "21", "username": "u", "start_path": "/"})",
        R"({"id": "x11", "name": "real port", "protocol": "FTP", "host": "h", "port": 21.5, "username": "u", "start_path": "/"})",
        R"({"id": "x12", "name": "port beyond any number type", "protocol": "FTP", "host": "h", "port": 99999999999, "username": "u", "start_path": "/"})",
        R"({"id": "x13", "name": "boolean port", "protocol": "FTP", "host": "h", "port": true, "username": "u", "start_path": "/"})",
        R"({"id": "x14", "name": "text flag", )" + base + R"(, "passive": "yes"})",
        R"({"id": "x15", "name": "null flag", )" + base + R"(, "trust_host": null})",
        R"({"id": null, "name": "null id", )" + base + "}",
        R"({"id": "x17", "name": ["list"], )" + base + "}",
        R"("just text")",
        R"([1, 2])",
        R"(null)",
    };
    // Every bad item comes first, then the two valid ones, so the invalid items' positions are
    // easy to check afterwards.
    std::string items;
    for (const std::string &item : bad)
        items += item + ", ";
    // A port out of the usual range is still a number: listed, it fails when connecting.
    const std::string odd_port = R"({"id": "odd", "name": "Odd port", "protocol": "FTP", "host": "h", "port": 70000, "username": "u", "start_path": "/"})";
    write_bytes(bookmarks(), QByteArray::fromStdString(R"({"items": [)" + items + good + ", " + odd_port + "]}"));

    BookmarkManager manager(folder());
    // Only the two valid items are listed; 70000 is kept as it stands because the port's range is
    // not checked here.
    EXPECT_EQ(ids(manager.all()), (QStringList{QStringLiteral("good"), QStringLiteral("odd")}));
    EXPECT_EQ(manager.get(QStringLiteral("odd"))->port, 70000);
    // A sample of the bad ids cannot be reached through get either.
    for (const char *id : {"x1", "x7", "x8", "x10", "x12", "x14"})
        EXPECT_FALSE(manager.get(QString::fromLatin1(id))) << id;

    // After one save and two removals the valid items are gone and the bad ones remain, unchanged
    // and in order, with the new item appended after them.
    manager.save(make(QStringLiteral("new"), QStringLiteral("Another")), QString(), false);
    manager.remove(QStringLiteral("good"));
    manager.remove(QStringLiteral("odd"));
    const json written = json::parse(read_bytes(bookmarks()).toStdString());
    // Twenty-one bad items plus "new".
    ASSERT_EQ(written["items"].size(), std::size(bad) + 1);
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(written["items"][i], json::parse(bad[i])) << i;
    EXPECT_EQ(ids(BookmarkManager(folder()).all()), QStringList{QStringLiteral("new")});
}

TEST_F(BookmarksTest, UnreadableFilesAreCopiedAsideAndReplacedWithABackup)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool broken;
    };
    // broken is true exactly where the bytes are not readable JSON: cut off, not JSON, empty,
    // invalid UTF-8, or nested deeper than the reader accepts. JSON that is not an object gives
    // the defaults with no broken copy.
    const Case cases[] = {
        {"cut off", QByteArray::fromStdString(R"({"version": 1, "items": [)" + item_text("a", "A")).left(60), true},
        {"not JSON", "hello, world", true},
        {"empty", "", true},
        {"not UTF-8", "{\"last_id\": \"\xff\xfe\"}", true},
        {"array", QByteArray::fromStdString("[" + item_text("a", "A") + "]"), false},
        {"number", "42", false},
        {"text", "\"items\"", false},
        {"nested beyond reason", "{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", true},
    };
    // A fixed past time, so the test can see that the broken and backup copies keep the original
    // modification time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so broken and backup files from the case before
        // cannot interfere.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        write_bytes(bookmarks(), c.bytes);
        set_modified(bookmarks(), old);

        BookmarkManager manager(folder());
        EXPECT_TRUE(manager.all().isEmpty());
        EXPECT_EQ(manager.last_id(), QString());
        EXPECT_TRUE(manager.auto_connect());
        // The broken copy is made while reading, with the original bytes and time.
        EXPECT_EQ(QFileInfo::exists(broken()), c.broken);
        if (c.broken) {
            EXPECT_EQ(read_bytes(broken()), c.bytes);
            EXPECT_EQ(QFileInfo(broken()).lastModified(), old);
        }
        // Untouched until the next write.
        EXPECT_EQ(read_bytes(bookmarks()), c.bytes);

        // The first write copies the unreadable file to the backup, keeping its time, then
        // replaces it with a readable document holding only the new item.
        manager.save(make(QStringLiteral("n"), QStringLiteral("Fresh")), QString(), false);
        EXPECT_EQ(read_bytes(backup()), c.bytes);
        EXPECT_EQ(QFileInfo(backup()).lastModified(), old);
        EXPECT_EQ(ids(BookmarkManager(folder()).all()), QStringList{QStringLiteral("n")});
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(BookmarksTest, EachWriteBacksUpThePreviousDocument)
{
    // Before the first save no bookmarks file exists, so that save has nothing to back up.
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QString(), false);
    EXPECT_FALSE(QFileInfo::exists(backup()));
    const QByteArray first = read_bytes(bookmarks());
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1600000000);
    set_modified(bookmarks(), old);

    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QString(), false);
    // Each write copies the file it replaces to the backup, keeping that file's time; the backup
    // always holds exactly one earlier version.
    EXPECT_EQ(read_bytes(backup()), first);
    EXPECT_EQ(QFileInfo(backup()).lastModified(), old);
    const QByteArray second = read_bytes(bookmarks());

    // A settings change backs up the same way as a save.
    manager.set_auto_connect(false);
    EXPECT_EQ(read_bytes(backup()), second);
}

TEST_F(BookmarksTest, AFailedWriteReachesTheCallerAndKeepsTheOldFile)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QString(), false);
    const QByteArray before = read_bytes(bookmarks());
    // Something the temporary file cannot replace.
    ASSERT_TRUE(QDir(folder()).mkpath(QStringLiteral("wendrel_bookmarks.tmp/inside")));

    // A folder at the temporary file's name makes every write fail with kelvarin::Error. The
    // bookmarks file stays byte for byte as it was.
    EXPECT_THROW(manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("pw"), true),
                 kelvarin::Error);
    EXPECT_THROW(manager.set_auto_connect(false), kelvarin::Error);
    EXPECT_THROW(manager.remove(QStringLiteral("a")), kelvarin::Error);
    EXPECT_EQ(read_bytes(bookmarks()), before);
    // Memory still matches the file; no password was stored for the bookmark that failed.
    EXPECT_EQ(ids(manager.all()), QStringList{QStringLiteral("a")});
    // In memory, items, last_id and auto_connect still match the unchanged file.
    EXPECT_EQ(manager.last_id(), QStringLiteral("a"));
    EXPECT_TRUE(manager.auto_connect());
    // The password "pw" was not stored, because the bookmark write failed first.
    EXPECT_FALSE(QFileInfo::exists(credentials()));

    // A stale temporary file is no obstacle.
    QDir(file(QStringLiteral("wendrel_bookmarks.tmp"))).removeRecursively();
    // A leftover regular file at the temporary name is overwritten without complaint.
    write_bytes(file(QStringLiteral("wendrel_bookmarks.tmp")), "stale");
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QString(), false);
    // Both bookmarks are read back, and no temporary file remains.
    EXPECT_EQ(ids(BookmarkManager(folder()).all()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(BookmarksTest, ListingIsSortedByFoldedNameAndStable)
{
    std::string items;
    const std::pair<const char *, const char *> stored[] = {
        {"1", "zulu"}, {"2", "Straße"}, {"3", "beta"}, {"4", "alpha"}, {"5", "STRASSE"},
        {"6", "Ärger"}, {"7", "Alpha"}, {"8", "ﬃx"}, {"9", "Beta"},
    };
    // Items are joined in array order, so names that fold equal keep this order in the listing.
    for (const auto &[id, name] : stored)
        items += (items.empty() ? "" : ", ") + item_text(id, name);
    write_bytes(bookmarks(), QByteArray::fromStdString(R"({"items": [)" + items + "]}"));

    BookmarkManager manager(folder());
    // alpha/Alpha and beta/Beta and Straße/STRASSE fold equal and keep their file order;
    // "ﬃx" folds to "ffix"; "ärger" sorts after ASCII letters by code point.
    EXPECT_EQ(ids(manager.all()), (QStringList{"4", "7", "3", "9", "8", "2", "5", "1", "6"}));
}

TEST_F(BookmarksTest, GetAndGetByName)
{
    // s1 and s3 differ only in letter case.
    write_bytes(bookmarks(), QByteArray::fromStdString(
                                 R"({"items": [)" + item_text("s1", "My Server") + ", " + item_text("s2", "Straße")
                                 + ", " + item_text("s3", "my server") + "]}"));
    BookmarkManager manager(folder());
    ASSERT_TRUE(manager.get(QStringLiteral("s2")));
    EXPECT_EQ(manager.get(QStringLiteral("s2"))->name, QStringLiteral("Straße"));
    EXPECT_FALSE(manager.get(QStringLiteral("nope")));
    // An empty id matches nothing.
    EXPECT_FALSE(manager.get(QString()));

    // Lookup by name trims blanks and tabs and folds case, with ß matching SS. Where two names
    // fold equal, the first in file order wins, so both spellings find s1.
    const std::pair<const char *, const char *> found[] = {
        {"  MY SERVER\t", "s1"}, {"my server", "s1"}, {"STRASSE", "s2"}, {" strasse ", "s2"},
    };
    for (const auto &[name, id] : found) {
        const auto b = manager.get_by_name(QString::fromUtf8(name));
        ASSERT_TRUE(b) << name;
        EXPECT_EQ(b->id, QString::fromLatin1(id)) << name;
    }
    // Empty or blank names and partial names match nothing.
    for (const char *name : {"", "   ", "\t\n", "My", "server"})
        EXPECT_FALSE(manager.get_by_name(QString::fromUtf8(name))) << name;
}

TEST_F(BookmarksTest, SaveReplacesTheSameIdOrTheSameName)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("A"), QStringLiteral("my server")), QString(), false);
    manager.save(make(QStringLiteral("B"), QStringLiteral("Other")), QString(), false);

    // Same name, other id, blanks around: replaces A, lands at the end.
    manager.save(make(QStringLiteral("C"), QStringLiteral("  My Server ")), QString(), false);
    json doc = json::parse(read_bytes(bookmarks()).toStdString());
    ASSERT_EQ(doc["items"].size(), 2u);
    EXPECT_EQ(doc["items"][0]["id"], "B");
    EXPECT_EQ(doc["items"][1]["id"], "C");
    EXPECT_EQ(doc["last_id"], "C");

    // Same bookmark twice: one item, at the end.
    manager.save(make(QStringLiteral("B"), QStringLiteral("Other")), QString(), false);
    manager.save(make(QStringLiteral("B"), QStringLiteral("Other")), QString(), false);
    doc = json::parse(read_bytes(bookmarks()).toStdString());
    ASSERT_EQ(doc["items"].size(), 2u);
    EXPECT_EQ(doc["items"][1]["id"], "B");
    EXPECT_EQ(manager.last_id(), QStringLiteral("B"));

    // Same id under a new name replaces the old version.
    Bookmark renamed = make(QStringLiteral("C"), QStringLiteral("Renamed"));
    // The same id with another name and port replaces C in place of the old version, so the old
    // name finds nothing any more.
    renamed.port = 2222;
    manager.save(renamed, QString(), false);
    EXPECT_EQ(ids(manager.all()), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(manager.get(QStringLiteral("C"))->port, 2222);
    EXPECT_FALSE(manager.get_by_name(QStringLiteral("my server")));
}

TEST_F(BookmarksTest, StartPathIsStoredInNormalForm)
{
    // Normal form: empty becomes "/", blanks are trimmed, backslashes become slashes, doubled
    // slashes and "." segments go, ".." drops the segment before it, and the trailing slash is
    // removed.
    const std::pair<const char *, const char *> cases[] = {
        {"", "/"}, {" /srv//x/./y/ ", "/srv/x/y"}, {"\\srv\\data", "/srv/data"}, {"/a/b/../c", "/a/c"},
    };
    BookmarkManager manager(folder());
    // The same id each time, so items[0] is always this bookmark.
    for (const auto &[typed, stored] : cases) {
        Bookmark b = make(QStringLiteral("p"), QStringLiteral("P"));
        b.start_path = QString::fromLatin1(typed);
        manager.save(b, QString(), false);
        EXPECT_EQ(json::parse(read_bytes(bookmarks()).toStdString())["items"][0]["start_path"], stored) << typed;
    }
}

TEST_F(BookmarksTest, RemoveClearsLastIdOnlyForThatBookmark)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QString(), false);
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QString(), false);
    // Removing a bookmark other than last_id leaves last_id as it is; removing the last_id
    // bookmark clears it.
    manager.remove(QStringLiteral("a"));
    EXPECT_EQ(manager.last_id(), QStringLiteral("b"));
    manager.remove(QStringLiteral("b"));
    EXPECT_EQ(manager.last_id(), QString());
    // Removing an id that was never there raises no error.
    manager.remove(QStringLiteral("never there"));

    BookmarkManager again(folder());
    EXPECT_TRUE(again.all().isEmpty());
    EXPECT_EQ(again.last_id(), QString());
    // No bookmarks left is written as an empty array.
    EXPECT_EQ(json::parse(read_bytes(bookmarks()).toStdString())["items"], json::array());
}

TEST_F(BookmarksTest, SettingsOfOtherTypesReadSafely)
{
    // auto_connect is read by truthiness: booleans as they are, numbers by non-zero, null false,
    // the empty string false, and any other string true. A numeric last_id reads as empty, and an
    // object for items gives no bookmarks.
    const std::pair<const char *, bool> auto_connect[] = {
        {"true", true}, {"false", false}, {"0", false}, {"1", true}, {"null", false}, {"\"\"", false}, {"\"no\"", true},
    };
    for (const auto &[value, expected] : auto_connect) {
        write_bytes(bookmarks(), QByteArray(R"({"auto_connect": )") + value + R"(, "last_id": 7, "items": {"a": 1}})");
        BookmarkManager manager(folder());
        EXPECT_EQ(manager.auto_connect(), expected) << value;
        EXPECT_EQ(manager.last_id(), QString());
        EXPECT_TRUE(manager.all().isEmpty());
    }
    // "items" that is no list: a save starts a list; the old value stays in the backup.
    BookmarkManager manager(folder());
    // A save starts a fresh items list in place of the object.
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QString(), false);
    EXPECT_EQ(ids(BookmarkManager(folder()).all()), QStringList{QStringLiteral("a")});
    // The backup keeps the old object-valued items.
    EXPECT_EQ(json::parse(read_bytes(backup()).toStdString())["items"], json::parse(R"({"a": 1})"));
}

// ---- fallback password file ----

TEST_F(BookmarksTest, RememberedPasswordsGoToTheFallbackFile)
{
    BookmarkManager manager(folder());
    const QString secret = QStringLiteral("pässwörd ✓ \"quoted\"");
    // With no Secret Service reachable, both remembered passwords go to the fallback file.
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), secret, true);
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("second"), true);

    EXPECT_EQ(manager.password(QStringLiteral("a")), secret);
    EXPECT_EQ(BookmarkManager(folder()).password(QStringLiteral("b")), QStringLiteral("second"));
    EXPECT_EQ(manager.password(QStringLiteral("c")), QString());

    const QByteArray key = read_bytes(key_file());
    // The key is 44 characters: 43 URL-safe base64 characters and one '='.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(QString::fromLatin1(key)).hasMatch());
    EXPECT_EQ(key.size(), 44);
    const auto owner_only = QFile::ReadOwner | QFile::WriteOwner;
    // Qt permissions also carry user bits, so only the nine owner, group and other bits are
    // compared. Both files must be readable and writable by the owner alone.
    const auto all_bits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                          | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                          | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(key_file()) & all_bits, owner_only);
    EXPECT_EQ(QFile::permissions(credentials()) & all_bits, owner_only);

    const QByteArray text = read_bytes(credentials());
    const json map = json::parse(text.toStdString());
    ASSERT_TRUE(map.is_object());
    ASSERT_EQ(map.size(), 2u);
    const std::string token_a = map["a"].get<std::string>();
    const std::string token_b = map["b"].get<std::string>();
    // The credentials file is a JSON object from id to token, with two-space indent and no newline
    // at the end; neither password appears in plain text.
    EXPECT_EQ(text, QByteArray::fromStdString("{\n  \"a\": \"" + token_a + "\",\n  \"b\": \"" + token_b + "\"\n}"));
    EXPECT_FALSE(text.contains(secret.toUtf8()));
    EXPECT_FALSE(text.contains("second"));
    // The bookmarks file never holds a password.
    EXPECT_FALSE(read_bytes(bookmarks()).contains("second"));
    const kelvarin::Fernet fernet(key);
    // The key read from the key file decrypts a's token back to the UTF-8 bytes of the password.
    EXPECT_EQ(fernet.decrypt(QByteArray::fromStdString(token_a)), std::optional<QByteArray>(secret.toUtf8()));
    EXPECT_TRUE(leftovers().isEmpty());

    // Saving again with another password replaces only that entry; the key stays.
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("new"), true);
    EXPECT_EQ(manager.password(QStringLiteral("a")), QStringLiteral("new"));
    // b's token is unchanged byte for byte, so other entries are not encrypted again, and the key
    // file keeps its key.
    EXPECT_EQ(json::parse(read_bytes(credentials()).toStdString())["b"], token_b);
    EXPECT_EQ(read_bytes(key_file()), key);
}

TEST_F(BookmarksTest, ForgettingAndRemovingTouchOnlyTheirOwnEntry)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("pa"), true);
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("pb"), true);
    manager.save(make(QStringLiteral("c"), QStringLiteral("C")), QStringLiteral("pc"), true);
    // b's token, kept to check later that b's entry is untouched.
    const std::string token_b = json::parse(read_bytes(credentials()).toStdString())["b"];

    // remember false removes a's stored password even though a password was typed.
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("typed"), false);
    EXPECT_EQ(manager.password(QStringLiteral("a")), QString());
    // Removing a bookmark removes its stored password too.
    manager.remove(QStringLiteral("c"));
    EXPECT_EQ(manager.password(QStringLiteral("c")), QString());

    const json map = json::parse(read_bytes(credentials()).toStdString());
    // Only b is left, with the same token, and it still decrypts.
    EXPECT_EQ(map, json::parse(R"({"b": ")" + token_b + R"("})"));
    EXPECT_EQ(manager.password(QStringLiteral("b")), QStringLiteral("pb"));
}

TEST_F(BookmarksTest, BadTokensReadAsEmpty)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("good"), QStringLiteral("Good")), QStringLiteral("fine"), true);
    json map = json::parse(read_bytes(credentials()).toStdString());
    std::string altered = map["good"];
    // One character in the middle of the token is changed, so the token no longer decrypts.
    altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
    // Entries that cannot give a password: a token under another key, non-ASCII text, a number,
    // the empty string, null, and a valid token whose plaintext is not UTF-8.
    const kelvarin::Fernet foreign(kelvarin::Fernet::generate_key());
    const kelvarin::Fernet own(read_bytes(key_file()));
    map["altered"] = altered;
    map["foreign"] = foreign.encrypt("x").toStdString();
    map["non_ascii"] = "gAAAAAB\xc3\xa9";
    map["number"] = 5;
    map["empty"] = "";
    map["null"] = nullptr;
    map["not_utf8"] = own.encrypt("\xff\xfe").toStdString();
    // dump writes the file without indentation; the reader accepts any JSON layout.
    write_bytes(credentials(), QByteArray::fromStdString(map.dump()));

    // Each bad entry reads as the empty text, the same as an id with no entry.
    for (const char *id : {"altered", "foreign", "non_ascii", "number", "empty", "null", "not_utf8", "missing"})
        EXPECT_EQ(manager.password(QString::fromLatin1(id)), QString()) << id;
    EXPECT_EQ(manager.password(QStringLiteral("good")), QStringLiteral("fine"));

    // The next write keeps every other entry as it was.
    manager.save(make(QStringLiteral("new"), QStringLiteral("New")), QStringLiteral("n"), true);
    // A new store keeps every entry it cannot read exactly as it was.
    const json after = json::parse(read_bytes(credentials()).toStdString());
    for (const auto &entry : map.items())
        EXPECT_EQ(after[entry.key()], entry.value()) << entry.key();
}

TEST_F(BookmarksTest, FallbackFileThatIsNoMappingIsKeptAside)
{
    // An array, cut-off JSON and a bare string: none is an object from id to token.
    const QByteArray cases[] = {"[\"gAAAA\"]", "{\"a\": \"cut", "\"text\""};
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        QFile::remove(credentials());
        write_bytes(credentials(), bytes);
        BookmarkManager manager(folder());
        // A file that is no object reads as no passwords.
        EXPECT_EQ(manager.password(QStringLiteral("a")), QString());
        // Forgetting writes nothing when there is nothing to forget.
        manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QString(), false);
        // With nothing to forget, the file is left byte for byte as it was.
        EXPECT_EQ(read_bytes(credentials()), bytes);

        // Storing a password sets the old file aside as wendrel_credentials.enc.broken.json and
        // starts a new object.
        manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("pw"), true);
        EXPECT_EQ(manager.password(QStringLiteral("a")), QStringLiteral("pw"));
        EXPECT_TRUE(json::parse(read_bytes(credentials()).toStdString()).is_object());
        EXPECT_EQ(read_bytes(file(QStringLiteral("wendrel_credentials.enc.broken.json"))), bytes);
    }
}

TEST_F(BookmarksTest, LostOrDamagedKeyFile)
{
    BookmarkManager manager(folder());
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("pw"), true);
    const QByteArray first_key = read_bytes(key_file());

    // Lost: old passwords read as empty; a new key is made and used from then on.
    ASSERT_TRUE(QFile::remove(key_file()));
    // Reading with the key file gone gives the empty text, and the key file exists again right
    // after, holding a new 44-character key.
    EXPECT_EQ(manager.password(QStringLiteral("a")), QString());
    const QByteArray second_key = read_bytes(key_file());
    EXPECT_EQ(second_key.size(), 44);
    EXPECT_NE(second_key, first_key);
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("pw2"), true);
    EXPECT_EQ(manager.password(QStringLiteral("b")), QStringLiteral("pw2"));
    // a's token was made under the first key, so it stays unreadable under the second.
    EXPECT_EQ(manager.password(QStringLiteral("a")), QString());

    // Damaged: reads give the empty text; storing fails after the bookmark was written,
    // and the key file is left as it is.
    const QByteArray before = read_bytes(credentials());
    // "damaged" is seven bytes, not a valid key.
    write_bytes(key_file(), "damaged");
    EXPECT_EQ(manager.password(QStringLiteral("b")), QString());
    try {
        // The bookmark is written first; storing the password then fails with an error that names
        // the key file and does not contain the password.
        manager.save(make(QStringLiteral("c"), QStringLiteral("C")), QStringLiteral("pw3"), true);
        ADD_FAILURE() << "no error";
    } catch (const kelvarin::Error &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("wendrel_credentials.key"))) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QStringLiteral("pw3")));
    }
    // Bookmark c exists despite the error, and the credentials file is unchanged.
    EXPECT_TRUE(BookmarkManager(folder()).get(QStringLiteral("c")));
    EXPECT_EQ(read_bytes(key_file()), QByteArray("damaged"));
    EXPECT_EQ(read_bytes(credentials()), before);

    // A key written back by hand with a line end still works.
    write_bytes(key_file(), second_key + "\n");
    // The line end is trimmed when the key is read, so the second key decrypts b again.
    EXPECT_EQ(manager.password(QStringLiteral("b")), QStringLiteral("pw2"));
}

// A bookmarks file that is there but cannot be read at all (not merely damaged) would be
// lost by a write: saving refuses, and the file stays as it is. Tests run as root, to whom
// every file is readable; a link to a folder is a file that exists and cannot be read.
TEST_F(BookmarksTest, FileThatCannotBeReadIsNeverReplaced)
{
    const QString elsewhere = file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A link to a folder sits at the bookmarks path.
    ASSERT_TRUE(QFile::link(elsewhere, bookmarks()));

    BookmarkManager manager(folder());
    // The unreadable file reads as no bookmarks.
    EXPECT_TRUE(manager.all().isEmpty());
    try {
        manager.save(make(QStringLiteral("n"), QStringLiteral("Baru")), QString(), false);
        ADD_FAILURE() << "saved over a file that could not be read";
    } catch (const kelvarin::Error &error) {
        // The error names the bookmarks file.
        EXPECT_TRUE(error.message().contains(QStringLiteral("wendrel_bookmarks.json"))) << error.message().toStdString();
    }
    // The link is still there and still points to the folder, and no temporary file was left.
    EXPECT_TRUE(QFileInfo(bookmarks()).isSymLink());
    EXPECT_EQ(QFileInfo(bookmarks()).symLinkTarget(), elsewhere);
    EXPECT_TRUE(manager.all().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// An empty key file (a crash while it was written) is made anew, and the store says that the
// passwords it guarded are gone; passwords stored from then on work.
TEST_F(BookmarksTest, EmptyKeyFileIsMadeAnewWithAWarning)
{
    BookmarkManager manager(folder());
    QStringList warnings;
    // Warnings go to this callback instead of being shown.
    manager.warn = [&](const QString &text) { warnings << text; };
    manager.save(make(QStringLiteral("a"), QStringLiteral("A")), QStringLiteral("pw"), true);
    // An empty key file is written over the key from the first store.
    write_bytes(key_file(), QByteArray());

    // The next store makes a new key and warns exactly once, naming the key file and the
    // credentials file. Passwords stored before read as empty.
    manager.save(make(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("pw2"), true);
    EXPECT_EQ(read_bytes(key_file()).size(), 44);
    EXPECT_EQ(manager.password(QStringLiteral("b")), QStringLiteral("pw2"));
    EXPECT_EQ(manager.password(QStringLiteral("a")), QString());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("wendrel_credentials.key"))
                && warnings[0].contains(QStringLiteral("wendrel_credentials.enc.json")))
        << warnings[0].toStdString();
}

// ---- password calls on the queue's worker ----

namespace {

// Every result of the queue until `count` have come, or what came within ten seconds.
std::vector<kelvarin::PasswordQueue::Result> take_results(kelvarin::PasswordQueue &queue, std::size_t count)
{
    // Polls take every 2 ms until count results have arrived or ten seconds have passed. Callers
    // check the size, so a time-out shows up as a short list.
    std::vector<kelvarin::PasswordQueue::Result> results;
    const QDeadlineTimer deadline(10000);
    while (results.size() < count && !deadline.hasExpired()) {
        if (auto r = queue.take())
            results.push_back(std::move(*r));
        else
            QThread::msleep(2);
    }
    return results;
}

}  // namespace

TEST_F(BookmarksTest, PasswordQueueRunsCallsInTheOrderAsked)
{
    using Result = kelvarin::PasswordQueue::Result;
    BookmarkManager manager(folder());
    // The queue works on the manager's password store; each call returns a request number and runs
    // on the queue's worker in the order asked.
    kelvarin::PasswordQueue queue(manager.passwords());
    const quint64 store_a = queue.store(QStringLiteral("a"), QStringLiteral("pa"), true);
    const quint64 store_b = queue.store(QStringLiteral("b"), QStringLiteral("pb"), true);
    // Asked before the stores ran: each sees what the calls before it left.
    const quint64 copy_c = queue.store_copy(QStringLiteral("c"), QStringLiteral("a"), true);
    const quint64 forget_b = queue.forget(QStringLiteral("b"));
    const quint64 read_c = queue.read(QStringLiteral("c"));
    const auto results = take_results(queue, 5);
    ASSERT_EQ(results.size(), 5u);
    // Exactly one result per call, in the order the calls were made, and none carries an error.
    const std::vector<quint64> order = {store_a, store_b, copy_c, forget_b, read_c};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].request, order[i]);
        EXPECT_FALSE(results[i].error) << results[i].error->toStdString();
    }
    // Only the read carries a password, here c's copy of a's.
    EXPECT_EQ(results[4].kind, Result::Read);
    EXPECT_EQ(results[4].id, QStringLiteral("c"));
    EXPECT_EQ(results[4].password, QStringLiteral("pa"));
    // After all results are taken nothing is pending; b is forgotten and c kept.
    EXPECT_FALSE(queue.pending());
    EXPECT_EQ(manager.password(QStringLiteral("b")), QString());
    EXPECT_EQ(manager.password(QStringLiteral("c")), QStringLiteral("pa"));

    // A failing write is reported with its request: the key file's place is taken by a folder.
    ASSERT_TRUE(QFile::remove(key_file()));
    // A folder at the key file's path makes the next store fail.
    ASSERT_TRUE(QDir().mkdir(key_file()));
    const quint64 failing = queue.store(QStringLiteral("d"), QStringLiteral("pd"), true);
    const auto failed = take_results(queue, 1);
    ASSERT_EQ(failed.size(), 1u);
    // The failure comes back as a Store result with the request number of the call and an error
    // set.
    EXPECT_EQ(failed[0].request, failing);
    EXPECT_EQ(failed[0].kind, Result::Store);
    EXPECT_TRUE(failed[0].error);
}

TEST_F(BookmarksTest, PasswordQueueGoneStillStoresWhatWasAsked)
{
    BookmarkManager manager(folder());
    {
        // The queue is destroyed while its twenty stores and a read may still be pending.
        kelvarin::PasswordQueue queue(manager.passwords());
        for (int i = 0; i < 20; ++i)
            queue.store(QStringLiteral("id%1").arg(i), QStringLiteral("pw%1").arg(i), true);
        queue.read(QStringLiteral("id0"));
    }
    // The worker goes on alone; every store lands.
    const QDeadlineTimer deadline(10000);
    // id19 is the last store asked, so the loop waits for it or ten seconds.
    while (manager.password(QStringLiteral("id19")).isEmpty() && !deadline.hasExpired())
        QThread::msleep(5);
    // Every store landed even though no one took the results.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(manager.password(QStringLiteral("id%1").arg(i)), QStringLiteral("pw%1").arg(i));
}

// The connections for many files: 4 unless chosen, kept across openings, always 1 to 8.
TEST_F(BookmarksTest, TransferStreamsAreKeptWithinTheirRange)
{
    {
        BookmarkManager manager(folder());
        // 4 when the file has no transfer_streams value.
        EXPECT_EQ(manager.transfer_streams(), 4);
        // The new value is written at once; a fresh manager reads 1.
        manager.set_transfer_streams(1);
    }
    EXPECT_EQ(BookmarkManager(folder()).transfer_streams(), 1);
    const struct {
        const char *stored;
        int read;
    } cases[] = {{"2", 2}, {"99", 8}, {"0", 1}, {"-3", 1}, {"\"abc\"", 4}, {"2.5", 4}, {"null", 4}};
    for (const auto &c : cases) {
        write_bytes(bookmarks(), QByteArray(R"({"version": 3, "items": [], "transfer_streams": )") + c.stored + "}");
        EXPECT_EQ(BookmarkManager(folder()).transfer_streams(), c.read) << c.stored;
    }
    BookmarkManager manager(folder());
    // 12 reads back as 8 in a fresh manager.
    manager.set_transfer_streams(12);
    EXPECT_EQ(BookmarkManager(folder()).transfer_streams(), 8);
}
