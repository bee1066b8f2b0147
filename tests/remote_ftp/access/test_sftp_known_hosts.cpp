// known_hosts parsing, matching and writing, and the ls -l mode text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "remote_ftp/access/known_hosts.h"
#include "remote_ftp/access/sftp_client.h"

using namespace kelvarin;

namespace {

// The base64 key fields used by every ssh-ed25519 and ecdsa-sha2-nistp256 line below; tests
// compare lookup results with their decoded bytes through blob.
const char ED25519_B64[] = "AAAAC3NzaC1lZDI1NTE5AAAAIMM/4TlVLJ24XdA5Y/Vm2feidCUFCqabfFos4GRNmfPT";
const char ECDSA_B64[] =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBL+j9ShZK/XUiA42W4Fw8fOfz+xn+8FORic0+"
    "OUcG7Tgu3mTalbZJV50gQXwxMKQN+Gz6J2XkNPAEBDJeEwrpoc=";

// Gives the raw key bytes that KnownHostEntry::key, add and is_revoked work with, while the file
// text holds the base64 form.
QByteArray blob(const char *b64) { return QByteArray::fromBase64(b64); }

// Reduces lookup results to their key types in order, so each case compares one QStringList; an
// empty list means no usable entry matched the host.
QStringList types_for(const KnownHosts &store, const QString &host)
{
    QStringList types;
    for (const KnownHostEntry &entry : store.lookup(host))
        types << entry.key_type;
    return types;
}

}  // namespace

// Port 22 leaves the bare name; any other port wraps the host in brackets and appends ":port",
// IPv6 literals included, which is the form lookup and the hashed lines are matched against.
TEST(SftpKnownHosts, HostNameCarriesThePortUnless22)
{
    EXPECT_EQ(KnownHosts::host_key_name("example.org", 22), "example.org");
    EXPECT_EQ(KnownHosts::host_key_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
    EXPECT_EQ(KnownHosts::host_key_name("::1", 2200), "[::1]:2200");
}

// Lines hashed by `ssh-keygen -H` (OpenSSH 9.2) from "[127.0.0.1]:2222" and "Example.ORG".
TEST(SftpKnownHosts, HashedNamesMatchAsOpenSshWroteThem)
{
    KnownHosts store;
    store.parse(QByteArray("|1|Jn+n6fMd9PnDyeEOcb3Ewl+89yk=|aHl3hRBvFK0trVlU+dgEeHjU3lQ= ssh-ed25519 ") +
                ED25519_B64 + "\n" +
                "|1|2p49YEKGt4W+R/uV5kLN8nEA+Xo=|/3NosrnjZzX2lTIrwqcM1q3iplM= ecdsa-sha2-nistp256 " +
                ECDSA_B64 + "\n");
    // Both hashed lines must survive parsing as entries before matching them means anything.
    ASSERT_EQ(store.entries().size(), 2u);
    const auto found = store.lookup("[127.0.0.1]:2222");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].key_type, "ssh-ed25519");
    EXPECT_EQ(found[0].key, blob(ED25519_B64));
    // ssh lower-cases host names before hashing them.
    EXPECT_EQ(types_for(store, "example.org"), QStringList{"ecdsa-sha2-nistp256"});
    EXPECT_EQ(types_for(store, "Example.ORG"), QStringList{"ecdsa-sha2-nistp256"});
    // Hash matching is exact on the whole name with its port, so the bare address and a
    // neighbouring port both miss.
    EXPECT_TRUE(store.lookup("127.0.0.1").empty());
    EXPECT_TRUE(store.lookup("[127.0.0.1]:2223").empty());
}

TEST(SftpKnownHosts, PlainPatternsCommentsAndDamagedLines)
{
    KnownHosts store;
    // The input mixes a comment and a blank line, a comma list with trailing comment words, a
    // wildcard with a negation, a ? pattern, a line without a key, a line with bad base64, and
    // @revoked and @cert-authority lines, the last ending in CRLF, which must not spoil its key.
    store.parse(QByteArray("# a comment\n\n") +
                "host.example,[127.0.0.1]:2222 ssh-ed25519 " + ED25519_B64 + " comment words\n" +
                "*.lan,!bad.lan ecdsa-sha2-nistp256 " + ECDSA_B64 + "\n" +
                "srv?.example ssh-ed25519 " + ED25519_B64 + "\n" +
                "onlytwo ssh-ed25519\n" +
                "broken ssh-ed25519 not*base64\n" +
                "@revoked * ssh-ed25519 " + ED25519_B64 + "\n" +
                "@cert-authority *.corp ssh-ed25519 " + ED25519_B64 + "\r\n");
    // Two damaged lines dropped; markers kept but never returned by lookup.
    EXPECT_EQ(store.entries().size(), 5u);
    const struct {
        const char *host;
        QStringList types;
    } cases[] = {
        {"host.example", {"ssh-ed25519"}},
        {"HOST.example", {"ssh-ed25519"}},
        {"[127.0.0.1]:2222", {"ssh-ed25519"}},
        {"127.0.0.1", {}},
        {"a.lan", {"ecdsa-sha2-nistp256"}},
        {"bad.lan", {}},  // excluded by the negation
        {"srv1.example", {"ssh-ed25519"}},
        {"srv12.example", {}},
        {"x.corp", {}},  // a CA line is not a host key
    };
    for (const auto &c : cases)
        EXPECT_EQ(types_for(store, c.host), c.types) << c.host;
    // The @revoked line with pattern * marks its ed25519 key revoked under any host name, but only
    // that key, not the ECDSA one.
    EXPECT_TRUE(store.is_revoked("anything", blob(ED25519_B64)));
    EXPECT_FALSE(store.is_revoked("anything", blob(ECDSA_B64)));
}

