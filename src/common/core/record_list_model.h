#pragma once
// A flat table model over plain records, made for lists of 100,000 rows and more:
// - every row has an identity (a text); a record whose identity is already shown is
//   never added twice;
// - records are stored once in slots that never move; sorting permutes row → slot only;
// - sort keys are computed at most once per row and column, when a sort first needs them;
// - sorting is stable in both directions, and the descending order reverses the whole
//   key, the rank (e.g. folders before files) included;
// - bulk changes use one reset / insert / layout signal, never one signal per row;
// - a filter may hide rows: they keep their slots and keys, so showing them again or
//   sorting needs no new keys, and the filter holds for rows added later.
//
// Traits describe the record:
//   using Record = ...;                 // the row record
//   using Key = ...;                    // sort value of one column, ordered by <
//   struct KeyCache { ... };            // state shared by key computations (may be empty)
//   static constexpr int column_count;
//   static QString heading(int column);
//   static QString id(const Record &);
//   static QVariant display(const Record &, int column);
//   static int rank(const Record &);    // first part of every sort key
//   static Key key(const Record &, int column, KeyCache &);
//   static QString filter_text(const Record &);  // only for filter_rows(): the text a
//                                                // filter looks in, e.g. the folded name
#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>
#include <vector>

#include "common/core/id_index.h"

namespace kelvarin {

template <typename Traits>
class RecordListModel : public QAbstractTableModel {
public:
    using Record = typename Traits::Record;
    using Key = typename Traits::Key;
    static constexpr int kColumns = Traits::column_count;

    explicit RecordListModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    // --- Qt model interface ---
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(order_.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : kColumns;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
            return {};
        if (role == Qt::DisplayRole)
            return Traits::display(at(index.row()), index.column());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
            return {};
        if (role == Qt::DisplayRole)
            return Traits::heading(section);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }

    // --- the row table ---
    int size() const { return static_cast<int>(order_.size()); }
    bool empty() const { return order_.empty(); }
    const Record &at(int row) const { return records_[order_[row]]; }
    bool contains(const QString &id) const { return row_of(id) >= 0; }
    // The record shown under this identity, or nullptr.
    const Record *find(const QString &id) const
    {
        const int slot = slot_of(id);
        return slot < 0 || row_of_slot_[slot] < 0 ? nullptr : &records_[slot];
    }
    // Every row held, the ones a filter hides included.
    int total_size() const { return static_cast<int>(records_.size()); }
    // Display row of the identity, or -1 (also for a row the filter hides).
    int row_of(const QString &id) const
    {
        const int slot = slot_of(id);
        return slot < 0 ? -1 : row_of_slot_[slot];
    }

    // Room for `count` more rows, so that rows landing in slices grow the tables once.
    void reserve_more(std::size_t count)
    {
        const std::size_t wanted = records_.size() + count;
        records_.reserve(wanted);
        order_.reserve(wanted);
        row_of_slot_.reserve(wanted);
        index_.reserve(wanted);
    }

    // Records with unique identities and their index, made off the GUI thread, so that a
    // whole listing lands in an empty model at once: see prepare() and adopt_rows().
    struct Prepared {
        std::vector<Record> records;
        int key_column = -1;
        std::vector<Key> keys;  // one per record when key_column is set, else empty
        IdIndex index;
        std::vector<QString> filter_texts;  // one per record when Traits has filter_text
    };

