// Fernet tokens: known answer, round trips, the reference implementation in both
// directions, and every kind of bad token and key.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "files/error.h"
#include "remote_ftp/access/fernet.h"

using kelvarin::Fernet;

namespace {

// The published Fernet test vector.
const QByteArray SPEC_KEY = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const QByteArray SPEC_TOKEN =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
// Fixed time stamp that, together with iv_0_to_15 as the IV, makes encrypt_at rebuild SPEC_TOKEN
// byte for byte, since only the time and the IV would otherwise vary.
constexpr quint64 SPEC_TIME = 499162800;

// Builds the IV bytes 0, 1, …, 15; the reference script's bytes(range(16)) gives the same sixteen
// bytes, so both implementations can encrypt with one fixed IV.
QByteArray iv_0_to_15()
{
    QByteArray iv;
    for (int i = 0; i < 16; ++i)
        iv.append(static_cast<char>(i));
    return iv;
}

// Decodes a 44-character URL-safe key into its raw bytes (32 for a usable key); the padding test
// slices this raw form into its two 16-byte halves.
QByteArray raw_key(const QByteArray &key)
{
    return QByteArray::fromBase64(key, QByteArray::Base64UrlEncoding);
}

const char *const PYTHON = "/usr/bin/python3";

// Runs the reference implementation; the script gets its values as arguments.
QByteArray run_python(const QString &script, const QStringList &args)
{
    // Runs python3 -c with the script and the extra arguments. A run that outlasts 60 s or exits
    // non-zero fails the test through the EXPECTs, with stderr attached; stdout is still returned,
    // trimmed of the newline that print adds.
    QProcess process;
    process.start(QString::fromLatin1(PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed();
}

}  // namespace

TEST(Fernet, MatchesTheSpecificationVector)
{
    const Fernet fernet(SPEC_KEY);
    EXPECT_EQ(fernet.encrypt_at("hello", SPEC_TIME, iv_0_to_15()), SPEC_TOKEN);
    EXPECT_EQ(fernet.decrypt(SPEC_TOKEN), std::optional<QByteArray>("hello"));
}

TEST(Fernet, RoundTripsEveryLengthAroundTheBlockSize)
{
    const Fernet fernet(Fernet::generate_key());
    const QRegularExpression url_safe(QStringLiteral("^[A-Za-z0-9_-]+=*$"));
    // Sizes on both sides of the 16-byte AES block. PKCS7 always pads, so 0 bytes still take one
    // block and 16 bytes take two.
    for (int size : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
        QByteArray plain;
        for (int i = 0; i < size; ++i)
            plain.append(static_cast<char>((i * 37 + 11) & 0xff));
        const QByteArray token = fernet.encrypt(plain);
        EXPECT_TRUE(url_safe.match(QString::fromLatin1(token)).hasMatch()) << token.toStdString();
        // Worked example of the count below: size 17 gives 1 + 8 + 16 + (1 + 1) * 16 + 32 = 89 raw
        // bytes, and size 0 gives 73.
        const QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
        // version, time, IV, whole blocks of cipher text, HMAC
        EXPECT_EQ(raw.size(), 1 + 8 + 16 + (size / 16 + 1) * 16 + 32) << size;
        EXPECT_EQ(static_cast<unsigned char>(raw.at(0)), 0x80);
        EXPECT_EQ(fernet.decrypt(token), std::optional<QByteArray>(plain)) << size;
    }
    // A random IV each time.
    EXPECT_NE(fernet.encrypt("same"), fernet.encrypt("same"));
}

TEST(Fernet, OldTokensNeverExpire)
{
    const Fernet fernet(SPEC_KEY);
    // With no time limit given, decrypt must accept both a zero time stamp and one far in the
    // future.
    EXPECT_EQ(fernet.decrypt(fernet.encrypt_at("old", 0, iv_0_to_15())), std::optional<QByteArray>("old"));
    EXPECT_EQ(fernet.decrypt(fernet.encrypt_at("future", 0xffffffffffULL, iv_0_to_15())),
              std::optional<QByteArray>("future"));
}

TEST(Fernet, GeneratedKeysAre44UrlSafeCharactersOf32Bytes)
{
    const QByteArray a = Fernet::generate_key();
    const QByteArray b = Fernet::generate_key();
    // 32 bytes are ten 3-byte groups plus 2 left over, which Base64 writes as 43 characters and
    // one '='. That is why the pattern below asks for exactly 43 alphabet characters and a single
    // '='.
    EXPECT_EQ(a.size(), 44);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(QString::fromLatin1(a)).hasMatch());
    EXPECT_EQ(raw_key(a).size(), 32);
    EXPECT_NE(a, b);
}

TEST(Fernet, RejectsUnusableKeys)
{
    // Each key must make the constructor throw Error: empty, too short, without its padding,
    // decoding to 30 bytes, outside the alphabet, holding a non-ASCII byte, or starting with a NUL
    // byte.
    const QByteArray cases[] = {
        "",
        "short",
        SPEC_KEY.left(43),                                         // padding lost
        SPEC_KEY.left(40) + "====",                                // 30 bytes
        QByteArray(44, '*'),                                       // not Base64
        QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=").replace('p', '\xe9'),
        QByteArray::fromHex("00") + SPEC_KEY.mid(1),
    };
    for (const QByteArray &key : cases)
        EXPECT_THROW(Fernet{key}, kelvarin::Error) << key.toHex().toStdString();
    // Blanks around a key, as a text editor may leave them, do no harm.
    EXPECT_NO_THROW(Fernet{SPEC_KEY + "\n"});
}

TEST(Fernet, RejectsDamagedAlteredForeignAndNonAsciiTokens)
{
    const Fernet fernet(SPEC_KEY);
    const Fernet other(Fernet::generate_key());
    const QByteArray token = fernet.encrypt("secret");
    const QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);

