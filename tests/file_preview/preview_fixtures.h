/*
 * Builds test documents on disk so preview readers can be exercised without shipped sample files.
 * The helpers that build OOXML parts (docx, xlsx, pptx) return name and bytes pairs that write_zip
 * packs into an archive, optionally AES-256 encrypted. write_pdf writes PDFs through MuPDF, and
 * write_wav writes raw PCM audio through write_file. Any failure is reported as
 * std::runtime_error, so a test stops at the fixture instead of reading a half-written file.
 */
#pragma once
// Documents made by the tests themselves: zip packages written with libzip, PDFs written
// with MuPDF's own PDF writer, and a short WAV file.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <zip.h>

namespace fixtures {

using Members = QList<QPair<QString, QByteArray>>;

inline void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write counts as failure as well as a failed open, so a truncated fixture never
    // reaches a test.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

inline void write_zip(const QString &path, const Members &members, const char *password = nullptr)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        throw std::runtime_error("zip_open failed");
    // zip_source_buffer is given freep 0, so libzip reads straight from these bytes without owning
    // them, and it reads them only at zip_close; keep holds every member's bytes alive until then.
    std::vector<QByteArray> keep;
    keep.reserve(size_t(members.size()));
    for (const auto &[name, data] : members) {
        keep.push_back(data);
        zip_source_t *s = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        // ZIP_FL_OVERWRITE lets a later member with the same name replace the earlier one instead
        // of failing the add.
        const zip_int64_t index = s ? zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_OVERWRITE) : -1;
        if (index < 0)
            throw std::runtime_error("zip_file_add failed");
        // Encryption is set per entry, so with a password every member is encrypted, including the
        // content types and relationship parts.
        if (password && zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, password) != 0)
            throw std::runtime_error("zip_file_set_encryption failed");
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close failed");
}

inline const char *W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline QByteArray root_rels(const QString &main_target)
{
    // Points the package root at the main part through the officeDocument relationship with id
    // rId1; readers locate the main part from this part rather than from a fixed path.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
               "relationships/officeDocument\" Target=\"%1\"/></Relationships>")
        .arg(main_target)
        .toUtf8();
}

// (id, type suffix, target) triples.
inline QByteArray rels(const QList<std::tuple<QString, QString, QString>> &list)
{
    // Each type is a suffix appended to the common relationships namespace, so "worksheet" becomes
    // the full worksheet relationship type.
    QString s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto &[id, type, target] : list)
        s += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/"
                            "officeDocument/2006/relationships/%2\" Target=\"%3\"/>")
                 .arg(id, type, target);
    return (s + "</Relationships>").toUtf8();
}

inline const QByteArray CONTENT_TYPES =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
    "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// A paragraph of the given runs' text.
inline QString w_p(const QString &text)
{
    // An empty string gives a paragraph with no run; other text is HTML-escaped so markup
    // characters survive, and xml:space preserve keeps its leading and trailing spaces.
    return text.isEmpty() ? QStringLiteral("<w:p/>")
                          : QStringLiteral("<w:p><w:r><w:t xml:space=\"preserve\">%1</w:t></w:r></w:p>")
                                .arg(text.toHtmlEscaped());
}

// A table; each cell is a list of paragraphs.
inline QString w_tbl(const QList<QList<QStringList>> &rows)
{
    // Empty tblPr, tblGrid and tcPr elements are emitted so the table has the usual structure
    // without carrying any properties.
    QString s = "<w:tbl><w:tblPr/><w:tblGrid/>";
    for (const auto &row : rows) {
        s += "<w:tr>";
        for (const auto &cell : row) {
            s += "<w:tc><w:tcPr/>";
            for (const auto &p : cell)
                s += w_p(p);
            s += "</w:tc>";
        }
        s += "</w:tr>";
    }
    return s + "</w:tbl>";
}

inline Members docx(const QString &body)
{
    const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"%1\">"
                                       "<w:body>%2<w:sectPr/></w:body></w:document>")
                            .arg(W_NS, body);
    // Only three parts: content types, root relationships and the document itself, with no styles
    // or document relationships.
    return {{"[Content_Types].xml", CONTENT_TYPES},
            {"_rels/.rels", root_rels("word/document.xml")},
            {"word/document.xml", doc.toUtf8()}};
}

