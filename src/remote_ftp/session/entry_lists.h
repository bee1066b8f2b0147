#pragma once
// Row tables of the remote window's two lists: local entries in four columns, server
// entries in five.
#include <QHash>
#include <QString>
#include <QStringList>

#include "common/core/record_list_model.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

// Sort value of one cell: a natural key or a number.
struct EntrySortKey {
    NaturalKey text;
    double number = 0.0;
    friend bool operator<(const EntrySortKey &a, const EntrySortKey &b)
    {
        return a.text != b.text ? a.text < b.text : a.number < b.number;
    }
};

// Column ids of the server list in display order; the local list has the first four.
const QStringList &entry_column_ids();
QString entry_column_heading(int column);

struct LocalEntryColumns {
    using Record = LocalEntry;
    using Key = EntrySortKey;
    struct KeyCache {};
    static constexpr int column_count = 4;
    static QString heading(int column) { return entry_column_heading(column); }
    static QString id(const LocalEntry &e) { return e.path; }
    static QString filter_text(const LocalEntry &e) { return case_fold(e.name); }
    static QVariant display(const LocalEntry &e, int column);
    static int rank(const LocalEntry &e) { return e.is_dir ? 0 : 1; }
    static Key key(const LocalEntry &e, int column, KeyCache &);
};

struct RemoteEntryColumns {
    using Record = RemoteEntry;
    using Key = EntrySortKey;
    struct KeyCache {};
    static constexpr int column_count = 5;
    static QString heading(int column) { return entry_column_heading(column); }
    static QString id(const RemoteEntry &e) { return e.path; }
    static QString filter_text(const RemoteEntry &e) { return case_fold(e.name); }
    static QVariant display(const RemoteEntry &e, int column);
    static int rank(const RemoteEntry &e) { return e.is_dir ? 0 : 1; }
    static Key key(const RemoteEntry &e, int column, KeyCache &);
};

using LocalListModel = RecordListModel<LocalEntryColumns>;
using RemoteListModel = RecordListModel<RemoteEntryColumns>;

}  // namespace kelvarin