    // Flips the lowest bit of one raw byte and re-encodes, so the token stays well-formed Base64
    // and only its content differs. Indices 0, 5, 12 and 30 fall in the version byte, the time
    // field (1–8), the IV (9–24) and the cipher text (from 25).
    auto with_raw_byte_flipped = [&](int index) {
        QByteArray changed = raw;
        changed[index] = static_cast<char>(changed[index] ^ 0x01);
        return changed.toBase64(QByteArray::Base64UrlEncoding);
    };
    struct Case {
        const char *what;
        QByteArray token;
    };
    // "header only" keeps the first 25 bytes (version, time, IV); "no cipher block" appends just
    // the last 32 bytes (the HMAC) to them; "non-ASCII" swaps two token characters for a two-byte
    // UTF-8 letter, so the length stays the same.
    const Case cases[] = {
        {"version", with_raw_byte_flipped(0)},
        {"time stamp", with_raw_byte_flipped(5)},
        {"IV", with_raw_byte_flipped(12)},
        {"cipher text", with_raw_byte_flipped(30)},
        {"HMAC", with_raw_byte_flipped(static_cast<int>(raw.size()) - 1)},
        {"another key", other.encrypt("secret")},
        {"empty", ""},
        {"not Base64", "!!!!not-a-token!!!!"},
        {"truncated", token.left(token.size() - 8)},
        {"header only", raw.left(25).toBase64(QByteArray::Base64UrlEncoding)},
        {"no cipher block", (raw.left(25) + raw.right(32)).toBase64(QByteArray::Base64UrlEncoding)},
        {"non-ASCII", token.left(20) + "\xc3\xa9" + token.mid(22)},
        {"trailing garbage", token + "AAAA"},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(fernet.decrypt(c.token).has_value()) << c.what;

    // The standard Base64 alphabet reads like the URL-safe one.
    EXPECT_EQ(fernet.decrypt(raw.toBase64()), std::optional<QByteArray>("secret"));
}

TEST(Fernet, RejectsBadPaddingBehindAValidSignature)
{
    // A correctly signed token whose single block decrypts to zeros: invalid PKCS7.
    const QByteArray key = raw_key(SPEC_KEY);
    const QByteArray iv = iv_0_to_15();
    unsigned char block[16];
    int len = 0;
    const unsigned char zeros[16] = {};
    // The raw key's second half is the AES-128 key and its first 16 bytes are the HMAC key, as the
    // calls below use them. The token is built by hand so that the signature is right and only the
    // padding is wrong.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char *>(key.constData() + 16),
                                 reinterpret_cast<const unsigned char *>(iv.constData())),
              1);
    // With padding off, the 16 zero bytes encrypt to exactly one block. Decrypting that block
    // gives zeros back, and a last byte of 0 is no valid PKCS7 pad length, which must lie between
    // 1 and 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, block, &len, zeros, 16), 1);
    EVP_CIPHER_CTX_free(ctx);

    // Nine header bytes in the layout the round-trip test counts: the 0x80 version byte, then
    // eight time bytes. The IV and the single block follow, and the HMAC below covers exactly this
    // body.
    QByteArray body = QByteArray::fromHex("80000000001dc09eb0") + iv
                      + QByteArray(reinterpret_cast<const char *>(block), 16);
    unsigned char mac[32];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), key.constData(), 16, reinterpret_cast<const unsigned char *>(body.constData()),
         static_cast<size_t>(body.size()), mac, &mac_len);
    body.append(reinterpret_cast<const char *>(mac), 32);

    // The same key must refuse the token even though its HMAC checks out, so the refusal can come
    // only from the padding.
    EXPECT_FALSE(Fernet(SPEC_KEY).decrypt(body.toBase64(QByteArray::Base64UrlEncoding)).has_value());
}