inline const char *S_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char *R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Sheets (name, sheetData inner xml) in workbook order; each stored under a file name that
// does not follow that order, so the test sees workbook order win.
inline Members xlsx(const QList<QPair<QString, QString>> &sheets, const QStringList &shared = {},
                    bool first_is_chart = false)
{
    QString wb = QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>").arg(S_NS, R_NS);
    QList<std::tuple<QString, QString, QString>> wb_rels;
    Members m{{"[Content_Types].xml", CONTENT_TYPES}, {"_rels/.rels", root_rels("xl/workbook.xml")}};
    for (int i = 0; i < sheets.size(); ++i) {
        // Sheet relationship ids start at rId10, so they never collide with rId2, which is taken
        // by the shared strings part.
        const QString id = QStringLiteral("rId%1").arg(i + 10);
        // File numbers run backwards: with three sheets the first is sheet3.xml and the last
        // sheet1.xml, so a reader that sorted by file name would get the order wrong.
        const QString file = QStringLiteral("worksheets/sheet%1.xml").arg(sheets.size() - i);
        wb += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"%3\"/>")
                  .arg(sheets[i].first.toHtmlEscaped())
                  .arg(i + 1)
                  .arg(id);
        // Only the relationship type changes for a chart sheet; its part still holds ordinary
        // worksheet XML.
        const bool chart = first_is_chart && i == 0;
        wb_rels.append({id, chart ? "chartsheet" : "worksheet", file});
        m.append({"xl/" + file,
                  QStringLiteral("<worksheet xmlns=\"%1\"><sheetData>%2</sheetData></worksheet>")
                      .arg(S_NS, sheets[i].second)
                      .toUtf8()});
    }
    wb += "</sheets></workbook>";
    // The shared strings part and its relationship are added only when strings are given, so a
    // workbook without them tests that path too.
    if (!shared.isEmpty()) {
        QString sst = QStringLiteral("<sst xmlns=\"%1\">").arg(S_NS);
        for (const auto &s : shared)
            sst += "<si><t>" + s.toHtmlEscaped() + "</t></si>";
        m.append({"xl/sharedStrings.xml", (sst + "</sst>").toUtf8()});
        wb_rels.append({"rId2", "sharedStrings", "sharedStrings.xml"});
    }
    m.append({"xl/workbook.xml", wb.toUtf8()});
    m.append({"xl/_rels/workbook.xml.rels", rels(wb_rels)});
    return m;
}

inline QString col_name(int c)
{
    QString s;
    // Bijective base 26 with no zero digit: 28 gives (28-1)%26=1, 'B', then c=27/26=1 gives 'A',
    // so "AB"; 26 gives "Z" and 0 gives an empty string.
    for (; c > 0; c = (c - 1) / 26)
        s.prepend(QChar('A' + (c - 1) % 26));
    return s;
}

// Rows of inline-string cells "r{row}c{col}".
inline QString inline_rows(int rows, int cols)
{
    QString s;
    for (int r = 1; r <= rows; ++r) {
        // Each cell holds its own text inline, so these rows need no shared strings part.
        s += QStringLiteral("<row r=\"%1\">").arg(r);
        for (int c = 1; c <= cols; ++c)
            s += QStringLiteral("<c r=\"%1%2\" t=\"inlineStr\"><is><t>r%2c%3</t></is></c>")
                     .arg(col_name(c))
                     .arg(r)
                     .arg(c);
        s += "</row>";
    }
    return s;
}

inline const char *P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline const char *A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A text shape: paragraphs of the text body.
inline QString p_sp(const QStringList &paras)
{
    // Every shape gets the same id 2 and name t; they only need to be well formed, not unique.
    QString s = "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>";
    for (const auto &p : paras)
        s += p.isEmpty() ? QStringLiteral("<a:p/>")
                         : QStringLiteral("<a:p><a:r><a:rPr lang=\"id\"/><a:t>%1</a:t></a:r></a:p>")
                               .arg(p.toHtmlEscaped());
    return s + "</p:txBody></p:sp>";
}

