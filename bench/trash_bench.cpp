// Deleting to the Recycle Bin from the explorer window: Ctrl+A over a folder of COUNT
// files, then delete_selected with a scripted "Ya", timed until the folder's listing is
// back (empty), with the longest GUI-thread stall meanwhile. The Trash is a temporary
// XDG_DATA_HOME, never the user's. Prints key=value lines in milliseconds.
//   trash_bench FOLDER COUNT [RUNS]
//   trash_bench --qt FOLDER COUNT   QFile::moveToTrash per file (the fallback mover) alone
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/widgets/prompts.h"
#include "gui_stall.h"
#include "kelvarin/explorer_window.h"

using namespace kelvarin;

namespace {

// Creates the folder, then COUNT files named by their index padded to six digits (42 gives
// "000042.txt"), each holding the single byte "x". It returns false on the first failure to create
// the folder or to open or write a file.
bool make_files(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            QFile::encodeName(folder) + "/" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1)
            return false;
        ::close(fd);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);
    // Each variable points at a temporary folder that is removed when its QTemporaryDir goes out
    // of scope. The Trash that the movers write to therefore lies under xdg, where the trash path
    // can be listed and emptied.
    QTemporaryDir data, home, xdg;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", xdg.path().toLocal8Bit());
    const QString trash = xdg.path() + QStringLiteral("/Trash");

    if (argc == 4 && QByteArray(argv[1]) == "--qt") {
        const QString folder = QFile::decodeName(argv[2]);
        const int count = QByteArray(argv[3]).toInt();
        if (!make_files(folder, count))
            return 1;
        // The names are listed before the clock starts, so only the moves are timed. The first
        // file that cannot be moved ends the program with status 1.
        const QStringList names = QDir(folder).entryList(QDir::Files);
        QElapsedTimer t;
        t.start();
        for (const QString &name : names) {
            QFile file(folder + QLatin1Char('/') + name);
            if (!file.moveToTrash())
                return 1;
        }
        std::printf("qt_trash_ms=%lld\n", static_cast<long long>(t.elapsed()));
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: trash_bench FOLDER COUNT [RUNS] | --qt FOLDER COUNT\n");
        return 2;
    }
    // The folder is made first because canonicalPath gives an empty string for a path that does
    // not exist. The resolved path is what the expected status text is built from.
    QDir().mkpath(QFile::decodeName(argv[1]));
    const QString folder = QDir(QFile::decodeName(argv[1])).canonicalPath();
    const int count = QByteArray(argv[2]).toInt();
    const int runs = argc > 3 ? QByteArray(argv[3]).toInt() : 3;

    ScopedScriptedPrompts prompts;
    Kelvarin w;
    w.show();
    // Status text of a finished listing: COUNT 500 in /tmp/f gives "500 item di /tmp/f". The
    // preparation waits for this text before it selects anything.
    const QString listed = QStringLiteral("%1 item di %2").arg(QString::number(count), QDir::toNativeSeparators(folder));
    // The details label only has to start with this text, such as "500 item dipilih", for the
    // selection to count as complete.
    const QString all_selected = QStringLiteral("%1 item dipilih").arg(count);

    // The stall while the worker moves the items, apart from the listing that follows.
    kelvarin::bench::StallMeter job_meter;
    // Across runs, act_ms, job_stall and job_cpu keep their largest value, while job_ms is
    // overwritten and ends as the last run's time.
    qint64 job_stall = 0, job_ms = 0, act_ms = 0;
    double job_cpu = 0;
    bool job_seen_end = false;
    QElapsedTimer job_clock;
    kelvarin::bench::GuiRuns result;
    const bool ok = kelvarin::bench::time_gui_runs(
        app, runs, "trash",
        [&] {
            // Emptying the Trash before each run means that after the last run it holds only that
            // run's files, which the final count checks. The files are made again because the
            // previous run moved them away.
            QDir(trash).removeRecursively();
            if (!make_files(folder, count))
                return false;
            w.navigate(folder);
            // Returning false from the preparation abandons the benchmark. The listing may take up
            // to 120 s and the selection up to 60 s.
            if (!kelvarin::bench::wait_for([&] { return w.status_var.get() == listed; }, 120000))
                return false;
            w.select_all();
            if (!kelvarin::bench::wait_for(
                    [&] { return w.details_label->text().startsWith(all_selected); }, 60000))
                return false;
            // Earlier prompts are cleared and one yes answer is queued, so the confirmation that
            // delete_selected asks is answered without a person.
            prompts->clear();
            prompts->queue_answer(true);
            return true;
        },
        [&] {
            job_seen_end = false;
            job_meter.start();
            job_clock.start();
            QElapsedTimer act_clock;
            act_clock.start();
            // act_ms measures only the call itself, which can return while the file job still
            // runs; the job's own time and stall are taken by the finish test.
            w.delete_selected();
            act_ms = std::max(act_ms, act_clock.elapsed());
        },
        [&] {
            // The finish test is polled. job_seen_end makes the job's figures be taken once per
            // run, at the first poll that finds the job stopped, while the run itself ends only
            // when the listing is back and empty.
            if (!job_seen_end && !w.file_job_running()) {
                job_seen_end = true;
                job_stall = std::max(job_stall, job_meter.stop());
                job_ms = job_clock.elapsed();
                job_cpu = std::max(job_cpu, app.worst_cpu_ms);
            }
            return !w.file_job_running() && !w.listing_pending() && w.rows->size() == 0;
        },
        600000, result);
    if (!ok) {
        std::fprintf(stderr, "delete did not finish: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    // Success needs every file of the last run in the Trash's files folder and no error prompt;
    // otherwise the count is printed and the exit status is 1.
    const qsizetype trashed = QDir(trash + QStringLiteral("/files")).entryList(QDir::Files).size();
    if (trashed != count || !prompts->of_kind(QStringLiteral("error")).empty()) {
        std::fprintf(stderr, "%lld of %d files in the Trash\n", static_cast<long long>(trashed), count);
        return 1;
    }
    std::printf("delete_selected_ms=%lld\n", static_cast<long long>(act_ms));
    std::printf("job_ms=%lld\njob_gui_stall_ms=%lld\njob_worst_event_cpu_ms=%.1f\n",
                static_cast<long long>(job_ms), static_cast<long long>(job_stall), job_cpu);
    std::printf("trash_ms=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.1f\nworst_event=%s\n",
                static_cast<long long>(result.best_ms), static_cast<long long>(result.worst_stall_ms),
                result.worst_event_cpu_ms, result.worst_event.c_str());
    return 0;
}
