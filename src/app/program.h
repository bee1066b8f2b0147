#pragma once
// What the program is as a whole, beside its windows: its version, its command line, the
// About box and a clean close when the system asks the program to end.
#include <QString>

#include <optional>

class QWidget;

namespace kelvarin {

QString program_version();

// Handles the options that answer without a window (--version, --help); the rest are
// Qt's own (-platform, -style, ...). Returns the exit status when the program should end
// there; nullopt to go on.
// Runs before the application object exists, so it needs no display.
std::optional<int> handle_command_line(int argc, char **argv);

// The About box: name, version, what the program is.
QString about_text();
void show_about(QWidget *parent);
// F1 in the window shows the About box.
void install_about_shortcut(QWidget *window);

// SIGTERM, SIGINT and SIGHUP close the window as its close button does (with its
// questions), so a session that ends or a service manager that stops the program does not
// lose the notes database or leave cache folders behind. The handler only writes to a
// pipe; the window closes on the GUI thread. Does nothing on Windows.
void close_on_termination_signals(QWidget *window);

}  // namespace kelvarin
