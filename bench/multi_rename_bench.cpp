// Time per template change of the multi-file rename preview over many items.
//   bench_multi_rename [ITEMS]   prints "<median ms> <worst ms> <items>"
#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kelvarin/multi_rename_dialog.h"

using namespace kelvarin;

int main(int argc, char **argv)
{
    const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    QApplication app(argc, argv);
    QStringList paths;
    paths.reserve(items);
    for (int i = 0; i < items; ++i)
        paths << QStringLiteral("/data/photos/2024/IMG_%1 holiday.jpeg").arg(i, 5, 10, QLatin1Char('0'));
    MultiRenameDialog dlg(nullptr, paths, {});
    dlg.show();
    app.processEvents();

    // Typing a template one key at a time, then changing the numbering.
    const QString typed = QStringLiteral("Liburan_{date}_{n}_{name}{ext}");
    std::vector<double> ms;
    auto timed = [&](auto &&change) {
        const auto t0 = std::chrono::steady_clock::now();
        change();
        app.processEvents();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    for (int round = 0; round < 3; ++round) {
        for (qsizetype k = 1; k <= typed.size(); ++k)
            timed([&] { dlg.template_entry()->setText(typed.left(k)); });
        for (int s = 0; s < 10; ++s)
            timed([&] { dlg.start_entry()->setText(QString::number(s * 7)); });
        for (int d = 1; d <= 6; ++d)
            timed([&] { dlg.digits_entry()->setText(QString::number(d)); });
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f %d\n", ms[ms.size() / 2], ms.back(), items);
    return 0;
}
