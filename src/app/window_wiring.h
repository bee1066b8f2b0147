#pragma once
// The one place that knows both windows: it lets the explorer open the remote window and
// keeps the remote window's fonts following the explorer's.
namespace kelvarin {

class Kelvarin;
class RemoteFTPWindow;

// Registers the remote window as what the explorer's button opens.
void install_window_wiring();
// A remote window for this explorer, wired to it; may throw Error.
RemoteFTPWindow *make_remote_window(Kelvarin &explorer);

}  // namespace kelvarin
