// The record list model: identities, stable sorting in both directions, selections that
// follow their rows, and its own consistency check.
#include <QApplication>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <random>

#include "common/core/file_list_model.h"
#include "common/core/record_list_model.h"

using namespace kelvarin;

namespace {

struct Item {
    QString id;
    int group = 1;  // rank: 0 sorts before 1 in ascending order
    int value = 0;
    QString label;
};

struct ItemColumns {
    using Record = Item;
    using Key = int;
    struct KeyCache {
        int computed = 0;
    };
    static constexpr int column_count = 2;
    static QString heading(int c) { return c == 0 ? QStringLiteral("Id") : QStringLiteral("Nilai"); }
    static QString id(const Item &r) { return r.id; }
    static QVariant display(const Item &r, int c) { return c == 0 ? QVariant(r.id) : QVariant(r.value); }
    static int rank(const Item &r) { return r.group; }
    static QString filter_text(const Item &r) { return r.label; }
    static Key key(const Item &r, int c, KeyCache &cache)
    {
        ++cache.computed;
        ++computed_total;
        return c == 0 ? r.id.size() : r.value;
    }
    static inline int computed_total = 0;
};

using Model = RecordListModel<ItemColumns>;

QStringList ids(const Model &m)
{
    QStringList out;
    for (int r = 0; r < m.size(); ++r)
        out << m.at(r).id;
    return out;
}

}  // namespace

class TestRecordListModel : public QObject {
    Q_OBJECT
private slots:
    // Hidden rows keep their slots, keys and place in the sort: sorting, adding and
    // clearing the filter all agree with the order an unfiltered list would show.
    void filter_hides_rows_and_keeps_them_sorted()
    {
        Model m;
        QString why;
        m.insert_rows({{"a", 1, 5, "x"}, {"b", 1, 3, "yx"}, {"c", 0, 9, "y"}, {"d", 1, 1, "x"}});
        m.sort_rows(1, false);
        QCOMPARE(ids(m), QStringList({"c", "d", "b", "a"}));
        QTreeView view;
        view.setModel(&m);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
        m.filter_rows("x");
        QCOMPARE(resets.size(), 1);
        QCOMPARE(ids(m), QStringList({"d", "b", "a"}));
        QCOMPARE(m.total_size(), 4);
        QCOMPARE(m.row_of("c"), -1);
        QVERIFY(!m.contains("c") && m.find("c") == nullptr);
        QCOMPARE(m.find("b")->value, 3);
        QVERIFY2(m.check_consistency(&why), qPrintable(why));

        // Sorting while filtered: the selection follows its row.
        view.selectionModel()->select(m.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m.sort_rows(1, true);
        QCOMPARE(ids(m), QStringList({"a", "b", "d"}));
        QCOMPARE(view.selectionModel()->selectedRows().size(), 1);
        QCOMPARE(view.selectionModel()->selectedRows().first().row(), 1);
        QVERIFY2(m.check_consistency(&why), qPrintable(why));

        // Added rows: the passing one is shown at the end, the other only held.
        QSignalSpy inserts(&m, &QAbstractItemModel::rowsInserted);
        QCOMPARE(m.insert_rows({{"e", 1, 4, "x"}, {"f", 1, 2, "z"}, {"a", 1, 0, "x"}}), 2);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(ids(m), QStringList({"a", "b", "d", "e"}));
        QCOMPARE(m.total_size(), 6);
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        QCOMPARE(m.insert_rows({{"g", 1, 7, "z"}}), 1);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(m.size(), 4);

        // Cleared: every row in the order it held, with no key made again for old rows.
        const int computed = ItemColumns::computed_total;
        m.filter_rows(QString());
        QCOMPARE(ids(m), QStringList({"a", "b", "d", "c", "e", "f", "g"}));
        QCOMPARE(ItemColumns::computed_total, computed);
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        m.filter_rows("z");
        m.sort_rows(1, true);
        QCOMPARE(ids(m), QStringList({"g", "f"}));
        QCOMPARE(ItemColumns::computed_total, computed + 3);  // keys for e, f and g only
        m.filter_rows(QString());
        QCOMPARE(ids(m), QStringList({"g", "a", "e", "b", "f", "d", "c"}));
        QVERIFY2(m.check_consistency(&why), qPrintable(why));

        // The filter stays for rows that land anew.
        m.filter_rows("y");
        m.clear_rows();
        auto prepared = Model::prepare({{"p", 1, 1, "y"}, {"q", 1, 2, "n"}, {"r", 1, 3, "yy"}});
        QCOMPARE(prepared.filter_texts.size(), std::size_t(3));
        QVERIFY(m.adopt_rows(std::move(prepared)));
        QCOMPARE(ids(m), QStringList({"p", "r"}));
        QCOMPARE(m.filter(), QStringLiteral("y"));
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
    }

    void insert_skips_shown_and_repeated_identities()
    {
        Model m;
        QCOMPARE(m.insert_rows({{"a", 1, 1, {}}, {"b", 1, 2, {}}, {"a", 1, 9, {}}}), 2);
        QCOMPARE(m.insert_rows({{"b", 1, 5, {}}, {"c", 1, 3, {}}}), 1);
        QCOMPARE(ids(m), QStringList({"a", "b", "c"}));
        QCOMPARE(m.find("a")->value, 1);  // the first one shown stays
        QCOMPARE(m.find("b")->value, 2);
        QVERIFY(m.find("zzz") == nullptr);
        QCOMPARE(m.row_of("c"), 2);
        QCOMPARE(m.rowCount(), 3);
        QString why;
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        m.clear_rows();
        QCOMPARE(m.rowCount(), 0);
        QVERIFY(!m.contains("a"));
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        QCOMPARE(m.insert_rows({{"a", 1, 1, {}}}), 1);
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
    }

    void appending_to_a_filled_model_signals_one_insert()
    {
        Model m;
        m.insert_rows({{"a", 1, 1, {}}});
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        std::vector<Item> more;
        for (int i = 0; i < 500; ++i)
            more.push_back({QStringLiteral("x%1").arg(i), 1, i, {}});
        m.insert_rows(std::move(more));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 500);
    }

