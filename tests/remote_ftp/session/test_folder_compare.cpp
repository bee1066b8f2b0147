// The compare rules (times, tolerance, sizes, names) and the sync plan built on them, on
// listings made by hand; the real servers are in test_sync_servers.
#include <gtest/gtest.h>

#include <QSet>

#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/session/sync_plan.h"

using namespace kelvarin;

namespace {

// kBase is a whole multiple of 60 (28333333 × 60), so kBase + 59 still falls in the same minute,
// and kBase + 120 or kBase + 240 are whole minutes as a minute-only listing would give them.
constexpr double kBase = 1699999980.0;  // a whole minute

// Builds a local file entry under the fixed root "/l". The bare name is also the last path part,
// and is_dir keeps its default, so the entry is a file.
LocalEntry local_file(const QString &name, qint64 size, double modified)
{
    LocalEntry e;
    e.path = QStringLiteral("/l/") + name;
    e.name = name;
    e.size = size;
    e.modified = modified;
    return e;
}

// A local folder: size 0 and time kBase, so against a server file of another kind only the kind
// can decide the mark.
LocalEntry local_dir(const QString &name)
{
    LocalEntry e = local_file(name, 0, kBase);
    e.is_dir = true;
    return e;
}

// The server path is built by remote_child under "/r". name_problem is taken from
// listed_name_problem, so odd names such as ".." or "a/b" carry the problem a real listing would
// give them. A nullopt time stands for a listing without times.
RemoteEntry server_file(const QString &name, qint64 size, std::optional<double> modified)
{
    RemoteEntry e;
    e.path = remote_child(QStringLiteral("/r"), name);
    e.name = name;
    e.size = size;
    e.modified = modified;
    e.name_problem = listed_name_problem(name);
    return e;
}

// A server folder: size 0 and time kBase, built the same way as a server file.
RemoteEntry server_dir(const QString &name)
{
    RemoteEntry e = server_file(name, 0, kBase);
    e.is_dir = true;
    return e;
}

// Returns the first item whose relative path matches exactly, or nullptr when there is none.
const ComparedItem *find(const std::vector<ComparedItem> &items, const QString &relative)
{
    for (const ComparedItem &item : items)
        if (item.relative == relative)
            return &item;
    return nullptr;
}

}  // namespace

TEST(FolderCompare, MarksEachPairByItsSizeAndTime)
{
    // With the 2 s tolerance, the +1.9 s case stays Same, while +3 s is already newer.
    TimeRules rules;  // 2 s, server with seconds
    const struct {
        const char *what;
        qint64 local_size;
        double local_time;
        qint64 server_size;
        std::optional<double> server_time;
        CompareMark local_mark;
        CompareMark server_mark;
    } cases[] = {
        {"equal", 10, kBase, 10, kBase, CompareMark::Same, CompareMark::Same},
        {"within tolerance, either way", 10, kBase + 1.9, 10, kBase, CompareMark::Same, CompareMark::Same},
        {"local later", 10, kBase + 3, 10, kBase, CompareMark::NewerHere, CompareMark::OlderHere},
        {"server later, size differs", 10, kBase, 11, kBase + 60, CompareMark::OlderHere, CompareMark::NewerHere},
        {"size differs, same time", 10, kBase, 11, kBase, CompareMark::DifferentSize, CompareMark::DifferentSize},
        {"no server time, same size", 10, kBase, 10, std::nullopt, CompareMark::Same, CompareMark::Same},
        {"no server time, other size", 10, kBase, 12, std::nullopt, CompareMark::DifferentSize,
         CompareMark::DifferentSize},
    };
    // Each case compares a one-file pair, and the two marks must mirror each other: NewerHere on
    // the local side goes with OlderHere on the server side. When the server time is later and the
    // size also differs, the time decides, not the size. Without a server time only the size
    // decides.
    for (const auto &c : cases) {
        const auto items = compare_listings({local_file("a", c.local_size, c.local_time)},
                                            {server_file("a", c.server_size, c.server_time)}, rules);
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].local_mark, c.local_mark) << c.what;
        EXPECT_EQ(items[0].server_mark, c.server_mark) << c.what;
        // Every compared item carries a non-empty rule text that explains its mark.
        EXPECT_FALSE(items[0].rule.isEmpty()) << c.what;
    }
}

