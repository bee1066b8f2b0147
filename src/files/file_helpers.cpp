/*
 * Name, path, size and time helpers for the explorer, plus file status and handing a file to the
 * system's default application. The name functions work on text alone and accept both slash kinds,
 * while path_exists_nofollow, unique_destination and safe_stat look at the disk. Platform branches
 * pick Windows calls or their POSIX and Qt counterparts. Failures come back either as empty
 * results or as Error carrying the text the user reads.
 */
#include "file_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <ctime>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "files/os_support.h"

namespace kelvarin {

// Built once on first call; entries are lower-case with their dot, and QSet comparison is
// case-sensitive, so only an extension in that form matches.
const QSet<QString> &TEXT_EXTENSIONS()
{
    static const QSet<QString> set = {
        ".c",   ".h",   ".js",  ".md",  ".py",  ".ts",  ".bat",  ".cfg",  ".cmd",
        ".cpp", ".css", ".csv", ".hpp", ".htm", ".ini", ".log",  ".php",  ".ps1",
        ".rtf", ".sql", ".txt", ".xml", ".yml", ".html", ".java", ".json", ".yaml",
    };
    return set;
}

QString name_of(const QString &path)
{
    QString p = path;
    // Trailing separators are dropped so "C:/docs/" names "docs"; the size > 1 test keeps a lone
    // "/", which then gives an empty name after its slash.
    while (p.size() > 1 && (p.endsWith('/') || p.endsWith('\\')))
        p.chop(1);
    // Whichever separator comes last wins; with none, slash is -1 and the whole text is the name.
    const qsizetype slash = std::max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    QString name = slash >= 0 ? p.mid(slash + 1) : p;
#ifdef _WIN32
    // A bare drive such as "C:", or "C:/" after the chop, has no name of its own and gives empty.
    if (name.size() == 2 && name[1] == ':')
        return {};
#endif
    return name;
}

QString name_extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot (".gitignore") or a trailing one ("notes.") gives no extension; "a.tar.gz"
    // gives ".gz".
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

QString name_stem(const QString &name)
{
    const QString ext = name_extension(name);
    // Removing just the extension's length keeps leading-dot and trailing-dot names whole.
    return name.left(name.size() - ext.size());
}

QString entry_kind(const QString &name, bool is_dir)
{
    if (is_dir)
        return QStringLiteral("Folder");
    const QString ext = name_extension(name);
    if (ext.isEmpty())
        return QStringLiteral("File");
    // "report.pdf" gives "PDF File" whatever the case of the stored name.
    return ext.mid(1).toUpper() + QStringLiteral(" File");
}

bool has_forbidden_name_char(const QString &name)
{
    // One bit per ASCII character: < > : / \\ | ? * "
    constexpr quint64 low = (1ULL << '<') | (1ULL << '>') | (1ULL << ':') | (1ULL << '/') |
                            (1ULL << '?') | (1ULL << '*') | (1ULL << '"');
    // Backslash (92) and vertical bar (124) fall in 64 to 127, so they sit in a second mask
    // shifted down by 64.
    constexpr quint64 high = (1ULL << ('\\' - 64)) | (1ULL << ('|' - 64));
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Below 64 tests the first mask, 64 to 127 the second; anything from 128 up is allowed, so
        // non-ASCII names pass.
        if (u < 64 ? (low >> u) & 1 : u < 128 && ((high >> (u - 64)) & 1))
            return true;
    }
    return false;
}

