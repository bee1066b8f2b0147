#include "files/names.h"

#include "files/file_helpers.h"

namespace kelvarin {

QString name_problem(const QString &name, NameKind kind)
{
    if (name.isEmpty())
        return QStringLiteral("nama kosong");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("nama \".\" atau \"..\" tidak menunjuk item itu sendiri");
    if (kind == NameKind::TypedLocal) {
        if (has_forbidden_name_char(name))
            return QStringLiteral("nama memuat karakter yang tidak diizinkan");
        return {};
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("nama memuat \"/\" atau \"\\\"");
    if (kind != NameKind::LocalComponent) {
        for (const QChar c : name) {
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("nama memuat karakter kontrol");
        }
    }
    if (kind == NameKind::ListedByServer && (name.front().isSpace() || name.back().isSpace()))
        return QStringLiteral("nama diawali atau diakhiri spasi");
#ifdef _WIN32
    if (kind == NameKind::LocalComponent && name.contains(QLatin1Char(':')))
        return QStringLiteral("nama memuat \":\"");
#endif
    return {};
}

}  // namespace kelvarin
