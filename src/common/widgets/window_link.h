#pragma once
// What the remote window may know of the explorer that opened it. The program's entry
// point fills it in, so that neither window includes the other's headers.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace kelvarin {

struct ExplorerLink {
    QPointer<QWidget> window;  // the explorer: owner of the remote window
    std::function<QString()> current_dir;
    std::function<int()> font_size;
    std::function<QStringList()> selected_paths;
    // The remote window has closed: the explorer forgets it.
    std::function<void()> remote_window_closed;
};

}  // namespace kelvarin
