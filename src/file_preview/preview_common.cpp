/*
 * Groups files by extension, formats byte counts, pulls the lower-case extension from a path,
 * sniffs and decodes text files, and counts the entries of a folder. The extension sets hold
 * lower-case names with a leading dot, which is the form path_extension returns, so its result can
 * be looked up in them directly. Text is decoded as strict UTF-8 first, then as Windows-1252, then
 * as Latin-1.
 */
#include "file_preview/preview_common.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <filesystem>

#include "files/error.h"
#include "files/file_helpers.h"

namespace kelvarin::file_preview {

// Built on first call as function statics, so they are ready however early another file asks for
// them.
const QSet<QString> &IMAGE_EXTENSIONS()
{
    static const QSet<QString> s = {".bmp", ".gif", ".ico", ".jpeg", ".jpg",
                                    ".png", ".tif", ".tiff", ".webp"};
    return s;
}

const QSet<QString> &AUDIO_EXTENSIONS()
{
    static const QSet<QString> s = {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
    return s;
}

const QSet<QString> &VIDEO_EXTENSIONS()
{
    static const QSet<QString> s = {".avi", ".m4v", ".mkv",  ".mov", ".mp4",
                                    ".mpeg", ".mpg", ".webm", ".wmv"};
    return s;
}

const QSet<QString> &TEXT_EXTENSIONS()
{
    static const QSet<QString> s = {
        ".bat", ".c",    ".cfg",  ".cmd", ".conf", ".cpp",  ".css",        ".csv", ".env",
        ".h",   ".hpp",  ".htaccess", ".htm", ".html", ".ini", ".java",   ".js",  ".json",
        ".log", ".md",   ".php",  ".properties", ".ps1", ".py", ".rtf",  ".sh",  ".sql",
        ".svg", ".toml", ".ts",   ".txt", ".xml",  ".yaml", ".yml"};
    return s;
}

// Divides by 1024 until the value drops below 1024 or TB is reached. Example: 1536 becomes 1.5 at
// i = 1, giving "1.5 KB"; 500 stays at i = 0 and prints as the integer "500 B".
QString human_size(qint64 size)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(size);
    for (int i = 0; i < 5; ++i) {
        if (value < 1024 || i == 4) {
            if (i == 0)
                return QStringLiteral("%1 B").arg(size);
            return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[i]));
        }
        value /= 1024;
    }
    return {};
}

void open_with_default_app(const QString &path)
{
    // Failures reach the caller with the system's own text.
    kelvarin::start_default_app(path);
}

// Trailing slashes are dropped first, then the last path part is searched for its last dot.
// Example: "/a/Report.TXT/" gives ".txt"; "Makefile", "file." and names whose only dot comes first
// give an empty string.
QString path_extension(const QString &path)
{
    QString name = path;
    // size() > 1 keeps a lone "/" from being chopped to nothing.
    while (name.size() > 1 && (name.endsWith(u'/') || name.endsWith(u'\\')))
        name.chop(1);
    const int sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(sep + 1);
    const int dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot).toLower();
}

namespace {

// Fails on any invalid sequence; with out null it only validates.
bool strict_utf8(QByteArrayView bytes, QString *out)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    if (out)
        *out = std::move(text);
    return true;
}

// Windows-1252 code points of 0x80..0x9F; 0 marks the five undefined bytes.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Only the first TEXT_SNIFF_BYTES are judged: no NUL byte and valid UTF-8 mean text. A file that
// cannot be opened or read counts as not text.
bool looks_like_text(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray sample = file.read(TEXT_SNIFF_BYTES);
    if (file.error() != QFileDevice::NoError)
        return false;
    if (sample.contains('\0'))
        return false;
    return strict_utf8(sample, nullptr);
}

QString decode_text_bytes(const QByteArray &data, QString *label)
{
    QString text;
    QByteArrayView bytes(data);
    // The BOM is stripped here because the decoder is told to keep an initial BOM as a character.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (strict_utf8(bytes, &text)) {
        *label = QStringLiteral("utf-8-sig");
    } else {
        // Each byte maps to one UTF-16 unit, so the string is sized to the byte count. A byte
        // whose table entry is 0 ends the loop and sends the whole input to Latin-1 instead.
        bool ok = true;
        text.resize(data.size());
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = 0; i < data.size() && ok; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            if (b >= 0x80 && b <= 0x9F) {
                out[i] = CP1252_HIGH[b - 0x80];
                ok = out[i] != 0;
            } else {
                out[i] = b;
            }
        }
        if (ok) {
            *label = QStringLiteral("cp1252");
        } else {
            text = QString::fromLatin1(data);
            *label = QStringLiteral("latin-1");
        }
    }
    // CRLF pairs are replaced first so that "a\r\nb" yields one newline, not two; any lone CR then
    // becomes LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

qint64 count_folder_entries(const QString &path)
{
    std::error_code ec;
    // The error_code overloads never throw; the first error stops the loop, keeping the count
    // reached so far.
    std::filesystem::directory_iterator it(QFileInfo(path).filesystemFilePath(), ec);
    qint64 count = 0;
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec))
        ++count;
    return count;  // 0 when the folder could not be opened
}

}  // namespace kelvarin::file_preview
