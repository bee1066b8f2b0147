/*
 * Tests the file-name search: NameMatcher's substring and wildcard rules under full case folding,
 * the status texts, rows built from one path, and _search_worker walking a temporary tree. Each
 * worker run posts SearchBatch and SearchDone messages onto an ExplorerQueue. The run helper calls
 * the worker on the test's own thread and drain pulls the queue into a Collected record, so checks
 * see messages in posting order. SearchTree gives each test a fresh temporary root. The
 * SearchRunner tests poll running() against a deadline before draining, so every message of the
 * finished search is already queued.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

#include "fileops/search.h"

using namespace kelvarin;

namespace {

// One row of the match table: the query given to NameMatcher, the name tested against it, and
// whether it must match; both are UTF-8 literals decoded with fromUtf8.
struct MatchCase {
    const char *query;
    const char *name;
    bool expected;
};

// Creates or truncates the file and writes one byte, so a search row for it reports size 1; a
// failed ASSERT here only returns from this helper, not from the calling test.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// Makes every missing folder along the path and also succeeds when the folder already exists.
void mkdirs(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// Messages of one drained queue, split by type; batch_ids[i] is the search_id of batches[i], since
// both vectors are appended together, so rows can be summed per search by index.
struct Collected {
    std::vector<std::vector<FileRow>> batches;
    std::vector<SearchDone> done;
    std::vector<quint64> batch_ids;

    // Names of all rows, flattened in the order the batches were posted.
    QStringList names() const
    {
        QStringList out;
        for (const auto &b : batches)
            for (const auto &r : b)
                out << r.name;
        return out;
    }
    // Paths relative to root, so expected lists do not depend on where the temporary folder lives.
    QStringList relative_paths(const QString &root) const
    {
        QStringList out;
        for (const auto &b : batches)
            for (const auto &r : b)
                out << QDir(root).relativeFilePath(r.path);
        return out;
    }
};

// Pops until try_pop yields nothing; any message other than a batch or a done notice fails the
// test, but draining still goes on to the end.
Collected drain(ExplorerQueue &q)
{
    Collected c;
    while (auto m = q.try_pop()) {
        if (auto *b = std::get_if<SearchBatch>(&*m)) {
            c.batch_ids.push_back(b->search_id);
            c.batches.push_back(b->rows);
        } else if (auto *d = std::get_if<SearchDone>(&*m)) {
            c.done.push_back(*d);
        } else {
            ADD_FAILURE() << "unexpected message";
        }
    }
    return c;
}

// Runs the worker synchronously with a fresh queue and a cancel flag that stays false, so the walk
// always runs to completion; the default id 7 is what RowsDescribeTheHits checks on both message
// kinds.
Collected run(const QString &root, const QString &query, bool recursive, bool show_hidden,
              quint64 id = 7)
{
    auto q = std::make_shared<ExplorerQueue>();
    _search_worker(root, query, recursive, show_hidden,
                   std::make_shared<std::atomic<bool>>(false), id, q);
    return drain(*q);
}

}  // namespace

TEST(NameMatcher, MatchTable)
{
    // Without "*" or "?" the query is a case-folded substring and brackets are literal text, so
    // "file[1]" matches "my file[1].txt" but not "file1.txt"; the empty query matches any name.
    const MatchCase cases[] = {
        // substring mode: no "*" or "?"; brackets are plain text
        {"REPORT", "Quarterly report.docx", true},
        {"REPORT", "Reports", true},
        {"report", "repo.txt", false},
        {"file[1]", "my file[1].txt", true},
        {"file[1]", "file1.txt", false},
        {"", "anything", true},
        {"[", "a[b", true},
        // whole-name wildcard matching
        {"*.PDF", "a.pdf", true},
        {"*.PDF", "a.pdf.bak", false},
        {"*.txt", ".txt", true},
        {"a?c", "abc", true},
        {"a?c", "abbc", false},
        {"a?c", "ac", false},
        {"*", "", true},
        {"a*", "a", true},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxxc", false},
        {"**x", "x", true},
        // bracket forms
        {"file[12]*", "file1.txt", true},
        {"file[12]*", "file2", true},
        {"file[12]*", "file3.txt", false},
        {"[a-c]?", "b1", true},
        {"[a-c]?", "d1", false},
        {"[A-C]?", "b1", true},  // the pattern is folded too
        {"[!abc]*", "d.txt", true},
        {"[!abc]*", "a.txt", false},
        {"[!a-c]*", "c.txt", false},
        {"[]]*", "]x", true},     // "]" right after "[" is a member
        {"[!]]*", "]x", false},
        {"[!]]*", "x]", true},
        {"[a-]*", "-x", true},    // "-" at the end is plain
        {"[-a]*", "-x", true},    // and at the start
        {"[z-a]*", "m", false},   // a reversed range holds nothing
        {"[z-a]*", "z", false},
        {"[!z-a]?", "mm", true},
        {"[^a]?", "^x", true},    // "^" is plain, not negation
        {"[\\]?", "\\x", true},   // a backslash is plain
        {"*[.]txt", "a.txt", true},
        // an unclosed "[" is a plain character
        {"[ab*", "[abc", true},
        {"[ab*", "abc", false},
        {"*[", "x[", true},
        {"*[!", "a[!", true},
        // full case folding: ß and SS are the same
        {"*STRASSE*", "Straße 1.txt", true},
        {"straße?", "STRASSEN", true},
        {"ß", "STRASSE", true},
        {"?", "ß", false},   // ß folds to two characters
        {"??", "ß", true},
        // "?" takes one character, also beyond ASCII and outside the BMP
        {"?.txt", "é.txt", true},
        {"?.txt", "Ä.txt", true},
        {"?.txt", "\U0001F600.txt", true},
        {"??.txt", "\U0001F600.txt", false},
        {"[é]*", "É.md", true},
        {"[α-ω]?", "Σx", true},  // Σ folds to σ, inside the Greek range
        {"KELVIN", "\u212Aelvin", true},  // KELVIN SIGN folds to k
    };
    // Each case gets its own matcher; the failure message names the query and name because the
    // loop gives no other label.
    for (const auto &c : cases) {
        const NameMatcher m(QString::fromUtf8(c.query));
        EXPECT_EQ(m.matches(QString::fromUtf8(c.name)), c.expected)
            << "query '" << c.query << "' name '" << c.name << "'";
    }
}

TEST(NameMatcher, ChoosesModeByStarOrQuestionMark)
{
    // Only "*" or "?" switches to wildcard mode; a bracket expression by itself, as in "[abc]",
    // stays a substring search.
    EXPECT_TRUE(NameMatcher("*.txt").is_wildcard());
    EXPECT_TRUE(NameMatcher("a?").is_wildcard());
    EXPECT_FALSE(NameMatcher("[abc]").is_wildcard());
    EXPECT_FALSE(NameMatcher("report").is_wildcard());
}

TEST(SearchTexts, StatusAndCompletion)
{
    // Trimming removes tabs as well as spaces, and an all-blank query becomes empty.
    EXPECT_EQ(search_query("  lap \t"), "lap");
    EXPECT_EQ(search_query("   "), "");
    EXPECT_EQ(search_started_text("lap", "/home/u"),
              QString::fromUtf8("Mencari \u201clap\u201d di /home/u ..."));
    // With no error the total is reported; with an error its text follows the completion phrase
    // and the total is not shown.
    EXPECT_EQ(search_done_text(SearchDone{1, 250, std::nullopt}), "Pencarian selesai: 250 hasil.");
    EXPECT_EQ(search_done_text(SearchDone{1, 3, QString("Permission denied: /x")}),
              "Pencarian selesai dengan kesalahan: Permission denied: /x");
}

TEST(SearchRows, RowFromPathAndHiddenNames)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.path() + "/notes.TxT";
    touch(file);
    const auto row = search_row_from_path(file);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "notes.TxT");
    EXPECT_EQ(row->kind, "TXT File");
    EXPECT_EQ(row->size, 1);
    EXPECT_FALSE(search_row_from_path(tmp.path() + "/missing"));
    // A link to a missing target cannot be stat'd, so no row is built for it, just as for a
    // missing file.
    ASSERT_TRUE(QFile::link(tmp.path() + "/nowhere", tmp.path() + "/dangling"));
    EXPECT_FALSE(search_row_from_path(tmp.path() + "/dangling"));
    // A root has an empty name; its row shows the whole path.
    const auto root = search_row_from_path("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "/");
    EXPECT_TRUE(root->is_dir);

    // Only the last path component decides: a dot-name is hidden, while a dotted parent folder
    // does not hide "visible".
    EXPECT_TRUE(is_hidden_item("/x/.git"));
    EXPECT_TRUE(is_hidden_item("/x/.env.txt"));
    EXPECT_FALSE(is_hidden_item("/x/a.git"));
    EXPECT_FALSE(is_hidden_item("/x/.y/visible"));
}

class SearchTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
    }
    // Joins a relative path onto the temporary root with "/".
    QString p(const QString &rel) const { return root + "/" + rel; }
    QTemporaryDir tmp;
    QString root;
};

TEST_F(SearchTree, DepthFirstEachFolderBeforeItsSubfolders)
{
    // Subfolders keep the file system's listing order, which the test reads back the same way.
    mkdirs(p("a/deep"));
    mkdirs(p("b"));
    touch(p("x.txt"));
    touch(p("a/a1.txt"));
    touch(p("a/deep/d.txt"));
    touch(p("b/b1.txt"));
    touch(p("b/skip.md"));

    // The tree holds three folders and five files, so "*" with recursion yields 8 rows: a, a/deep,
    // b, x.txt, a/a1.txt, a/deep/d.txt, b/b1.txt and b/skip.md.
    const Collected c = run(root, "*", true, false);
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_FALSE(c.done[0].error);
    const QStringList got = c.relative_paths(root);
    EXPECT_EQ(c.done[0].total, got.size());
    ASSERT_EQ(got.size(), 8);

    // Each folder: its subfolders, then its files; then the first subfolder's whole subtree.
    auto index = [&](const char *rel) { return got.indexOf(QString(rel)); };
    EXPECT_LT(index("a"), index("x.txt"));
    EXPECT_LT(index("b"), index("x.txt"));
    EXPECT_LT(index("x.txt"), index("a/deep"));
    EXPECT_LT(index("x.txt"), index("b/b1.txt"));
    EXPECT_LT(index("a/deep"), index("a/a1.txt"));
    EXPECT_LT(index("a/a1.txt"), index("a/deep/d.txt"));
    // Which of a and b is listed first depends on the file system, so the check follows that
    // order: with a first, a's whole subtree comes before b's files; otherwise b's subtree comes
    // before a's files.
    const bool a_first = index("a") < index("b");
    if (a_first)
        EXPECT_LT(index("a/deep/d.txt"), index("b/b1.txt"));
    else
        EXPECT_LT(index("b/skip.md"), index("a/a1.txt"));

    // Wildcard matching is case-folded, so "*.TXT" finds the four .txt files and passes over
    // skip.md; the names are sorted because order was checked above.
    const Collected txt = run(root, "*.TXT", true, false);
    QStringList names = txt.names();
    names.sort();
    EXPECT_EQ(names, QStringList({"a1.txt", "b1.txt", "d.txt", "x.txt"}));
}

TEST_F(SearchTree, RowsDescribeTheHits)
{
    mkdirs(p("Reports"));
    QFile f(p("Quarterly report.docx"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    // "REPORT" is a substring of both "Reports" and "Quarterly report.docx", so both are hits; the
    // folder row comes first within the single batch.
    const Collected c = run(root, "REPORT", true, false);
    ASSERT_EQ(c.batches.size(), 1u);
    ASSERT_EQ(c.batches[0].size(), 2u);
    const FileRow &dir = c.batches[0][0];
    const FileRow &file = c.batches[0][1];
    EXPECT_EQ(dir.name, "Reports");
    EXPECT_TRUE(dir.is_dir);
    EXPECT_EQ(dir.kind, "Folder");
    EXPECT_EQ(dir.size, 0);
    EXPECT_EQ(dir.path, p("Reports"));
    EXPECT_EQ(file.name, "Quarterly report.docx");
    EXPECT_EQ(file.kind, "DOCX File");
    EXPECT_EQ(file.size, 5);
    EXPECT_FALSE(file.is_dir);
    // Modified time is seconds since the epoch as a double, compared within one second of the
    // file's own timestamp.
    EXPECT_NEAR(file.modified, QFileInfo(file.path).lastModified().toMSecsSinceEpoch() / 1000.0, 1.0);
    EXPECT_EQ(c.done[0].search_id, 7u);
    EXPECT_EQ(c.batch_ids, std::vector<quint64>{7});
}

TEST_F(SearchTree, HiddenFoldersArePrunedUnlessShown)
{
    mkdirs(p(".git/objects"));
    touch(p(".git/config.txt"));
    touch(p(".git/objects/pack.txt"));
    touch(p(".hidden.txt"));
    touch(p("visible.txt"));
    mkdirs(p("sub/.cache"));
    touch(p("sub/.cache/in.txt"));

    // With hidden off, .git and sub/.cache are never entered and .hidden.txt is skipped; sub does
    // not match "*.txt", leaving only visible.txt.
    QStringList hidden_off = run(root, "*.txt", true, false).names();
    EXPECT_EQ(hidden_off, QStringList({"visible.txt"}));

    // With hidden on, every entry is listed, including hidden folders and their contents at any
    // depth.
    QStringList hidden_on = run(root, "*", true, true).relative_paths(root);
    hidden_on.sort();
    EXPECT_EQ(hidden_on, QStringList({".git", ".git/config.txt", ".git/objects",
                                      ".git/objects/pack.txt", ".hidden.txt", "sub", "sub/.cache",
                                      "sub/.cache/in.txt", "visible.txt"}));

    // Current folder only: hidden entries skipped the same way.
    QStringList flat = run(root, "*", false, false).names();
    flat.sort();
    // At the top level .git and .hidden.txt are dropped, leaving the visible folder and file.
    EXPECT_EQ(flat, QStringList({"sub", "visible.txt"}));
}

TEST_F(SearchTree, SymlinkedFolderIsMatchedButNotEntered)
{
    mkdirs(p("real"));
    touch(p("real/inside.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(p("real")).constData(),
                        QFile::encodeName(p("link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(p("dangling.txt")).constData()), 0);

    const Collected c = run(root, "*", true, false);
    QStringList got = c.relative_paths(root);
    got.sort();
    // The dangling link has no status, so no row.
    EXPECT_EQ(got, QStringList({"link", "real", "real/inside.txt"}));
    // The link row takes its folder status from its target, so it reads as a directory of kind
    // Folder.
    for (const auto &r : c.batches[0])
        if (r.name == "link") {
            EXPECT_TRUE(r.is_dir);
            EXPECT_EQ(r.kind, "Folder");
        }
    // inside.txt is found once, through real; the link is not walked into, so its contents are not
    // listed a second time.
    EXPECT_EQ(run(root, "inside", true, false).names(), QStringList({"inside.txt"}));
}

TEST_F(SearchTree, BatchesOfOneHundredThenTheRest)
{
    mkdirs(p("s1"));
    mkdirs(p("s2"));
    for (int i = 0; i < 120; ++i)
        touch(p(QString("s1/f%1.txt").arg(i)));
    for (int i = 0; i < 130; ++i)
        touch(p(QString("s2/f%1.txt").arg(i)));
    touch(p("s2/other.md"));

    // 120 plus 130 files give 250 hits, while other.md fails the whole-name pattern; batches are
    // filled across folders, so the second batch of 100 holds the last 20 of s1 and the first 80
    // of s2, and the last 50 follow.
    const Collected c = run(root, "f*.txt", true, false, 42);
    ASSERT_EQ(c.batches.size(), 3u);
    EXPECT_EQ(c.batches[0].size(), 100u);
    EXPECT_EQ(c.batches[1].size(), 100u);
    EXPECT_EQ(c.batches[2].size(), 50u);
    ASSERT_EQ(c.done.size(), 1u);
    EXPECT_EQ(c.done[0].total, 250);
    EXPECT_EQ(c.done[0].search_id, 42u);
    EXPECT_EQ(c.batch_ids, (std::vector<quint64>{42, 42, 42}));

    // The current folder only sends one batch whatever its size.
    const Collected flat = run(p("s2"), "f", false, false);
    // The substring "f" matches the 130 f-files but not other.md, which has no "f", and all of
    // them arrive in one batch.
    ASSERT_EQ(flat.batches.size(), 1u);
    EXPECT_EQ(flat.batches[0].size(), 130u);
    EXPECT_EQ(flat.done[0].total, 130);
}

TEST_F(SearchTree, UnlistableRoot)
{
    const QString missing = p("does-not-exist");
    // A missing root in recursive mode ends quietly: one done message with no error and a total of
    // 0.
    const Collected deep = run(missing, "x", true, false);
    ASSERT_EQ(deep.done.size(), 1u);
    EXPECT_FALSE(deep.done[0].error);
    EXPECT_EQ(deep.done[0].total, 0);
    EXPECT_EQ(search_done_text(deep.done[0]), "Pencarian selesai: 0 hasil.");

    // The same root in current-folder mode reports an error that names the path and posts no rows.
    const Collected flat = run(missing, "x", false, false);
    ASSERT_EQ(flat.done.size(), 1u);
    ASSERT_TRUE(flat.done[0].error);
    EXPECT_TRUE(flat.done[0].error->contains(missing)) << flat.done[0].error->toStdString();
    EXPECT_TRUE(flat.batches.empty());

    // An unreadable folder inside the tree is passed over (root ignores permissions).
    if (::geteuid() != 0) {
        mkdirs(p("locked"));
        touch(p("locked/secret.txt"));
        touch(p("open.txt"));
        // Mode 0 makes the folder unlistable for a non-root user, which is why the block is
        // skipped when running as root.
        ASSERT_EQ(::chmod(QFile::encodeName(p("locked")).constData(), 0), 0);
        // The mode is restored right after the run and before the checks, so the temporary
        // directory can still be removed.
        const Collected c = run(root, "*.txt", true, false);
        ::chmod(QFile::encodeName(p("locked")).constData(), 0755);
        EXPECT_EQ(c.names(), QStringList({"open.txt"}));
        EXPECT_FALSE(c.done[0].error);
    }
}

TEST_F(SearchTree, CancelledSearchStopsAndPostsNothing)
{
    for (int i = 0; i < 50; ++i)
        touch(p(QString("f%1.txt").arg(i)));
    auto q = std::make_shared<ExplorerQueue>();
    // The flag is already set before the walk starts, so neither the recursive nor the flat worker
    // posts anything, not even a done message.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    _search_worker(root, "*", true, false, flag, 3, q);
    EXPECT_TRUE(q->empty());
    _search_worker(root, "*", false, false, flag, 3, q);
    EXPECT_TRUE(q->empty());
}

TEST_F(SearchTree, RunnerCancelsThePreviousSearchAndTagsMessages)
{
    // A tree big enough that the first search is still walking when it is cancelled in
    // most runs; the checks hold either way.
    for (int d = 0; d < 40; ++d) {
        mkdirs(p(QString("d%1").arg(d)));
        for (int i = 0; i < 50; ++i)
            touch(p(QString("d%1/f%2.txt").arg(d).arg(i)));
    }
    auto q = std::make_shared<ExplorerQueue>();
    SearchRunner runner;
    // Starting a second search sets the cancel flag of the first and gives the new one a different
    // id; only the latest id counts as current.
    const SearchRequest first = runner.start(root, "*.txt", true, false, q);
    const SearchRequest second = runner.start(root, "f1*", true, false, q);
    EXPECT_TRUE(first.cancel->load());
    EXPECT_FALSE(second.cancel->load());
    EXPECT_NE(first.search_id, second.search_id);
    EXPECT_FALSE(runner.is_current(first.search_id));
    EXPECT_TRUE(runner.is_current(second.search_id));

    // Wait (bounded) for the second search to finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms with a 60-second limit, so a stuck search fails the assert instead of
    // hanging the test.
    while (runner.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(runner.running());
    runner.shutdown();

    const Collected c = drain(*q);
    int done_second = 0;
    qint64 rows_second = 0;
    // Rows of the second search are picked out by their batch id, since batches of the cancelled
    // first search may be mixed into the same queue.
    for (size_t i = 0; i < c.batches.size(); ++i)
        if (c.batch_ids[i] == second.search_id)
            rows_second += qint64(c.batches[i].size());
    for (const auto &d : c.done) {
        // The first search may or may not have posted a done message before it noticed its flag,
        // so only its id is checked.
        EXPECT_TRUE(d.search_id == first.search_id || d.search_id == second.search_id);
        if (d.search_id == second.search_id) {
            ++done_second;
            EXPECT_EQ(d.total, rows_second);
        }
    }
    EXPECT_EQ(done_second, 1);
    // f1, f10..f19 in each of 40 folders.
    EXPECT_EQ(rows_second, 40 * 11);

    // clear_search: the flag of the current search is set.
    const SearchRequest third = runner.start(root, "*", true, false, q);
    EXPECT_TRUE(runner.is_current(third.search_id));
    // cancel sets the current search's flag and leaves no search current; id 0 is never current
    // either.
    runner.cancel();
    EXPECT_TRUE(third.cancel->load());
    // Whatever it posted before it noticed belongs to no current search.
    EXPECT_FALSE(runner.is_current(third.search_id));
    EXPECT_FALSE(runner.is_current(0));
}

TEST_F(SearchTree, CancellingMidWalkStopsBeforeTheEnd)
{
    for (int d = 0; d < 30; ++d) {
        mkdirs(p(QString("d%1").arg(d)));
        for (int i = 0; i < 100; ++i)
            touch(p(QString("d%1/f%2.txt").arg(d).arg(i)));
    }
    // Cancel from the consumer side once the first batch arrives; the worker runs on its
    // own thread, as in the window.
    auto q = std::make_shared<ExplorerQueue>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The worker runs on a thread of its own so that this thread can set the flag while the walk
    // is still going.
    std::thread worker([&] { _search_worker(root, "*.txt", true, false, flag, 9, q); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Yields until the first batch is posted or the deadline passes, then sets the flag from this
    // side.
    while (q->empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    flag->store(true);
    worker.join();
    const Collected c = drain(*q);
    ASSERT_FALSE(c.batches.empty());
    // Either it noticed the flag (no done message, fewer rows than the tree holds) or it
    // had already finished with every row.
    qint64 rows = 0;
    for (const auto &b : c.batches)
        rows += qint64(b.size());
    // A cancelled walk posts no done message and fewer than the 3000 rows in the tree; a walk that
    // finished first reports all 3000.
    if (c.done.empty())
        EXPECT_LT(rows, 30 * 100);
    else
        EXPECT_EQ(c.done[0].total, 30 * 100);
}
