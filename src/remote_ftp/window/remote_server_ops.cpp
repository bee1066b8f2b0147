// The server pane's operations beyond listing: selection, preview through the cache folder,
// creating, renaming and the permanent recursive deletion.
#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

// Stand-ins until the server pane's operations are built: the selection as the detail
// panel reads it, and opening that says it is not offered yet.
std::vector<RemoteEntry> RemoteFTPWindow::selected_remote_entries() const
{
    return _selected_remote_for_detail();
}

void RemoteFTPWindow::open_remote_selected()
{
    active_file_pane = QStringLiteral("remote");
    _not_available(QStringLiteral("Buka"));
}

}  // namespace kelvarin
