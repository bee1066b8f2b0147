// Passwords in the real Secret Service (the unlocked keyring tools/test starts). Skipped
// when that keyring is not there, as in a developer's ctest by hand.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/fernet.h"

using kelvarin::Bookmark;
using kelvarin::BookmarkManager;
using kelvarin::CREDENTIAL_SERVICE;
using json = nlohmann::ordered_json;

namespace {

// A file that cannot be opened, including one that does not exist, reads back as an empty array,
// so a search for the secret in it finds nothing.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString new_id()
{
    // Id128 gives 32 hex digits with no braces or hyphens, and each call makes a fresh id, so
    // entries in the shared keyring do not clash with other runs or tests.
    return QUuid::createUuid().toString(QUuid::Id128);
}

Bookmark make(const QString &id, const QString &name)
{
    Bookmark b;
    b.id = id;
    b.name = name;
    b.protocol = QStringLiteral("SFTP");
    b.host = QStringLiteral("127.0.0.1");
    b.port = 22;
    b.username = QStringLiteral("ana");
    b.start_path = QStringLiteral("/");
    return b;
}

// Reads the store directly, without going through BookmarkManager, so a test can check where a
// password actually lives.
std::optional<QString> in_store(const QString &id)
{
    return kelvarin::credential_store_get(CREDENTIAL_SERVICE, id);
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty variable skips the test, and GTEST_SKIP returns from SetUp before the directory
        // check runs.
        if (qEnvironmentVariableIsEmpty("KELVARIN_TEST_KEYRING"))
            GTEST_SKIP() << "no test keyring (KELVARIN_TEST_KEYRING unset)";
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        // Removes every id handed out by id() from the real keyring, whatever the test left there;
        // after a skip, used is empty and nothing is deleted.
        for (const QString &id : used)
            kelvarin::credential_store_delete(CREDENTIAL_SERVICE, id);
    }
    // Records each id before returning it so that TearDown can clean it up.
    QString id()
    {
        used.append(new_id());
        return used.last();
    }
    // The fallback files are placed inside the temporary directory, where the tested managers are
    // rooted too.
    QString credentials() const { return QDir(dir.path()).filePath(QStringLiteral("wendrel_credentials.enc.json")); }
    QString key_file() const { return QDir(dir.path()).filePath(QStringLiteral("wendrel_credentials.key")); }

    // Fallback entries written the way a run without a working store leaves them.
    void write_fallback(const QList<std::pair<QString, QString>> &entries)
    {
        // Each call writes a new key and truncates the credentials file, so afterwards the file
        // holds only the given entries.
        const QByteArray key = kelvarin::Fernet::generate_key();
        write_bytes(key_file(), key);
        const kelvarin::Fernet fernet(key);
        json map = json::object();
        for (const auto &[entry_id, secret] : entries)
            map[entry_id.toStdString()] = fernet.encrypt(secret.toUtf8()).toStdString();
        write_bytes(credentials(), QByteArray::fromStdString(map.dump(2)));
    }

    QTemporaryDir dir;
    QStringList used;
};

}  // namespace

TEST_F(KeyringTest, RememberedPasswordsLiveInTheStoreOnly)
{
    BookmarkManager manager(dir.path());
    const QString a = id();
    const QString secret = QStringLiteral("pässwörd ✓ with spaces");
    // The final true asks the manager to remember the password.
    manager.save(make(a, QStringLiteral("A")), secret, true);

    EXPECT_EQ(in_store(a), std::optional<QString>(secret));
    EXPECT_EQ(manager.password(a), secret);
    // With a working store, neither fallback file is created.
    EXPECT_FALSE(QFile::exists(credentials()));
    EXPECT_FALSE(QFile::exists(key_file()));
    // The bookmarks file must not hold the password in plain UTF-8.
    EXPECT_FALSE(read_bytes(manager.path).contains(secret.toUtf8()));

    // A second manager (the next window) reads it back.
    EXPECT_EQ(BookmarkManager(dir.path()).password(a), secret);

    // Saving again with the same id replaces the stored password.
    manager.save(make(a, QStringLiteral("A")), QStringLiteral("changed"), true);
    EXPECT_EQ(manager.password(a), QStringLiteral("changed"));
}

TEST_F(KeyringTest, StoringMovesAnOldFallbackEntryIntoTheStore)
{
    const QString a = id();
    const QString other = id();
    write_fallback({{a, QStringLiteral("old")}, {other, QStringLiteral("kept")}});
    BookmarkManager manager(dir.path());
    // Before any save, the manager reads the password from the fallback file alone.
    EXPECT_EQ(manager.password(a), QStringLiteral("old"));

    manager.save(make(a, QStringLiteral("A")), QStringLiteral("new"), true);
    EXPECT_EQ(in_store(a), std::optional<QString>(QStringLiteral("new")));
    const json map = json::parse(read_bytes(credentials()).toStdString());
    // The saved entry is taken out of the fallback file, while the other id's entry and its
    // password stay readable.
    EXPECT_FALSE(map.contains(a.toStdString()));
    EXPECT_TRUE(map.contains(other.toStdString()));
    EXPECT_EQ(manager.password(other), QStringLiteral("kept"));
}

TEST_F(KeyringTest, ForgettingAndRemovingClearBothPlaces)
{
    BookmarkManager manager(dir.path());
    const QString a = id();
    const QString b = id();
    manager.save(make(a, QStringLiteral("A")), QStringLiteral("pa"), true);
    manager.save(make(b, QStringLiteral("B")), QStringLiteral("pb"), true);

    // Saving with false forgets the password: the store entry goes, and password() returns an
    // empty string.
    manager.save(make(a, QStringLiteral("A")), QStringLiteral("typed"), false);
    EXPECT_FALSE(in_store(a));
    EXPECT_EQ(manager.password(a), QString());
    EXPECT_EQ(manager.password(b), QStringLiteral("pb"));

    // A fallback entry left over from an earlier run goes too.
    write_fallback({{b, QStringLiteral("stale")}});
    // remove clears both the store and the fallback entry, leaving the file as an empty JSON
    // object rather than deleting it.
    manager.remove(b);
    EXPECT_FALSE(in_store(b));
    EXPECT_EQ(manager.password(b), QString());
    EXPECT_EQ(json::parse(read_bytes(credentials()).toStdString()), json::object());
    // get finds nothing once the bookmark is removed.
    EXPECT_FALSE(manager.get(b));
}

// A fallback entry is only written when the store could not take the password (or was
// stuck and could not delete its older entry either): it is the newer one.
TEST_F(KeyringTest, AFallbackEntryIsNewerThanTheStoresEntry)
{
    BookmarkManager manager(dir.path());
    const QString a = id();
    ASSERT_TRUE(kelvarin::credential_store_set(CREDENTIAL_SERVICE, a, QStringLiteral("old")));
    write_fallback({{a, QStringLiteral("new")}});
    // When both places hold an entry, the fallback value wins.
    EXPECT_EQ(manager.password(a), QStringLiteral("new"));

    // Without a fallback entry the store's entry is the password.
    ASSERT_TRUE(QFile::remove(credentials()));
    EXPECT_EQ(manager.password(a), QStringLiteral("old"));
    ASSERT_TRUE(kelvarin::credential_store_delete(CREDENTIAL_SERVICE, a));
    // Once both places are empty, the password reads as an empty string.
    EXPECT_EQ(manager.password(a), QString());
    // None of these store calls left the store marked as stuck.
    EXPECT_FALSE(kelvarin::credential_store_stuck());
}
