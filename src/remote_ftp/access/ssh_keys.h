#pragma once
// Keys for SSH logins and the fingerprints people compare: private key files the user
// chose, the keys an SSH agent holds, and how a key is named in messages.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "files/error.h"

struct ssh_key_struct;

namespace kelvarin {

// "SHA256:" and the unpadded Base64 of the SHA-256 of a public key blob, as OpenSSH shows it.
QString key_fingerprint(const QByteArray &blob);
// "ED25519", "ECDSA", "RSA", ... for a key type such as "ssh-ed25519" or "ecdsa-sha2-nistp256".
QString key_type_label(const QString &key_type);
// "ED25519 SHA256:...": a host key as the log and the questions show it.
QString host_key_text(const QString &key_type, const QByteArray &blob);
// "ed25519 SHA256:...": a login key as the refusal lines show it.
QString login_key_text(const QString &key_type, const QByteArray &blob);

// An encrypted key file that has no passphrase yet (wrong = false), or whose passphrase
// does not open it (wrong = true). Nothing was sent to any server.
class KeyPassphraseNeeded : public Error {
public:
    KeyPassphraseNeeded(const QString &key_file, bool wrong);
    QString key_file;
    bool wrong = false;
};

struct SshKeyFree {
    void operator()(ssh_key_struct *key) const;
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// The text is an encrypted private key (OpenSSH format with a cipher, or encrypted PEM).
bool private_key_is_encrypted(const QByteArray &text);

// Reads a private key file in OpenSSH or PEM format. Throws Error when the file is missing,
// cannot be read or holds no private key; KeyPassphraseNeeded when it is encrypted and the
// passphrase is empty or wrong. Reads the disk: workers only.
SshKey load_private_key(const QString &path, const QString &passphrase);

struct PublicKeyInfo {
    QString type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    QByteArray blob;  // the public key in SSH wire format
};
// The public half of a key; empty when libssh cannot export it.
PublicKeyInfo public_key_info(ssh_key_struct *key);

// The keys the SSH agent holds, asked over SSH_AUTH_SOCK; nothing when no agent can be
// reached (the text says why). The answer is bounded in size and time.
struct AgentKeys {
    std::optional<std::vector<PublicKeyInfo>> keys;
    QString problem;
};
AgentKeys agent_identities();

}  // namespace kelvarin