TEST(Fernet, AgreesWithTheReferenceImplementation)
{
    if (!QFile::exists(QString::fromLatin1(PYTHON)))
        GTEST_SKIP() << "no /usr/bin/python3";

    const QByteArray key = Fernet::generate_key();
    const Fernet fernet(key);
    // Multi-byte UTF-8 mixed with ASCII. It crosses to Python as hex and comes back as hex, so no
    // argument encoding can alter the bytes.
    const QByteArray plain = QByteArray("p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93 ") + QByteArray(40, 'x');

    // Ours, read by the reference (no time limit on the token, as here).
    const QString read_ours = QStringLiteral(
        "import sys\n"
        "from cryptography.fernet import Fernet\n"
        "print(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()).hex())\n");
    EXPECT_EQ(run_python(read_ours, {QString::fromLatin1(key), QString::fromLatin1(fernet.encrypt(plain))}),
              plain.toHex());
    // A token stamped with time 1 and a fixed IV must also be read by the reference, since the
    // script passes it no ttl.
    EXPECT_EQ(run_python(read_ours, {QString::fromLatin1(key),
                                     QString::fromLatin1(fernet.encrypt_at(plain, 1, iv_0_to_15()))}),
              plain.toHex());

    // Theirs, read by us; and their exact bytes for a fixed time and IV.
    const QString make_theirs = QStringLiteral(
        "import sys\n"
        "from cryptography.fernet import Fernet\n"
        "f = Fernet(sys.argv[1].encode())\n"
        "data = bytes.fromhex(sys.argv[2])\n"
        "print(f.encrypt(data).decode())\n"
        "print(f._encrypt_from_parts(data, 1234567890, bytes(range(16))).decode())\n");
    // The script prints two tokens, one per line: a random one, which decrypt must read, and one
    // from the library's _encrypt_from_parts with time 1234567890 and IV bytes 0–15, which
    // encrypt_at must match exactly.
    const QList<QByteArray> theirs =
        run_python(make_theirs, {QString::fromLatin1(key), QString::fromLatin1(plain.toHex())}).split('\n');
    ASSERT_EQ(theirs.size(), 2);
    EXPECT_EQ(fernet.decrypt(theirs[0].trimmed()), std::optional<QByteArray>(plain));
    EXPECT_EQ(fernet.encrypt_at(plain, 1234567890, iv_0_to_15()), theirs[1].trimmed());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
