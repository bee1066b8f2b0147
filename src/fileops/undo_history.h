#pragma once
// Taking back the explorer's file operations and doing them again: what each operation
// leaves behind to be undone, the history of them, and the work of an undo or redo, which
// runs on a worker. No widgets; the window wires the keys and shows the outcome.
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "fileops/file_job.h"
#include "fileops/trash.h"

namespace kelvarin {

class NotesDatabase;

enum class UndoKind { Rename, Move, Copy, Create, Trash };

// One item of an operation. `from` is where it was before (the source of a copy; empty
// for a new item), `to` where the operation put it. An item in the Recycle Bin (after a
// delete, or after a copy or a new item was undone) has `bin` set. `stamp` identifies the
// item where it lies now: at `to`, in the bin, or at `from` after an undone move.
struct UndoItem {
    QString from;
    QString to;
    std::optional<TrashedItem> bin;
    ItemStamp stamp;
};

struct UndoRecord {
    UndoKind kind = UndoKind::Rename;
    std::vector<UndoItem> items;
};

// Builders for the window and the workers; each stamps the items where they are now,
// unless the stamps are given (taken by the worker that did the operation).
UndoRecord rename_record(const QStringList &from, const QStringList &to,
                         const std::vector<ItemStamp> &stamps = {});
UndoRecord paste_record(bool moved, const QStringList &sources, const QStringList &placed);
UndoRecord create_record(const QString &path);
UndoRecord trash_record(const std::vector<TrashedItem> &trashed);

// The operations since the program started, newest last; the oldest fall off past the
// limit. A new operation empties the redo side. GUI thread only.
class UndoHistory {
public:
    static constexpr int kDefaultLimit = 50;
    explicit UndoHistory(int limit = kDefaultLimit) : limit_(limit) {}

    // A record without items is not kept.
    void record(UndoRecord record);
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    qsizetype undo_size() const { return static_cast<qsizetype>(undo_.size()); }
    // The newest record to undo or redo, taken off its side while its work runs.
    std::optional<UndoRecord> take_undo();
    std::optional<UndoRecord> take_redo();
    // An undo's or redo's finished work: what was done goes to the other side.
    void undone(UndoRecord record);
    void redone(UndoRecord record);

private:
    void push_limited(std::deque<UndoRecord> &side, UndoRecord record);
    int limit_;
    std::deque<UndoRecord> undo_;
    std::deque<UndoRecord> redo_;
};

struct UndoOutcome {
    bool redo = false;        // the work was a redo
    UndoKind kind = UndoKind::Rename;
    qsizetype total = 0;      // items of the record
    UndoRecord done;          // the items that were done, for the other side of the history
    QStringList failures;     // "{path}: {reason}" of the items left as they were
    QStringList placed;       // where items now stand in a folder (to select them)
    QStringList moved_from, moved_to;  // items that moved, for the window's editor and note
};

// Undoes or redoes a record item by item: an item that changed or whose place is taken
// is left as it is with its reason, the rest is done. Notes follow items that move back
// and forth. `report` hears the items done; false stops before the next one (the items
// not reached are reported as left). Never throws.
UndoOutcome run_undo(const UndoRecord &record, NotesDatabase *notes, const StepReport &report = {});
UndoOutcome run_redo(const UndoRecord &record, NotesDatabase *notes, const StepReport &report = {});

using UndoJob = FileJob<UndoOutcome>;
// run_undo or run_redo on a worker. Throws Error when no thread can be started.
std::shared_ptr<UndoJob> start_undo_job(UndoRecord record, bool redo, std::shared_ptr<NotesDatabase> notes);

// Texts of the window.
inline const QString TITLE_UNDO = QStringLiteral("Urungkan");
inline const QString TITLE_REDO = QStringLiteral("Ulangi");
inline const QString NOTHING_TO_UNDO_STATUS = QStringLiteral("Tidak ada operasi untuk diurungkan.");
inline const QString NOTHING_TO_REDO_STATUS = QStringLiteral("Tidak ada operasi untuk diulangi.");
// "Mengurungkan: {done} / {total} item ..." or "Mengulangi: ..."
QString undo_progress_text(bool redo, qint64 done, qint64 total);
// "Diurungkan: rename 3 item." / "Diulangi: ..."; with failures
// "Diurungkan sebagian: rename 2 dari 3 item."
QString undo_done_text(const UndoOutcome &outcome);
// The error box when items were left: what could not be done, one line per item.
QString undo_failure_text(const UndoOutcome &outcome, int limit);

}  // namespace kelvarin
