/*
 * Gathers the program-wide pieces that sit beside its windows. These are the version string, the
 * command-line options that answer before any window exists, and the About box shown through the
 * shared prompts and bound to F1. Outside Windows, they also include the route from termination
 * signals to a normal window close. The signal handler only writes a byte to a socket pair, and a
 * QSocketNotifier owned by the window reads it on the GUI thread and closes the window there.
 */
#include "app/program.h"

#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "app/version.h"
#include "common/widgets/prompts.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvarin {

QString program_version()
{
    return QStringLiteral(KELVARIN_VERSION);
}

// The first --version/-v or --help/-h in argv decides, so "kelvarin -style x --help" prints the
// help and returns 0. Any other argument is left alone, and nullopt lets startup go on.
std::optional<int> handle_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-v") == 0) {
            std::printf("Kelvarin %s\n", KELVARIN_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::printf("Pemakaian: kelvarin [--version | --help]\n"
                        "  --version  tampilkan versi lalu keluar\n"
                        "  --help     tampilkan bantuan ini lalu keluar\n");
            return 0;
        }
    }
    return std::nullopt;
}

QString about_text()
{
    return QStringLiteral("Kelvarin ") + program_version() +
           QStringLiteral("\n\nPengelola file desktop untuk folder lokal dan server FTP, FTPS dan SFTP.");
}

void show_about(QWidget *parent)
{
    prompts().show_info(parent, QStringLiteral("Tentang Kelvarin"), about_text());
}

void install_about_shortcut(QWidget *window)
{
    // The shortcut's parent and the connection's context are both the window, so they go away with
    // it.
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] { show_about(window); });
}

#ifndef _WIN32
namespace {
int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    // Async-signal-safe; a full pipe means a close is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}
}  // namespace

void close_on_termination_signals(QWidget *window)
{
    // A second call returns at once because the read end is already set. The socket pair is
    // nonblocking, so neither the handler's write nor the drain loop can block.
    if (signal_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0)
        return;  // the program still runs; it only ends abruptly on these signals
    auto *notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buffer[16];
        // Reads until the socket is empty, so several signals in a row close the window once and
        // old bytes do not wake the notifier again.
        while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        window->close();
    });
    // The handler is installed last, only after the socket pair exists, so it never writes to the
    // -1 placeholder. SA_RESTART resumes system calls that the signal interrupts.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
#else
void close_on_termination_signals(QWidget *)
{
}
#endif

}  // namespace kelvarin
