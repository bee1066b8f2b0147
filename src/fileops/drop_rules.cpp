#include "fileops/drop_rules.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>
#include <QVariant>

#include <utility>

namespace kelvarin {

namespace {

// Paths as the lists hold them (clean, Qt separators) compared as the platform does; plain
// string work, as a drop may carry a hundred thousand of them.
bool same_place(QStringView a, QStringView b)
{
#ifdef _WIN32
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

QStringView folder_of(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringView(path).left(slash + 1) : QStringView(path).left(slash);
}

const QString kUriList = QStringLiteral("text/uri-list");

// The paths of a drag, turned into file URLs only when a program asks for them: a drag of
// many thousands of items starts at once, and a drop back onto a list of this program
// takes the paths as they are.
class PathListMimeData : public QMimeData {
public:
    explicit PathListMimeData(QStringList paths) : paths_(std::move(paths)) {}
    const QStringList &paths() const { return paths_; }

    bool hasFormat(const QString &mime) const override
    {
        return mime == kUriList || QMimeData::hasFormat(mime);
    }
    QStringList formats() const override
    {
        QStringList all = QMimeData::formats();
        if (!all.contains(kUriList))
            all.prepend(kUriList);
        return all;
    }

protected:
    QVariant retrieveData(const QString &mime, QMetaType type) const override
    {
        if (mime != kUriList)
            return QMimeData::retrieveData(mime, type);
        QList<QVariant> urls;
        urls.reserve(paths_.size());
        for (const QString &path : paths_)
            urls << QUrl::fromLocalFile(path);
        return urls;
    }

private:
    QStringList paths_;
};

}  // namespace

QMimeData *mime_data_for_paths(const QStringList &paths)
{
    return new PathListMimeData(paths);
}

QStringList local_paths_of(const QMimeData &data)
{
    if (const auto *ours = dynamic_cast<const PathListMimeData *>(&data))
        return ours->paths();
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
    const QString into = QDir::cleanPath(target);
    QStringList sources;
    sources.reserve(paths.size());
    for (const QString &path : paths) {
        if (same_place(path, into))
            continue;  // dropped onto itself
        if (mode == CLIPBOARD_CUT && same_place(folder_of(path), into))
            continue;  // already there
        sources << path;
    }
    if (sources.isEmpty() || target.isEmpty())
        return std::nullopt;
    return PasteJob{sources, into, mode, {}};
}

}  // namespace kelvarin
