#pragma once
// Fernet tokens (version 0x80): AES-128-CBC with PKCS7 padding, HMAC-SHA256 over the whole
// token, URL-safe Base64 with padding. Tokens carry a time stamp but never expire here.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace kelvarin {

class Fernet {
public:
    // A new random key: 32 bytes (signing key, then encryption key) in URL-safe Base64,
    // 44 ASCII characters.
    static QByteArray generate_key();

    // Throws Error when the key is not 32 bytes of URL-safe Base64. Blanks around it are
    // ignored.
    explicit Fernet(const QByteArray &key);

    // Token of the bytes with the current time and a random IV.
    QByteArray encrypt(const QByteArray &plain) const;
    // Token with a given time stamp and 16-byte IV (known-answer tests).
    QByteArray encrypt_at(const QByteArray &plain, quint64 timestamp, const QByteArray &iv) const;

    // The plain bytes, or nothing for a token that is damaged, altered, made with another
    // key, not ASCII or not Base64.
    std::optional<QByteArray> decrypt(const QByteArray &token) const;

    Fernet(const Fernet &) = delete;
    Fernet &operator=(const Fernet &) = delete;
    ~Fernet();

private:
    unsigned char signing_key_[16];
    unsigned char encryption_key_[16];
};

}  // namespace kelvarin
