/*
 * Tests the batch rename end to end. build_rename_names fills a template for every source item,
 * and the preview and message helpers format what the user sees. _rename_many and run_rename_many
 * then rename real files in a temporary folder and hand note moves to a Notes object through its
 * mover. Name building is checked for numbering, padding, placeholders, brace escapes and
 * refusals. The renames are checked to refuse clashes before anything changes, and to leave each
 * item either renamed or back under its old name with its note after a failure or a stop.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "files/error.h"
#include "files/file_helpers.h"
#include "fileops/multi_rename.h"

using namespace kelvarin;

namespace {

// Returns the message of the Error that fn throws, or the marker "<no error>" when fn returns
// normally. Other exception types are not caught, so they propagate out of the test.
QString error_of(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The default date is fixed at 2024-03-05, so {date} expands to 20240305 in the expectations
// whatever day the tests run.
QStringList names_for(const QStringList &names, const QString &templ, const QString &start,
                      const QString &digits, const QDate &today = QDate(2024, 3, 5))
{
    return build_rename_names(rename_sources(names), templ, start, digits, today);
}

// Stand-in for the notes database: keys are case-folded absolute paths, and a batch moves
// every note at once, replacing what the new keys held, as NotesDatabase::move_many does.
struct Notes {
    // Keys are case-folded, so "A.txt" and "a.txt" in one folder map to the same row.
    std::map<QString, QString> rows;
    // Counts every move_many call. Tests assert it stays 0 to prove that no note move was
    // attempted.
    int calls = 0;
    // Runs before any row changes. A hook that throws therefore leaves rows exactly as they were,
    // which lets a test simulate a failing note store.
    std::function<void(int call, const std::vector<std::pair<QString, QString>> &moves)> before_move;

    // absoluteFilePath resolves a relative path against the current directory, so callers pass
    // full paths built with p().
    static QString key(const QString &path) { return case_fold(QFileInfo(path).absoluteFilePath()); }
    void set(const QString &path, const QString &text) { rows[key(path)] = text; }
    QString get(const QString &path) const
    {
        const auto it = rows.find(key(path));
        // A path without a note yields an empty QString, which tests compare against "".
        return it == rows.end() ? QString() : it->second;
    }
    void move_many(const std::vector<std::pair<QString, QString>> &moves)
    {
        // The index is taken before the hook runs, so the first batch sees 0.
        const int call = calls++;
        if (before_move)
            before_move(call, moves);
        // Every moved note is collected before any is written back, so swaps survive. For a→b,
        // b→a, pass one holds (b, note A) and (a, note B), and pass two writes both. Writing
        // inline would overwrite b's note before it was read. Sources without a row are skipped.
        std::vector<std::pair<QString, QString>> taken;
        for (const auto &[from, to] : moves) {
            const auto it = rows.find(key(from));
            if (it == rows.end())
                continue;
            taken.emplace_back(key(to), it->second);
            rows.erase(it);
        }
        for (const auto &[to, note] : taken)
            rows[to] = note;
    }
    NoteMover mover()
    {
        // The lambda captures this, so the Notes object must outlive the returned NoteMover.
        return [this](const std::vector<std::pair<QString, QString>> &moves) { move_many(moves); };
    }
};

}  // namespace

TEST(RenameNames, NumbersAndPlaceholders)
{
    // Start 1 with 3 digits gives 001 and then 002. {name} and {ext} split each source name around
    // its extension.
    EXPECT_EQ(names_for({"Foto.jpg", "Scan.png"}, "{name}_{n}{ext}", "1", "3"),
              QStringList({"Foto_001.jpg", "Scan_002.png"}));
    // The digit count is a minimum width: 10 and 11 keep both digits even though the width is 1.
    EXPECT_EQ(names_for({"a", "b", "c"}, "{n}", "9", "1"), QStringList({"9", "10", "11"}));
    // The minus sign counts toward the width: -5 with width 3 becomes "-05", while -1 with width 2
    // stays "-1" and 0 becomes "00".
    EXPECT_EQ(names_for({"a", "b"}, "{n}", "-5", "3"), QStringList({"-05", "-04"}));
    EXPECT_EQ(names_for({"a", "b", "c"}, "{n}", "-1", "2"), QStringList({"-1", "00", "01"}));
    EXPECT_EQ(names_for({"a"}, "{n}", "7", "0"), QStringList({"7"}));   // digits below 1 count as 1
    EXPECT_EQ(names_for({"a"}, "{n}", "7", "-4"), QStringList({"7"}));
    // Blanks around the start and digit strings are trimmed and a leading plus is accepted, so 12
    // with width 4 gives "0012".
    EXPECT_EQ(names_for({"a"}, "{n}", " +12 ", " 4 "), QStringList({"0012"}));
    // Names with several dots, a leading dot or a trailing dot come back whole through
    // {name}{ext}.
    EXPECT_EQ(names_for({"archive.tar.gz", ".env", "notes."}, "{date}-{name}{ext}", "1", "1"),
              QStringList({"20240305-archive.tar.gz", "20240305-.env", "20240305-notes."}));
    // Doubled braces are literals: "{{{name}}}" becomes "{x}" and "{{n}}" stays "{n}" without
    // being filled.
    EXPECT_EQ(names_for({"x.txt"}, "{{{name}}}{{n}}{ext}", "1", "1"), QStringList({"{x}{n}.txt"}));
    // Blanks around the template are dropped before filling.
    EXPECT_EQ(names_for({"x.txt"}, "  Dokumen_{n}_{name}{ext} ", "1", "2"),
              QStringList({"Dokumen_01_x.txt"}));
    // {ext} includes its dot and is empty for a name without one.
    EXPECT_EQ(names_for({"Foto.jpg"}, "{ext}", "1", "1"), QStringList({".jpg"}));
    EXPECT_EQ(names_for({"README"}, "{ext}", "1", "1"), QStringList({""}));
}

TEST(RenameNames, Refusals)
{
    // Covers the refusals. A start that is not a whole number or that overflows is refused, as is
    // a template that is blank after trimming. A produced name containing characters such as ':',
    // '/', '?' or '"' is refused, as are unknown placeholders (including format specs and "{}")
    // and unpaired braces.
    struct Case {
        const char *templ, *start, *digits, *expected;
    };
    const Case cases[] = {
        {"{name}", "1", "abc", "Nomor awal dan digit nomor harus berupa angka."},
        {"{name}", "x1", "3", "Nomor awal dan digit nomor harus berupa angka."},
        {"{name}", "", "3", "Nomor awal dan digit nomor harus berupa angka."},
        {"{name}", "1.5", "3", "Nomor awal dan digit nomor harus berupa angka."},
        {"{name}", "-", "3", "Nomor awal dan digit nomor harus berupa angka."},
        {"{name}", "99999999999999999999999", "3", "Nomor awal dan digit nomor harus berupa angka."},
        {"   ", "1", "3", "Template tidak boleh kosong."},
        {"", "1", "3", "Template tidak boleh kosong."},
        {"x{n}:", "1", "3", "Nama tidak valid: x001:"},
        {"a/{name}", "1", "3", "Nama tidak valid: a/one"},
        {"{name}?", "1", "3", "Nama tidak valid: one?"},
        {"\"{name}\"", "1", "3", "Nama tidak valid: \"one\""},
        {"{nama}", "1", "3", "Placeholder tidak dikenal: {nama}. Gunakan {name}, {ext}, {n} atau {date}."},
        {"{n:03}", "1", "3", "Placeholder tidak dikenal: {n:03}. Gunakan {name}, {ext}, {n} atau {date}."},
        {"{}", "1", "3", "Placeholder tidak dikenal: {}. Gunakan {name}, {ext}, {n} atau {date}."},
        {"{name", "1", "3", "Template tidak valid: \u201c{\u201d tanpa pasangan. Tulis {{ untuk kurung kurawal biasa."},
        {"{a{name}", "1", "3", "Template tidak valid: \u201c{\u201d tanpa pasangan. Tulis {{ untuk kurung kurawal biasa."},
        {"name}", "1", "3", "Template tidak valid: \u201c}\u201d tanpa pasangan. Tulis }} untuk kurung kurawal biasa."},
    };
    // Every case uses the items "one" and "two". The invalid-name messages quote the first
    // produced name, for example "x001:" from start 1 with 3 digits.
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] {
                      names_for({"one", "two"}, QString::fromUtf8(c.templ), c.start, c.digits);
                  }),
                  QString::fromUtf8(c.expected))
            << c.templ << " / " << c.start << " / " << c.digits;
    }
    // The first bad item ends the building.
    EXPECT_EQ(error_of([] { names_for({"ok", "a:b"}, "{name}", "1", "1"); }), "Nama tidak valid: a:b");
}

TEST(RenameNames, PreviewText)
{
    // Only the file names appear in the preview, without their folders. Each line ends with a
    // newline.
    const auto items = rename_sources({"/d/a.txt", "/e/b.txt"});
    EXPECT_EQ(rename_preview_text(items, {"x.txt", "y.txt"}),
              QString::fromUtf8("a.txt  \u2192  x.txt\nb.txt  \u2192  y.txt\n"));

    QStringList paths, names;
    // 150 items: the preview lists the first 100 pairs, then an empty line, then a summary
    // counting the remaining 50. Splitting on '\n' therefore gives 102 parts.
    for (int i = 0; i < 150; ++i) {
        paths << QString("/d/f%1").arg(i);
        names << QString("g%1").arg(i);
    }
    const QString text = rename_preview_text(rename_sources(paths), names);
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 102);
    EXPECT_EQ(lines[0], QString::fromUtf8("f0  \u2192  g0"));
    EXPECT_EQ(lines[99], QString::fromUtf8("f99  \u2192  g99"));
    EXPECT_EQ(lines[100], "");
    EXPECT_EQ(lines[101], "... dan 50 item lainnya");
    EXPECT_EQ(rename_preview_error_text("Template tidak boleh kosong."),
              "Kesalahan: Template tidak boleh kosong.");
    EXPECT_EQ(rename_many_done_text(2), "2 item berhasil di-rename.");
}

class RenameMany : public ::testing::Test {
protected:
    // Every later helper writes inside tmp, so a failed temporary directory stops the test here.
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString p(const QString &rel) const { return tmp.path() + "/" + rel; }
    void write(const QString &rel, const QByteArray &content)
    {
        // Parents are created first, so nested paths such as "Dir/inner.txt" can be written.
        QDir().mkpath(QFileInfo(p(rel)).path());
        QFile f(p(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray read(const QString &rel) const
    {
        QFile f(p(rel));
        // A missing path, or a folder that cannot be opened as a file, reads as "<missing>". Tests
        // also use this to probe whether the file system tells case apart.
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll();
    }
    QStringList entries(const QString &rel = {}) const
    {
        // Hidden entries are listed too, so a leftover dot-named temporary would show up.
        // IgnoreCase is not given, so the sort is case-sensitive and uppercase names sort first.
        return QDir(p(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    QTemporaryDir tmp;
    // gtest builds a new fixture for every TEST_F, so notes starts empty in each test.
    Notes notes;
};

TEST_F(RenameMany, RenamesAndMovesNotes)
{
    write("Foto.jpg", "F");
    write("Scan.png", "S");
    notes.set(p("Foto.jpg"), "foto note");
    const QStringList items = {p("Foto.jpg"), p("Scan.png")};
    const QStringList names = build_rename_names(rename_sources(items), "{name}_{n}{ext}", "1", "3");
    // Items are full paths and names are bare file names, so each item stays in its own folder.
    // Only Foto has a note, and the row count of 1 shows that no row was invented for Scan.
    _rename_many(items, names, notes.mover());
    EXPECT_EQ(entries(), QStringList({"Foto_001.jpg", "Scan_002.png"}));
    EXPECT_EQ(read("Foto_001.jpg"), "F");
    EXPECT_EQ(read("Scan_002.png"), "S");
    EXPECT_EQ(notes.get(p("Foto_001.jpg")), "foto note");
    EXPECT_EQ(notes.get(p("Foto.jpg")), "");
    EXPECT_EQ(notes.rows.size(), 1u);
}

TEST_F(RenameMany, SwapKeepsContentsAndBothNotes)
{
    write("a.txt", "A");
    write("b.txt", "B");
    notes.set(p("a.txt"), "note A");
    notes.set(p("b.txt"), "note B");
    // A direct rename of a to b would hit the existing b. The test shows that contents and notes
    // change places together and that no third entry remains.
    _rename_many({p("a.txt"), p("b.txt")}, {"b.txt", "a.txt"}, notes.mover());
    EXPECT_EQ(entries(), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(read("b.txt"), "A");
    EXPECT_EQ(read("a.txt"), "B");
    EXPECT_EQ(notes.get(p("b.txt")), "note A");
    EXPECT_EQ(notes.get(p("a.txt")), "note B");
    EXPECT_EQ(notes.rows.size(), 2u);
}

TEST_F(RenameMany, FoldersAndCaseChanges)
{
    write("file1.txt", "1");
    write("file2.txt", "2");
    write("Dir/inner.txt", "i");
    const QStringList items = {p("file1.txt"), p("file2.txt"), p("Dir")};
    // An empty mover is accepted when no notes are tracked. The folder gets "FILE3" with no
    // extension, and its contents follow it.
    _rename_many(items, build_rename_names(rename_sources(items), "FILE{n}{ext}", "1", "1"), {});
    EXPECT_EQ(entries(), QStringList({"FILE1.txt", "FILE2.txt", "FILE3"}));
    EXPECT_EQ(read("FILE1.txt"), "1");
    EXPECT_EQ(read("FILE3/inner.txt"), "i");
}

TEST_F(RenameMany, SameNameInTwoFoldersIsNoDuplicate)
{
    write("one/a.txt", "1");
    write("two/b.txt", "2");
    write("one/c.txt", "3");
    const QStringList across = {p("one/a.txt"), p("two/b.txt")};
    // The same target name in two different folders is not a duplicate.
    _rename_many(across, build_rename_names(rename_sources(across), "same{ext}", "1", "1"), {});
    EXPECT_EQ(read("one/same.txt"), "1");
    EXPECT_EQ(read("two/same.txt"), "2");

    write("one/d.txt", "4");
    const QStringList within = {p("one/c.txt"), p("one/d.txt")};
    EXPECT_EQ(error_of([&] {
                  // Both items would become one/same.txt, so the batch is refused.
                  _rename_many(within, build_rename_names(rename_sources(within), "same{ext}", "1", "1"), {});
              }),
              "Template menghasilkan nama duplikat.");
    // Case-folded comparison: "X.txt" and "x.txt" clash too.
    EXPECT_EQ(error_of([&] { _rename_many(within, {"X.txt", "x.txt"}, {}); }),
              "Template menghasilkan nama duplikat.");
    // Neither refusal changed the folder; same.txt is left over from the earlier successful
    // rename.
    EXPECT_EQ(entries("one"), QStringList({"c.txt", "d.txt", "same.txt"}));
}

TEST_F(RenameMany, ChecksRunBeforeAnyChange)
{
    write("a.txt", "A");
    write("b.txt", "B");
    write("taken.txt", "T");
    notes.set(p("a.txt"), "note A");
    const QStringList items = {p("a.txt"), p("b.txt")};

    // An existing target that is not one of the items is refused, and so is an empty new name,
    // which the message reports by the item's old name.
    EXPECT_EQ(error_of([&] { _rename_many(items, {"new.txt", "taken.txt"}, notes.mover()); }),
              "Nama tujuan sudah ada: taken.txt");
    EXPECT_EQ(error_of([&] { _rename_many(items, {"new.txt", ""}, notes.mover()); }),
              "Nama baru kosong untuk: b.txt");
    // A dangling link is something at the target as well.
    ASSERT_TRUE(QFile::link(p("nowhere"), p("link.txt")));
    EXPECT_EQ(error_of([&] { _rename_many(items, {"link.txt", "c.txt"}, notes.mover()); }),
              "Nama tujuan sudah ada: link.txt");
    // On a file system that tells case apart, "A.TXT" beside "a.txt" is another file, not
    // the item itself, and must not be replaced.
    write("B.TXT", "other");
    // Where case is ignored, writing B.TXT changed b.txt's content, so this branch runs only where
    // case is told apart.
    if (read("b.txt") == "B") {
        EXPECT_EQ(error_of([&] { _rename_many(items, {"x.txt", "B.TXT"}, notes.mover()); }),
                  "Nama tujuan sudah ada: B.TXT");
        EXPECT_EQ(read("B.TXT"), "other");
    }

    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(read("taken.txt"), "T");
    // Zero calls means every refusal happened before any note was moved.
    EXPECT_EQ(notes.calls, 0);
    EXPECT_EQ(notes.get(p("a.txt")), "note A");
}

TEST_F(RenameMany, CaseSwapsAmongTheItemsAreAllowed)
{
    // Where case counts, "a.txt" and "A.txt" are two items; a target held by either of
    // them is one of the items, not a clash.
    write("probe.txt", "p");
    // If PROBE.TXT can be read, the name matched probe.txt regardless of case.
    if (read("PROBE.TXT") == "p")
        GTEST_SKIP() << "this file system ignores case";
    struct Case {
        QStringList items;
        QStringList names;
        QStringList after;  // entries, in name order
        QStringList contents;  // of `after`
    };
    // In the first case a.txt takes A.txt's name while A.txt moves on to b.txt. The target is held
    // by an item that is itself leaving, so the batch is allowed and A.txt ends up holding "a".
    const Case cases[] = {
        {{"a.txt", "A.txt"}, {"A.txt", "b.txt"}, {"A.txt", "b.txt"}, {"a", "A"}},
        {{"A.txt", "a.txt"}, {"a.txt", "c.txt"}, {"a.txt", "c.txt"}, {"A", "a"}},
        {{"A.txt", "a.txt"}, {"b.txt", "A.txt"}, {"A.txt", "b.txt"}, {"a", "A"}},
    };
    // The probe is removed so it does not appear in entries().
    ASSERT_TRUE(QFile::remove(p("probe.txt")));
    for (const Case &c : cases) {
        write("a.txt", "a");
        write("A.txt", "A");
        QStringList paths;
        for (const QString &item : c.items)
            paths << p(item);
        EXPECT_EQ(error_of([&] { _rename_many(paths, c.names, notes.mover()); }), "<no error>")
            << c.names.join(',').toStdString();
        EXPECT_EQ(entries(), c.after);
        for (qsizetype i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(QString::fromUtf8(read(c.after[i])), c.contents[i]) << c.after[i].toStdString();
        // Clears the folder so each case starts from the same two files.
        for (const QString &e : entries())
            ASSERT_TRUE(QFile::remove(p(e)));
    }
}

TEST_F(RenameMany, FailureInPhaseOneIsUndone)
{
    write("a.txt", "A");
    write("c.txt", "C");
    notes.set(p("a.txt"), "note A");
    // The middle item vanished after it was selected.
    const QString err = error_of(
        [&] { _rename_many({p("a.txt"), p("gone.txt"), p("c.txt")}, {"x", "y", "z"}, notes.mover()); });
    // The error names the missing item and carries the system text for ENOENT.
    EXPECT_TRUE(err.contains(p("gone.txt"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << err.toStdString();
    // a.txt, renamed in phase one, is back under its own name, and no temporary name remains.
    EXPECT_EQ(entries(), QStringList({"a.txt", "c.txt"}));
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(notes.get(p("a.txt")), "note A");
    EXPECT_EQ(notes.rows.size(), 1u);
}

TEST_F(RenameMany, RenameFailureInPhaseTwoUndoesNamesAndNotes)
{
    // a and b swap, c gets a new name; something takes c's target while the renames run,
    // so the last rename of phase two fails after the swap has happened.
    write("a.txt", "A");
    write("b.txt", "B");
    write("c.txt", "C");
    notes.set(p("a.txt"), "note A");
    notes.set(p("b.txt"), "note B");
    notes.set(p("c.txt"), "note C");
    // Steps 0-2 are phase one, 3-5 phase two; step 5 renames c to z.txt.
    const RenameOutcome outcome = run_rename_many(
        {p("a.txt"), p("b.txt"), p("c.txt")}, {"b.txt", "a.txt", "z.txt"}, notes.mover(),
        [&](qint64 step) {
            // The callback runs before step 5's rename. A non-empty folder at z.txt then makes
            // renaming c onto it fail.
            if (step == 5)
                write("z.txt/keep", "intruder");
            return true;
        });
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains(QString::fromUtf8("\u2192 ") + p("z.txt"))) << outcome.error->toStdString();
    EXPECT_FALSE(outcome.stopped);
    // No item counts as renamed, because every completed rename was reversed.
    EXPECT_TRUE(outcome.to.isEmpty());

    EXPECT_EQ(entries(), QStringList({"a.txt", "b.txt", "c.txt", "z.txt"}));
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(read("c.txt"), "C");
    EXPECT_EQ(read("z.txt/keep"), "intruder");
    EXPECT_EQ(notes.get(p("a.txt")), "note A");
    EXPECT_EQ(notes.get(p("b.txt")), "note B");
    EXPECT_EQ(notes.get(p("c.txt")), "note C");
    // Notes are moved only after all renames succeed, so this failure never reached them.
    EXPECT_EQ(notes.calls, 0);
}

TEST_F(RenameMany, NoteFailureUndoesNamesAndLeavesNotes)
{
    write("a.txt", "A");
    write("b.txt", "B");
    notes.set(p("a.txt"), "note A");
    notes.set(p("b.txt"), "note B");
    // The note batch throws after every file has been renamed. The files are renamed back and the
    // hook's message becomes the error.
    notes.before_move = [](int, const std::vector<std::pair<QString, QString>> &) {
        throw Error("database is locked");
    };
    EXPECT_EQ(error_of([&] { _rename_many({p("a.txt"), p("b.txt")}, {"b.txt", "a.txt"}, notes.mover()); }),
              "database is locked");
    EXPECT_EQ(entries(), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(notes.get(p("a.txt")), "note A");
    EXPECT_EQ(notes.get(p("b.txt")), "note B");
    EXPECT_EQ(notes.rows.size(), 2u);
}

// The callback returns step < stop_at, so stop_at 0 stops before any step is carried out.
// `renamed` is the number of items that end under their new names.
TEST_F(RenameMany, StopLeavesEveryItemRenamedOrUntouchedWithItsNote)
{
    // a and b swap, c becomes z. Steps 0-2 are phase one, 3-5 phase two.
    struct Case {
        qint64 stop_at;
        QStringList after;     // entries, in name order
        QStringList contents;  // of `after`
        bool stopped;
        qsizetype renamed;
    };
    const Case cases[] = {
        {0, {"a.txt", "b.txt", "c.txt"}, {"A", "B", "C"}, true, 0},
        {2, {"a.txt", "b.txt", "c.txt"}, {"A", "B", "C"}, true, 0},
        {3, {"a.txt", "b.txt", "c.txt"}, {"A", "B", "C"}, true, 0},
        // a took b's name: b cannot go back and goes on to a's; c goes back.
        {4, {"a.txt", "b.txt", "c.txt"}, {"B", "A", "C"}, true, 2},
        // c still waits for its rename: back to its old name.
        {5, {"a.txt", "b.txt", "c.txt"}, {"B", "A", "C"}, true, 2},
        {6, {"a.txt", "b.txt", "z.txt"}, {"B", "A", "C"}, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stop_at);
        for (const QString &e : entries())
            ASSERT_TRUE(QFile::remove(p(e)));
        // The notes are reset along with the files, so each case starts with exactly three rows.
        notes.rows.clear();
        write("a.txt", "A");
        write("b.txt", "B");
        write("c.txt", "C");
        notes.set(p("a.txt"), "A");
        notes.set(p("b.txt"), "B");
        notes.set(p("c.txt"), "C");
        qint64 last = -1;
        const RenameOutcome outcome = run_rename_many(
            {p("a.txt"), p("b.txt"), p("c.txt")}, {"b.txt", "a.txt", "z.txt"}, notes.mover(),
            [&](qint64 step) {
                last = step;
                return step < c.stop_at;
            });
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.stopped, c.stopped);
        EXPECT_EQ(outcome.to.size(), c.renamed);
        EXPECT_EQ(entries(), c.after);  // no temporary name left
        for (qsizetype i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(QString::fromUtf8(read(c.after[i])), c.contents[i]) << c.after[i].toStdString();
            // Each note is with its item's content.
            EXPECT_EQ(notes.get(p(c.after[i])), c.contents[i]) << c.after[i].toStdString();
        }
        // Three rows after every case means no note was lost or duplicated by the partial rename.
        EXPECT_EQ(notes.rows.size(), 3u);
        // The callback sees steps up to the stopping one. A run that completes still reports step
        // 6, and the false returned there does not count as a stop.
        EXPECT_EQ(last, std::min<qint64>(c.stop_at, 6));
    }
}
