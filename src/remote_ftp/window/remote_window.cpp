// Shell of the remote window: construction, the task runner and its queue, the log,
// connecting, disconnecting and closing.
#include "remote_ftp/window/remote_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTime>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <thread>

#include "common/core/folder_scan.h"
#include "common/core/work_queue.h"
#include "common/widgets/look.h"
#include "common/widgets/prompts.h"
#include "file_preview/preview_frame.h"
#include "files/error.h"
#include "files/file_helpers.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/bookmark_form.h"

namespace kelvarin {

namespace {

// How long a stop waits for the walk to end between blocks before shutting the connection.
constexpr int kStopGraceMs = 400;

// Closes a client off the GUI thread: a server that is slow to answer QUIT must not hold
// the window, and a call in progress on it is waited for there.
void close_in_background(std::shared_ptr<RemoteClientBase> old)
{
    if (!old)
        return;
    try {
        std::thread([old = std::move(old)] {
            try {
                old->close();
            } catch (...) {
                // A connection nobody uses any more: whatever ending it throws has no reader.
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the client's destructor ends the connection.
    }
}

}  // namespace

// ---------------------------------------------------------------- construction

RemoteFTPWindow::RemoteFTPWindow(ExplorerLink master)
    : QMainWindow(master.window),
      master_app(master.window),
      explorer(std::move(master)),
      tasks_({.log = [this](const QString &line) { _log(line); },
              .progress =
                  [this](const WorkItem::Counts &counts) {
                      last_progress_ = counts;
                      _show_progress(counts);
                  },
              .ended =
                  [this] {
                      _hide_progress();
                      if (compare_stop_button_)
                          compare_stop_button_->hide();
                      _let_go_of_shut_connection();
                  },
              .failed = [this](const QString &label, const QString &error, FailureKind kind) {
                  _task_failed(label, error, kind);
              }})
{
    setWindowFlag(Qt::Window, true);
    setObjectName(QStringLiteral("remote_window"));
    setWindowTitle(QStringLiteral("Wendrel Windows — Local ↔ FTP / FTPS / SFTP"));
    resize(1660, 900);
    setMinimumSize(kLeastWidth, kLeastHeight);

    const QString home = QDir::homePath();
    current_local_path = explorer.current_dir ? explorer.current_dir() : QString();
    if (current_local_path.isEmpty())
        current_local_path = home;
    if (!QFileInfo(current_local_path).isDir())
        current_local_path = home;
    local_entries = new LocalListModel(this);
    remote_entries = new RemoteListModel(this);
    bookmarks = std::make_unique<BookmarkManager>();
    password_queue_ = std::make_unique<PasswordQueue>(bookmarks->passwords());
    temp_dir = std::make_unique<PreviewCache>();
    remote_cache_dir = temp_dir->path();
    auto_connect_var.set(bookmarks->auto_connect());
    local_address_var.set(QDir::toNativeSeparators(current_local_path));
    notes_file = QDir(app_data_dir()).filePath(QStringLiteral("wendrel_notes.json"));
    interrupted_ = std::make_shared<InterruptedTransfers>(
        QDir(app_data_dir()).filePath(QStringLiteral("wendrel_interrupted_transfers.json")));
    notes_data = _load_notes_data();
    const int explorer_size = explorer.font_size ? explorer.font_size() : 12;
    const int compact = std::clamp(explorer_size, 10, 12);
    ui_font = ui_font_of(compact);
    small_font = ui_font_of(std::max(9, compact - 1));
    editor_font = editor_font_of(compact);
    editor_font.setStyleHint(QFont::Monospace);

    _build_ui();
    _bind_events();
    apply_font_size(explorer_size);
    _reload_bookmark_choices();
    load_local_directory();
    pump_ = new QueuePump(this, [this] { _process_queue(); });
    pump_->start();
    // A task's outcome is taken at once: the next step of a transfer, or the user's result,
    // need not wait for the pump's next pass. The channel closes before the pump goes.
    tasks_.channel()->set_wake([pump = pump_] { pump->pass_soon(); });

    const QString last = bookmarks->last_id();
    if (!last.isEmpty()) {
        if (const auto bookmark = bookmarks->get(last)) {
            // The password comes from the keyring's worker; connecting waits for it.
            _fill_bookmark(*bookmark);
            if (auto_connect_var.get()) {
                auto_connect_after_read_ = true;
                auto_connect_not_before_ = QDateTime::currentMSecsSinceEpoch() + 700;
            }
        }
    }
}

RemoteFTPWindow::~RemoteFTPWindow()
{
    if (pump_)
        pump_->stop();
    if (!closed_) {
        // Destroyed with its owner without a close: no late result reaches this window.
        tasks_.close();
        close_in_background(std::exchange(client, nullptr));
    }
    // Widgets go first, while the values they are bound to still exist. The event filter
    // must not reach into lists that are being destroyed.
    local_tree = remote_tree = nullptr;
    main_paned = nullptr;
    delete takeCentralWidget();
}

// ---------------------------------------------------------------- task runner

void RemoteFTPWindow::_process_queue()
{
    if (!closed_ && password_queue_)
        _process_password_results();
    tasks_.drain([this] { return !closed_; });
}

void RemoteFTPWindow::_task_failed(const QString &label, const QString &error, FailureKind kind)
{
    // The run of a transfer failed (not its planning): it can be started again.
    if (stoppable_task_ != 0 && !stoppable_deletion_)
        _offer_resume();
    _transfer_ended();
    status_held_ = false;
    TransferContext transfer;
    transfer.direction = std::exchange(running_transfer_, TransferContext::None);
    if (transfer.direction != TransferContext::None && last_progress_.file_size > 0)
        transfer.bytes_done = last_progress_.file_done;
    const TaskFailure failure = describe_failure(kind, error, transfer);
    status_var.set(QStringLiteral("Gagal: ") + label);
    _log(QStringLiteral("ERROR — ") + label + QStringLiteral(": ") + failure.log_text());
    prompts().show_error(this, QStringLiteral("Operasi Server"), label + QStringLiteral("\n\n") + failure.box_text());
    if (close_after_save_) {
        // The save that closing waited for did not happen: the window stays open.
        close_after_save_ = false;
    }
}

void RemoteFTPWindow::_show_result_status(const QString &text)
{
    status_var.set(text);
    _log(text);
    status_held_ = true;
}

void RemoteFTPWindow::_set_listing_status(const QString &text)
{
    if (std::exchange(status_held_, false))
        return;
    status_var.set(text);
}

void RemoteFTPWindow::_log_threadsafe(const QString &message)
{
    tasks_.channel()->post_log(message);
}

void RemoteFTPWindow::_progress_threadsafe(int files_done, int files_total, qint64 bytes_done, qint64 bytes_total)
{
    tasks_.channel()->post_progress({files_done, files_total, bytes_done, bytes_total});
}

void RemoteFTPWindow::_show_progress(const WorkItem::Counts &counts)
{
    if (!transfer_progress)
        return;
    transfer_rate_.add(QDateTime::currentMSecsSinceEpoch(), counts.bytes_done);
    transfer_progress->setRange(0, kBarSteps);
    transfer_progress->setValue(bar_position(counts));
    // Numbers only: the bar's own text, never a name.
    transfer_progress->setFormat(progress_text(counts, transfer_rate_.bytes_per_second(), stoppable_deletion_));
    transfer_progress->show();
    if (stop_button && transfer_running())
        stop_button->show();
}

void RemoteFTPWindow::_hide_progress()
{
    transfer_rate_.reset();
    if (stop_button)
        stop_button->hide();
    if (!transfer_progress)
        return;
    transfer_progress->hide();
    transfer_progress->reset();
}

TransferControl RemoteFTPWindow::_new_transfer_control()
{
    transfer_stop_ = std::make_shared<std::atomic<bool>>(false);
    TransferControl control;
    control.stop = transfer_stop_;
    control.remembered = interrupted_;
    control.account = _transfer_account();
    // Many files may go over more connections to the same account, opened as needed.
    control.streams.streams = transfer_streams_box ? transfer_streams_box->value() : bookmarks->transfer_streams();
    control.streams.open = extra_connection_;
    transfer_streams_ = std::make_shared<StreamSet>();
    control.streams.set = transfer_streams_;
    return control;
}

QString RemoteFTPWindow::_transfer_account() const
{
    if (!connected_account_)
        return {};
    const BookmarkForm &f = connected_account_->form;
    return f.protocol.toLower() + QStringLiteral("://") + f.username.trimmed() + QLatin1Char('@') + f.host.trimmed()
           + QLatin1Char(':') + f.port.trimmed();
}

void RemoteFTPWindow::_transfer_started(quint64 task, bool deletion, std::function<void()> again)
{
    stoppable_task_ = task;
    stoppable_deletion_ = deletion;
    transfer_rate_.reset();
    pending_resume_ = std::move(again);
    resume_last_ = nullptr;
    if (resume_button)
        resume_button->hide();
}

void RemoteFTPWindow::_offer_resume()
{
    resume_last_ = std::exchange(pending_resume_, nullptr);
    if (resume_button && resume_last_)
        resume_button->show();
}

void RemoteFTPWindow::resume_transfer()
{
    if (!resume_last_ || busy() || !require_client())
        return;
    if (resume_button)
        resume_button->hide();
    std::exchange(resume_last_, nullptr)();
}

void RemoteFTPWindow::_transfer_ended()
{
    stoppable_task_ = 0;
    if (stop_button)
        stop_button->hide();
}

void RemoteFTPWindow::_let_go_of_shut_connection()
{
    // A connection shut to end a stalled task cannot be used again.
    if (auto shut = std::exchange(stop_shut_client_, nullptr); shut && shut == client && !closed_) {
        disconnect_server(true);
        status_var.set(QStringLiteral("Koneksi ditutup untuk menghentikan transfer. Hubungkan lagi untuk melanjutkan."));
        _log(QStringLiteral("Koneksi ditutup untuk menghentikan transfer."));
    }
}

void RemoteFTPWindow::_shut_if_still_running(quint64 task)
{
    std::weak_ptr<RemoteClientBase> weak = client;
    QTimer::singleShot(kStopGraceMs, this, [this, task, weak] {
        if (task == 0 || tasks_.running() != task)
            return;
        if (auto c = weak.lock()) {
            c->abort();
            stop_shut_client_ = c;
        }
        if (transfer_streams_)
            transfer_streams_->abort_all();
    });
}

void RemoteFTPWindow::stop_transfer()
{
    if (!transfer_running() || !transfer_stop_)
        return;
    transfer_stop_->store(true);
    status_var.set(QStringLiteral("Menghentikan transfer..."));
    // Between blocks the walk ends by itself; a connection that sends nothing for a moment
    // is shut so that the wait it sits in ends too.
    _shut_if_still_running(stoppable_task_);
}

void RemoteFTPWindow::_report_stop(const TransferOutcome &outcome, bool upload)
{
    const QString text = stoppable_deletion_ ? QStringLiteral("Penghapusan dihentikan: ") + QString::number(outcome.count)
                                                   + QStringLiteral(" item sudah dihapus.")
                                             : stop_report(outcome, upload);
    _show_result_status(text);
    _show_tab(RightTab::Log);
    if (!stoppable_deletion_)
        _offer_resume();
}

void RemoteFTPWindow::_log(const QString &message)
{
    if (!log_box)
        return;
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("] ") + message + QLatin1Char('\n');
    QTextCursor cursor(log_box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line);
    log_box->verticalScrollBar()->setValue(log_box->verticalScrollBar()->maximum());
}

void RemoteFTPWindow::clear_log()
{
    if (log_box)
        log_box->clear();
}

// ---------------------------------------------------------------- connecting

void RemoteFTPWindow::connect_server()
{
    // A press while connecting starts over; while any other task runs it does nothing.
    if ((busy() && !connecting()) || closed_)
        return;
    const QString host = host_var.get().trimmed();
    const QString username = username_var.get().trimmed();
    const QString password = password_var.get();
    const QString title = QStringLiteral("Koneksi Server");
    const bool key_login = uses_key_login(_form_snapshot().form);
    const ConnectProblem problem = connect_form_problem(host, username, password, port_var.get(), key_login);
    // The keyring has not answered yet for the bookmark shown: connect once it has (a key
    // login may still want the stored password after its keys).
    const bool password_missing =
        problem == ConnectProblem::MissingPassword || (key_login && problem == ConnectProblem::None && password.isEmpty());
    if (password_missing && password_read_ != 0 && active_bookmark_id == password_read_for_) {
        connect_after_read_ = true;
        _keyring_notice(password_read_, QStringLiteral("Menunggu password dari keyring..."), true);
        return;
    }
    if (problem != ConnectProblem::None) {
        prompts().show_error(this, title, connect_problem_text(problem));
        return;
    }
    const QString protocol = protocol_var.get().toUpper();
    if (protocol == QLatin1String("FTP") &&
        !prompts().ask_yes_no(this, QStringLiteral("FTP Tidak Terenkripsi"),
                              QStringLiteral("FTP biasa mengirim kredensial tanpa enkripsi. Tetap hubungkan?")))
        return;
    disconnect_server(true);
    // What this connection records later is the form as it stands now.
    const ConnectionSnapshot account = _form_snapshot();
    const quint64 connection = ++connection_serial_;
    _start_connection(account, connection, std::nullopt);
}

void RemoteFTPWindow::_connected(std::shared_ptr<RemoteClientBase> new_client, quint64 connection,
                                 const ConnectionSnapshot &account)
{
    connect_task_ = 0;
    if (closed_ || connection != connection_serial_) {
        close_in_background(std::move(new_client));
        return;
    }
    client = std::move(new_client);
    connected_account_ = account;
    current_remote_path = remote_norm(account.form.start_path);
    remote_address_var.set(current_remote_path);
    _save_bookmark_from(account, true);
    _log(connected_log_line(account.form));
    status_var.set(QStringLiteral("Koneksi berhasil. Memuat folder server..."));
    load_remote_directory();
}

void RemoteFTPWindow::_leave_connection_attempt()
{
    // A password still being read must not start a connection the user has left either.
    connect_after_read_ = false;
    auto_connect_after_read_ = false;
    const bool attempt = connecting();
    connect_task_ = 0;
    ++connection_serial_;
    if (!attempt)
        return;
    tasks_.abandon();
    if (!closed_)
        _log(QStringLiteral("Percobaan koneksi dibatalkan."));
}

void RemoteFTPWindow::disconnect_server(bool silent)
{
    // "Putus" during a transfer is the user's own stop: it reports what stands, no error.
    if (transfer_running() && transfer_stop_)
        transfer_stop_->store(true);
    _leave_connection_attempt();
    connected_account_.reset();
    extra_connection_ = {};
    status_held_ = false;
    auto old = std::exchange(client, nullptr);
    remote_all_entries.clear();
    _clear_tree(remote_tree);
    close_in_background(std::move(old));
    if (!silent) {
        status_var.set(QStringLiteral("Koneksi server diputus."));
        _log(QStringLiteral("Koneksi server diputus."));
    }
}

std::shared_ptr<RemoteClientBase> RemoteFTPWindow::require_client()
{
    if (!client)
        prompts().show_info(this, QStringLiteral("Server"), QStringLiteral("Hubungkan ke server terlebih dahulu."));
    return client;
}

void RemoteFTPWindow::refresh_both()
{
    load_local_directory();
    if (client)
        load_remote_directory();
}

void RemoteFTPWindow::_clear_tree(QTreeView *list)
{
    if (list && list == local_tree)
        local_entries->clear_rows();
    else if (list && list == remote_tree)
        remote_entries->clear_rows();
}

// ---------------------------------------------------------------- closing

bool RemoteFTPWindow::on_close()
{
    if (closed_)
        return true;
    // Unsaved editor text is never dropped by closing. "Ya" for a server file starts its
    // save as a task: the window closes once that save has succeeded.
    const quint64 saves_before = remote_saves_started_;
    if (!_confirm_editor_change()) {
        close_after_save_ = remote_saves_started_ != saves_before && busy();
        return false;
    }
    if (transfer_running()) {
        if (!prompts().ask_yes_no(this, QStringLiteral("Transfer Berjalan"),
                                  QStringLiteral("Transfer masih berjalan. Hentikan dan tutup?")))
            return false;
        // The walk remembers the cut file on its own thread; the connection is shut so
        // that it ends at once.
        if (transfer_stop_)
            transfer_stop_->store(true);
        if (client)
            client->abort();
        if (transfer_streams_)
            transfer_streams_->abort_all();
    }
    if (preview) {
        try {
            preview->close_preview();
        } catch (const std::exception &e) {
            // Closing goes on: a player that does not let go is freed with the window.
            _log(QStringLiteral("Preview tidak dapat ditutup: ") + failure_text(e));
        }
    }
    disconnect_server(true);
    closed_ = true;
    if (pump_)
        pump_->stop();
    if (local_listing_)
        local_listing_->cancel();
    // A connection that completed but was not taken yet is closed too, off this thread.
    tasks_.close();
    temp_dir->remove();
    if (explorer.remote_window_closed)
        explorer.remote_window_closed();
    deleteLater();
    return true;
}

void RemoteFTPWindow::closeEvent(QCloseEvent *event)
{
    if (on_close())
        event->accept();
    else
        event->ignore();
}

void RemoteFTPWindow::_not_available(const QString &action)
{
    prompts().show_info(this, action, QStringLiteral("Fitur ini belum tersedia."));
}

}  // namespace kelvarin
