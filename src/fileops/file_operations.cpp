/*
 * Plans and carries out the explorer's file actions: opening a selection, copying or moving by
 * paste, renaming, and creating folders and empty text files, along with the status texts they
 * show. plan_paste turns the clipboard into a PasteJob of sources that still exist.
 * start_paste_worker runs paste_worker on a detached thread; the worker calls run_paste, which
 * handles one item at a time through paste_one, and posts a FileopDone tagged with the paste
 * number to the window's queue. A PasteProgress shared with the window carries the stop request
 * and the count of finished items. Moves and renames also call the notes database's move with the
 * old and new path, when a database is given.
 */
#include "fileops/file_operations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "files/error.h"
#include "files/file_helpers.h"
#include "fileops/fileops_platform.h"
#include "fileops/notes_database.h"

namespace kelvarin {

namespace {

const QString kCopyIntoItself =
    QStringLiteral("Folder tidak dapat disalin ke dalam dirinya sendiri atau subfoldernya.");
const QString kMoveIntoItself =
    QStringLiteral("Folder tidak dapat dipindahkan ke dalam dirinya sendiri atau subfoldernya.");

// Whether the folder `destination` is `folder` itself or lies inside it.
bool destination_inside(const std::optional<QString> &destination, const QString &folder)
{
    // Without a resolved destination the check cannot be made, so the item is let through.
    if (!destination)
        return false;
    // A source folder that cannot be resolved is not treated as containing the destination.
    const auto resolved = fsops::resolved_path(folder);
    return resolved && fsops::is_same_or_inside(*destination, *resolved);
}

bool paste_one(const QString &source, const PasteJob &job, const std::optional<QString> &destination,
               NotesDatabase *notes, QStringList &errors, PasteProgress *progress, QString &placed)
{
    // The target is the source's name inside the job's destination, passed through
    // unique_destination before anything is copied or moved.
    const QString target = unique_destination(QDir(job.destination).filePath(name_of(source)));
    const QFileInfo info(source);
    if (job.mode == CLIPBOARD_COPY) {
        // The folder check comes before the copy, so a folder pasted into its own subtree is
        // reported as an error and the item counts as failed.
        if (info.isDir() && destination_inside(destination, source)) {
            errors << fsops::error_line(source, kCopyIntoItself);
            return false;
        }
        if (!fsops::copy_tree(source, target, /*follow_links=*/true, errors, progress)) {
            // A stopped item is taken away again: none is left half-copied.
            if (progress && progress->stop_requested())
                fsops::remove_tree(target);
            return false;
        }
        // placed is set only on success, so run_paste records only items that actually landed.
        placed = target;
        return true;
    }

    // A link to a folder moves as a link, so only a real folder can land inside itself.
    if (info.isDir() && !info.isSymLink() && destination_inside(destination, source)) {
        errors << fsops::error_line(source, kMoveIntoItself);
        return false;
    }
    if (!fsops::move_item(source, target, errors, progress))
        return false;
    placed = target;
    // The notes are moved only after the move itself succeeded.
    if (notes)
        notes->move(source, target);
    return true;
}

}  // namespace

// Keeps at most `limit` lines; for example, five errors with a limit of 3 give the first three,
// joined by newlines.
QString first_error_lines(const QStringList &errors, int limit)
{
    return errors.mid(0, limit).join(QLatin1Char('\n'));
}

// Files are gathered in selection order until the first folder, which ends the scan: [a.txt, dir,
// b.txt] gives files [a.txt] and folder dir.
OpenPlan plan_open(const QStringList &selected)
{
    OpenPlan plan;
    for (const QString &path : selected) {
        if (QFileInfo(path).isDir()) {
            plan.folder = path;
            break;
        }
        plan.files << path;
    }
    return plan;
}

QString copy_status(qsizetype count)
{
    return QStringLiteral("%1 item siap disalin.").arg(count);
}

QString cut_status(qsizetype count)
{
    return QStringLiteral("%1 item siap dipindahkan.").arg(count);
}

QString paths_clipboard_text(const QStringList &paths)
{
    QStringList lines;
    lines.reserve(paths.size());
    for (const QString &path : paths)
        lines << fsops::display_path(path);
    return lines.join(QLatin1Char('\n'));
}

PastePlan plan_paste(const QStringList &clipboard_paths, const QString &clipboard_mode,
                     const QString &destination)
{
    PastePlan plan;
    // A mode other than copy or cut is treated the same as an empty clipboard.
    if (clipboard_paths.isEmpty() || (clipboard_mode != CLIPBOARD_COPY && clipboard_mode != CLIPBOARD_CUT)) {
        plan.status = QStringLiteral("Clipboard file kosong.");
        return plan;
    }
    QStringList sources;
    for (const QString &path : clipboard_paths) {
        // Existence is checked without following links, so a dangling link is still pasted as a
        // source.
        if (path_exists_nofollow(path))
            sources << path;
    }
    if (sources.isEmpty()) {
        plan.status = QStringLiteral("Sumber file tidak lagi tersedia.");
        // The clipboard is cleared only when none of its paths is left.
        plan.clear_clipboard = true;
        return plan;
    }
    plan.status = QStringLiteral("Memproses %1 item ...").arg(sources.size());
    // The full clipboard list is kept beside the filtered sources, so a finished move can later be
    // matched against the clipboard.
    plan.job = PasteJob{sources, destination, clipboard_mode, clipboard_paths};
    return plan;
}

FileopDone run_paste(const PasteJob &job, NotesDatabase *notes, PasteProgress *progress)
{
    FileopDone done;
    qsizetype succeeded = 0;
    // Resolved once: every item is checked against the same destination.
    const std::optional<QString> destination = fsops::resolved_path(job.destination);
    for (const QString &source : job.sources) {
        // A stop is honoured between items; the item under way decides for itself how to end.
        if (progress && progress->stop_requested()) {
            done.stopped = true;
            break;
        }
        try {
            QString placed;
            // An unknown mode records one error line per source rather than failing the whole
            // paste.
            if (job.mode != CLIPBOARD_COPY && job.mode != CLIPBOARD_CUT)
                done.errors << fsops::error_line(source, QStringLiteral("Mode tempel tidak dikenal: %1").arg(job.mode));
            else if (paste_one(source, job, destination, notes, done.errors, progress, placed)) {
                ++succeeded;
                done.placed << placed;
                done.placed_from << source;
            }
        } catch (const Error &e) {
            done.errors << fsops::error_line(source, e.message());
        } catch (const std::exception &e) {
            done.errors << fsops::error_line(source, QString::fromLocal8Bit(e.what()));
        }
        // The shared count holds successful items, not attempts, so failed items do not advance
        // it.
        if (progress)
            progress->items.store(succeeded, std::memory_order_relaxed);
    }
    // A stop that came within the last item: it was taken away again.
    if (progress && progress->stop_requested() && succeeded < job.sources.size())
        done.stopped = true;
    done.message = done.stopped ? paste_stopped_text(succeeded, job.sources.size())
                                : QStringLiteral("%1 item selesai.").arg(succeeded);
    // Only a cut with no errors and no stop asks for the clipboard to be cleared;
    // paste_clears_clipboard makes the final decision against the current clipboard.
    if (job.mode == CLIPBOARD_CUT && done.errors.isEmpty() && !done.stopped)
        done.clear_clipboard_if = job.clipboard_paths;
    // The undo record pairs each source with its placed path in the same order; it has no items
    // when nothing was placed.
    done.undo = paste_record(job.mode == CLIPBOARD_CUT, done.placed_from, done.placed);
    return done;
}

QString paste_progress_text(qint64 items, qint64 total, qint64 files, qint64 bytes, double seconds)
{
    // Below 0.05 seconds the rate is shown as 0, since a tiny elapsed time would inflate it;
    // 10,000,000 bytes in 2 seconds give 5,000,000 bytes per second.
    const qint64 rate = seconds > 0.05 ? static_cast<qint64>(static_cast<double>(bytes) / seconds) : 0;
    return QStringLiteral("Menempel: ") + QString::number(items) + QStringLiteral(" / ") +
           QString::number(total) + QStringLiteral(" item, ") + QString::number(files) +
           QStringLiteral(" file, ") + human_size(static_cast<double>(bytes)) + QStringLiteral(" (") +
           human_size(static_cast<double>(rate)) + QStringLiteral("/s) ...");
}

QString paste_stopped_text(qsizetype done, qsizetype total)
{
    return QStringLiteral("Dihentikan: %1 dari %2 item selesai.").arg(QString::number(done), QString::number(total));
}

void paste_worker(PasteJob job, std::shared_ptr<NotesDatabase> notes, std::shared_ptr<ExplorerQueue> queue,
                  std::shared_ptr<PasteProgress> progress, quint64 paste_id)
{
    FileopDone done;
    try {
        done = run_paste(job, notes.get(), progress.get());
    } catch (const std::exception &e) {
        done.message = QStringLiteral("0 item selesai.");
        done.errors << QString::fromLocal8Bit(e.what());
    } catch (...) {
        // The worker's boundary: any failure becomes the paste's report to the window.
        done.message = QStringLiteral("0 item selesai.");
        done.errors << QStringLiteral("Kesalahan tidak dikenal");
    }
    // The paste number is set whether the paste succeeded or failed, so the window can match every
    // report to its paste.
    done.paste_id = paste_id;
    // Without a queue the result is simply dropped.
    if (queue) {
        try {
            queue->push(std::move(done));
        } catch (...) {
            // Out of memory while posting: nothing left to report to.
        }
    }
}

void start_paste_worker(PasteJob job, std::shared_ptr<NotesDatabase> notes, std::shared_ptr<ExplorerQueue> queue,
                        std::shared_ptr<PasteProgress> progress, quint64 paste_id)
{
    // The thread owns its copies of the shared pointers, so the notes, the queue and the progress
    // stay alive until the worker ends, even after the window is gone.
    try {
        std::thread(paste_worker, std::move(job), std::move(notes), std::move(queue), std::move(progress),
                    paste_id)
            .detach();
    } catch (const std::system_error &e) {
        throw Error(QString::fromLocal8Bit(e.what()));
    }
}

bool paste_clears_clipboard(const FileopDone &done, const QStringList &clipboard_paths,
                            const QString &clipboard_mode)
{
    // Clears only when the clipboard is still in cut mode and holds exactly the list the move
    // started from.
    return done.clear_clipboard_if && clipboard_mode == CLIPBOARD_CUT &&
           *done.clear_clipboard_if == clipboard_paths;
}

bool rename_answer_applies(const QString &old_name, const std::optional<QString> &answer)
{
    // An empty answer, or one equal to the old name, means no rename is done.
    return answer && !answer->isEmpty() && *answer != old_name;
}

ActionResult rename_one(const QString &path, const QString &new_name, NotesDatabase *notes)
{
    ActionResult result;
    // Forbidden characters are rejected before any path is built or checked.
    if (has_forbidden_name_char(new_name)) {
        result.error = QStringLiteral("Nama mengandung karakter yang tidak diizinkan.");
        return result;
    }
    const QString cleaned = QDir::cleanPath(path);
    // The new name is placed in the same folder as the cleaned path.
    const QString target = QDir(QFileInfo(cleaned).path()).filePath(new_name);
    // The existence check does not follow links, so even a dangling link at the target blocks the
    // rename.
    if (new_name.isEmpty() || path_exists_nofollow(target)) {
        result.error = QStringLiteral("Nama tujuan sudah ada.");
        return result;
    }
    if (const std::error_code ec = fsops::rename_no_replace(cleaned, target)) {
        result.error = fsops::error_line(cleaned, fsops::error_text(ec));
        return result;
    }
    result.changed = true;
    result.new_path = target;
    result.status = QStringLiteral("Diubah menjadi %1").arg(name_of(target));
    // If moving the notes fails, the rename still stands: changed stays true and the error is
    // reported alongside it.
    if (notes) {
        try {
            notes->move(cleaned, target);
        } catch (const Error &e) {
            result.error = e.message();
        }
    }
    return result;
}

QString delete_question(qsizetype count)
{
    return QStringLiteral("Pindahkan %1 item ke Recycle Bin?").arg(count);
}

ActionResult create_folder(const QString &folder, const QString &name)
{
    ActionResult result;
    // An empty name returns a result with no change and no error.
    if (name.isEmpty())
        return result;
    const QString path = QDir(folder).filePath(name);
    std::error_code ec;
    const bool created = std::filesystem::create_directory(fsops::to_fs_path(path), ec);
    // create_directory returns false without an error when the folder already exists; that case is
    // turned into file_exists so it is reported.
    if (!created && !ec)
        ec = std::make_error_code(std::errc::file_exists);
    if (ec) {
        result.error = fsops::error_line(path, fsops::error_text(ec));
        return result;
    }
    result.changed = true;
    result.new_path = path;
    result.status = QStringLiteral("Folder dibuat: %1").arg(name);
    return result;
}

ActionResult create_text_file(const QString &folder, const QString &name)
{
    ActionResult result;
    if (name.isEmpty())
        return result;
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly: created exclusively, so nothing, not even a dangling link, is written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.error = fsops::error_line(path, file.errorString());
        return result;
    }
    // The file is left empty; only its creation matters.
    file.close();
    result.changed = true;
    result.new_path = path;
    result.status = QStringLiteral("File dibuat: %1").arg(name);
    return result;
}

}  // namespace kelvarin
