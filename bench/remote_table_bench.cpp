// Times the remote window's table actions at a large size, through the methods the user's
// keys and clicks reach, each with the longest GUI-thread event (its own CPU time) and the
// longest stall of the GUI thread (largest gap between ticks of a 10 ms timer):
//   local_list    local_navigate(DIR) until the status "Lokal: {count} item — {DIR}"
//   local_filter  one keystroke in the local pane's filter (the rows matching "9")
//   local_all     Ctrl+A over the local list with the Detail tab showing, until the count shows
//   remote_filter one keystroke in the server pane's filter
//   remote_all    Ctrl+A over the server list with the Detail tab showing
//   bench_remote_table DIR COUNT [RUNS]
// DIR holds COUNT files. Prints key=value lines in milliseconds (fastest run; worst event
// and stall of all runs).
#include <QDir>
#include <QLineEdit>
#include <QTextEdit>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui_stall.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::bench::wait_for;

namespace {

void print(const char *name, const bench::GuiRuns &runs)
{
    std::printf("%s_ms=%lld\n%s_worst_event_cpu_ms=%.1f\n%s_max_gui_stall_ms=%lld\n%s_worst_event=%s\n", name,
                static_cast<long long>(runs.best_ms), name, runs.worst_event_cpu_ms, name,
                static_cast<long long>(runs.worst_stall_ms), name, runs.worst_event.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    bench::TimedApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR COUNT [RUNS]\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).canonicalPath();
    const int count = std::atoi(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const QString count_text = QString::number(count);

    RemoteFTPWindow w{ExplorerLink{}};
    w.show();
    wait_for([] { return false; }, 300);
    const QString home = QDir::homePath();
    const QString listed = QStringLiteral("Lokal: ") + count_text + QStringLiteral(" item — ") +
                           QDir::toNativeSeparators(folder);

    bench::GuiRuns list, filter, all, rfilter, rall;
    bool ok = bench::time_gui_runs(
        app, runs, "local_list",
        [&] {
            w.local_navigate(home);
            return wait_for([&] { return !w.local_listing_pending(); }, 60000);
        },
        [&] { w.local_navigate(folder); },
        [&] { return !w.local_listing_pending() && w.status_var.get() == listed; }, 120000, list);
    ok = ok && bench::time_gui_runs(
                   app, runs, "local_filter",
                   [&] {
                       w.local_filter_var.set(QString());
                       w.apply_local_filter();
                       return w.local_entries->size() == count;
                   },
                   [&] {
                       w.local_filter_var.set(QStringLiteral("9"));
                       w.apply_local_filter();
                   },
                   [&] { return w.local_entries->size() < count; }, 60000, filter);
    ok = ok && bench::time_gui_runs(
                   app, runs, "local_all",
                   [&] {
                       w.local_filter_var.set(QString());
                       w.apply_local_filter();
                       w.local_tree->clearSelection();
                       w._show_tab(RemoteFTPWindow::RightTab::Detail);
                       return true;
                   },
                   [&] { w.local_tree->selectAll(); },
                   [&] { return w.detail_box->toPlainText() == count_text + QStringLiteral(" item lokal dipilih."); },
                   60000, all);

    std::vector<RemoteEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        RemoteEntry e;
        e.name = QStringLiteral("entry_%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        e.path = QStringLiteral("/big/") + e.name;
        e.size = i;
        e.modified = 1.7e9 + i;
        e.permissions = QStringLiteral("-rw-r--r--");
        entries.push_back(std::move(e));
    }
    // The server pane's rows, landed untimed (bench_remote_pane times a real listing).
    w._remote_loaded(entries);
    ok = ok && bench::time_gui_runs(
                   app, runs, "remote_filter",
                   [&] {
                       w.remote_filter_var.set(QString());
                       w.apply_remote_filter();
                       return w.remote_entries->size() == count;
                   },
                   [&] {
                       w.remote_filter_var.set(QStringLiteral("9"));
                       w.apply_remote_filter();
                   },
                   [&] { return w.remote_entries->size() < count; }, 60000, rfilter);
    ok = ok && bench::time_gui_runs(
                   app, runs, "remote_all",
                   [&] {
                       w.remote_filter_var.set(QString());
                       w.apply_remote_filter();
                       w.remote_tree->clearSelection();
                       w._show_tab(RemoteFTPWindow::RightTab::Detail);
                       return true;
                   },
                   [&] { w.remote_tree->selectAll(); },
                   [&] { return w.detail_box->toPlainText() == count_text + QStringLiteral(" item server dipilih."); },
                   60000, rall);
    if (!ok) {
        std::fprintf(stderr, "an action did not finish: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    print("local_list", list);
    print("local_filter", filter);
    print("local_all", all);
    print("remote_filter", rfilter);
    print("remote_all", rall);
    return 0;
}
