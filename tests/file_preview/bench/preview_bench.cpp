// Timing driver for the preview benchmarks (bench/preview_*.sh run it beside the peers).
//   preview_bench image FILE RUNS   the panel (900 x 700) from show_path until the fitted
//                                   picture is shown; median ms, longest GUI-thread stall
//                                   in ms, longest event by its CPU ms, the box, the
//                                   picture's size
//   preview_bench parts FILE W H RUNS   the worker's two steps for a W x H box: median ms of
//                                   decode_for_box, then of fit_decoded
//   preview_bench folder DIR RUNS   the panel from show_path until the item count is shown;
//                                   median ms, longest GUI-thread stall in ms, longest
//                                   event by its CPU ms, the count
//   preview_bench pdf FILE          open and render page 1 at zoom 1.7 once (timed from outside)
//   preview_bench xlsx FILE RUNS    first-sheet preview; median ms
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QSize>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "file_preview/image_fit.h"
#include "file_preview/office_readers.h"
#include "file_preview/pdf_renderer.h"
#include "file_preview/preview_frame.h"
#include "files/error.h"
#include "gui_stall.h"

using namespace kelvarin::file_preview;

template <class F>
double median_ms(int runs, F &&f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);  // image plugins, the panel
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_bench image|pdf|xlsx FILE [RUNS]\n");
        return 2;
    }
    const QString mode = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    try {
        if (mode == "image" || mode == "folder") {
            kelvarin::UniversalPreviewFrame frame;
            frame.resize(900, 700);
            frame.show();
            kelvarin::bench::wait_for([] { return false; }, 100);  // settle the layout
            kelvarin::bench::StallMeter meter;
            std::vector<double> times;
            qint64 stall = 0;
            double worst_cpu = 0;
            auto shown = [&] {
                return mode == "image" ? !frame.displayed_image().isNull()
                                       : frame.text_content().contains("Jumlah item: ");
            };
            for (int i = 0; i < runs; ++i) {
                frame.show_message("x");
                meter.start();
                app.reset();
                QElapsedTimer t;
                t.start();
                const double before = app.thread_cpu_ms();
                frame.show_path(file);
                app.worst_cpu_ms = std::max(app.worst_cpu_ms, app.thread_cpu_ms() - before);
                if (!kelvarin::bench::wait_for(shown, 60000))
                    throw kelvarin::Error("nothing shown: " + frame.text_content());
                times.push_back(t.nsecsElapsed() / 1e6);
                stall = std::max(stall, meter.stop());
                worst_cpu = std::max(worst_cpu, app.worst_cpu_ms);
            }
            std::sort(times.begin(), times.end());
            const double ms = times[times.size() / 2];
            if (mode == "image") {
                const QSize vp = frame.findChild<QFrame *>("viewport")->size();
                const QSize box(std::max(180, vp.width() - 24), std::max(140, vp.height() - 24));
                const QSize got = frame.displayed_image().size();
                std::printf("%.2f %lld %.1f %dx%d %dx%d\n", ms, static_cast<long long>(stall), worst_cpu, box.width(),
                            box.height(), got.width(), got.height());
            } else {
                std::printf("%.2f %lld %.1f %s\n", ms, static_cast<long long>(stall), worst_cpu,
                            qPrintable(frame.text_content().section("Jumlah item: ", 1)));
            }
        } else if (mode == "parts" && argc > 5) {
            const QSize box(atoi(argv[3]), atoi(argv[4]));
            const int n = std::max(1, atoi(argv[5]));
            DecodedPicture d;
            const double decode = median_ms(n, [&] { d = decode_for_box(file, box); });
            if (d.image.isNull())
                throw kelvarin::Error(d.error);
            const double fit = median_ms(n, [&] { fit_decoded(d, box); });
            std::printf("%.2f %.2f %dx%d\n", decode, fit, d.image.width(), d.image.height());
        } else if (mode == "pdf") {
            auto doc = PdfDocument::open(file);
            const QImage page = doc->render_page(0);
            std::printf("%dx%d\n", page.width(), page.height());
        } else if (mode == "xlsx") {
            int lines = 0;
            const double ms = median_ms(runs, [&] {
                auto pkg = ZipPartSource::open_file(file);
                lines = int(read_xlsx_preview(*pkg).text.count('\n')) + 1;
            });
            std::printf("%.2f %d\n", ms, lines);
        } else {
            return 2;
        }
    } catch (const kelvarin::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
