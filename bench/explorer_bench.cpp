// Times the explorer window listing one big folder: from navigate() to the status
// "{count} item di {folder}", with the longest stall of the GUI thread meanwhile (the
// largest gap between ticks of a 10 ms timer); then the re-sort after a click on the
// "Nama" heading. Prints key=value lines in milliseconds.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gui_stall.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

using kelvarin::bench::StallMeter;

namespace {

double process_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace
using kelvarin::bench::wait_for;

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: explorer_bench FOLDER COUNT [RUNS]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).canonicalPath();
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    const int runs = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 3;
    QTemporaryDir data, home;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());

    Kelvarin w;
    w.show();
    const QString expected = QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(folder));
    if (!wait_for([&] { return w.status_var.get().contains(QLatin1String(" item di ")); }, 10000))
        return 1;

    kelvarin::bench::GuiRuns listing;
    const bool listed = kelvarin::bench::time_gui_runs(
        app, runs, "listing",
        [&] {
            w.navigate(home.path());
            wait_for([&] { return w.status_var.get().contains(QLatin1String(" item di ")); }, 10000);
            return true;
        },
        [&] { w.navigate(folder); }, [&] { return w.status_var.get() == expected; }, 120000, listing);
    if (!listed) {
        std::fprintf(stderr, "listing did not finish: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    const qint64 best_list = listing.best_ms, worst_stall = listing.worst_stall_ms;
    const double worst_event = listing.worst_event_cpu_ms;
    const std::string worst_event_what = listing.worst_event;

    StallMeter meter;

    // Ctrl+A on the list until the details panel counts the rows, then the steps of a
    // Shift-drag (each one a selection change of its own).
    const QString all_selected = QStringLiteral("%1 item dipilih").arg(count);
    w.tree->setFocus();
    meter.start();
    app.reset();
    QElapsedTimer sel;
    sel.start();
    QKeyEvent ctrl_a(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(w.tree, &ctrl_a);
    if (!wait_for([&] { return w.details_label->text().startsWith(all_selected); }, 60000)) {
        std::fprintf(stderr, "Ctrl+A did not count the rows: %s\n", qPrintable(w.details_label->text()));
        return 1;
    }
    const qint64 select_all_ms = sel.elapsed();
    const qint64 select_all_stall = meter.stop();
    const double select_all_cpu = app.worst_cpu_ms;
    qint64 drag_step_worst = 0;
    for (int step = 1; step <= 20; ++step) {
        const int last = std::min(count, step * (count / 20)) - 1;
        sel.restart();
        w.tree->selectionModel()->select(
            QItemSelection(w.rows->index(0, 0), w.rows->index(last, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        drag_step_worst = std::max(drag_step_worst, sel.elapsed());
    }
    w.tree->clearSelection();

    // A click on "Nama": the rows are sorted by name already, so it reverses them.
    QHeaderView *header = w.tree->header();
    QElapsedTimer t;
    t.start();
    emit header->sectionClicked(0);
    QCoreApplication::processEvents();
    const qint64 sort_name = t.elapsed();
    // The first sort by type computes its keys.
    t.restart();
    emit header->sectionClicked(2);
    QCoreApplication::processEvents();
    const qint64 sort_type = t.elapsed();
    if (!w.rows->check_consistency())
        return 1;

    // The folder scan alone, on this thread.
    auto queue = std::make_shared<ExplorerQueue>();
    t.restart();
    Kelvarin::_scan_directory_worker(folder, false, queue);
    const qint64 scan_ms = t.restart();
    const double cpu_before = process_cpu_ms();
    Kelvarin::_scan_directory_worker(folder, false, queue, FileRowColumns::Name, false);
    const qint64 scan_sorted_ms = t.restart();
    // CPU time of all threads: on a machine busy with other work it varies far less than
    // the wall time.
    const double scan_sorted_cpu_ms = process_cpu_ms() - cpu_before;
    queue.reset();

    // Where the GUI thread's time goes when a listing arrives: inserting, sorting by
    // name (keys made afresh), and the list view laying out the rows.
    std::vector<FileRow> copy;
    copy.reserve(static_cast<std::size_t>(w.rows->size()));
    for (int r = 0; r < w.rows->size(); ++r)
        copy.push_back(w.rows->at(r));
    w.sort_column = QStringLiteral("name");
    w.sort_reverse = false;
    w.rows->clear_rows();
    QCoreApplication::processEvents();
    t.restart();
    w.insert_rows(std::move(copy));
    const qint64 insert_ms = t.restart();
    w._resort_tree();
    const qint64 sort_ms = t.restart();
    QCoreApplication::processEvents();
    const qint64 view_ms = t.restart();

    std::printf("select_all_ms=%lld\nselect_all_stall_ms=%lld\nselect_all_cpu_ms=%.1f\n"
                "drag_step_worst_ms=%lld\nworst_event_cpu_ms=%.1f\nworst_event=%s\n",
                static_cast<long long>(select_all_ms), static_cast<long long>(select_all_stall),
                select_all_cpu, static_cast<long long>(drag_step_worst), worst_event,
                worst_event_what.c_str());
    std::printf("rows=%d\nlisting_ms=%lld\nmax_gui_stall_ms=%lld\nsort_name_click_ms=%lld\n"
                "sort_type_first_ms=%lld\ninsert_ms=%lld\nfirst_name_sort_ms=%lld\n"
                "view_layout_ms=%lld\nscan_ms=%lld\nscan_sorted_ms=%lld\nscan_sorted_cpu_ms=%.0f\n",
                w.rows->size(), static_cast<long long>(best_list),
                static_cast<long long>(worst_stall), static_cast<long long>(sort_name),
                static_cast<long long>(sort_type), static_cast<long long>(insert_ms),
                static_cast<long long>(sort_ms), static_cast<long long>(view_ms), static_cast<long long>(scan_ms),
                static_cast<long long>(scan_sorted_ms), scan_sorted_cpu_ms);
    return 0;
}
