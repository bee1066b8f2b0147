#pragma once
#include <QString>

namespace kelvarin {

QString remote_norm(const QString &path);

}  // namespace kelvarin
