#include "file_preview/image_fit.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvarin::file_preview {

namespace {

constexpr int PRECISION_BITS = 22;

double lanczos3(double x)
{
    if (x == 0.0)
        return 1.0;
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Fixed-point filter taps of each output position along one axis.
struct Taps {
    int size = 0;  // taps per output position
    std::vector<int> first, count;
    std::vector<int32_t> weight;  // size * out
};

Taps make_taps(int in, int out)
{
    Taps t;
    const double scale = double(in) / out;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    t.size = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weight.assign(size_t(t.size) * out, 0);
    std::vector<double> w(t.size);
    for (int o = 0; o < out; ++o) {
        const double center = (o + 0.5) * scale;
        const int lo = std::max(int(center - support + 0.5), 0);
        const int hi = std::min(int(center + support + 0.5), in);
        const int n = std::min(hi - lo, t.size);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[k] = lanczos3((k + lo - center + 0.5) / filter_scale);
            sum += w[k];
        }
        t.first[o] = lo;
        t.count[o] = n;
        for (int k = 0; k < n; ++k) {
            const double v = sum != 0 ? w[k] / sum : 0;
            t.weight[size_t(o) * t.size + k] = int32_t(std::lround(v * (1 << PRECISION_BITS)));
        }
    }
    return t;
}

inline uint8_t clip8(int32_t v)
{
    v >>= PRECISION_BITS;
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <int C>
void horizontal(const QImage &src, QImage &dst, const Taps &t)
{
    const int w = dst.width();
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t *in = src.constScanLine(y);
        uint8_t *out = dst.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int32_t *k = &t.weight[size_t(x) * t.size];
            const uint8_t *p = in + size_t(t.first[x]) * C;
            int32_t acc[C];
            for (int c = 0; c < C; ++c)
                acc[c] = 1 << (PRECISION_BITS - 1);
            for (int i = 0; i < t.count[x]; ++i)
                for (int c = 0; c < C; ++c)
                    acc[c] += p[i * C + c] * k[i];
            for (int c = 0; c < C; ++c)
                out[x * C + c] = clip8(acc[c]);
        }
    }
}

template <int C>
void vertical(const QImage &src, QImage &dst, const Taps &t)
{
    const int n = dst.width() * C;
    std::vector<int32_t> acc(n);
    for (int y = 0; y < dst.height(); ++y) {
        std::fill(acc.begin(), acc.end(), 1 << (PRECISION_BITS - 1));
        const int32_t *k = &t.weight[size_t(y) * t.size];
        for (int i = 0; i < t.count[y]; ++i) {
            const uint8_t *in = src.constScanLine(t.first[y] + i);
            const int32_t wk = k[i];
            for (int j = 0; j < n; ++j)
                acc[j] += in[j] * wk;
        }
        uint8_t *out = dst.scanLine(y);
        for (int j = 0; j < n; ++j)
            out[j] = clip8(acc[j]);
    }
}

template <int C>
QImage resample(const QImage &src, QSize target)
{
    QImage cur = src;
    if (target.width() != cur.width()) {
        QImage next(target.width(), cur.height(), cur.format());
        if (next.isNull())
            return {};
        horizontal<C>(cur, next, make_taps(cur.width(), target.width()));
        cur = std::move(next);
    }
    if (target.height() != cur.height()) {
        QImage next(cur.width(), target.height(), cur.format());
        if (next.isNull())
            return {};
        vertical<C>(cur, next, make_taps(cur.height(), target.height()));
        cur = std::move(next);
    }
    return cur;
}

}  // namespace

QSize fit_size(QSize source, QSize box)
{
    const int w = source.width(), h = source.height();
    if (w <= 0 || h <= 0)
        return source;
    if (w <= box.width() && h <= box.height())
        return source;
    const double s = std::min(double(box.width()) / w, double(box.height()) / h);
    const int nw = std::clamp(int(std::lround(w * s)), 1, std::max(box.width(), 1));
    const int nh = std::clamp(int(std::lround(h * s)), 1, std::max(box.height(), 1));
    return {nw, nh};
}

QImage lanczos_scale(const QImage &source, QSize target)
{
    if (source.isNull() || target.isEmpty())
        return {};
    if (source.size() == target)
        return source;
    if (source.format() == QImage::Format_RGB888)
        return resample<3>(source, target);
    const QImage pre = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    return resample<4>(pre, target).convertToFormat(QImage::Format_RGBA8888);
}

DecodedPicture decode_for_box(const QString &path, QSize box)
{
    DecodedPicture out;
    QImageReader reader(path);
    const QSize full = reader.size();
    if (full.isValid()) {
        QSize scaled = full;
        const QSize target = fit_size(full, box);
        if (reader.format() == "jpeg") {
            // libjpeg decodes at 1/2, 1/4 or 1/8 for little more than the cost of that size.
            for (int k : {8, 4, 2}) {
                const QSize reduced((full.width() + k - 1) / k, (full.height() + k - 1) / k);
                if (reduced.width() >= target.width() && reduced.height() >= target.height()) {
                    scaled = reduced;
                    break;
                }
            }
        }
        const double pixels = double(scaled.width()) * scaled.height();
        if (pixels > MAX_DECODED_PIXELS) {
            const double s = std::sqrt(MAX_DECODED_PIXELS / pixels);
            scaled = QSize(std::max(1, int(scaled.width() * s)), std::max(1, int(scaled.height() * s)));
        }
        if (scaled != full)
            reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        out.error = QStringLiteral("Gambar tidak dapat dibaca: ") + reader.errorString();
        return out;
    }
    out.full_size = full.isValid() ? full : image.size();
    out.reduced = image.size() != out.full_size;
    out.opaque = !image.hasAlphaChannel();
    out.image = image.convertToFormat(QImage::Format_RGBA8888);
    if (out.image.isNull())
        out.error = QStringLiteral("Gambar terlalu besar untuk memori.");
    return out;
}

QImage fit_decoded(const DecodedPicture &picture, QSize box)
{
    const QImage &source = picture.image;
    const QSize size = fit_size(source.size(), box);
    if (size == source.size() || source.isNull())
        return source;
    if (picture.opaque) {
        // Three channels and no premultiplying: a quarter less work for the same pixels.
        return lanczos_scale(source.convertToFormat(QImage::Format_RGB888), size)
            .convertToFormat(QImage::Format_RGBA8888);
    }
    return lanczos_scale(source, size);
}

}  // namespace kelvarin::file_preview
