// The connection panel of the remote window: the form, the bookmark choices, saving and
// deleting bookmarks, the protocol's port and security note.
#include "remote_ftp/window/remote_window.h"
#include "common/widgets/bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "common/core/run_then.h"
#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "files/error.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/access/ssh_keys.h"
#include "remote_ftp/session/bookmark_form.h"

namespace kelvarin {

namespace {

// A keyring that answers within this time is not mentioned in the status line.
constexpr int kKeyringNoticeMs = 300;
// Builds the connection panel of the remote window and drives what it does: bookmark picks fill
// the form, saves and deletes go to the bookmark store, and the Hubungkan button starts a
// connection. Each form field is bound to an observable value, and the methods read those values
// rather than the widgets. Password and key-passphrase reads and writes for the form go to a
// password queue that returns a request number. `_process_password_results` later matches each
// answer to the pending read (`password_read_`) or to a pending write in `password_writes_`, and
// status-line notices show only while a request is still waiting. A connection runs as a task that
// returns a `ConnectOutcome`. When the outcome carries a question instead of a client, the user is
// asked and `_start_connection` runs again with the same serial, and answers for an older serial
// are dropped.
const QString kReadingPassword = QStringLiteral("Membaca password dari keyring...");
const QString kStoringPassword = QStringLiteral("Menyimpan password ke keyring...");
const QString kForgettingPassword = QStringLiteral("Menghapus password dari keyring...");

// Creates a line edit tied to value through bind_line_edit; the caller's layout takes the widget.
QLineEdit *make_field(ObservableValue<QString> &value, const QString &placeholder, const QString &name)
{
    auto *field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setMinimumHeight(28);
    bind_line_edit(field, value);
    return field;
}

// The bookmark box's text field. Leaving it, or Enter, makes the combo box look the text up
// and report it as picked; the window tells those apart from a pick in the list by asking
// whether the field is finishing an edit right now.
class BookmarkNameEdit : public QLineEdit {
public:
    // True only while a focus-out or an Enter key press is being handled by the base class, which
    // is when the combo box reacts to the typed text.
    bool finishing() const { return finishing_; }

protected:
    void focusOutEvent(QFocusEvent *event) override
    {
        // std::exchange saves the previous flag and sets it, so the restore below leaves an outer
        // handler's flag as it found it.
        const bool was = std::exchange(finishing_, true);
        QLineEdit::focusOutEvent(event);
        finishing_ = was;
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Sets the flag for Enter and keeps it true if an outer handler already set it; other keys
        // leave it as it was.
        const bool was = std::exchange(finishing_, finishing_ || enter);
        QLineEdit::keyPressEvent(event);
        finishing_ = was;
    }

private:
    bool finishing_ = false;
};

// Creates a check box tied to value through bind_check_box; the caller's layout takes the widget.
QCheckBox *make_check(ObservableValue<bool> &value, const QString &caption, const QString &name)
{
    auto *box = new QCheckBox(caption);
    box->setObjectName(name);
    bind_check_box(box, value);
    return box;
}

const QString kConnectingLabel = QStringLiteral("Menghubungkan ke server...");

// What one connecting step hands back: the client, or the question the user must answer
// before the next step.
struct ConnectOutcome {
    // Set when the step connected; otherwise one of the two questions below is set.
    std::shared_ptr<RemoteClientBase> client;
    QString host_key;        // the SFTP server's key as checked
    QString key_passphrase;  // the passphrase that opened the key file
    // Set when the SFTP server offered a key the client would not accept on its own.
    std::optional<HostKeyQuestion> host_key_question;
    // Set when the key file needs a passphrase, or the one given did not open it.
    std::optional<KeyPassphraseNeeded> passphrase_question;
    bool stored_passphrase_failed = false;  // the stored passphrase did not open the key
};

// One SFTP step on the task's thread. An encrypted key without a passphrase first tries the
// one stored for the bookmark (keyring, then the fallback file); only the key file is read
// for that, no server is asked.
ConnectOutcome connect_sftp(const QString &host, int port, SftpConnectOptions options,
                            const std::optional<PasswordStore> &store, const QString &bookmark_id)
{
    // At most two attempts: first with the options as given, then, after the first attempt asks
    // for a passphrase, with the stored passphrase.
    ConnectOutcome outcome;
    for (int step = 0; step < 2; ++step) {
        try {
            auto client = std::make_shared<SFTPRemoteClient>(host, port, options);
            outcome.host_key = client->host_key();
            outcome.key_passphrase = options.login.key_passphrase;
            outcome.client = std::move(client);
            return outcome;
        } catch (const KeyPassphraseNeeded &needed) {
            // The stored passphrase is tried only on the first attempt, only when no passphrase
            // was rejected, and only when there is a store and a bookmark. Example: an encrypted
            // key and an empty passphrase give wrong == false, so at step 0 the stored value is
            // read; if step 1 then rejects it, try_stored is false and the question goes back with
            // stored_passphrase_failed set.
            const bool try_stored = step == 0 && !needed.wrong && store && !bookmark_id.isEmpty();
            const QString stored = try_stored ? store->password(key_passphrase_account(bookmark_id)) : QString();
            if (stored.isEmpty()) {
                outcome.passphrase_question = needed;
                // At step 1 this can only mean the stored passphrase was rejected, so the prompt
                // can say so.
                outcome.stored_passphrase_failed = step == 1;
                return outcome;
            }
            options.login.key_passphrase = stored;
        } catch (const HostKeyQuestion &question) {
            // Keeps a passphrase that already opened the key, so the retry after the host key
            // answer does not ask for it again.
            outcome.key_passphrase = options.login.key_passphrase;
            outcome.host_key_question = question;
            return outcome;
        }
    }
    return outcome;
}

// How the account logs in over SFTP: the password, and the key or agent the user chose.
SftpLogin sftp_login_of(const ConnectionSnapshot &account)
{
    SftpLogin login;
    login.username = account.form.username.trimmed();
    login.password = account.password;
    // Key file, passphrase and agent are passed only when the form uses key login; otherwise only
    // the username and password are sent.
    if (uses_key_login(account.form)) {
        login.key_file = QDir::fromNativeSeparators(account.form.key_file.trimmed());
        login.key_passphrase = account.key_passphrase;
        login.use_agent = account.form.use_agent;
    }
    return login;
}

// Opens one more connection to the account just connected, for transfers of many files: the
// same login, and over SFTP exactly the host key the first connection checked. Any thread.
std::function<std::shared_ptr<RemoteClientBase>()> extra_connection_opener(const ConnectionSnapshot &account,
                                                                          const RemoteClientBase &first)
{
    const QString protocol = account.form.protocol.toUpper();
    const QString host = account.form.host.trimmed();
    // A port that does not parse becomes 0 and is handed to the client as it is.
    const int port = parse_port(account.form.port).value_or(0);
    if (const auto *sftp = dynamic_cast<const SFTPRemoteClient *>(&first)) {
        SftpConnectOptions options;
        options.login = sftp_login_of(account);
        // Extra connections never trust an unknown host, and they accept only the key the first
        // connection verified, so they reach the same server the user approved.
        options.trust_unknown_host = false;
        options.host_key_answer = sftp->verified_host_key();
        // The lambda captures copies of host, port and options, so it keeps no reference to
        // account or first.
        return [host, port, options]() -> std::shared_ptr<RemoteClientBase> {
            return std::make_shared<SFTPRemoteClient>(host, port, options);
        };
    }
    const QString username = account.form.username.trimmed();
    const QString password = account.password;
    // FTPS and FTP both use FTPRemoteClient, and only the TLS flag tells them apart.
    const bool tls = protocol == QLatin1String("FTPS");
    const bool passive = account.form.passive;
    return [=]() -> std::shared_ptr<RemoteClientBase> {
        return std::make_shared<FTPRemoteClient>(host, port, username, password, tls, passive);
    };
}

// A client that no window takes is closed on the task's thread.
void close_outcome_client(ConnectOutcome &outcome)
{
    if (outcome.client)
        outcome.client->close();
}

}  // namespace

void RemoteFTPWindow::_build_connection_panel(QGridLayout *window_grid)
{
    // The panel has four rows: bookmarks, the connection fields, options with the security note
    // and transfer count, and the SFTP key row.
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("connection_panel"));
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(5, 7, 5, 5);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    // Extra width goes to the host (column 1), the start folder (column 7) and, twice as much, the
    // password (column 4).
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(7, 1);
    grid->setColumnStretch(4, 2);

