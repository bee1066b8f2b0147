#include "file_preview/image_fit.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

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

// Rows [from, to) of the horizontal pass: C channels filtered, read from pixels IN bytes
// apart and written OUT bytes apart (a fourth written channel is opaque alpha).
template <int C, int IN = C, int OUT = C>
void horizontal(const uint8_t *src, qsizetype src_bpl, uint8_t *dst, qsizetype dst_bpl, int w,
                const Taps &t, int from, int to)
{
    for (int y = from; y < to; ++y) {
        const uint8_t *in = src + y * src_bpl;
        uint8_t *out = dst + y * dst_bpl;
        for (int x = 0; x < w; ++x) {
            const int32_t *k = &t.weight[size_t(x) * t.size];
            const uint8_t *p = in + size_t(t.first[x]) * IN;
            int32_t acc[C];
            for (int c = 0; c < C; ++c)
                acc[c] = 1 << (PRECISION_BITS - 1);
            for (int i = 0; i < t.count[x]; ++i)
                for (int c = 0; c < C; ++c)
                    acc[c] += p[i * IN + c] * k[i];
            for (int c = 0; c < C; ++c)
                out[x * OUT + c] = clip8(acc[c]);
            if constexpr (OUT > C)
                out[x * OUT + C] = 255;
        }
    }
}

// Output rows [from, to) of the vertical pass, written OUT bytes a pixel (a fourth written
// channel is opaque alpha).
template <int C, int OUT = C>
void vertical(const QImage &src, uint8_t *dst, qsizetype dst_bpl, int w, const Taps &t, int from,
              int to)
{
    const int n = w * C;
    std::vector<int32_t> acc(n);
    for (int y = from; y < to; ++y) {
        std::fill(acc.begin(), acc.end(), 1 << (PRECISION_BITS - 1));
        const int32_t *k = &t.weight[size_t(y) * t.size];
        for (int i = 0; i < t.count[y]; ++i) {
            const uint8_t *in = src.constScanLine(t.first[y] + i);
            const int32_t wk = k[i];
            for (int j = 0; j < n; ++j)
                acc[j] += in[j] * wk;
        }
        uint8_t *out = dst + y * dst_bpl;
        if constexpr (OUT == C) {
            for (int j = 0; j < n; ++j)
                out[j] = clip8(acc[j]);
        } else {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < C; ++c)
                    out[x * OUT + c] = clip8(acc[x * C + c]);
                out[x * OUT + C] = 255;
            }
        }
    }
}

// Runs pass(from, to) over [0, rows), a big job split between this thread and one more.
template <typename Pass>
void split_rows(int rows, qsizetype work, Pass pass)
{
    const int half = work > 2'000'000 && rows >= 16 ? rows / 2 : rows;
    std::thread helper;
    if (half < rows) {
        try {
            helper = std::thread(pass, half, rows);
        } catch (const std::system_error &) {
        }
    }
    pass(0, half);
    if (helper.joinable())
        helper.join();
    else if (half < rows)
        pass(half, rows);
}

template <int C>
QImage resample(const QImage &src, QSize target)
{
    QImage cur = src;
    if (target.width() != cur.width()) {
        QImage next(target.width(), cur.height(), cur.format());
        if (next.isNull())
            return {};
        const Taps taps = make_taps(cur.width(), target.width());
        uint8_t *out = next.bits();
        const qsizetype bpl = next.bytesPerLine();
        const int w = next.width();
        split_rows(cur.height(), qsizetype(w) * cur.height() * taps.size, [&](int from, int to) {
            horizontal<C>(cur.constBits(), cur.bytesPerLine(), out, bpl, w, taps, from, to);
        });
        cur = std::move(next);
    }
    if (target.height() != cur.height()) {
        QImage next(cur.width(), target.height(), cur.format());
        if (next.isNull())
            return {};
        const Taps taps = make_taps(cur.height(), target.height());
        uint8_t *out = next.bits();
        const qsizetype bpl = next.bytesPerLine();
        const int w = next.width();
        split_rows(next.height(), qsizetype(w) * next.height() * taps.size, [&](int from, int to) {
            vertical<C>(cur, out, bpl, w, taps, from, to);
        });
        cur = std::move(next);
    }
    return cur;
}

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure *>(info->err)->jump, 1);
}

void jpeg_no_messages(j_common_ptr, int) {}

// Rows of a decode under way, for a thread that resamples them as they come.
struct RowFeed {
    std::atomic<int> rows{0};  // rows decoded so far; -1 once decoding failed
    // Set before `rows` first grows. The decoder allocates the pixels; after a failure
    // they are the caller's to free once no thread reads them.
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    qsizetype bpl = 0;

    void publish(int value)
    {
        rows.store(value, std::memory_order_release);
        rows.notify_all();
    }
};

#ifdef JCS_ALPHA_EXTENSIONS
constexpr int kDecodedBytes = 4;  // libjpeg-turbo writes RGBA itself: no conversion after
constexpr QImage::Format kDecodedFormat = QImage::Format_RGBA8888;
#else
constexpr int kDecodedBytes = 3;
constexpr QImage::Format kDecodedFormat = QImage::Format_RGB888;
#endif

// Decodes a JPEG held in memory at 1/denom of its size straight into rows, with libjpeg's
// fast transform and plain chroma upsampling: the picture is scaled down further anyway,
// and Qt's reader would add a conversion of every row. Each batch of rows is published in
// `feed`. A null image on any failure (the caller then lets Qt's reader try, and report).
QImage decode_jpeg_reduced(const uchar *data, qsizetype size, int denom, RowFeed &feed)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_fail;
    failure.mgr.emit_message = jpeg_no_messages;
    // Only plain data crosses the jump: the pixels are owned by a QImage once complete.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        feed.publish(-1);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(denom);
