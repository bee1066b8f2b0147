/*
 * Defines how FileRow records appear and sort in five columns, and puts big listings in order on
 * two threads. Each row gets a FileSortKey for the sort column: text columns become natural keys
 * packed into bytes, so a plain byte comparison gives the natural order, and numeric columns
 * become doubles. order_listing_part makes one part's keys and hashes and sorts it.
 * merge_listing_parts joins ordered parts, with earlier parts first among ties, and splits each
 * merge into two halves. order_listing_chunks and sort_file_rows divide the rows, run both halves
 * through on_two_threads and merge them.
 */
#include "common/core/file_list_model.h"

#include "files/names.h"

#include <QDir>

#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

namespace kelvarin {

const QStringList &FileRowColumns::column_ids()
{
    static const QStringList ids = {QStringLiteral("name"), QStringLiteral("size"),
                                    QStringLiteral("type"), QStringLiteral("modified"),
                                    QStringLiteral("location")};
    return ids;
}

// indexOf gives -1 for an id that is not in the list.
int FileRowColumns::column_of(const QString &id)
{
    return static_cast<int>(column_ids().indexOf(id));
}

QString FileRowColumns::heading(int column)
{
    static const QStringList headings = {QStringLiteral("Nama"), QStringLiteral("Ukuran"),
                                         QStringLiteral("Jenis"), QStringLiteral("Diubah"),
                                         QStringLiteral("Lokasi")};
    // value() gives an empty string for a column out of range.
    return headings.value(column);
}

// For example, "/home/a/b.txt" gives "/home/a", "/x" gives "/", "C:/x" gives "C:/" in native
// separators, and a name with no slash gives an empty string. On Windows the later of the two
// separator kinds decides.
QString containing_folder_text(const QString &path)
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#ifdef _WIN32
    slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
#endif
    if (slash < 0)
        return {};
    QString folder = path.left(slash);
    // The parent of "/x" is "/", of "C:/x" is "C:/".
    if (folder.isEmpty() || (folder.size() == 2 && folder[1] == QLatin1Char(':')))
        folder += QLatin1Char('/');
    return QDir::toNativeSeparators(folder);
}

QVariant FileRowColumns::display(const FileRow &row, int column)
{
    switch (column) {
    case Name:
        return printable_name(row.name);
    case Size:
        // Folders show an empty size cell rather than a size.
        return row.is_dir ? QString() : human_size(static_cast<double>(row.size));
    case Type:
        return row.kind;
    case Modified:
        return format_time(row.modified);
    case Location:
        return containing_folder_text(row.path);
    }
    return {};
}