TEST(FolderCompare, ListingWithoutSecondsComparesWholeMinutes)
{
    // The three listed times are distinct whole minutes, which listing_precision takes as a
    // listing in minutes.
    const std::vector<RemoteEntry> listed = {server_file("a", 5, kBase), server_file("b", 5, kBase + 120),
                                             server_file("c", 5, kBase + 240)};
    TimeRules rules;
    rules.server = listing_precision(listed);
    ASSERT_EQ(rules.server, TimePrecision::Minutes);
    // At minute precision the tolerance widens from 2 s to 60 s.
    EXPECT_EQ(effective_tolerance(rules), 60.0);
    EXPECT_TRUE(tolerance_text(rules).contains(QStringLiteral("1 menit"))) << tolerance_text(rules).toStdString();

    // 59 s past the listed minute is the same minute; the next minute but one is newer.
    const auto items = compare_listings({local_file("a", 5, kBase + 59), local_file("b", 5, kBase + 120 + 121)},
                                        listed, rules);
    // Local kBase + 59 against server kBase is a 59 s gap, which is under 60 s, so the mark is
    // Same.
    EXPECT_EQ(find(items, "a")->local_mark, CompareMark::Same);
    // Local kBase + 241 against server kBase + 120 is a 121 s gap, which is over 60 s, so the mark
    // is NewerHere.
    EXPECT_EQ(find(items, "b")->local_mark, CompareMark::NewerHere);
    EXPECT_TRUE(find(items, "a")->rule.contains(QStringLiteral("per menit"))) << find(items, "a")->rule.toStdString();

    // One file with seconds is enough to show that the listing has them; files sharing one
    // whole minute are no evidence against seconds.
    EXPECT_EQ(listing_precision({server_file("a", 5, kBase), server_file("b", 5, kBase + 7), server_file("c", 5, kBase + 60)}),
              TimePrecision::Seconds);
    // Only two distinct whole minutes appear here, and the result stays Seconds. Compare the three
    // distinct minutes above, which gave Minutes.
    EXPECT_EQ(listing_precision({server_file("a", 5, kBase), server_file("b", 5, kBase), server_file("c", 5, kBase + 60)}),
              TimePrecision::Seconds);
    // A listing with no times at all gives Unknown precision.
    EXPECT_EQ(listing_precision({server_file("a", 5, std::nullopt)}), TimePrecision::Unknown);
}

TEST(FolderCompare, NamesMatchByExactTextAndCaseOnlyDifferencesStaySeparate)
{
    const QString composed = QString::fromUtf8("caf\xC3\xA9");    // é as one code point
    const QString decomposed = QString::fromUtf8("cafe\xCC\x81");  // e + combining acute
    // Four pairs are compared: a case-only difference, two byte forms of one word, a local folder
    // against a server file, and a local file against a server folder.
    const auto items = compare_listings(
        {local_file("Readme.txt", 3, kBase), local_file(composed, 1, kBase), local_dir("docs"), local_file("x", 1, kBase)},
        {server_file("README.txt", 3, kBase), server_file(decomposed, 1, kBase), server_file("docs", 4, kBase),
         server_dir("x")},
        TimeRules{});

    // A case-only pair stays two separate items. Each has a CaseOnly mark and an empty other side,
    // and the local item names the server spelling in other_case_name.
    const ComparedItem *here = find(items, "Readme.txt");
    const ComparedItem *there = find(items, "README.txt");
    ASSERT_TRUE(here && there);
    EXPECT_EQ(here->local_mark, CompareMark::CaseOnly);
    EXPECT_EQ(here->other_case_name, "README.txt");
    EXPECT_FALSE(here->remote.has_value());
    EXPECT_EQ(there->server_mark, CompareMark::CaseOnly);
    EXPECT_FALSE(there->local.has_value());

    // Other bytes for the same letters are other names.
    EXPECT_EQ(find(items, composed)->local_mark, CompareMark::OnlyHere);
    // Names are compared without Unicode normalization, so the composed and decomposed forms are
    // unrelated, and each is OnlyHere on its own side.
    EXPECT_EQ(find(items, decomposed)->server_mark, CompareMark::OnlyHere);

    // "docs" is a local folder against a four-byte server file, so the mark is KindDiffers.
    EXPECT_EQ(find(items, "docs")->local_mark, CompareMark::KindDiffers);
    // "x" is the reverse case: a local file against a server folder, again KindDiffers.
    EXPECT_EQ(find(items, "x")->server_mark, CompareMark::KindDiffers);
}

