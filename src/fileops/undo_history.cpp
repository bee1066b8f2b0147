/*
 * Undoes and redoes recorded file operations: renames, moves, copies, new items and moves to the
 * bin. Each record item keeps its paths, its place in the bin when it has one, and an ItemStamp:
 * type plus, on POSIX, device and inode; size and modification time for files. UndoHistory holds
 * records in two bounded stacks. A new record clears redo, take_undo and take_redo pop, and undone
 * or redone push a record onto the opposite stack. Runner plays one record backwards or forwards,
 * refusing items that are gone or differ from their stamp and never replacing a taken name. Its
 * outcome lists failures as lines and gathers the items done, freshly stamped, as the record for
 * the opposite stack; start_undo_job runs it on a worker thread.
 */
#include "fileops/undo_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <exception>
#include <filesystem>
#include <utility>

#include "files/error.h"
#include "files/file_helpers.h"
#include "fileops/fileops_platform.h"
#include "fileops/multi_rename.h"
#include "fileops/notes_database.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kelvarin {

namespace {

// Reasons given in the failure lines of items that are left as they are.
const QString kChanged = QStringLiteral("Item sudah berubah atau diganti sejak operasi itu.");
const QString kGone = QStringLiteral("Item tidak lagi ada.");
const QString kTaken = QStringLiteral("Nama tujuan sudah ada.");
const QString kStopped = QStringLiteral("Dihentikan sebelum item ini.");

// The key two paths share when the platform takes them for one item.
QString path_key(const QString &path)
{
#ifdef _WIN32
    // Windows takes names that differ only in case for one item, so its keys are case-folded:
    // "C:/A/../B.txt" and "c:/b.TXT" share a key.
    return QDir::cleanPath(path).toCaseFolded();
#else
    return QDir::cleanPath(path);
#endif
}

QString kind_label(UndoKind kind)
{
    switch (kind) {
    case UndoKind::Rename: return QStringLiteral("rename");
    case UndoKind::Move: return QStringLiteral("pindah");
    case UndoKind::Copy: return QStringLiteral("salin");
    case UndoKind::Create: return QStringLiteral("item baru");
    case UndoKind::Trash: return QStringLiteral("hapus ke Recycle Bin");
    }
    // Reached only for a value outside the enum; the label is then empty.
    return {};
}

// Why the stamped item at `path` may not be touched, or nothing when it may.
std::optional<QString> refusal(const UndoItem &item, const QString &path)
{
    // Absence is checked before the stamp. The check does not follow links, so a dangling link
    // counts as present and is then judged by its stamp.
    if (!path_exists_nofollow(path))
        return kGone;
    if (!item.stamp.matches(path))
        return kChanged;
    return std::nullopt;
}

class Runner {
public:
    // record_ and report_ are held by reference, so a Runner must not outlive them; run_undo and
    // run_redo use a temporary. done.kind is set so that the done items form a record of the same
    // kind.
    Runner(const UndoRecord &record, bool redo, NotesDatabase *notes, const StepReport &report)
        : record_(record), redo_(redo), notes_(notes), report_(report)
    {
        out_.redo = redo;
        out_.kind = record.kind;
        out_.total = static_cast<qsizetype>(record.items.size());
        out_.done.kind = record.kind;
    }

    UndoOutcome run()
    {
        // Renames run as one batch; other kinds run item by item.
        if (record_.kind == UndoKind::Rename)
            rename_all();
        else {
            for (const UndoItem &item : record_.items) {
                // After a stop, each remaining item still gets a line, so every item not done
                // appears in failures.
                if (!go_on()) {
                    leave(item, kStopped);
                    continue;
                }
                try {
                    one(item);
                } catch (const Error &e) {
                    leave(item, e.message());
                } catch (const std::exception &e) {
                    leave(item, QString::fromLocal8Bit(e.what()));
                }
                // steps_ counts tried items, failures included, and is what report hears.
                ++steps_;
            }
        }
        if (report_)
            report_(steps_);
        // out_ is moved out, so run is meant to be called once.
        return std::move(out_);
    }

private:
    bool go_on()
    {
        // stopped_ sticks: once report answers false, go_on never calls it again.
        if (stopped_ || (report_ && !report_(steps_)))
            stopped_ = true;
        return !stopped_;
    }

    // Where the item is before this run, for its error line.
    QString current_place(const UndoItem &item) const
    {
        // Undoing a move from /a/x to /b/x finds the item at /b/x, while redoing it finds it at
        // /a/x. Trash lines always name the original path.
        switch (record_.kind) {
        case UndoKind::Rename:
        case UndoKind::Move:
            return redo_ ? item.from : item.to;
        case UndoKind::Copy:
        case UndoKind::Create:
            return item.to;
        case UndoKind::Trash:
            return item.from;
        }
        return item.to;
    }