    // Row 0: bookmarks, in a strip of its own so the box and the name field are as wide as a
    // generated name needs rather than as the host and port columns below.
    auto *bookmark_strip = new QWidget;
    bookmark_strip->setObjectName(QStringLiteral("bookmark_strip"));
    auto *bookmark_row = new QHBoxLayout(bookmark_strip);
    bookmark_row->setContentsMargins(0, 0, 0, 0);
    bookmark_row->setSpacing(6);
    auto *bookmark_label = new QLabel(QStringLiteral("Bookmark"));
    bookmark_label->setObjectName(QStringLiteral("label_bookmark"));
    bookmark_label->setFont(ui_font);
    bookmark_row->addWidget(bookmark_label);
    bookmark_combo = new QComboBox;
    bookmark_combo->setObjectName(QStringLiteral("bookmark_combo"));
    bookmark_combo->setEditable(true);
    // NoInsert keeps typed names out of the list; the list comes only from the store through
    // _reload_bookmark_choices.
    bookmark_combo->setInsertPolicy(QComboBox::NoInsert);
    bookmark_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bookmark_combo->setMinimumSize(190, 28);
    bookmark_combo->setFont(ui_font);
    auto *bookmark_edit = new BookmarkNameEdit;
    // The custom edit has to be installed before it is bound and named, because setLineEdit
    // replaces the combo box's own edit.
    bookmark_combo->setLineEdit(bookmark_edit);
    bind_line_edit(bookmark_edit, bookmark_var);
    bookmark_edit->setObjectName(QStringLiteral("bookmark_var"));
    // Typing loads nothing: only a pick in the list, or Enter in the field, does.
    connect(bookmark_combo, &QComboBox::activated, this, [this, bookmark_edit](int index) {
        // Enter is handled by returnPressed below, and a focus-out must not load anything.
        // Example: typing "web" and clicking away fires activated while finishing() is true, so it
        // is ignored.
        if (!bookmark_edit->finishing())
            _bookmark_selected(bookmark_combo->itemText(index));
    });
    connect(bookmark_edit, &QLineEdit::returnPressed, this,
            [this, bookmark_edit] { _bookmark_selected(bookmark_edit->text()); });
    bookmark_row->addWidget(bookmark_combo, 3);
    auto *name_field = make_field(bookmark_name_var, QStringLiteral("Nama bookmark"), QStringLiteral("bookmark_name_var"));
    bookmark_row->addWidget(name_field, 2);
    bookmark_row->addWidget(_button(QStringLiteral("Simpan"), 68, 28, [this] { save_bookmark(false); }));
    bookmark_row->addWidget(_button(QStringLiteral("Hapus"), 62, 28, [this] { delete_bookmark(); }));
    bookmark_row->addStretch(1);
    auto *auto_connect = make_check(auto_connect_var, QStringLiteral("Auto-konek"), QStringLiteral("auto_connect_var"));
    connect(auto_connect, &QCheckBox::clicked, this, [this] { _save_auto_connect(); });
    bookmark_row->addWidget(auto_connect);
    bookmark_row->addSpacing(6);
    bookmark_row->addWidget(make_check(remember_password_var, QStringLiteral("Simpan sandi"), QStringLiteral("remember_password_var")));
    grid->addWidget(bookmark_strip, 0, 0, 1, 10);

