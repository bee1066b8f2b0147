#pragma once
// The remote workspace: local pane, server pane and a right-hand panel, connected to one
// FTP, FTPS or SFTP server at a time. Its operations are spread over sources by concern:
// remote_window.cpp (shell, task runner, connecting, closing), remote_connection_panel.cpp
// (connection form and bookmarks), remote_workspace.cpp (widgets and the column layout),
// remote_bindings.cpp (menus, keys, wheel, fonts), remote_panes.cpp (listing both panes),
// remote_server_ops.cpp (server preview, create, rename, delete), remote_editor.cpp (the
// Editor tab), remote_transfers.cpp, remote_local_ops.cpp and remote_detail_notes.cpp.
#include <QFont>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/observable_value.h"
#include "common/widgets/window_link.h"
#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/bookmark_form.h"
#include "remote_ftp/session/entry_lists.h"
#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/session/preview_cache.h"
#include "remote_ftp/session/remote_notes.h"
#include "remote_ftp/session/task_runner.h"
#include "remote_ftp/session/transfer_progress.h"
#include "remote_ftp/session/transfer_resume.h"
#include "remote_ftp/session/transfer_walks.h"

class QCheckBox;
class QDialog;
class QSpinBox;
class QComboBox;
class QEvent;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPoint;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTextEdit;
class QTreeView;
class QWheelEvent;

namespace kelvarin {

class BookmarkManager;
struct Bookmark;
class PasswordQueue;
struct TrashOutcome;
template <typename Result>
class FileJob;
struct RemoteListing;
class QueuePump;
class UniversalPreviewFrame;
template <typename Traits>
class FolderListing;

class RemoteFTPWindow : public QMainWindow {
    Q_OBJECT
public:
    // A top-level window owned by the explorer. Throws Error when the data folder or the
    // cache folder cannot be made.
    explicit RemoteFTPWindow(ExplorerLink master);
    ~RemoteFTPWindow() override;

    // ---- state (initial values as after construction) ----
    QPointer<QWidget> master_app;  // the explorer
    ExplorerLink explorer;
    std::shared_ptr<RemoteClientBase> client;
    QString current_remote_path = QStringLiteral("/");
    QString current_local_path;
    LocalListModel *local_entries = nullptr;    // rows shown, by path
    RemoteListModel *remote_entries = nullptr;  // rows shown, by server path
    std::vector<LocalEntry> local_all_entries;
    std::vector<RemoteEntry> remote_all_entries;
    QString local_sort_column = QStringLiteral("name");
    QString remote_sort_column = QStringLiteral("name");
    bool local_sort_reverse = false;
    bool remote_sort_reverse = false;
    // The channel task threads report through; it closes with the window.
    const std::shared_ptr<WorkChannel> &work_queue() const { return tasks_.channel(); }
    // A server task runs: only one at a time.
    bool busy() const { return tasks_.busy(); }
    quint64 preview_token = 0;
    quint64 _remote_editor_request_token = 0;
    quint64 _remote_delete_request_token = 0;
    std::optional<QString> editor_source;
    std::optional<QString> editor_local_path;
    std::optional<QString> editor_remote_path;
    bool editor_dirty = false;
    // Advanced by every change of the text and every file put in: a server save that
    // completes after either leaves the editor unsaved.
    quint64 editor_change_count = 0;
    int editor_reads_ = 0;   // local files still being read for the editor
    // Advanced by every look at a local file for the editor or an open; a later one wins.
    quint64 _local_check_request = 0;
    int editor_checks_ = 0;  // local files still being looked at for the editor
    int editor_writes_ = 0;  // local saves still being written
    QString active_file_pane = QStringLiteral("local");
    bool _editor_tab_scheduled = false;
    std::unique_ptr<BookmarkManager> bookmarks;
    QHash<QString, QString> bookmark_name_to_id;
    QString active_bookmark_id;
    std::unique_ptr<PreviewCache> temp_dir;  // the preview copies; remote_cache_dir is its path
    QString remote_cache_dir;
    QString notes_file;
    QString note_target_key;