// Slides (spTree inner xml) in presentation order; files numbered in reverse.
inline Members pptx(const QStringList &slides)
{
    Members m{{"[Content_Types].xml", CONTENT_TYPES}, {"_rels/.rels", root_rels("ppt/presentation.xml")}};
    QString pres = QStringLiteral("<p:presentation xmlns:p=\"%1\" xmlns:r=\"%2\"><p:sldIdLst>").arg(P_NS, R_NS);
    QList<std::tuple<QString, QString, QString>> pr;
    for (int i = 0; i < slides.size(); ++i) {
        // Slide relationship ids start at rId5 and slide ids at 256, each counting up with the
        // slide's position.
        const QString id = QStringLiteral("rId%1").arg(i + 5);
        // Slide files are numbered in reverse as with sheets: of two slides the first is
        // slide2.xml.
        const QString file = QStringLiteral("slides/slide%1.xml").arg(slides.size() - i);
        pres += QStringLiteral("<p:sldId id=\"%1\" r:id=\"%2\"/>").arg(256 + i).arg(id);
        pr.append({id, "slide", file});
        m.append({"ppt/" + file,
                  QStringLiteral("<p:sld xmlns:p=\"%1\" xmlns:a=\"%2\"><p:cSld><p:spTree>"
                                 "<p:nvGrpSpPr/><p:grpSpPr/>%3</p:spTree></p:cSld></p:sld>")
                      .arg(P_NS, A_NS, slides[i])
                      .toUtf8()});
    }
    pres += "</p:sldIdLst></p:presentation>";
    m.append({"ppt/presentation.xml", pres.toUtf8()});
    m.append({"ppt/_rels/presentation.xml.rels", rels(pr)});
    return m;
}

struct PdfPage {
    QSizeF size;  // points
    int rotate = 0;
};

// A PDF written by MuPDF: each page a blue square on white.
inline void write_pdf(const QString &path, const QList<PdfPage> &pages, const char *password = nullptr)
{
    // A fresh context per call with default allocators and store size, dropped at the end on every
    // path.
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document *doc = nullptr;
    fz_buffer *contents = nullptr;
    bool failed = false;
    const QByteArray name = path.toUtf8();
    // fz_try unwinds with longjmp, so fz_var keeps the values of doc and contents readable in
    // fz_always after an error.
    fz_var(doc);
    fz_var(contents);
    fz_try(ctx)
    {
        doc = pdf_create_document(ctx);
        for (int i = 0; i < pages.size(); ++i) {
            const fz_rect box = fz_make_rect(0, 0, float(pages[i].size.width()), float(pages[i].size.height()));
            // The content stream sets blue fill, then fills a 40 by 40 point rectangle at 10,10,
            // whatever the page size.
            static const char ops[] = "0 0 1 rg 10 10 40 40 re f";
            contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(ops),
                                                      sizeof ops - 1);
            pdf_obj *resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj *page = pdf_add_page(ctx, doc, box, pages[i].rotate, resources, contents);
            // An index of -1 appends, so pages keep the order of the list.
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
            pdf_drop_obj(ctx, resources);
            fz_drop_buffer(ctx, contents);
            // Cleared after each drop so the fz_always block does not drop the same buffer a
            // second time.
            contents = nullptr;
        }
        pdf_write_options opts = pdf_default_write_options;
        if (password) {
            opts.do_encrypt = PDF_ENCRYPT_AES_256;
            strncpy(opts.upwd_utf8, password, sizeof opts.upwd_utf8 - 1);
            strncpy(opts.opwd_utf8, "owner-secret", sizeof opts.opwd_utf8 - 1);
            // With a password both a user and an owner password are set, and permissions -1 sets
            // every permission bit.
            opts.permissions = -1;
        }
        pdf_save_document(ctx, doc, name.constData(), &opts);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, contents);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    fz_drop_context(ctx);
    // The error is raised only after the context is dropped, because a C++ exception cannot be
    // thrown from inside fz_catch without leaking it.
    if (failed)
        throw std::runtime_error("cannot write pdf");
}

// A mono 16-bit PCM WAV of a quiet tone.
inline void write_wav(const QString &path, double seconds)
{
    const quint32 rate = 8000;
    // The sample count is truncated: 0.5 seconds at 8000 samples per second gives 4000 samples.
    const quint32 samples = quint32(rate * seconds);
    QByteArray d;
    // Both lambdas append least significant byte first, as WAV requires little-endian fields.
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) d.append(char((v >> (8 * i)) & 0xFF)); };
    auto u16 = [&](quint16 v) { d.append(char(v & 0xFF)); d.append(char(v >> 8)); };
    d += "RIFF";
    // The RIFF size counts everything after this field: 36 header bytes plus 2 bytes per sample,
    // so 0.5 seconds gives 8036.
    u32(36 + samples * 2);
    d += "WAVEfmt ";
    u32(16);
    // Format 1 (PCM) and 1 channel, then sample rate, byte rate rate*2, block align 2 and 16 bits
    // per sample.
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    d += "data";
    u32(samples * 2);
    for (quint32 i = 0; i < samples; ++i)
        u16(quint16(qint16((i % 40 < 20) ? 300 : -300)));
    write_file(path, d);
}

}  // namespace fixtures