    void leave(const UndoItem &item, const QString &reason)
    {
        out_.failures << fsops::error_line(current_place(item), reason);
    }

    void done(UndoItem item, const QString &now_at)
    {
        // An item now in the bin (empty now_at) is stamped at its bin path, any other item at its
        // new place; only the latter go into placed.
        item.stamp = ItemStamp::of(item.bin && now_at.isEmpty() ? item.bin->in_bin : now_at);
        if (!now_at.isEmpty())
            out_.placed << now_at;
        out_.done.items.push_back(std::move(item));
    }

    void one(const UndoItem &item)
    {
        switch (record_.kind) {
        case UndoKind::Rename:
            break;  // rename_all
        case UndoKind::Move:
            move_one(item);
            break;
        case UndoKind::Copy:
        case UndoKind::Create:
            // Undo sends the item to the bin, redo brings it back.
            if (redo_)
                restore(item, item.to);
            else
                to_bin(item, item.to);
            break;
        case UndoKind::Trash:
            if (redo_)
                to_bin(item, item.from);
            else
                restore(item, item.from);
            break;
        }
    }

    void move_one(const UndoItem &item)
    {
        // Undo moves to → from and redo from → to, so the source is stamp-checked and the target
        // must be free.
        const QString &source = redo_ ? item.from : item.to;
        const QString &target = redo_ ? item.to : item.from;
        if (const auto why = refusal(item, source))
            return leave(item, *why);
        if (path_exists_nofollow(target))
            return leave(item, kTaken);
        // The folder it came from may be gone meanwhile.
        QDir().mkpath(QFileInfo(target).path());
        QStringList errors;
        // If move_item gives no line, a generic "changed" line for the source stands in.
        if (!fsops::move_item(source, target, errors)) {
            out_.failures << errors.value(0, fsops::error_line(source, kChanged));
            return;
        }
        // Notes follow the item to its new path.
        if (notes_)
            notes_->move(source, target);
        out_.moved_from << source;
        out_.moved_to << target;
        done(item, target);
    }

    void to_bin(const UndoItem &item, const QString &path)
    {
        if (const auto why = refusal(item, path))
            return leave(item, *why);
        TrashedItem where;
        if (const auto reason = trash_one(path, &where))
            return leave(item, *reason);
        // The copy keeps where the bin put the item, so the opposite run can restore it.
        UndoItem moved = item;
        moved.bin = std::move(where);
        done(std::move(moved), QString());
    }

    void restore(const UndoItem &item, const QString &path)
    {
        if (!item.bin)
            return leave(item, kGone);
        // The stamp is checked only when the bin item exists; a missing one is reported by
        // restore_from_trash as gone from the bin.
        if (path_exists_nofollow(item.bin->in_bin) && !item.stamp.matches(item.bin->in_bin))
            return leave(item, kChanged);
        TrashedItem back = *item.bin;
        // The item goes back to the record's path, not to whatever original the bin copy holds.
        back.original = path;
        if (const auto reason = restore_from_trash(back))
            return leave(item, *reason);
        UndoItem restored = item;
        restored.bin.reset();
        done(std::move(restored), path);
    }