    // ---- bound form values ----
    ObservableValue<QString> bookmark_var;
    ObservableValue<QString> bookmark_name_var;
    ObservableValue<QString> protocol_var{QStringLiteral("SFTP")};
    ObservableValue<QString> host_var;
    ObservableValue<QString> port_var{QStringLiteral("22")};
    ObservableValue<QString> username_var;
    ObservableValue<QString> password_var;
    ObservableValue<QString> start_path_var{QStringLiteral("/")};
    ObservableValue<bool> passive_var{true};
    ObservableValue<bool> trust_host_var{true};
    ObservableValue<bool> remember_password_var{true};
    ObservableValue<bool> auto_connect_var{true};
    ObservableValue<bool> show_password_var{false};
    ObservableValue<QString> key_file_var;      // "File kunci" (SFTP)
    ObservableValue<bool> use_agent_var{false};  // "Gunakan SSH agent" (SFTP)
    ObservableValue<QString> local_address_var;
    ObservableValue<QString> remote_address_var{QStringLiteral("/")};
    ObservableValue<QString> local_filter_var;
    ObservableValue<QString> remote_filter_var;
    ObservableValue<QString> status_var{QStringLiteral("Belum terhubung ke server.")};
    ObservableValue<QString> detail_var{QStringLiteral("Pilih satu file atau folder lokal/server.")};
    ObservableValue<QString> note_target_var{QStringLiteral("Belum ada item yang dipilih.")};

    QFont ui_font;
    QFont small_font;
    QFont editor_font;

    // ---- widgets other operations drive ----
    QComboBox *bookmark_combo = nullptr;
    QComboBox *protocol_menu = nullptr;
    QLineEdit *password_entry = nullptr;
    QPushButton *connect_button = nullptr;
    QLabel *security_label = nullptr;
    QSplitter *main_paned = nullptr;
    QFrame *local_container = nullptr;
    QFrame *remote_container = nullptr;
    QFrame *right_container = nullptr;
    QLineEdit *local_address_entry = nullptr;
    QLineEdit *local_filter_entry = nullptr;
    QTreeView *local_tree = nullptr;
    QLineEdit *remote_address_entry = nullptr;
    QLineEdit *remote_filter_entry = nullptr;
    QTreeView *remote_tree = nullptr;
    QTabWidget *right_tabs = nullptr;  // also called bottom_tabs
    QTextEdit *detail_box = nullptr;
    UniversalPreviewFrame *preview = nullptr;
    QLabel *editor_info = nullptr;
    QPlainTextEdit *editor = nullptr;
    QPlainTextEdit *note_box = nullptr;
    QPlainTextEdit *log_box = nullptr;
    QMenu *local_menu = nullptr;
    QMenu *remote_menu = nullptr;
    // Beside the status line while a task reports progress; hidden when no task runs.
    QProgressBar *transfer_progress = nullptr;
    QSpinBox *transfer_streams_box = nullptr;  // "Koneksi transfer": connections for many files
    QPushButton *stop_button = nullptr;  // "Hentikan", beside the bar while a transfer runs
    QPushButton *resume_button = nullptr;  // "Lanjutkan", after a transfer that did not finish

