#pragma once
// What the progress bar of a transfer or deletion shows, without widgets: where the bar
// stands and its text with the rate and the time left once they are steady.
#include <QString>

#include <deque>
#include <optional>

#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

// The rate of a transfer from reports of its bytes over time.
class TransferRate {
public:
    // Bytes of the whole job done at ms (any steady clock, in milliseconds).
    void add(qint64 ms, qint64 bytes);
    void reset();
    // Bytes per second over the last few seconds, once the transfer has run long enough
    // for the figure to mean something; nothing before.
    std::optional<double> bytes_per_second() const;

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    std::deque<Sample> samples_;
    qint64 first_ms_ = -1;
};

// Where a bar of 0..kBarSteps stands: bytes of a transfer, items of a deletion.
constexpr int kBarSteps = 1000;
int bar_position(const TransferCounts &counts);

// "3 / 7 file · 12.0 KB / 293.9 KB", then " · 1.2 MB/s · sisa 0:42" once the rate is known;
// a deletion counts items: "3 / 7 item".
QString progress_text(const TransferCounts &counts, std::optional<double> bytes_per_second, bool items = false);

}  // namespace kelvarin
