#include "explorer_list_model.h"

#include <QDir>

namespace kelvarin {

const QStringList &FileRowColumns::column_ids()
{
    static const QStringList ids = {QStringLiteral("name"), QStringLiteral("size"),
                                    QStringLiteral("type"), QStringLiteral("modified"),
                                    QStringLiteral("location")};
    return ids;
}

int FileRowColumns::column_of(const QString &id)
{
    return static_cast<int>(column_ids().indexOf(id));
}

QString FileRowColumns::heading(int column)
{
    static const QStringList headings = {QStringLiteral("Nama"), QStringLiteral("Ukuran"),
                                         QStringLiteral("Jenis"), QStringLiteral("Diubah"),
                                         QStringLiteral("Lokasi")};
    return headings.value(column);
}

QString containing_folder_text(const QString &path)
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#ifdef _WIN32
    slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
#endif
    if (slash < 0)
        return {};
    QString folder = path.left(slash);
    // The parent of "/x" is "/", of "C:/x" is "C:/".
    if (folder.isEmpty() || (folder.size() == 2 && folder[1] == QLatin1Char(':')))
        folder += QLatin1Char('/');
    return QDir::toNativeSeparators(folder);
}

QVariant FileRowColumns::display(const FileRow &row, int column)
{
    switch (column) {
    case Name:
        return row.name;
    case Size:
        return row.is_dir ? QString() : human_size(static_cast<double>(row.size));
    case Type:
        return row.kind;
    case Modified:
        return format_time(row.modified);
    case Location:
        return containing_folder_text(row.path);
    }
    return {};
}

FileRowColumns::Key FileRowColumns::key(const FileRow &row, int column, KeyCache &cache)
{
    auto cached = [&cache](const QString &text) {
        auto it = cache.texts.find(text);
        if (it == cache.texts.end())
            it = cache.texts.insert(text, natural_key(text));
        return *it;
    };
    switch (column) {
    case Name:
        return natural_key(row.name);
    case Size:
        return row.size;
    case Type:
        return cached(row.kind);
    case Modified:
        return row.modified;
    case Location:
        return cached(containing_folder_text(row.path));
    }
    return qint64(0);
}

}  // namespace kelvarin
