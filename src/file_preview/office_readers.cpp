/*
 * Extracts plain text from Office Open XML packages for the preview: DOCX paragraphs and tables,
 * the first XLSX sheet, and the text of each PPTX slide. A PartSource (a libzip archive opened
 * from a file or a buffer, or an in-memory map of parts) opens named parts as PartStreams. XmlPart
 * wraps such a stream in a PartDevice and a namespace-aware QXmlStreamReader; it tracks element
 * depth and turns read errors, bad XML and DTDs into thrown Errors. Each reader finds its main
 * part through the package's root relationships and follows relationship ids to further parts. It
 * walks tokens with depth markers that record where each element of interest opened, while every
 * byte read is charged to the source against MAX_PACKAGE_READ_BYTES.
 */
#include "file_preview/office_readers.h"

#include <QDate>
#include <QFile>
#include <QTime>
#include <QIODevice>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QXmlStreamReader>
#include <zip.h>

#include <cmath>
#include <limits>
#include <optional>

#include "files/error.h"
#include "files/os_support.h"

namespace kelvarin::file_preview {

namespace {

QString zip_error_text(zip_error_t *error)
{
    // The message libzip gives for the error, taken in the local 8-bit encoding.
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// A part read straight out of the archive; the libzip file handle belongs to the stream and is
// closed in its destructor.
class ZipStream : public PartStream {
public:
    explicit ZipStream(zip_file_t *file, QString name) : file_(file), name_(std::move(name)) {}
    ~ZipStream() override { zip_fclose(file_); }
    qint64 read(char *buffer, qint64 size) override
    {
        // A negative count from libzip is a read failure and becomes an Error naming the part; a
        // count of 0 is the end of the part.
        const zip_int64_t n = zip_fread(file_, buffer, zip_uint64_t(size));
        if (n < 0)
            throw Error(QStringLiteral("Bagian %1 rusak (libzip: %2)")
                            .arg(name_, zip_error_text(zip_file_get_error(file_))));
        return n;
    }

private:
    zip_file_t *file_;
    QString name_;
};

// A part served from bytes held in memory, read from the start.
class MemoryStream : public PartStream {
public:
    explicit MemoryStream(QByteArray data) : data_(std::move(data)) {}
    qint64 read(char *buffer, qint64 size) override
    {
        // Copies at most what remains; once pos_ reaches the end, n is 0 and the reader sees the
        // end of the part.
        const qint64 n = std::min<qint64>(size, data_.size() - pos_);
        memcpy(buffer, data_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }

private:
    QByteArray data_;
    qint64 pos_ = 0;
};

// Feeds a part to QXmlStreamReader on demand. Errors are kept, not thrown, because they
// would have to unwind through Qt's parser; XmlPart rethrows them after each token.
class PartDevice : public QIODevice {
public:
    // The device opens itself read-only at once, so QXmlStreamReader can read from it without
    // further setup.
    PartDevice(PartSource &source, std::unique_ptr<PartStream> stream)
        : source_(source), stream_(std::move(stream))
    {
        open(QIODevice::ReadOnly);
    }
    // Sequential, so the parser neither seeks nor relies on a size; a part stream only reads
    // forward.
    bool isSequential() const override { return true; }
    const QString &failure() const { return failure_; }

protected:
    // Once a failure is recorded, every later call returns -1, and XmlPart::next reports the saved
    // message. Each successful read is charged to the package, so a charge over the limit is
    // caught here like a read error.
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (!failure_.isEmpty())
            return -1;
        try {
            const qint64 n = stream_->read(data, maxlen);
            source_.charge(n);
            return n;
        } catch (const Error &e) {
            failure_ = e.message();
            return -1;
        }
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    PartSource &source_;
    std::unique_ptr<PartStream> stream_;
    QString failure_;
};

// One XML part read token by token; throws on malformed XML, a DTD, or a read failure.
class XmlPart {
public:
    // Opening the part throws from the constructor when it is missing. Namespace processing makes
    // name() the local name, whatever prefix the document uses, and gives rel_attr the namespace
    // URI to check.
    XmlPart(PartSource &source, const QString &name)
        : name_(name), device_(source, source.open(name)), xml_(&device_)
    {
        xml_.setNamespaceProcessing(true);
    }

    QXmlStreamReader::TokenType next()
    {
        // The device failure is checked before hasError, so a failed read reports its own message
        // rather than the parser's reaction to the cut-off input.
        const auto type = xml_.readNext();
        if (!device_.failure().isEmpty())
            throw Error(device_.failure());
        if (xml_.hasError())
            throw Error(QStringLiteral("XML pada bagian %1 rusak: %2 (baris %3)")
                            .arg(name_, xml_.errorString(), QString::number(xml_.lineNumber())));
        // A document carrying a DTD is refused as a whole as soon as the token appears.
        if (type == QXmlStreamReader::DTD)
            throw Error(QStringLiteral("Bagian %1 memuat DTD; dokumen ditolak.").arg(name_));
        // Depth counts start elements, so during a StartElement depth() is that element's own
        // depth: 1 for the root, 2 for its children. The walkers read it again at the matching
        // EndElement, before ended().
        if (type == QXmlStreamReader::StartElement)
            ++depth_;
        return type;
    }
    // Call after handling an EndElement.
    void ended() { --depth_; }
    int depth() const { return depth_; }
    QXmlStreamReader &xml() { return xml_; }

    // Matches the local name only, in any namespace; the first match wins, and a missing attribute
    // gives an empty string.
    QString attr(QStringView local) const
    {
        for (const auto &a : xml_.attributes())
            if (a.name() == local)
                return a.value().toString();
        return {};
    }
    // A relationship id attribute (r:id), whatever prefix the document gives it.
    QString rel_attr(QStringView local) const
    {
        // A namespace URI containing "relationships" is taken as the relationships namespace; an
        // unprefixed attribute has no namespace and so never matches.
        for (const auto &a : xml_.attributes())
            if (a.name() == local && a.namespaceUri().contains(u"relationships"))
                return a.value().toString();
        return {};
    }

private:
    QString name_;
    PartDevice device_;
    QXmlStreamReader xml_;
    int depth_ = 0;
};

// Keeps text at most MAX_CELL_CHARS long. If the cap were 10 and text held 8, only the first 2
// characters of more would be added; once full, further pieces are dropped.
void append_capped(QString &text, QStringView more)
{
    if (text.size() >= MAX_CELL_CHARS)
        return;
    text += more.left(MAX_CELL_CHARS - text.size());
}

// Drops empty and "." segments and lets ".." remove the previous segment, never going above the
// package root. "word/../media/./a.png" gives "media/a.png", "../../x" gives "x", and a leading
// slash vanishes with its empty segment.
QString normalize_part(const QString &path)
{
    QStringList out;
    for (const auto &seg : path.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == u".")
            continue;
        if (seg == u"..") {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out.join(u'/');
}

// A relationship target, relative to the folder of the part that names it.
QString resolve_target(const QString &part, const QString &target)
{
    // An absolute target counts from the package root; its leading slash is dropped along with the
    // empty segment.
    if (target.startsWith(u'/'))
        return normalize_part(target);
    const int slash = part.lastIndexOf(u'/');
    // A relative target is joined to the naming part's folder: part "xl/workbook.xml" and target
    // "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml". For the root part "" the folder is
    // empty.
    return normalize_part((slash >= 0 ? part.left(slash + 1) : QString()) + target);
}

struct Rel {
    QString type;
    QString target;  // resolved part name; empty for external targets
};

// A part's relationships live in "_rels/<name>.rels" in its folder. For "xl/workbook.xml" that is
// "xl/_rels/workbook.xml.rels", and for the empty name it is "_rels/.rels", the package's root
// relationships. A part without that file has no relationships: an empty hash, not an error.
QHash<QString, Rel> read_rels(PartSource &pkg, const QString &part)
{
    const int slash = part.lastIndexOf(u'/');
    const QString dir = slash >= 0 ? part.left(slash + 1) : QString();
    const QString rels_name = dir + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
    QHash<QString, Rel> rels;
    if (!pkg.exists(rels_name))
        return rels;
    XmlPart x(pkg, rels_name);
    while (!x.xml().atEnd()) {
        const auto t = x.next();
        if (t == QXmlStreamReader::StartElement && x.xml().name() == u"Relationship") {
            Rel r;
            r.type = x.attr(u"Type");
            // External targets such as links keep an empty target, so they are never opened as
            // parts; TargetMode is compared without case.
            if (x.attr(u"TargetMode").compare(u"External", Qt::CaseInsensitive) != 0)
                r.target = resolve_target(part, x.attr(u"Target"));
            // Keyed by Id; a later relationship with the same Id replaces the earlier one.
            rels.insert(x.attr(u"Id"), r);
        } else if (t == QXmlStreamReader::EndElement) {
            x.ended();
        }
    }
    return rels;
}

// The root relationship whose type ends in "/officeDocument" and whose target is internal names
// the main part; without one, the format's usual path is used.
QString main_part(PartSource &pkg, const QString &fallback)
{
    const auto rels = read_rels(pkg, QString());
    for (const auto &r : rels)
        if (r.type.endsWith(u"/officeDocument") && !r.target.isEmpty())
            return r.target;
    return fallback;
}

// ---------------------------------------------------------------- DOCX

bool docx_skipped(QStringView n)
{
    // Elements whose whole subtree is left out of the text: properties, drawings and embedded
    // objects, text boxes, deleted and moved-away text, field instructions, equations and note
    // references. The match is on the local name only.
    static const QSet<QString> names = {
        "pPr", "rPr", "tblPr", "tblGrid", "trPr", "tcPr", "sectPr", "drawing", "pict",
        "object", "txbxContent", "AlternateContent", "del", "delText", "instrText",
        "moveFrom", "oMath", "oMathPara", "footnoteReference", "endnoteReference",
    };
    return names.contains(n.toString());
}

}  // namespace

// A running total of bytes read from all parts of this package. The read that takes it past
// MAX_PACKAGE_READ_BYTES throws, and the message states the limit in whole MB.
void PartSource::charge(qint64 bytes)
{
    spent_ += bytes;
    if (spent_ > MAX_PACKAGE_READ_BYTES)
        throw Error(QStringLiteral("Isi dokumen melebihi batas baca %1 MB.")
                        .arg(MAX_PACKAGE_READ_BYTES / (1024 * 1024)));
}

std::unique_ptr<ZipPartSource> ZipPartSource::open_file(const QString &path)
{
    int code = 0;
    // zip_open reports failure only as an error code, which is turned into libzip's text through a
    // temporary zip_error_t that is released before throwing.
    zip_t *zip = zip_open(c_library_path(path).constData(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw Error(QStringLiteral("Bukan paket dokumen yang valid (libzip: %1)").arg(text));
    }
    // The archive handle passes to the ZipPartSource; a package opened from a file needs no buffer
    // of its own.
    return std::unique_ptr<ZipPartSource>(new ZipPartSource(zip, {}));
}

std::unique_ptr<ZipPartSource> ZipPartSource::open_buffer(const QByteArray &data)
{
    zip_error_t error;
    zip_error_init(&error);
    // libzip reads the buffer for the archive's whole life without taking it over (freep 0). So
    // the bytes get a buffer of their own through detach, and keep is moved into the source, which
    // leaves its data where libzip points.
    QByteArray keep = data;
    keep.detach();
    zip_source_t *src = zip_source_buffer_create(keep.constData(), zip_uint64_t(keep.size()), 0,
                                                 &error);
    zip_t *zip = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!zip) {
        // When zip_open_from_source fails, the source is still the caller's to free; on success
        // the archive owns it.
        if (src)
            zip_source_free(src);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw Error(QStringLiteral("Bukan paket dokumen yang valid (libzip: %1)").arg(text));
    }
    zip_error_fini(&error);
    return std::unique_ptr<ZipPartSource>(new ZipPartSource(zip, std::move(keep)));
}

ZipPartSource::~ZipPartSource()
{
    // Discarding closes the archive without writing anything, as it was opened read-only.
    zip_discard(static_cast<zip_t *>(zip_));
}

bool ZipPartSource::exists(const QString &name)
{
    // exists and open both look names up without case, so a relationship target that differs in
    // case from the stored name still finds its part.
    return zip_name_locate(static_cast<zip_t *>(zip_), name.toUtf8().constData(), ZIP_FL_NOCASE) >=
           0;
}

std::unique_ptr<PartStream> ZipPartSource::open(const QString &name)
{
    auto *zip = static_cast<zip_t *>(zip_);
    const zip_int64_t index = zip_name_locate(zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        throw Error(QStringLiteral("Bagian dokumen tidak ditemukan: %1").arg(name));
    zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(index), 0);
    if (!file)
        throw Error(QStringLiteral("Bagian %1 tidak dapat dibuka (libzip: %2)")
                        .arg(name, zip_error_text(zip_get_error(zip))));
    return std::make_unique<ZipStream>(file, name);
}

std::unique_ptr<PartStream> MemoryPartSource::open(const QString &name)
{
    if (!parts.contains(name))
        throw Error(QStringLiteral("Bagian dokumen tidak ditemukan: %1").arg(name));
    // The stream holds the named part's bytes and serves them from the start; a name not in parts
    // throws, as for a zip.
    return std::make_unique<MemoryStream>(parts.value(name));
}

// Walks the main document part once. Direct children of body are paragraphs or tables; any other
// child is skipped. Paragraph text comes from w:t elements plus tab, carriage-return and break
// marks. In a table, each cell's paragraphs are joined by spaces and each row's cells by tabs. The
// result lists the non-blank body paragraphs first and then every table under its own heading, so
// tables come after all the paragraphs, not at their place in the document.
QString read_docx_text(PartSource &pkg)
{
    XmlPart x(pkg, main_part(pkg, QStringLiteral("word/document.xml")));
    auto &xml = x.xml();

    QStringList paragraphs;
    QList<QStringList> tables;
    // skip counts the open elements of a subtree being skipped: it is set to 1 at the subtree's
    // root, raised at each nested start and lowered at each end, so the subtree is over when it is
    // back to 0. The -1 markers hold the depth where each element of interest opened, or -1 while
    // none is open.
    int skip = 0;
    int body = -1, table = -1, row = -1, cell = -1, para = -1, text = -1;
    bool body_para = false;
    QString current;
    QStringList row_cells, cell_paras;

    while (!xml.atEnd()) {
        const auto t = x.next();
        if (t == QXmlStreamReader::StartElement) {
            const int d = x.depth();
            const QStringView n = xml.name();
            // Inside a skipped subtree nothing else is looked at, only its depth.
            if (skip > 0) {
                ++skip;
                continue;
            }
            // Everything before body is passed over; nothing is collected there, so no skipping is
            // needed.
            if (body < 0) {
                if (n == u"body")
                    body = d;
                continue;
            }
            // Any body child but a paragraph or a table is skipped with all its text, a section's
            // properties or a content control among them.
            if (d == body + 1) {
                if (n == u"p") {
                    para = d;
                    body_para = true;
                    current.clear();
                } else if (n == u"tbl") {
                    table = d;
                    tables.append(QStringList());
                } else {
                    skip = 1;
                }
                continue;
            }
            // Inside a paragraph, of a body or of a cell, runs and other wrappers are entered
            // without action, so their w:t, tab and break children are reached at any depth.
            if (para > 0) {
                if (docx_skipped(n))
                    skip = 1;
                else if (n == u"t")
                    text = d;
                else if (n == u"tab" || n == u"ptab")
                    current += u'\t';
                else if (n == u"cr")
                    current += u'\n';
                else if (n == u"noBreakHyphen")
                    current += u'-';
                else if (n == u"br") {
                    // A break with no type, or a textWrapping one, is a line break; a break of any
                    // other type (page or column) adds nothing.
                    const QString type = x.attr(u"type");
                    if (type.isEmpty() || type == u"textWrapping")
                        current += u'\n';
                }
                continue;
            }
            if (table > 0) {
                // Within a table but outside a paragraph, only tr directly under the table, tc
                // directly under that row and p directly under that cell are followed. Other
                // elements are walked through unless docx_skipped names them.
                if (n == u"tbl" || docx_skipped(n)) {
                    skip = 1;  // nested tables are not part of the cell's text
                } else if (n == u"tr" && row < 0 && d == table + 1) {
                    row = d;
                    row_cells.clear();
                } else if (n == u"tc" && row > 0 && cell < 0 && d == row + 1) {
                    cell = d;
                    cell_paras.clear();
                } else if (n == u"p" && cell > 0 && d == cell + 1) {
                    para = d;
                    body_para = false;
                    current.clear();
                }
            }
        } else if (t == QXmlStreamReader::Characters) {
            // Character data counts only when it sits directly in the open w:t, at its depth, and
            // outside any skipped subtree.
            if (skip == 0 && text > 0 && x.depth() == text)
                current += xml.text();
        } else if (t == QXmlStreamReader::EndElement) {
            const int d = x.depth();
            x.ended();
            if (skip > 0) {
                --skip;
                continue;
            }
            // d was read before ended(), so it is the depth of the closing element and matches the
            // marker set at its start.
            if (d == text) {
                text = -1;
            } else if (d == para) {
                para = -1;
                // Blank or whitespace-only body paragraphs are dropped, but cell paragraphs are
                // kept even when empty, so that each still adds a space in the cell join.
                if (body_para) {
                    if (!current.trimmed().isEmpty())
                        paragraphs << current;
                } else {
                    cell_paras << current;
                }
            } else if (d == cell) {
                cell = -1;
                // A cell's paragraphs and line breaks become spaces, so that each row stays one
                // tab-separated line: paragraphs "a" and "b" give the cell "a b".
                QString joined = cell_paras.join(u' ');
                joined.replace(u'\n', u' ');
                row_cells << joined;
            } else if (d == row) {
                row = -1;
                // Nested tables are skipped, so the table opened last is the one this row belongs
                // to.
                tables.last() << row_cells.join(u'\t');
            } else if (d == table) {
                table = -1;
            } else if (d == body) {
                // The end of body ends the walk; nothing after it is read.
                break;
            }
        }
    }

    QStringList lines = paragraphs;
    for (int i = 0; i < tables.size(); ++i) {
        // Each table is numbered from 1 and preceded by a blank line.
        lines << QStringLiteral("\n[Tabel %1]").arg(i + 1);
        lines << tables[i];
    }
    return lines.join(u'\n');
}

// ---------------------------------------------------------------- XLSX

namespace {

// A cell before shared strings and number formats are applied. Shared holds an index into the
// shared string table and Text holds its own text. A number with a style also keeps its stored
// form, so it can be rewritten as a date.
struct Cell {
    enum Kind { Empty, Text, Shared } kind = Empty;
    QString text;
    int shared = -1;
    int style = -1;       // index into the workbook's cell formats, for numbers only
    QString number;       // the stored number, for numbers only
};

// "AB12" → 28; 0 when the reference has no letters.
int column_of(QStringView ref)
{
    // Letters count in base 26 without a zero digit: "A" is 1, "Z" is 26, "AA" is 27, and "AB12"
    // is 1 × 26 + 2 = 28. Counting stops at the first character that is not a letter.
    int col = 0;
    for (QChar c : ref) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            col = col * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z')
            col = col * 26 + (u - 'a' + 1);
        else
            break;
        // The cap keeps a long run of letters from overflowing int; such a column lies beyond any
        // column limit anyway.
        if (col > 1'000'000)
            return 1'000'000;
    }
    return col;
}

// Rewrites a stored number for display; text that does not parse is kept as stored, and an empty
// value stays empty.
QString number_text(const QString &raw)
{
    const QString v = raw.trimmed();
    if (v.isEmpty())
        return v;
    bool ok = false;
    // Integers without a point or an exponent go through qlonglong, so "007" shows as "7"; one too
    // large for qlonglong stays as written.
    if (!v.contains(u'.') && !v.contains(u'e', Qt::CaseInsensitive)) {
        const qlonglong n = v.toLongLong(&ok);
        return ok ? QString::number(n) : v;
    }
    // Other numbers parse as double. A whole value below 1e16 gets ".0", so "3E0" shows as "3.0";
    // anything else takes the shortest form that reads back the same, such as "0.1". Infinite and
    // unparseable values are kept as stored.
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return v;
    if (d == std::floor(d) && std::fabs(d) < 1e16)
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Texts of the given shared-string indices, reading the table only up to the last one needed.
QHash<int, QString> read_shared_strings(PartSource &pkg, const QString &part, const QSet<int> &wanted)
{
    // With no wanted index, the package is not touched at all, so a sheet without shared-string
    // cells needs no table.
    QHash<int, QString> found;
    if (wanted.isEmpty())
        return found;
    int last = 0;
    for (int i : wanted)
        last = std::max(last, i);
    // A sheet that refers to shared strings needs the table; a missing part throws rather than
    // showing empty cells.
    if (part.isEmpty() || !pkg.exists(part))
        throw Error(QStringLiteral("Tabel shared strings tidak ditemukan."));
    XmlPart x(pkg, part);
    auto &xml = x.xml();
    int index = -1, si = -1, text = -1, skip = 0;
    QString current;
    while (!xml.atEnd()) {
        const auto t = x.next();
        if (t == QXmlStreamReader::StartElement) {
            if (skip > 0) {
                ++skip;
            } else if (x.depth() == 2 && xml.name() == u"si") {
                // Only si elements at depth 2, children of the table's root, are counted, so index
                // n is the table's n-th entry, counted from 0.
                si = x.depth();
                ++index;
                current.clear();
            } else if (si > 0 && (xml.name() == u"rPh" || xml.name() == u"phoneticPr")) {
                // Phonetic runs and their settings are skipped, so that only the base text is
                // kept.
                skip = 1;
            } else if (si > 0 && xml.name() == u"t") {
                text = x.depth();
            }
        } else if (t == QXmlStreamReader::Characters) {
            // A t at any depth under si counts, so the runs of a rich-text entry concatenate; only
            // wanted entries are collected, capped at MAX_CELL_CHARS.
            if (skip == 0 && text > 0 && x.depth() == text && wanted.contains(index))
                append_capped(current, xml.text());
        } else if (t == QXmlStreamReader::EndElement) {
            const int d = x.depth();
            x.ended();
            if (skip > 0) {
                --skip;
            } else if (d == text) {
                text = -1;
            } else if (d == si) {
                si = -1;
                if (wanted.contains(index))
                    found.insert(index, current);
                // Reading stops after the entry with the highest wanted index; the rest of the
                // table is never parsed.
                if (index >= last)
                    break;
            }
        }
    }
    // Every wanted index must have been found; an index past the table's end throws naming it.
    for (int i : wanted)
        if (!found.contains(i))
            throw Error(QStringLiteral("Shared string nomor %1 tidak ada di workbook.").arg(i));
    return found;
}

// What a number format makes of a number: a plain number, a date, a time of day, both,
// or a duration in hours ("[h]:mm:ss").
enum class DateForm { None, Date, Time, DateTime, Duration };

// Reads the date and time codes of a format code's first section. Quoted text, escaped
// characters, fill and padding characters and bracketed colours or locales are not codes.
DateForm date_form_of_code(const QString &code)
{
    // Runs in two passes: the first collects the date and time letters in order, and the second
    // decides whether each letter means a date or a time.
    bool date = false, time = false, duration = false;
    // Letters of date/time codes in order, to tell minutes ("m" after "h" or before "s")
    // from months.
    QString codes;
    const qsizetype n = code.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = code[i];
        if (c == u';')
            break;
        // A quoted literal is skipped up to its closing quote; a quote that never closes ends the
        // scan.
        if (c == u'"') {
            const qsizetype close = code.indexOf(u'"', i + 1);
            i = close < 0 ? n : close;
            continue;
        }
        // A backslash escape, and _ or * with its padding or fill character, each take the next
        // character, which is skipped as a literal: "\d" shows a d, not a day.
        if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
            continue;
        }
        // Bracketed text is skipped: colours, conditions, locales. Elapsed-time codes such as [h]
        // or [mm] are the exception: they mark a duration and add their letter, so that minutes
        // can still be told from months.
        if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            const QString inner = code.mid(i + 1, (close < 0 ? n : close) - i - 1).toLower();
            static const QSet<QString> elapsed = {"h", "hh", "m", "mm", "s", "ss"};
            if (elapsed.contains(inner)) {
                duration = true;
                codes += inner[0];
            }
            i = close < 0 ? n : close;
            continue;
        }
        // AM/PM is taken as one unit, because its M letters would otherwise count as month codes.
        if (code.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0) {
            time = true;
            i += 4;
            continue;
        }
        if (code.mid(i, 3).compare(u"A/P", Qt::CaseInsensitive) == 0) {
            time = true;
            i += 2;
            continue;
        }
        if (code.mid(i, 7).compare(u"General", Qt::CaseInsensitive) == 0) {
            i += 6;
            continue;
        }
        // The remaining y, d, m, h and s letters are collected in lower case; other characters are
        // ignored.
        const QChar l = c.toLower();
        if (l == u'y' || l == u'd' || l == u'm' || l == u'h' || l == u's')
            codes += l;
    }
    // y and d mean a date, h and s a time. A run of m is a minute when it follows an h or precedes
    // an s, and a month otherwise: "yyyy-mm-dd" has months, while "hh:mm" and "mm:ss" have
    // minutes.
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const QChar c = codes[i];
        if (c == u'y' || c == u'd') {
            date = true;
        } else if (c == u'h' || c == u's') {
            time = true;
        } else if (c == u'm') {
            qsizetype a = i, b = i;
            while (a > 0 && codes[a - 1] == u'm')
                --a;
            while (b + 1 < codes.size() && codes[b + 1] == u'm')
                ++b;
            // Only the letter just before the run and just after it decide: codes "hms" give a
            // minute, codes "dmy" a month.
            const bool minute = (a > 0 && codes[a - 1] == u'h') ||
                                (b + 1 < codes.size() && codes[b + 1] == u's');
            (minute ? time : date) = true;
            i = b;
        }
    }
    // A duration wins only without a date code: "[h]:mm:ss" is a Duration, while "d [h]" has both
    // a date and an hour and is DateTime.
    if (duration && !date)
        return DateForm::Duration;
    if (date && time)
        return DateForm::DateTime;
    if (date)
        return DateForm::Date;
    if (time)
        return DateForm::Time;
    return DateForm::None;
}

DateForm date_form_of_builtin(int id)
{
    // Built-in format ids, used when the workbook defines no code of its own for the id; any id
    // not listed here is a plain number.
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 50 && id <= 58))
        return DateForm::Date;  // 27-31 and 50-58 are the East Asian date formats
    if ((id >= 18 && id <= 21) || id == 45 || id == 47)
        return DateForm::Time;
    if (id == 22)
        return DateForm::DateTime;
    if (id == 46)
        return DateForm::Duration;
    return DateForm::None;
}