    // Row 1: the connection.
    protocol_menu = new QComboBox;
    protocol_menu->setObjectName(QStringLiteral("protocol_menu"));
    protocol_menu->addItems({QStringLiteral("SFTP"), QStringLiteral("FTPS"), QStringLiteral("FTP")});
    protocol_menu->setMinimumSize(82, 28);
    protocol_menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Starts the menu at the current value before the watcher takes over keeping the two in step.
    protocol_menu->setCurrentText(protocol_var.get());
    // The watcher changes the menu only when it differs from the value, which ends the loop with
    // currentTextChanged setting the value; QPointer skips a menu that is already gone.
    protocol_var.watch([menu = QPointer<QComboBox>(protocol_menu)](const QString &value) {
        if (menu && menu->currentText() != value)
            menu->setCurrentText(value);
    });
    connect(protocol_menu, &QComboBox::currentTextChanged, this, [this](const QString &text) { protocol_var.set(text); });
    // activated fires only for a pick by the user. A new port and note for a filled bookmark come
    // from _fill_bookmark calling _protocol_changed itself.
    connect(protocol_menu, &QComboBox::activated, this,
            [this](int index) { _protocol_changed(protocol_menu->itemText(index)); });
    grid->addWidget(protocol_menu, 1, 0);
    grid->addWidget(make_field(host_var, QStringLiteral("Server/host"), QStringLiteral("host_var")), 1, 1);
    auto *port = make_field(port_var, QStringLiteral("Port"), QStringLiteral("port_var"));
    port->setFixedWidth(65);
    grid->addWidget(port, 1, 2, Qt::AlignLeft);
    grid->addWidget(make_field(username_var, QStringLiteral("Username"), QStringLiteral("username_var")), 1, 3);
    password_entry = make_field(password_var, QStringLiteral("Password"), QStringLiteral("password_entry"));
    password_entry->setEchoMode(QLineEdit::Password);
    grid->addWidget(password_entry, 1, 4);
    grid->addWidget(_button(QStringLiteral("Tampil"), 62, 28, [this] { _toggle_password(); }), 1, 5);
    grid->addWidget(make_field(start_path_var, QStringLiteral("Folder awal /public_html"), QStringLiteral("start_path_var")), 1, 6, 1, 2);
    connect_button = _button(QStringLiteral("Hubungkan"), 88, 28, [this] { connect_server(); });
    connect_button->setObjectName(QStringLiteral("connect_button"));
    grid->addWidget(connect_button, 1, 8);
    // disconnect_server is called with false for this button.
    grid->addWidget(_button(QStringLiteral("Putus"), 58, 28, [this] { disconnect_server(false); }), 1, 9);

