#include "remote_ftp/access/ssh_keys.h"

#include <libssh/libssh.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// A private key file is small; anything larger is no key and is not read whole.
constexpr qint64 MAX_KEY_FILE_BYTES = 1024 * 1024;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

std::uint32_t read_u32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

// The bytes between an armour's BEGIN and END lines, Base64-decoded.
QByteArray armoured_body(const QByteArray &text, const QByteArray &label)
{
    const QByteArray begin = "-----BEGIN " + label + "-----";
    const QByteArray end = "-----END " + label + "-----";
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (from < 0 || to < 0)
        return {};
    return QByteArray::fromBase64(text.mid(from + begin.size(), to - from - begin.size()).simplified());
}

// libssh must never ask on a terminal: an encrypted key gets its passphrase from us only.
int no_prompt(const char *, char *, size_t, int, int, void *)
{
    return -1;
}

}  // namespace

QString key_fingerprint(const QByteArray &blob)
{
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                            .toBase64(QByteArray::OmitTrailingEquals);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

QString key_type_label(const QString &key_type)
{
    if (key_type.contains(QLatin1String("ed25519")))
        return QStringLiteral("ED25519");
    if (key_type.contains(QLatin1String("ed448")))
        return QStringLiteral("ED448");
    if (key_type.contains(QLatin1String("ecdsa")))
        return QStringLiteral("ECDSA");
    if (key_type.contains(QLatin1String("rsa")))
        return QStringLiteral("RSA");
    if (key_type.contains(QLatin1String("dss")))
        return QStringLiteral("DSA");
    return key_type.toUpper();
}

QString host_key_text(const QString &key_type, const QByteArray &blob)
{
    return key_type_label(key_type) + QLatin1Char(' ') + key_fingerprint(blob);
}

QString login_key_text(const QString &key_type, const QByteArray &blob)
{
    return key_type_label(key_type).toLower() + QLatin1Char(' ') + key_fingerprint(blob);
}

KeyPassphraseNeeded::KeyPassphraseNeeded(const QString &file, bool is_wrong)
    : Error(is_wrong ? QStringLiteral("Passphrase kunci salah untuk file kunci ") + shown(file) + QLatin1Char('.')
                     : QStringLiteral("File kunci ") + shown(file) + QStringLiteral(" terenkripsi; passphrase kunci diperlukan.")),
      key_file(file),
      wrong(is_wrong)
{
}

void SshKeyFree::operator()(ssh_key_struct *key) const
{
    ssh_key_free(key);
}

bool private_key_is_encrypted(const QByteArray &text)
{
    const QByteArray openssh = armoured_body(text, "OPENSSH PRIVATE KEY");
    if (!openssh.isEmpty()) {
        // "openssh-key-v1\0", then the cipher's name as an SSH string.
        static const QByteArray magic("openssh-key-v1\0", 15);
        if (!openssh.startsWith(magic) || openssh.size() < magic.size() + 4)
            return false;
        const std::uint32_t length = read_u32(openssh.constData() + magic.size());
        const QByteArray cipher = openssh.mid(magic.size() + 4, qsizetype(length));
        return cipher != "none";
    }
    return text.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || text.contains("Proc-Type: 4,ENCRYPTED");
}

SshKey load_private_key(const QString &path, const QString &passphrase)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw Error(QStringLiteral("File kunci tidak ditemukan: ") + shown(path));
    if (!info.isFile() || info.size() > MAX_KEY_FILE_BYTES)
        throw Error(QStringLiteral("File kunci bukan kunci privat SSH: ") + shown(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("File kunci tidak dapat dibaca: ") + shown(path) + QStringLiteral(" (") +
                    file.errorString() + QLatin1Char(')'));
    const QByteArray text = file.read(MAX_KEY_FILE_BYTES);
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("File kunci tidak dapat dibaca: ") + shown(path) + QStringLiteral(" (") +
                    file.errorString() + QLatin1Char(')'));
    const bool encrypted = private_key_is_encrypted(text);
    if (encrypted && passphrase.isEmpty())
        throw KeyPassphraseNeeded(path, false);
    const QByteArray secret = passphrase.toUtf8();
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.constData(), encrypted ? secret.constData() : nullptr,
                                                 no_prompt, nullptr, &raw);
    SshKey key(raw);
    if (rc != SSH_OK || !key || !ssh_key_is_private(key.get())) {
        if (encrypted)
            throw KeyPassphraseNeeded(path, true);
        throw Error(QStringLiteral("File kunci bukan kunci privat SSH yang dikenali (format OpenSSH atau PEM): ") +
                    shown(path));
    }
    return key;
}

