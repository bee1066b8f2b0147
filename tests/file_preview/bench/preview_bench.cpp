// Timing driver for the preview benchmarks (bench/preview_*.sh run it beside the peers).
//   preview_bench image FILE RUNS   decode + fit into the 900 x 700 viewport's box; median ms
//   preview_bench pdf FILE          open and render page 1 at zoom 1.7 once (timed from outside)
//   preview_bench xlsx FILE RUNS    first-sheet preview; median ms
#include <QCoreApplication>
#include <QSize>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "file_preview/image_fit.h"
#include "file_preview/office_readers.h"
#include "file_preview/pdf_renderer.h"
#include "files/error.h"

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
    QCoreApplication app(argc, argv);  // image plugins
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_bench image|pdf|xlsx FILE [RUNS]\n");
        return 2;
    }
    const QString mode = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    try {
        if (mode == "image") {
            const QSize box(900 - 24, 700 - 24);
            QSize got;
            const double ms = median_ms(runs, [&] {
                QString error;
                const QImage img = load_fitted_image(file, box, &error);
                if (img.isNull())
                    throw kelvarin::Error(error);
                got = img.size();
            });
            std::printf("%.2f %dx%d\n", ms, got.width(), got.height());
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
