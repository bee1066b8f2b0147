#pragma once
// The explorer's file operations without the window: the paste worker, and for every
// other action the checks, the work and the texts the window shows. The window only asks
// the questions (through prompts()), shows what these return and lists the folder again.
//
// Which box title goes with which text:
//   "Buka"         open failures (the text of open_with_default_app's Error)
//   "Rename"       rename_one's error (refusals and system errors); prompt RENAME_PROMPT
//   "Hapus"        delete_question (yes/no) and first_error_lines(move_to_trash(...), 10)
//   "Folder Baru"  prompt CREATE_FOLDER_PROMPT and create_folder's error
//   "File Teks Baru"  prompt CREATE_FILE_PROMPT (preset DEFAULT_TEXT_FILE_NAME)
//   "File Baru"    create_text_file's error
//   "Operasi File" first_error_lines(FileopDone::errors, PASTE_ERRORS_SHOWN)
// Paths in texts and error lines are shown with the platform's separators.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "fileops/explorer_messages.h"
#include "fileops/fileops_platform.h"
#include "fileops/trash.h"

namespace kelvarin {

class NotesDatabase;

inline const QString TITLE_OPEN = QStringLiteral("Buka");
inline const QString TITLE_RENAME = QStringLiteral("Rename");
inline const QString TITLE_DELETE = QStringLiteral("Hapus");
inline const QString TITLE_CREATE_FOLDER = QStringLiteral("Folder Baru");
inline const QString TITLE_CREATE_FILE_PROMPT = QStringLiteral("File Teks Baru");
inline const QString TITLE_CREATE_FILE_ERROR = QStringLiteral("File Baru");
inline const QString TITLE_FILE_OPERATION = QStringLiteral("Operasi File");

inline const QString RENAME_PROMPT = QStringLiteral("Nama baru:");
inline const QString CREATE_FOLDER_PROMPT = QStringLiteral("Nama folder:");
inline const QString CREATE_FILE_PROMPT = QStringLiteral("Nama file:");
inline const QString DEFAULT_TEXT_FILE_NAME = QStringLiteral("dokumen-baru.txt");

inline constexpr int PASTE_ERRORS_SHOWN = 15;
inline constexpr int DELETE_ERRORS_SHOWN = 10;

// Status when an action that changes items comes while a delete or rename still runs.
inline const QString FILE_JOB_BUSY_STATUS =
    QStringLiteral("Operasi file sebelumnya masih berjalan. Tunggu hingga selesai atau hentikan.");

inline const QString CLIPBOARD_COPY = QStringLiteral("copy");
inline const QString CLIPBOARD_CUT = QStringLiteral("cut");

// The first `limit` lines, one per line, for an error box.
QString first_error_lines(const QStringList &errors, int limit);

// ---- open ----
// Files open in order until the first folder, which is entered and ends the action.
struct OpenPlan {
    QStringList files;              // hand each to open_with_default_app, in order
    std::optional<QString> folder;  // then navigate here
};
OpenPlan plan_open(const QStringList &selected);

// ---- file clipboard ----
QString copy_status(qsizetype count);  // "{count} item siap disalin."
QString cut_status(qsizetype count);   // "{count} item siap dipindahkan."

// "Salin Path": the text for the system clipboard and the status after it.
QString paths_clipboard_text(const QStringList &paths);
inline const QString PATHS_COPIED_STATUS = QStringLiteral("Path disalin ke clipboard teks.");

// ---- paste ----
// What a paste worker gets: values only.
struct PasteJob {
    QStringList sources;          // clipboard paths that still exist, in clipboard order
    QString destination;          // the folder pasted into
    QString mode;                 // CLIPBOARD_COPY or CLIPBOARD_CUT
    QStringList clipboard_paths;  // the clipboard as it was when the paste began
};

// The GUI thread's part: what the current clipboard and folder make of a paste.
struct PastePlan {
    QString status;               // status bar text, always set
    bool clear_clipboard = false; // none of the sources is left: empty the clipboard
    std::optional<PasteJob> job;  // start paste_worker with it, when set
};
PastePlan plan_paste(const QStringList &clipboard_paths, const QString &clipboard_mode,
                     const QString &destination);

// A running paste as its window sees it: the items done of the total, the files and bytes
// copied (fsops::CopyProgress), and the stop request. Any thread.
struct PasteProgress : fsops::CopyProgress {
    explicit PasteProgress(qint64 total_items = 0) : total(total_items) {}
    const qint64 total;
    std::atomic<qint64> items{0};
};

// Copies or moves every source of the job to unique_destination(destination/name) and
// returns the message for the window. A folder copied or moved into itself or one of its
// own subfolders is refused for that item. Notes follow moved items (notes may be null).
// A stop in `progress` ends the paste before the next item, or within an item: an item cut
// short is removed again (a move's source stays whole), so every item is either done or
// untouched; the message then says how many were done.
FileopDone run_paste(const PasteJob &job, NotesDatabase *notes, PasteProgress *progress = nullptr);

// Body of the background thread: run_paste, then post the result. Never throws.
void paste_worker(PasteJob job, std::shared_ptr<NotesDatabase> notes,
                  std::shared_ptr<ExplorerQueue> queue,
                  std::shared_ptr<PasteProgress> progress = nullptr, quint64 paste_id = 0);

// Runs paste_worker on a detached thread, which does not keep the program alive.
void start_paste_worker(PasteJob job, std::shared_ptr<NotesDatabase> notes,
                        std::shared_ptr<ExplorerQueue> queue,
                        std::shared_ptr<PasteProgress> progress = nullptr, quint64 paste_id = 0);

// The status bar while a paste runs: "Menempel: {items} / {total} item, {files} file,
// {bytes} ({rate}/s) ..."; the rate from the bytes over the seconds since it began.
QString paste_progress_text(qint64 items, qint64 total, qint64 files, qint64 bytes, double seconds);
// "Dihentikan: {done} dari {total} item selesai."
QString paste_stopped_text(qsizetype done, qsizetype total);

// Whether a finished paste empties the file clipboard as it is now (a clean cut whose
// clipboard was not replaced meanwhile).
bool paste_clears_clipboard(const FileopDone &done, const QStringList &clipboard_paths,
                            const QString &clipboard_mode);

// ---- actions on the GUI thread ----
struct ActionResult {
    QString status;                // status bar text; empty: leave the status as it is
    std::optional<QString> error;  // text of an error box, titled as listed above
    bool changed = false;          // the folder changed: list it again
    QString new_path;              // the path renamed or created to
};

// Whether the answer of the rename prompt leads to a rename (not cancelled, not empty,
// not the old name).
bool rename_answer_applies(const QString &old_name, const std::optional<QString> &answer);

// Renames one item within its folder and moves its note along. Refusals:
// "Nama mengandung karakter yang tidak diizinkan." and "Nama tujuan sudah ada.".
ActionResult rename_one(const QString &path, const QString &new_name, NotesDatabase *notes);

// "Pindahkan {count} item ke Recycle Bin?"
QString delete_question(qsizetype count);
// Moving to the Recycle Bin (move_to_trash, the trash job) is in fileops/trash.h; notes
// stay where they are.

// New folder `name` in `folder`: its parent must exist and nothing may be at the path.
ActionResult create_folder(const QString &folder, const QString &name);
// New empty file `name` in `folder`, created exclusively: never replaces anything.
ActionResult create_text_file(const QString &folder, const QString &name);

}  // namespace kelvarin
