#pragma once
// A PDF document opened through MuPDF, rendered one page at a time.
#include <QImage>
#include <QString>
#include <memory>
#include <mutex>

struct fz_context;
struct fz_document;

namespace kelvarin::file_preview {

inline constexpr float PDF_ZOOM = 1.7f;
// A page that would render larger than this many pixels is drawn at a smaller zoom; the
// picture is only ever scaled down to the viewport afterwards.
inline constexpr double MAX_PDF_RENDER_PIXELS = 40'000'000;

class PdfDocument {
public:
    // Throws kelvarin::Error (damaged file, password needed, ...).
    static std::unique_ptr<PdfDocument> open(const QString &path);
    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    int page_count() const { return page_count_; }
    // The page as displayed (crop box, rotation, annotations) in RGB without alpha.
    // Throws kelvarin::Error. Safe to call from several threads: calls take turns, as
    // MuPDF's context may serve one at a time.
    QImage render_page(int index, float zoom = PDF_ZOOM) const;

private:
    PdfDocument() = default;
    ::fz_context *ctx_ = nullptr;
    ::fz_document *doc_ = nullptr;
    int page_count_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace kelvarin::file_preview
