#pragma once
// The explorer: the program's main window. Its operations are spread over several
// sources by concern: explorer_window.cpp (shell, fonts, queue pump, closing),
// explorer_navigation.cpp (history, listing, rows, sorting), explorer_layout.cpp
// (widgets and bindings), explorer_platform.cpp (what differs between systems).
#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/file_list_model.h"
#include "fileops/explorer_messages.h"
#include "common/core/observable_value.h"
#include "files/file_helpers.h"
#include "fileops/multi_rename.h"
#include "fileops/search.h"
#include "fileops/trash.h"
#include "fileops/undo_history.h"

class QCloseEvent;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeView;

namespace kelvarin {

class NotesDatabase;
struct ActionResult;
struct PasteJob;
struct PasteProgress;

// Paths compare as the platform compares them: without regard to case on Windows.
bool same_path(const QString &a, const QString &b);
class QueuePump;
class RowHeightDelegate;
class FittingScrollArea;
class UniversalPreviewFrame;

class Kelvarin;
// Makes the remote window for its explorer. The program's entry point registers it, so
// that this library needs none of the remote window's headers; it may throw Error.
using RemoteWindowFactory = std::function<QWidget *(Kelvarin &)>;
void set_remote_window_factory(RemoteWindowFactory factory);

class Kelvarin : public QMainWindow {
    Q_OBJECT
public:
    // Throws Error when the data folder or the notes database cannot be opened.
    explicit Kelvarin(QWidget *parent = nullptr);
    ~Kelvarin() override;

    // ---- state (initial values as after construction) ----
    int font_size = 12;
    const int min_font_size = 9;
    const int max_font_size = 24;
    QFont ui_font;      // "Segoe UI", bold: labels, buttons, entry fields, check boxes
    QFont editor_font;  // "Consolas", bold: every multi-line text box
    ObservableValue<QString> font_size_var{QStringLiteral("12 pt")};
    QPointer<QWidget> remote_window;  // the one remote window while it is open
    std::shared_ptr<NotesDatabase> notes_db;
    QString current_dir;  // absolute, symbolic links resolved, Qt separators
    QStringList history;
    int history_index = 0;
    FileListModel *rows = nullptr;  // row table: path → FileRow, in display order
    QString sort_column = QStringLiteral("name");
    bool sort_reverse = false;
    QStringList clipboard_paths;
    QString clipboard_mode;  // "copy", "cut", or empty for none
    std::shared_ptr<ExplorerQueue> task_queue;
    // The search state: the latest search's flag (cancel_search), its id, the threads.
    // Only messages of the current search are applied.
    SearchRunner search_runner;
    ObservableValue<bool> show_hidden_var{false};
    ObservableValue<bool> recursive_search_var{true};
    ObservableValue<QString> status_var{QStringLiteral("Siap")};
    ObservableValue<QString> address_var;
    ObservableValue<QString> search_var;
    std::optional<QString> note_path;
    std::optional<QString> editor_path;
    bool editor_dirty = false;
    // The latest read for the editor: an older one's text is dropped.
    quint64 editor_request_ = 0;
    bool editor_reading_ = false;

    // ---- widgets other operations drive (null until their part of the layout exists) ----
    QPushButton *back_button = nullptr;
    QPushButton *forward_button = nullptr;
    QLineEdit *address_entry = nullptr;
    QLineEdit *search_entry = nullptr;
    QLabel *mode_label = nullptr;
    QTreeView *tree = nullptr;
    QLabel *details_label = nullptr;
    QTabWidget *detail_tabs = nullptr;
    UniversalPreviewFrame *preview = nullptr;
    QPlainTextEdit *editor = nullptr;
    QPlainTextEdit *note_box = nullptr;
    QMenu *context_menu = nullptr;
    // Containers the layout is built in, so that later pieces slot in.
    QGridLayout *window_grid = nullptr;    // rows: toolbar, sidebar | main area, status bar
    QHBoxLayout *toolbar_layout = nullptr;
    QFrame *sidebar = nullptr;             // row 1, column 0, 220 wide
    QFrame *main_area = nullptr;           // row 1, column 1
    QHBoxLayout *command_bar_layout = nullptr;  // main area row 0, ends in mode_label
    QSplitter *split_pane = nullptr;       // main area row 1: list | details panel

    // ---- shell ----
    void adjust_font_size(int delta);
    void set_font_size(int size);
    void apply_font_size(int size);
    // Gives every descendant of root the window's fonts: multi-line text boxes the
    // editor font; labels, buttons, entry fields, check boxes, choice boxes the UI font.
    void _apply_widget_fonts(QWidget *root);
    void show_wendrel_window();
    // Runs the closing questions and steps; false when the window stays open.
    bool on_close();