    // ---- shell and task runner (remote_window.cpp) ----
    // Starts a server task unless one runs: `work` on its thread, `apply` with its result here,
    // `discard` off the GUI thread with a result that no window takes any more.
    // False, with nothing started, while another task runs.
    template <typename Work, typename Apply, typename Discard = std::nullptr_t>
    bool _run_task(const QString &label, Work work, Apply apply, Discard discard = nullptr)
    {
        if (!tasks_.run(label, std::move(work), std::move(apply), std::move(discard))) {
            status_var.set(QStringLiteral("Masih ada proses yang berjalan."));
            return false;
        }
        // A transfer's result stays in the status while the listing that follows it runs.
        if (!status_held_)
            status_var.set(label);
        _log(label);
        last_progress_ = {};
        running_transfer_ = TransferContext::None;
        return true;
    }
    // A transfer or deletion in two tasks: `plan` lists and checks everything; when it
    // refused items, one question lists them and offers to go on without them; then `run`
    // does the rest, stoppable with "Hentikan", and `done` gets how it ended. Nothing is
    // written before the answer.
    template <typename Job>
    void _run_planned(const QString &label, std::function<Job()> plan,
                      std::function<TransferOutcome(const Job &, const TransferControl &)> run,
                      std::function<void(const TransferOutcome &)> done, TransferContext::Direction direction,
                      std::function<void()> again = {})
    {
        _run_task(
            label, [plan = std::move(plan)] { return std::make_shared<const Job>(plan()); },
            [this, label, run = std::move(run), done = std::move(done), direction,
             again = std::move(again)](const std::shared_ptr<const Job> &job) {
                if (!job->refused.empty() && !_go_on_without_refused(job->refused))
                    return;
                const TransferControl control = _new_transfer_control();
                auto finish = [this, done](const TransferOutcome &outcome) {
                    _transfer_ended();
                    done(outcome);
                };
                // The same task to the user: its label was shown and logged once already.
                if (!tasks_.run(label, [job, run, control] { return run(*job, control); }, finish)) {
                    status_var.set(QStringLiteral("Masih ada proses yang berjalan."));
                    return;
                }
                if (!status_held_)
                    status_var.set(label);
                last_progress_ = {};
                running_transfer_ = direction;
                _transfer_started(tasks_.running(), direction == TransferContext::None, again);
            });
        if (busy())
            running_transfer_ = direction;
    }
    // A stoppable run: the flag "Hentikan" sets, the remembered interrupted transfers and
    // the account they are kept under.
    TransferControl _new_transfer_control();
    // The server as remembered records name it: protocol://user@host:port.
    QString _transfer_account() const;
    // `again` starts the same transfer once more ("Lanjutkan" after a failure or a stop).
    void _transfer_started(quint64 task, bool deletion, std::function<void()> again);
    void _transfer_ended();
    // Tells what a stopped job leaves: in the status and the log, never as an error box.
    void _report_stop(const TransferOutcome &outcome, bool upload);
    // The interrupted transfers, kept in the data folder.
    std::shared_ptr<InterruptedTransfers> interrupted_transfers() const { return interrupted_; }
    // A stoppable transfer or deletion runs (not its planning).
    bool transfer_running() const { return stoppable_task_ != 0 && tasks_.running() == stoppable_task_; }
    // Once a stop had a moment to end `task` between blocks and it still runs, the
    // connections it waits on are shut (the window's own is let go when the task ends).
    void _shut_if_still_running(quint64 task);
    // The task that ran on a connection shut by a stop has ended: the window lets it go.
    void _let_go_of_shut_connection();
    // "Hentikan": the running transfer or deletion stops between blocks; a connection that
    // does not let it stop within a moment is shut.
    void stop_transfer();
    // "Lanjutkan", offered after a transfer failed or stopped: starts it again, which
    // continues its cut file.
    void resume_transfer();
    // Offers "Lanjutkan" for the transfer that just ended without finishing.
    void _offer_resume();
    // Logs the refused items and asks whether to go on without them.
    bool _go_on_without_refused(const std::vector<RefusedItem> &refused);
    void _process_queue();
    // Any thread.
    void _log_threadsafe(const QString &message);
    // Any thread: files done of their total, bytes of the current file done of its size.
    void _progress_threadsafe(int files_done, int files_total, qint64 bytes_done, qint64 bytes_total);
    void _show_progress(const WorkItem::Counts &counts);
    void _hide_progress();
    void _log(const QString &message);
    void clear_log();
    void connect_server();
    // `account` is the form as it stood when this connection started.
    void _connected(std::shared_ptr<RemoteClientBase> new_client, quint64 connection, const ConnectionSnapshot &account);
    // The account of the live connection, as the form stood when it started; none while
    // not connected.
    const std::optional<ConnectionSnapshot> &connected_account() const { return connected_account_; }
    // A connection attempt is under way.
    bool connecting() const { return connect_task_ != 0 && tasks_.running() == connect_task_; }
    void disconnect_server(bool silent = false);
    std::shared_ptr<RemoteClientBase> require_client();
    void refresh_both();
    void _clear_tree(QTreeView *list);
    // Runs the closing steps; false when the window stays open.
    bool on_close();

