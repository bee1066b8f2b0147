#pragma once
// What a typed folder address expands to. No GUI; any thread.
#include <QString>

namespace kelvarin {

// A leading ~ (alone or before a separator) replaced by the user's home folder.
QString expand_tilde(const QString &path);
// %NAME%, ${NAME} and $NAME replaced by the variable's value; variables that are not set
// stay as written.
QString expand_variables(const QString &text);

}  // namespace kelvarin
