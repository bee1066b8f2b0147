#pragma once
// Files of the program's own are written to a temporary name beside the target, synced to
// disk and put in place by one rename, so a crash leaves either the old or the new content.
#include <QByteArray>
#include <QString>

namespace kelvarin {

// A file beside `path` whose name is path's name up to its last dot (unless that dot
// starts the name) followed by `ending`: wendrel_notes.json, ".tmp" -> wendrel_notes.tmp.
QString companion_path(const QString &path, const QString &ending);

// Writes bytes to companion_path(target, ".tmp") (made fresh; read and write for the owner
// only when asked), syncs it, then renames it over `target` and syncs the folder. Creates
// the folder when needed. Throws Error; the target is untouched on failure and no
// temporary file is left.
void write_replace(const QString &target, const QByteArray &bytes, bool owner_only);

}  // namespace kelvarin