    // Renames go back together, as the multi-rename gave them, so names swapped among the
    // items swap back. Items that changed, or whose name another item took, stay.
    void rename_all()
    {
        std::vector<const UndoItem *> eligible;
        for (const UndoItem &item : record_.items) {
            const QString &source = redo_ ? item.from : item.to;
            if (const auto why = refusal(item, source))
                leave(item, *why);
            else
                eligible.push_back(&item);
        }
        // A target may be held only by another item that moves away in the same run.
        for (bool changed = true; changed;) {
            changed = false;
            QSet<QString> moving;
            for (const UndoItem *item : eligible)
                moving.insert(path_key(redo_ ? item->from : item->to));
            for (auto it = eligible.begin(); it != eligible.end(); ++it) {
                const QString &source = redo_ ? (*it)->from : (*it)->to;
                const QString &target = redo_ ? (*it)->to : (*it)->from;
                // A rename whose source and target share a key (only case differs, on Windows)
                // finds its own target taken and must not be refused for it.
                const bool same = path_key(source) == path_key(target);
                if (!same && path_exists_nofollow(target) && !moving.contains(path_key(target))) {
                    leave(**it, kTaken);
                    // erase invalidates the iterator, hence the break and a fresh scan.
                    eligible.erase(it);
                    changed = true;
                    break;
                }
            }
        }
        // With no items left, or a stop before starting, the remaining items are reported as
        // stopped.
        if (eligible.empty() || !go_on()) {
            for (const UndoItem *item : eligible)
                leave(*item, kStopped);
            return;
        }
        QStringList sources, names;
        for (const UndoItem *item : eligible) {
            sources << (redo_ ? item->from : item->to);
            // Only the target's name is passed to run_rename_many, taken from the full target
            // path.
            names << name_of(redo_ ? item->to : item->from);
        }
        NotesDatabase *notes = notes_;
        const RenameOutcome outcome = run_rename_many(
            sources, names,
            [notes](const std::vector<std::pair<QString, QString>> &moves) {
                if (notes)
                    notes->move_many(moves);
            },
            [this](qint64 step) { return !report_ || report_(steps_ + step / 2); });
        // An error from the batch marks every eligible item as failed with that same reason.
        if (outcome.error) {
            for (const UndoItem *item : eligible)
                leave(*item, *outcome.error);
            return;
        }
        // A stop in the middle keeps the items that got their names; the rest stay.
        QSet<QString> renamed;
        // An item counts as renamed only when its source appears in outcome.from; the rest stay
        // where they are.
        for (const QString &from : outcome.from)
            renamed.insert(path_key(from));
        for (const UndoItem *item : eligible) {
            const QString &source = redo_ ? item->from : item->to;
            const QString &target = redo_ ? item->to : item->from;
            if (!renamed.contains(path_key(source))) {
                leave(*item, kStopped);
                continue;
            }
            out_.moved_from << source;
            out_.moved_to << target;
            done(*item, target);
            // Counted here because renames bypass the item loop in run.
            ++steps_;
        }
    }

    const UndoRecord &record_;
    const bool redo_;
    NotesDatabase *notes_;
    const StepReport &report_;
    UndoOutcome out_;
    qint64 steps_ = 0;
    bool stopped_ = false;
};

}  // namespace

ItemStamp ItemStamp::of(const QString &path)
{
    ItemStamp stamp;
#ifndef _WIN32
    struct stat st;
    // lstat stamps a link itself. A failed lstat leaves the stamp invalid, and an invalid stamp
    // never matches.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.is_dir = S_ISDIR(st.st_mode);
    stamp.size = static_cast<qint64>(st.st_size);
    // Whole nanoseconds: 10 s and 5 ns give 10000000005.
    stamp.modified_ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = to_fs_path(path);
    const fs::file_status st = fs::symlink_status(p, ec);
    // On Windows device and inode are left as constructed on both sides. Folders get no size or
    // time, and errors from file_size or last_write_time are not checked.
    if (ec || !fs::exists(st))
        return stamp;
    stamp.valid = true;
    stamp.is_dir = fs::is_directory(st);
    if (!stamp.is_dir) {
        stamp.size = static_cast<qint64>(fs::file_size(p, ec));
        stamp.modified_ns = static_cast<qint64>(fs::last_write_time(p, ec).time_since_epoch().count());
    }
#endif
    return stamp;
}

bool ItemStamp::matches(const QString &path) const
{
    const ItemStamp now = of(path);
    // Folders are compared by identity alone, so a change to their contents still matches. Files
    // must also keep their size and modification time.
    if (!valid || !now.valid || now.is_dir != is_dir || now.device != device || now.inode != inode)
        return false;
    return is_dir || (now.size == size && now.modified_ns == modified_ns);
}

UndoRecord rename_record(const QStringList &from, const QStringList &to, const std::vector<ItemStamp> &stamps)
{
    UndoRecord record{UndoKind::Rename, {}};
    // Pairs run up to the shorter list. A missing stamp is taken now from the renamed path.
    for (qsizetype i = 0; i < from.size() && i < to.size(); ++i) {
        const auto at = static_cast<size_t>(i);
        record.items.push_back({from[i], to[i], std::nullopt, at < stamps.size() ? stamps[at] : ItemStamp::of(to[i])});
    }
    return record;
}

UndoRecord paste_record(bool moved, const QStringList &sources, const QStringList &placed)
{
    UndoRecord record{moved ? UndoKind::Move : UndoKind::Copy, {}};
    // Each pasted item is stamped at its new place.
    for (qsizetype i = 0; i < sources.size() && i < placed.size(); ++i)
        record.items.push_back({sources[i], placed[i], std::nullopt, ItemStamp::of(placed[i])});
    return record;
}

UndoRecord create_record(const QString &path)
{
    // A new item has no from path; undo sends to to the bin.
    return UndoRecord{UndoKind::Create, {{QString(), path, std::nullopt, ItemStamp::of(path)}}};
}