    // ---- connection panel (remote_connection_panel.cpp) ----
    void _reload_bookmark_choices();
    void _bookmark_selected(const QString &name);
    void _fill_bookmark(const Bookmark &bookmark);
    Bookmark _current_bookmark();
    bool save_bookmark(bool silent = false);
    // The form's values now, with the password and the bookmark the user chose.
    ConnectionSnapshot _form_snapshot() const;
    void delete_bookmark();
    void _save_auto_connect();
    void _protocol_changed(const QString &value);
    void _toggle_password();
    // The key file chooser beside "File kunci".
    void _choose_key_file();
    // Answers of the keyring worker, drained with the task queue.
    void _process_password_results();

    // ---- workspace (remote_workspace.cpp) ----
    QString _three_column_layout_path() const;
    void _restore_three_column_layout();
    void _save_three_column_layout();

    // ---- menus, keys, wheel, fonts (remote_bindings.cpp) ----
    // Right-click at pos (viewport coordinates of the list).
    void show_local_context_menu(const QPoint &pos);
    void show_remote_context_menu(const QPoint &pos);
    // One wheel step on the list; false when the event carries no delta.
    static bool _scroll_tree_vertical(QWheelEvent *event, QTreeView *list);
    static bool _scroll_tree_horizontal(QWheelEvent *event, QTreeView *list);
    void _apply_widget_fonts(QWidget *widget);
    // The window's least size.
    static constexpr int kLeastWidth = 1220;
    static constexpr int kLeastHeight = 700;
    // The right panel's tabs, whatever their captions say.
    enum class RightTab { Detail, Preview, Editor, Notes, Log };
    // Brings this tab of the right panel to the front.
    void _show_tab(RightTab tab);
    // The tab in front.
    std::optional<RightTab> _current_tab() const;

    // ---- panes (remote_panes.cpp) ----
    void load_local_directory();
    // A local listing is under way, or a scan it replaced has not ended yet.
    bool local_listing_pending() const;
    void local_navigate(const QString &path);
    void local_go_up();
    void apply_local_filter();
    void _display_local_entries(const std::vector<LocalEntry> &entries);
    void local_sort_by(const QString &column);
    void _resort_local_tree();
    void load_remote_directory();
    void _remote_loaded(std::vector<RemoteEntry> entries);
    void _land_remote_listing(RemoteListing &listing);
    void remote_navigate(const QString &path);
    void remote_go_up();
    void apply_remote_filter();
    void _display_remote_entries(const std::vector<RemoteEntry> &entries);
    void remote_sort_by(const QString &column);
    void _resort_remote_tree();

    // ---- detail, notes and local operations (remote_detail_notes.cpp, remote_local_ops.cpp) ----
    NoteStore notes_data;  // loaded once at construction; the only copy worked with
    void _set_detail_text(const QString &text);
    void _show_local_detail(const LocalEntry &entry);
    void _show_remote_detail(const RemoteEntry &entry);
    NoteStore _load_notes_data();
    void _set_note_target(const QString &key, const QString &label);
    void save_current_note();
    // Selected rows in display order; rows no longer shown are skipped.
    std::vector<LocalEntry> selected_local_entries() const;
    // How many rows are selected, from the selection's ranges (no row is copied).
    int selected_local_count() const;
    int selected_remote_count() const;
    void local_selection_changed();
    // Goes to the folder typed in the address box: ~ and variable references expanded.
    void local_navigate_address();
    void open_local_selected();
    void local_create_folder();
    void local_create_file();
    void local_rename_selected();
    void local_delete_selected();
    // The Recycle Bin move of the local pane while it runs.
    std::shared_ptr<FileJob<TrashOutcome>> local_trash_job_;

