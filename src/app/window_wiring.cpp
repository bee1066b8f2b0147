/*
 * Builds a remote window tied to an explorer through an ExplorerLink of callbacks, and registers
 * that builder as the factory the explorer opens its remote window with.
 */
#include "app/window_wiring.h"

#include <QPointer>

#include "common/widgets/window_link.h"
#include "kelvarin/explorer_window.h"
#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

RemoteFTPWindow *make_remote_window(Kelvarin &explorer)
{
    // The QPointer turns null once the explorer is destroyed, and every callback then falls back:
    // an empty folder, size 12, no selection, and nothing to reset.
    QPointer<Kelvarin> owner(&explorer);
    ExplorerLink link;
    link.window = &explorer;
    link.current_dir = [owner] { return owner ? owner->current_dir : QString(); };
    link.font_size = [owner] { return owner ? owner->font_size : 12; };
    link.selected_paths = [owner] { return owner ? owner->selected_paths() : QStringList(); };
    link.remote_window_closed = [owner] {
        if (owner)
            owner->remote_window = nullptr;
    };
    auto *window = new RemoteFTPWindow(std::move(link));
    QObject::connect(&explorer, &Kelvarin::font_size_changed, window, &RemoteFTPWindow::apply_font_size);
    return window;
}

void install_window_wiring()
{
    set_remote_window_factory([](Kelvarin &explorer) -> QWidget * { return make_remote_window(explorer); });
}

}  // namespace kelvarin