UndoRecord trash_record(const std::vector<TrashedItem> &trashed)
{
    UndoRecord record{UndoKind::Trash, {}};
    for (const TrashedItem &item : trashed)
        record.items.push_back({item.original, QString(), item, item.stamp});
    return record;
}

void UndoHistory::push_limited(std::deque<UndoRecord> &side, UndoRecord record)
{
    side.push_back(std::move(record));
    // The oldest records are dropped first: with limit_ 3, a fourth push drops the first record. A
    // limit_ of 0 or less keeps nothing.
    while (static_cast<int>(side.size()) > limit_)
        side.pop_front();
}

void UndoHistory::record(UndoRecord record)
{
    // An empty record is ignored, so an operation that did nothing does not wipe redo.
    if (record.items.empty())
        return;
    // A new operation ends the redo chain.
    redo_.clear();
    push_limited(undo_, std::move(record));
}

std::optional<UndoRecord> UndoHistory::take_undo()
{
    if (undo_.empty())
        return std::nullopt;
    // The back of the deque is the most recent record.
    UndoRecord record = std::move(undo_.back());
    undo_.pop_back();
    return record;
}

std::optional<UndoRecord> UndoHistory::take_redo()
{
    if (redo_.empty())
        return std::nullopt;
    UndoRecord record = std::move(redo_.back());
    redo_.pop_back();
    return record;
}

void UndoHistory::undone(UndoRecord record)
{
    // An empty record, where nothing was undone, leaves redo as it is.
    if (!record.items.empty())
        push_limited(redo_, std::move(record));
}

void UndoHistory::redone(UndoRecord record)
{
    if (!record.items.empty())
        push_limited(undo_, std::move(record));
}

UndoOutcome run_undo(const UndoRecord &record, NotesDatabase *notes, const StepReport &report)
{
    return Runner(record, false, notes, report).run();
}

UndoOutcome run_redo(const UndoRecord &record, NotesDatabase *notes, const StepReport &report)
{
    return Runner(record, true, notes, report).run();
}

std::shared_ptr<UndoJob> start_undo_job(UndoRecord record, bool redo, std::shared_ptr<NotesDatabase> notes)
{
    // kind and total are read before record is moved into the worker's lambda. The shared_ptr
    // keeps the notes database alive on the worker.
    const auto total = static_cast<qint64>(record.items.size());
    const UndoKind kind = record.kind;
    return start_file_job<UndoOutcome>(
        total,
        [record = std::move(record), redo, notes = std::move(notes)](JobProgress &progress) {
            return redo ? run_redo(record, notes.get(), progress.reporter())
                        : run_undo(record, notes.get(), progress.reporter());
        },
        [redo, kind, total](const QString &reason) {
            // The fallback outcome carries only the reason, as its single failure line.
            UndoOutcome outcome;
            outcome.redo = redo;
            outcome.kind = kind;
            outcome.total = total;
            outcome.failures << reason;
            return outcome;
        });
}

QString undo_progress_text(bool redo, qint64 done, qint64 total)
{
    return (redo ? QStringLiteral("Mengulangi: %1 / %2 item ...") : QStringLiteral("Mengurungkan: %1 / %2 item ..."))
        .arg(QString::number(done), QString::number(total));
}

QString undo_done_text(const UndoOutcome &outcome)
{
    const QString verb = outcome.redo ? QStringLiteral("Diulangi") : QStringLiteral("Diurungkan");
    const auto done = static_cast<qsizetype>(outcome.done.items.size());
    // With no failures: "Diurungkan: pindah 3 item."; otherwise "Diurungkan sebagian: pindah 2
    // dari 3 item."
    if (outcome.failures.isEmpty())
        return verb + QStringLiteral(": ") + kind_label(outcome.kind) + QLatin1Char(' ') +
               QString::number(done) + QStringLiteral(" item.");
    return verb + QStringLiteral(" sebagian: ") + kind_label(outcome.kind) + QLatin1Char(' ') +
           QString::number(done) + QStringLiteral(" dari ") + QString::number(outcome.total) +
           QStringLiteral(" item.");
}

QString undo_failure_text(const UndoOutcome &outcome, int limit)
{
    const QString head = outcome.redo ? QStringLiteral("Item berikut tidak dapat diulangi dan dibiarkan seperti adanya:")
                                      : QStringLiteral("Item berikut tidak dapat diurungkan dan dibiarkan seperti adanya:");
    // Only the first limit lines are shown; a limit beyond the count shows all of them.
    return head + QLatin1Char('\n') + outcome.failures.mid(0, limit).join(QLatin1Char('\n'));
}

}  // namespace kelvarin
