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
};

// The port text after switching to the protocol: SFTP turns "" and "21" into "22", the
// FTP kinds turn "" and "22" into "21"; every other text stays.
QString port_for_protocol(const QString &protocol, const QString &port_text);

// The one-line security note shown for the protocol.
QString security_note(const QString &protocol);
// The note shown before any protocol was chosen.
QString initial_security_note();

// "{username}@{host} [{protocol}]" with user name and host trimmed.
QString generated_bookmark_name(const QString &username, const QString &host,
                                const QString &protocol);

// A decimal whole number with blanks around it allowed.
std::optional<int> parse_port(const QString &text);

// What keeps the form from connecting, checked in this order: the server or the user name is
// blank, there is no password, the port is no number.
enum class ConnectProblem { None, MissingHostOrUser, MissingPassword, BadPort };
ConnectProblem connect_form_problem(const QString &host, const QString &username, const QString &password,
                                    const QString &port_text);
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
