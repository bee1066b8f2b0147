#pragma once
// Free functions, constants and the row record shared by the explorer and the remote
// window. No GUI: callable from any thread.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#include "files/error.h"
#include "files/natural_key.h"
#include "files/sizes.h"
#include "files/text_files.h"

namespace kelvarin {

inline const QString APP_NAME = QStringLiteral("Kelvarin");
inline constexpr int SEARCH_BATCH_SIZE = 100;

// Extensions the explorer's editor reads as text without the binary test.
const QSet<QString> &TEXT_EXTENSIONS();

// One item of the explorer's list.
struct FileRow {
    QString path;
    QString name;
    qint64 size = 0;
    QString kind;
    double modified = 0.0;
    bool is_dir = false;
    // Listed without following it: size and folder-ness are the link's own.
    bool is_link = false;
};

// Name parts: the extension is the text from the last dot, when that dot is neither the
// first nor the last character of the name; the stem is the rest.
QString name_of(const QString &path);
QString name_extension(const QString &name);
QString name_stem(const QString &name);

// Type label of a name: "Folder" for a folder, else "{EXT} File" from the name's
// extension, or "File" when it has none.
QString entry_kind(const QString &name, bool is_dir);

// Characters a typed or generated name may not hold: < > : / \ | ? * and the double quote.
bool has_forbidden_name_char(const QString &name);

// A path as the user reads it: the platform's separators.
QString display_path(const QString &path);
// Child path of a folder in Qt's form.
QString join_path(const QString &folder, const QString &name);

// Per-user data folder, created on every call. Throws Error when it cannot be made.
QString app_data_dir();

QString format_time(double seconds);
QString file_type(const QString &path);
// "{stem} - Copy {index}{ext}": the name a copy takes when its own name is taken.
QString copy_name(const QString &name, quint64 index);
// The path itself when nothing is there, else the first free copy_name beside it.
QString unique_destination(const QString &path);

struct FileStat {
    qint64 size = 0;
    double modified = 0.0;
    bool is_dir = false;
};
// Status with symbolic links followed, or nothing on any error.
std::optional<FileStat> safe_stat(const QString &path);
#ifndef _WIN32
// The same for a path already in the system's encoding.
std::optional<FileStat> safe_stat_native(const char *path);
#endif

// True when something, even a dangling symbolic link, is at the path.
bool path_exists_nofollow(const QString &path);

// Hands the path to the system's default application without waiting for it; throws
// Error carrying the system's own failure text.
void start_default_app(const QString &path);

// The explorer's variant: the failure text names the path.
void open_with_default_app(const QString &path);

}  // namespace kelvarin
