#pragma once
// Bytes to text, one rule for every part of the program: UTF-8 (a leading byte-order mark
// dropped), then Windows-1252, then Latin-1; and strict UTF-8 for protocol lines.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kelvarin {

struct DecodedText {
    QString text;
    QString encoding;  // "utf-8-sig", "cp1252" or "latin-1"
};

// UTF-8 (byte-order mark dropped), then cp1252, then Latin-1. Never fails. Line breaks
// are left as they are.
DecodedText decode_text(const QByteArray &data);

// Windows-1252, or nothing when a byte is one of the five the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<QString> decode_cp1252(QByteArrayView data);

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(QByteArrayView data);

// The text, or nothing when the bytes are not well-formed UTF-8.
std::optional<QString> decode_utf8_strict(QByteArrayView data);

// CR LF and lone CR become LF.
QString normalize_line_breaks(QString text);

}  // namespace kelvarin
