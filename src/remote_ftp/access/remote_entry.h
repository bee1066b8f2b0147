#pragma once
// Module constants of the remote layer and the records of one listed server or local entry.
#include <QString>
#include <QtGlobal>
#include <optional>

#include "files/file_helpers.h"  // entry_kind, the type label of a name
#include "files/names.h"         // printable_name

namespace kelvarin {

// Largest server file fetched for preview on selection without asking.
inline constexpr qint64 MAX_REMOTE_AUTO_PREVIEW_BYTES = 104857600;
// Service under which bookmark passwords live in the credential store.
inline const QString CREDENTIAL_SERVICE = QStringLiteral("Kelvarin.Wendrel");

// One entry of a server listing. Plain value: no connection or handle inside.
struct RemoteEntry {
    QString path;  // remote_child(listed folder, name)
    QString name;  // as the server gave it
    // For a link: size and is_dir of what it points at, when the server could tell.
    qint64 size = 0;
    bool is_dir = false;
    std::optional<double> modified;  // seconds since 1970 UTC
    QString permissions;
    // Empty when name is one plain component that maps back to this entry; otherwise why it
    // is not. Such an entry is shown but every operation on it is refused.
    QString name_problem;
    bool is_link = false;
    // A link whose target could not be reached (dangling, or refused by the server).
    bool link_broken = false;
    // What the server gives to tell one item from another whatever path reaches it (the
    // MLSD unique fact), or empty.
    QString identity;

    // "Folder", "{EXT} File" or "File", from name.
    QString kind() const;
    bool names_itself() const { return name_problem.isEmpty(); }
};

// Why a listed name cannot address its own entry ("/", "\\" or NUL inside, "." or "..", a
// control character), or empty when it can.
QString listed_name_problem(const QString &name);
// Why a listed name that was not valid UTF-8 (shown with replacement characters) cannot
// address its entry.
QString non_utf8_name_problem();
// The message for an operation refused on an entry that does not name itself.
QString refused_entry_message(const RemoteEntry &entry);
// The message when a server file is larger than the caller's limit.
QString too_large_message(const QString &path, qint64 max_bytes);
// The message when a new server file would take the place of an existing item.
QString already_exists_message(const QString &path);

// One entry of the remote window's local pane.
struct LocalEntry {
    QString path;
    QString name;
    qint64 size = 0;
    bool is_dir = false;
    double modified = 0.0;

    // "Folder", "{EXT} File" or "File", from the last component of path.
    QString kind() const;
};

}  // namespace kelvarin