struct WorkbookStyles {
    QList<int> cell_formats;   // number format id of each cell format, by index
    QHash<int, QString> codes; // the workbook's own format codes
    bool date1904 = false;

    DateForm form_of(int style) const
    {
        // A style index outside the cell formats that were read, including -1, leaves the number a
        // number.
        if (style < 0 || style >= cell_formats.size())
            return DateForm::None;
        const int id = cell_formats[style];
        // A code the workbook defines for an id comes before the built-in meaning of the same id.
        const auto custom = codes.constFind(id);
        if (custom != codes.constEnd())
            return date_form_of_code(*custom);
        return date_form_of_builtin(id);
    }
};

WorkbookStyles read_styles(PartSource &pkg, const QString &part)
{
    WorkbookStyles styles;
    // Without a styles part there are no cell formats, and every number stays a number.
    if (part.isEmpty() || !pkg.exists(part))
        return styles;
    XmlPart x(pkg, part);
    auto &xml = x.xml();
    int cell_xfs = -1;
    while (!xml.atEnd()) {
        const auto t = x.next();
        if (t == QXmlStreamReader::StartElement) {
            const QStringView n = xml.name();
            // numFmt is taken wherever it appears; an id that does not parse is left out.
            if (n == u"numFmt") {
                bool ok = false;
                const int id = x.attr(u"numFmtId").toInt(&ok);
                if (ok)
                    styles.codes.insert(id, x.attr(u"formatCode"));
            } else if (n == u"cellXfs") {
                // Only xf elements directly inside cellXfs count, in order, so a cell's s
                // attribute indexes the right one. An xf without a readable numFmtId counts as
                // format 0.
                cell_xfs = x.depth();
            } else if (n == u"xf" && cell_xfs > 0 && x.depth() == cell_xfs + 1) {
                // An xf elsewhere, such as in cellStyleXfs, is not taken, because cell_xfs is only
                // set inside cellXfs.
                styles.cell_formats.append(x.attr(u"numFmtId").toInt());
            }
        } else if (t == QXmlStreamReader::EndElement) {
            // The depth is checked before ended(), so it is still the closing element's depth.
            if (x.depth() == cell_xfs)
                cell_xfs = -1;
            x.ended();
        }
    }
    return styles;
}