    void sort_is_stable_both_ways_and_descending_reverses_the_rank()
    {
        Model m;
        // Two groups; equal values inside each group in a known order.
        m.insert_rows({{"f1", 1, 5, {}}, {"d1", 0, 0, {}}, {"f2", 1, 1, {}}, {"d2", 0, 0, {}},
                       {"f3", 1, 5, {}}, {"d3", 0, 0, {}}, {"f4", 1, 1, {}}});
        m.sort_rows(1, false);
        QCOMPARE(ids(m), QStringList({"d1", "d2", "d3", "f2", "f4", "f1", "f3"}));
        m.sort_rows(1, true);
        // Whole key reversed: files first, largest first; ties keep the previous order.
        QCOMPARE(ids(m), QStringList({"f1", "f3", "f2", "f4", "d1", "d2", "d3"}));
        m.sort_rows(1, false);
        QCOMPARE(ids(m), QStringList({"d1", "d2", "d3", "f2", "f4", "f1", "f3"}));
        QString why;
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        for (const QString &id : ids(m))
            QCOMPARE(m.at(m.row_of(id)).id, id);
    }

    void keys_are_computed_once_per_row_and_column()
    {
        Model m;
        m.insert_rows({{"a", 1, 3, {}}, {"b", 1, 2, {}}, {"c", 1, 1, {}}});
        const int before = ItemColumns::computed_total;
        m.sort_rows(1, false);
        m.sort_rows(1, true);
        m.sort_rows(1, false);
        QCOMPARE(ItemColumns::computed_total - before, 3);
        m.insert_rows({{"d", 1, 0, {}}});
        m.sort_rows(1, false);
        QCOMPARE(ItemColumns::computed_total - before, 4);
        QCOMPARE(ids(m), QStringList({"d", "c", "b", "a"}));
    }

