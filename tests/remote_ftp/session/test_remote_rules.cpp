// Rules of the remote window that need no window: the column layout file and the
// connection form, the notes of items.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/natural_key.h"
#include "remote_ftp/session/bookmark_form.h"
#include "remote_ftp/session/column_layout.h"
#include "remote_ftp/session/failure_messages.h"
#include "remote_ftp/session/remote_notes.h"

using namespace kelvarin;

namespace {

// Truncate makes a shorter text replace the old content wholly. The ASSERT_TRUE can end only this
// helper, not the calling test, so a failed open is reported while the caller goes on with a file
// that was never written.
void write_text(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// alike here; checks that must tell them apart use QFile::exists.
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
    // A null content means the case runs with no file at all, which must read like a broken one.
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
    // Removing first keeps each case from reading the file of the case before it.
    for (const auto &c : cases) {
        QFile::remove(path);
        if (c.content)
            write_text(path, c.content);
        const ColumnLayout layout = read_column_layout(path);
        // All rows share one path, so the content is streamed to name the failing row.
        EXPECT_DOUBLE_EQ(layout.first, c.first) << (c.content ? c.content : "(no file)");
        EXPECT_DOUBLE_EQ(layout.second, c.second) << (c.content ? c.content : "(no file)");
    }
}

TEST(ColumnLayout, SashPositionsAreCutTowardsZero)
{
    EXPECT_EQ(sash_positions(1600, ColumnLayout{}), std::make_pair(512, 1104));
    EXPECT_EQ(sash_positions(1660, ColumnLayout{}), std::make_pair(531, 1145));
}

// 0.1 + 0.2 is the double 0.30000000000000004, so the file must hold the shortest text that reads
// back as that very double; the exact EXPECT_EQ on reading back, not EXPECT_DOUBLE_EQ, shows no
// precision is lost.
TEST(ColumnLayout, WritingKeepsShortestRoundTripNumbersAndReplacesInOneStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("wendrel_three_column_layout.json");
    // Something already stands at the target, so the write has to replace an existing file.
    write_text(path, "old");
    write_column_layout(path, 0.1 + 0.2, 2.0 / 3.0);
    // The expected bytes fix the format: two-space indent, first before second, and no newline
    // after the closing brace.
    EXPECT_EQ(read_text(path), QByteArray("{\n  \"first\": 0.30000000000000004,\n  \"second\": 0.6666666666666666\n}"));
    // No .tmp sibling of the target may remain after a successful write.
    EXPECT_FALSE(QFile::exists(dir.filePath("wendrel_three_column_layout.tmp")));
    const ColumnLayout back = read_column_layout(path);
    EXPECT_EQ(back.first, 0.1 + 0.2);
    EXPECT_EQ(back.second, 2.0 / 3.0);

    // A target that cannot be replaced (a folder of that name): the write fails and
    // leaves nothing behind.
    const QString blocked = dir.filePath("blocked/wendrel_three_column_layout.json");
    // mkpath makes the target path itself a folder with a child inside, which a file cannot
    // replace.
    QDir().mkpath(blocked + "/inside");
    EXPECT_THROW(write_column_layout(blocked, 0.3, 0.6), Error);
    // The failed write must not remove the folder or what is in it.
    EXPECT_TRUE(QFileInfo(blocked + "/inside").isDir());
    // Nor may it leave its .tmp sibling beside the blocked target.
    EXPECT_FALSE(QFile::exists(dir.filePath("blocked/wendrel_three_column_layout.tmp")));
}

// Only an empty port or the other protocol's default, 21 or 22, is swapped for the new protocol's
// default; any other text stays, even "21 " with a trailing space, since it no longer equals the
// default exactly. Protocol names match in any case, and FTPS goes with 21 as FTP does.
TEST(BookmarkForm, PortFollowsTheProtocolOnlyFromItsDefaults)
{
    const struct {
        const char *protocol, *before, *after;
    } cases[] = {
        {"SFTP", "", "22"},   {"SFTP", "21", "22"},   {"SFTP", "2222", "2222"}, {"SFTP", "21 ", "21 "},
        {"sftp", "21", "22"}, {"FTP", "22", "21"},    {"FTP", "", "21"},        {"FTPS", "22", "21"},
        {"FTPS", "990", "990"}, {"FTP", "21", "21"},
    };
    // The port is quoted in the message so blanks and trailing spaces are visible.
    for (const auto &c : cases)
        EXPECT_EQ(port_for_protocol(c.protocol, c.before), QString(c.after)) << c.protocol << " '" << c.before << "'";
    // Each protocol's note is picked without regard to case, as "ftps" shows.
    EXPECT_TRUE(security_note("FTP").startsWith("PERINGATAN"));
    EXPECT_TRUE(security_note("ftps").startsWith("FTPS mengenkripsi"));
    EXPECT_TRUE(security_note("SFTP").startsWith("SFTP terenkripsi"));
}

// The stored file holds one bookmark named "Kantor". The form's "  kantor " is trimmed and matched
// to it without regard to case, so the result takes the stored id while keeping the name as typed.
// Protocol is upper-cased, host, port and username are trimmed, and the start path has backslashes
// turned to slashes, a leading slash added and the trailing one dropped: "public_html\\site/"
// gives "/public_html/site".
TEST(BookmarkForm, BuildsTheBookmarkIdentifiedByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file lies in the folder passed to BookmarkManager, so the store below reads it.
    write_text(QDir(dir.path()).filePath("wendrel_bookmarks.json"),
               R"({"version": 1, "items": [{"id": "0123456789abcdef0123456789abcdef", "name": "Kantor", "protocol": "SFTP",
                   "host": "h", "port": 22, "username": "u", "start_path": "/", "passive": true,
                   "trust_host": true}], "last_id": "", "auto_connect": true})");
    BookmarkManager store(dir.path());
    // Without the stored record the id check below would have nothing to match.
    ASSERT_TRUE(store.get_by_name("Kantor"));

    BookmarkForm form;
    form.name = "  kantor ";
    form.protocol = "ftps";
    form.host = " example.org ";
    form.port = " 2121 ";
    form.username = " ana ";
    form.start_path = "public_html\\site/";
    form.passive = false;
    form.key_file = " /home/ana/.ssh/id_ed25519 ";
    form.use_agent = true;
    const Bookmark b = bookmark_from_form(form, store);
    EXPECT_EQ(b.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b.name, "kantor");
    EXPECT_EQ(b.protocol, "FTPS");
    EXPECT_EQ(b.host, "example.org");
    EXPECT_EQ(b.port, 2121);
    EXPECT_EQ(b.username, "ana");
    EXPECT_EQ(b.start_path, "/public_html/site");
    EXPECT_FALSE(b.passive);
    // Key login is for SFTP only: the hidden fields of another protocol are not kept.
    EXPECT_EQ(b.key_file, QString());
    EXPECT_FALSE(b.use_agent);
    // For SFTP the key file is kept, trimmed of the spaces the form had.
    form.protocol = "SFTP";
    EXPECT_EQ(bookmark_from_form(form, store).key_file, "/home/ana/.ssh/id_ed25519");
    EXPECT_TRUE(bookmark_from_form(form, store).use_agent);
    // The rest runs with a protocol that drops the key fields again.
    form.protocol = "ftps";

    // An empty name is generated from the trimmed username and host and the protocol as typed,
    // "ftps" in lower case, unlike the upper-cased protocol field. That name matches no stored
    // one, so a fresh id is made: 32 characters, lower case, different from the matched one.
    form.name = "";
    const Bookmark generated = bookmark_from_form(form, store);
    EXPECT_EQ(generated.name, "ana@example.org [ftps]");
    EXPECT_EQ(generated.id.size(), 32);
    EXPECT_NE(generated.id, b.id);
    EXPECT_EQ(generated.id, generated.id.toLower());

    // Spaces around a port are allowed (" 2121 " gave 2121), but empty text, letters, a trailing
    // letter or a space between the digits throw.
    for (const char *bad : {"", "abc", "22x", "2 2"}) {
        form.port = bad;
        EXPECT_THROW(bookmark_from_form(form, store), Error) << bad;
    }
}

