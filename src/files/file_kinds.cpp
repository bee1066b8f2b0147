/*
 * Extension sets and small helpers of the file preview: which extensions count as image, audio,
 * video or text, the lower-cased extension of a path, a strict-UTF-8 test of a file's head, and a
 * count of a folder's entries. Each set is built once on first use and holds lower-case extensions
 * with their dot, the form path_extension returns.
 */
#include "files/file_kinds.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/text_decoding.h"

namespace kelvarin::file_preview {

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
    // This text set is wider than the explorer's, adding shell scripts, TOML, SVG and others.
    static const QSet<QString> s = {
        ".bat", ".c",    ".cfg",  ".cmd", ".conf", ".cpp",  ".css",        ".csv", ".env",
        ".h",   ".hpp",  ".htaccess", ".htm", ".html", ".ini", ".java",   ".js",  ".json",
        ".log", ".md",   ".php",  ".properties", ".ps1", ".py", ".rtf",  ".sh",  ".sql",
        ".svg", ".toml", ".ts",   ".txt", ".xml",  ".yaml", ".yml"};
    return s;
}

void open_with_default_app(const QString &path)
{
    // Failures reach the caller with the system's own text.
    kelvarin::start_default_app(path);
}

QString path_extension(const QString &path)
{
    QString name = path;
    // Trailing slashes go first so a folder path still yields its last component.
    while (name.size() > 1 && (name.endsWith(u'/') || name.endsWith(u'\\')))
        name.chop(1);
    // With no separator, sep is -1 and mid(0) keeps the whole text.
    const int sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(sep + 1);
    const int dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    // Lower-cased, so "Photo.JPG" gives ".jpg" and matches the sets above.
    return name.mid(dot).toLower();
}

bool looks_like_text(const QString &path)
{
    return file_head_is_text(path, TEXT_SNIFF_BYTES, true);
}

qint64 count_folder_entries(const QString &path)
{
    std::error_code ec;
    // The error_code forms do not throw: an unopenable folder sets ec, and an error during the
    // walk stops the loop with the count reached so far. "." and ".." are not counted.
    std::filesystem::directory_iterator it(QFileInfo(path).filesystemFilePath(), ec);
    qint64 count = 0;
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec))
        ++count;
    return count;  // 0 when the folder could not be opened
}

}  // namespace kelvarin::file_preview
