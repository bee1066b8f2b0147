#pragma once
// Renaming many items at once through a name template: the template and numbering rules
// and the two-phase rename with its undo. The dialog is the explorer's.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace kelvarin {

inline constexpr int MULTI_RENAME_PREVIEW_LINES = 100;

// Moves an item's note from one path to another (the window passes NotesDatabase::move).
using NoteMover = std::function<void(const QString &from, const QString &to)>;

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

// Gives every item its new name in its own folder. Every check runs before any change:
// an empty name, duplicate targets (case-folded) and targets taken by something that is
// not one of the items are refused with Error. The renames go through temporary names in
// two phases, so names may be swapped among the items; notes follow through `move_note`
// in the same two phases. On a failure everything done is undone in reverse order, notes
// included, and the first failure is thrown as Error.
void _rename_many(const QStringList &paths, const QStringList &new_names,
                  const NoteMover &move_note);

}  // namespace kelvarin
