#pragma once
// Renaming many items at once through a name template: the template and numbering rules
// and the two-phase rename with its undo. The dialog is the explorer's.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fileops/file_job.h"
#include "fileops/item_stamp.h"

namespace kelvarin {

inline constexpr int MULTI_RENAME_PREVIEW_LINES = 100;

// Moves the notes of many items at once, each pair (old path, new path), as if all moved
// together (the window passes NotesDatabase::move_many); on a failure it throws and has
// changed nothing.
using NoteMover = std::function<void(const std::vector<std::pair<QString, QString>> &moves)>;

// A whole number with an optional sign and blanks around it, or nothing.
std::optional<qint64> parse_whole_number(const QString &text);
// {n}: filled with zeros to at least `digits` characters, a minus sign in front of them.
QString format_sequence_number(qint64 n, int digits);

// A parsed name template: {name}, {ext}, {n}, {date}; "{{" and "}}" are literal braces.
// Anything else in braces, or a lone brace, throws Error naming the problem.
class NameTemplate {
public:
    explicit NameTemplate(const QString &text);
    QString fill(QStringView stem, QStringView ext, QStringView number, QStringView date) const;

private:
    enum class Kind { Text, Name, Ext, Number, Date };
    struct Part {
        Kind kind;
        QString text;
    };
    std::vector<Part> parts_;
};

// An item's current name and its parts, computed once per dialog.
struct RenameSource {
    QString name;
    QString stem;
    QString ext;
};
std::vector<RenameSource> rename_sources(const QStringList &paths);

// The new names for the items in order, or Error with the text to show.
QStringList build_rename_names(const std::vector<RenameSource> &items, const QString &templ,
                               const QString &start, const QString &digits,
                               const QDate &today = QDate::currentDate());

// The preview box's text for names built (or the failure's text).
QString rename_preview_text(const std::vector<RenameSource> &items, const QStringList &names);
QString rename_preview_error_text(const QString &error);

// "{count} item berhasil di-rename."
QString rename_many_done_text(qsizetype count);

struct RenameOutcome {
    std::optional<QString> error;  // the first failure; everything done was undone
    bool stopped = false;          // a stop came before every item had its new name
    QStringList from, to;          // the items that have their new names, old and new paths
    std::vector<ItemStamp> stamps; // the renamed items under their new names (the job's only)
};

// Gives every item its new name in its own folder. Every check runs before any change:
// an empty name, duplicate targets (case-folded) and targets taken by something that is
// not one of the items are refused. The renames go through temporary names in two phases,
// so names may be swapped among the items; then the notes of the renamed items follow in
// one batch. On a failure everything done is undone in reverse order and nothing of the
// notes has moved.
// `report` hears the steps done before each step (two per item, one in each phase) and
// once at the end; false stops the run there. A stop in the first phase puts every item
// back; in the second, the renamed items keep their new names and the others go back to
// their old ones (on to the new one where a renamed item already holds the old name).
RenameOutcome run_rename_many(const QStringList &paths, const QStringList &new_names,
                              const NoteMover &move_notes, const StepReport &report = {});

// run_rename_many without stopping; the failure is thrown as Error.
void _rename_many(const QStringList &paths, const QStringList &new_names,
                  const NoteMover &move_notes);

using RenameJob = FileJob<RenameOutcome>;
// run_rename_many on a worker thread; its progress counts items. Throws Error when no
// thread can be started.
std::shared_ptr<RenameJob> start_rename_job(const QStringList &paths, const QStringList &new_names,
                                            NoteMover move_notes);

// "Me-rename: {done} / {total} item ..."
QString rename_progress_text(qint64 done, qint64 total);
// "Rename dihentikan: {renamed} dari {total} item di-rename."
QString rename_stopped_text(qsizetype renamed, qsizetype total);

}  // namespace kelvarin
