// The progress text with its rate and time left, and the file that remembers interrupted
// transfers: a round trip, a broken file, and part names that always fit.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "remote_ftp/session/transfer_progress.h"
#include "remote_ftp/session/transfer_resume.h"

using namespace kelvarin;

TEST(TransferProgressText, RateAndTimeLeftOnlyOnceSteady)
{
    const TransferCounts counts{3, 7, 12288, 300954, 0, 0};
    const struct {
        const char *name;
        std::vector<std::pair<qint64, qint64>> samples;  // ms, bytes
        const char *expected;
    } cases[] = {
        {"no samples", {}, "3 / 7 file · 12.0 KB / 293.9 KB"},
        {"too early", {{0, 0}, {500, 1000}, {1000, 2000}}, "3 / 7 file · 12.0 KB / 293.9 KB"},
        {"steady", {{0, 0}, {1000, 1024}, {2000, 2048}, {3000, 3072}}, "3 / 7 file · 12.0 KB / 293.9 KB · 1.0 KB/s · sisa 4:42"},
        // Only the last seconds count: a stall at the start does not slow the figure.
        {"window", {{0, 0}, {10000, 0}, {12000, 20480}, {15000, 51200}}, "3 / 7 file · 12.0 KB / 293.9 KB · 10.0 KB/s · sisa 0:29"},
    };
    for (const auto &c : cases) {
        TransferRate rate;
        for (const auto &[ms, bytes] : c.samples)
            rate.add(ms, bytes);
        EXPECT_EQ(progress_text(counts, rate.bytes_per_second()), QString::fromUtf8(c.expected)) << c.name;
    }
    EXPECT_EQ(progress_text({2, 9, 0, 0, 0, 0}, std::nullopt, true), "2 / 9 item");
    EXPECT_EQ(bar_position(counts), 40);
    EXPECT_EQ(bar_position({2, 8, 0, 0, 0, 0}), kBarSteps / 4);
    // A job of several GiB still fits the bar.
    EXPECT_EQ(bar_position({0, 1, qint64(3) << 32, qint64(6) << 32, 0, 0}), kBarSteps / 2);
}

TEST(InterruptedTransfersFile, RoundTripBrokenFileAndPartNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InterruptedTransfers store(dir.filePath("t.json"));
    InterruptedTransfer r{true, "ftp://u@h:21", "/home/u/dir", "/srv/dir", "/home/u/dir/ä.bin", "/srv/dir/ä.bin",
                          200, 1700000000.5, 117};
    store.remember(r);
    r.done = 150;  // the same root again replaces its record
    store.remember(r);
    InterruptedTransfer other = r;
    other.upload = false;
    store.remember(other);
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].done, 150);
    EXPECT_EQ(loaded[0].source, "/home/u/dir/ä.bin");
    EXPECT_EQ(loaded[0].modified, 1700000000.5);
    store.forget(true, r.account, r.root_source, r.root_target);
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_FALSE(store.load()[0].upload);

    // A broken file says so and gives nothing; it is not touched until the next write.
    QFile broken(dir.filePath("broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"transfers\": [ {\"direction\": 5 ");
    broken.close();
    QString problem;
    EXPECT_TRUE(InterruptedTransfers(broken.fileName()).load(&problem).empty());
    EXPECT_TRUE(problem.startsWith("Catatan transfer yang terputus tidak dapat dibaca")) << problem.toStdString();
    EXPECT_EQ(QFileInfo(broken.fileName()).size(), 32);

    EXPECT_EQ(download_part_path("/a/b/film.mkv"), "/a/b/.__kelvarin_part_film.mkv");
    const QString long_name = "/a/" + QString(250, QLatin1Char('x'));
    EXPECT_EQ(download_part_path(long_name), download_part_path(long_name));
    EXPECT_LE(QFile::encodeName(QFileInfo(download_part_path(long_name)).fileName()).size(), 255);
}

TEST(ResumeProblem, SourceMustBeUnchangedAndPartialNotLonger)
{
    const InterruptedTransfer r{false, "", "", "", "", "", 1000, 1700000000.0, 400};
    const struct {
        qint64 size;
        double modified;
        qint64 partial;
        const char *starts;  // empty: can be continued
    } cases[] = {
        {1000, 1700000000.0, 400, ""},
        {1000, 1700000000.4, 1000, ""},  // a listing without fractions
        {1001, 1700000000.0, 400, "ukuran sumber berubah"},
        {1000, 1700000100.0, 400, "waktu ubah sumber berubah"},
        {1000, 1700000000.0, 1200, "bagian yang sudah dipindah"},
    };
    for (const auto &c : cases) {
        const QString problem = resume_problem(r, c.size, c.modified, c.partial);
        const QString wanted = QString::fromUtf8(c.starts);
        EXPECT_TRUE(wanted.isEmpty() ? problem.isEmpty() : problem.startsWith(wanted))
            << c.size << " " << c.partial << ": " << problem.toStdString();
    }
}