#ifdef JCS_ALPHA_EXTENSIONS
    info.out_color_space = JCS_EXT_RGBA;
#else
    info.out_color_space = JCS_RGB;
#endif
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
    const qsizetype bpl = (qsizetype(w) * kDecodedBytes + 3) & ~qsizetype(3);
    feed.pixels = static_cast<unsigned char *>(std::malloc(size_t(bpl) * size_t(h)));
    if (!feed.pixels || w <= 0 || h <= 0) {
        jpeg_destroy_decompress(&info);
        feed.publish(-1);
        return {};
    }
    feed.width = w;
    feed.height = h;
    feed.bpl = bpl;
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const int first = static_cast<int>(info.output_scanline);
        const int n = std::min(16, h - first);
        for (int i = 0; i < n; ++i)
            rows[i] = feed.pixels + qsizetype(first + i) * bpl;
        jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n));
        feed.publish(static_cast<int>(info.output_scanline));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    unsigned char *owned = feed.pixels;
    return QImage(owned, w, h, bpl, kDecodedFormat, [](void *p) { std::free(p); }, owned);
}

// Fits the picture into `box` from rows as `feed` publishes them: each batch is resampled
// across, and every output row whose source rows are all in is resampled down, so that
// little is left once the last row is decoded. Null when the size stays or the decode failed.
QImage fit_rows_as_decoded(RowFeed &feed, QSize box)
{
    QImage wide, fitted;
    Taps across, down;
    int done = 0, next_out = 0;
    for (;;) {
        int rows = feed.rows.load(std::memory_order_acquire);
        while (rows == done) {
            feed.rows.wait(rows, std::memory_order_acquire);
            rows = feed.rows.load(std::memory_order_acquire);
        }
        if (rows < 0)
            return {};
        if (done == 0) {
            const QSize target = fit_size({feed.width, feed.height}, box);
            if (target == QSize(feed.width, feed.height))
                return {};
            wide = QImage(target.width(), feed.height, QImage::Format_RGB888);
            fitted = QImage(target, QImage::Format_RGBA8888);
            if (wide.isNull() || fitted.isNull())
                return {};
            across = make_taps(feed.width, target.width());
            down = make_taps(feed.height, target.height());
        }
        horizontal<3, kDecodedBytes, 3>(feed.pixels, feed.bpl, wide.bits(), wide.bytesPerLine(),
                                        wide.width(), across, done, rows);
        done = rows;
        int ready = next_out;
        while (ready < fitted.height() && down.first[ready] + down.count[ready] <= done)
            ++ready;
        if (ready > next_out)
            vertical<3, 4>(wide, fitted.bits(), fitted.bytesPerLine(), fitted.width(), down, next_out, ready);
        next_out = ready;
        if (done >= feed.height)
            return fitted;
    }
}

// Decodes the JPEG at 1/denom into `image` and, meanwhile on a second thread, fits it into
// `box` (returned; null when that was not done).
QImage decode_jpeg_fitted(const uchar *data, qsizetype size, int denom, QSize box, QImage &image)
{
    RowFeed feed;
    QImage fitted;
    std::thread helper;
    try {
        helper = std::thread([&feed, &fitted, box] {
            try {
                fitted = fit_rows_as_decoded(feed, box);
            } catch (const std::bad_alloc &) {
                fitted = QImage();
            }
        });
    } catch (const std::system_error &) {
    }
    image = decode_jpeg_reduced(data, size, denom, feed);
    if (helper.joinable())
        helper.join();
    if (image.isNull()) {
        std::free(feed.pixels);
        return {};
    }
    return fitted;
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
    const QByteArray format = reader.format();
    if (!format.isEmpty() && !QImageReader::supportedImageFormats().contains(format)) {
        out.error = QStringLiteral("Plugin gambar Qt untuk %1 belum terpasang. Jalankan install_run.bat kembali.")
                        .arg(QString::fromLatin1(format).toUpper());
        out.missing_plugin = true;
        return out;
    }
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
    QImage image;
    bool jpeg = false;  // decoded here: opaque, whatever the alpha bytes of its format
    if (reader.format() == "jpeg" && full.isValid() && reader.scaledSize().isValid()) {
        const int denom = (full.width() + reader.scaledSize().width() - 1) / reader.scaledSize().width();
        QFile file(path);
        // Read rather than mapped: a file cut short by another program while mapped would
        // bring the whole program down.
        if ((denom == 2 || denom == 4 || denom == 8) && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            out.fitted = decode_jpeg_fitted(reinterpret_cast<const uchar *>(bytes.constData()),
                                            bytes.size(), denom, box, image);
        }
        if (image.size() != reader.scaledSize()) {
            image = QImage();
            out.fitted = QImage();
        }
        jpeg = !image.isNull();
    }
    if (image.isNull())
        image = reader.read();
    if (image.isNull()) {
        out.error = QStringLiteral("Gambar tidak dapat dibaca: ") + reader.errorString();
        return out;
    }
    out.full_size = full.isValid() ? full : image.size();
    out.reduced = image.size() != out.full_size;
    out.opaque = jpeg || !image.hasAlphaChannel();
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
    if (picture.fitted.size() == size)
        return picture.fitted;  // made while decoding
    if (picture.opaque) {
        // Three channels and no premultiplying: a quarter less work for the same pixels.
        return lanczos_scale(source.convertToFormat(QImage::Format_RGB888), size)
            .convertToFormat(QImage::Format_RGBA8888);
    }
    return lanczos_scale(source, size);
}

}  // namespace kelvarin::file_preview
