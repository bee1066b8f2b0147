#pragma once
#include <QString>
#include <string>

namespace kelvarin {

// Sort key that orders names "naturally": full Unicode case folding, runs of decimal
// digits (any script) compared by value whatever their length, other text by code point.
// The parts are packed into one string whose plain lexicographic order is the natural
// order, so comparing two keys is a single string comparison.
class NaturalKey {
public:
    NaturalKey() = default;
    explicit NaturalKey(std::u32string packed) : packed_(std::move(packed)) {}

    friend bool operator<(const NaturalKey &a, const NaturalKey &b) { return a.packed_ < b.packed_; }
    friend bool operator==(const NaturalKey &a, const NaturalKey &b) { return a.packed_ == b.packed_; }
    friend bool operator!=(const NaturalKey &a, const NaturalKey &b) { return !(a == b); }
    friend bool operator>(const NaturalKey &a, const NaturalKey &b) { return b < a; }

    const std::u32string &packed() const { return packed_; }

private:
    std::u32string packed_;
};

NaturalKey natural_key(const QString &text);

// Full Unicode case folding (ß → ss), used wherever names are compared without case.
QString case_fold(const QString &text);

}  // namespace kelvarin
