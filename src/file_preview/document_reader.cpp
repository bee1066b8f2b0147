/*
 * Turns a path and its kind into the DocumentPreview the panel shows. read_document picks one
 * reader per format. Each reader either returns text with a status line or throws an Error. Any
 * Error or out-of-memory failure is caught once, at that dispatch, and turned into a message
 * preview, so the caller gets a value in every case. The Office formats are opened as zip packages
 * and handed to the office readers; a PDF keeps its open document in the result so later pages can
 * be rendered.
 */
#include "file_preview/document_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <new>

#include "file_preview/office_readers.h"
#include "file_preview/pdf_renderer.h"
#include "files/file_kinds.h"
#include "files/error.h"
#include "files/text_decoding.h"

namespace kelvarin::file_preview {

namespace {

// The whole text goes into the text box, and only its first line becomes the status, so a failure
// message shows just its heading line in the status.
DocumentPreview message(const QString &text)
{
    DocumentPreview p;
    p.text = text;
    p.message = true;
    p.status = text.section(u'\n', 0, 0);
    return p;
}

// An ordinary text preview: message stays false, and the status is given separately from the text.
DocumentPreview shown_text(QString text, QString status)
{
    DocumentPreview p;
    p.text = std::move(text);
    p.status = std::move(status);
    return p;
}

DocumentPreview too_large_text(qint64 size)
{
    return message(QStringLiteral("File teks terlalu besar untuk preview internal (%1).\n"
                                  "Batas preview: %2.")
                       .arg(human_size(size), human_size(MAX_TEXT_PREVIEW_BYTES)));
}

// read_bounded_text stops at MAX_TEXT_PREVIEW_BYTES. A file above that becomes a size message, not
// an error, while any other outcome but Text is thrown and caught in read_document. Line breaks
// are normalized before the text is shown.
DocumentPreview read_text_file(const QString &path)
{
    BoundedText read = read_bounded_text(path, MAX_TEXT_PREVIEW_BYTES);
    if (read.outcome == BoundedText::TooLarge)
        return too_large_text(read.size);
    if (read.outcome != BoundedText::Text)
        throw Error(read.error);
    return shown_text(normalize_line_breaks(std::move(read.text)),
                      QStringLiteral("Teks — encoding %1 — %2").arg(read.encoding, human_size(read.size)));
}

DocumentPreview read_docx(const QString &path)
{
    auto package = ZipPartSource::open_file(path);
    QString text = read_docx_text(*package);
    // An empty extraction is replaced by a notice, so the box is never blank for an empty
    // document.
    if (text.isEmpty())
        text = QStringLiteral("Dokumen DOCX kosong.");
    return shown_text(std::move(text),
                      QStringLiteral("Preview teks DOCX; tata letak kompleks mungkin tidak ditampilkan sepenuhnya."));
}

DocumentPreview read_xlsx(const QString &path)
{
    auto package = ZipPartSource::open_file(path);
    // Only the first sheet's rows are shown; the status still reports how many sheets the workbook
    // has.
    const SheetPreview sheet = read_xlsx_preview(*package);
    return shown_text(sheet.text, QStringLiteral("Preview spreadsheet — sheet pertama dari %1 sheet.")
                                      .arg(sheet.sheet_count));
}

DocumentPreview read_pptx(const QString &path)
{
    auto package = ZipPartSource::open_file(path);
    const SlidesPreview slides = read_pptx_preview(*package);
    return shown_text(slides.text.isEmpty() ? QStringLiteral("Presentasi tidak memiliki teks.") : slides.text,
                      QStringLiteral("Preview teks PPTX — %1 slide. Gambar/tata letak dibuka eksternal.")
                          .arg(slides.slide_count));
}

DocumentPreview read_pdf(const QString &path)
{
    std::shared_ptr<PdfDocument> doc = PdfDocument::open(path);
    const int count = doc->page_count();
    // A PDF without pages still carries its open document, with a message in place of a page
    // image.
    if (count <= 0) {
        DocumentPreview p = message(QStringLiteral("PDF tidak memiliki halaman."));
        p.pdf = std::move(doc);
        return p;
    }
    // Only page 0 is rendered here; page_count and the kept document are what paging works from.
    DocumentPreview p;
    p.page = doc->render_page(0);
    p.page_count = count;
    p.pdf = std::move(doc);
    return p;
}

}  // namespace

// The body of the message for a format without a preview: file name, human-readable size and the
// folder in native separators.
QString unsupported_message(const QFileInfo &info)
{
    return QStringLiteral("Preview internal belum tersedia untuk format ini.\n\n"
                          "Nama: %1\nUkuran: %2\nLokasi: %3\n\n"
                          "Gunakan tombol Buka Eksternal untuk membukanya dengan "
                          "aplikasi Windows.")
        .arg(info.fileName(), human_size(info.size()), QDir::toNativeSeparators(info.absolutePath()));
}

DocumentPreview read_document(const QString &path, DocumentKind kind)
{
    try {
        switch (kind) {
        case DocumentKind::Text:
            return read_text_file(path);
        case DocumentKind::MaybeText:
            // MaybeText checks the file's head with looks_like_text; a file that fails that check
            // gets the unsupported message, not an error.
            return looks_like_text(path) ? read_text_file(path) : message(unsupported_message(QFileInfo(path)));
        case DocumentKind::Docx:
            return read_docx(path);
        case DocumentKind::Xlsx:
            return read_xlsx(path);
        case DocumentKind::Pptx:
            return read_pptx(path);
        case DocumentKind::Pdf:
            return read_pdf(path);
        }
    } catch (const Error &e) {
        // An Error from any reader ends here; the heading line becomes the status and the error
        // text follows it in the box.
        return message(QStringLiteral("Preview gagal:\n%1").arg(e.message()));
    } catch (const std::bad_alloc &) {
        // An allocation failure anywhere in a reader gives the same kind of message, so a huge
        // document cannot end the worker.
        return message(QStringLiteral("Preview gagal:\nMemori tidak cukup."));
    }
    // Reached only for a value outside the enum's cases, since every case and both handlers
    // return; the result is an empty preview.
    return {};
}

}  // namespace kelvarin::file_preview
