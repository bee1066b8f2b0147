// libFuzzer target for the DOCX, spreadsheet and presentation readers. Built three times,
// once per reader (FUZZ_KIND 0, 1, 2). The first input byte picks the mode: odd = the rest
// is a zip package; even = the rest is the reader's main XML (parts split at 0x01 bytes)
// placed in a fixed package, so the fuzzer reaches the XML handling without fighting CRCs.
#include <cstddef>
#include <cstdint>

#include "file_preview/office_readers.h"
#include "files/error.h"

#ifndef FUZZ_KIND
#error "FUZZ_KIND must be 0 (docx), 1 (xlsx) or 2 (pptx)"
#endif

using namespace kelvarin::file_preview;

namespace {

[[maybe_unused]] const char *RELS_HEAD =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
[[maybe_unused]] const char *REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

[[maybe_unused]] QByteArray rel(const char *id, const char *type, const char *target)
{
    return QByteArray("<Relationship Id=\"") + id + "\" Type=\"" + REL_TYPE + type + "\" Target=\"" +
           target + "\"/>";
}

void fill_package(MemoryPartSource &pkg, const QByteArray &xml)
{
    const QList<QByteArray> parts = xml.split('\x01');
    auto part = [&](int i) { return i < parts.size() ? parts[i] : QByteArray(); };
#if FUZZ_KIND == 0
    pkg.parts.insert("word/document.xml", part(0));
#elif FUZZ_KIND == 1
    pkg.parts.insert("xl/workbook.xml",
                     "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>");
    pkg.parts.insert("xl/_rels/workbook.xml.rels",
                     QByteArray(RELS_HEAD) + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                         rel("rId2", "sharedStrings", "sharedStrings.xml") + "</Relationships>");
    pkg.parts.insert("xl/worksheets/sheet1.xml", part(0));
    pkg.parts.insert("xl/sharedStrings.xml", part(1));
#else
    pkg.parts.insert("ppt/presentation.xml",
                     "<p:presentation xmlns:p=\"p\" xmlns:r=\"http://schemas.openxmlformats.org/"
                     "officeDocument/2006/relationships\"><p:sldIdLst><p:sldId r:id=\"rId1\"/>"
                     "<p:sldId r:id=\"rId2\"/></p:sldIdLst></p:presentation>");
    pkg.parts.insert("ppt/_rels/presentation.xml.rels",
                     QByteArray(RELS_HEAD) + rel("rId1", "slide", "slides/slide1.xml") +
                         rel("rId2", "slide", "slides/slide2.xml") + "</Relationships>");
    pkg.parts.insert("ppt/slides/slide1.xml", part(0));
    pkg.parts.insert("ppt/slides/slide2.xml", part(1));
#endif
}

void run(PartSource &pkg)
{
#if FUZZ_KIND == 0
    (void)read_docx_text(pkg);
#elif FUZZ_KIND == 1
    (void)read_xlsx_preview(pkg);
#else
    (void)read_pptx_preview(pkg);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        if (data[0] & 1) {
            auto pkg = ZipPartSource::open_buffer(rest);
            run(*pkg);
        } else {
            MemoryPartSource pkg;
            fill_package(pkg, rest);
            run(pkg);
        }
    } catch (const kelvarin::Error &) {
        // A refused document is a correct outcome.
    }
    return 0;
}
