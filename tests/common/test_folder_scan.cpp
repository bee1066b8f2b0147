// The folder scan and the listing that lands its rows: what one folder holds, links left
// unfollowed, cancelling, and a newer listing superseding an older one.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <unistd.h>

#include "common/core/folder_scan.h"

using namespace kelvarin;

namespace {

struct Row {
    QString path;
    QString name;
    bool is_dir = false;
    qint64 size = 0;
};

// Column traits for the model: one column, identity by path, folders ranked before files, and the
// name used both as sort key and as filter text. KeyCache is empty because a name needs no cached
// work.
struct RowColumns {
    using Record = Row;
    using Key = QString;
    struct KeyCache {};
    static constexpr int column_count = 1;
    static QString heading(int) { return QStringLiteral("Nama"); }
    static QString id(const Row &r) { return r.path; }
    static QVariant display(const Row &r, int) { return r.name; }
    static int rank(const Row &r) { return r.is_dir ? 0 : 1; }
    static Key key(const Row &r, int, KeyCache &) { return r.name; }
    static QString filter_text(const Row &r) { return r.name; }
};

using Model = RecordListModel<RowColumns>;

// Always returns a row, so every scanned item becomes one.
std::optional<Row> make_row(const ScannedItem &item)
{
    return Row{item.path, item.name, item.is_dir, item.size};
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList names(const Model &m)
{
    QStringList out;
    for (int r = 0; r < m.size(); ++r)
        out << m.at(r).name;
    return out;
}

}  // namespace

class TestFolderScan : public QObject {
    Q_OBJECT
private slots:
    void scan_reports_items_without_following_links()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        write_file(dir.filePath("a.txt"), "12345");
        QDir(dir.path()).mkdir("sub");
        // "link" points at a real folder and "dangling" at nothing. Both must come back as links,
        // and "link" not as a folder, which shows links are not followed.
        QVERIFY(QFile::link(dir.filePath("sub"), dir.filePath("link")));
        QVERIFY(QFile::link(dir.filePath("missing"), dir.filePath("dangling")));

        const FolderScanResult r = scan_folder(dir.path());
        QVERIFY(!r.error);
        QVERIFY(!r.cancelled);
        QCOMPARE(r.items.size(), std::size_t(4));
        QHash<QString, ScannedItem> by_name;
        for (const ScannedItem &i : r.items)
            by_name.insert(i.name, i);
        QCOMPARE(by_name["a.txt"].size, 5);
        QCOMPARE(by_name["a.txt"].path, dir.path() + "/a.txt");
        QVERIFY(!by_name["a.txt"].is_dir);
        QVERIFY(by_name["sub"].is_dir && by_name["sub"].size == 0);
        QVERIFY(by_name["link"].is_link && !by_name["link"].is_dir);
        QVERIFY(by_name["dangling"].is_link);
        QVERIFY(by_name["a.txt"].modified > 1e9);

        // The root joins without a doubled separator.
        const FolderScanResult root = scan_folder("/");
        QVERIFY(!root.items.empty());
        QVERIFY(!root.items.front().path.startsWith("//"));

        QVERIFY(scan_folder(dir.filePath("nowhere")).error);
        // The flag is set before the scan starts, so the scan stops early. The folder now holds
        // 604 entries, and fewer must come back.
        std::atomic<bool> cancel{true};
        for (int i = 0; i < 600; ++i)
            write_file(dir.filePath(QStringLiteral("f%1").arg(i)), "");
        const FolderScanResult stopped = scan_folder(dir.path(), &cancel);
        QVERIFY(stopped.cancelled);
        QVERIFY(stopped.items.size() < 604);
    }

