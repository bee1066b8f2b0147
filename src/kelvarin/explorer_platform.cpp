// What the explorer does differently per system: hidden items, drive roots and path
// comparison. Everything Windows-only of the explorer is here.
#include "explorer_window.h"

#include "fileops/search.h"

#include <QDir>
#include <QFileInfo>

namespace kelvarin {

bool same_path(const QString &a, const QString &b)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(a).compare(QDir::fromNativeSeparators(b),
                                                 Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

QStringList Kelvarin::_get_drives()
{
#ifdef _WIN32
    QStringList drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(letter));
        if (QFileInfo::exists(root))
            drives.append(root);
    }
    return drives;
#else
    return {QStringLiteral("/")};
#endif
}

bool Kelvarin::_is_hidden(const QString &path)
{
    // The same test as the search walk's, so a listing and a search agree on hidden items.
    return is_hidden_item(path);
}

}  // namespace kelvarin
