/*
 * Turns bytes into text under one fallback order. decode_text strips a leading UTF-8 byte-order
 * mark, tries strict UTF-8, then Windows-1252, then Latin-1, which accepts any byte. is_valid_utf8
 * gates the strict path, and decode_cp1252 fails only on bytes it has no mapping for, which is
 * what lets the chain fall through. normalize_line_breaks is separate and applies only where a
 * caller uses it.
 */
#include "files/text_decoding.h"

#include <QStringDecoder>

#include <array>

namespace kelvarin {

bool is_valid_utf8(QByteArrayView data)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype n = data.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // lo and hi bound only the second byte and are narrowed by the lead byte; for example E0
        // 9F is refused because 0x9F is below lo 0xA0. Later bytes always use 0x80 to 0xBF.
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;  // overlong
            else if (c == 0xED)
                hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;  // overlong
            else if (c == 0xF4)
                hi = 0x8F;  // above U+10FFFF
        } else {
            // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF end up here: stray continuation bytes,
            // overlong two-byte leads and leads beyond the range.
            return false;
        }
        // A sequence cut off by the end of the data fails, so a buffer ending mid-character is not
        // valid.
        if (n - i < len)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += len;
    }
    return true;
}

std::optional<QString> decode_utf8_strict(QByteArrayView data)
{
    if (!is_valid_utf8(data))
        return std::nullopt;
    // A byte-order mark in the bytes is text here (fromUtf8 would drop a leading one): the
    // caller decides which mark is a mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder.decode(data);
}

namespace {

// Windows-1252 for 0x80..0x9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::optional<QString> decode_cp1252(QByteArrayView data)
{
    // Each byte maps to exactly one UTF-16 unit, so the output has the input's length and is
    // filled in place.
    QString out(data.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        char16_t u = b;
        if (b >= 0x80 && b <= 0x9F) {
            u = kCp1252High[b - 0x80];
            if (u == 0)
                return std::nullopt;
        }
        dst[i] = QChar(u);
    }
    return out;
}

DecodedText decode_text(const QByteArray &data)
{
    QByteArrayView view(data);
    // The mark is stripped only for the UTF-8 attempt; the cp1252 and Latin-1 fallbacks decode the
    // full data, those three bytes included.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    if (auto text = decode_utf8_strict(view))
        return {*text, QStringLiteral("utf-8-sig")};
    if (auto text = decode_cp1252(data))
        return {*text, QStringLiteral("cp1252")};
    return {QString::fromLatin1(data), QStringLiteral("latin-1")};
}

QString normalize_line_breaks(QString text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CR LF pairs are replaced first so each pair becomes one LF; the other order would turn
    // "\r\n" into two line breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace kelvarin
