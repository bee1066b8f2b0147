/*
 * Opens a PDF through MuPDF into a context and document owned by PdfDocument, then rasterizes
 * single pages into QImage. open builds the context with silenced callbacks, tries the empty
 * password and counts the pages. render_page takes the mutex, loads the page, lowers the zoom when
 * the pixel count would pass MAX_PDF_RENDER_PIXELS, and copies the RGB rows out. Each MuPDF
 * failure is caught with fz_catch and rethrown as kelvarin::Error carrying MuPDF's message, only
 * after fz_try has been left.
 */
#include "file_preview/pdf_renderer.h"

#include <cmath>
#include <cstring>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "files/error.h"
#include "files/os_support.h"

// MuPDF reports errors by longjmp: nothing with a destructor may live inside fz_try.

namespace kelvarin::file_preview {

namespace {

// Drops MuPDF's own error and warning printouts; failures still reach the caller through fz_catch.
void quiet(void *, const char *) {}

QString caught(fz_context *ctx)
{
    return QStringLiteral("MuPDF: %1").arg(QString::fromUtf8(fz_caught_message(ctx)));
}

}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path)
{
    // Owned from the start: a throw below destroys d, and its destructor drops the context and any
    // document already stored.
    std::unique_ptr<PdfDocument> d(new PdfDocument);
    d->ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!d->ctx_)
        throw Error(QStringLiteral("MuPDF tidak dapat dimulai."));
    fz_set_error_callback(d->ctx_, quiet, nullptr);
    fz_set_warning_callback(d->ctx_, quiet, nullptr);

    const QByteArray name = c_library_path(path);
    fz_context *ctx = d->ctx_;
    fz_document *doc = nullptr;
    int pages = 0;
    bool locked = false, failed = false;
    // fz_var keeps these locals valid after a longjmp back out of fz_try.
    fz_var(doc);
    fz_var(locked);
    fz_var(pages);
    fz_try(ctx)
    {
        doc = reinterpret_cast<fz_document *>(pdf_open_document(ctx, name.constData()));
        // A file that opens with the empty password is shown; any other encrypted file is reported
        // as locked.
        if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
            locked = true;
        else
            pages = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    // Stored before any throw so that the destructor frees the document even when counting or
    // authenticating failed.
    d->doc_ = doc;
    if (failed)
        throw Error(caught(ctx));
    if (locked)
        throw Error(QStringLiteral("PDF dilindungi kata sandi."));
    d->page_count_ = pages;
    return d;
}

PdfDocument::~PdfDocument()
{
    if (ctx_) {
        fz_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
}

QImage PdfDocument::render_page(int index, float zoom) const
{
    if (index < 0 || index >= page_count_)
        throw Error(QStringLiteral("Halaman %1 tidak ada.").arg(index + 1));
    const std::lock_guard lock(mutex_);
    fz_context *ctx = ctx_;
    fz_page *page = nullptr;
    fz_pixmap *pix = nullptr;
    bool failed = false;
    fz_var(page);
    fz_var(pix);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc_, index);
        const fz_rect bounds = fz_bound_page(ctx, page);
        const double area = double(bounds.x1 - bounds.x0) * double(bounds.y1 - bounds.y0);
        float z = zoom;
        // Example: a 5000 × 5000 pt page has area 25,000,000; at zoom 1.7 that is 72,250,000
        // pixels, so z becomes sqrt(1.6) × 0.998 ≈ 1.262. An A4 page (about 501,000) stays at 1.7.
        if (area > 0 && area * z * z > MAX_PDF_RENDER_PIXELS)
            z = float(std::sqrt(MAX_PDF_RENDER_PIXELS / area) * 0.998);  // room for pixel rounding
        pix = fz_new_pixmap_from_page(ctx, page, fz_scale(z, z), fz_device_rgb(ctx), 0);
    }
    // Runs on success and failure alike, so the page is released either way.
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    if (failed)
        throw Error(caught(ctx));

    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const int n = fz_pixmap_components(ctx, pix);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    const unsigned char *samples = fz_pixmap_samples(ctx, pix);
    QImage image;
    // Rows are copied one at a time because the pixmap stride may be wider than w × 3.
    if (n == 3 && w > 0 && h > 0) {
        image = QImage(w, h, QImage::Format_RGB888);
        if (!image.isNull())
            for (int y = 0; y < h; ++y)
                std::memcpy(image.scanLine(y), samples + y * stride, size_t(w) * 3);
    }
    fz_drop_pixmap(ctx, pix);
    if (image.isNull())
        throw Error(QStringLiteral("Halaman %1 tidak dapat digambar.").arg(index + 1));
    return image;
}

}  // namespace kelvarin::file_preview
