#pragma once
// Module constants of the remote layer and the records of one listed server or local entry.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace kelvarin {

// Largest local or server file the remote window opens in its editor.
inline constexpr qint64 MAX_REMOTE_EDIT_BYTES = 8388608;
// Largest server file fetched for preview on selection without asking.
inline constexpr qint64 MAX_REMOTE_AUTO_PREVIEW_BYTES = 104857600;
// Service under which bookmark passwords live in the credential store.
inline const QString CREDENTIAL_SERVICE = QStringLiteral("Kelvarin.Wendrel");

// One entry of a server listing. Plain value: no connection or handle inside.
struct RemoteEntry {
    QString path;  // remote_join(listed folder, name)
    QString name;  // as the server gave it
    qint64 size = 0;
    bool is_dir = false;
    std::optional<double> modified;  // seconds since 1970 UTC
    QString permissions;

    // "Folder", "{EXT} File" or "File", from name.
    QString kind() const;
};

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

// Type label of a name: "Folder", "{EXT} File" or "File".
QString entry_kind(const QString &name, bool is_dir);

}  // namespace kelvarin
