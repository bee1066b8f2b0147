/*
 * Sets up the Qt application and shows the main explorer window. A command-line answer exits
 * before Qt starts. A failure while building the window is printed to standard error and ends the
 * program with status 1, before the event loop runs.
 */
#include <QApplication>

#include <cstdio>
#include <memory>

#include "app/program.h"
#include "app/window_wiring.h"
#include "files/error.h"
#include "kelvarin/explorer_window.h"

int main(int argc, char **argv)
{
    // A filled result means the command line was fully handled, for example a version query, so
    // its status ends the program without opening a window.
    if (const auto status = kelvarin::handle_command_line(argc, argv))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(kelvarin::program_version());
    // Ties the windows to the installed desktop entry (taskbar icon and grouping).
    QApplication::setDesktopFileName(QStringLiteral("kelvarin"));
    kelvarin::install_window_wiring();
    std::unique_ptr<kelvarin::Kelvarin> window;
    // Creating the window may throw; the two handlers differ only in how they get the message
    // text.
    try {
        window = std::make_unique<kelvarin::Kelvarin>();
    } catch (const kelvarin::Error &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    kelvarin::install_about_shortcut(window.get());
    kelvarin::close_on_termination_signals(window.get());
    window->show();
    return app.exec();
}