// The first thing missing is what the form reports; blanks alone are no server or user.
TEST(BookmarkForm, ConnectChecksInOrder)
{
    // Host and user are checked first, then password, then port, and the first failure is the one
    // returned: an empty user wins over a bad port, and a missing password wins over a bad port.
    // With key login the password is skipped, so a bad port comes next. Host, user and port are
    // trimmed, but a password of one space counts as given.
    const struct {
        const char *host, *user, *password, *port;
        ConnectProblem problem;
        bool key_login = false;  // a key file or the agent is chosen: no password needed
    } cases[] = {
        {"h", "u", "", "22", ConnectProblem::None, true},
        {" ", "u", "", "22", ConnectProblem::MissingHostOrUser, true},
        {"h", "u", "", "x", ConnectProblem::BadPort, true},
        {"h", "u", "p", "22", ConnectProblem::None},
        {" h ", " u ", " ", " 2222 ", ConnectProblem::None},
        {"  ", "u", "p", "22", ConnectProblem::MissingHostOrUser},
        {"h", "", "", "x", ConnectProblem::MissingHostOrUser},
        {"h", "u", "", "x", ConnectProblem::MissingPassword},
        {"h", "u", "p", "2x", ConnectProblem::BadPort},
        {"h", "u", "p", "", ConnectProblem::BadPort},
    };
    // Every field is printed between bars so blanks and the key flag are visible.
    for (const auto &c : cases)
        EXPECT_EQ(connect_form_problem(c.host, c.user, c.password, c.port, c.key_login), c.problem)
            << c.key_login << '|' << c.host << '|' << c.user << '|' << c.password << '|' << c.port;
    // The texts are compared in full, so any change of wording must be made here too.
    EXPECT_EQ(connect_problem_text(ConnectProblem::MissingHostOrUser), QStringLiteral("Server dan username harus diisi."));
    EXPECT_EQ(connect_problem_text(ConnectProblem::MissingPassword), QStringLiteral("Password belum tersedia."));
    EXPECT_EQ(connect_problem_text(ConnectProblem::BadPort), QStringLiteral("Port harus berupa angka."));
}

