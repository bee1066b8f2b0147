#pragma once
// Pure pieces of the FTP protocol: reply records, reply parsers, MLSD lines, NLST names.
// No I/O here, so every rule can be tested on its own.
#include <QString>
#include <cstdint>
#include <optional>

#include "files/error.h"
#include "remote_ftp/access/remote_entry.h"

namespace kelvarin::ftp {

// One complete reply: the three-digit code and every line as sent, joined by "\n".
struct Reply {
    QString code;
    QString text;
    QChar kind() const { return code.isEmpty() ? QChar() : code.at(0); }
};

// Server text as an error quotes it: the first lines only, control characters escaped,
// cut with "…" so that a chatty or hostile reply stays readable.
QString quoted_server_text(const QString &text);

// A reply the operation could not accept; message() is the server's reply text.
class ReplyError : public Error {
public:
    explicit ReplyError(const Reply &reply) : Error(quoted_server_text(reply.text)), code_(reply.code) {}
    const QString &code() const noexcept { return code_; }
    bool permanent() const noexcept { return code_.startsWith(QLatin1Char('5')); }

private:
    QString code_;
};

// Failures after which the control connection cannot be trusted to be in step
// (time-out, lost connection, malformed reply).
class ConnectionError : public Error {
public:
    using Error::Error;
};

// A wait on the network that ran out of time.
class TimeoutError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// What one server may send: a line, a whole reply, a whole listing.
inline constexpr int kMaxLine = 8192;
inline constexpr int kMaxReplyLines = 1000;
inline constexpr qsizetype kMaxReplyBytes = 256 * 1024;
inline constexpr qsizetype kMaxListingLines = 1000000;
inline constexpr qsizetype kMaxListingBytes = qsizetype(128) * 1024 * 1024;

// True when the text holds CR or LF: such a command could smuggle a second one.
bool has_line_break(const QString &text);

// Port of a 227 reply; throws ReplyError for another code, Error for a malformed one.
quint16 parse_pasv_port(const Reply &reply);
// Port of a 229 reply "(|||port|)".
quint16 parse_epsv_port(const Reply &reply);
// Folder named by a 257 reply; empty when the reply is not 257 or holds no quoted name.
QString parse_pwd(const Reply &reply);
// Size of a 213 reply, or nothing.
std::optional<qint64> parse_size_reply(const Reply &reply);

// Arguments of PORT (IPv4 text address) and EPRT (any family).
QString port_argument(const QString &ipv4, quint16 port);
QString eprt_argument(const QString &address, bool ipv6, quint16 port);

// YYYYMMDDHHMMSS (UTC, fraction ignored) to seconds since 1970; nothing when not a date.
std::optional<double> parse_modify(const QString &value);

// Strict whole number of a size fact; nothing for anything else.
std::optional<qint64> parse_size_value(const QString &value);

// One MLSD line of the listing of folder: nothing for ".", ".." and a line without a
// name. The unique fact becomes the identity; a symlink type marks a link whose target
// is still unknown. Throws Error when the size fact is not a number.
std::optional<RemoteEntry> parse_mlsd_line(const QString &folder, const QString &line);

// The type letter of a Unix-style LIST line ('d', 'l', '-', ...) and what follows its
// time field: the name, for a link followed by " -> " and the target. Nothing for a line
// of another form ("total 12", a DOS listing).
struct ListLine {
    QChar type;
    QString rest;
};
std::optional<ListLine> parse_unix_list_line(const QString &line);

// Name of an NLST line: trailing "/" removed, the part after the last "/".
QString nlst_name(const QString &line);

}  // namespace kelvarin::ftp