// A stored serial day number as the format shows it: "2024-01-15", "13:45:00",
// "2024-01-15 13:45:00" or "36:00:00"; nothing for a number no calendar holds.
std::optional<QString> serial_date_text(const QString &raw, DateForm form, bool date1904)
{
    bool ok = false;
    // A date's serial number counts days; its fraction is the time of day.
    const double serial = raw.trimmed().toDouble(&ok);
    // Up to 9999-12-31, the last day the workbooks know.
    if (!ok || !std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return std::nullopt;
    // Rounded to the whole second before it is split, so 0.999999999 days becomes 86400 seconds:
    // the next day at 00:00:00, not 23:59:59.
    qint64 seconds = std::llround(serial * 86400.0);
    // Hours are not wrapped into days: a serial of 1.5 is 129600 seconds, shown as "36:00:00".
    if (form == DateForm::Duration) {
        const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
        return QStringLiteral("%1:%2:%3").arg(QString::number(h).rightJustified(2, u'0'),
                                              QString::number(m).rightJustified(2, u'0'),
                                              QString::number(s).rightJustified(2, u'0'));
    }
    // After the modulo, seconds is below 86400, so the time stays within one day.
    qint64 days = seconds / 86400;
    seconds %= 86400;
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    QDate date;
    // In the 1904 system, serial 0 is 1904-01-01. In the 1900 system, from day 60 on, 45306 counts
    // from 1899-12-30 to 2024-01-15, while serial 1 counts from 1899-12-31 to 1900-01-01.
    if (date1904)
        date = QDate(1904, 1, 1).addDays(days);
    else if (days < 60)
        // The 1900 system counts a 29 February 1900 that never was; days before it start
        // one day later.
        date = QDate(1899, 12, 31).addDays(days);
    else
        date = QDate(1899, 12, 30).addDays(days);
    const QString date_text = date.toString(QStringLiteral("yyyy-MM-dd"));
    const QString time_text = time.toString(QStringLiteral("HH:mm:ss"));
    // DateForm::None is filtered out before any call, so the default case only completes the
    // switch.
    switch (form) {
    case DateForm::Date: return date_text;
    case DateForm::Time: return time_text;
    case DateForm::DateTime: return date_text + u' ' + time_text;
    default: return std::nullopt;
    }
}

}  // namespace