namespace {

// One value of the key in UTF-8's form: byte order follows value order and no value's
// bytes begin another's, so comparing the bytes compares the values one by one, while
// ASCII takes one byte rather than three (shorter keys sort faster).
void put(std::string &out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((value >> 18) & 0x07)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

// Checks UTF-16 units, so any surrogate counts as non-ASCII and sends the text down the full
// natural_key path.
bool is_ascii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

// Trace of "a9" against "a10": "a9" packs as 0x62, 0, 1, 9, 0 and "a10" as 0x62, 0, 2, 1, 0, 0, so
// the digit count puts 9 before 10. Text units are raised by one so that the 0 ending a text part
// sorts below any character: "a" (0x62, 0) comes before "ab" (0x62, 0x63, 0). Leading zeros are
// skipped, so "a01" and "a1" get the same key.
std::string natural_key_bytes(const QString &text)
{
    std::string out;
    if (!is_ascii(text)) {
        const NaturalKey key = natural_key(text);
        out.reserve(key.packed().size() * 3);
        for (const char32_t v : key.packed())
            put(out, v);
        return out;
    }
    // Same packing as natural_key: text parts as code point + 1 ended by 0; number parts
    // as their digit count without leading zeros, then the digits. ASCII folds to lower case.
    const auto *s = text.utf16();
    const qsizetype n = text.size();
    out.reserve(static_cast<std::size_t>(n) + 6);
    qsizetype i = 0;
    for (;;) {
        while (i < n && !(s[i] >= '0' && s[i] <= '9')) {
            char16_t c = s[i++];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char16_t>(c - 'A' + 'a');
            put(out, static_cast<char32_t>(c) + 1);
        }
        put(out, 0);
        if (i >= n)
            break;
        while (i < n && s[i] == '0')
            ++i;
        qsizetype end = i;
        while (end < n && s[end] >= '0' && s[end] <= '9')
            ++end;
        put(out, static_cast<char32_t>(end - i));
        for (; i < end; ++i)
            put(out, static_cast<char32_t>(s[i] - '0'));
    }
    return out;
}

// Name keys are packed per row. Type and Location texts repeat, so they go through the cache and
// each distinct text is packed once. Numeric columns leave the text empty, so operator< falls
// through to the number. An unknown column gives a default key.
FileRowColumns::Key FileRowColumns::key(const FileRow &row, int column, KeyCache &cache)
{
    auto cached = [&cache](const QString &text) {
        auto it = cache.texts.find(text);
        if (it == cache.texts.end())
            it = cache.texts.insert(text, natural_key_bytes(text));
        return FileSortKey{*it, 0.0};
    };
    switch (column) {
    case Name:
        return FileSortKey{natural_key_bytes(row.name), 0.0};
    case Size:
        return FileSortKey{{}, static_cast<double>(row.size)};
    case Type:
        return cached(row.kind);
    case Modified:
        return FileSortKey{{}, row.modified};
    case Location:
        return cached(containing_folder_text(row.path));
    }
    return {};
}

// If the helper thread cannot be started, fn(1) runs on the caller after fn(0). An exception from
// fn(0) still waits for the helper before it propagates, and any helper failure is then dropped. A
// helper exception on its own is rethrown after the join.
void on_two_threads(const std::function<void(int)> &fn)
{
    // The helper's exception (no memory, say) is the caller's, after both are done.
    std::exception_ptr failure;
    std::thread helper;
    try {
        helper = std::thread([&fn, &failure] {
            try {
                fn(1);
            } catch (...) {
                failure = std::current_exception();  // rethrown on the caller's thread below
            }
        });
    } catch (const std::system_error &) {
    }
    try {
        fn(0);
    } catch (...) {
        // The helper uses fn's captures: it is waited for before the failure goes on.
        if (helper.joinable())
            helper.join();
        throw;
    }
    if (helper.joinable())
        helper.join();
    else
        fn(1);
    if (failure)
        std::rethrow_exception(failure);
}

// Hashes are filled for every column, even -1, in the rows' current order, and each then travels
// with its row through the permutation. With an unknown column the rows keep their order and the
// keys stay empty.
void order_listing_part(ListingPart &part, int column, bool reverse)
{
    auto &rows = part.rows;
    part.hashes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        part.hashes[i] = IdIndex::hash_of(FileRowColumns::id(rows[i]));
    if (column < 0 || column >= FileRowColumns::column_count) {
        part.keys.clear();
        return;
    }
    std::vector<FileSortKey> keys(rows.size());
    FileRowColumns::KeyCache cache;
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys[i] = FileRowColumns::key(rows[i], column, cache);
    // sorted_positions gives the row indices in display order; rows and keys are moved into the
    // new part in that order.
    const std::vector<int> order = FileListModel::sorted_positions(rows, keys, reverse);
    ListingPart sorted;
    sorted.rows.reserve(rows.size());
    sorted.keys.reserve(rows.size());
    sorted.hashes.reserve(rows.size());
    for (int i : order) {
        sorted.rows.push_back(std::move(rows[i]));
        sorted.keys.push_back(std::move(keys[i]));
        sorted.hashes.push_back(part.hashes[i]);
    }
    part = std::move(sorted);
}

namespace {

// Merges two ordered parts into one, the earlier part's rows first among equal ones. The
// output is cut in two where its first half ends, and each half is merged on a thread of
// its own.
ListingPart merge_two(ListingPart &left, ListingPart &right, bool reverse)
{
    auto before = [reverse](const ListingPart &p, std::size_t i, const ListingPart &q, std::size_t j) {
        return FileListModel::shown_before(FileRowColumns::rank(p.rows[i]), p.keys[i],
                                           FileRowColumns::rank(q.rows[j]), q.keys[j], reverse);
    };
    const std::size_t m = left.rows.size(), n = right.rows.size(), total = m + n;
    ListingPart out;
    out.rows.resize(total);
    out.keys.resize(total);
    out.hashes.resize(total);
    auto put = [&out](std::size_t at, ListingPart &p, std::size_t i) {
        out.rows[at] = std::move(p.rows[i]);
        out.keys[at] = std::move(p.keys[i]);
        out.hashes[at] = p.hashes[i];
    };
    // The first `half` rows of the output are left's first `split` and right's first
    // half - split: the least split whose next left row does not come after the right
    // rows taken.
    const std::size_t half = total / 2;
    // At most n rows can come from right, so split is at least half - n and at most half or m.
    // Example: left keys 1,3,5 and right 2,4,6 give half 3. Split 1 takes right's 2,4, and 4 is
    // not before 3, so lo becomes 2. Split 2 takes right's 2, which is before 5, so hi becomes 2.
    // The first half is 1,2,3.
    std::size_t lo = half > n ? half - n : 0, hi = std::min(half, m);
    while (lo < hi) {
        const std::size_t split = lo + (hi - lo) / 2;
        const std::size_t taken = half - split;
        // before is strict, so on equal keys the search takes more left rows, which keeps the
        // earlier part first among ties, as the merge loop below also does.
        if (taken == 0 || before(right, taken - 1, left, split))
            hi = split;
        else
            lo = split + 1;
    }
    const std::size_t split = lo;
    // Each piece reads its own ranges of left and right and writes its own range of out, piece 1
    // starting at index half, so the two need no lock.
    on_two_threads([&](int piece) {
        std::size_t a = piece == 0 ? 0 : split, a_end = piece == 0 ? split : m;
        std::size_t b = piece == 0 ? 0 : half - split, b_end = piece == 0 ? half - split : n;
        std::size_t at = piece == 0 ? 0 : half;
        while (a < a_end && b < b_end) {
            if (before(right, b, left, a))
                put(at++, right, b++);
            else
                put(at++, left, a++);
        }
        for (; a < a_end; ++a)
            put(at++, left, a);
        for (; b < b_end; ++b)
            put(at++, right, b);
    });
    return out;
}

}  // namespace

// Parts are folded from left to right. The first non-empty part is taken whole. Each later
// non-empty part, when keyed, is merged in with the result as the earlier side. With no valid
// column, rows and hashes are appended in the order the parts come.
ListingPart merge_listing_parts(std::vector<ListingPart> parts, int column, bool reverse)
{
    const bool keyed = column >= 0 && column < FileRowColumns::column_count;
    ListingPart out;
    for (ListingPart &next : parts) {
        if (out.rows.empty()) {
            out = std::move(next);
            continue;
        }
        if (keyed && !next.rows.empty()) {
            out = merge_two(out, next, reverse);
            continue;
        }
        // Unsorted parts follow each other in scan order.
        out.rows.insert(out.rows.end(), std::make_move_iterator(next.rows.begin()),
                        std::make_move_iterator(next.rows.end()));
        out.hashes.insert(out.hashes.end(), next.hashes.begin(), next.hashes.end());
        if (keyed)
            out.keys.insert(out.keys.end(), std::make_move_iterator(next.keys.begin()),
                            std::make_move_iterator(next.keys.end()));
    }
    return out;
}

// Chunks are split by count, not by rows: five chunks give two to the first part and three to the
// second. Each chunk is emptied once its rows are moved, freeing it early. The first part holds
// the earlier chunks, so ties keep scan order in the merge.
ListingPart order_listing_chunks(std::vector<std::vector<FileRow>> chunks, int column, bool reverse)
{
    std::vector<ListingPart> parts(2);
    const std::size_t half = chunks.size() / 2;
    on_two_threads([&](int part) {
        std::vector<FileRow> &rows = parts[part].rows;
        const std::size_t from = part == 0 ? 0 : half, to = part == 0 ? half : chunks.size();
        std::size_t n = 0;
        for (std::size_t c = from; c < to; ++c)
            n += chunks[c].size();
        rows.reserve(n);
        for (std::size_t c = from; c < to; ++c) {
            std::move(chunks[c].begin(), chunks[c].end(), std::back_inserter(rows));
            chunks[c] = {};
        }
        order_listing_part(parts[part], column, reverse);
    });
    return merge_listing_parts(std::move(parts), column, reverse);
}

std::vector<FileSortKey> sort_file_rows(std::vector<FileRow> &rows, int column, bool reverse)
{
    // A big listing is keyed and sorted in two halves at once, then merged.
    const std::size_t half = rows.size() > 20000 ? rows.size() / 2 : rows.size();
    std::vector<ListingPart> parts(2);
    parts[0].rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.begin() + half));
    parts[1].rows.assign(std::make_move_iterator(rows.begin() + half), std::make_move_iterator(rows.end()));
    on_two_threads([&](int i) { order_listing_part(parts[i], column, reverse); });
    ListingPart merged = merge_listing_parts(std::move(parts), column, reverse);
    rows = std::move(merged.rows);
    return std::move(merged.keys);
}

}  // namespace kelvarin
