/*
 * Makes and opens Fernet tokens with OpenSSL. A key of 32 decoded bytes is split into a signing
 * half and an encryption half; the object holds both and wipes them when it is destroyed. encrypt
 * takes the current time and a random IV and hands them to encrypt_at, which lays out the version
 * byte, an eight-byte big-endian time stamp, the IV, the AES-128-CBC cipher text and an
 * HMAC-SHA256 over all of that, then Base64-encodes the token. decrypt reads the same layout back,
 * checking size, version byte and HMAC before it decrypts; each failed check returns nothing
 * instead of throwing.
 */
#include "remote_ftp/access/fernet.h"

#include <QDateTime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "files/error.h"

namespace kelvarin {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr int IV_SIZE = 16;
constexpr int HMAC_SIZE = 32;
// 1 + 8 + 16 = 25 bytes: version, time stamp, IV. The IV therefore starts at offset 9, which
// decrypt reads directly.
constexpr int HEADER_SIZE = 1 + 8 + IV_SIZE;
constexpr int BLOCK = 16;

const auto BASE64_URL = QByteArray::Base64UrlEncoding;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

QByteArray random_bytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw Error(QStringLiteral("Tidak dapat membuat bilangan acak."));
    return bytes;
}

QByteArray hmac_sha256(const unsigned char *key, const QByteArray &data)
{
    unsigned char out[HMAC_SIZE];
    unsigned int out_len = 0;
    // The key length of 16 covers the signing half only. A digest of any other length than 32
    // bytes counts as a failure.
    if (!HMAC(EVP_sha256(), key, 16, reinterpret_cast<const unsigned char *>(data.constData()),
              static_cast<size_t>(data.size()), out, &out_len)
        || out_len != HMAC_SIZE)
        throw Error(QStringLiteral("HMAC gagal."));
    return QByteArray(reinterpret_cast<const char *>(out), HMAC_SIZE);
}

// URL-safe Base64; the standard alphabet is read too, as the reference implementation does.
std::optional<QByteArray> decode_base64(QByteArray text)
{
    // Padding is required, as there.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // The standard alphabet is mapped onto the URL-safe one, so tokens in either alphabet decode.
    // Unpadded text was already refused above: a 44-character key passes, 43 characters do not.
    text.replace('+', '-').replace('/', '_');
    auto decoded = QByteArray::fromBase64Encoding(
        text, BASE64_URL | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

bool is_ascii(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

QByteArray Fernet::generate_key()
{
    const QByteArray raw = random_bytes(32);
    return raw.toBase64(BASE64_URL);
}

Fernet::Fernet(const QByteArray &key)
{
    const QByteArray text = key.trimmed();
    // Non-ASCII text is refused before decoding, so the decoder only ever sees ASCII.
    auto decoded = is_ascii(text) ? decode_base64(text) : std::nullopt;
    if (!decoded || decoded->size() != 32)
        throw Error(QStringLiteral("Kunci Fernet tidak valid."));
    // The first 16 bytes sign and the last 16 encrypt; the decoded copy is wiped once both halves
    // are taken.
    memcpy(signing_key_, decoded->constData(), 16);
    memcpy(encryption_key_, decoded->constData() + 16, 16);
    OPENSSL_cleanse(decoded->data(), static_cast<size_t>(decoded->size()));
}

Fernet::~Fernet()
{
    OPENSSL_cleanse(signing_key_, sizeof signing_key_);
    OPENSSL_cleanse(encryption_key_, sizeof encryption_key_);
}

QByteArray Fernet::encrypt(const QByteArray &plain) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The time stamp is unsigned, so a clock set before the epoch stamps 0.
    return encrypt_at(plain, static_cast<quint64>(now < 0 ? 0 : now), random_bytes(IV_SIZE));
}

QByteArray Fernet::encrypt_at(const QByteArray &plain, quint64 timestamp, const QByteArray &iv) const
{
    if (iv.size() != IV_SIZE)
        throw Error(QStringLiteral("IV Fernet harus 16 byte."));

    QByteArray token;
    // PKCS7 padding adds 1 to 16 bytes, so the cipher text is at most one block longer than the
    // plain bytes.
    token.reserve(HEADER_SIZE + plain.size() + BLOCK + HMAC_SIZE);
    token.append(static_cast<char>(VERSION));
    for (int shift = 56; shift >= 0; shift -= 8)
        token.append(static_cast<char>((timestamp >> shift) & 0xff));
    token.append(iv);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Five plain bytes become 16 bytes of cipher text, and 16 plain bytes become 32; the buffer is
    // truncated to the real length below.
    QByteArray cipher(plain.size() + BLOCK, '\0');
    int len = 0;
    int total = 0;
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_,
                              reinterpret_cast<const unsigned char *>(iv.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &len,
                             reinterpret_cast<const unsigned char *>(plain.constData()),
                             static_cast<int>(plain.size())) != 1)
        throw Error(QStringLiteral("Enkripsi gagal."));
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1)
        throw Error(QStringLiteral("Enkripsi gagal."));
    total += len;
    cipher.truncate(total);

    token.append(cipher);
    // The HMAC covers version, time stamp, IV and cipher text, and is appended after them.
    token.append(hmac_sha256(signing_key_, token));
    return token.toBase64(BASE64_URL);
}

std::optional<QByteArray> Fernet::decrypt(const QByteArray &token) const
{
    if (!is_ascii(token))
        return std::nullopt;
    const auto decoded = decode_base64(token);
    if (!decoded)
        return std::nullopt;
    const QByteArray &data = *decoded;
    // The smallest valid token decodes to 25 + 16 + 32 = 73 bytes, which gives cipher_size 16.
    // Anything shorter than one block, or not a whole number of blocks, is refused.
    const qsizetype cipher_size = data.size() - HEADER_SIZE - HMAC_SIZE;
    if (cipher_size < BLOCK || cipher_size % BLOCK != 0
        || static_cast<unsigned char>(data.at(0)) != VERSION)
        return std::nullopt;

    // The signature is checked before anything is decrypted.
    const QByteArray signed_part = data.left(data.size() - HMAC_SIZE);
    QByteArray expected;
    try {
        // A failing HMAC computation is treated like a damaged token.
        expected = hmac_sha256(signing_key_, signed_part);
    } catch (const Error &) {
        return std::nullopt;
    }
    // The received HMAC sits right after signed_part. CRYPTO_memcmp takes the same time wherever
    // the bytes differ.
    if (CRYPTO_memcmp(expected.constData(), data.constData() + signed_part.size(), HMAC_SIZE) != 0)
        return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher_size + BLOCK, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    const auto *iv = reinterpret_cast<const unsigned char *>(data.constData() + 9);
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData() + HEADER_SIZE);
    int len = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_, iv) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, in, static_cast<int>(cipher_size)) != 1)
        return std::nullopt;
    int total = len;
    // The final step checks and strips the PKCS7 padding; bad padding returns nothing.
    if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
        return std::nullopt;
    total += len;
    plain.truncate(total);
    return plain;
}

}  // namespace kelvarin