    // ---- transfers (remote_transfers.cpp) ----
    void upload_selected_local();
    void choose_upload_files();
    void choose_upload_folder();
    void upload_main_selection();
    void download_selected_remote();
    void download_to_chosen_folder();
    // Uploads paths into the server pane's folder; top-level clashes get " - Copy {index}".
    void _upload_paths(const QStringList &paths);
    // The same into destination; without `listed` (the names there) the task lists it.
    void _upload_into(const QStringList &paths, const QString &destination,
                      std::shared_ptr<const std::vector<RemoteEntry>> listed);
    void _after_upload(const TransferOutcome &outcome);
    void _after_download(const TransferOutcome &outcome);
    // What a drag out of a pane carries: the local pane its files' URLs, the server pane
    // a mark that a drop on the local pane downloads the server selection.
    QMimeData *pane_drag_data(bool remote) const;
    // Selected rows of a pane, in selection order.
    std::vector<LocalEntry> _transfer_local_selection() const;
    std::vector<RemoteEntry> _transfer_remote_selection() const;
    // The download task: every entry into folder, top-level names made unique on disk.
    void _start_download(const QString &label, const QString &folder, std::vector<RemoteEntry> entries,
                         std::function<void(const TransferOutcome &)> callback);

    // ---- compare and sync (remote_compare.cpp) ----
    // The marks of the latest compare, by row path; they go when either pane lists anew.
    struct CompareMarks {
        struct Mark {
            CompareMark mark = CompareMark::None;
            QString rule;
        };
        QHash<QString, Mark> local;
        QHash<QString, Mark> remote;
        QString summary;
        QString tolerance;
        QStringList log_lines;  // the items that differ, the first few hundred
        bool stopped = false;
    };
    std::shared_ptr<const CompareMarks> compare_marks;
    ObservableValue<bool> compare_recursive_var{false};
    ObservableValue<int> compare_tolerance_var{2};
    // "Bandingkan": marks both panes' rows. The shown folders are compared from the rows
    // already listed, on a worker; with Subfolder checked, both trees as a server task.
    void compare_folders();
    // "Sinkronkan": the dialog with direction, the delete box, keeping times and the preview.
    void synchronize_folders();
    // Asks the running compare or sync to stop before its next item.
    void stop_compare_sync();
    // A compare or sync task just started: its "Hentikan" shows until a task ends.
    void _compare_task_began();
    // The legend's chips in one row, or in two where one would be wider than the window's
    // least width at this font.
    void _arrange_legend();
    void clear_compare_marks();
    CompareMark compare_mark_of(const QString &path, bool remote) const;
    // The lines Detail adds for a compared row, or empty.
    QString _compare_detail(const QString &path, bool remote) const;
    // A pane listed anew: its marks no longer belong to its rows.
    void _compare_listing_changed();
    QDialog *sync_dialog = nullptr;
    void _sync_preview();
    void _sync_start();

    // ---- server pane operations (remote_server_ops.cpp) ----
    static constexpr qint64 MAX_REMOTE_AUTO_PREVIEW_BYTES = 104857600;
    static constexpr qint64 MAX_REMOTE_EDIT_BYTES = ::kelvarin::MAX_REMOTE_EDIT_BYTES;
    // Selected server rows in display order; rows no longer shown are skipped (defined
    // beside selected_local_entries).
    std::vector<RemoteEntry> selected_remote_entries() const;
    void remote_selection_changed();
    void open_remote_selected();
    void preview_remote_entry(const RemoteEntry &entry);
    void remote_create_folder();
    void remote_create_file();
    void remote_rename_selected();
    void remote_delete_selected();
    void _start_remote_delete_when_ready(std::shared_ptr<RemoteClientBase> request_client,
                                         std::shared_ptr<const std::vector<RemoteEntry>> entries,
                                         quint64 token);
    void _after_remote_delete(const TransferOutcome &outcome);