    // Row 2: options and the security note.
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("option_strip"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    auto *passive = make_check(passive_var, QStringLiteral("Pasif FTP"), QStringLiteral("passive_var"));
    auto *trust = make_check(trust_host_var, QStringLiteral("Percayai host SFTP baru"), QStringLiteral("trust_host_var"));
    // The note wraps where the window is narrow rather than being cut.
    security_label = new WrappingLabel(initial_security_note());
    security_label->setObjectName(QStringLiteral("security_label"));
    security_label->setTextFormat(Qt::PlainText);
    security_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addSpacing(3);
    row->addWidget(passive);
    row->addSpacing(6);
    row->addWidget(trust);
    row->addSpacing(17);
    row->addWidget(security_label, 1);
    // How many connections a transfer of many files may use; 1 keeps one file after another.
    auto *streams_label = new QLabel(QStringLiteral("Koneksi transfer"));
    streams_label->setObjectName(QStringLiteral("label_transfer_streams"));
    transfer_streams_box = new QSpinBox;
    transfer_streams_box->setObjectName(QStringLiteral("transfer_streams"));
    // The spin box stays within 1 to MAX_TRANSFER_STREAMS, so no other value reaches the store
    // from here.
    transfer_streams_box->setRange(1, MAX_TRANSFER_STREAMS);
    // The starting value comes from the bookmark store, not from the form.
    transfer_streams_box->setValue(bookmarks->transfer_streams());
    transfer_streams_box->setToolTip(
        QStringLiteral("Jumlah koneksi ke server untuk transfer banyak file sekaligus (1: satu file demi satu)."));
    // Each change is written at once. When the store refuses it, the error is shown and the spin
    // box keeps the new value.
    connect(transfer_streams_box, &QSpinBox::valueChanged, this, [this](int value) {
        try {
            bookmarks->set_transfer_streams(value);
        } catch (const Error &e) {
            prompts().show_error(this, QStringLiteral("Bookmark"), e.message());
        }
    });
    streams_label->setBuddy(transfer_streams_box);
    row->addSpacing(12);
    row->addWidget(streams_label);
    row->addSpacing(6);
    row->addWidget(transfer_streams_box);
    grid->addWidget(strip, 2, 0, 1, 10);

    // Row 3: login by key, for SFTP only.
    key_login_row_ = new QWidget;
    key_login_row_->setObjectName(QStringLiteral("key_login_row"));
    auto *keys = new QHBoxLayout(key_login_row_);
    keys->setContentsMargins(5, 0, 2, 0);
    keys->setSpacing(6);
    auto *key_field = make_field(key_file_var, QStringLiteral("File kunci (opsional)"), QStringLiteral("key_file_var"));
    key_field->setToolTip(QStringLiteral("File kunci privat SSH (OpenSSH atau PEM). Kunci dicoba sebelum password."));
    keys->addWidget(key_field, 1);
    keys->addWidget(_button(QStringLiteral("Pilih kunci"), 88, 28, [this] { _choose_key_file(); }));
    keys->addWidget(make_check(use_agent_var, QStringLiteral("Gunakan SSH agent"), QStringLiteral("use_agent_var")));
    keys->addStretch(1);
    grid->addWidget(key_login_row_, 3, 0, 1, 10);
    // The key row shows only for SFTP, matched without regard to case. QPointer guards against a
    // row that is already gone.
    const auto show_for = [row = QPointer<QWidget>(key_login_row_)](const QString &protocol) {
        if (row)
            row->setVisible(protocol.toUpper() == QLatin1String("SFTP"));
    };
    // Called once for the current value, because watch is only assumed to report later changes.
    show_for(protocol_var.get());
    protocol_var.watch(show_for);

    window_grid->addWidget(panel, 0, 0);
}

void RemoteFTPWindow::_reload_bookmark_choices()
{
    // Rebuilds both the list and the name-to-id map from the store, so a name that is no longer
    // stored cannot be looked up.
    const QList<Bookmark> all = bookmarks->all();
    bookmark_name_to_id.clear();
    QStringList names;
    for (const Bookmark &b : all) {
        bookmark_name_to_id.insert(b.name, b.id);
        names << b.name;
    }
    // With no bookmarks the list still gets one blank item.
    if (names.isEmpty())
        names << QString();
    // clear() changes the edit text, so the typed text is saved first and put back afterwards.
    const QString text = bookmark_combo->currentText();
    bookmark_combo->clear();
    bookmark_combo->addItems(names);
    bookmark_combo->setEditText(text);
}

void RemoteFTPWindow::_bookmark_selected(const QString &name)
{
    // An unknown name, such as a typed name that matches no bookmark, changes nothing.
    const auto bookmark = bookmarks->get_by_name(name);
    if (!bookmark)
        return;
    // A press of "Hubungkan" was for the bookmark shown before.
    connect_after_read_ = false;
    // The form is filled before chosen_bookmark_id_ is set.
    _fill_bookmark(*bookmark);
    chosen_bookmark_id_ = bookmark->id;
    status_var.set(QStringLiteral("Bookmark dipilih: ") + bookmark->name);
    // _fill_bookmark clears auto_connect_after_read_, so the flag must be set after it and only
    // then; the connection itself waits for the password read.
    if (auto_connect_var.get()) {
        auto_connect_after_read_ = true;
        // The earliest moment of the auto-connect; _process_password_results waits out the rest of
        // it.
        auto_connect_not_before_ = QDateTime::currentMSecsSinceEpoch() + 180;
    }
}

void RemoteFTPWindow::_fill_bookmark(const Bookmark &bookmark)
{
    // Marks the form as filled from this bookmark; password answers and stored passphrase lookups
    // check this id.
    active_bookmark_id = bookmark.id;
    bookmark_var.set(bookmark.name);
    bookmark_name_var.set(bookmark.name);
    protocol_var.set(bookmark.protocol);
    host_var.set(bookmark.host);
    // The stored port is an integer, while the form holds it as text.
    port_var.set(QString::number(bookmark.port));
    username_var.set(bookmark.username);
    // Filled in when the keyring answers, unless the user types one first.
    password_var.set(QString());
    start_path_var.set(bookmark.start_path);
    passive_var.set(bookmark.passive);
    trust_host_var.set(bookmark.trust_host);
    key_file_var.set(bookmark.key_file);
    use_agent_var.set(bookmark.use_agent);
    // Updates the port through port_for_protocol and shows the protocol's security note.
    _protocol_changed(bookmark.protocol);
    auto_connect_after_read_ = false;
    // A new read replaces password_read_, so the answer to any earlier read is skipped when it
    // arrives.
    password_read_for_ = bookmark.id;
    password_read_ = password_queue_->read(bookmark.id);
    // The reading notice appears only if the keyring has not answered within kKeyringNoticeMs.
    _keyring_notice(password_read_, kReadingPassword, false);
}

void RemoteFTPWindow::_process_password_results()
{
    // Drains every answer ready now; read answers and write answers are told apart by kind.
    while (auto result = password_queue_->take()) {
        if (result->kind == PasswordQueue::Result::Read) {
            // Another bookmark was picked meanwhile: this answer belongs to no form.
            if (result->request != password_read_)
                continue;
            // The read is finished here even when the answer is not used below.
            password_read_ = 0;
            _keyring_notice_done(result->request);
            // Both connect flags are used up by this answer, even when the form has been changed
            // since.
            const bool auto_connect = std::exchange(auto_connect_after_read_, false);
            const bool connect_now = std::exchange(connect_after_read_, false);
            // After a save under another bookmark, or a delete, the answer no longer matches the
            // form and is not filled in.
            if (active_bookmark_id != password_read_for_)
                continue;
            // A password the user typed while the read was running wins over the stored one.
            if (password_var.get().isEmpty())
                password_var.set(result->password);
            if (connect_now) {
                connect_server();
            } else if (auto_connect && (!result->password.isEmpty() || uses_key_login(_form_snapshot().form))) {
                const qint64 wait = auto_connect_not_before_ - QDateTime::currentMSecsSinceEpoch();
                // Waits out what is left of the delay, up to 1000 ms. Example: if the pick set the
                // time to now+180 and the answer comes 50 ms later, wait is 130 ms; an answer
                // after the time gives 0.
                QTimer::singleShot(int(std::clamp<qint64>(wait, 0, 1000)), this, [this] { connect_server(); });
            }
            continue;
        }
        const auto write = password_writes_.constFind(result->request);
        // Writes that are not tracked in password_writes_ are skipped.
        if (write == password_writes_.constEnd())
            continue;
        // Copied before erase, since the iterator is no longer valid afterwards.
        const PasswordWrite done = *write;
        password_writes_.erase(write);
        _keyring_notice_done(result->request);
        if (result->error) {
            switch (done.kind) {
            case PasswordWrite::Save:
                prompts().show_error(this, QStringLiteral("Bookmark"),
                                     QStringLiteral("Gagal menyimpan bookmark:\n") + *result->error);
                break;
            case PasswordWrite::SilentSave:
                _log(QStringLiteral("Bookmark gagal disimpan: ") + *result->error);
                break;
            case PasswordWrite::Delete:
                prompts().show_error(this, QStringLiteral("Hapus Bookmark"), *result->error);
                break;
            }
        } else if (done.kind == PasswordWrite::Save) {
            // A password that is not kept needs no lookup of where it went.
            if (!done.remember) {
                prompts().show_info(this, QStringLiteral("Bookmark"),
                                    done.text + password_place_text(PasswordPlace::NotKept));
                continue;
            }
            // Where the store put it shows in its fallback file, read off this thread.
            run_then(this,
                     [file = bookmarks->fallback_credentials_path, id = done.id] { return fallback_file_holds(file, id); },
                     [this, text = done.text](bool in_file) {
                         // The window may have closed while the file was being read.
                         if (closed_)
                             return;
                         prompts().show_info(this, QStringLiteral("Bookmark"),
                                             text + password_place_text(in_file ? PasswordPlace::LocalFile
                                                                                : PasswordPlace::Keyring));
                     });
        }
    }
}

void RemoteFTPWindow::_keyring_notice(quint64 request, const QString &text, bool at_once)
{
    // Checked when it runs, not when it is queued, so a request that has finished by then shows
    // nothing.
    auto show = [this, request, text] {
        const bool waiting = request == password_read_ || password_writes_.contains(request);
        if (!waiting || closed_)
            return;
        // While one notice replaces another, the status before the first one is kept, so the
        // restore goes back to the user's status.
        if (status_var.get() != keyring_notice_)
            status_before_notice_ = status_var.get();
        keyring_notice_ = text;
        keyring_notice_request_ = request;
        status_var.set(text);
    };
    // With at_once false the notice waits kKeyringNoticeMs, which keeps quick keyring answers out
    // of the status line.
    if (at_once)
        show();
    else
        QTimer::singleShot(kKeyringNoticeMs, this, show);
}

void RemoteFTPWindow::_keyring_notice_done(quint64 request)
{
    // Only the request whose notice is showing can take it back; a finished request whose notice
    // never showed changes nothing.
    if (request != keyring_notice_request_)
        return;
    keyring_notice_request_ = 0;
    // Only the notice itself is taken back; anything shown since stays.
    if (status_var.get() == keyring_notice_)
        status_var.set(status_before_notice_);
    keyring_notice_.clear();
}

Bookmark RemoteFTPWindow::_current_bookmark()
{
    // A blank name field gets the generated name written into it, so the user sees the name that
    // will be used.
    if (bookmark_name_var.get().trimmed().isEmpty())
        bookmark_name_var.set(generated_bookmark_name(username_var.get(), host_var.get(), protocol_var.get()));
    BookmarkForm form;
    form.name = bookmark_name_var.get();
    form.protocol = protocol_var.get();
    form.host = host_var.get();
    form.port = port_var.get();
    form.username = username_var.get();
    form.start_path = start_path_var.get();
    form.passive = passive_var.get();
    form.trust_host = trust_host_var.get();
    form.key_file = key_file_var.get();
    form.use_agent = use_agent_var.get();
    // bookmark_from_form turns the fields into a record, using the store.
    return bookmark_from_form(form, *bookmarks);
}

// Copies every field at once, so a save or connection runs on one consistent form even when the
// user edits it meanwhile.
ConnectionSnapshot RemoteFTPWindow::_form_snapshot() const
{
    ConnectionSnapshot snapshot;
    snapshot.form.name = bookmark_name_var.get();
    snapshot.form.protocol = protocol_var.get();
    snapshot.form.host = host_var.get();
    snapshot.form.port = port_var.get();
    snapshot.form.username = username_var.get();
    snapshot.form.start_path = start_path_var.get();
    snapshot.form.passive = passive_var.get();
    snapshot.form.trust_host = trust_host_var.get();
    snapshot.form.key_file = key_file_var.get();
    snapshot.form.use_agent = use_agent_var.get();
    snapshot.password = password_var.get();
    snapshot.remember_password = remember_password_var.get();
    snapshot.chosen_bookmark_id = chosen_bookmark_id_;
    snapshot.filled_bookmark_id = active_bookmark_id;
    // The remembered passphrase goes into the snapshot only when it was for the key file now in
    // the form, compared after trimming; changing the file drops it.
    if (!key_passphrase_file_.isEmpty() && key_passphrase_file_ == key_file_var.get().trimmed())
        snapshot.key_passphrase = key_passphrase_;
    return snapshot;
}

bool RemoteFTPWindow::save_bookmark(bool silent)
{
    // A silent save skips name generation, the success message and the update of
    // chosen_bookmark_id_.
    if (silent)
        return _save_bookmark_from(_form_snapshot(), true);
    const QString requested = bookmark_name_var.get().trimmed();
    // Checked before saving, because after the save the name always exists; it picks the
    // "diperbarui" or "ditambahkan" wording.
    const bool existed = !requested.isEmpty() && bookmarks->get_by_name(requested).has_value();
    // A blank name field shows the generated name, also when the save then fails.
    if (requested.isEmpty())
        bookmark_name_var.set(generated_bookmark_name(username_var.get(), host_var.get(), protocol_var.get()));
    if (!_save_bookmark_from(_form_snapshot(), false, existed))
        return false;
    // Saved by hand: the user chose this bookmark.
    chosen_bookmark_id_ = active_bookmark_id;
    return true;
}

bool RemoteFTPWindow::_save_bookmark_from(const ConnectionSnapshot &account, bool silent, bool existed)
{
    QString error;
    try {
        BookmarkForm form = account.form;
        // The name the user would expect, used only to log when the silent name differs from it.
        const QString wanted = form.name.trimmed().isEmpty()
                                   ? generated_bookmark_name(form.username, form.host, form.protocol)
                                   : form.name.trimmed();
        if (silent)
            form.name = silent_save_name(account, *bookmarks);
        const Bookmark bookmark = bookmark_from_form(form, *bookmarks);
        // Checked on the record built from the form, before anything is written, so a failing form
        // leaves the store unchanged.
        if (bookmark.host.isEmpty() || bookmark.username.isEmpty())
            throw Error(QStringLiteral("Server dan username harus diisi."));
        // The record is saved before the password is queued, so a store failure throws here and no
        // password write is started.
        bookmarks->save_record(bookmark);
        if (silent && bookmark.name != wanted)
            _log(QStringLiteral("Bookmark “") + wanted + QStringLiteral("” milik koneksi lain tidak diganti; koneksi ini disimpan sebagai bookmark “") +
                 bookmark.name + QStringLiteral("”."));
        // The password goes to the keyring on its worker. One still being read for the
        // form is copied there as stored, never replaced by the empty field.
        const bool remember = account.remember_password;
        // If the form's password is still being read and the field is empty, the queue is asked to
        // copy the stored password of password_read_for_ to the new id rather than store an empty
        // one.
        const quint64 request = password_read_ != 0 && account.password.isEmpty()
                                    ? password_queue_->store_copy(bookmark.id, password_read_for_, remember)
                                    : password_queue_->store(bookmark.id, account.password, remember);
        // From here the form counts as filled from the saved bookmark, so a read answer still
        // pending for another id is no longer filled in.
        active_bookmark_id = bookmark.id;
        _reload_bookmark_choices();
        bookmark_var.set(bookmark.name);
        bookmark_name_var.set(bookmark.name);
        PasswordWrite write;
        write.kind = silent ? PasswordWrite::SilentSave : PasswordWrite::Save;
        write.id = bookmark.id;
        write.remember = remember;
        // The message is shown only when the password write ends, with the password's place added
        // to it.
        if (!silent)
            write.text = QStringLiteral("Bookmark berhasil ") +
                         (existed ? QStringLiteral("diperbarui") : QStringLiteral("ditambahkan")) +
                         QStringLiteral(". Total bookmark tersimpan: ") + QString::number(bookmarks->all().size()) +
                         QStringLiteral(".\n");
        // The save is counted as finished only when the keyring write answers, in
        // _process_password_results.
        password_writes_.insert(request, write);
        _keyring_notice(request, kStoringPassword, false);
        // The key passphrase is kept like the password: stored when remembered, else forgotten.
        const QString passphrase_id = key_passphrase_account(bookmark.id);
        std::optional<quint64> passphrase_request;
        // Not remembered: any stored passphrase for this bookmark is removed. Remembered: a
        // passphrase is stored only with a key file and a passphrase present; otherwise the stored
        // one is left as it is.
        if (!remember)
            passphrase_request = password_queue_->forget(passphrase_id);
        else if (!bookmark.key_file.isEmpty() && !account.key_passphrase.isEmpty())
            passphrase_request = password_queue_->store(passphrase_id, account.key_passphrase, true);
        if (passphrase_request) {
            PasswordWrite passphrase_write;
            // Passphrase writes are SilentSave, so a failure is only logged, and they show no
            // notice.
            passphrase_write.kind = PasswordWrite::SilentSave;
            passphrase_write.id = passphrase_id;
            password_writes_.insert(*passphrase_request, passphrase_write);
        }
        return true;
    } catch (const Error &e) {
        error = e.message();
    } catch (const std::exception &e) {
        // Other exceptions are reported through their what() text, read in the local 8-bit
        // encoding.
        error = QString::fromLocal8Bit(e.what());
    }
    if (silent)
        _log(QStringLiteral("Bookmark gagal disimpan: ") + error);
    else
        prompts().show_error(this, QStringLiteral("Bookmark"), QStringLiteral("Gagal menyimpan bookmark:\n") + error);
    return false;
}

void RemoteFTPWindow::delete_bookmark()
{
    // The bookmark filled into the form comes first; otherwise the name shown in the box is looked
    // up.
    QString id = active_bookmark_id;
    if (id.isEmpty())
        id = bookmark_name_to_id.value(bookmark_combo->currentText());
    if (id.isEmpty())
        return;
    // An id that is no longer in the store ends the delete without asking.
    const auto bookmark = bookmarks->get(id);
    if (!bookmark)
        return;
    if (!prompts().ask_yes_no(this, QStringLiteral("Hapus Bookmark"),
                              QStringLiteral("Hapus bookmark “") + bookmark->name +
                                  QStringLiteral("” dan password tersimpannya?")))
        return;
    try {
        bookmarks->remove_record(id);
    } catch (const Error &e) {
        // The store keeps what it had; the form stays as it is so nothing looks deleted.
        prompts().show_error(this, QStringLiteral("Hapus Bookmark"), e.message());
        return;
    }
    // The record is already gone when the keyring entry is removed; a failure here only shows an
    // error.
    const quint64 request = password_queue_->forget(id);
    PasswordWrite write;
    write.kind = PasswordWrite::Delete;
    write.id = id;
    password_writes_.insert(request, write);
    _keyring_notice(request, kForgettingPassword, false);
    // The passphrase removal shares the Delete record, so its failure shows an error too, but it
    // shows no notice of its own.
    password_writes_.insert(password_queue_->forget(key_passphrase_account(id)), write);
    // The form is cleared so that a later save creates a new bookmark instead of reusing the
    // deleted id.
    active_bookmark_id.clear();
    if (chosen_bookmark_id_ == id)
        chosen_bookmark_id_.clear();
    bookmark_var.set(QString());
    bookmark_name_var.set(QString());
    password_var.set(QString());
    _reload_bookmark_choices();
}

void RemoteFTPWindow::_save_auto_connect()
{
    try {
        // Written at once when the box is clicked; on failure the box keeps its new state.
        bookmarks->set_auto_connect(auto_connect_var.get());
    } catch (const Error &e) {
        prompts().show_error(this, QStringLiteral("Bookmark"), e.message());
    }
}

void RemoteFTPWindow::_protocol_changed(const QString &value)
{
    const QString protocol = value.toUpper();
    // port_for_protocol gets the current port so it can decide whether to keep it.
    port_var.set(port_for_protocol(protocol, port_var.get()));
    security_label->setText(security_note(protocol));
}

void RemoteFTPWindow::_toggle_password()
{
    // The flag is flipped first and then read back for the echo mode, so the two stay in step.
    show_password_var.set(!show_password_var.get());
    password_entry->setEchoMode(show_password_var.get() ? QLineEdit::Normal : QLineEdit::Password);
}

void RemoteFTPWindow::_choose_key_file()
{
    const QString current = key_file_var.get().trimmed();
    // Starts in ~/.ssh when no key is set, and otherwise in the folder of the current key file.
    const QString start = current.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".ssh"))
                                            : QFileInfo(current).absolutePath();
    const QStringList chosen = prompts().choose_files(this, QStringLiteral("Pilih File Kunci SSH"), start);
    if (!chosen.isEmpty())
        key_file_var.set(QDir::toNativeSeparators(chosen.first()));
}

