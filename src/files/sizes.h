#pragma once
// The one size text of the program.
#include <QString>

namespace kelvarin {

// "{n} B", then KB, MB, GB, TB and PB with one decimal, steps of 1024; `largest` is the
// last unit used (the preview module's sizes stop at TB).
enum class SizeUnit { TB = 4, PB = 5 };
QString human_size(double size, SizeUnit largest = SizeUnit::PB);

}  // namespace kelvarin