    // Drops records whose identity came earlier (as insert_rows would) and indexes the
    // rest. `keys`, when given, holds one key of `key_column` per record; `hashes`, when
    // given, IdIndex::hash_of each record's identity (made while the text was at hand).
    // Runs on any thread.
    static Prepared prepare(std::vector<Record> records, int key_column = -1, std::vector<Key> keys = {},
                            const std::vector<std::size_t> &hashes = {})
    {
        Prepared p;
        const bool with_keys = key_column >= 0 && key_column < kColumns && keys.size() == records.size();
        const bool with_hashes = hashes.size() == records.size();
        p.key_column = with_keys ? key_column : -1;
        p.index.reserve(records.size());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::size_t h = with_hashes ? hashes[i] : IdIndex::hash_of(Traits::id(records[i]));
            auto same = [&](int slot) { return Traits::id(records[slot]) == Traits::id(records[i]); };
            if (p.index.find(h, same) >= 0)
                continue;
            p.index.insert(h, static_cast<int>(kept));
            if (kept != i) {
                records[kept] = std::move(records[i]);
                if (with_keys)
                    keys[kept] = std::move(keys[i]);
            }
            ++kept;
        }
        records.resize(kept);
        if (with_keys) {
            keys.resize(kept);
            p.keys = std::move(keys);
        }
        p.records = std::move(records);
        if constexpr (has_filter_text) {
            p.filter_texts.reserve(p.records.size());
            for (const Record &r : p.records)
                p.filter_texts.push_back(Traits::filter_text(r));
        }
        return p;
    }

    // prepare() after sorting the records as sort_rows(column, reverse) would show them,
    // the keys of that column made on the way. Runs on any thread.
    static Prepared prepare_sorted(std::vector<Record> records, int column, bool reverse)
    {
        if (column < 0 || column >= kColumns)
            return prepare(std::move(records));
        typename Traits::KeyCache cache;
        std::vector<Key> keys;
        keys.reserve(records.size());
        for (const Record &r : records)
            keys.push_back(Traits::key(r, column, cache));
        const std::vector<int> positions = sorted_positions(records, keys, reverse);
        std::vector<Record> sorted_records;
        std::vector<Key> sorted_keys;
        sorted_records.reserve(records.size());
        sorted_keys.reserve(keys.size());
        for (int at : positions) {
            sorted_records.push_back(std::move(records[at]));
            sorted_keys.push_back(std::move(keys[at]));
        }
        return prepare(std::move(sorted_records), column, std::move(sorted_keys));
    }

    // Takes the prepared rows as the model's rows, in their order, with one reset. Only
    // into an empty model (returns false otherwise and leaves `p` alone): the index knows
    // nothing of rows shown already.
    bool adopt_rows(Prepared &&p)
    {
        if (!records_.empty())
            return false;
        if (p.records.empty())
            return true;
        beginResetModel();
        const std::size_t n = p.records.size();
        records_ = std::move(p.records);
        index_ = std::move(p.index);
        for (auto &k : keys_)
            k.clear();
        if (p.key_column >= 0)
            keys_[p.key_column] = std::move(p.keys);
        filter_texts_.clear();
        if (p.filter_texts.size() == n)
            filter_texts_ = std::move(p.filter_texts);
        order_.resize(n);
        std::iota(order_.begin(), order_.end(), 0);
        row_of_slot_ = order_;
        if (!needle_.isEmpty())
            apply_filter(std::exchange(order_, {}));
        endResetModel();
        return true;
    }

