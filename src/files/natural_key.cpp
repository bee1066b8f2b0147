#include "natural_key.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace kelvarin {

QString case_fold(const QString &text)
{
    if (text.isEmpty())
        return text;
    const auto *src = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t len = static_cast<int32_t>(text.size());
    // Full folding can grow the text (ß → ss, ﬃ → ffi); three times is the upper bound.
    std::vector<UChar> buf(static_cast<size_t>(len) * 3 + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strFoldCase(buf.data(), static_cast<int32_t>(buf.size()), src, len,
                              U_FOLD_CASE_DEFAULT, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        buf.resize(static_cast<size_t>(n) + 1);
        err = U_ZERO_ERROR;
        n = u_strFoldCase(buf.data(), static_cast<int32_t>(buf.size()), src, len,
                          U_FOLD_CASE_DEFAULT, &err);
    }
    if (U_FAILURE(err))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar *>(buf.data()), n);
}

// Packing: a text part is its code points plus one, ended by 0, so a shorter text part
// that is a prefix of a longer one sorts first. A number part is its digit count
// (leading zeros dropped) followed by its digit values, so longer numbers sort after
// shorter ones and equal lengths compare digit by digit. The key always starts with a
// text part and text and number parts alternate, so both keys line up part by part, and
// a key that runs out first is the smaller.
NaturalKey natural_key(const QString &text)
{
    const QString folded = case_fold(text);
    const auto *s = reinterpret_cast<const UChar *>(folded.utf16());
    const int32_t len = static_cast<int32_t>(folded.size());

    std::u32string packed;
    packed.reserve(static_cast<size_t>(len) + 4);
    std::u32string digits;
    int32_t i = 0;
    while (true) {
        // text part (possibly empty)
        while (i < len) {
            UChar32 c;
            int32_t before = i;
            U16_NEXT(s, i, len, c);
            if (u_charDigitValue(c) >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
                i = before;
                break;
            }
            packed.push_back(static_cast<char32_t>(c) + 1);
        }
        packed.push_back(0);
        if (i >= len)
            break;
        // number part
        digits.clear();
        while (i < len) {
            UChar32 c;
            int32_t before = i;
            U16_NEXT(s, i, len, c);
            int32_t v = u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(c) : -1;
            if (v < 0) {
                i = before;
                break;
            }
            if (digits.empty() && v == 0)
                continue;  // leading zeros do not count
            digits.push_back(static_cast<char32_t>(v));
        }
        packed.push_back(static_cast<char32_t>(digits.size()));
        packed += digits;
    }
    return NaturalKey(std::move(packed));
}

}  // namespace kelvarin
