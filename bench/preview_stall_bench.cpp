// Timing driver for the GUI-stall benchmarks of previews and editors: each mode drives the
// method the user's click reaches and waits until the visible result has landed.
//   preview_stall_bench frame FILE RUNS          the preview panel (900 x 700): show_path until
//                                                the document is shown (a PDF page: fitted)
//   preview_stall_bench media FILE RUNS          the preview panel: show_path of an audio or
//                                                video file until its player is ready
//   preview_stall_bench explorer FILE RUNS       the explorer window: selecting the file in
//                                                the list until preview and editor are done
//   preview_stall_bench remote_open FILE RUNS    the remote window: open_local_editor until
//                                                the text is in the Editor tab
//   preview_stall_bench remote_save FILE RUNS    the remote window: save_editor of that text
//                                                until it is written
// Prints: best ms, longest GUI-thread event by its CPU ms, longest GUI-thread stall ms.
// Each run's details go to stderr.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>

#include "file_preview/preview_frame.h"
#include "gui_stall.h"
#include "kelvarin/explorer_window.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::bench::wait_for;

namespace {

int report(bool ok, const bench::GuiRuns &runs, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s did not land\n", what);
        return 1;
    }
    std::fprintf(stderr, "%s: longest event %s\n", what, runs.worst_event.c_str());
    std::printf("%lld %.1f %lld\n", static_cast<long long>(runs.best_ms), runs.worst_event_cpu_ms,
                static_cast<long long>(runs.worst_stall_ms));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bench::TimedApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: preview_stall_bench frame|media|explorer|remote_open|remote_save FILE RUNS\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[2])).canonicalFilePath();
    const int runs = std::max(1, std::atoi(argv[3]));
    QTemporaryDir data, home;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    bench::GuiRuns out;

    if (mode == u"frame") {
        UniversalPreviewFrame frame;
        frame.resize(900, 700);
        frame.show();
        wait_for([] { return false; }, 100);  // settle the layout
        const bool pdf = file.endsWith(QLatin1String(".pdf"));
        const bool ok = bench::time_gui_runs(
            app, runs, "frame",
            [&] {
                frame.show_message(QStringLiteral("x"));
                return true;
            },
            [&] { frame.show_path(file); },
            [&] { return !frame.loading() && (!pdf || !frame.displayed_image().isNull()); }, 120000, out);
        std::fprintf(stderr, "status: %s\n", qPrintable(frame.status_text()));
        return report(ok, out, "frame");
    }

    if (mode == u"media") {
        UniversalPreviewFrame frame;
        frame.resize(900, 700);
        frame.show();
        wait_for([] { return false; }, 100);
        // Each run starts from another item, so that the player is made afresh as when the
        // user clicks from file to file.
        const bool ok = bench::time_gui_runs(
            app, runs, "media",
            [&] {
                frame.show_message(QStringLiteral("x"));
                return wait_for([&] { return !frame.has_media_player(); }, 20000);
            },
            [&] { frame.show_path(file); }, [&] { return frame.has_media_player(); }, 120000, out);
        std::fprintf(stderr, "status: %s\n", qPrintable(frame.status_text()));
        return report(ok, out, "media");
    }

    if (mode == u"explorer") {
        Kelvarin w;
        w.resize(1400, 900);
        w.show();
        const QString folder = QFileInfo(file).path();
        if (!w.navigate(folder) ||
            !wait_for([&] { return w.status_var.get().contains(QLatin1String(" item di ")) && w.rows->size() > 0; },
                      20000))
            return 1;
        int row = -1;
        for (int r = 0; r < w.rows->size(); ++r)
            if (w.rows->at(r).path == file)
                row = r;
        if (row < 0)
            return 1;
        const auto settled = [&] { return !w.editor_loading() && !w.preview->loading(); };
        const bool ok = bench::time_gui_runs(
            app, runs, "explorer",
            [&] {
                w.tree->clearSelection();
                return wait_for(settled, 20000);
            },
            [&] {
                w.tree->selectionModel()->select(QItemSelection(w.rows->index(row, 0), w.rows->index(row, 0)),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            },
            [&] { return w.preview->current_path() == file && settled(); }, 120000, out);
        std::fprintf(stderr, "preview status: %s; editor holds %lld characters\n",
                     qPrintable(w.preview->status_text()), static_cast<long long>(w.editor->document()->characterCount()));
        return report(ok, out, "explorer");
    }

    if (mode == u"remote_open" || mode == u"remote_save") {
        RemoteFTPWindow w{ExplorerLink{}};
        w.resize(1400, 900);
        w.show();
        wait_for([] { return false; }, 300);
        const auto settled = [&] { return !w.editor_pending(); };
        bool ok = false;
        if (mode == u"remote_open") {
            ok = bench::time_gui_runs(
                app, runs, "remote_open",
                [&] {
                    w.close_editor(true);
                    return wait_for(settled, 20000);
                },
                [&] { w.open_local_editor(file); },
                [&] { return w.editor_local_path == file && settled(); }, 120000, out);
        } else {
            w.open_local_editor(file);
            if (!wait_for([&] { return w.editor_local_path == file && settled(); }, 60000))
                return 1;
            // The pane is listed again right after the save's status.
            bool saved = false;
            w.status_var.watch([&saved](const QString &text) {
                if (text.startsWith(QLatin1String("File lokal disimpan")))
                    saved = true;
            });
            ok = bench::time_gui_runs(
                app, runs, "remote_save",
                [&] {
                    saved = false;
                    return wait_for(settled, 20000);
                },
                [&] { w.save_editor(); }, [&] { return saved && settled(); }, 120000, out);
        }
        w.close_editor(true);
        w.close();
        return report(ok, out, qPrintable(mode));
    }
    return 2;
}
