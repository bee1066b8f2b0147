#pragma once
// Rules of the remote window's connection form that need no widget: the port each
// protocol suggests, the security note, the generated bookmark name and building a
// bookmark from the form's values.
#include <QString>
#include <optional>

#include "remote_ftp/access/bookmarks.h"

namespace kelvarin {

// The form's values exactly as the widgets hold them.
struct BookmarkForm {
    QString name;
    QString protocol;  // as shown in the menu
    QString host;
    QString port;
    QString username;
    QString start_path;
    bool passive = true;
    bool trust_host = true;
    QString key_file;        // "File kunci"; SFTP only
    bool use_agent = false;  // "Gunakan SSH agent"; SFTP only
};

// The form logs in with a key file or the agent: SFTP with either chosen.
bool uses_key_login(const BookmarkForm &form);

// The port text after switching to the protocol: SFTP turns "" and "21" into "22", the
// FTP kinds turn "" and "22" into "21"; every other text stays.
QString port_for_protocol(const QString &protocol, const QString &port_text);

// The one-line security note shown for the protocol.
QString security_note(const QString &protocol);
// The note shown before any protocol was chosen.
QString initial_security_note();

// The form as it stood when a connection started. The connection's log line, its silent
// bookmark save and the note keys of its items use it, whatever the form shows later.
struct ConnectionSnapshot {
    BookmarkForm form;  // exactly as typed
    QString password;
    bool remember_password = true;
    // The bookmark the user picked from the list or saved with "Simpan": the silent save may
    // replace it even when the account changed.
    QString chosen_bookmark_id;
    // The bookmark the form was filled from, whose stored key passphrase may open the key.
    QString filled_bookmark_id;
    // The passphrase that opened the key file, once known; kept like the password.
    QString key_passphrase;
    // The server's host key as the connection checked it ("ED25519 SHA256:..."); SFTP only.
    QString host_key;
};

// "Terhubung: {protocol}://{host}:{port} sebagai {username}", the values as typed.
QString connected_log_line(const BookmarkForm &form);

// The bookmark is for the account the form names: protocol, host (any case), port and user.
bool same_account(const Bookmark &bookmark, const BookmarkForm &form);

// The protocol's own port: 22 for SFTP, 21 for the FTP kinds.
int default_port(const QString &protocol);

// The name a connection's silent save stores the form under. The name field (or the
// generated name when it is blank) is kept while it is free, belongs to the same account or
// to the chosen bookmark; otherwise a bookmark of another account would be replaced, so the
// generated name takes the port when it is not the protocol's own, and then " (2)", " (3)"
// ... until a name is free.
QString silent_save_name(const ConnectionSnapshot &snapshot, const BookmarkManager &store);

// "{username}@{host} [{protocol}]" with user name and host trimmed.
QString generated_bookmark_name(const QString &username, const QString &host,
                                const QString &protocol);

// "{username}@{host}:{port} [{protocol}]": the generated name that tells ports apart.
QString generated_bookmark_name_with_port(const QString &username, const QString &host, const QString &port,
                                          const QString &protocol);

// Where a saved bookmark's password went, as the save box says it.
enum class PasswordPlace { Keyring, LocalFile, NotKept };
QString password_place_text(PasswordPlace place);
// The fallback password file holds an entry for this bookmark id. Reads the file: workers only.
bool fallback_file_holds(const QString &credentials_path, const QString &id);

// A decimal whole number with blanks around it allowed.
std::optional<int> parse_port(const QString &text);

// What keeps the form from connecting, checked in this order: the server or the user name is
// blank, there is no password (none is needed for a key login), the port is no number.
enum class ConnectProblem { None, MissingHostOrUser, MissingPassword, BadPort };
ConnectProblem connect_form_problem(const QString &host, const QString &username, const QString &password,
                                    const QString &port_text, bool key_login = false);

// The question shown for a host that is in no known_hosts file: its name and key.
QString host_key_question_text(const QString &host_name, const QString &key_text);
// The label of the passphrase prompt; `stored_failed` when the stored passphrase did not fit.
QString key_passphrase_label(const QString &key_file, bool stored_failed);
// The error text of a problem ("" for None). A missing password may still come from the
// keyring; the window decides whether to wait for it or to show this.
QString connect_problem_text(ConnectProblem problem);

// A fresh bookmark id: 32 lower-case hexadecimal digits.
QString new_bookmark_id();

// The bookmark the form describes. The name is the trimmed name field, or the generated
// name when that is empty; the id is that of the stored bookmark of this name, or a new
// one. Throws Error when the port is not a number.
Bookmark bookmark_from_form(const BookmarkForm &form, const BookmarkManager &store);

}  // namespace kelvarin