    // Appends the records whose identity is not shown yet, in the given order. Returns
    // how many were added. `keys`, when given, holds one sort key of `key_column` per
    // record (made elsewhere, e.g. by a worker), so that sorting by that column needs no
    // new keys for these rows.
    int insert_rows(std::vector<Record> records, int key_column = -1, std::vector<Key> keys = {})
    {
        const bool with_keys = key_column >= 0 && key_column < kColumns &&
                               keys.size() == records.size() &&
                               keys_[key_column].size() == records_.size();
        const std::size_t first_slot = records_.size();
        // Grow geometrically: search results arrive in many small batches, and reserving
        // the exact size each time would copy everything on every batch.
        const std::size_t wanted = records_.size() + records.size();
        if (wanted > records_.capacity())
            records_.reserve(std::max(wanted, records_.capacity() * 2));
        for (std::size_t i = 0; i < records.size(); ++i) {
            const QString id = Traits::id(records[i]);
            const std::size_t h = IdIndex::hash_of(id);
            if (slot_of(id, h) >= 0)
                continue;
            // Views see new rows only through order_, after the begin signal below; the
            // identity is claimed now so that repeats inside the batch are skipped too.
            index_.insert(h, static_cast<int>(records_.size()));
            records_.push_back(std::move(records[i]));
            if (with_keys)
                keys_[key_column].push_back(std::move(keys[i]));
        }
        const int count = static_cast<int>(records_.size() - first_slot);
        if (count == 0)
            return 0;
        // Rows the filter hides get their slots but no display row.
        int shown = count;
        if (!needle_.isEmpty()) {
            shown = 0;
            for (std::size_t slot = first_slot; slot < records_.size(); ++slot)
                shown += passes(static_cast<int>(slot)) ? 1 : 0;
        }
        const int first_row = size();
        const bool was_empty = order_.empty();
        if (shown > 0) {
            if (was_empty)
                beginResetModel();
            else
                beginInsertRows(QModelIndex(), first_row, first_row + shown - 1);
        }
        if (records_.size() > order_.capacity())
            order_.reserve(std::max(records_.size(), order_.capacity() * 2));
        if (records_.size() > row_of_slot_.capacity())
            row_of_slot_.reserve(std::max(records_.size(), row_of_slot_.capacity() * 2));
        for (std::size_t slot = first_slot; slot < records_.size(); ++slot) {
            if (!needle_.isEmpty())
                all_order_.push_back(static_cast<int>(slot));
            if (needle_.isEmpty() || passes(static_cast<int>(slot))) {
                order_.push_back(static_cast<int>(slot));
                row_of_slot_.push_back(static_cast<int>(order_.size()) - 1);
            } else {
                row_of_slot_.push_back(-1);
            }
        }
        if (shown > 0) {
            if (was_empty)
                endResetModel();
            else
                endInsertRows();
        }
        return count;
    }

    // Shows only the rows whose Traits::filter_text contains `needle`, compared as given
    // (fold it as filter_text does); an empty needle shows every row. Rows keep the
    // current sort order. One reset.
    void filter_rows(const QString &needle)
    {
        if (needle == needle_)
            return;
        std::vector<int> all = needle_.isEmpty() ? std::move(order_) : std::move(all_order_);
        beginResetModel();
        needle_ = needle;
        all_order_.clear();
        order_.clear();
        if (needle_.isEmpty()) {
            order_ = std::move(all);
            for (std::size_t row = 0; row < order_.size(); ++row)
                row_of_slot_[order_[row]] = static_cast<int>(row);
        } else {
            apply_filter(std::move(all));
        }
        endResetModel();
    }
    // The filter's needle; empty when every row is shown.
    const QString &filter() const { return needle_; }

    // Removes every row.
    void clear_rows()
    {
        beginResetModel();
        // Swapping with empty containers gives the memory of a big listing back.
        std::vector<Record>().swap(records_);
        std::vector<int>().swap(order_);
        std::vector<int>().swap(row_of_slot_);
        std::vector<int>().swap(all_order_);
        std::vector<QString>().swap(filter_texts_);
        for (auto &k : keys_)
            std::vector<Key>().swap(k);
        index_ = IdIndex();
        cache_ = {};
        endResetModel();
    }

