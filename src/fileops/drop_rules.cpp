#include "fileops/drop_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace kelvarin {

namespace {

bool same_place(const QString &a, const QString &b)
{
#ifdef _WIN32
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
#else
    return QDir::cleanPath(a) == QDir::cleanPath(b);
#endif
}

}  // namespace

QMimeData *mime_data_for_paths(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

QStringList local_paths_of(const QMimeData &data)
{
    QStringList paths;
    if (!data.hasUrls())
        return paths;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << QDir::cleanPath(url.toLocalFile());
    }
    return paths;
}

std::optional<PasteJob> plan_drop(const QStringList &paths, const QString &target, bool from_own_list,
                                  bool copy)
{
    const QString mode = from_own_list && !copy ? CLIPBOARD_CUT : CLIPBOARD_COPY;
    QStringList sources;
    for (const QString &path : paths) {
        if (same_place(path, target))
            continue;  // dropped onto itself
        if (mode == CLIPBOARD_CUT && same_place(QFileInfo(path).path(), target))
            continue;  // already there
        sources << path;
    }
    if (sources.isEmpty() || target.isEmpty())
        return std::nullopt;
    return PasteJob{sources, target, mode, {}};
}

}  // namespace kelvarin
