#pragma once
// The one bounded text reader: a size limit, a look at the first bytes for a zero byte, and
// the decoding of text_decoding. The limits and sample sizes of both windows live here.
#include <QByteArray>
#include <QString>

namespace kelvarin {

// Largest file the explorer's editor loads (the preview and the remote window allow more).
inline constexpr qint64 MAX_TEXT_PREVIEW_BYTES = 5 * 1024 * 1024;
// Largest local or server file the remote window opens in its editor.
inline constexpr qint64 MAX_REMOTE_EDIT_BYTES = 8388608;
// How many first bytes the text tests look at: the explorer's editor looks at fewer.
inline constexpr qsizetype EXPLORER_TEXT_SNIFF_BYTES = 2048;
inline constexpr qsizetype TEXT_SNIFF_BYTES = 4096;

namespace file_preview {
// Largest text file the preview panel shows.
inline constexpr qint64 MAX_TEXT_PREVIEW_BYTES = 8388608;
}  // namespace file_preview

// True when the first `sample` bytes hold no zero byte and, when asked, are strict UTF-8
// (a character cut by the sample's end then fails). Empty counts as text.
bool head_is_text(const QByteArray &bytes, qsizetype sample, bool strict_utf8 = false);
// The same for a local file's first bytes; a file that cannot be read is not text.
bool file_head_is_text(const QString &path, qsizetype sample, bool strict_utf8 = false);

struct BoundedText {
    enum Outcome { Text, TooLarge, Binary, Unreadable };
    Outcome outcome = Unreadable;
    QString text;      // Text: decoded, line breaks as decode_text leaves them
    QString encoding;  // Text: the encoding decode_text chose
    qint64 size = 0;   // Text: bytes read; TooLarge: the size found
    QString error;     // Unreadable: the system's reason
};

// Reads a local file of at most `limit` bytes, never more than one byte past it even when
// the file grows meanwhile. With `sniff` > 0 a zero byte among the first `sniff` bytes makes
// it Binary. Runs on any thread; never throws (memory running out is Unreadable).
BoundedText read_bounded_text(const QString &path, qint64 limit, qsizetype sniff = 0);

}  // namespace kelvarin