TEST(SftpKnownHosts, SaveWritesOneLinePerHostAndTypeThroughTmp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("data/Kelvarin/known_hosts");  // folders made on save

    KnownHosts store;
    EXPECT_FALSE(store.load(path));  // missing file
    store.add("[127.0.0.1]:2222", "ssh-ed25519", blob(ED25519_B64));
    store.add("example.org", "ecdsa-sha2-nistp256", blob(ECDSA_B64));
    store.add("[127.0.0.1]:2222", "ssh-ed25519", blob(ED25519_B64));  // no duplicate
    store.save(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Entries come out in the order added, one "hosts type base64" line each, and the repeated add
    // left no second line.
    EXPECT_EQ(file.readAll(), QByteArray("[127.0.0.1]:2222 ssh-ed25519 ") + ED25519_B64 + "\n" +
                                  "example.org ecdsa-sha2-nistp256 " + ECDSA_B64 + "\n");
    // After save, no file with the .tmp suffix is left beside the target.
    EXPECT_FALSE(QFile::exists(path + ".tmp"));

    // Lines read back (hashed ones included) are written back unchanged.
    KnownHosts again;
    ASSERT_TRUE(again.load(path));
    // parse after load appends to the two loaded entries instead of replacing them, which is why
    // three entries follow.
    again.parse(QByteArray("|1|Jn+n6fMd9PnDyeEOcb3Ewl+89yk=|aHl3hRBvFK0trVlU+dgEeHjU3lQ= ssh-ed25519 ") +
                ED25519_B64 + "\n");
    again.save(path);
    KnownHosts third;
    ASSERT_TRUE(third.load(path));
    ASSERT_EQ(third.entries().size(), 3u);
    // The hashed host field is kept as its text, not expanded, and stays last in order.
    EXPECT_TRUE(third.entries()[2].hosts.startsWith("|1|Jn+n6fMd9PnDyeEOcb3Ewl+89yk=|"));
}

TEST(SftpKnownHosts, RecordedTypesAreOfferedFirst)
{
    // With nothing recorded the default order applies: ssh-ed25519 first, rsa-sha2-256 present,
    // ssh-rsa absent.
    const QStringList defaults = host_key_algorithms_preferring({});
    EXPECT_EQ(defaults.first(), "ssh-ed25519");
    EXPECT_TRUE(defaults.contains("rsa-sha2-256"));
    EXPECT_FALSE(defaults.contains("ssh-rsa"));  // SHA-1 signatures stay off

    const QStringList ecdsa = host_key_algorithms_preferring({"ecdsa-sha2-nistp256"});
    EXPECT_EQ(ecdsa.first(), "ecdsa-sha2-nistp256");
    // A recorded type is moved to the front, so the list is reordered without growing or
    // shrinking.
    EXPECT_EQ(ecdsa.size(), defaults.size());

    const QStringList rsa = host_key_algorithms_preferring({"ssh-rsa", "ssh-ed25519"});
    // A recorded ssh-rsa stands for both SHA-2 RSA signature names, 512 before 256, ahead of the
    // next recorded type.
    EXPECT_EQ(rsa.mid(0, 3), (QStringList{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519"}));
    EXPECT_EQ(rsa.size(), defaults.size());

    // A type this client cannot use is not put on the list.
    EXPECT_EQ(host_key_algorithms_preferring({"ssh-dss"}), defaults);
}

TEST(SftpModeText, LsNotation)
{
    // The file type digits give the first letter as in st_mode (010 regular, 004 directory, 012
    // link, 002 char, 006 block, 001 fifo, 014 socket; 0 gives ?); setuid 04000, setgid 02000 and
    // sticky 01000 turn x into s or t, capitalised where x is off, so 0104644 gives -rwSr--r--.
    const struct {
        std::uint32_t mode;
        const char *text;
    } cases[] = {
        {0100644, "-rw-r--r--"}, {0040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"},
        {0104755, "-rwsr-xr-x"}, {0104644, "-rwSr--r--"}, {0102750, "-rwxr-s---"},
        {0102740, "-rwxr-S---"}, {0041777, "drwxrwxrwt"}, {0041776, "drwxrwxrwT"},
        {0020620, "crw--w----"}, {0060660, "brw-rw----"}, {0010600, "prw-------"},
        {0140755, "srwxr-xr-x"}, {0000000, "?---------"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sftp_mode_text(c.mode), c.text) << std::oct << c.mode;
}
