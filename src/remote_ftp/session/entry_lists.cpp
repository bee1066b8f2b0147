/*
 * Supplies the column tables RecordListModel is instantiated with for the local and server lists:
 * headings, display texts and sort keys per column index, with folders ranked before files.
 * Indices follow entry_column_ids, so both lists share the first four meanings and only the server
 * list has permissions.
 */
#include "remote_ftp/session/entry_lists.h"

#include "files/file_kinds.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

const QStringList &entry_column_ids()
{
    static const QStringList ids = {QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("type"),
                                    QStringLiteral("modified"), QStringLiteral("permissions")};
    return ids;
}

QString entry_column_heading(int column)
{
    static const QStringList headings = {QStringLiteral("Nama"), QStringLiteral("Ukuran"),
                                         QStringLiteral("Jenis"), QStringLiteral("Diubah"),
                                         QStringLiteral("Izin")};
    // QStringList::value gives an empty heading for an index outside the five.
    return headings.value(column);
}

QVariant LocalEntryColumns::display(const LocalEntry &e, int column)
{
    switch (column) {
    case 0: return printable_name(e.name);
    case 1: return e.is_dir ? QString() : file_preview::human_size(e.size);
    case 2: return e.kind();
    case 3: return format_timestamp(e.modified);
    default: return {};
    }
}

EntrySortKey LocalEntryColumns::key(const LocalEntry &e, int column, KeyCache &)
{
    switch (column) {
    case 0: return {natural_key(e.name), 0.0};
    // Folders sort as size 0; numeric columns leave the text key empty, so comparison falls
    // through to the number.
    case 1: return {{}, static_cast<double>(e.is_dir ? 0 : e.size)};
    case 2: return {natural_key(e.kind()), 0.0};
    // The default branch serves column 3 and any higher index, so the local list sorts by
    // modification time there.
    default: return {{}, e.modified};
    }
}

QVariant RemoteEntryColumns::display(const RemoteEntry &e, int column)
{
    switch (column) {
    case 0: return printable_name(e.name);
    case 1: return e.is_dir ? QString() : file_preview::human_size(e.size);
    case 2: return e.kind();
    case 3: return format_timestamp(e.modified);
    case 4: return e.permissions;
    default: return {};
    }
}

EntrySortKey RemoteEntryColumns::key(const RemoteEntry &e, int column, KeyCache &)
{
    switch (column) {
    case 0: return {natural_key(e.name), 0.0};
    case 1: return {{}, static_cast<double>(e.is_dir ? 0 : e.size)};
    case 2: return {natural_key(e.kind()), 0.0};
    // A missing time sorts as 0, before every known time in ascending order.
    case 3: return {{}, e.modified.value_or(0.0)};
    // The default covers column 4 and any other index, sorting the permission text naturally.
    default: return {natural_key(e.permissions), 0.0};
    }
}

}  // namespace kelvarin