    // ---- navigation and listing ----
    // Goes to a folder; a file is opened with its application instead. Returns true when
    // the folder shown changed to the path (even when it cannot be listed).
    bool navigate(const QString &path, bool add_history = true);
    void navigate_address();
    void go_back();
    void go_forward();
    void go_up();
    void refresh();
    // keep_status: the status shows the result of an action of the window, which this
    // listing leaves in place (an error in listing still shows).
    void load_directory(bool keep_status = false);
    void clear_tree();
    void insert_rows(std::vector<FileRow> new_rows);
    void sort_by(const QString &column);
    void _resort_tree();
    QStringList selected_paths() const;
    void select_all();
    // Row of one path (symbolic links followed), or none. Callable from any thread.
    static std::optional<FileRow> _row_from_path(const QString &path);
    static QStringList _get_drives();
    static bool _is_hidden(const QString &path);
    // Lists one folder level and posts DirectoryDone to the queue, its rows sorted by the
    // column (an index of FileRowColumns; -1 keeps the scan's order). Runs on a background
    // thread; it receives values only.
    static void _scan_directory_worker(QString folder, bool show_hidden,
                                       std::shared_ptr<ExplorerQueue> queue,
                                       int sort_column = -1, bool sort_reverse = false,
                                       quint64 request = 0);
    // The latest listing asked for has not landed whole yet.
    bool listing_pending() const { return listing_landed_ != listing_request_; }

    // ---- details panel, notes and editor (explorer_details.cpp) ----
    void clear_details();
    void on_selection_changed();
    void load_note(const QString &path);
    void save_note();
    // The file is read on a worker; its text lands in the editor afterwards.
    void load_editor(const QString &path);
    // A file is being read for the editor or its text is still landing.
    bool editor_loading() const;
    void on_editor_modified();
    // Whether the caller may go on: asks about unsaved editor changes.
    bool _confirm_discard_editor();
    // Replaces the file in one rename; false (after the error box) when it failed.
    bool save_editor();
    // Right-click at pos (viewport coordinates of the list).
    void show_context_menu(const QPoint &pos);

    // ---- search (explorer_search.cpp) ----
    void start_search();
    void clear_search();
    // The stop button: ends the running search and keeps the results found so far.
    void stop_search();
    // Stops the running search and listens to none (clear_search, navigate).
    void _cancel_search();

    // ---- file operations (explorer_fileops.cpp) ----
    void open_selected();
    void copy_selected();
    void cut_selected();
    void paste_items();
    void rename_selected();
    void delete_selected();
    void create_folder();
    void create_text_file();
    void copy_paths_to_clipboard();
    void _rename_one(const QString &path, const QString &new_name);
    // Starts renaming the items to the names on a worker (the multi-rename dialog's action,
    // which shows the job's progress); the window lists the folder again when it ends.
    // Throws Error when it cannot start.
    std::shared_ptr<RenameJob> _rename_many(const QStringList &paths, const QStringList &new_names);
    // The stop control of a running delete: it ends before its next item.
    void stop_file_job();
    // Whether a delete, a multi-rename, an undo or a redo is still running; another is
    // refused meanwhile.
    bool file_job_running() const { return trash_job_ || rename_job_ || undo_job_; }
    // Whether a paste (or a drop) is still running.
    bool paste_running() const { return !pastes_.empty(); }

    // ---- undo and redo (explorer_undo.cpp) ----
    // The file operations since the program started: renames, pastes, new items, moves to
    // the Recycle Bin. Ctrl+Z and Ctrl+Y, unless a text field has the keys.
    UndoHistory undo_history;
    void undo_operation();  // "Urungkan"
    void redo_operation();  // "Ulangi"

