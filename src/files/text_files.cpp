/*
 * Reads a local text file under a byte limit: a listed-size check, an optional sniff of the first
 * bytes through head_is_text, a read capped at one byte past the limit, then decode_text. Every
 * result, failures included, is returned in a BoundedText; file_head_is_text applies the same
 * sniff to a file without reading further.
 */
#include "files/text_files.h"

#include <QFile>
#include <QFileInfo>

#include <new>

#include "files/text_decoding.h"

namespace kelvarin {

bool head_is_text(const QByteArray &bytes, qsizetype sample, bool strict_utf8)
{
    // left() truncates to the sample, so a longer buffer is judged only by its head.
    const QByteArray head = bytes.left(sample);
    if (head.contains('\0'))
        return false;
    return !strict_utf8 || is_valid_utf8(head);
}

bool file_head_is_text(const QString &path, qsizetype sample, bool strict_utf8)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(sample);
    // A read error makes the file not text even when the bytes read so far passed the test.
    return file.error() == QFileDevice::NoError && head_is_text(head, sample, strict_utf8);
}

BoundedText read_bounded_text(const QString &path, qint64 limit, qsizetype sniff)
{
    BoundedText r;
    QFile file(path);
    // The listed size is a cheap early refusal; growth after this point is caught by the capped
    // read below.
    const qint64 listed = QFileInfo(path).size();
    if (listed > limit) {
        r.outcome = BoundedText::TooLarge;
        r.size = listed;
        return r;
    }
    const auto unreadable = [&] {
        r.outcome = BoundedText::Unreadable;
        r.error = file.errorString();
        return r;
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    try {
        QByteArray bytes;
        if (sniff > 0) {
            bytes = file.read(sniff);
            if (file.error() != QFileDevice::NoError)
                return unreadable();
            if (!head_is_text(bytes, sniff)) {
                r.outcome = BoundedText::Binary;
                return r;
            }
        }
        // The total read, head included, is at most limit + 1 bytes, and that one extra byte
        // reveals an oversized file. Example: limit 10 and sniff 4 read 4 bytes, then at most 7.
        bytes += file.read(limit + 1 - bytes.size());
        if (file.error() != QFileDevice::NoError)
            return unreadable();
        if (bytes.size() > limit) {
            r.outcome = BoundedText::TooLarge;
            // Reports the larger of the file's current size and the bytes actually read.
            r.size = std::max(file.size(), qint64(bytes.size()));
            return r;
        }
        DecodedText decoded = decode_text(bytes);
        r.outcome = BoundedText::Text;
        r.text = std::move(decoded.text);
        r.encoding = std::move(decoded.encoding);
        r.size = bytes.size();
    } catch (const std::bad_alloc &) {
        // Resetting drops any partly filled text or encoding before the failure is recorded.
        r = BoundedText{};
        r.outcome = BoundedText::Unreadable;
        r.error = QStringLiteral("Memori tidak cukup.");
    }
    return r;
}

}  // namespace kelvarin
