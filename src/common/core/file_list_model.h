#pragma once
// The explorer's file list: FileRow records in five columns.
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "common/core/record_list_model.h"
#include "files/file_helpers.h"

namespace kelvarin {

// Sort value of one cell: the natural key of a text as bytes (memcmp order is the
// natural order), or a number.
struct FileSortKey {
    std::string text;
    double number = 0.0;
    friend bool operator<(const FileSortKey &a, const FileSortKey &b)
    {
        const int c = a.text.compare(b.text);
        return c != 0 ? c < 0 : a.number < b.number;
    }
};

// The natural key of a text packed into bytes: every value of the key in UTF-8's form,
// so plain byte order is the key's order. ASCII text, the common case,
// is packed directly without the Unicode folding tables; the result is the same.
std::string natural_key_bytes(const QString &text);

struct FileRowColumns {
    using Record = FileRow;
    using Key = FileSortKey;
    // Types and folders repeat across rows: their keys are made once per distinct text.
    struct KeyCache {
        QHash<QString, std::string> texts;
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

// Puts rows in the order the list shows them when sorted by (column, reverse), and
// returns their keys of that column in the same order. Runs on any thread.
std::vector<FileSortKey> sort_file_rows(std::vector<FileRow> &rows, int column, bool reverse);

// Part of a listing read on one thread, so that a big folder is read, keyed and sorted on
// two threads.
struct ListingPart {
    std::vector<FileRow> rows;
    std::vector<FileSortKey> keys;    // of the sort column, one per row once ordered
    std::vector<std::size_t> hashes;  // IdIndex::hash_of each row's identity
};

// Makes the part's keys of `column` and identity hashes, and puts its rows in the order the
// list shows them when sorted by (column, reverse); column -1 keeps them as they are.
void order_listing_part(ListingPart &part, int column, bool reverse);

// Joins parts, each ordered by order_listing_part with the same column and direction and
// given in scan order, into one in the list's order: equal rows keep the scan order.
ListingPart merge_listing_parts(std::vector<ListingPart> parts, int column, bool reverse);

// A whole listing given as chunks in scan order, put in the list's order on two threads:
// each half of the chunks is keyed and sorted on its own thread, then the halves merge.
ListingPart order_listing_chunks(std::vector<std::vector<FileRow>> chunks, int column, bool reverse);

// Runs fn(0) and fn(1) at once, the second on a helper thread when one can be started.
void on_two_threads(const std::function<void(int)> &fn);

}  // namespace kelvarin
