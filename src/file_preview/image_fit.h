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

// A copy of `source` fitted into `box` (the source itself when it already fits).
QImage fit_image(const QImage &source, QSize box);

// Decodes a picture file already fitted into `box`: a JPEG is decoded at a reduced size when
// that size still covers the fitted one, then Lanczos finishes the job. Returns a null image
// and sets `error` on failure.
QImage load_fitted_image(const QString &path, QSize box, QString *error);

}  // namespace kelvarin::file_preview
