// The server pane's operations beyond listing: selection, preview through the cache folder,
// creating, renaming and the permanent recursive deletion.
#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

}  // namespace kelvarin
