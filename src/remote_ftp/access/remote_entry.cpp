#include "remote_ftp/access/remote_entry.h"

#include "kelvarin/file_helpers.h"

namespace kelvarin {

QString entry_kind(const QString &name, bool is_dir)
{
    if (is_dir)
        return QStringLiteral("Folder");
    const QString ext = name_extension(name);
    if (ext.isEmpty())
        return QStringLiteral("File");
    return ext.mid(1).toUpper() + QStringLiteral(" File");
}

QString RemoteEntry::kind() const
{
    return entry_kind(name, is_dir);
}

QString LocalEntry::kind() const
{
    return entry_kind(name_of(path), is_dir);
}

}  // namespace kelvarin
