// FTP protocol rules that need no server: MLSD lines, modify times, reply parsers.
#include <gtest/gtest.h>

#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/ftp_protocol.h"

using namespace kelvarin;
using namespace kelvarin::ftp;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct MlsdCase {
    const char *line;  // as received, UTF-8
    bool listed;
    const char *name;
    const char *path;
    bool is_dir;
    qint64 size;
    std::optional<double> modified;
    const char *perm;
};

// 2024-01-31 23:59:59 UTC
constexpr double kJan31 = 1706745599.0;

// Lines recorded from real servers' MLSD answers for the folder /pub, and odd cases.
const MlsdCase kMlsdLines[] = {
    // pyftpdlib: facts in the order asked for, lower-case keys, trailing ";".
    {"type=file;size=1234;modify=20240131235959;perm=radfw; notes.txt", true, "notes.txt", "/pub/notes.txt", false,
     1234, kJan31, "radfw"},
    // ProFTPD: capitalised keys and an extra unix.mode fact; keys compare in lower case.
    {"Type=file;Size=7;Modify=20240131235959;Perm=adfrw;UNIX.mode=0644; a.TXT", true, "a.TXT", "/pub/a.TXT", false,
     7, kJan31, "adfrw"},
    // Pure-FTPd: the listed folder itself as cdir "." and its parent as pdir "..": skipped.
    {"type=cdir;sizd=4096;modify=20240131235959;UNIX.mode=0755; .", false, "", "", false, 0, std::nullopt, ""},
    {"type=pdir;sizd=4096;modify=20240131235959;UNIX.mode=0755; ..", false, "", "", false, 0, std::nullopt, ""},
    // Some servers send cdir with the folder's own name instead of ".": a folder entry.
    {"type=cdir;modify=20240131235959;perm=flcdmpe; pub", true, "pub", "/pub/pub", true, 0, kJan31, "flcdmpe"},
    {"type=pdir;perm=el; up", true, "up", "/pub/up", true, 0, std::nullopt, "el"},
    // IIS: fractions of a second in modify are ignored.
    {"type=file;size=10;modify=20240131235959.123; report.pdf", true, "report.pdf", "/pub/report.pdf", false, 10,
     kJan31, ""},
    // A folder's size is 0 whatever the server says.
    {"type=dir;size=4096;modify=20240131235959;perm=el; docs", true, "docs", "/pub/docs", true, 0, kJan31, "el"},
    // Name with spaces, leading, inner and trailing: everything after the first space, and
    // the path holds the name exactly.
    {"type=file;size=3;  two  spaces ", true, " two  spaces ", "/pub/ two  spaces ", false, 3, std::nullopt, ""},
    // No type fact: a file. No size fact: 0. Four-digit modify: no time.
    {"modify=2024; bare", true, "bare", "/pub/bare", false, 0, std::nullopt, ""},
    // Empty size fact counts as missing.
    {"type=file;size=; empty-size", true, "empty-size", "/pub/empty-size", false, 0, std::nullopt, ""},
    // Unknown type (a symbolic link as vsftpd-like servers report it): not a folder.
    {"type=OS.unix=slink:/etc;size=12; link", true, "link", "/pub/link", false, 12, std::nullopt, ""},
    // Type values compare exactly: "Dir" is not a folder type.
    {"type=Dir; odd", true, "odd", "/pub/odd", false, 0, std::nullopt, ""},
    // Invalid calendar date in modify: no time.
    {"type=file;size=1;modify=20240231120000; feb31", true, "feb31", "/pub/feb31", false, 1, std::nullopt, ""},
    // Hostile names stay data; their path is the join, and the window refuses them later.
    {"type=file;size=1; a/b", true, "a/b", "/pub/a/b", false, 1, std::nullopt, ""},
    {"type=file;size=1; ..\\evil", true, "..\\evil", "/evil", false, 1, std::nullopt, ""},
    {"type=dir; ../../etc", true, "../../etc", "/etc", true, 0, std::nullopt, ""},
    // Non-ASCII name in UTF-8.
    {"type=file;size=5;modify=19700101000001; caf\xC3\xA9.txt", true, "caf\xC3\xA9.txt", "/pub/caf\xC3\xA9.txt",
     false, 5, 1.0, ""},
    // A line without a space has no name: skipped.
    {"type=file;size=5;", false, "", "", false, 0, std::nullopt, ""},
    // CR left at the end of a line is not part of the name.
    {"type=file;size=2; crlf.txt\r", true, "crlf.txt", "/pub/crlf.txt", false, 2, std::nullopt, ""},
};

}  // namespace

TEST(FtpMlsd, RecordedLines)
{
    for (const MlsdCase &c : kMlsdLines) {
        SCOPED_TRACE(c.line);
        const auto entry = parse_mlsd_line(QStringLiteral("/pub"), QString::fromUtf8(c.line));
        ASSERT_EQ(entry.has_value(), c.listed);
        if (!entry)
            continue;
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name));
        EXPECT_EQ(entry->path, QString::fromUtf8(c.path));
        EXPECT_EQ(entry->is_dir, c.is_dir);
        EXPECT_EQ(entry->size, c.size);
        EXPECT_EQ(entry->modified, c.modified);
        EXPECT_EQ(entry->permissions, QString::fromUtf8(c.perm));
    }
    // The unique fact is the identity a walk tells folders apart by; a symlink type marks a
    // link whose target the client still has to find.
    const auto linked = parse_mlsd_line("/pub", "type=OS.unix=slink:/etc;unique=fe00g1142d5; link");
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->is_link);
    EXPECT_EQ(linked->identity, "fe00g1142d5");
    const auto plain = parse_mlsd_line("/pub", "type=dir; docs");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->is_link);
    EXPECT_TRUE(plain->identity.isEmpty());
}

