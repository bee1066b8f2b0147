// One search through a folder tree, timed from start to its done message.
//   bench_search ROOT QUERY [--flat] [--hidden]   prints "<seconds> <hits>"
//   bench_search --make-tree ROOT                 20,000 folders holding 200,000 files
// GCC 12 mistakes the std::variant inside std::optional of WorkQueue::try_pop for
// uninitialised at -O2.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <QString>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fileops/search.h"

using namespace kelvarin;

// 20 top folders of 999 subfolders each, ten files in every folder; one name in seven
// holds "Report", one in five ends in ".txt".
static int make_tree(const char *root)
{
    namespace fs = std::filesystem;
    static const char *const exts[] = {".txt", ".md", ".jpg", ".log", ".pdf"};
    long n = 0;
    for (int top = 0; top < 20; ++top) {
        const fs::path t = fs::path(root) / ("dir" + std::to_string(top));
        for (int j = -1; j < 999; ++j) {
            const fs::path folder = j < 0 ? t : t / ("sub" + std::to_string(j));
            fs::create_directories(folder);
            for (int k = 0; k < 10; ++k, ++n) {
                const std::string name = std::string(n % 7 == 0 ? "Report_" : "file_") +
                                         std::to_string(n) + exts[n % 5];
                std::ofstream(folder / name).close();
            }
        }
    }
    std::printf("%ld files\n", n);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "--make-tree"))
        return make_tree(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT QUERY [--flat] [--hidden]\n", argv[0]);
        return 2;
    }
    bool recursive = true, hidden = false;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--flat"))
            recursive = false;
        else if (!std::strcmp(argv[i], "--hidden"))
            hidden = true;
    }
    auto queue = std::make_shared<ExplorerQueue>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = std::chrono::steady_clock::now();
    // The worker runs on its own thread while this one drains the queue, as the window's
    // pump does.
    std::thread worker(_search_worker, QString::fromLocal8Bit(argv[1]),
                       QString::fromLocal8Bit(argv[2]), recursive, hidden, cancel, 1, queue);
    qint64 rows = 0, total = -1;
    while (total < 0) {
        while (auto m = queue->try_pop()) {
            if (auto *b = std::get_if<SearchBatch>(&*m))
                rows += qint64(b->rows.size());
            else if (auto *d = std::get_if<SearchDone>(&*m))
                total = d->total;
        }
        if (total < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    worker.join();
    std::printf("%.4f %lld\n", secs, static_cast<long long>(total));
    return rows == total ? 0 : 1;
}
