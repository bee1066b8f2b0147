/*
 * Shows FileRow records in five columns and sorts them. Each column has a heading, a display value
 * and a sort key. Text columns sort by a byte string that packs a natural key, so that plain byte
 * comparison puts numbers in value order. Type and Location keys are made once per distinct text
 * within one key-making run. sort_file_rows builds every row's key, gets the sorted order from
 * FileListModel::sorted_positions, then moves the rows and keys into that order so the returned
 * keys line up with the rows.
 */
#include "explorer_list_model.h"

#include <QDir>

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

int FileRowColumns::column_of(const QString &id)
{
    // indexOf returns -1 for an unknown id, and callers test for that.
    return static_cast<int>(column_ids().indexOf(id));
}

QString FileRowColumns::heading(int column)
{
    static const QStringList headings = {QStringLiteral("Nama"), QStringLiteral("Ukuran"),
                                         QStringLiteral("Jenis"), QStringLiteral("Diubah"),
                                         QStringLiteral("Lokasi")};
    // value() returns an empty string for a column outside the five.
    return headings.value(column);
}

QString containing_folder_text(const QString &path)
{
    qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#ifdef _WIN32
    slash = std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
#endif
    // A path with no separator has an empty containing folder.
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
        return row.name;
    case Size:
        // Folders show an empty size cell.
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

// Writes the low 24 bits big-endian, so byte order matches value order. Every code point plus one
// still fits in three bytes.
void put(std::string &out, char32_t value)
{
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

bool is_ascii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::string natural_key_bytes(const QString &text)
{
    std::string out;
    // Non-ASCII text goes through natural_key and re-encodes its packed values.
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
    // Example "File02b": f,i,l,e each as code+1, then 0; the leading zero is skipped; then count 1
    // and digit 2; then 'b'+1 and a final 0. The count before the digits puts "9" (count 1) before
    // "10" (count 2).
    out.reserve(static_cast<std::size_t>(n) * 3 + 6);
    qsizetype i = 0;
    for (;;) {
        while (i < n && !(s[i] >= '0' && s[i] <= '9')) {
            char16_t c = s[i++];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char16_t>(c - 'A' + 'a');
            put(out, static_cast<char32_t>(c) + 1);
        }
        // Always ends a text part, even an empty one, so text that ends in digits still gets a
        // final 0.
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

FileRowColumns::Key FileRowColumns::key(const FileRow &row, int column, KeyCache &cache)
{
    // Looks up the text's key in the caller's cache and packs it only on a miss.
    auto cached = [&cache](const QString &text) {
        auto it = cache.texts.find(text);
        if (it == cache.texts.end())
            it = cache.texts.insert(text, natural_key_bytes(text));
        return FileSortKey{*it, 0.0};
    };
    switch (column) {
    case Name:
        // Names are mostly distinct, so caching them would gain nothing.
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

std::vector<FileSortKey> sort_file_rows(std::vector<FileRow> &rows, int column, bool reverse)
{
    // Making keys is most of the work: a big listing makes them on two threads.
    std::vector<FileSortKey> keys(rows.size());
    auto make_keys = [&rows, &keys, column](std::size_t from, std::size_t to) {
        FileRowColumns::KeyCache cache;
        for (std::size_t i = from; i < to; ++i)
            keys[i] = FileRowColumns::key(rows[i], column, cache);
    };
    // Only a list over 20000 rows is split. Each half has its own KeyCache and writes its own
    // range of keys, so the threads share no data.
    const std::size_t half = rows.size() > 20000 ? rows.size() / 2 : rows.size();
    std::thread helper;
    if (half < rows.size()) {
        try {
            // If no thread can be started, the else branch below makes the second half on this
            // thread.
            helper = std::thread(make_keys, half, rows.size());
        } catch (const std::system_error &) {
        }
    }
    make_keys(0, half);
    if (helper.joinable())
        helper.join();
    else
        make_keys(half, rows.size());
    // order lists the original row positions in sorted order.
    const std::vector<int> order = FileListModel::sorted_positions(rows, keys, reverse);
    std::vector<FileRow> sorted_rows;
    std::vector<FileSortKey> sorted_keys;
    sorted_rows.reserve(rows.size());
    sorted_keys.reserve(rows.size());
    for (int i : order) {
        sorted_rows.push_back(std::move(rows[i]));
        sorted_keys.push_back(std::move(keys[i]));
    }
    rows = std::move(sorted_rows);
    return sorted_keys;
}

}  // namespace kelvarin
