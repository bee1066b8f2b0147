// Multi-rename of a whole folder from the explorer window: Ctrl+A over COUNT files, the
// dialog the rename action opens, a template, then "Terapkan" (MultiRenameDialog::apply),
// timed until the renamed items are listed and selected, with the longest GUI-thread stall
// meanwhile. A tenth of the items have notes, which move along. Prints key=value lines in
// milliseconds.
//   rename_bench FOLDER COUNT [RUNS]
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/widgets/prompts.h"
#include "fileops/notes_database.h"
#include "gui_stall.h"
#include "kelvarin/explorer_window.h"
#include "kelvarin/multi_rename_dialog.h"

using namespace kelvarin;

int main(int argc, char **argv)
{
    kelvarin::bench::TimedApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: rename_bench FOLDER COUNT [RUNS]\n");
        return 2;
    }
    // These point LOCALAPPDATA and HOME at fresh temporary folders before the window is built, so
    // whatever it reads from them lands there. The folders are removed when data and home go out
    // of scope.
    QTemporaryDir data, home;
    qputenv("LOCALAPPDATA", data.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    // The folder is created first because canonicalPath returns an empty string for a path that
    // does not exist.
    QDir().mkpath(QFile::decodeName(argv[1]));
    const QString folder = QDir(QFile::decodeName(argv[1])).canonicalPath();
    // toInt gives 0 for text that is not a number, so then no files are made.
    const int count = QByteArray(argv[2]).toInt();
    const int runs = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    // Names are zero-padded to six digits, so i = 42 gives berkas000042.txt. Name order then
    // matches creation order.
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            QFile::encodeName(folder) + "/berkas" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        // Each file is created empty, or truncated if it already exists. Any failure ends the
        // bench with status 1.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 1;
        ::close(fd);
    }

    ScopedScriptedPrompts prompts;
    Kelvarin w;
    w.show();
    // Every tenth file, i = 0, 10, 20 and so on, gets a note. A count of 25 gives three notes.
    for (int i = 0; i < count; i += 10)
        w.notes_db->set(folder + QStringLiteral("/berkas%1.txt").arg(i, 6, 10, QLatin1Char('0')),
                        QStringLiteral("catatan"));
    const QString listed = QStringLiteral("%1 item di %2").arg(QString::number(count), QDir::toNativeSeparators(folder));
    const QString all_selected = QStringLiteral("%1 item dipilih").arg(count);

    std::unique_ptr<MultiRenameDialog> dialog;
    int run = 0;
    kelvarin::bench::GuiRuns result;
    const bool ok = kelvarin::bench::time_gui_runs(
        app, runs, "rename",
        [&] {
            // The previous run's dialog is destroyed before the folder is listed again.
            dialog.reset();
            // Navigating again each run makes the listing show the names the last run produced.
            w.navigate(folder);
            if (!kelvarin::bench::wait_for([&] { return w.status_var.get() == listed; }, 120000))
                return false;
            w.select_all();
            if (!kelvarin::bench::wait_for(
                    [&] { return w.details_label->text().startsWith(all_selected); }, 60000))
                return false;
            // As rename_selected builds it; shown rather than run, so this loop drives it.
            dialog = std::make_unique<MultiRenameDialog>(
                &w, w.selected_paths(),
                [&w](const QStringList &p, const QStringList &n) { return w._rename_many(p, n); },
                [&w](QWidget *d) { w._apply_widget_fonts(d); });
            // ++run gives every run a new prefix, so run 2 renames to lauf2_… and never to the
            // names already on disk.
            dialog->template_entry()->setText(QStringLiteral("lauf%1_{n}{ext}").arg(++run));
            dialog->digits_entry()->setText(QStringLiteral("6"));
            dialog->show();
            return true;
        },
        [&] { dialog->apply(); },
        [&] {
            // A run ends only when the dialog has closed, the file job and the listing are done,
            // the row count is unchanged and every item is selected again.
            return !dialog->isVisible() && !w.file_job_running() && !w.listing_pending() && w.rows->size() == count &&
                   w.details_label->text().startsWith(all_selected);
        },
        600000, result);
    if (!ok) {
        std::fprintf(stderr, "rename did not finish: %s\n", qPrintable(w.status_var.get()));
        return 1;
    }
    // This checks the last run's first item, numbered 000001 with six digits. Its note must have
    // moved with it, and no prompt may have been recorded.
    const QString expected_first = QStringLiteral("/lauf%1_000001.txt").arg(run);
    if (!QFileInfo::exists(folder + expected_first) || !prompts->records().empty() ||
        w.notes_db->get(folder + expected_first) != QStringLiteral("catatan")) {
        std::fprintf(stderr, "the renames did not land as expected\n");
        return 1;
    }
    std::printf("rename_ms=%lld\nmax_gui_stall_ms=%lld\nworst_event_cpu_ms=%.1f\nworst_event=%s\n",
                static_cast<long long>(result.best_ms), static_cast<long long>(result.worst_stall_ms),
                result.worst_event_cpu_ms, result.worst_event.c_str());
    return 0;
}
