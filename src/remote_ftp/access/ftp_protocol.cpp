/*
 * Turns FTP server text into checked values and builds the few command arguments the client sends.
 * Each number from a reply goes through whole_number, which accepts only ASCII digits and stops
 * before passing a limit, so server text never becomes a negative or wrapped value. Reply parsers
 * check the code first; PASV and EPSV parsers throw on bad text, while the PWD, SIZE and MLSD time
 * parsers return empty or nothing. MLSD, Unix LIST and NLST lines are parsed one line at a time,
 * and dates become seconds since 1970 by plain arithmetic, with no time zone involved.
 */
#include "remote_ftp/access/ftp_protocol.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <limits>

#include "remote_ftp/access/remote_paths.h"

namespace kelvarin::ftp {

namespace {

// Empty text is false, so "" never reads as 0; signs, blanks and non-ASCII digits are refused too.
bool all_ascii_digits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<qint64> whole_number(QStringView text, qint64 limit)
{
    if (!all_ascii_digits(text))
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const int digit = c.unicode() - '0';
        // Checks before multiplying, so value never passes limit. With limit 255: "255" reaches
        // 25, then (255-5)/10 = 25 is not below 25, giving 255; "256" has (255-6)/10 = 24 < 25, so
        // nothing.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

[[noreturn]] void malformed(const Reply &reply)
{
    // Plain Error, carrying at most the bounded quote of the reply.
    throw Error(QStringLiteral("malformed server reply: ") + quoted_server_text(reply.text));
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    // Counts the year from March so that the leap day ends it. Trace 1970-01-01: y = 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Rounds the era down for negative years instead of toward zero.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

}  // namespace

QString quoted_server_text(const QString &text)
{
    constexpr int kLines = 8;
    constexpr qsizetype kChars = 400;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString &line : lines.mid(0, kLines))
        shown.append(printable_name(line));
    QString out = shown.join(QLatin1Char('\n'));
    // Decided before truncating, so a text cut only for length still gets the ellipsis.
    const bool cut = lines.size() > kLines || out.size() > kChars;
    if (out.size() > kChars)
        out.truncate(out.at(kChars - 1).isHighSurrogate() ? kChars - 1 : kChars);
    return cut ? out + QStringLiteral("…") : out;
}

bool has_line_break(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

quint16 parse_pasv_port(const Reply &reply)
{
    if (reply.code != QLatin1String("227"))
        throw ReplyError(reply);
    // Only the port is used; the address inside the reply is ignored by the caller.
    static const QRegularExpression six(QStringLiteral("([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+)"));
    // Starts after the three-digit code. For "(192,168,1,2,19,137)" the port is 19·256 + 137 =
    // 5001.
    const QRegularExpressionMatch m = six.match(reply.text, 3);
    if (!m.hasMatch())
        malformed(reply);
    int values[6];
    for (int i = 0; i < 6; ++i) {
        const auto v = whole_number(m.capturedView(i + 1), 255);
        if (!v)
            malformed(reply);
        values[i] = static_cast<int>(*v);
    }
    const int port = values[4] * 256 + values[5];
    // Port 0 cannot be connected to, so it counts as malformed.
    if (port == 0)
        malformed(reply);
    return static_cast<quint16>(port);
}

quint16 parse_epsv_port(const Reply &reply)
{
    if (reply.code != QLatin1String("229"))
        throw ReplyError(reply);
    const QString &t = reply.text;
    const qsizetype left = t.indexOf(QLatin1Char('('));
    const qsizetype right = left < 0 ? -1 : t.indexOf(QLatin1Char(')'), left + 1);
    // Also refuses "()", so inner has at least one character before at(0).
    if (left < 0 || right < 0 || right - left < 2)
        malformed(reply);
    const QString inner = t.mid(left + 1, right - left - 1);
    const QChar delim = inner.at(0);
    if (inner.back() != delim)
        malformed(reply);
    // "(|||6446|)" gives inner "|||6446|", which splits into "", "", "", "6446", "": five parts,
    // with the port fourth.
    const QStringList parts = inner.split(delim);
    if (parts.size() != 5)
        malformed(reply);
    const auto port = whole_number(parts.at(3), 65535);
    if (!port || *port == 0)
        malformed(reply);
    return static_cast<quint16>(*port);
}

QString parse_pwd(const Reply &reply)
{
    if (reply.code != QLatin1String("257"))
        return {};
    const QString line = reply.text.section(QLatin1Char('\n'), 0, 0);
    // Needs the code, one blank and the opening quote; a name without them gives the empty result.
    if (line.mid(3, 2) != QLatin1String(" \""))
        return {};
    // A quote inside the name is written twice.
    QString name;
    // 257 "/a ""b""" gives /a "b". A missing closing quote takes the rest of the line.
    for (qsizetype i = 5; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('"')) {
            if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                name.append(QLatin1Char('"'));
                ++i;
                continue;
            }
            break;
        }
        name.append(line.at(i));
    }
    return name;
}

std::optional<qint64> parse_size_reply(const Reply &reply)
{
    if (reply.code != QLatin1String("213"))
        return std::nullopt;
    // Skips the code: "213 1024" gives 1024. A value beyond qint64 gives nothing.
    return whole_number(QStringView(reply.text).mid(3).trimmed(), std::numeric_limits<qint64>::max());
}

QString port_argument(const QString &ipv4, quint16 port)
{
    QString host = ipv4;
    host.replace(QLatin1Char('.'), QLatin1Char(','));
    return host + QLatin1Char(',') + QString::number(port >> 8) + QLatin1Char(',') + QString::number(port & 0xFF);
}

QString eprt_argument(const QString &address, bool ipv6, quint16 port)
{
    return QStringLiteral("|%1|%2|%3|").arg(QString::number(ipv6 ? 2 : 1), address, QString::number(port));
}

std::optional<double> parse_modify(const QString &value)
{
    if (value.size() < 14)
        return std::nullopt;
    const QStringView v = QStringView(value).left(14);
    if (!all_ascii_digits(v))
        return std::nullopt;
    // The dereference always has a value: the 14 characters are digits, and no field is longer
    // than 4, so none exceeds 9999.
    auto num = [&](qsizetype pos, qsizetype len) { return static_cast<int>(*whole_number(v.mid(pos, len), 9999)); };
    const int year = num(0, 4), month = num(4, 2), day = num(6, 2);
    const int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int max_day = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > max_day)
        return std::nullopt;
    const qint64 days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // "20240229120000" gives 19782 days · 86400 + 43200 = 1709208000.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::optional<qint64> parse_size_value(const QString &value)
{
    return whole_number(value, std::numeric_limits<qint64>::max());
}

std::optional<RemoteEntry> parse_mlsd_line(const QString &folder, const QString &line)
{
    QString text = line;
    // Strips line ends, so CRLF listings give the same names as LF ones.
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return std::nullopt;
    // The name is everything after the first blank, so blanks inside it, or at its start, are
    // kept.
    const QString name = text.mid(space + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;

    QHash<QString, QString> facts;
    const QStringList items = text.left(space).split(QLatin1Char(';'));
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Keys are lowercased and values are not; a repeated key keeps its last value.
        const QString key = (eq < 0 ? item : item.left(eq)).toLower();
        facts.insert(key, eq < 0 ? QString() : item.mid(eq + 1));
    }

    RemoteEntry entry;
    entry.name = name;
    entry.path = remote_child(folder, name);
    entry.name_problem = listed_name_problem(name);
    // With no type fact the entry is a file; "dir", "cdir" and "pdir" are compared
    // case-sensitively.
    const QString type = facts.value(QStringLiteral("type"), QStringLiteral("file"));
    entry.is_dir = type == QLatin1String("dir") || type == QLatin1String("cdir") || type == QLatin1String("pdir");
    // "OS.unix=symlink" or "OS.unix=slink:/target": what it points at is for the client to find.
    entry.is_link = type.startsWith(QLatin1String("OS.unix=symlink"), Qt::CaseInsensitive)
                    || type.startsWith(QLatin1String("OS.unix=slink"), Qt::CaseInsensitive);
    entry.identity = facts.value(QStringLiteral("unique"));
    const QString size = facts.value(QStringLiteral("size"));
    // An empty or missing size fact leaves size at RemoteEntry's default.
    if (!size.isEmpty()) {
        const auto parsed = parse_size_value(size);
        if (!parsed)
            throw Error(QStringLiteral("invalid size fact in listing: \"%1\" for %2")
                            .arg(quoted_server_text(size), quoted_server_text(name)));
        entry.size = *parsed;
    }
    // A folder's size is always 0, even when the server sent one.
    if (entry.is_dir)
        entry.size = 0;
    entry.modified = parse_modify(facts.value(QStringLiteral("modify")));
    entry.permissions = facts.value(QStringLiteral("perm"));
    return entry;
}

std::optional<ListLine> parse_unix_list_line(const QString &line)
{
    // mode, links, owner, group, size, month, day, time or year, then one blank and the
    // name, whose own blanks are kept.
    static const QRegularExpression form(
        QStringLiteral("^([-dlbcps])[-rwxsStTl+.@]{9}\\S*\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\S+ (.*)$"));
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    // For a link, rest still holds " -> target" after the name.
    return ListLine{match.captured(1).at(0), match.captured(2)};
}

QString nlst_name(const QString &line)
{
    QString text = line;
    // "dir/sub/" gives "sub" and "file" gives "file"; a line of only slashes gives an empty name.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace kelvarin::ftp