SheetPreview read_xlsx_preview(PartSource &pkg)
{
    // Reads the workbook part for the date system and the first sheet, then the first sheet's
    // cells up to SHEET_MAX_ROWS by SHEET_MAX_COLUMNS. It then applies date formats and shared
    // strings, and returns a "Sheet:" heading followed by one tab-separated line per row.
    const QString workbook = main_part(pkg, QStringLiteral("xl/workbook.xml"));
    const auto rels = read_rels(pkg, workbook);

    SheetPreview result;
    QString first_title, first_rid;
    bool date1904 = false;
    {
        XmlPart x(pkg, workbook);
        while (!x.xml().atEnd()) {
            const auto t = x.next();
            // date1904 accepts "1" or "true" in any case; any other value keeps the 1900 system.
            if (t == QXmlStreamReader::StartElement && x.xml().name() == u"workbookPr") {
                const QString v = x.attr(u"date1904");
                date1904 = v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
            } else if (t == QXmlStreamReader::StartElement && x.xml().name() == u"sheet") {
                // Only the first sheet element in document order gives the title and the
                // relationship id, but every sheet is counted.
                if (result.sheet_count == 0) {
                    first_title = x.attr(u"name");
                    first_rid = x.rel_attr(u"id");
                }
                ++result.sheet_count;
            } else if (t == QXmlStreamReader::EndElement) {
                x.ended();
            }
        }
    }
    if (result.sheet_count == 0)
        throw Error(QStringLiteral("Workbook tidak memiliki sheet."));
    // An unknown id, or an external relationship, leaves the target empty, and that is reported as
    // a missing sheet.
    const Rel sheet_rel = rels.value(first_rid);
    if (sheet_rel.target.isEmpty())
        throw Error(QStringLiteral("Sheet \"%1\" tidak ditemukan di dalam workbook.").arg(first_title));
    if (sheet_rel.type.endsWith(u"/chartsheet"))
        throw Error(QStringLiteral("Sheet pertama \"%1\" adalah chart sheet, bukan lembar kerja.")
                        .arg(first_title));
    QString shared_part, styles_part;
    // The shared strings and styles parts are found by relationship type among the workbook's
    // relationships.
    for (const auto &r : rels) {
        if (r.type.endsWith(u"/sharedStrings"))
            shared_part = r.target;
        else if (r.type.endsWith(u"/styles"))
            styles_part = r.target;
    }
    // Without a relationship, the usual styles path is tried; read_styles tolerates its absence.
    if (styles_part.isEmpty())
        styles_part = QStringLiteral("xl/styles.xml");
    // The usual shared strings path is used only when it exists; otherwise read_shared_strings
    // throws only if some cell needs it.
    if (shared_part.isEmpty() && pkg.exists(QStringLiteral("xl/sharedStrings.xml")))
        shared_part = QStringLiteral("xl/sharedStrings.xml");

    QList<QList<Cell>> rows;
    bool limited = false;
    {
        XmlPart x(pkg, sheet_rel.target);
        auto &xml = x.xml();
        // The depth markers work as in the DOCX walk. row_number is the 1-based number of the
        // current row; next_col is the column for a cell without a reference, and col is the
        // current cell's column.
        int data = -1, row = -1, cell = -1, value = -1, inline_text = -1, skip = 0;
        int row_number = 0, next_col = 1, col = 0;
        QString type, raw;
        int style = -1;
        QList<Cell> cells;
        while (!xml.atEnd() && !limited) {
            const auto t = x.next();
            if (t == QXmlStreamReader::StartElement) {
                const int d = x.depth();
                const QStringView n = xml.name();
                if (skip > 0) {
                    ++skip;
                } else if (data < 0) {
                    if (n == u"sheetData")
                        data = d;
                } else if (row < 0 && d == data + 1 && n == u"row") {
                    row = d;
                    bool ok = false;
                    // The r attribute is used only when it moves forward, capped at 2^30; a
                    // missing, repeated or backward r just counts on from the previous row.
                    const qlonglong r = x.attr(u"r").toLongLong(&ok);
                    row_number = (ok && r > row_number) ? int(std::min<qlonglong>(r, 1 << 30))
                                                        : row_number + 1;
                    // Empty rows fill any gap up to the limit: after row 2, a row with r="5" first
                    // adds two empty rows for rows 3 and 4.
                    while (rows.size() < std::min(row_number - 1, SHEET_MAX_ROWS))
                        rows.append(QList<Cell>());
                    // A row past the limit ends the walk before any of its cells, and the preview
                    // notes the cut.
                    if (row_number > SHEET_MAX_ROWS) {
                        limited = true;
                        break;
                    }
                    cells.clear();
                    next_col = 1;
                } else if (row > 0 && cell < 0 && d == row + 1 && n == u"c") {
                    const QString ref = x.attr(u"r");
                    // A cell's column comes from its reference's letters, at least 1, so "C7" is
                    // column 3; a cell without a reference takes the column after the previous
                    // cell.
                    col = ref.isEmpty() ? next_col : std::max(column_of(ref), 1);
                    next_col = col + 1;
                    // A cell past the column limit is skipped whole, yet next_col still moves past
                    // it.
                    if (col > SHEET_MAX_COLUMNS) {
                        skip = 1;
                    } else {
                        cell = d;
                        type = x.attr(u"t");
                        bool style_ok = false;
                        style = x.attr(u"s").toInt(&style_ok);
                        if (!style_ok)
                            style = -1;
                        raw.clear();
                    }
                } else if (cell > 0 && n == u"v" && d == cell + 1) {
                    // v directly inside the cell holds its stored value, which for a formula is
                    // the last result.
                    value = d;
                } else if (cell > 0 && (n == u"rPh" || n == u"f")) {
                    // Formulas and phonetic runs are skipped, so that only the stored value and
                    // the base text reach raw.
                    skip = 1;
                } else if (cell > 0 && n == u"t" && d > cell + 1) {
                    // A t deeper in the cell holds inline string text; each of its runs adds to
                    // raw.
                    inline_text = d;
                }
            } else if (t == QXmlStreamReader::Characters) {
                const int d = x.depth();
                // Text in v or in an inline t is appended to raw, capped at MAX_CELL_CHARS.
                if (skip == 0 && ((value > 0 && d == value) || (inline_text > 0 && d == inline_text)))
                    append_capped(raw, xml.text());
            } else if (t == QXmlStreamReader::EndElement) {
                const int d = x.depth();
                x.ended();
                if (skip > 0) {
                    --skip;
                } else if (d == value) {
                    value = -1;
                } else if (d == inline_text) {
                    inline_text = -1;
                } else if (d == cell) {
                    cell = -1;
                    Cell c;
                    // For type "s", raw is an index into the shared strings. A non-numeric,
                    // non-empty value throws, and an empty one leaves the cell empty.
                    if (type == u"s") {
                        bool ok = false;
                        const int i = raw.trimmed().toInt(&ok);
                        if (ok && i >= 0) {
                            c.kind = Cell::Shared;
                            c.shared = i;
                        } else if (!raw.isEmpty()) {
                            throw Error(QStringLiteral("Nilai shared string tidak sah: %1").arg(raw));
                        }
                    } else if (!raw.isEmpty()) {
                        c.kind = Cell::Text;
                        // A boolean is "True" only for a stored 1; any other value shows as
                        // "False".
                        if (type == u"b")
                            c.text = raw.trimmed() == u"1" ? QStringLiteral("True")
                                                           : QStringLiteral("False");
                        else if (type.isEmpty() || type == u"n") {
                            // A number is rewritten by number_text, and with a style its stored
                            // form is kept for the date check.
                            c.text = number_text(raw);
                            if (style >= 0) {
                                c.style = style;
                                c.number = raw;
                            }
                        }
                        else
                            c.text = raw;  // str, inlineStr, e, d
                    }
                    // Empty cells fill the row up to this cell's column. A cell whose column is
                    // already filled, by an out-of-order or repeated reference, replaces the
                    // earlier cell: after C, a cell A takes the empty slot at index 0.
                    while (cells.size() < col - 1)
                        cells.append(Cell());
                    if (cells.size() == col - 1)
                        cells.append(c);
                    else
                        cells[col - 1] = c;
                } else if (d == row) {
                    row = -1;
                    // The row that reaches the limit is kept, and limited then ends the walk after
                    // it.
                    rows.append(cells);
                    if (row_number >= SHEET_MAX_ROWS)
                        limited = true;
                } else if (d == data) {
                    // The end of sheetData ends the reading; anything after it in the sheet is not
                    // parsed.
                    break;
                }
            }
        }
    }

    // Numbers whose cell format is a date or time read as dates and times.
    bool styled = false;
    // The styles part is read only when some number cell has a style.
    for (const auto &r : rows)
        for (const auto &c : r)
            styled = styled || c.style >= 0;
    if (styled) {
        WorkbookStyles styles = read_styles(pkg, styles_part);
        styles.date1904 = date1904;
        for (auto &r : rows) {
            for (auto &c : r) {
                const DateForm form = styles.form_of(c.style);
                // A number with a plain format, or with a serial that no calendar holds, keeps the
                // text number_text gave it.
                if (form == DateForm::None)
                    continue;
                if (const auto text = serial_date_text(c.number, form, styles.date1904))
                    c.text = *text;
            }
        }
    }

    // Only the indices that cells refer to are requested, so the shared string table is read no
    // further than the highest one.
    QSet<int> wanted;
    for (const auto &r : rows)
        for (const auto &c : r)
            if (c.kind == Cell::Shared)
                wanted.insert(c.shared);
    const auto shared = read_shared_strings(pkg, shared_part, wanted);

    QStringList lines;
    lines << QStringLiteral("Sheet: %1").arg(first_title);
    for (const auto &r : rows) {
        QStringList texts;
        // Every wanted index was found, or read_shared_strings threw, so value() here always has a
        // text for a Shared cell.
        for (const auto &c : r)
            texts << (c.kind == Cell::Shared ? shared.value(c.shared) : c.text);
        lines << texts.join(u'\t');
    }
    // The note follows the rows and gives both limits.
    if (limited)
        lines << QStringLiteral("\n... preview dibatasi %1 baris × %2 kolom ...")
                     .arg(SHEET_MAX_ROWS)
                     .arg(SHEET_MAX_COLUMNS);
    result.text = lines.join(u'\n');
    return result;
}