namespace {

// A compared tree: "same", "newer_local", "newer_server", "only_local", "only_server",
// "sized" (other size, same time), "Case" (local) / "CASE" (server), and the folders
// "new_dir" (local only, holding "f") and "gone_dir" (server only, holding "g").
CompareTree sample_tree()
{
    CompareTree tree;
    tree.items = compare_listings(
        {local_file("same", 1, kBase), local_file("newer_local", 2, kBase + 100), local_file("newer_server", 3, kBase),
         local_file("only_local", 4, kBase), local_file("sized", 5, kBase), local_file("Case", 6, kBase),
         local_dir("new_dir")},
        {server_file("same", 1, kBase), server_file("newer_local", 2, kBase), server_file("newer_server", 30, kBase + 100),
         server_file("only_server", 7, kBase), server_file("sized", 50, kBase), server_file("CASE", 6, kBase),
         server_dir("gone_dir")},
        tree.rules);
    // Folder contents are compared separately, with the prefix "new_dir/" so their relative paths
    // include the folder. They are appended after the top level, which is why nested actions come
    // last in every expected plan.
    for (ComparedItem &item : compare_listings({local_file("f", 8, kBase)}, {}, tree.rules, QStringLiteral("new_dir/")))
        tree.items.push_back(std::move(item));
    // The same is done for the server-only folder, with the prefix "gone_dir/".
    for (ComparedItem &item : compare_listings({}, {server_file("g", 9, kBase)}, tree.rules, QStringLiteral("gone_dir/")))
        tree.items.push_back(std::move(item));
    return tree;
}

// Renders each action as its action text, a space and the relative path, the form the expected
// lists use.
QStringList described(const SyncPlan &plan)
{
    QStringList lines;
    for (const SyncAction &a : plan.actions)
        lines << sync_action_text(a.kind) + QLatin1Char(' ') + a.relative;
    return lines;
}

}  // namespace