    // Several chunks read on two threads come back in the folder's own order, and hidden
    // items stay out when asked.
    void chunks_keep_the_folder_order_and_leave_hidden_items_out()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int i = 0; i < 5000; ++i)
            write_file(dir.filePath(QStringLiteral("f%1").arg(i)), "");
        write_file(dir.filePath(".verborgen"), "");
        QDir(dir.path()).mkdir(".cache");
        QStringList expected;
        // The expected order is read straight from readdir, skipping every name that starts with a
        // dot, which also drops "." and "..".
        DIR *d = ::opendir(QFile::encodeName(dir.path()).constData());
        QVERIFY(d);
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                expected << QFile::decodeName(e->d_name);
        }
        ::closedir(d);

        ScanOptions options;
        options.include_hidden = false;
        // Each chunk gets its own converter, which turns every item into its name.
        ScannedRows<QString> rows = scan_folder_rows<QString>(dir.path(), options, [](int) {
            return [](ScannedItem &item) { return std::optional<QString>(item.name); };
        });
        QVERIFY(!rows.error && !rows.cancelled);
        // More than one chunk shows the listing was split, and take_all must join the chunks back
        // in folder order.
        QVERIFY(rows.chunks.size() > 1);
        const std::vector<QString> got = rows.take_all();
        QCOMPARE(QStringList(got.begin(), got.end()), expected);
        // 5002 is 5000 files plus ".verborgen" and ".cache", because scan_folder keeps hidden
        // items.
        QCOMPARE(scan_folder(dir.path()).items.size(), std::size_t(5002));
    }

    // A listing asked while another runs: only the newest folder's rows land, once.
    void newer_listing_supersedes_the_older()
    {
        QTemporaryDir big, small;
        QVERIFY(big.isValid() && small.isValid());
        for (int i = 0; i < 20000; ++i)
            write_file(big.filePath(QStringLiteral("big-%1").arg(i)), "");
        write_file(small.filePath("b.txt"), "");
        QDir(small.path()).mkdir("A");

        Model model;
        FolderListing<RowColumns> listing(&model, make_row, true);
        std::vector<FolderListing<RowColumns>::Landed> landed;
        listing.on_landed = [&](FolderListing<RowColumns>::Landed &l) { landed.push_back(std::move(l)); };
        // The second request, on column 0 reversed, is asked while the large folder is still being
        // scanned and must supersede it.
        const quint64 first = listing.list(big.path(), 0, false);
        const quint64 second = listing.list(small.path(), 0, true);
        QVERIFY(second > first);
        QVERIFY(listing.pending());
        QTRY_VERIFY_WITH_TIMEOUT(!listing.pending() && listing.running_scans() == 0, 30000);
        // Anything the older scan might still have sent is delivered by now.
        QCoreApplication::processEvents();
        QCOMPARE(landed.size(), std::size_t(1));
        QCOMPARE(landed[0].request, second);
        QCOMPARE(landed[0].folder, small.path());
        // Two rows, "b.txt" and "A", from the small folder only.
        QCOMPARE(landed[0].count, 2);
        QCOMPARE(landed[0].all.size(), std::size_t(2));
        // Sorted on the worker as asked: folders first, then by name, reversed here.
        QCOMPARE(names(model), QStringList({"b.txt", "A"}));
        QCOMPARE(listing.landed_sort_column(), 0);
        QVERIFY(listing.landed_sort_reverse());
        QString why;
        QVERIFY2(model.check_consistency(&why), qPrintable(why));

        // The model's filter holds for the rows that land; a folder that cannot be read
        // leaves the rows as they are.
        model.filter_rows("big-1999");
        listing.list(big.path(), 0, false);
        QTRY_VERIFY_WITH_TIMEOUT(!listing.pending(), 30000);
        QCOMPARE(model.total_size(), 20000);
        QCOMPARE(names(model), QStringList({"big-1999", "big-19990", "big-19991", "big-19992", "big-19993",
                                            "big-19994", "big-19995", "big-19996", "big-19997", "big-19998",
                                            "big-19999"}));
        // The failed listing lands with its error set, but the model keeps the 20000 rows from
        // before.
        listing.list(big.filePath("nowhere"), 0, false);
        QTRY_VERIFY_WITH_TIMEOUT(!listing.pending(), 30000);
        QVERIFY(landed.back().error);
        QCOMPARE(model.total_size(), 20000);

        // Cancelled: nothing lands.
        const auto before = landed.size();
        // Cancelled straight after being asked, so the scan may still run, but none of its rows
        // may land.
        listing.list(small.path(), 0, false);
        listing.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(listing.running_scans() == 0, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(landed.size(), before);
        QCOMPARE(model.total_size(), 20000);
    }
};

QTEST_GUILESS_MAIN(TestFolderScan)
#include "test_folder_scan.moc"