    // ---- drag and drop (explorer_dragdrop.cpp) ----
    // The file URLs a drag of the selected items gives other programs; null without a selection.
    QMimeData *drag_mime_data() const;
    // A drop of items onto `folder`: a move within the list (Ctrl: copy), a copy from other
    // programs, run as a paste. False when it changes nothing.
    bool drop_paths(const QStringList &paths, const QString &folder, bool from_own_list, bool copy);

signals:
    // After every change of the window's font size: the remote window follows it.
    void font_size_changed(int size);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    static void _apply_look();
    void _build_layout();
    void _build_toolbar();
    void _build_sidebar();
    void _build_main_area();
    void _build_status_bar();
    void _bind_events();
    void _build_details_panel();
    void _build_context_menu();
    // Shows an idle message in the editor: read-only, no file.
    void _set_editor_message(const QString &text);
    void _update_nav_buttons();
    void _process_task_queue();
    void _apply_message(DirectoryDone &msg);
    // Adds rows of the listings that arrived for as long as one pass may take, and comes
    // back on the next event-loop pass for the rest; the status follows the last row.
    void _land_listing();
    void _apply_message(SearchBatch &msg);
    void _apply_message(SearchDone &msg);
    void _apply_message(FileopDone &msg);
    void _rerun_search();
    // The list shows search results (the mode label says so, the columns follow).
    void _set_search_mode(bool searching);
    // The search itself, without the editor question (a rerun after background work).
    void _run_search();
    // Lists the folder (or reruns the search) again without asking: after an action of
    // the window or background work, when the folder changed under the list. After an
    // action, keep_status leaves its result in the status bar.
    void _reload(bool keep_status = false);
    // Selects these items (of the folder shown) once a listing that holds them has landed,
    // and scrolls to them; a navigation or a search drops the wish.
    void _select_after_listing(const QStringList &paths);
    void _apply_pending_selection();
    // Stores the note box's text for its item when it changed since it was loaded or saved.
    // The error text when that failed; the box then keeps its text and its item.
    std::optional<QString> _store_note();
    // _store_note, showing a failure in a box; false when the note could not be stored.
    bool _commit_note();
    // The editor and the note follow an item the window renamed or moved.
    void _follow_rename(const QStringList &from, const QStringList &to);
    // Status, error box and listing after a create action; the new item is selected.
    void _show_created(const ActionResult &result, const QString &error_title);
    // Empties the details panel; unsaved editor text stays with its file unless with_editor.
    void _clear_panel(bool with_editor);
    void _stretch_columns(int viewport_width);
    void _apply_layout_sizes(int size);
    void _fit_search_entry();
    void _fit_sidebar();
    void _fit_details();
    void _set_row_height(int height);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QueuePump *pump_ = nullptr;
    // Counts clear_details calls, so a caller sees that the panel was cleared under it.
    quint64 details_generation_ = 0;
    // Set while the folder is listed again without the editor's question (_reload): the
    // list is renewed but the details panel keeps the file with unsaved text.
    bool keep_unsaved_details_ = false;
    quint64 reload_serial_ = 0;  // counts _reload calls, so a caller sees one happened
    struct PendingSelection {
        QString folder;
        QStringList paths;
    };
    std::optional<PendingSelection> pending_selection_;
    bool applying_selection_ = false;
    QString note_loaded_;  // the note box's text as loaded or last stored
    std::deque<DirectoryDone> landing_;  // listings whose rows are still landing
    std::size_t landing_pos_ = 0;        // rows of landing_.front() already added
    bool landing_fresh_ = false;         // landing_.front() began in an empty list
    bool listing_keeps_status_ = false;  // the latest load_directory's keep_status
    quint64 listing_request_ = 0;  // number of the latest listing asked for
    quint64 listing_landed_ = 0;   // and of the latest that landed whole (or failed)
    QTimer *landing_timer_ = nullptr;
    RowHeightDelegate *row_delegate_ = nullptr;
    // Widths the user gave the columns; the stretching ones get the spare width on top.
    std::array<int, FileRowColumns::column_count> column_base_{};
    std::array<int, FileRowColumns::column_count> column_extra_{};
    bool stretching_columns_ = false;
    QObject *list_viewport_ = nullptr;
    QFrame *toolbar_ = nullptr;
    QPushButton *stop_search_button_ = nullptr;  // shown while a search runs
    bool showing_search_results_ = false;
    QPushButton *stop_file_job_button_ = nullptr;  // shown while a delete runs
    // The running delete, multi-rename or undo, watched by file_job_timer_; one at a time.
    std::shared_ptr<TrashJob> trash_job_;
    std::shared_ptr<RenameJob> rename_job_;
    std::shared_ptr<UndoJob> undo_job_;
    bool undo_job_redo_ = false;
    void _start_undo_job(bool redo);
    void _finish_undo_job(UndoOutcome outcome);
    // Running pastes: their progress shows in the status bar, the stop control ends them.
    struct RunningPaste {
        quint64 id = 0;
        std::shared_ptr<PasteProgress> progress;
        QElapsedTimer clock;
    };
    std::vector<RunningPaste> pastes_;
    quint64 paste_serial_ = 0;
    QTimer *paste_timer_ = nullptr;
    QString paste_status_;  // the progress text last shown
    void _start_paste(const PasteJob &job);
    void _poll_pastes();
    void _update_stop_button();
    // Drags out of the list and drops onto it (the list viewport's events).
    bool _list_drag_event(QEvent *event);
    QPoint drag_press_pos_;
    bool drag_armed_ = false;
    QTimer *file_job_timer_ = nullptr;
    // Refuses an action that changes items while a delete or rename runs (with a status).
    bool _refuse_while_file_job();
    void _watch_file_job(const std::shared_ptr<JobProgress> &job);
    void _poll_file_job();
    qint64 search_hits_ = 0;
    QString search_status_base_;
    FittingScrollArea *sidebar_scroll_ = nullptr;
    QScrollArea *details_scroll_ = nullptr;
    QFrame *details_panel_ = nullptr;
};

}  // namespace kelvarin