    // ---- editor tab (remote_editor.cpp) ----
    void _on_right_tab_changed();
    void _open_active_selection_in_editor_tab();
    void open_current_selection();
    void open_local_editor(const QString &path, bool switch_tab = true);
    void open_remote_editor(const RemoteEntry &entry, bool switch_tab = true, bool queued = false);
    void _load_editor_text(const QString &text, const QString &source, const QString &path);
    void on_editor_modified();
    void save_editor();
    // A local file is being looked at, read or written for the editor, or its text is still
    // landing.
    bool editor_pending() const;
    // Writes the local file held now; `in_background` reports when done instead of waiting.
    void _save_local_editor(bool in_background);
    void reload_editor();
    void close_editor(bool force = false);
    // True when the caller may go on.
    bool _confirm_editor_change();
    // No zero byte in the first 4096 bytes; an unreadable file is not text. Reads the file:
    // workers only.
    static bool _looks_like_text(const QString &path);
    // A text extension, or _looks_like_text. Workers only.
    static bool _is_local_text(const QString &path);

public slots:
    // Follows the explorer's font size, within 9 to 14.
    void apply_font_size(int size);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build_ui();
    void _build_connection_panel(QGridLayout *grid);
    void _build_transfer_toolbar(QGridLayout *grid);
    void _build_three_column_workspace(QGridLayout *grid);
    void _build_status_bar(QGridLayout *grid);
    void _build_local_pane(QFrame *parent);
    void _build_remote_pane(QFrame *parent);
    void _build_right_panel(QFrame *parent);
    // ↑, ⟳, address and filter of one pane.
    QHBoxLayout *_build_nav_strip(bool remote);
    // Buka, Folder+, File+, Rename and the pane's delete button; actions in that order, a
    // missing one shows that the action is not offered yet.
    QHBoxLayout *_build_command_strip(const QString &delete_caption,
                                      const std::vector<std::function<void()>> &actions = {});
    QTreeView *_make_tree(QFrame *parent, const QString &style_prefix,
                          std::function<void(const QString &)> sort_callback, bool remote);
    void _build_context_menus();
    void _bind_events();
    void _bind_tree_scrolling(QTreeView *list);
    // Drag and drop between the panes and from other programs (remote_dragdrop.cpp).
    void _bind_pane_drops();
    bool _pane_drag_event(QObject *watched, QEvent *event);
    QPoint pane_press_pos_;
    QTreeView *pane_drag_from_ = nullptr;
    void _set_list_row_height(int height);
    // An information box for an action that this version does not offer yet.
    void _not_available(const QString &action);
    // The editor's own switch to its tab after a load is not a pick of the user: the tab
    // handler would otherwise load the pane's selection over the file just opened.
    void _show_editor_tab_quietly();
    // One 120 ms step of a server open waiting for the running task.
    void _remote_editor_wait_step(quint64 waiting, const RemoteEntry &entry, bool switch_tab);
    QPushButton *_button(const QString &caption, int width, int height,
                         std::function<void()> action);

    // A task's failure: the status, the log and an error box tell it.
    void _task_failed(const QString &label, const QString &error, FailureKind kind);
    // Saves the bookmark of `account`. Silent (after connecting): never over a bookmark of
    // another account, the outcome only logged.
    // `existed`: a bookmark had the name typed before this save (the box says "diperbarui").
    bool _save_bookmark_from(const ConnectionSnapshot &account, bool silent, bool existed = false);
    // Gives up a connection attempt under way: its client, if it comes, is closed on its
    // thread and its failure is told to nobody.
    void _leave_connection_attempt();
    // Runs one step of connecting `account` (attempt `connection`). A step that needs the
    // user (a key passphrase, a new host key) ends with the question, asked here between
    // steps; the answer starts the next step.
    void _start_connection(const ConnectionSnapshot &account, quint64 connection,
                           const std::optional<HostKeyAnswer> &host_key_answer);
    // The row of the key login fields, shown for SFTP only.
    QWidget *key_login_row_ = nullptr;
    // The passphrase that last opened this key file, kept for the window's life.
    QString key_passphrase_;
    QString key_passphrase_file_;
    // A transfer's outcome: in the status until the listing after it has landed, and in the log.
    void _show_result_status(const QString &text);
    void _set_listing_status(const QString &text);

