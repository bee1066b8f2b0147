/*
 * Turns transfer counts into the progress bar's position and its text, with a rate estimated from
 * timed byte samples in a sliding window. add records cumulative bytes against a millisecond
 * clock. bytes_per_second gives a rate over the window only once sampling has run long enough, and
 * progress_text appends that rate and the time left when both are known.
 */
#include "remote_ftp/session/transfer_progress.h"

#include <algorithm>
#include <cmath>

#include "files/sizes.h"

namespace kelvarin {

namespace {

// The rate is told after this long, over a window this wide.
constexpr qint64 kSteadyAfterMs = 2000;
constexpr qint64 kWindowMs = 5000;

QString time_left(double seconds)
{
    // Rounds up, so a fraction shows as a full second. For example, 3725.2 s becomes 3726 s, or 1
    // h 2 m 6 s, shown as 1:02:06; under an hour, 75 s shows as 1:15.
    const qint64 s = qint64(std::ceil(seconds));
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const QString sec = QString::number(s % 60).rightJustified(2, QLatin1Char('0'));
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + QString::number(m).rightJustified(2, QLatin1Char('0'))
               + QLatin1Char(':') + sec;
    return QString::number(m) + QLatin1Char(':') + sec;
}

}  // namespace

void TransferRate::add(qint64 ms, qint64 bytes)
{
    if (first_ms_ < 0)
        first_ms_ = ms;
    samples_.push_back({ms, bytes});
    // At least two samples always stay, and older ones are dropped once they fall out of the
    // window. For example, a sample at 9000 ms drops those before 4000 ms.
    while (samples_.size() > 2 && samples_.front().ms < ms - kWindowMs)
        samples_.pop_front();
}

void TransferRate::reset()
{
    samples_.clear();
    first_ms_ = -1;
}

std::optional<double> TransferRate::bytes_per_second() const
{
    // No rate is given until three samples exist and two seconds have passed since the first
    // sample after the last reset, so early bursts are not shown.
    if (samples_.size() < 3 || samples_.back().ms - first_ms_ < kSteadyAfterMs)
        return std::nullopt;
    const Sample &a = samples_.front();
    const Sample &b = samples_.back();
    // This guards against a clock that has not advanced or bytes that fell, which would divide by
    // zero or give a negative rate.
    if (b.ms <= a.ms || b.bytes < a.bytes)
        return std::nullopt;
    return double(b.bytes - a.bytes) * 1000.0 / double(b.ms - a.ms);
}

int bar_position(const TransferCounts &counts)
{
    if (counts.bytes_total > 0)
        return int(std::clamp<double>(double(counts.bytes_done) * kBarSteps / double(counts.bytes_total), 0, kBarSteps));
    if (counts.files_total > 0)
        return int(std::clamp<qint64>(qint64(counts.files_done) * kBarSteps / counts.files_total, 0, kBarSteps));
    return 0;
}

QString progress_text(const TransferCounts &counts, std::optional<double> bytes_per_second, bool items)
{
    QString text = QString::number(counts.files_done) + QStringLiteral(" / ") + QString::number(counts.files_total)
                   + (items ? QStringLiteral(" item") : QStringLiteral(" file"));
    if (counts.bytes_total > 0) {
        text += QStringLiteral(" · ") + human_size(double(counts.bytes_done)) + QStringLiteral(" / ")
                + human_size(double(counts.bytes_total));
        if (bytes_per_second && *bytes_per_second > 0) {
            text += QStringLiteral(" · ") + human_size(*bytes_per_second) + QStringLiteral("/s");
            // Clamped at zero, so counts that pass the total show no negative time left.
            const qint64 left = std::max<qint64>(0, counts.bytes_total - counts.bytes_done);
            text += QStringLiteral(" · sisa ") + time_left(double(left) / *bytes_per_second);
        }
    }
    return text;
}

}  // namespace kelvarin
