#pragma once
// Reads a document for the preview panel without any widget: plain text, DOCX, XLSX, PPTX
// and the first page of a PDF. Runs on a worker; the panel only shows what comes back.
#include <QImage>
#include <QString>
#include <memory>

class QFileInfo;

namespace kelvarin::file_preview {

class PdfDocument;

enum class DocumentKind {
    Text,       // a text file by its extension
    MaybeText,  // shown as text when its head looks like text, else as not supported
    Docx,
    Xlsx,
    Pptx,
    Pdf,
};

// What the panel shows for a document.
struct DocumentPreview {
    // The text box's text; for a message its first line is also the status.
    QString text;
    bool message = false;
    QString status;
    // A PDF: the open document (kept for paging) and its first page, or a message.
    std::shared_ptr<PdfDocument> pdf;
    QImage page;
    int page_count = 0;
};

// Never throws: a failure comes back as the message the panel shows for it.
DocumentPreview read_document(const QString &path, DocumentKind kind);

// The message for a file the panel has no preview of.
QString unsupported_message(const QFileInfo &info);

}  // namespace kelvarin::file_preview
