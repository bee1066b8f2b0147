#pragma once
// Dragging items out of a file list and dropping items onto one: which files a drag
// carries and what a drop does. No widgets (QMimeData is Qt Core).
#include <QString>
#include <QStringList>

#include <optional>

#include "fileops/file_operations.h"

class QMimeData;

namespace kelvarin {

// What a drag of the paths gives other programs: their file URLs (text/uri-list).
QMimeData *mime_data_for_paths(const QStringList &paths);

// The local files and folders a drop carries, in order; others (web addresses) are left out.
QStringList local_paths_of(const QMimeData &data);

// What a drop of `paths` onto the folder `target` does. Items dragged within the list move
// (with `copy` they are copied), as a paste does; items from other programs are copied.
// No job when nothing would change: an item dropped onto itself, or moved into the folder
// it is already in.
std::optional<PasteJob> plan_drop(const QStringList &paths, const QString &target, bool from_own_list,
                                  bool copy);

}  // namespace kelvarin
