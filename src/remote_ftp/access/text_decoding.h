#pragma once
// Bytes to text for the editor and strict UTF-8 for protocol lines.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kelvarin {

struct DecodedText {
    QString text;
    QString encoding;  // "utf-8-sig", "cp1252" or "latin-1"
};

// UTF-8 (byte-order mark dropped), then cp1252, then Latin-1. Never fails.
DecodedText decode_text(const QByteArray &data);

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(QByteArrayView data);

// The text, or nothing when the bytes are not well-formed UTF-8.
std::optional<QString> decode_utf8_strict(QByteArrayView data);

}  // namespace kelvarin
