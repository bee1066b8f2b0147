#pragma once
// Plain-text extracts of DOCX, XLSX and PPTX files, read straight from the zip package with
// a streaming XML reader. Every read is bounded: a part may not inflate past a budget, a sheet
// is read only up to the rows shown, and documents with a DTD are refused.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

namespace kelvarin::file_preview {

// Largest number of bytes inflated from one package, all parts together.
inline constexpr qint64 MAX_PACKAGE_READ_BYTES = 128LL * 1024 * 1024;
// Excel's own limit on the length of a cell's text; longer cells are cut there.
inline constexpr int MAX_CELL_CHARS = 32767;
inline constexpr int SHEET_MAX_ROWS = 150;
inline constexpr int SHEET_MAX_COLUMNS = 30;

// One part (member) of a package being read.
class PartStream {
public:
    virtual ~PartStream() = default;
    // Reads up to `size` bytes; 0 at the end. Throws kelvarin::Error on failure.
    virtual qint64 read(char *buffer, qint64 size) = 0;
};

// The parts of a package. Names are package paths without a leading slash.
class PartSource {
public:
    virtual ~PartSource() = default;
    virtual bool exists(const QString &name) = 0;
    // Throws kelvarin::Error when the part is missing or cannot be opened.
    virtual std::unique_ptr<PartStream> open(const QString &name) = 0;
    // Counts inflated bytes against the package budget; throws once it is spent.
    void charge(qint64 bytes);

private:
    qint64 spent_ = 0;
};

// A zip package on disk or in memory, read through libzip.
class ZipPartSource : public PartSource {
public:
    // Throws kelvarin::Error when the file is not a readable zip.
    static std::unique_ptr<ZipPartSource> open_file(const QString &path);
    static std::unique_ptr<ZipPartSource> open_buffer(const QByteArray &data);
    ~ZipPartSource() override;
    bool exists(const QString &name) override;
    std::unique_ptr<PartStream> open(const QString &name) override;

private:
    explicit ZipPartSource(void *zip, QByteArray keep) : zip_(zip), keep_(std::move(keep)) {}
    void *zip_;
    QByteArray keep_;  // backing store of an in-memory package
};

// Parts held in memory (for fuzzing the XML without a zip around it).
class MemoryPartSource : public PartSource {
public:
    QHash<QString, QByteArray> parts;
    bool exists(const QString &name) override { return parts.contains(name); }
    std::unique_ptr<PartStream> open(const QString &name) override;
};

struct SheetPreview {
    QString text;
    int sheet_count = 0;
};

struct SlidesPreview {
    QString text;  // empty when no slide holds text
    int slide_count = 0;
};

// Body paragraphs that are not blank, then each body table. Empty when there is neither.
QString read_docx_text(PartSource &package);
// The first sheet in workbook order, at most 150 rows of 30 cells, with the limit note.
SheetPreview read_xlsx_preview(PartSource &package);
// Per slide its heading and the text of each shape directly on it, trimmed as a whole.
SlidesPreview read_pptx_preview(PartSource &package);

}  // namespace kelvarin::file_preview