    // Page widgets of the right panel's tabs, in RightTab order.
    std::array<QWidget *, 5> right_tab_pages_{};

    QueuePump *pump_ = nullptr;
    std::unique_ptr<FolderListing<LocalEntryColumns>> local_listing_;
    TaskRunner tasks_;
    // Id of the latest connection attempt; a client of any other attempt is dropped.
    quint64 connection_serial_ = 0;
    // The task of the connection attempt under way (0: none).
    quint64 connect_task_ = 0;
    std::optional<ConnectionSnapshot> connected_account_;
    // Opens one more connection to the connected account (transfers of many files).
    std::function<std::shared_ptr<RemoteClientBase>()> extra_connection_;
    // The bookmark the user picked or saved by hand; empty after a delete.
    QString chosen_bookmark_id_;
    // A transfer's result is shown; the listing that follows leaves it in the status.
    bool status_held_ = false;
    // The running task's latest progress, for a transfer's failure.
    WorkItem::Counts last_progress_;
    // Set by the transfers right after they start their task.
    TransferContext::Direction running_transfer_ = TransferContext::None;
    // The stoppable task running (0: none), its stop flag and its rate.
    quint64 stoppable_task_ = 0;
    bool stoppable_deletion_ = false;
    std::shared_ptr<std::atomic<bool>> transfer_stop_;
    // The extra connections of the running transfer, so that a stop can cut them all.
    std::shared_ptr<StreamSet> transfer_streams_;
    // The client shut to stop a stalled transfer: the window lets it go once the task ends.
    std::shared_ptr<RemoteClientBase> stop_shut_client_;
    TransferRate transfer_rate_;
    std::shared_ptr<InterruptedTransfers> interrupted_;
    // How the running transfer starts again, and the one "Lanjutkan" offers.
    std::function<void()> pending_resume_;
    std::function<void()> resume_last_;
    // "Ya" to the unsaved-editor question while closing: close once the save has succeeded.
    bool close_after_save_ = false;
    quint64 remote_saves_started_ = 0;  // server saves of the editor started so far
    bool closed_ = false;

    // Keyring calls run on this queue's thread. The form waits for one read at most: the
    // latest bookmark picked (password_read_ is 0 when none is outstanding).
    std::unique_ptr<PasswordQueue> password_queue_;
    quint64 password_read_ = 0;
    QString password_read_for_;
    // Auto-connect once the password is known, not before this time (ms since epoch).
    bool auto_connect_after_read_ = false;
    qint64 auto_connect_not_before_ = 0;
    // "Hubungkan" was pressed while the password was still being read.
    bool connect_after_read_ = false;
    // Saves and deletes whose outcome is still to be told: request → silent save, delete.
    struct PasswordWrite {
        enum Kind { Save, SilentSave, Delete } kind = Save;
        QString text;  // the message for a successful save, before where the password went
        QString id;
        bool remember = true;
    };
    QHash<quint64, PasswordWrite> password_writes_;
    // The status shown while a keyring call takes long, and the one it replaced.
    QString keyring_notice_;
    QString status_before_notice_;
    quint64 keyring_notice_request_ = 0;
    void _start_password_read(const QString &id, std::optional<int> auto_connect_delay_ms);
    void _keyring_notice(quint64 request, const QString &text, bool at_once);
    void _keyring_notice_done(quint64 request);

    // Compare and sync: widgets, the latest plain compare, and the running task's stop.
    void _build_compare_controls();
    void _land_compare_marks(std::shared_ptr<const CompareMarks> marks);
    QFrame *compare_legend_ = nullptr;
    QLabel *compare_tolerance_label_ = nullptr;
    quint64 compare_request_ = 0;
    std::shared_ptr<std::atomic<bool>> compare_stop_;
    quint64 compare_task_ = 0;  // the compare or sync task its "Hentikan" stops
    QPushButton *compare_stop_button_ = nullptr;  // shown while that task runs
    struct SyncPreview;
    std::shared_ptr<const SyncPreview> sync_preview_;
};

}  // namespace kelvarin
