#pragma once
// OpenSSH known_hosts files: plain host patterns (with * ? and ! negation) and hashed names
// ("|1|salt|HMAC-SHA1"). Used by the SFTP client with two stores: the user's file, read only,
// and the program's own file, which it rewrites when it accepts a new host.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kelvarin {

struct KnownHostEntry {
    QString marker;    // empty, or "@revoked" / "@cert-authority"
    QString hosts;     // the host field as written (patterns or one hashed name)
    QString key_type;  // e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
    QByteArray key;    // the public key blob (decoded Base64)

    bool matches_host(const QString &host_name) const;
};

class KnownHosts {
public:
    // "host" for port 22, "[host]:port" for any other port.
    static QString host_key_name(const QString &host, int port);

    // Reads a file; returns false (and keeps nothing of it) when it cannot be read.
    // Lines that are not entries (comments, blanks, damaged lines) are skipped.
    bool load(const QString &path);
    // For the file the program rewrites: false when there is none. A file that is there but
    // cannot be read, or holds a line that is no entry, throws Error: trusting hosts anew
    // and rewriting it would drop the keys it pins.
    bool load_own(const QString &path);
    // Parses known_hosts text; returns the numbers (from 1) of damaged lines, which are skipped.
    std::vector<int> parse(const QByteArray &text);

    // Plain entries (no marker) that apply to host_name, in file order.
    std::vector<KnownHostEntry> lookup(const QString &host_name) const;
    // True when a "@revoked" line for this host lists exactly this key.
    bool is_revoked(const QString &host_name, const QByteArray &key) const;

    // Records a key for one host name (written as the plain name).
    void add(const QString &host_name, const QString &key_type, const QByteArray &key);

    // Writes every entry, one line each, to path + ".tmp", then renames it over path.
    // Creates the folder when needed. Throws kelvarin::Error.
    void save(const QString &path) const;

    const std::vector<KnownHostEntry> &entries() const { return entries_; }

private:
    std::vector<KnownHostEntry> entries_;
};

// Host key algorithms to offer, those that fit the recorded key types first.
QStringList host_key_algorithms_preferring(const QStringList &recorded_types);

}  // namespace kelvarin