// A key lower-cases protocol, user and host, trims the host and shows a blank host as "server",
// but keeps the path's case, the user's spaces and the port as typed. Thus "Demo"/"Example" and
// "DEMO"/" example " share one key, while port 2222 or another host gives another. The user "
// Straße " folds to " strasse " with its spaces, and port "021" stays "021".
TEST(Notes, ServerKeysSeparateAccountsAndPathsNotCase)
{
    const struct {
        const char *protocol, *user, *host, *port, *path, *key;
    } cases[] = {
        {"SFTP", "Demo", "Example", "22", "/www/Index.html", "remote:sftp://demo@example:22/www/Index.html"},
        {"SFTP", "DEMO", " example ", "22", "/www/Index.html", "remote:sftp://demo@example:22/www/Index.html"},
        {"SFTP", "demo", "example", "2222", "/www/Index.html", "remote:sftp://demo@example:2222/www/Index.html"},
        {"FTPS", "demo", "other.host", "21", "/www/index.html", "remote:ftps://demo@other.host:21/www/index.html"},
        {"FTP", " Straße ", "   ", "021", "/", "remote:ftp:// strasse @server:021/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remote_note_key(c.protocol, QString::fromUtf8(c.user), c.host, c.port, c.path), c.key)
            << c.user << " " << c.host;
}

// A local key is "local:" followed by the case-folded canonical path in native separators, so
// spellings differing only in case, a symbolic link to the file and a path through "Sub/.." all
// give the key of the file itself.
TEST(Notes, LocalKeysFoldCaseAndFollowLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder in its resolved form, so a missing spelling of the file compares like an existing one.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString file = base + "/Report.TXT";
    write_text(file, "x");
    const QString key = local_note_key(file);
    EXPECT_TRUE(key.startsWith("local:"));
    // The expected key is built the same way from the real file's canonical path.
    EXPECT_EQ(key, QStringLiteral("local:") + case_fold(QDir::toNativeSeparators(QFileInfo(file).canonicalFilePath())));
    // On a case-sensitive file system this spelling names no file, yet it must give the same key.
    EXPECT_EQ(local_note_key(base + "/REPORT.txt"), key);
    const QString link = base + "/link-to-report";
    // QFile::link makes a symbolic link here, which the key must follow to its target.
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_EQ(local_note_key(link), key);
    // Sub has to exist for "Sub/.." to resolve on disk; the name after it also differs in case.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sub"));
    EXPECT_EQ(local_note_key(base + "/Sub/../report.txt"), key);
}

// A folder shows "—" as size, not 0, and the last field of 0.0 leaves "Diubah:" empty. A file's
// kind comes from its extension in upper case, "a.txt" giving "TXT File", and its size goes
// through human_size.
TEST(Notes, DetailTexts)
{
    LocalEntry folder{"/data/Projekte", "Projekte", 0, true, 0.0};
    EXPECT_EQ(local_detail_text(folder), "Nama: Projekte\nSumber: Folder lokal\nLokasi: /data/Projekte\n"
                                         "Jenis: Folder\nUkuran: —\nDiubah: ");
    LocalEntry file{"/data/a.txt", "a.txt", 2048, false, 0.0};
    EXPECT_EQ(local_detail_text(file), "Nama: a.txt\nSumber: File lokal\nLokasi: /data/a.txt\nJenis: TXT File\n"
                                       "Ukuran: " + human_size(2048.0) + "\nDiubah: ");
    // A remote entry with only path, name and size set shows "Tidak tersedia" for time and
    // permissions, and a blank host is shown as "server" followed by the port.
    RemoteEntry remote;
    remote.path = "/www/Index.html";
    remote.name = "Index.html";
    remote.size = 10;
    EXPECT_EQ(remote_detail_text(remote, "SFTP", "  ", "2222"),
              "Nama: Index.html\nSumber: Server SFTP\nServer: server:2222\nLokasi: /www/Index.html\n"
              "Jenis: HTML File\nUkuran: " + human_size(10.0) + "\nDiubah: Tidak tersedia\nIzin: Tidak tersedia");
    remote.permissions = "rw-r--r--";
    remote.is_dir = true;
    // The host is trimmed but keeps its case here, unlike in the note key.
    EXPECT_TRUE(remote_detail_text(remote, "FTP", " Example ", "21").contains("\nServer: Example:21\n"));
    // A remote folder also shows "—" for size even with size 10 set, and the permissions appear
    // once given.
    EXPECT_TRUE(remote_detail_text(remote, "FTP", "h", "21").endsWith("\nUkuran: —\nDiubah: Tidak tersedia\nIzin: rw-r--r--"));
    // A link says so, and where it leads; names show their control characters escaped.
    RemoteEntry link;
    link.name = QStringLiteral("ke\u202Esub");
    link.path = "/ke\u202Esub";
    link.is_dir = true;
    link.is_link = true;
    const QString shown = remote_detail_text(link, "SFTP", "h", "22");
    EXPECT_TRUE(shown.startsWith("Nama: ke\\u202Esub\n")) << shown.toStdString();
    // A link to a folder ends with a line saying where it leads.
    EXPECT_TRUE(shown.endsWith("\nTautan: ya, menuju folder")) << shown.toStdString();
    link.is_dir = false;
    // A broken link ends with the unreachable-target line instead.
    link.link_broken = true;
    EXPECT_TRUE(remote_detail_text(link, "SFTP", "h", "22").endsWith("\nTautan: ya, target tidak dapat dibuka"));
}

// The store keeps keys in file order ("z" before "a") and adds new ones at the end. Setting an
// empty note keeps the key with "" rather than removing it, so "a" is still found after reloading.
// Text outside ASCII is written as raw UTF-8, not escaped.
TEST(Notes, FileKeepsOrderTextAndEmptiedNotes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("wendrel_notes.json");
    write_text(path, "{\"z\": \"last first\", \"a\": \"second\"}");
    NoteStore store(path);
    EXPECT_EQ(store.note("z"), "last first");
    // An unknown key reads as an empty note.
    EXPECT_EQ(store.note("missing"), "");
    store.set("local:/ä", QString::fromUtf8("Catatan ä ✓"));
    store.set("a", "");
    store.save();
    EXPECT_EQ(read_text(path), QByteArray("{\n  \"z\": \"last first\",\n  \"a\": \"\",\n"
                                          "  \"local:/ä\": \"Catatan ä ✓\"\n}"));
    // No .tmp beside the notes file once saving succeeds.
    EXPECT_FALSE(QFile::exists(dir.filePath("wendrel_notes.tmp")));
    // A readable file needs no copy set aside.
    EXPECT_TRUE(store.kept_aside_path().isEmpty());
    NoteStore again(path);
    EXPECT_TRUE(again.contains("a"));
    EXPECT_EQ(again.note("local:/ä"), QString::fromUtf8("Catatan ä ✓"));
}

// Three unusable files: cut-off JSON, an array instead of an object, and bytes that are not UTF-8.
// Each opens as an empty store, and after the first save the set-aside file holds the old bytes
// unchanged while the notes file holds the new notes.
TEST(Notes, UnusableFileIsKeptAsideBeforeTheFirstSave)
{
    for (const QByteArray content : {QByteArray("{\"a\": \"cut off"), QByteArray("[\"an\", \"array\"]"),
                                     QByteArray("\xff\xfe not json")}) {
        // A fresh folder for each content, so no set-aside copy carries over to the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("wendrel_notes.json");
        write_text(path, content);
        NoteStore store(path);
        EXPECT_FALSE(store.contains("a"));
        const QString aside = dir.filePath("wendrel_notes.broken.json");
        // The set-aside path is known right after loading, before anything is saved.
        EXPECT_EQ(store.kept_aside_path(), aside);
        store.set("k", "v");
        store.save();
        EXPECT_EQ(read_text(aside), content);
        EXPECT_EQ(read_text(path), QByteArray("{\n  \"k\": \"v\"\n}"));
        // Only the first save keeps the old bytes; later saves leave the copy alone.
        store.set("k", "w");
        store.save();
        EXPECT_EQ(read_text(aside), content);
        // A second save must not make another copy under a numbered name.
        EXPECT_FALSE(QFile::exists(dir.filePath("wendrel_notes.broken - Copy 1.json")));
    }
}

// The silent save after connecting keeps what it would replace when that bookmark is for
// another account and was not chosen by the user.
TEST(BookmarkForm, SilentSaveNeverReplacesAnotherAccount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    BookmarkManager store(dir.path());
    // Each call stores a record under a new id and returns that id.
    const auto stored = [&](const QString &name, const QString &protocol, int port, const QString &user) {
        Bookmark b;
        b.id = new_bookmark_id();
        b.name = name;
        b.protocol = protocol;
        b.host = QStringLiteral("127.0.0.1");
        b.port = port;
        b.username = user;
        b.start_path = QStringLiteral("/");
        store.save_record(b);
        return b.id;
    };
    // This id stands for the user picking that bookmark in the cases below.
    const QString sftp_2232 = stored(QStringLiteral("tester@127.0.0.1 [SFTP]"), QStringLiteral("SFTP"), 2232,
                                     QStringLiteral("tester"));
    stored(QStringLiteral("Kantor"), QStringLiteral("FTP"), 21, QStringLiteral("ana"));
    stored(QStringLiteral("ana@127.0.0.1 [FTP]"), QStringLiteral("FTP"), 2121, QStringLiteral("ana"));
    stored(QStringLiteral("ana@127.0.0.1 [FTP] (2)"), QStringLiteral("FTPS"), 21, QStringLiteral("ana"));

    // Names are matched trimmed and without regard to case. A name is kept when it is free or its
    // bookmark is the same account; a taken name of another user, protocol or port gets the lowest
    // free " (n)" suffix and keeps the typed case.
    const struct {
        const char *name_field;
        const char *protocol;
        const char *port;
        const char *user;
        bool chose_sftp_2232;
        const char *saved_as;
    } cases[] = {
        // Free names and the same account keep the name.
        {"", "SFTP", "2232", "tester", false, "tester@127.0.0.1 [SFTP]"},
        {" TESTER@127.0.0.1 [sftp] ", "SFTP", " 2232", "tester", false, "TESTER@127.0.0.1 [sftp]"},
        {"Baru", "SFTP", "2233", "tester", false, "Baru"},
        // Another port: the generated name takes the port.
        {"", "SFTP", "2233", "tester", false, "tester@127.0.0.1:2233 [SFTP]"},
        // The name field filled by an earlier save names the other port's bookmark.
        {"tester@127.0.0.1 [SFTP]", "SFTP", "2233", "tester", false, "tester@127.0.0.1 [SFTP] (2)"},
        // ... unless the user picked that bookmark: then it is updated.
        {"tester@127.0.0.1 [SFTP]", "SFTP", "2233", "tester", true, "tester@127.0.0.1 [SFTP]"},
        // A typed name of another account, another user, another protocol.
        {"Kantor", "FTP", "21", "budi", false, "Kantor (2)"},
        {"kantor", "FTPS", "21", "ana", false, "kantor (2)"},
        // The protocol's own port: straight to the suffix, past the taken " (2)".
        {"", "FTP", "21", "ana", false, "ana@127.0.0.1 [FTP] (3)"},
    };
    for (const auto &c : cases) {
        ConnectionSnapshot snapshot;
        snapshot.form.name = QString::fromUtf8(c.name_field);
        snapshot.form.protocol = QString::fromUtf8(c.protocol);
        snapshot.form.host = QStringLiteral("127.0.0.1");
        snapshot.form.port = QString::fromUtf8(c.port);
        snapshot.form.username = QString::fromUtf8(c.user);
        // An empty id means no bookmark was picked.
        snapshot.chosen_bookmark_id = c.chose_sftp_2232 ? sftp_2232 : QString();
        EXPECT_EQ(silent_save_name(snapshot, store), QString::fromUtf8(c.saved_as)) << c.name_field << " " << c.port;
    }
}

// Nothing is trimmed: the leading space of the host and the trailing space of the user appear in
// the line as typed.
TEST(BookmarkForm, ConnectedLogLineKeepsTheValuesAsTyped)
{
    BookmarkForm form;
    form.protocol = QStringLiteral("SFTP");
    form.host = QStringLiteral(" 127.0.0.1");
    form.port = QStringLiteral("2233");
    form.username = QStringLiteral("tester ");
    EXPECT_EQ(connected_log_line(form), QStringLiteral("Terhubung: SFTP:// 127.0.0.1:2233 sebagai tester "));
}

// Where the password went is read from the fallback file: an entry for the id there means
// the keyring did not take it.
TEST(BookmarkForm, PasswordPlaceFromTheFallbackFile)
{
    // A JSON object with the id as a key reads as holding it; no file, another id or a file that
    // is not JSON all read as not holding it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("wendrel_credentials.enc.json");
    EXPECT_FALSE(fallback_file_holds(file, QStringLiteral("abc")));
    write_text(file, R"({"abc": "gAAAA"})");
    EXPECT_TRUE(fallback_file_holds(file, QStringLiteral("abc")));
    EXPECT_FALSE(fallback_file_holds(file, QStringLiteral("abd")));
    write_text(file, "not json");
    EXPECT_FALSE(fallback_file_holds(file, QStringLiteral("abc")));
    // The local-file text names the local encrypted storage and differs from the keyring text.
    EXPECT_TRUE(password_place_text(PasswordPlace::LocalFile).contains(QStringLiteral("penyimpanan terenkripsi lokal")));
    EXPECT_NE(password_place_text(PasswordPlace::Keyring), password_place_text(PasswordPlace::LocalFile));
}

// The texts the clients and servers give, each with the sentence a person reads.
TEST(FailureMessages, CommonFailuresHaveAnIndonesianSentence)
{
    // Sentences shared by several rows are written once so each row compares against the same
    // text.
    const QString login = QStringLiteral("Nama pengguna atau password salah.");
    const QString unreachable =
        QStringLiteral("Server menolak koneksi atau tidak dapat dijangkau. Periksa nama server dan port.");
    const QString timed_out = QStringLiteral("Server tidak menjawab dalam batas waktu.");
    const QString no_item = QStringLiteral("File atau folder tidak ditemukan di server.");
    const QString no_permission = QStringLiteral("Tidak ada izin untuk file atau folder ini.");
    const QString lost = QStringLiteral("Koneksi ke server terputus.");
    // A recognised text decides the sentence even under the Connection kind ("Connection refused"
    // gives unreachable); an unrecognised text under that kind, such as "got more than 8192
    // bytes", reads as a lost connection. Texts already in Indonesian, the key login's ones
    // included, get no sentence even though they hold fragments like "Permission denied" or "530"
    // that other rows match.
    const struct {
        FailureKind kind;
        const char *original;
        QString sentence;  // empty: shown as it is
    } cases[] = {
        {FailureKind::Other,
         "Authentication failed: Access denied for 'password'. Authentication that can continue: publickey,password",
         login},
        {FailureKind::Other, "530 Login incorrect.", login},
        {FailureKind::Other, "Could not connect to 127.0.0.1 port 2299: Connection refused", unreachable},
        {FailureKind::Connection, "Connection refused", unreachable},
        {FailureKind::Other, "Could not resolve host nowhere.invalid: Name or service not known", unreachable},
        {FailureKind::Timeout, "timed out after 30 s waiting for the server", timed_out},
        {FailureKind::Other, "Connection to 10.0.0.1 port 22 timed out", timed_out},
        {FailureKind::Other, "Server '[127.0.0.1]:2233' not found in known_hosts",
         QStringLiteral("Kunci host server belum dikenal, jadi koneksi tidak dipercaya. Centang \"Percayai host "
                        "SFTP baru\" bila server ini memang benar.")},
        {FailureKind::Other, "Host key for server '127.0.0.1' does not match: got 'AAA', expected 'BBB'",
         QStringLiteral("Kunci host server berubah sejak koneksi terakhir. Koneksi ditolak karena bisa jadi bukan "
                        "server yang sama.")},
        {FailureKind::Other, "SFTP server: No such file", no_item},
        {FailureKind::Other, "550 Failed to open file.", no_item},
        {FailureKind::Other, "SFTP server: Permission denied", no_permission},
        {FailureKind::Other, "553 Could not create file.", no_permission},
        {FailureKind::Other, "Connection reset by peer", lost},
        {FailureKind::Connection, "connection closed by the server", lost},
        {FailureKind::Connection, "got more than 8192 bytes", lost},
        // Our own messages and texts nobody recognises are shown as they are.
        {FailureKind::Other, "Nama mengandung karakter yang tidak diizinkan.", QString()},
        {FailureKind::Other, "SFTP server: Failure", QString()},
        // The key login's own sentences, whatever the paths or system texts inside them.
        {FailureKind::Other, "File kunci tidak dapat dibaca: /root/.ssh/id_ed25519 (Permission denied)", QString()},
        {FailureKind::Other, "File kunci tidak ditemukan: /home/ana/not found/id_rsa", QString()},
        {FailureKind::Other, "Server menolak login sebagai ana. Cara yang dicoba: file kunci (ed25519 SHA256:x/530+y), password.",
         QString()},
    };
    for (const auto &c : cases) {
        const TaskFailure failure = describe_failure(c.kind, QString::fromUtf8(c.original));
        EXPECT_EQ(failure.sentence, c.sentence) << c.original;
        // The original is kept unchanged beside the sentence.
        EXPECT_EQ(failure.original, QString::fromUtf8(c.original));
        // The original always follows, in the box and in the log.
        EXPECT_TRUE(failure.box_text().endsWith(QString::fromUtf8(c.original))) << c.original;
        EXPECT_TRUE(failure.log_text().contains(QString::fromUtf8(c.original))) << c.original;
        // With a sentence, the box shows it first and a blank line before the original.
        if (!c.sentence.isEmpty())
            EXPECT_TRUE(failure.box_text().startsWith(c.sentence + QStringLiteral("\n\n"))) << c.original;
    }
}

// A connection lost during a transfer says which way and how much of the current file got through.
TEST(FailureMessages, LostDuringATransferSaysHowFarItGot)
{
    // 117.5 MiB is 123207680 bytes, a number without "117" in it, so the expected "117" shows the
    // amount is given in a unit larger than bytes.
    TransferContext upload;
    upload.direction = TransferContext::Upload;
    upload.bytes_done = qint64(117.5 * 1024 * 1024);
    // A Connection failure during an upload names the direction first.
    const QString sentence = failure_sentence(FailureKind::Connection, QStringLiteral("Broken pipe"), upload);
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("Koneksi ke server terputus saat mengunggah."))) << sentence.toStdString();
    EXPECT_TRUE(sentence.contains(QStringLiteral("117"))) << sentence.toStdString();
    // No bytes_done is set here, and the expected sentence stops right after the direction, with
    // no amount.
    TransferContext download;
    download.direction = TransferContext::Download;
    // Under the Other kind a reset by peer still counts as a connection lost during the transfer.
    EXPECT_EQ(failure_sentence(FailureKind::Other, QStringLiteral("Connection reset by peer"), download),
              QStringLiteral("Koneksi ke server terputus saat mengunduh."));
    // Other failures during a transfer keep their own sentence.
    EXPECT_EQ(failure_sentence(FailureKind::Other, QStringLiteral("SFTP server: Permission denied"), upload),
              QStringLiteral("Tidak ada izin untuk file atau folder ini."));
}
