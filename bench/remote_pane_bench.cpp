// Times the remote window's server pane showing one big server folder: from remote_navigate
// to the status "Server: {count} item — {folder}", with the longest stall of the GUI thread
// meanwhile (largest gap between ticks of a 10 ms timer) and the longest GUI-thread event by
// its own CPU time; and the client's listing alone. The connection is made before the
// clock starts.
//   bench_remote_pane ftp|sftp FOLDER COUNT [RUNS]
// The server comes from the variables remote_bench_client.h reads. Prints key=value lines
// in milliseconds (the fastest run; the worst stall of all runs).
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gui_stall.h"
#include "remote_bench_client.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::bench::wait_for;

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);
    if (argc < 4 || !bench::is_remote_kind(argv[1])) {
        std::fprintf(stderr, "usage: %s ftp|sftp FOLDER COUNT [RUNS]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString count = QString::fromLocal8Bit(argv[3]);
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    try {
        const std::shared_ptr<RemoteClientBase> client = bench::connect_remote(argv[1]);

        // The client listing alone, as the pane's task runs it.
        qint64 alone = -1;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer t;
            t.start();
            const auto entries = client->listdir(folder);
            if (QString::number(entries.size()) != count) {
                std::fprintf(stderr, "listing gave %zu entries\n", entries.size());
                return 1;
            }
            alone = alone < 0 ? t.elapsed() : std::min(alone, t.elapsed());
        }

        RemoteFTPWindow w{ExplorerLink{}};
        w.show();
        wait_for([] { return false; }, 300);  // let the first layout and paint pass
        w.client = client;
        const QString expected = QStringLiteral("Server: ") + count + QStringLiteral(" item — ") + folder;
        bench::GuiRuns pane;
        const bool listed = bench::time_gui_runs(
            app, runs, "pane",
            [&] {
                w.remote_navigate(QStringLiteral("/"));
                return wait_for([&] { return !w.busy() && w.status_var.get().startsWith(QStringLiteral("Server: ")); },
                                60000);
            },
            [&] { w.remote_navigate(folder); }, [&] { return w.status_var.get() == expected; }, 120000, pane);
        if (!listed) {
            std::fprintf(stderr, "listing did not finish: %s\n", qPrintable(w.status_var.get()));
            return 1;
        }
        const qint64 best = pane.best_ms, worst_stall = pane.worst_stall_ms;
        const double worst_event = pane.worst_event_cpu_ms;
        const std::string worst_what = pane.worst_event;
        w.client.reset();
        client->close();
        std::printf("list_ms=%lld\npane_ms=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.0f\nworst_event=%s\n",
                    static_cast<long long>(alone), static_cast<long long>(best), static_cast<long long>(worst_stall), worst_event,
                    worst_what.c_str());
    } catch (const Error &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