TEST(FtpMlsd, SizeThatIsNotANumberFails)
{
    for (const char *line : {"type=file;size=12a; x", "type=file;size=-5; x", "type=file;size=5.0; x",
                             "type=file;size=99999999999999999999; x", "type=file;size=\xD9\xA3; x"}) {
        SCOPED_TRACE(line);
        try {
            parse_mlsd_line(QStringLiteral("/"), QString::fromUtf8(line));
            ADD_FAILURE() << "accepted";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("size"))) << e.what();
        }
    }
}

TEST(FtpMlsd, ParseModify)
{
    EXPECT_EQ(FTPRemoteClient::_parse_modify("20240131235959.123"), kJan31);
    EXPECT_EQ(FTPRemoteClient::_parse_modify("20240131235959"), kJan31);
    EXPECT_EQ(FTPRemoteClient::_parse_modify("19700101000000"), 0.0);
    EXPECT_EQ(FTPRemoteClient::_parse_modify("20000229120000"), 951825600.0);  // leap day
    EXPECT_EQ(FTPRemoteClient::_parse_modify("19690101000000"), -31536000.0);
    for (const char *bad : {"", "2024", "2024013123595", "2024013123595x", "20241301000000", "20240100000000",
                            "20240131240000", "20240131236000", "20240131235960", "19000229000000",
                            "00000101000000", "2024-01-31T23:5", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4" "0131235959"}) {
        EXPECT_FALSE(FTPRemoteClient::_parse_modify(QString::fromUtf8(bad)).has_value()) << bad;
    }
}

TEST(FtpReplies, PassiveAndExtendedPassive)
{
    EXPECT_EQ(parse_pasv_port({"227", "227 Entering Passive Mode (10,0,0,9,195,80)."}), 195 * 256 + 80);
    EXPECT_EQ(parse_pasv_port({"227", "227 =127,0,0,1,4,1"}), 1025);
    EXPECT_THROW(parse_pasv_port({"227", "227 Entering Passive Mode (10,0,0,9,300,1)"}), Error);
    EXPECT_THROW(parse_pasv_port({"227", "227 nothing here"}), Error);
    try {
        parse_pasv_port({"500", "500 PASV not understood"});
        ADD_FAILURE();
    } catch (const ReplyError &e) {
        EXPECT_EQ(e.message(), "500 PASV not understood");
    }
    EXPECT_EQ(parse_epsv_port({"229", "229 Entering Extended Passive Mode (|||6446|)"}), 6446);
    EXPECT_EQ(parse_epsv_port({"229", "229 ok (!!!2000!)"}), 2000);
    for (const char *bad : {"229 no parens", "229 (|||6446)", "229 (||6446|)", "229 (|||x|)", "229 (|||70000|)",
                            "229 ()"})
        EXPECT_THROW(parse_epsv_port({"229", bad}), Error) << bad;
    EXPECT_THROW(parse_epsv_port({"200", "200 what"}), ReplyError);
}

TEST(FtpReplies, PwdAndSize)
{
    EXPECT_EQ(parse_pwd({"257", "257 \"/home/a\" is the current directory"}), "/home/a");
    EXPECT_EQ(parse_pwd({"257", "257 \"/say \"\"hi\"\"\" ok"}), "/say \"hi\"");
    EXPECT_EQ(parse_pwd({"257", "257 /no/quotes"}), "");
    EXPECT_EQ(parse_pwd({"250", "250 \"/x\""}), "");
    EXPECT_EQ(parse_size_reply({"213", "213 1048576"}), 1048576);
    EXPECT_EQ(parse_size_reply({"213", "213 12 bytes"}), std::nullopt);
    EXPECT_EQ(parse_size_reply({"550", "550 SIZE not allowed in ASCII mode"}), std::nullopt);
}

TEST(FtpReplies, ActiveModeArgumentsAndNames)
{
    EXPECT_EQ(port_argument("127.0.0.1", 1025), "127,0,0,1,4,1");
    EXPECT_EQ(eprt_argument("::1", true, 2121), "|2|::1|2121|");
    EXPECT_EQ(eprt_argument("10.0.0.1", false, 21), "|1|10.0.0.1|21|");
    EXPECT_EQ(nlst_name("sub/dir/"), "dir");
    EXPECT_EQ(nlst_name("plain.txt"), "plain.txt");
    EXPECT_EQ(nlst_name("/abs/path/f"), "f");
    EXPECT_EQ(nlst_name("///"), "");
    EXPECT_TRUE(has_line_break("a\rb"));
    EXPECT_TRUE(has_line_break("a\nb"));
    EXPECT_FALSE(has_line_break("a b\t"));
}
