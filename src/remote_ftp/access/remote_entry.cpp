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
    return name_problem(name, NameKind::ListedByServer);
}

QString non_utf8_name_problem()
{
    return QStringLiteral("nama dari server bukan UTF-8 yang sah (karakter yang tidak terbaca diganti \"\uFFFD\")");
}

QString printable_name(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u") + QString::number(u, 16).toUpper();
        else
            out += c;
    }
    return out;
}

QString refused_entry_message(const RemoteEntry &entry)
{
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
    return entry_kind(name_of(path), is_dir);
}

}  // namespace kelvarin
