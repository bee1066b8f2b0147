#pragma once
// Files of the program's own are written to a temporary name beside the target, synced to
// disk and put in place by one rename, so a crash leaves either the old or the new content.
#include <QByteArray>
#include <QString>

namespace kelvarin {

// Writes bytes to `tmp` (made fresh; read and write for the owner only when asked), syncs
// it, then renames it over `target` and syncs the folder. Creates the folder when needed.
// Throws Error; the target is untouched on failure and no temporary file is left.
void write_replace(const QString &target, const QString &tmp, const QByteArray &bytes, bool owner_only);

}  // namespace kelvarin