TEST(SyncPlanning, EachDirectionCopiesWhatTheTargetLacksAndKeepsWhatIsNewerThere)
{
    const CompareTree tree = sample_tree();
    // Across the cases: "same" is never copied, and a file newer on the target is kept. "sized"
    // (other size, same time) goes toward the target in one-way modes but is left alone in Both.
    // Deleting a whole folder is one action, with no separate action for its file.
    const struct {
        const char *what;
        SyncOptions options;
        QStringList actions;
    } cases[] = {
        {"to server",
         {SyncDirection::ToServer, false, true},
         {"Upload newer_local", "Upload only_local", "Upload sized", "Buat folder di server new_dir", "Upload new_dir/f"}},
        {"to server, deleting",
         {SyncDirection::ToServer, true, true},
         {"Upload newer_local", "Upload only_local", "Upload sized", "Buat folder di server new_dir",
          "Hapus di server only_server", "Hapus di server gone_dir", "Upload new_dir/f"}},
        {"to local",
         {SyncDirection::ToLocal, false, true},
         {"Download newer_server", "Download sized", "Download only_server", "Buat folder lokal gone_dir",
          "Download gone_dir/g"}},
        {"to local, deleting",
         {SyncDirection::ToLocal, true, true},
         {"Download newer_server", "Hapus lokal only_local", "Download sized", "Hapus lokal new_dir",
          "Download only_server", "Buat folder lokal gone_dir", "Download gone_dir/g"}},
        {"both ways, the delete box has no effect",
         {SyncDirection::Both, true, true},
         {"Upload newer_local", "Download newer_server", "Upload only_local", "Buat folder di server new_dir",
          "Download only_server", "Buat folder lokal gone_dir", "Upload new_dir/f", "Download gone_dir/g"}},
    };
    // Every direction is planned from the same tree and the roots "/l" and "/r".
    for (const auto &c : cases) {
        const SyncPlan plan = plan_sync(tree, QStringLiteral("/l"), QStringLiteral("/r"), c.options);
        EXPECT_EQ(described(plan), c.actions) << c.what << ": " << described(plan).join(", ").toStdString();
        // Skipped items are collected by relative path, so both spellings of the case-only pair
        // can be checked.
        QSet<QString> skipped;
        for (const SyncSkip &s : plan.skipped)
            skipped.insert(s.relative);
        // Case-only pairs are never copied over each other, whatever the direction.
        EXPECT_TRUE(skipped.contains("Case") && skipped.contains("CASE")) << c.what;
    }
    const SyncPlan up = plan_sync(tree, QStringLiteral("/l"), QStringLiteral("/r"), {SyncDirection::ToServer, false, true});
    // Only uploaded files count: newer_local 2 + only_local 4 + sized 5 + new_dir/f 8 = 19.
    // Creating the folder adds no bytes.
    EXPECT_EQ(up.upload_bytes(), 2 + 4 + 5 + 8);
    // Full paths are the roots joined with the relative path, so the last action, new_dir/f, lands
    // at "/r/new_dir/f".
    EXPECT_EQ(up.actions.back().remote_path, "/r/new_dir/f");
    EXPECT_EQ(up.actions.back().local_path, "/l/new_dir/f");
    // The first action uploads newer_local, and its source_time is the local time, kBase + 100.
    EXPECT_EQ(up.actions.front().source_time, kBase + 100);
}

TEST(SyncPlanning, NamesThatCannotAddressThemselvesAreNeverTouched)
{
    CompareTree tree;
    RemoteEntry dotdot = server_file("..", 1, kBase);
    RemoteEntry slashed = server_file("a/b", 1, kBase);
    // The name_problem is overwritten to mark the name as coming from bytes that were not UTF-8,
    // whatever listed_name_problem found in the text.
    RemoteEntry bad_utf8 = server_file("x\xEF\xBF\xBD", 1, kBase);
    bad_utf8.name_problem = non_utf8_name_problem();
    RemoteEntry back = server_file("win\\name", 1, kBase);
    // The only local entry holds a newline. The four server names are "..", one with a slash, one
    // marked as non-UTF-8, and one with a backslash.
    tree.items = compare_listings({local_file("con\ntrol", 1, kBase)}, {dotdot, slashed, bad_utf8, back}, tree.rules);
    // Deleting is switched on, so every direction would touch the names if they were allowed.
    for (const SyncDirection direction : {SyncDirection::ToServer, SyncDirection::ToLocal, SyncDirection::Both}) {
        const SyncPlan plan = plan_sync(tree, QStringLiteral("/l"), QStringLiteral("/r"), {direction, true, true});
        // The local name may only go where it came from: removed from the local disk.
        for (const SyncAction &a : plan.actions)
            EXPECT_TRUE(a.kind == SyncAction::DeleteLocal && a.relative == "con\ntrol")
                << described(plan).join(", ").toStdString();
        // ToLocal skips the four server names and may delete the local one. ToServer cannot upload
        // the local name and, in Both, the delete box has no effect, so the local name is skipped
        // there too, giving five.
        EXPECT_EQ(plan.skipped.size(), direction == SyncDirection::ToLocal ? 4u : 5u);
    }
}