// ---------------------------------------------------------------- PPTX

namespace {

// Collects a slide's text shape by shape, in tree order: cSld at depth 2, then spTree, sp, txBody
// and p. The runs and breaks of each paragraph form one line, and each shape's paragraphs are
// joined by line breaks and trimmed. A shape without text adds nothing.
QStringList slide_texts(PartSource &pkg, const QString &part)
{
    XmlPart x(pkg, part);
    auto &xml = x.xml();
    QStringList texts, paras;
    int csld = -1, tree = -1, shape = -1, body = -1, para = -1, text = -1, skip = 0;
    QString current;
    while (!xml.atEnd()) {
        const auto t = x.next();
        if (t == QXmlStreamReader::StartElement) {
            const int d = x.depth();
            const QStringView n = xml.name();
            if (skip > 0) {
                ++skip;
            } else if (csld < 0) {
                // Only cSld directly under the slide's root is used; anything before it is passed
                // over.
                if (n == u"cSld" && d == 2)
                    csld = d;
            } else if (tree < 0) {
                if (n == u"spTree" && d == csld + 1)
                    tree = d;
            } else if (shape < 0) {
                // Only direct children of spTree are looked at; anything that is not a plain shape
                // is skipped whole.
                if (d == tree + 1) {
                    if (n == u"sp") {
                        shape = d;
                        paras.clear();
                        body = -1;
                    } else {
                        skip = 1;  // pictures, tables, charts and groups add nothing
                    }
                }
            } else if (body < 0) {
                // Inside a shape, everything but its txBody is skipped: non-visual properties,
                // geometry and style.
                if (n == u"txBody" && d == shape + 1)
                    body = d;
                else
                    skip = 1;
            } else if (para < 0) {
                // Inside txBody only paragraphs are kept; body properties and list styles are
                // skipped.
                if (n == u"p" && d == body + 1) {
                    para = d;
                    current.clear();
                } else {
                    skip = 1;
                }
            } else if (n == u"pPr" || n == u"rPr" || n == u"endParaRPr") {
                // Paragraph, run and end-of-paragraph properties are skipped. A t at any depth
                // counts, so text in runs and in fields is both kept.
                skip = 1;
            } else if (n == u"t") {
                text = d;
            } else if (n == u"br") {
                current += u'\n';
            }
        } else if (t == QXmlStreamReader::Characters) {
            // Character data counts only directly inside the open t and outside any skipped
            // subtree.
            if (skip == 0 && text > 0 && x.depth() == text)
                current += xml.text();
        } else if (t == QXmlStreamReader::EndElement) {
            const int d = x.depth();
            x.ended();
            if (skip > 0) {
                --skip;
            } else if (d == text) {
                text = -1;
            } else if (d == para) {
                para = -1;
                paras << current;
            } else if (d == body) {
                body = -1;
                const QString s = paras.join(u'\n').trimmed();
                if (!s.isEmpty())
                    texts << s;
                paras.clear();
            } else if (d == shape) {
                shape = -1;
            } else if (d == tree) {
                // The end of spTree ends the walk; the rest of the slide is not read.
                break;
            }
        }
    }
    return texts;
}

}  // namespace

