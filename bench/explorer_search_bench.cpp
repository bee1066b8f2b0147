// Times a search through the explorer window: from start_search to "Pencarian selesai",
// with the longest stall of the GUI thread meanwhile (the largest gap between ticks of a
// 10 ms timer). Prints key=value lines in milliseconds.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "gui_stall.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

using kelvarin::bench::StallMeter;
using kelvarin::bench::wait_for;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: explorer_search_bench ROOT QUERY [RUNS]\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).canonicalPath();
    const QString query = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 3;
    QTemporaryDir data, home;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());

    Kelvarin w;
    w.show();
    // The window's status reads "{count} item di {folder}" once a listing is in, so this one test
    // serves both the first listing and the one of root.
    auto listed = [&] { return w.status_var.get().contains(QLatin1String(" item di ")); };
    if (!wait_for(listed, 10000))
        return 1;
    w.navigate(root);
    if (!wait_for(listed, 60000))
        return 1;

    const QString done_prefix = QStringLiteral("Pencarian selesai");
    StallMeter meter;
    // best stays -1 until a run finishes; it marks "no time yet" for the min below.
    qint64 best = -1, worst_stall = 0;
    int hits = 0;
    for (int run = 0; run < runs; ++run) {
        // The query is set again before each run, so that every run starts the same search.
        w.search_var.set(query);
        meter.start();
        QElapsedTimer t;
        t.start();
        w.start_search();
        if (!wait_for([&] { return w.status_var.get().startsWith(done_prefix); }, 300000)) {
            std::fprintf(stderr, "search did not finish: %s\n", qPrintable(w.status_var.get()));
            return 1;
        }
        const qint64 elapsed = t.elapsed();
        // meter.worst only counts gaps closed by a tick, so the time since the last tick is added:
        // ticks up to 500 ms with the status seen at 530 ms count 30 ms.
        const qint64 stall_during = std::max(meter.worst, meter.clock.elapsed() - meter.last);
        // The list view lays the sorted rows out after the last message: count it.
        t.restart();
        QCoreApplication::processEvents();
        const qint64 after = t.elapsed();
        // stop() runs after the layout above, so worst_stall also covers the rows being laid out,
        // unlike stall_during.
        worst_stall = std::max(worst_stall, meter.stop());
        std::fprintf(stderr, "run %d: search %lld ms, stall during %lld ms, layout after %lld ms\n",
                     run, static_cast<long long>(elapsed), static_cast<long long>(stall_during),
                     static_cast<long long>(after));
        best = best < 0 ? elapsed : std::min(best, elapsed);
        // Every run searches the same query, so the last run's row count stands for the hits.
        hits = w.rows->size();
    }
    std::printf("hits=%d\nsearch_ms=%lld\nmax_gui_stall_ms=%lld\n", hits,
                static_cast<long long>(best), static_cast<long long>(worst_stall));
    return 0;
}
