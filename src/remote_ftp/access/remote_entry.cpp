/*
 * Kind labels and message texts for listed entries. Each function hands off to the shared file
 * helpers, so remote and local entries follow the same name rules and size wording.
 */
#include "remote_ftp/access/remote_entry.h"

#include "files/file_helpers.h"
#include "files/names.h"

namespace kelvarin {

QString RemoteEntry::kind() const
{
    return entry_kind(name, is_dir);
}

QString listed_name_problem(const QString &name)
{
    // Server-listed names are checked under the ListedByServer rules of name_problem.
    return name_problem(name, NameKind::ListedByServer);
}

QString non_utf8_name_problem()
{
    return QStringLiteral("nama dari server bukan UTF-8 yang sah (karakter yang tidak terbaca diganti \"\uFFFD\")");
}

QString refused_entry_message(const RemoteEntry &entry)
{
    // The name goes through printable_name before it is quoted, and the entry's name_problem
    // follows as the reason.
    return QStringLiteral("Item server \"") + printable_name(entry.name) + QStringLiteral("\" tidak dapat diproses: ")
        + entry.name_problem + QLatin1Char('.');
}

QString too_large_message(const QString &path, qint64 max_bytes)
{
    return QStringLiteral("File server lebih besar dari batas ") + human_size(max_bytes) + QStringLiteral(": ") + path;
}

QString already_exists_message(const QString &path)
{
    return QStringLiteral("File sudah ada di server: ") + path;
}

QString LocalEntry::kind() const
{
    // The label comes from the last component of path, not from the name field.
    return entry_kind(name_of(path), is_dir);
}

}  // namespace kelvarin
