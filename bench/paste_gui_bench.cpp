// The paste through the explorer window: Ctrl+V's action with the clipboard holding the
// SOURCE items as a copy, into DESTINATION shown in the list, its progress in the status
// bar; prints the time until the finished paste's listing is in (its items selected) and
// the longest GUI-thread event.
//   bench_paste_gui DESTINATION SOURCE...
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

#include "fileops/file_operations.h"
#include "gui_stall.h"
#include "kelvarin/explorer_window.h"

namespace {

int gui_paste(kelvarin::bench::TimedApplication &app, const QStringList &sources, const QString &destination)
{
    QTemporaryDir data, home;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    kelvarin::Kelvarin w;
    w.show();
    w.navigate(destination);
    if (!kelvarin::bench::wait_for([&] { return !w.listing_pending(); }, 20000))
        return 1;
    QStringList statuses;
    w.status_var.watch([&](const QString &s) { statuses << s; });
    kelvarin::bench::GuiRuns runs;
    const bool ok = kelvarin::bench::time_gui_runs(
        app, 1, "paste",
        [&] { return true; },
        [&] {
            w.clipboard_paths = sources;
            w.clipboard_mode = kelvarin::CLIPBOARD_COPY;
            w.paste_items();
        },
        [&] {
            return statuses.contains(QString::number(sources.size()) + QStringLiteral(" item selesai.")) &&
                   !w.paste_running() && !w.listing_pending() && w.selected_paths().size() == sources.size();
        },
        600000, runs);
    if (!ok) {
        std::fprintf(stderr, "paste did not finish: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    int progress = 0;
    for (const QString &s : statuses)
        progress += s.startsWith(QStringLiteral("Menempel: ")) ? 1 : 0;
    std::printf("gui_paste_ms=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.1f\nworst_event=%s\nprogress_updates=%d\n",
                static_cast<long long>(runs.best_ms), static_cast<long long>(runs.worst_stall_ms),
                runs.worst_event_cpu_ms, runs.worst_event.c_str(), progress);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_paste_gui DESTINATION SOURCE...\n");
        return 2;
    }
    QStringList sources;
    for (int i = 2; i < argc; ++i)
        sources << QFile::decodeName(argv[i]);
    return gui_paste(app, sources, QFile::decodeName(argv[1]));
}
