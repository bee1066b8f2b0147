// Times the remote window opening while the keyring takes every call and never answers
// (a Secret Service waiting behind an unlock prompt nobody sees), with the last bookmark
// to be filled in: from the constructor until the window says it waits for the keyring,
// and on until the keyring's time limit gives the password up. Prints the longest
// GUI-thread event (its own CPU time) and stall meanwhile. Runs itself inside a private
// D-Bus session (dbus-run-session), where it owns the Secret Service name.
//   bench_remote_keyring
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

#include "gui_stall.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/silent_secret_service.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::test_support::ServiceThread;

namespace {

const char PRIVATE_BUS_MARK[] = "KELVARIN_PRIVATE_BENCH_BUS";

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty(PRIVATE_BUS_MARK)) {
        char self[4096] = {};
        const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
        if (len <= 0)
            return 1;
        setenv(PRIVATE_BUS_MARK, "1", 1);
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"), self, nullptr};
        execv("/usr/bin/dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    bench::TimedApplication app(argc, argv);
    ServiceThread service;
    service.start();
    service.ready.acquire();
    if (!service.registered) {
        std::fprintf(stderr, "could not own the Secret Service name\n");
        return 1;
    }
    {
        BookmarkManager store;
        Bookmark b;
        b.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        b.name = QStringLiteral("Terkunci");
        b.protocol = QStringLiteral("SFTP");
        b.host = QStringLiteral("127.0.0.1");
        b.port = 22;
        b.username = QStringLiteral("ana");
        b.start_path = QStringLiteral("/");
        store.save_record(b);  // last_id: filled in when the window opens
        store.set_auto_connect(true);
    }
    const QString waiting = QStringLiteral("Membaca password dari keyring...");
    bench::StallMeter meter;
    meter.start();
    app.reset();
    QElapsedTimer t;
    t.start();
    const double before = bench::TimedApplication::thread_cpu_ms();
    auto w = std::make_unique<RemoteFTPWindow>(ExplorerLink{});
    w->show();
    app.worst_cpu_ms = std::max(app.worst_cpu_ms, bench::TimedApplication::thread_cpu_ms() - before);
    bool seen = false;
    qint64 notice_ms = -1;
    const bool done = bench::wait_for(
        [&] {
            if (!seen && w->status_var.get() == waiting) {
                seen = true;
                notice_ms = t.elapsed();
            }
            return seen && w->status_var.get() != waiting;
        },
        60000);
    const qint64 total = t.elapsed();
    const qint64 stall = meter.stop();
    if (!done) {
        std::fprintf(stderr, "the keyring wait did not end: %s\n", qPrintable(w->status_var.get()));
        return 1;
    }
    std::printf("notice_ms=%lld\ntotal_ms=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.1f\nworst_event=%s\n",
                static_cast<long long>(notice_ms), static_cast<long long>(total), static_cast<long long>(stall),
                app.worst_cpu_ms, app.worst_what.c_str());
    w.reset();
    service.quit();
    service.wait(2000);
    std::fflush(stdout);
    std::_Exit(0);  // the keyring thread may still wait on the silent service
}
