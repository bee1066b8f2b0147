#pragma once
// The remembered widths of the remote window's three columns: where the two sashes stand,
// as fractions of the workspace width. No GUI; the window reads and writes it.
#include <QString>
#include <utility>

namespace kelvarin {

struct ColumnLayout {
    static constexpr double DEFAULT_FIRST = 0.32;
    static constexpr double DEFAULT_SECOND = 0.69;
    double first = DEFAULT_FIRST;
    double second = DEFAULT_SECOND;
};

// The layout in the file, limited to the accepted ranges. Reading stops at the first
// problem (no file, not JSON, not an object, a member that is no number); the values read
// before it stay and the others keep their defaults.
ColumnLayout read_column_layout(const QString &path);

// Writes {"first", "second"} beside the target as ".tmp", then renames it into place.
// Throws Error; an earlier file stays intact on failure.
void write_column_layout(const QString &path, double first, double second);

// Sash positions in whole pixels (towards zero) for a workspace of this width.
std::pair<int, int> sash_positions(int width, const ColumnLayout &layout);

}  // namespace kelvarin
