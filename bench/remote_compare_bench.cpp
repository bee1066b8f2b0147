// Times "Bandingkan" in the remote window with both panes holding COUNT rows: from
// compare_folders() until the marks have landed (the status "Perbandingan: …"), with the
// longest GUI-thread event (its own CPU time) and the longest stall of the GUI thread.
// The local pane lists DIR (COUNT files named file_NNNNNN.txt); the server pane gets the
// same names, every tenth with another size and every seventh missing, landed untimed as
// a listing would land. The plain compare makes no server call, so no server is needed.
//   bench_remote_compare DIR COUNT [RUNS]
// Prints key=value lines in milliseconds (fastest run; worst event and stall of all runs).
#include <QDir>

#include <cstdio>
#include <cstdlib>

#include "gui_stall.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::bench::wait_for;

namespace {

// A connection the plain compare never calls.
class NoCalls : public RemoteClientBase {};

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

    RemoteFTPWindow w{ExplorerLink{}};
    w.show();
    wait_for([] { return false; }, 300);
    w.local_navigate(folder);
    if (!wait_for([&] { return !w.local_listing_pending() && int(w.local_all_entries.size()) == count; }, 120000)) {
        std::fprintf(stderr, "local listing did not land\n");
        return 1;
    }
    std::vector<RemoteEntry> entries;
    entries.reserve(count);
    for (int i = 1; i <= count; ++i) {
        if (i % 7 == 0)
            continue;
        RemoteEntry e;
        e.name = QStringLiteral("file_%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        e.path = QStringLiteral("/big/") + e.name;
        e.size = i % 10 == 0 ? 5 : 0;
        e.modified = 1.7e9 + i;
        e.permissions = QStringLiteral("-rw-r--r--");
        entries.push_back(std::move(e));
    }
    w._remote_loaded(entries);
    w.client = std::make_shared<NoCalls>();

    bench::GuiRuns compare;
    const bool ok = bench::time_gui_runs(
        app, runs, "compare",
        [&] {
            w.clear_compare_marks();
            w.status_var.set(QString());
            return true;
        },
        [&] { w.compare_folders(); },
        [&] { return w.compare_marks && w.status_var.get().startsWith(QStringLiteral("Perbandingan: ")); }, 120000,
        compare);
    if (!ok) {
        std::fprintf(stderr, "the compare did not land: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    std::printf("compare_ms=%lld\ncompare_worst_event_cpu_ms=%.1f\ncompare_max_gui_stall_ms=%lld\ncompare_worst_event=%s\n",
                static_cast<long long>(compare.best_ms), compare.worst_event_cpu_ms,
                static_cast<long long>(compare.worst_stall_ms), compare.worst_event.c_str());
    std::printf("status=%s\n", qPrintable(w.status_var.get()));
    w.client.reset();
    return 0;
}
