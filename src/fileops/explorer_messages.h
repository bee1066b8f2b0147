#pragma once
// Messages that background work of the explorer posts to the window's task queue.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/core/work_queue.h"
#include "files/file_helpers.h"
#include "common/core/file_list_model.h"
#include "fileops/undo_history.h"

namespace kelvarin {

struct DirectoryDone {
    QString folder;
    std::vector<FileRow> rows;
    std::optional<QString> error;
    // Set when the worker sorted the rows: the column (-1: scan order), the direction, and
    // that column's key of every row, in the rows' order.
    int sorted_column = -1;
    bool sorted_reverse = false;
    std::vector<FileSortKey> keys;
    // The rows' identities, made by the worker; its size equals the rows' when they are
    // unique, so that they land in an empty list at once.
    IdIndex index;
    // The window's number of the listing (0: none), so that it knows when its latest is in.
    quint64 request = 0;
};

// Search messages carry the id of the search that produced them, so that results of a
// cancelled or superseded search are dropped.
struct SearchBatch {
    quint64 search_id = 0;
    std::vector<FileRow> rows;
};

struct SearchDone {
    quint64 search_id = 0;
    qint64 total = 0;
    std::optional<QString> error;
};

struct FileopDone {
    QString message;
    QStringList errors;
    // Set by a move that finished without errors: the clipboard is emptied if it still
    // holds exactly these paths (the user may have copied something else meanwhile).
    std::optional<QStringList> clear_clipboard_if;
    // The items a paste put in place, under their final names.
    QStringList placed;
    // The sources those items came from, in the same order.
    QStringList placed_from;
    bool stopped = false;  // a stop came before every item was done
    // What undoes the paste; no items when nothing was placed.
    UndoRecord undo;
    quint64 paste_id = 0;  // the window's number of the paste
};

using ExplorerMessage = std::variant<DirectoryDone, SearchBatch, SearchDone, FileopDone>;
using ExplorerQueue = WorkQueue<ExplorerMessage>;

}  // namespace kelvarin
