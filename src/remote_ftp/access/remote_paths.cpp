#include "remote_paths.h"

namespace kelvarin {

QString remote_norm(const QString &path)
{
    return path;
}

}  // namespace kelvarin
