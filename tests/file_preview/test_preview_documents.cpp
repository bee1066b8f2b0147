// PDF pages and the DOCX, spreadsheet and presentation text, from documents the test writes.
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "file_preview/office_readers.h"
#include "file_preview/pdf_renderer.h"
#include "file_preview/preview_frame.h"
#include "files/error.h"
#include "preview_fixtures.h"
#include "preview_wait.h"

using namespace kelvarin;
using namespace kelvarin::file_preview;
using fixtures::w_p;
using fixtures::w_tbl;

// Each slot writes its documents into one temporary folder; `shown` and `failure` turn a package
// into the text the panel displays.
class TestPreviewDocuments : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // `counter` makes every zip file name unique across the whole test object.
    int counter = 0;

    QString zip(const QString &ext, const fixtures::Members &m)
    {
        // Names run `doc1.docx`, `doc2.xlsx` and so on, so an earlier package of the same type is
        // never reused.
        const QString p = dir.filePath(QStringLiteral("doc%1%2").arg(++counter).arg(ext));
        fixtures::write_zip(p, m);
        return p;
    }
    // Shows a package in a panel; returns the text box content.
    QString shown(UniversalPreviewFrame &f, const QString &ext, const fixtures::Members &m)
    {
        // The sentinel text makes a comparison fail visibly when loading does not finish, instead
        // of reading the previous document's text.
        if (!show_settled(f, zip(ext, m)))
            return QStringLiteral("(still loading)");
        return f.text_content();
    }
    static bool enabled(UniversalPreviewFrame &f, const char *name)
    {
        return f.findChild<QPushButton *>(name)->isEnabled();
    }