QString display_path(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString join_path(const QString &folder, const QString &name)
{
    // Only '/' is checked, so the folder is expected in Qt's form; a root "/" gets no second
    // slash.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString app_data_dir()
{
    // LOCALAPPDATA is a Windows variable; where it is unset, the data folder goes under the home
    // folder.
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath();
    const QString dir = QDir(base).filePath(APP_NAME);
    // The isDir test rejects a name that exists but is not a folder.
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
        throw Error(QStringLiteral("Tidak dapat membuat folder data: %1").arg(dir));
    return dir;
}

QString human_size(double size, SizeUnit largest)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    const int last = static_cast<int>(largest);
    int unit = 0;
    double value = size;
    // Divides by 1024 while the value reaches it and a larger unit is allowed: 1536 gives "1.5
    // KB", and with largest TB, 2048 TB stays "2048.0 TB".
    while (value >= 1024.0 && unit < last) {
        value /= 1024.0;
        ++unit;
    }
    // Bytes are shown whole: 1023 gives "1023 B".
    if (unit == 0)
        return QString::number(static_cast<qint64>(value)) + QStringLiteral(" B");
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString format_time(double seconds)
{
    // Non-finite or huge values give an empty text instead of overflowing time_t.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return {};
    // floor takes the earlier whole second, also for negative fractions.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0)
        return {};
#else
    if (!localtime_r(&t, &tm))
        return {};
#endif
    char buf[64];
    // strftime returns 0 when the text does not fit or is empty; either gives an empty result.
    if (std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M:%S", &tm) == 0)
        return {};
    return QString::fromLatin1(buf);
}

QString file_type(const QString &path)
{
    return entry_kind(name_of(path), QFileInfo(path).isDir());
}

bool path_exists_nofollow(const QString &path)
{
    QFileInfo info(path);
    // exists follows links, so a dangling link reports false there and isSymLink catches it.
    return info.exists() || info.isSymLink();
}

QString copy_name(const QString &name, quint64 index)
{
    // "a.txt" with 2 gives "a - Copy 2.txt"; "README" gives "README - Copy 2".
    return name_stem(name) + QStringLiteral(" - Copy ") + QString::number(index) + name_extension(name);
}

QString unique_destination(const QString &path)
{
    if (!path_exists_nofollow(path))
        return path;
    const QDir dir = QFileInfo(path).dir();
    const QString name = name_of(path);
    // Tries 1, 2, 3 and so on, returning the first free name: with "a - Copy 1.txt" taken, "a.txt"
    // gives "a - Copy 2.txt".
    for (quint64 index = 1;; ++index) {
        const QString candidate = dir.filePath(copy_name(name, index));
        if (!path_exists_nofollow(candidate))
            return candidate;
    }
}

std::optional<FileStat> safe_stat(const QString &path)
{
#ifdef _WIN32
    // On Windows the status comes from QFileInfo, whose time has millisecond precision before it
    // becomes seconds.
    QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    FileStat st;
    st.is_dir = info.isDir();
    st.size = info.size();
    st.modified = info.lastModified().toMSecsSinceEpoch() / 1000.0;
    return st;
#else
    return safe_stat_native(QFile::encodeName(path).constData());
#endif
}

#ifndef _WIN32
std::optional<FileStat> safe_stat_native(const char *path)
{
    struct stat sb;
    // stat follows symbolic links; any failure, a missing path included, gives nothing.
    if (::stat(path, &sb) != 0)
        return std::nullopt;
    FileStat st;
    st.is_dir = S_ISDIR(sb.st_mode);
    st.size = static_cast<qint64>(sb.st_size);
    // The nanoseconds are kept as a fraction of a second.
    st.modified = static_cast<double>(sb.st_mtim.tv_sec) + sb.st_mtim.tv_nsec / 1e9;
    return st;
}
#endif

void start_default_app(const QString &path)
{
#ifdef _WIN32
    const std::wstring wpath = QDir::toNativeSeparators(path).toStdWString();
    // The Ex form reports failures through GetLastError, which has the system's own text;
    // the shell shows no box of its own, as the caller shows that text.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wpath.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The failure text comes from the system's own error code.
    if (!ShellExecuteExW(&info))
        throw Error(os_error_text(static_cast<int>(GetLastError())));
#else
#ifdef __APPLE__
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    QProcess process;
    process.setProgram(program);
    // The path is passed as a single argument and no shell parses it, so spaces need no quoting.
    process.setArguments({path});
    // All three streams go to the null device, so the detached opener holds none of this program's
    // streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Only a failure to start the opener is seen here; what it does with the path afterwards is
    // not.
    if (!process.startDetached())
        throw Error(QStringLiteral("%1: %2").arg(program, process.errorString()));
#endif
}

void open_with_default_app(const QString &path)
{
    try {
        start_default_app(path);
    } catch (const Error &e) {
        // The path goes on the first line and the system's reason on the second.
        throw Error(QStringLiteral("Tidak dapat membuka: %1\n%2").arg(path, e.message()));
    }
}

}  // namespace kelvarin
