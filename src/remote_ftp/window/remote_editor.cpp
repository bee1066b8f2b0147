// The Editor tab of the right panel: one local or server text file at a time.
#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

// Until the tab is built, a server text file that is opened says so.
void RemoteFTPWindow::open_remote_editor(const RemoteEntry &, bool, bool)
{
    _not_available(QStringLiteral("Editor"));
}

}  // namespace kelvarin