    void selection_follows_rows_through_a_sort()
    {
        Model m;
        m.insert_rows({{"a", 1, 3, {}}, {"b", 1, 1, {}}, {"c", 1, 2, {}}, {"d", 1, 0, {}}});
        QTreeView view;
        view.setModel(&m);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        auto *sel = view.selectionModel();
        sel->select(m.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        sel->select(m.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m.sort_rows(1, false);  // d b c a
        QStringList selected;
        for (const QModelIndex &i : sel->selectedRows())
            selected << m.at(i.row()).id;
        selected.sort();
        QCOMPARE(selected, QStringList({"a", "c"}));
    }

    void a_prepared_listing_lands_whole_into_an_empty_model()
    {
        // Repeats dropped as insert_rows drops them: the first one stays, keys follow.
        Model::Prepared p = Model::prepare({{"a", 1, 5, {}}, {"b", 0, 7, {}}, {"a", 1, 9, {}}, {"c", 1, 1, {}}},
                                           1, {5, 7, 9, 1});
        QCOMPARE(p.records.size(), std::size_t(3));
        QCOMPARE(p.keys, (std::vector<int>{5, 7, 1}));
        Model m;
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        QVERIFY(m.adopt_rows(std::move(p)));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(ids(m), QStringList({"a", "b", "c"}));
        QCOMPARE(m.find("a")->value, 5);
        QCOMPARE(m.row_of("c"), 2);
        QVERIFY(!m.contains("d"));
        QString why;
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        // The prepared keys serve the sort; later rows get theirs when it needs them.
        const int before = ItemColumns::computed_total;
        m.sort_rows(1, false);
        QCOMPARE(ItemColumns::computed_total, before);
        QCOMPARE(ids(m), QStringList({"b", "c", "a"}));
        QCOMPARE(m.insert_rows({{"c", 1, 0, {}}, {"d", 1, 6, {}}}), 1);
        m.sort_rows(1, false);
        QCOMPARE(ItemColumns::computed_total - before, 1);
        QCOMPARE(ids(m), QStringList({"b", "c", "a", "d"}));
        QVERIFY2(m.check_consistency(&why), qPrintable(why));
        // Only into an empty model: its index knows nothing of the rows shown.
        Model::Prepared more = Model::prepare({{"e", 1, 0, {}}});
        QVERIFY(!m.adopt_rows(std::move(more)));
        QCOMPARE(m.size(), 4);
        QVERIFY(!m.contains("e"));
        // Hashes made elsewhere stand in for the identities' own.
        std::vector<Item> items{{"x", 1, 0, {}}, {"y", 1, 0, {}}, {"x", 1, 0, {}}};
        std::vector<std::size_t> hashes;
        for (const Item &i : items)
            hashes.push_back(IdIndex::hash_of(i.id));
        Model n;
        QVERIFY(n.adopt_rows(Model::prepare(std::move(items), -1, {}, hashes)));
        QCOMPARE(ids(n), QStringList({"x", "y"}));
        QCOMPARE(n.row_of("y"), 1);
    }

    void index_tells_apart_identities_of_one_hash()
    {
        // Every identity under the same hash: only the comparison tells them apart, and
        // the table grows past its first size on the way.
        QStringList texts;
        for (int i = 0; i < 300; ++i)
            texts << QStringLiteral("t%1").arg(i);
        IdIndex index;
        auto find = [&](const QString &t) {
            return index.find(42, [&](int slot) { return texts[slot] == t; });
        };
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(find(texts[i]), -1);
            index.insert(42, i);
        }
        QCOMPARE(index.size(), std::size_t(300));
        for (int i = 0; i < texts.size(); i += 37)
            QCOMPARE(find(texts[i]), i);
        QCOMPARE(find(QStringLiteral("t300")), -1);
        QCOMPARE(IdIndex().find(42, [](int) { return true; }), -1);
    }

    // A file's name in the list cannot break its line or read as another name: control and
    // bidirectional characters show as escapes; the row keeps the name as it is.
    void names_show_escaped()
    {
        FileRow row;
        row.name = QStringLiteral("invoice\u202Etxt.exe");
        QCOMPARE(FileRowColumns::display(row, FileRowColumns::Name).toString(),
                 QStringLiteral("invoice\\u202Etxt.exe"));
        row.name = QStringLiteral("two\nlines\u2066");
        QCOMPARE(FileRowColumns::display(row, FileRowColumns::Name).toString(),
                 QStringLiteral("two\\x0alines\\u2066"));
        QCOMPARE(row.name, QStringLiteral("two\nlines\u2066"));
    }

    void consistency_holds_through_random_inserts_and_sorts()
    {
        Model m;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, 400), value(0, 20), group(0, 1);
        for (int round = 0; round < 30; ++round) {
            std::vector<Item> batch;
            for (int i = 0; i < 50; ++i)
                batch.push_back({QStringLiteral("i%1").arg(pick(rng)), group(rng), value(rng), {}});
            m.insert_rows(std::move(batch));
            const bool reverse = round % 2;
            m.sort_rows(round % 3 == 0 ? 0 : 1, reverse);
            QString why;
            QVERIFY2(m.check_consistency(&why), qPrintable(why));
            // The order really is sorted by (rank, key), reversed when asked.
            for (int r = 1; r < m.size(); ++r) {
                const Item &a = m.at(r - 1), &b = m.at(r);
                const int col = round % 3 == 0 ? 0 : 1;
                const auto ka = std::make_pair(a.group, col == 0 ? int(a.id.size()) : a.value);
                const auto kb = std::make_pair(b.group, col == 0 ? int(b.id.size()) : b.value);
                QVERIFY(reverse ? !(ka < kb) : !(kb < ka));
            }
        }
    }
};

QTEST_MAIN(TestRecordListModel)
#include "test_record_list_model.moc"
