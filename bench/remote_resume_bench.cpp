// Times the remote window downloading one big server file, from the download's start to
// its "Download selesai" status: fresh, then after a proxy cut the same download at
// CUT_PERCENT and it was started again (the continued run is what is timed). Beside each,
// the longest GUI-thread event by its own CPU time and the largest gap between ticks of a
// 10 ms timer while the bar moves. The connection is made before the clock starts.
//   bench_remote_resume SERVER_FOLDER NAME LOCAL_DIR CUT_PROXY_PORT
// The server is the SFTP one of remote_bench_client.h; the proxy listens on 127.0.0.2 and
// cuts its first connection. Prints key=value lines in milliseconds.
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/widgets/prompts.h"
#include "gui_stall.h"
#include "remote_bench_client.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;
using kelvarin::bench::wait_for;

namespace {

struct Run {
    bool ok = false;
    qint64 ms = 0;
    qint64 stall_ms = 0;
    double event_cpu_ms = 0;
    std::string event;
};

// One download of entry into folder through the window, until the task has ended.
Run download(bench::TimedApplication &app, RemoteFTPWindow &w, const RemoteEntry &entry, const QString &folder)
{
    Run run;
    bool done = false;
    bench::StallMeter meter;
    app.reset();
    meter.start();
    QElapsedTimer clock;
    clock.start();
    const double before = bench::TimedApplication::thread_cpu_ms();
    w._start_download(QStringLiteral("Mendownload pilihan server..."), folder, {entry}, [&](const TransferOutcome &o) {
        run.ok = !o.stopped;
        done = true;
    });
    app.worst_cpu_ms = std::max(app.worst_cpu_ms, bench::TimedApplication::thread_cpu_ms() - before);
    const bool ended = wait_for([&] { return !w.busy() && w.work_queue()->empty(); }, 600000);
    run.ms = clock.elapsed();
    run.stall_ms = meter.stop();
    run.event_cpu_ms = app.worst_cpu_ms;
    run.event = app.worst_what;
    run.ok = run.ok && done && ended;
    return run;
}

}  // namespace

int main(int argc, char **argv)
{
    bench::TimedApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER_FOLDER NAME LOCAL_DIR CUT_PROXY_PORT\n", argv[0]);
        return 2;
    }
    const QString server_folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QString local = QString::fromLocal8Bit(argv[3]);
    const int cut_port = std::atoi(argv[4]);
    ScopedScriptedPrompts prompts;  // the cut's error box is recorded, not shown
    try {
        const std::shared_ptr<RemoteClientBase> direct = bench::connect_remote("sftp");
        RemoteEntry entry;
        for (const RemoteEntry &e : direct->listdir(server_folder))
            if (e.name == name)
                entry = e;
        if (entry.name.isEmpty()) {
            std::fprintf(stderr, "no %s in %s\n", qPrintable(name), qPrintable(server_folder));
            return 1;
        }
        RemoteFTPWindow w{ExplorerLink{}};
        w.show();
        wait_for([] { return false; }, 300);  // let the first layout and paint pass

        const QString fresh_dir = local + QStringLiteral("/fresh");
        const QString resume_dir = local + QStringLiteral("/resume");
        QDir().mkpath(fresh_dir);
        QDir().mkpath(resume_dir);
        w.client = direct;
        const Run fresh = download(app, w, entry, fresh_dir);

        w.client = std::make_shared<SFTPRemoteClient>(QStringLiteral("127.0.0.2"), cut_port,
                                                      qEnvironmentVariable("KELVARIN_SSH_USER"),
                                                      qEnvironmentVariable("KELVARIN_SSH_PASSWORD"), true);
        const Run cut = download(app, w, entry, resume_dir);
        const qint64 part = QFileInfo(download_part_path(resume_dir + QLatin1Char('/') + name)).size();
        w.client = direct;
        const Run resumed = download(app, w, entry, resume_dir);
        if (!fresh.ok || cut.ok || !resumed.ok || part <= 0) {
            std::fprintf(stderr, "runs: fresh %d, cut %d (part %lld bytes), resumed %d\n", fresh.ok, cut.ok,
                         static_cast<long long>(part), resumed.ok);
            return 1;
        }
        w.client.reset();
        direct->close();
        const Run &worst = fresh.event_cpu_ms >= resumed.event_cpu_ms ? fresh : resumed;
        std::printf("fresh_ms=%lld\nresume_ms=%lld\npart_bytes=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.0f\n"
                    "worst_event=%s\n",
                    static_cast<long long>(fresh.ms), static_cast<long long>(resumed.ms), static_cast<long long>(part),
                    static_cast<long long>(std::max(fresh.stall_ms, resumed.stall_ms)), worst.event_cpu_ms,
                    worst.event.c_str());
    } catch (const Error &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