private slots:
    void pdf_pages_and_buttons()
    {
        UniversalPreviewFrame f;
        f.resize(700, 600);
        const QString one = dir.filePath("one.pdf");
        // One page of 200 x 100 points.
        fixtures::write_pdf(one, {{{200, 100}}});
        QVERIFY(show_settled(f, one));
        QCOMPARE(f.page_text(), QString("1/1"));
        QCOMPARE(f.status_text(), QString("PDF — halaman 1 dari 1"));
        QVERIFY(!enabled(f, "button___hal") && !enabled(f, "button_hal__"));
        // 200 x 100 points at zoom 1.7 gives 340 x 170 pixels.
        QCOMPARE(f.image_source().size(), QSize(340, 170));  // zoom 1.7
        QCOMPARE(f.image_source().format(), QImage::Format_RGB888);
        // The blue square drawn at (10,10) from the bottom-left corner.
        QCOMPARE(QColor(f.image_source().pixel(30, 170 - 30)), QColor(0, 0, 255));
        QCOMPARE(QColor(f.image_source().pixel(300, 20)), QColor(255, 255, 255));
        // The fitted copy appears after rendering, so it is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!f.displayed_image().isNull(), 2000);

        const QString five = dir.filePath("five.pdf");
        // Page 3 is 100 x 200 with rotation 90; the other four are 100 x 100.
        fixtures::write_pdf(five, {{{100, 100}}, {{100, 100}}, {{100, 200}, 90}, {{100, 100}}, {{100, 100}}});
        QVERIFY(show_settled(f, five));
        QVERIFY(!enabled(f, "button___hal") && enabled(f, "button_hal__"));
        // On the first page `previous_pdf_page` leaves the index at 0.
        f.previous_pdf_page();  // nothing before the first page
        QCOMPARE(f.pdf_page_index(), 0);
        // Two clicks on `button_hal__` move from page 1 to page 3; the renders finish before
        // `settled` returns.
        f.findChild<QPushButton *>("button_hal__")->click();
        f.findChild<QPushButton *>("button_hal__")->click();
        QVERIFY(settled(f));
        QCOMPARE(f.status_text(), QString("PDF — halaman 3 dari 5"));
        QCOMPARE(f.page_text(), QString("3/5"));
        QVERIFY(enabled(f, "button___hal") && enabled(f, "button_hal__"));
        // Page 3 turned 90 degrees shows as 200 x 100, and × 1.7 gives 340 x 170 like the first
        // PDF.
        QCOMPARE(f.image_source().size(), QSize(340, 170));  // rotated 90 degrees as displayed
        f.next_pdf_page();
        f.next_pdf_page();
        // The third call past page 4 stays on page 5, and `button_hal__` becomes disabled.
        f.next_pdf_page();  // nothing after the last page
        QVERIFY(settled(f));
        QCOMPARE(f.page_text(), QString("5/5"));
        QVERIFY(enabled(f, "button___hal") && !enabled(f, "button_hal__"));
        f.findChild<QPushButton *>("button___hal")->click();
        QVERIFY(settled(f));
        QCOMPARE(f.page_text(), QString("4/5"));

        // A message closes the PDF: page text empties and both page buttons disable.
        f.show_message("Memuat...");
        QVERIFY(f.page_text().isEmpty());
        QVERIFY(!enabled(f, "button___hal") && !enabled(f, "button_hal__"));
        QVERIFY(!f.has_pdf_document());
        // With no document left, asking for the next page renders nothing.
        f.next_pdf_page();
        QVERIFY(!f.has_image_source());
    }

    void pdf_failures()
    {
        UniversalPreviewFrame f;
        const QString empty = dir.filePath("empty.pdf");
        // A PDF with no pages stays open (`has_pdf_document` is true) and shows its own message;
        // `clear` releases it.
        fixtures::write_pdf(empty, {});
        QVERIFY(show_settled(f, empty));
        QCOMPARE(f.text_content(), QString("PDF tidak memiliki halaman."));
        QVERIFY(f.has_pdf_document());
        f.clear();
        QVERIFY(!f.has_pdf_document());

        const QString locked = dir.filePath("locked.pdf");
        // A password-protected PDF reports the failure and is not kept open.
        fixtures::write_pdf(locked, {{{100, 100}}}, "rahasia");
        QVERIFY(show_settled(f, locked));
        QCOMPARE(f.text_content(), QString("Preview gagal:\nPDF dilindungi kata sandi."));
        QVERIFY(!f.has_pdf_document());

        const QString good = dir.filePath("good.pdf");
        fixtures::write_pdf(good, {{{100, 100}}, {{100, 100}}});
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        // Bad header bytes, plain text, an empty file and a truncated third of a valid PDF.
        const QList<QPair<QString, QByteArray>> damaged = {
            {"garbage.pdf", QByteArray("%PDF-1.7\n") + QByteArray(3000, '\xAB')},
            {"text.pdf", "hello"},
            {"zero.pdf", ""},
            {"cut.pdf", bytes.left(bytes.size() / 3)},
        };
        for (const auto &[name, data] : damaged) {
            fixtures::write_file(dir.filePath(name), data);
            QVERIFY(show_settled(f, dir.filePath(name)));
            // Either MuPDF repairs what it can or the panel says why it cannot.
            const bool failed = f.text_content().startsWith("Preview gagal:\nMuPDF: ");
            const bool shown = f.status_text().startsWith("PDF — halaman") ||
                               f.text_content() == "PDF tidak memiliki halaman.";
            QVERIFY2(failed || shown, qPrintable(name + ": " + f.text_content()));
        }
        // A page far larger than any screen renders below the pixel cap instead of at 1.7.
        const QString poster = dir.filePath("poster.pdf");
        // 6000 x 3000 points at 1.7 would be 10200 x 5100, about 52 million pixels. The page is
        // rendered at a lower scale under `MAX_PDF_RENDER_PIXELS`, yet still wider than 8000.
        fixtures::write_pdf(poster, {{{6000, 3000}}});
        QVERIFY(show_settled(f, poster));
        QCOMPARE(f.status_text(), QString("PDF — halaman 1 dari 1"));
        QVERIFY(double(f.image_source().width()) * f.image_source().height() <= MAX_PDF_RENDER_PIXELS);
        QVERIFY(f.image_source().width() > 8000);

        // After a successful render, a failing file still replaces the PDF status with the
        // failure's first line.
        QVERIFY(show_settled(f, dir.filePath("garbage.pdf")));
        QVERIFY(f.text_content().startsWith("Preview gagal:\nMuPDF: "));
        QCOMPARE(f.status_text(), QString("Preview gagal:"));
    }

    void docx_layouts()
    {
        UniversalPreviewFrame f;
        // A table before the first paragraph: paragraphs still come first.
        QCOMPARE(shown(f, ".docx",
                       fixtures::docx(w_tbl({{{"a"}, {"b"}}, {{"c"}, {"d"}}}) + w_p("Judul") + w_p("  ") +
                                      w_p("Isi\tkedua") + w_tbl({{{"x"}}}))),
                 QString("Judul\nIsi\tkedua\n\n[Tabel 1]\na\tb\nc\td\n\n[Tabel 2]\nx"));
        QCOMPARE(f.status_text(),
                 QString("Preview teks DOCX; tata letak kompleks mungkin tidak ditampilkan sepenuhnya."));
        // Only a table: the text starts with an empty line.
        QCOMPARE(shown(f, ".docx", fixtures::docx(w_tbl({{{"sel"}}}))), QString("\n[Tabel 1]\nsel"));
        // A cell's paragraphs and line breaks become spaces; nested tables are not its text.
        const QString cell_with_break =
            "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>baris1</w:t><w:br/><w:t>baris2</w:t></w:r></w:p>"
            "<w:p><w:r><w:t>p2</w:t></w:r></w:p>" + w_tbl({{{"dalam"}}}) +
            "</w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>";
        // The empty second cell leaves a trailing tab after "baris1 baris2 p2"; "dalam" from the
        // nested table is absent.
        QCOMPARE(shown(f, ".docx", fixtures::docx(cell_with_break)),
                 QString("\n[Tabel 1]\nbaris1 baris2 p2\t"));
        // Paragraphs holding only spaces or tabs count as empty, so the empty-document message is
        // shown.
        QCOMPARE(shown(f, ".docx", fixtures::docx(w_p("") + w_p("   ") + w_p("\t"))),
                 QString("Dokumen DOCX kosong."));
        QCOMPARE(shown(f, ".docx", fixtures::docx("")), QString("Dokumen DOCX kosong."));
        // Runs across hyperlinks count; text boxes, deleted text and properties do not.
        const QString rich =
            "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs></w:pPr>"
            "<w:r><w:t>Halo </w:t></w:r><w:hyperlink><w:r><w:t>dunia</w:t></w:r></w:hyperlink>"
            "<w:del><w:r><w:delText>hapus</w:delText></w:r></w:del>"
            "<w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>kotak</w:t></w:r></w:p></w:txbxContent>"
            "</w:drawing></w:r><w:r><w:br w:type=\"page\"/><w:t>!</w:t></w:r></w:p>";
        // Tab stops in paragraph properties, deleted text and text-box content add nothing; the
        // page break adds no line.
        QCOMPARE(shown(f, ".docx", fixtures::docx(rich)), QString("Halo dunia!"));
    }

    void xlsx_layouts()
    {
        UniversalPreviewFrame f;
        // Workbook order decides the first sheet; shared, inline, numbers, booleans, formulas.
        const QString cells =
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"C1\"><v>42</v></c>"
            "<c r=\"D1\"><v>2.5</v></c><c r=\"E1\" t=\"b\"><v>1</v></c><c r=\"F1\" t=\"b\"><v>0</v></c></row>"
            "<row r=\"3\"><c r=\"A3\"><f>1+1</f><v>2</v></c><c r=\"B3\" t=\"str\"><f>A1</f><v>teks</v></c>"
            "<c r=\"C3\"><f>X</f></c><c r=\"D3\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
            "<c r=\"E3\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F3\"><v>3.0</v></c></row>";
        // "Data" comes first in the workbook, so "Lain" is not shown. A1 is shared string 1
        // ("satu"), and the missing B1 leaves an empty field. Booleans read True/False. A formula
        // shows its cached value, and one without a value is empty. Inline runs are joined, an
        // error cell shows its text, and "3.0" stays as written.
        QCOMPARE(shown(f, ".xlsx",
                       fixtures::xlsx({{"Data", cells}, {"Lain", "<row r=\"1\"><c><v>9</v></c></row>"}},
                                      {"nol", "satu"})),
                 QString("Sheet: Data\nsatu\t\t42\t2.5\tTrue\tFalse\n\n2\tteks\t\tinline\t#DIV/0!\t3.0"));
        // The status counts every sheet although only the first is shown.
        QCOMPARE(f.status_text(), QString("Preview spreadsheet — sheet pertama dari 2 sheet."));

        auto rows_shown = [&](int rows, int cols) {
            const QStringList lines = shown(f, ".xlsm", fixtures::xlsx({{"S", fixtures::inline_rows(rows, cols)}}))
                                          .split('\n');
            return lines;
        };
        const QString note = "... preview dibatasi 150 baris × 30 kolom ...";
        // 149 rows stay under the limit: a header plus 149 lines, with no note.
        QStringList l = rows_shown(149, 2);
        QCOMPARE(l.size(), 150);
        QCOMPARE(l.last(), QString("r149c1\tr149c2"));
        // Reaching 150 rows adds a blank line and the note even when no row follows: 1 + 150 + 2 =
        // 153 lines.
        l = rows_shown(150, 1);
        QCOMPARE(l.size(), 153);
        QCOMPARE(l[150], QString("r150c1"));
        QCOMPARE(l[151], QString(""));
        QCOMPARE(l[152], note);
        // With 151 rows, row 151 is dropped and the result matches the 150-row case.
        l = rows_shown(151, 1);
        QCOMPARE(l.size(), 153);
        QCOMPARE(l[150], QString("r150c1"));
        QCOMPARE(l[152], note);
        // 40 columns are cut to 30, ending at "r1c30"; cutting columns alone adds no note, so
        // there are 4 lines.
        l = rows_shown(3, 40);
        QCOMPARE(l.size(), 4);
        QCOMPARE(l[1].split('\t').size(), 30);
        QCOMPARE(l[1].split('\t').last(), QString("r1c30"));

        // Rows counted from 1 even when the file skips some; row 400 alone still gives the note.
        l = shown(f, ".xltx", fixtures::xlsx({{"S", "<row r=\"2\"><c r=\"B2\"><v>7</v></c></row>"
                                                    "<row r=\"400\"><c r=\"A400\"><v>1</v></c></row>"}}))
                .split('\n');
        // The missing row 1 becomes an empty line, and row 2 has only column B, giving "\t7".
        // Empty lines continue up to row 150, so the note appears although the sheet has just two
        // rows.
        QCOMPARE(l.size(), 153);
        QCOMPARE(l[1], QString(""));
        QCOMPARE(l[2], QString("\t7"));
        QCOMPARE(l[152], note);

        // An empty sheet yields only its header line.
        QCOMPARE(shown(f, ".xlsx", fixtures::xlsx({{"Kosong", ""}})), QString("Sheet: Kosong"));
        // The failure names the first sheet as a chart sheet; the panel does not move on to
        // "Data".
        QVERIFY(shown(f, ".xlsx", fixtures::xlsx({{"Grafik", ""}, {"Data", ""}}, {}, true))
                    .startsWith("Preview gagal:\nSheet pertama \"Grafik\" adalah chart sheet"));
        // Index 5 with a single shared string fails rather than showing an empty cell.
        QVERIFY(shown(f, ".xlsx", fixtures::xlsx({{"S", "<row><c t=\"s\"><v>5</v></c></row>"}}, {"a"}))
                    .startsWith("Preview gagal:\nShared string nomor 5"));
    }

    void xlsx_dates_and_times_read_as_dates()
    {
        // Cell formats by index: built-in and custom date/time formats among plain ones.
        const QString styles = QStringLiteral(
            "<styleSheet xmlns=\"%1\"><numFmts>"
            "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
            "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
            "<numFmt numFmtId=\"166\" formatCode=\"#,##0.00\"/>"
            "<numFmt numFmtId=\"167\" formatCode=\"mm:ss\"/>"
            "<numFmt numFmtId=\"168\" formatCode=\"dd/mm/yyyy;@\"/>"
            "<numFmt numFmtId=\"169\" formatCode=\"[Red]0.00&quot; hrs&quot;\"/>"
            "<numFmt numFmtId=\"170\" formatCode=\"h:mm AM/PM\"/>"
            "<numFmt numFmtId=\"171\" formatCode=\"0.00E+00\"/>"
            "</numFmts><cellXfs>"
            "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"20\"/><xf numFmtId=\"22\"/>"
            "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>"
            "<xf numFmtId=\"168\"/><xf numFmtId=\"169\"/><xf numFmtId=\"170\"/><xf numFmtId=\"171\"/>"
            "<xf numFmtId=\"47\"/>"
            "</cellXfs></styleSheet>").arg(fixtures::S_NS);
        // Style indexes map to cellXfs in order: 1→14, 2→20, 3→22, 4→164 … 11→171, 12→47, 0→0.
        // Serial 45306 is 2024-01-15. A fraction 0.5729 × 24 h gives 13:45, and [h] turns 1.5 days
        // into 36:00:00. 0.0104 day is 15 minutes. "#,##0.00", quoted " hrs" text and scientific
        // formats are not dates, so their numbers stay raw. Serial 60 is the nonexistent
        // 1900-02-29, so 59 and 61 fall on either side. Negative serials stay raw.
        const struct {
            int style;
            const char *value;
            const char *shown;
        } table[] = {
            {1, "45306", "2024-01-15"},
            {2, "0.57291666666666663", "13:45:00"},
            {3, "45306.572916666664", "2024-01-15 13:45:00"},
            {4, "45306.572916666664", "2024-01-15 13:45:00"},
            {5, "1.5", "36:00:00"},
            {6, "1234.5", "1234.5"},
            {7, "1.0416666666666666E-2", "00:15:00"},
            {8, "45306", "2024-01-15"},
            {9, "12", "12"},
            {10, "0.57291666666666663", "13:45:00"},
            {11, "45306", "45306"},
            {12, "0.5", "12:00:00"},
            {0, "45306", "45306"},
            {1, "59", "1900-02-28"},
            {1, "61", "1900-03-01"},
            {1, "-1", "-1"},
        };
        QString cells = "<row r=\"1\">";
        QStringList expected;
        int col = 1;
        // All entries share row 1, with column letters A, B, C … taken in table order.
        for (const auto &t : table) {
            cells += QStringLiteral("<c r=\"%1\" s=\"%2\"><v>%3</v></c>")
                         .arg(fixtures::col_name(col++) + "1", QString::number(t.style), t.value);
            expected << t.shown;
        }
        cells += "</row>";
        fixtures::Members m = fixtures::xlsx({{"Tanggal", cells}});
        // The styles part is added under its usual name, `xl/styles.xml`.
        m.append({"xl/styles.xml", styles.toUtf8()});
        UniversalPreviewFrame f;
        QCOMPARE(shown(f, ".xlsx", m), "Sheet: Tanggal\n" + expected.join('\t'));

        // The 1904 date system, with the styles part named by the workbook's relationships.
        fixtures::Members m1904 = fixtures::xlsx({{"S", "<row><c s=\"1\"><v>43844</v></c>"
                                                      "<c s=\"3\"><v>43844.25</v></c></row>"}});
        // `date1904` is set in the workbook, and the styles part is reached only through the added
        // relationship to `gaya.xml`.
        for (auto &member : m1904) {
            if (member.first == "xl/workbook.xml")
                member.second.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
            if (member.first == "xl/_rels/workbook.xml.rels")
                member.second.replace("</Relationships>",
                                      "<Relationship Id=\"rId99\" Type=\"http://schemas.openxmlformats.org/"
                                      "officeDocument/2006/relationships/styles\" Target=\"gaya.xml\"/>"
                                      "</Relationships>");
        }
        m1904.append({"xl/gaya.xml", styles.toUtf8()});
        // In the 1904 system 43844 + 1462 = 45306, which is 2024-01-15. Style 3 is built-in format
        // 22, so .25 of a day shows 06:00:00.
        QCOMPARE(shown(f, ".xlsx", m1904), QString("Sheet: S\n2024-01-15\t2024-01-15 06:00:00"));
    }

    void pptx_layouts()
    {
        UniversalPreviewFrame f;
        using fixtures::p_sp;
        // Shape text inside a group never appears; slide 2 shows only its header.
        const QString group = "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr/>" + p_sp({"dalam grup"}) + "</p:grpSp>";
        const QString pic = "<p:pic><p:nvPicPr/><p:blipFill/><p:spPr/></p:pic>";
        // Shape text is trimmed, pictures add nothing, and an empty paragraph inside a shape stays
        // as a blank line. Slides are separated by a blank line, and a slide without text keeps
        // its header.
        QCOMPARE(shown(f, ".pptx",
                       fixtures::pptx({p_sp({"  Judul  "}) + pic + p_sp({"Baris 1", "", "Baris 2"}),
                                       group + p_sp({"   "}), p_sp({"Akhir"})})),
                 QString("=== Slide 1 ===\nJudul\nBaris 1\n\nBaris 2\n\n=== Slide 2 ===\n\n=== Slide 3 ===\nAkhir"));
        QCOMPARE(f.status_text(),
                 QString("Preview teks PPTX — 3 slide. Gambar/tata letak dibuka eksternal."));
        // Slides with no text still get their headers.
        QCOMPARE(shown(f, ".pptx", fixtures::pptx({pic, ""})), QString("=== Slide 1 ===\n\n=== Slide 2 ==="));
        // With zero slides the message replaces the text, and the status counts 0 slides.
        QCOMPARE(shown(f, ".pptx", fixtures::pptx({})), QString("Presentasi tidak memiliki teks."));
        QCOMPARE(f.status_text(), QString("Preview teks PPTX — 0 slide. Gambar/tata letak dibuka eksternal."));
    }

    void hostile_packages()
    {
        UniversalPreviewFrame f;
        // "Preview gagal:\n" is 15 characters, so `mid(15)` leaves just the reason; success is
        // marked so a `startsWith` check fails.
        auto failure = [&](const QString &ext, const fixtures::Members &m) {
            const QString text = shown(f, ext, m);
            return text.startsWith("Preview gagal:\n") ? text.mid(15) : QString("(no failure) " + text);
        };
        // Missing parts.
        QVERIFY(failure(".docx", {{"[Content_Types].xml", fixtures::CONTENT_TYPES}})
                    .startsWith("Bagian dokumen tidak ditemukan: word/document.xml"));
        // The root relationships point to `ppt/presentation.xml`, which the package does not
        // contain.
        QVERIFY(failure(".pptx", {{"_rels/.rels", fixtures::root_rels("ppt/presentation.xml")}})
                    .startsWith("Bagian dokumen tidak ditemukan"));
        // Password-protected members.
        const QString locked = dir.filePath("locked.docx");
        // The members are password-encrypted in the zip, so libzip refuses to open the part.
        fixtures::write_zip(locked, fixtures::docx(w_p("rahasia")), "sandi");
        QVERIFY(show_settled(f, locked));
        QVERIFY2(f.text_content().startsWith("Preview gagal:\nBagian ") &&
                     f.text_content().contains(" tidak dapat dibuka (libzip: "),
                 qPrintable(f.text_content()));
        // Entity expansion through a DTD is refused before any expansion happens.
        const QByteArray laughs =
            "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
            "<w:document xmlns:w=\"x\"><w:body><w:p><w:r><w:t>&c;&c;&c;</w:t></w:r></w:p></w:body></w:document>";
        // Three levels of ten-fold entities would expand to 3000 characters; the DTD alone
        // triggers the refusal.
        QVERIFY(failure(".docx", {{"word/document.xml", laughs}}).contains("DTD"));
        // Malformed and truncated XML.
        QVERIFY(failure(".docx", {{"word/document.xml", "<w:document><w:body><w:p>"}}).startsWith("XML pada bagian"));
        // Deep nesting is walked without recursion.
        QByteArray deep = "<w:document xmlns:w=\"x\"><w:body><w:p><w:r><w:t>ok</w:t></w:r></w:p>";
        // 200000 nested unknown elements follow the first paragraph; they contribute no text, so
        // only "ok" is left.
        deep += QByteArray("<w:p>") + QByteArray("<x>").repeated(200000) + QByteArray("</x>").repeated(200000) +
                "</w:p></w:body></w:document>";
        QCOMPARE(shown(f, ".docx", {{"word/document.xml", deep}}), QString("ok"));
        // A zip bomb: one highly compressible part larger than the read budget.
        QByteArray bomb = "<w:document xmlns:w=\"x\"><w:body><w:p><w:r><w:t>";
        // A run of spaces compresses to very little in the zip but exceeds
        // `MAX_PACKAGE_READ_BYTES` once inflated.
        bomb += QByteArray(MAX_PACKAGE_READ_BYTES + 1024, ' ');
        bomb += "</w:t></w:r></w:p></w:body></w:document>";
        QVERIFY(failure(".docx", {{"word/document.xml", bomb}}).startsWith("Isi dokumen melebihi batas baca"));
        // Frees the large buffer before the next case.
        bomb.clear();
        // A huge cell is cut at Excel's own cell limit.
        const QString huge = shown(
            f, ".xlsx",
            fixtures::xlsx({{"S", "<row><c t=\"inlineStr\"><is><t>" + QString(100000, 'z') + "</t></is></c></row>"}}));
        // The header "Sheet: S\n" plus exactly `MAX_CELL_CHARS` of the 100000 'z' characters.
        QCOMPARE(huge.size(), QString("Sheet: S\n").size() + MAX_CELL_CHARS);
    }

    void a_later_document_wins_and_a_gone_panel_drops_its_read()
    {
        // Large enough to be still in reading when the next item is selected.
        QString body;
        // 20000 paragraphs keep the worker reading long after `show_path` returns.
        for (int i = 0; i < 20000; ++i)
            body += fixtures::w_p(QStringLiteral("paragraf lama %1").arg(i));
        const QString slow = zip(".docx", fixtures::docx(body));
        const QString quick = dir.filePath("quick.txt");
        fixtures::write_file(quick, "baru\n");
        const QString pdf = dir.filePath("later.pdf");
        fixtures::write_pdf(pdf, {{{200, 100}}, {{200, 100}}});

        UniversalPreviewFrame f;
        f.show_path(slow);
        // `loading()` is true right after `show_path`, so the read runs off the calling thread.
        QVERIFY(f.loading());
        f.show_path(quick);
        QVERIFY(settled(f));
        // The first read, finishing later, changes nothing.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        // Delivers the slow read's queued result, which must be dropped because a later path was
        // chosen.
        QCoreApplication::processEvents();
        QCOMPARE(f.text_content(), QString("baru\n"));
        QVERIFY(f.status_text().startsWith("Teks — encoding"));

        f.show_path(quick);
        // Read in full, the slow document shows every paragraph from 0 to 19999.
        QVERIFY(show_settled(f, slow));
        QVERIFY(f.text_content().startsWith("paragraf lama 0\nparagraf lama 1\n"));
        QVERIFY(f.text_content().endsWith("paragraf lama 19999"));

        // A page asked for after the document changed never lands on the new one.
        QVERIFY(show_settled(f, pdf));
        // The page-2 render is requested and then abandoned by switching to text.
        f.next_pdf_page();
        QVERIFY(show_settled(f, quick));
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        QCOMPARE(f.text_content(), QString("baru\n"));
        // The late page result neither replaces the text nor sets page text.
        QVERIFY(f.page_text().isEmpty());

        // Panels closed and destroyed while their readers run.
        for (const QString &p : {slow, pdf}) {
            // Each panel is closed or scheduled for deletion while its reader is still running.
            auto *gone = new UniversalPreviewFrame;
            gone->show_path(p);
            gone->close_preview();
            delete gone;
            auto *later = new UniversalPreviewFrame;
            later->show_path(p);
            later->deleteLater();
        }
        // Lets every orphaned reader finish and any queued results be delivered before the slot
        // ends.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
    }

    void shared_strings_read_only_as_far_as_needed()
    {
        // A table of a million strings whose tail is broken: only the first two are needed,
        // so the broken tail is never reached.
        MemoryPartSource pkg;
        const auto members = fixtures::xlsx({{"S", "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v>0</v></c></row>"}});
        for (const auto &[name, data] : members)
            pkg.parts.insert(name, data);
        QByteArray sst = "<sst xmlns=\"x\">";
        // A million valid entries, then an unclosed element at the end.
        sst += QByteArray("<si><t>s</t></si>").repeated(1000000);
        sst += "<si><broken";
        pkg.parts.insert("xl/sharedStrings.xml", sst);
        // Replacing the relationships makes `sharedStrings.xml` reachable through rId2.
        pkg.parts.insert("xl/_rels/workbook.xml.rels",
                         fixtures::rels({{"rId10", "worksheet", "worksheets/sheet1.xml"},
                                         {"rId2", "sharedStrings", "sharedStrings.xml"}}));
        // Cells use indexes 1 and 0, both "s", so the broken tail is never parsed.
        QCOMPARE(read_xlsx_preview(pkg).text, QString("Sheet: S\ns\ts"));

        // The sheet is read only up to row 150: a broken tail after it is never parsed.
        MemoryPartSource pkg2;
        // Row 151, an extra row and stray "<<<" all lie after row 150, so reading stops first.
        for (const auto &[name, data] :
             fixtures::xlsx({{"S", fixtures::inline_rows(151, 1) + "<row><c><v>1</v></c></row><<<"}}))
            pkg2.parts.insert(name, data);
        QVERIFY(read_xlsx_preview(pkg2).text.endsWith("150 baris × 30 kolom ..."));
        // A repeated slide is read once and shown for each mention.
        MemoryPartSource pkg3;
        for (const auto &[name, data] : fixtures::pptx({fixtures::p_sp({"sama"})}))
            pkg3.parts.insert(name, data);
        // Three slide ids all point to rId5, so the same slide is counted three times.
        pkg3.parts.insert("ppt/presentation.xml",
                          QString("<p:presentation xmlns:p=\"%1\" xmlns:r=\"%2\"><p:sldIdLst>%3</p:sldIdLst></p:presentation>")
                              .arg(fixtures::P_NS, fixtures::R_NS, QString("<p:sldId r:id=\"rId5\"/>").repeated(3))
                              .toUtf8());
        const auto slides = read_pptx_preview(pkg3);
        QCOMPARE(slides.slide_count, 3);
        QCOMPARE(slides.text.count("sama"), 3);
    }
};

QTEST_MAIN(TestPreviewDocuments)
#include "test_preview_documents.moc"