PublicKeyInfo public_key_info(ssh_key_struct *key)
{
    PublicKeyInfo info;
    if (key == nullptr)
        return info;
    info.type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    char *b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64 != nullptr) {
        info.blob = QByteArray::fromBase64(QByteArray(b64));
        ssh_string_free_char(b64);
    }
    return info;
}

#ifdef _WIN32

AgentKeys agent_identities()
{
    // libssh 0.10 authenticates through an agent only over a Unix socket: neither the
    // OpenSSH agent's named pipe nor Pageant can be used by it on Windows.
    return {std::nullopt, QStringLiteral("SSH agent (OpenSSH atau Pageant) belum dapat dipakai di Windows oleh "
                                         "pustaka SSH program ini; pilih file kunci sebagai gantinya.")};
}

#else

namespace {

constexpr char AGENTC_REQUEST_IDENTITIES = 11;
constexpr char AGENT_IDENTITIES_ANSWER = 12;
constexpr std::uint32_t MAX_AGENT_REPLY = 256 * 1024;
constexpr int AGENT_TIMEOUT_MS = 5000;

// Moves all bytes one way within the deadline.
bool agent_io(int fd, char *data, std::size_t size, bool reading,
              std::chrono::steady_clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, short(reading ? POLLIN : POLLOUT), 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = reading ? ::read(fd, data + done, size - done) : ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

AgentKeys agent_identities()
{
    const QByteArray socket_path = qgetenv("SSH_AUTH_SOCK");
    if (socket_path.isEmpty())
        return {std::nullopt, QStringLiteral("SSH_AUTH_SOCK tidak diatur, jadi tidak ada SSH agent yang dapat dihubungi.")};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(socket_path.size()) >= sizeof address.sun_path)
        return {std::nullopt, QStringLiteral("Alamat SSH agent terlalu panjang: ") + QString::fromLocal8Bit(socket_path)};
    std::memcpy(address.sun_path, socket_path.constData(), std::size_t(socket_path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {std::nullopt, QStringLiteral("SSH agent tidak dapat dihubungi: ") + QString::fromLocal8Bit(std::strerror(errno))};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return {std::nullopt, QStringLiteral("SSH agent tidak dapat dihubungi di ") + QString::fromLocal8Bit(socket_path) +
                                  QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AGENT_TIMEOUT_MS);
    char request[5] = {0, 0, 0, 1, AGENTC_REQUEST_IDENTITIES};
    char header[4];
    const QString no_answer = QStringLiteral("SSH agent tidak menjawab permintaan daftar kunci.");
    if (!agent_io(fd, request, sizeof request, false, deadline) || !agent_io(fd, header, 4, true, deadline))
        return {std::nullopt, no_answer};
    const std::uint32_t length = read_u32(header);
    if (length < 5 || length > MAX_AGENT_REPLY)
        return {std::nullopt, no_answer};
    QByteArray reply(qsizetype(length), Qt::Uninitialized);
    if (!agent_io(fd, reply.data(), length, true, deadline) || reply[0] != AGENT_IDENTITIES_ANSWER)
        return {std::nullopt, no_answer};
    const std::uint32_t count = read_u32(reply.constData() + 1);
    std::vector<PublicKeyInfo> keys;
    qsizetype at = 5;
    // Each key is a blob and a comment; a count or length that overruns ends the list.
    auto take_string = [&](QByteArray *out) {
        if (at + 4 > reply.size())
            return false;
        const std::uint32_t n = read_u32(reply.constData() + at);
        if (n > std::uint32_t(reply.size() - at - 4))
            return false;
        if (out)
            *out = reply.mid(at + 4, qsizetype(n));
        at += 4 + qsizetype(n);
        return true;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        PublicKeyInfo key;
        if (!take_string(&key.blob) || !take_string(nullptr) || key.blob.size() < 4)
            break;
        const std::uint32_t type_length = read_u32(key.blob.constData());
        if (type_length > std::uint32_t(key.blob.size() - 4))
            break;
        key.type = QString::fromLatin1(key.blob.mid(4, qsizetype(type_length)));
        keys.push_back(std::move(key));
    }
    return {std::move(keys), QString()};
}

#endif

}  // namespace kelvarin
