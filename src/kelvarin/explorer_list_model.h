#pragma once
// The explorer's file list: FileRow records in five columns.
#include <QHash>
#include <QString>
#include <QStringList>
#include <variant>

#include "common/record_list_model.h"
#include "kelvarin/file_helpers.h"

namespace kelvarin {

struct FileRowColumns {
    using Record = FileRow;
    using Key = std::variant<NaturalKey, qint64, double>;
    // Types and folders repeat across rows: their keys are made once per distinct text.
    struct KeyCache {
        QHash<QString, NaturalKey> texts;
    };

    enum Column { Name = 0, Size, Type, Modified, Location };
    static constexpr int column_count = 5;

    // Column ids in display order: "name", "size", "type", "modified", "location".
    static const QStringList &column_ids();
    static int column_of(const QString &id);  // -1 when unknown
    static QString heading(int column);
    static QString id(const FileRow &row) { return row.path; }
    static QVariant display(const FileRow &row, int column);
    static int rank(const FileRow &row) { return row.is_dir ? 0 : 1; }
    static Key key(const FileRow &row, int column, KeyCache &cache);
};

// Text of the folder that contains the path, as the user reads it.
QString containing_folder_text(const QString &path);

using FileListModel = RecordListModel<FileRowColumns>;

}  // namespace kelvarin