    // Sorts every row by (rank, key of the column), ascending or, with reverse, with the
    // whole key descending. Rows with equal keys keep their current order. Selections and
    // other persistent indexes follow their rows.
    void sort_rows(int column, bool reverse)
    {
        if (column < 0 || column >= kColumns || order_.empty())
            return;
        // Keys exist for the slots before keys_[column].size(); slots only ever grow.
        auto &keys = keys_[column];
        keys.reserve(records_.size());
        for (std::size_t slot = keys.size(); slot < records_.size(); ++slot)
            keys.push_back(Traits::key(records_[slot], column, cache_));

        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Hidden rows are sorted too, so that showing them again needs no sort.
        const std::vector<int> &current = needle_.isEmpty() ? order_ : all_order_;
        std::vector<SortItem> items;
        items.reserve(current.size());
        for (int slot : current)
            items.push_back(SortItem{Traits::rank(records_[slot]), slot, &keys[slot]});
        std::vector<int> order = sort_items(std::move(items), reverse);

        const QModelIndexList before = persistentIndexList();
        std::vector<int> old_order;
        if (needle_.isEmpty()) {
            old_order = std::exchange(order_, std::move(order));
            for (int row = 0; row < size(); ++row)
                row_of_slot_[order_[row]] = row;
        } else {
            old_order = std::move(order_);
            all_order_ = std::move(order);
            order_.clear();
            order_.reserve(old_order.size());
            for (int slot : all_order_) {
                if (row_of_slot_[slot] >= 0) {
                    row_of_slot_[slot] = static_cast<int>(order_.size());
                    order_.push_back(slot);
                }
            }
        }
        if (!before.isEmpty()) {
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex &old : before) {
                const bool known = old.isValid() && old.row() < static_cast<int>(old_order.size());
                after.push_back(known ? index(row_of_slot_[old_order[old.row()]], old.column())
                                      : QModelIndex());
            }
            changePersistentIndexList(before, after);
        }
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // Positions of `records` (given in their current order, `keys` one per record) in the
    // order sort_rows would show them. Needs no model, so a worker can sort a listing.
    static std::vector<int> sorted_positions(const std::vector<Record> &records,
                                             const std::vector<Key> &keys, bool reverse)
    {
        std::vector<SortItem> items;
        items.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i)
            items.push_back(SortItem{Traits::rank(records[i]), static_cast<int>(i), &keys[i]});
        return sort_items(std::move(items), reverse);
    }

    // Whether a record of rank `ra` and key `ka` is shown before one of `rb` and `kb` when
    // sorted; false for equal ones, so merging sorted runs keeps their order.
    static bool shown_before(int ra, const Key &ka, int rb, const Key &kb, bool reverse)
    {
        if (reverse)
            return ra != rb ? rb < ra : kb < ka;
        return ra != rb ? ra < rb : ka < kb;
    }

    // Checks that the row table, the identity map and the display order agree. Returns
    // true when they do; otherwise false and, if asked, the first problem found.
    bool check_consistency(QString *problem = nullptr) const
    {
        auto fail = [&](const QString &why) {
            if (problem)
                *problem = why;
            return false;
        };
        const auto num = [](auto v) { return QString::number(static_cast<qint64>(v)); };
        const auto n = records_.size();
        const std::vector<int> &all = needle_.isEmpty() ? order_ : all_order_;
        if (all.size() != n || row_of_slot_.size() != n || order_.size() > n)
            return fail(QStringLiteral("order sizes %1/%2/%3 for %4 slots")
                            .arg(num(order_.size()), num(all.size()), num(row_of_slot_.size()), num(n)));
        if (static_cast<std::size_t>(index_.size()) != n)
            return fail(QStringLiteral("identity map holds %1 for %2 slots").arg(num(index_.size()), num(n)));
        std::vector<char> seen(n, 0);
        for (std::size_t row = 0; row < order_.size(); ++row) {
            const int slot = order_[row];
            if (slot < 0 || static_cast<std::size_t>(slot) >= n || seen[slot])
                return fail(QStringLiteral("row %1 points at slot %2 twice or out of range").arg(num(row), num(slot)));
            seen[slot] = 1;
            if (row_of_slot_[slot] != static_cast<int>(row))
                return fail(QStringLiteral("slot %1 thinks it is row %2, shown at %3")
                                .arg(num(slot), num(row_of_slot_[slot]), num(row)));
        }
        if (!needle_.isEmpty()) {
            std::vector<char> held(n, 0);
            std::size_t next_shown = 0;
            for (int slot : all_order_) {
                if (slot < 0 || static_cast<std::size_t>(slot) >= n || held[slot])
                    return fail(QStringLiteral("full order holds slot %1 twice or out of range").arg(slot));
                held[slot] = 1;
                if (passes(slot) != bool(seen[slot]))
                    return fail(QStringLiteral("slot %1 is shown against the filter").arg(slot));
                // Shown rows keep the full order's sequence.
                if (seen[slot] && order_[next_shown++] != slot)
                    return fail(QStringLiteral("slot %1 is shown out of the full order").arg(slot));
            }
        }
        for (std::size_t slot = 0; slot < n; ++slot) {
            const QString id = Traits::id(records_[slot]);
            if (slot_of(id) != static_cast<int>(slot))
                return fail(QStringLiteral("identity %1 does not map to its slot %2").arg(id, QString::number(slot)));
        }
        for (int c = 0; c < kColumns; ++c) {
            if (keys_[c].size() > n)
                return fail(QStringLiteral("column %1 has %2 keys for %3 rows").arg(num(c), num(keys_[c].size()), num(n)));
        }
        if (rowCount() != static_cast<int>(order_.size()))
            return fail(QStringLiteral("row count %1 for %2 rows").arg(num(rowCount()), num(order_.size())));
        return true;
    }

