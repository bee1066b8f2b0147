/*
 * Reads, matches and writes known_hosts text in the OpenSSH layout. parse turns each non-comment
 * line into an entry holding an optional marker, a host field, a key type and the decoded key, and
 * it collects the numbers of damaged lines. load accepts a file as it is, while load_own throws on
 * an unreadable or damaged file and adds nothing from it. lookup and is_revoked test host names
 * through matches_host, which handles hashed fields and comma lists of wildcard patterns. add and
 * save change the table and write it back. host_key_algorithms_preferring orders the SSH host key
 * algorithms.
 */
#include "remote_ftp/access/known_hosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include "files/error.h"
#include "files/atomic_write.h"

namespace kelvarin {

namespace {

// OpenSSH's pattern rule: '*' any run of characters, '?' exactly one; case-insensitive.
bool wildcard_match(QStringView pattern, QStringView text)
{
    // star is the pattern index of the latest '*' and mark is the text index it began absorbing
    // from, so a mismatch can retry with the star eating one more character. For example, "*.ex"
    // against "a.ex" first fails on '.' versus 'a', then resumes at p=1, t=1 and matches.
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == text[t].toCaseFolded())) {
            ++p;
            ++t;
        } else if (star >= 0) {
            // Backtrack: the latest star takes one more text character, and matching restarts just
            // after the star.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the text, so "host*" matches "host".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool hashed_match(const QString &field, const QString &host_name)
{
    // |1|base64(salt)|base64(HMAC-SHA1(salt, host))
    const QStringList parts = field.split(u'|');
    // Splitting "|1|salt|hash" on '|' gives four parts, the first empty; any other hash scheme is
    // rejected.
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != QLatin1String("1"))
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    // 20 bytes is the size of an HMAC-SHA1 digest.
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != 20)
        return false;
    // OpenSSH hashes the lower-cased name; a name hashed as typed matches as well.
    for (const QString &candidate : {host_name.toLower(), host_name}) {
        const QByteArray mac = QMessageAuthenticationCode::hash(candidate.toUtf8(), *salt,
                                                                QCryptographicHash::Sha1);
        if (mac == *hash)
            return true;
    }
    return false;
}

}  // namespace

bool KnownHostEntry::matches_host(const QString &host_name) const
{
    // A hashed field is compared as one whole value, not as a comma list.
    if (hosts.startsWith(u'|'))
        return hashed_match(hosts, host_name);
    bool positive = false;
    // Each item may be negated with '!'; empty items from doubled commas are skipped.
    for (const QString &raw : hosts.split(u',', Qt::SkipEmptyParts)) {
        const bool negated = raw.startsWith(u'!');
        const QStringView pattern = negated ? QStringView(raw).mid(1) : QStringView(raw);
        if (wildcard_match(pattern, host_name)) {
            if (negated)
                return false;  // a matching negation excludes the host from the line
            positive = true;
        }
    }
    // A field made only of negations never matches, because at least one positive pattern must
    // match.
    return positive;
}

QString KnownHosts::host_key_name(const QString &host, int port)
{
    // Port 22 uses the bare host; for example, port 2222 gives "[host]:2222".
    if (port == 22)
        return host;
    return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(port);
}

bool KnownHosts::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // Damaged lines are silently skipped here, because parse's list is ignored.
    if (file.error() != QFileDevice::NoError)
        return false;
    parse(text);
    return true;
}

bool KnownHosts::load_own(const QString &path)
{
    const QFileInfo info(path);
    // A missing path yields false, but a dangling symlink falls through and throws as not being a
    // regular file.
    if (!info.exists() && !info.isSymLink())
        return false;
    QFile file(path);
    QByteArray text;
    // The comma expression reads only after open succeeds and then checks the read's error.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly) || (text = file.readAll(), file.error() != QFileDevice::NoError)) {
        const QString why = info.isFile() ? file.errorString() : QStringLiteral("bukan file biasa");
        throw Error(QStringLiteral("File known_hosts program tidak dapat dibaca: ") + QDir::toNativeSeparators(path)
                    + QStringLiteral(" (") + why + QStringLiteral("). Perbaiki atau hapus file itu."));
    }
    // Parsing into a temporary means that a damaged file leaves entries_ unchanged.
    KnownHosts loaded;
    const std::vector<int> damaged = loaded.parse(text);
    if (!damaged.empty()) {
        throw Error(QStringLiteral("File known_hosts program rusak pada baris ") + QString::number(damaged.front())
                    + QStringLiteral(": ") + QDir::toNativeSeparators(path)
                    + QStringLiteral(". Perbaiki atau hapus file itu."));
    }
    entries_.insert(entries_.end(), loaded.entries_.begin(), loaded.entries_.end());
    return true;
}