void RemoteFTPWindow::_start_connection(const ConnectionSnapshot &account, quint64 connection,
                                        const std::optional<HostKeyAnswer> &host_key_answer)
{
    const BookmarkForm &form = account.form;
    const QString protocol = form.protocol.toUpper();
    const QString host = form.host.trimmed();
    const QString username = form.username.trimmed();
    // A port that does not parse becomes 0 and is handed to the client.
    const int port = parse_port(form.port).value_or(0);
    SftpConnectOptions sftp;
    sftp.login = sftp_login_of(account);
    sftp.trust_unknown_host = form.trust_host;
    sftp.host_key_answer = host_key_answer;
    // The SFTP client logs through the task channel.
    sftp.log = channel_log(tasks_.channel());
    // The stored passphrase is looked up only for the bookmark the form was filled from.
    std::optional<PasswordStore> store;
    // A stored passphrase is looked up only when there is a key file and no passphrase is known
    // yet.
    if (!sftp.login.key_file.isEmpty() && account.key_passphrase.isEmpty())
        store = bookmarks->passwords();
    const QString bookmark_id = account.filled_bookmark_id;
    const bool passive = form.passive;
    // The first lambda runs on the task's thread and must not touch the window, which is why it
    // captures copies. The second runs back on the UI thread. close_outcome_client handles an
    // outcome the window does not take.
    _run_task(
        kConnectingLabel,
        [=] {
            if (protocol == QLatin1String("SFTP"))
                return connect_sftp(host, port, sftp, store, bookmark_id);
            ConnectOutcome outcome;
            outcome.client = std::make_shared<FTPRemoteClient>(host, port, username, account.password,
                                                               protocol == QLatin1String("FTPS"), passive);
            return outcome;
        },
        [this, connection, account](ConnectOutcome &outcome) {
            // A client, a closed window or a newer connection all go to _connected with this
            // serial and a snapshot that carries the checked host key and the passphrase used.
            if (outcome.client || closed_ || connection != connection_serial_) {
                ConnectionSnapshot done = account;
                done.host_key = outcome.host_key;
                done.key_passphrase = outcome.key_passphrase;
                // The passphrase is remembered for later saves only when this connection is still
                // the current one and the window is open.
                if (outcome.client && !done.form.key_file.trimmed().isEmpty() && !closed_ &&
                    connection == connection_serial_) {
                    key_passphrase_ = done.key_passphrase;
                    key_passphrase_file_ = done.form.key_file.trimmed();
                }
                // The opener reuses this login and host key for extra connections of the current
                // connection.
                if (outcome.client && !closed_ && connection == connection_serial_)
                    extra_connection_ = extra_connection_opener(done, *outcome.client);
                _connected(std::move(outcome.client), connection, done);
                return;
            }
            // No task is running for the connection while the user is asked, so the running task
            // is no longer recorded.
            connect_task_ = 0;
            if (outcome.passphrase_question) {
                const KeyPassphraseNeeded &needed = *outcome.passphrase_question;
                // A passphrase the user gave does not open the key: said, not asked again.
                if (needed.wrong && !outcome.stored_passphrase_failed) {
                    key_passphrase_.clear();
                    key_passphrase_file_.clear();
                    _task_failed(kConnectingLabel, needed.message(), FailureKind::Other);
                    return;
                }
                const auto answer = prompts().ask_secret(this, QStringLiteral("Passphrase kunci"),
                                                         key_passphrase_label(needed.key_file, outcome.stored_passphrase_failed));
                // The question is modal; while it was open the window may have closed or a newer
                // connection may have started.
                if (closed_ || connection != connection_serial_)
                    return;
                if (!answer || answer->isEmpty()) {
                    status_var.set(QStringLiteral("Koneksi dibatalkan."));
                    _log(QStringLiteral("Koneksi dibatalkan: passphrase kunci tidak diisi."));
                    return;
                }
                ConnectionSnapshot next = account;
                next.key_passphrase = *answer;
                // Starts again with the same serial and no host key answer; if the key is new the
                // server asks again.
                _start_connection(next, connection, std::nullopt);
                return;
            }
            if (outcome.host_key_question) {
                const HostKeyQuestion &question = *outcome.host_key_question;
                const QString key_text = host_key_text(question.key_type, question.key);
                const auto choice = prompts().ask_choice_cancel(
                    this, QStringLiteral("Kunci Host Baru"), host_key_question_text(question.host_name, key_text),
                    QStringLiteral("Simpan kunci"), QStringLiteral("Sekali ini saja"));
                // Checked again after the modal question, for the same reason as after the
                // passphrase question.
                if (closed_ || connection != connection_serial_)
                    return;
                // Cancel gives no choice, and the connection ends here without a retry.
                if (!choice) {
                    status_var.set(QStringLiteral("Koneksi dibatalkan."));
                    _log(QStringLiteral("Koneksi dibatalkan: kunci host ") + key_text + QStringLiteral(" tidak dipercaya."));
                    return;
                }
                ConnectionSnapshot next = account;
                // Carries the passphrase that already opened the key into the retry.
                next.key_passphrase = outcome.key_passphrase;
                _start_connection(next, connection, HostKeyAnswer{question.key_type, question.key, *choice});
            }
        },
        close_outcome_client);
    // The running task is recorded only when a task is busy after starting this one.
    if (busy())
        connect_task_ = tasks_.running();
}

}  // namespace kelvarin