private:
    static constexpr bool has_filter_text = requires(const Record &r) { Traits::filter_text(r); };

    // Filter texts exist for every slot once a filter needs them.
    bool passes(int slot) const
    {
        if constexpr (has_filter_text) {
            if (filter_texts_.size() < records_.size()) {
                filter_texts_.reserve(records_.size());
                for (std::size_t s = filter_texts_.size(); s < records_.size(); ++s)
                    filter_texts_.push_back(Traits::filter_text(records_[s]));
            }
            return filter_texts_[slot].contains(needle_);
        } else {
            return true;
        }
    }
    // With a needle set: `all` (every slot, in display order) becomes the full order and
    // the passing slots the rows shown. Inside a reset.
    void apply_filter(std::vector<int> all)
    {
        all_order_ = std::move(all);
        order_.clear();
        for (int slot : all_order_) {
            if (passes(slot)) {
                row_of_slot_[slot] = static_cast<int>(order_.size());
                order_.push_back(slot);
            } else {
                row_of_slot_[slot] = -1;
            }
        }
    }

    int slot_of(const QString &id, std::size_t h) const
    {
        return index_.find(h, [&](int slot) { return Traits::id(records_[slot]) == id; });
    }
    int slot_of(const QString &id) const { return slot_of(id, IdIndex::hash_of(id)); }

    // A compact array in the current display order keeps the comparisons in cache.
    struct SortItem {
        int rank;
        int slot;
        const Key *key;
    };
    // Stable sort by (rank, key), or by the whole of it descending; returns the slots.
    static std::vector<int> sort_items(std::vector<SortItem> items, bool reverse)
    {
        if (reverse)
            std::stable_sort(items.begin(), items.end(), [](const SortItem &a, const SortItem &b) {
                return shown_before(a.rank, *a.key, b.rank, *b.key, true);
            });
        else
            std::stable_sort(items.begin(), items.end(), [](const SortItem &a, const SortItem &b) {
                return shown_before(a.rank, *a.key, b.rank, *b.key, false);
            });
        std::vector<int> ordered;
        ordered.reserve(items.size());
        for (const SortItem &item : items)
            ordered.push_back(item.slot);
        return ordered;
    }

    std::vector<Record> records_;  // slot → record; slots never move
    std::vector<int> order_;        // display row → slot
    std::vector<int> row_of_slot_;  // slot → display row, -1 while hidden
    QString needle_;                // the filter; empty shows every row
    std::vector<int> all_order_;    // with a filter: every slot in sort order
    mutable std::vector<QString> filter_texts_;  // slot → filter text, made when first needed
    std::array<std::vector<Key>, kColumns> keys_;  // column → slot → key, made on demand
    IdIndex index_;                 // identity → slot
    typename Traits::KeyCache cache_;
};

}  // namespace kelvarin
