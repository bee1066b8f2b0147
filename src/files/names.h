#pragma once
// The one rule for whether a name can stand for one item of a folder. A name a user types
// or a server lists is data: it must not climb out of its folder or address another item.
#include <QString>

namespace kelvarin {

enum class NameKind {
    // Typed by the user for a local item: none of < > : / \ | ? * " (refused on Windows,
    // kept out everywhere so that folders travel), and not "." or "..".
    TypedLocal,
    // Typed by the user for a server item: one component of a server path, no control
    // characters.
    TypedServer,
    // Listed by a server: additionally no control characters (a line break cannot travel
    // in an FTP command). Blanks at either end belong to the name and are kept.
    ListedByServer,
    // A server's name written as a local file or folder (downloads): what the local file
    // system takes as one name (at most 255 bytes; on Windows no reserved name, no trailing
    // dot or blank, none of < > : " | ? * or control characters).
    LocalComponent,
};

// Why `name` cannot be that kind of name, as a phrase ("nama kosong", "nama memuat ..."),
// or an empty string when it can.
QString name_problem(const QString &name, NameKind kind);

// The box text for a typed name that name_problem refuses.
inline const QString TYPED_NAME_REFUSED = QStringLiteral("Nama mengandung karakter yang tidak diizinkan.");

// A name as the user may read it, in lists, boxes and the log: control characters shown
// as \xNN and the bidirectional controls (U+202A-U+202E, U+2066-U+2069) as \uNNNN, so a
// name can neither break a line nor pretend to end in another extension.
QString printable_name(const QString &name);

}  // namespace kelvarin
