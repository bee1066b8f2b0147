#pragma once
// Fitting pictures into the viewport: a Lanczos-3 scaler that only ever scales down.
#include <QImage>
#include <QSize>
#include <QString>

namespace kelvarin::file_preview {

// Size of `source` scaled to fit inside `box`, aspect kept, never enlarged, each side >= 1.
QSize fit_size(QSize source, QSize box);

// Lanczos-3 resample to exactly `target`. Works on RGBA8888 (through premultiplied alpha),
// RGB888 and any other format after converting it to RGBA8888.
QImage lanczos_scale(const QImage &source, QSize target);

// Pictures above this many pixels are decoded reduced to it: 24 megapixels are 96 MB as
// RGBA, under Qt's default allocation limit of 128 MB.
inline constexpr double MAX_DECODED_PIXELS = 24'000'000;

// A picture file decoded for showing in a box.
struct DecodedPicture {
    QImage image;     // RGBA8888; null on failure
    QSize full_size;  // the file's own size
    // Decoded below full size: a larger box needs a new decode rather than this image.
    bool reduced = false;
    // The file has no alpha channel, so fitting may skip premultiplying.
    bool opaque = false;
    // The picture fitted into the box it was decoded for, when that was done along the
    // way (a reduced JPEG: its rows are resampled as they are decoded); fit_decoded uses it.
    QImage fitted;
    QString error;
    // The error says that Qt has no plugin for the file's format: shown as it is.
    bool missing_plugin = false;
};

// Decodes only as much as `box` needs: a JPEG at 1/2, 1/4 or 1/8 of its size when that
// still covers the fitted size (libjpeg skips most of the work then), and any picture
// above MAX_DECODED_PIXELS reduced to that. The first frame of an animation.
DecodedPicture decode_for_box(const QString &path, QSize box);

// The decoded picture fitted into `box` with the Lanczos filter.
QImage fit_decoded(const DecodedPicture &picture, QSize box);

}  // namespace kelvarin::file_preview