std::vector<int> KnownHosts::parse(const QByteArray &text)
{
    std::vector<int> damaged;
    int number = 0;
    for (const QByteArray &raw_line : text.split('\n')) {
        // Numbers start at 1 and also count blank and comment lines, so they match the line
        // numbers of the file.
        ++number;
        const QString line = QString::fromUtf8(raw_line).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList fields = line.split(QRegularExpression(QStringLiteral("[ \t]+")));
        KnownHostEntry entry;
        // A marker such as "@revoked" is removed before the three required fields are counted.
        if (fields.first().startsWith(u'@')) {
            entry.marker = fields.takeFirst();
        }
        // Fields beyond the third, such as a trailing comment, are dropped.
        if (fields.size() < 3) {
            damaged.push_back(number);
            continue;
        }
        entry.hosts = fields[0];
        entry.key_type = fields[1];
        const auto key = QByteArray::fromBase64Encoding(fields[2].toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (!key || key.decoded.isEmpty()) {
            damaged.push_back(number);
            continue;
        }
        entry.key = *key;
        entries_.push_back(std::move(entry));
    }
    return damaged;
}

std::vector<KnownHostEntry> KnownHosts::lookup(const QString &host_name) const
{
    std::vector<KnownHostEntry> found;
    for (const KnownHostEntry &entry : entries_) {
        // Marked entries are never returned as keys to trust.
        if (entry.marker.isEmpty() && entry.matches_host(host_name))
            found.push_back(entry);
    }
    return found;
}

bool KnownHosts::is_revoked(const QString &host_name, const QByteArray &key) const
{
    for (const KnownHostEntry &entry : entries_) {
        // Only the decoded key bytes are compared; the key type is not.
        if (entry.marker == QLatin1String("@revoked") && entry.key == key &&
            entry.matches_host(host_name))
            return true;
    }
    return false;
}

void KnownHosts::add(const QString &host_name, const QString &key_type, const QByteArray &key)
{
    for (KnownHostEntry &entry : entries_) {
        // The host field must equal the name exactly; a pattern or hashed line covering the name
        // is not updated, so a new line is appended.
        if (entry.marker.isEmpty() && entry.hosts == host_name && entry.key_type == key_type) {
            entry.key = key;
            return;
        }
    }
    entries_.push_back(KnownHostEntry{QString(), host_name, key_type, key});
}

void KnownHosts::save(const QString &path) const
{
    QByteArray text;
    for (const KnownHostEntry &entry : entries_) {
        // Lines are rebuilt from the entries, so comments and extra fields from the loaded text
        // are not written back.
        if (!entry.marker.isEmpty())
            text += entry.marker.toUtf8() + ' ';
        text += entry.hosts.toUtf8() + ' ' + entry.key_type.toUtf8() + ' ' + entry.key.toBase64() +
                '\n';
    }
    write_replace(path, text, false);
}

QStringList host_key_algorithms_preferring(const QStringList &recorded_types)
{
    static const QStringList defaults = {
        QStringLiteral("ssh-ed25519"),         QStringLiteral("ecdsa-sha2-nistp521"),
        QStringLiteral("ecdsa-sha2-nistp384"), QStringLiteral("ecdsa-sha2-nistp256"),
        QStringLiteral("rsa-sha2-512"),        QStringLiteral("rsa-sha2-256"),
    };
    QStringList preferred;
    // Types not in defaults are dropped. For example, recorded {"ssh-rsa"} gives rsa-sha2-512,
    // rsa-sha2-256, ssh-ed25519, and then the ECDSA entries.
    for (const QString &type : recorded_types) {
        // An RSA key is recorded as "ssh-rsa" and verified through the SHA-2 signatures.
        const QStringList algorithms =
            type == QLatin1String("ssh-rsa")
                ? QStringList{QStringLiteral("rsa-sha2-512"), QStringLiteral("rsa-sha2-256")}
                : QStringList{type};
        for (const QString &algorithm : algorithms) {
            if (defaults.contains(algorithm) && !preferred.contains(algorithm))
                preferred << algorithm;
        }
    }
    // The remaining defaults follow in their fixed order, and nothing is listed twice.
    QStringList result = preferred;
    for (const QString &algorithm : defaults) {
        if (!result.contains(algorithm))
            result << algorithm;
    }
    return result;
}

}  // namespace kelvarin
