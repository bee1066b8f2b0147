#pragma once
// Server paths are text with "/" separators in the normal form of remote_norm, whatever
// the local system. The explorer's helpers serve this module unchanged.
#include <QString>
#include <optional>

#include "files/file_helpers.h"

namespace kelvarin {

// Normal form of a typed server path (blanks at either end trimmed); always begins with
// "/". Never fails.
QString remote_norm(const QString &path);

// The same lexical normal form without trimming: for paths built from listed names, whose
// blanks belong to the name.
QString remote_exact(const QString &path);

// A listed entry's own path: the folder's exact form, "/", and the name exactly as listed
// (blanks at either end kept). A name that is not one component is joined as remote_join does.
QString remote_child(const QString &folder, const QString &name);

// Normal form of parent joined with name; a name beginning with "/" replaces the parent.
QString remote_join(const QString &parent, const QString &name);

// The folder holding path: its normal form up to the last slash; "/" for an item directly
// under the root and for the root itself.
QString remote_parent(const QString &path);

// Local "%d-%m-%Y %H:%M:%S", or empty for no value, zero or a time out of range.
QString format_timestamp(std::optional<double> seconds);

// First free "{stem} - Copy {index}{suffix}" beside path: the explorer's rule.
inline QString unique_local_destination(const QString &path)
{
    return unique_destination(path);
}

}  // namespace kelvarin