SlidesPreview read_pptx_preview(PartSource &pkg)
{
    // The slide order comes from sldIdLst in the presentation part; each sldId's relationship id
    // is resolved through the presentation's relationships.
    const QString presentation = main_part(pkg, QStringLiteral("ppt/presentation.xml"));
    const auto rels = read_rels(pkg, presentation);
    QStringList slides;
    {
        XmlPart x(pkg, presentation);
        int list = -1;
        while (!x.xml().atEnd()) {
            const auto t = x.next();
            if (t == QXmlStreamReader::StartElement) {
                // Only the first sldIdLst is used, and only its direct sldId children count.
                if (x.xml().name() == u"sldIdLst" && list < 0) {
                    list = x.depth();
                } else if (list > 0 && x.depth() == list + 1 && x.xml().name() == u"sldId") {
                    // An id with no internal target throws, naming the slide's 1-based position in
                    // the list.
                    const QString rid = x.rel_attr(u"id");
                    const Rel r = rels.value(rid);
                    if (r.target.isEmpty())
                        throw Error(QStringLiteral("Slide %1 tidak ditemukan di dalam presentasi.")
                                        .arg(slides.size() + 1));
                    slides << r.target;
                }
            } else if (t == QXmlStreamReader::EndElement) {
                // The depth is compared before ended(), so it is still the closing element's
                // depth.
                if (x.depth() == list)
                    list = -1;
                x.ended();
            }
        }
    }

    // A hostile list may name one slide many times: read each part once.
    QHash<QString, QStringList> seen;
    QStringList lines;
    for (int i = 0; i < slides.size(); ++i) {
        lines << QStringLiteral("\n=== Slide %1 ===").arg(i + 1);
        // A part listed twice is parsed once, and its texts appear again under each of its
        // headings.
        auto it = seen.find(slides[i]);
        if (it == seen.end())
            it = seen.insert(slides[i], slide_texts(pkg, slides[i]));
        lines << *it;
    }
    SlidesPreview result;
    // slide_count counts list entries, repeated parts included; the trim removes the blank line
    // before the first heading.
    result.slide_count = int(slides.size());
    result.text = lines.join(u'\n').trimmed();
    return result;
}

}  // namespace kelvarin::file_preview
