/*
 * Turns the connection form's raw widget texts into what the remote window needs: the port a
 * protocol switch suggests, the notes and prompts it shows, whether the form can connect, and the
 * bookmark and name a save stores. Every protocol test upper-cases the menu text, and anything
 * other than SFTP is handled as an FTP kind. Port text always goes through parse_port, so
 * same_account, silent_save_name, connect_form_problem and bookmark_from_form agree on what counts
 * as a port. silent_save_name builds on same_account, default_port and the generated names, and
 * looks bookmarks up by name only.
 */
#include "remote_ftp/session/bookmark_form.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "files/error.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

// Only the other protocol's default is swapped, so a typed port such as "2121" survives a switch;
// FTP and FTPS share the second branch.
QString port_for_protocol(const QString &protocol, const QString &port_text)
{
    if (protocol.toUpper() == QLatin1String("SFTP"))
        return port_text.isEmpty() || port_text == QLatin1String("21") ? QStringLiteral("22") : port_text;
    return port_text.isEmpty() || port_text == QLatin1String("22") ? QStringLiteral("21") : port_text;
}

QString security_note(const QString &protocol)
{
    const QString upper = protocol.toUpper();
    if (upper == QLatin1String("SFTP"))
        return QStringLiteral("SFTP terenkripsi. Password bookmark disimpan melalui Windows Credential "
                              "Manager atau penyimpanan terenkripsi lokal sebagai fallback.");
    if (upper == QLatin1String("FTPS"))
        return QStringLiteral("FTPS mengenkripsi koneksi FTP dengan TLS. Password bookmark disimpan "
                              "di Credential Manager.");
    return QStringLiteral("PERINGATAN: FTP biasa tidak mengenkripsi username/password. Gunakan SFTP "
                          "atau FTPS.");
}

QString initial_security_note()
{
    return QStringLiteral("SFTP/FTPS disarankan. Password bookmark diamankan oleh Credential Manager.");
}

// The protocol is neither trimmed nor upper-cased here, so the menu text appears as shown, e.g.
// "user@srv [SFTP]".
QString generated_bookmark_name(const QString &username, const QString &host, const QString &protocol)
{
    return username.trimmed() + QLatin1Char('@') + host.trimmed() + QStringLiteral(" [") + protocol +
           QLatin1Char(']');
}

QString generated_bookmark_name_with_port(const QString &username, const QString &host, const QString &port,
                                          const QString &protocol)
{
    return username.trimmed() + QLatin1Char('@') + host.trimmed() + QLatin1Char(':') + port.trimmed() +
           QStringLiteral(" [") + protocol + QLatin1Char(']');
}

QString connected_log_line(const BookmarkForm &form)
{
    return QStringLiteral("Terhubung: ") + form.protocol + QStringLiteral("://") + form.host + QLatin1Char(':') +
           form.port + QStringLiteral(" sebagai ") + form.username;
}

int default_port(const QString &protocol)
{
    return protocol.toUpper() == QLatin1String("SFTP") ? 22 : 21;
}

// Protocol and host ignore case and the form's host and user are trimmed, but the user name must
// match in case; a port text that does not parse gives nullopt, which equals no stored port, so
// the account does not match.
bool same_account(const Bookmark &bookmark, const BookmarkForm &form)
{
    return bookmark.protocol.compare(form.protocol, Qt::CaseInsensitive) == 0 &&
           bookmark.host.compare(form.host.trimmed(), Qt::CaseInsensitive) == 0 &&
           parse_port(form.port) == bookmark.port && bookmark.username == form.username.trimmed();
}

QString silent_save_name(const ConnectionSnapshot &snapshot, const BookmarkManager &store)
{
    const BookmarkForm &form = snapshot.form;
    // A name is usable when no bookmark holds it, when its holder is this same account, or when
    // its holder is the bookmark the user chose, even though the account changed.
    const auto usable = [&](const QString &name) {
        const auto existing = store.get_by_name(name);
        return !existing || same_account(*existing, form) ||
               (!snapshot.chosen_bookmark_id.isEmpty() && existing->id == snapshot.chosen_bookmark_id);
    };
    QString base = form.name.trimmed();
    const bool generated = base.isEmpty();
    if (generated)
        base = generated_bookmark_name(form.username, form.host, form.protocol);
    if (usable(base))
        return base;
    // Only a generated name gets the port, and only a valid non-default one: with user "u", host
    // "srv", SFTP and port 2222, a taken "u@srv [SFTP]" becomes "u@srv:2222 [SFTP]"; port 22 skips
    // this step.
    const auto port = parse_port(form.port);
    if (generated && port && *port != default_port(form.protocol)) {
        base = generated_bookmark_name_with_port(form.username, form.host, QString::number(*port), form.protocol);
        if (usable(base))
            return base;
    }
    // Every stored name is tried at most once; one more is always free.
    const qsizetype bound = store.all().size() + 2;
    // Numbering starts at 2 on whatever base stands now, so the example goes on with "u@srv:2222
    // [SFTP] (2)", then "(3)"; a typed name keeps its own text as base.
    for (qsizetype n = 2; n <= bound; ++n) {
        const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (usable(candidate))
            return candidate;
    }
    // Reached only when every numbered candidate was taken; this name is returned without asking
    // the store.
    return base + QStringLiteral(" (") + QString::number(bound + 1) + QLatin1Char(')');
}

// The keyring text depends on the build platform; NotKept and any value outside the enum fall
// through to the not-saved text.
QString password_place_text(PasswordPlace place)
{
    switch (place) {
    case PasswordPlace::Keyring:
#ifdef _WIN32
        return QStringLiteral("Password disimpan melalui Windows Credential Manager.");
#else
        return QStringLiteral("Password disimpan di keyring sistem.");
#endif
    case PasswordPlace::LocalFile:
        return QStringLiteral("Keyring sistem tidak dapat dipakai; password disimpan di penyimpanan terenkripsi lokal.");
    case PasswordPlace::NotKept:
        break;
    }
    return QStringLiteral("Password tidak disimpan (\"Simpan sandi\" tidak dicentang).");
}

bool fallback_file_holds(const QString &credentials_path, const QString &id)
{
    QFile file(credentials_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is small: one token per bookmark. A damaged one holds nothing usable.
    const auto doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    // Bookmark ids are the top-level keys; a missing file, text that does not parse (parsing
    // without exceptions gives a discarded value, which is no object) or a non-object all answer
    // false.
    return doc.is_object() && doc.contains(id.toStdString());
}

// Blanks around the number are removed first, so " 2222 " gives 2222, while "22a" or "" give
// nullopt.
std::optional<int> parse_port(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int port = trimmed.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return port;
}

// The key file (after trimming) and the agent flag count only under SFTP, matching
// bookmark_from_form, which keeps those fields for SFTP alone.
bool uses_key_login(const BookmarkForm &form)
{
    return form.protocol.toUpper() == QLatin1String("SFTP") && (!form.key_file.trimmed().isEmpty() || form.use_agent);
}

// The password is not trimmed, so a password of blanks counts as given; a key login never reports
// MissingPassword.
ConnectProblem connect_form_problem(const QString &host, const QString &username, const QString &password,
                                    const QString &port_text, bool key_login)
{
    if (host.trimmed().isEmpty() || username.trimmed().isEmpty())
        return ConnectProblem::MissingHostOrUser;
    if (password.isEmpty() && !key_login)
        return ConnectProblem::MissingPassword;
    if (!parse_port(port_text))
        return ConnectProblem::BadPort;
    return ConnectProblem::None;
}

QString connect_problem_text(ConnectProblem problem)
{
    switch (problem) {
    case ConnectProblem::MissingHostOrUser:
        return QStringLiteral("Server dan username harus diisi.");
    case ConnectProblem::MissingPassword:
        return QStringLiteral("Password belum tersedia.");
    case ConnectProblem::BadPort:
        return QStringLiteral("Port harus berupa angka.");
    case ConnectProblem::None:
        break;
    }
    return {};
}

QString host_key_question_text(const QString &host_name, const QString &key_text)
{
    return QStringLiteral("Server ") + host_name + QStringLiteral(" belum dikenal.\n\nKunci host: ") + key_text +
           QStringLiteral("\n\nBandingkan sidik jari ini dengan yang diberikan pengelola server. \"Simpan kunci\" "
                          "mempercayainya untuk seterusnya; \"Sekali ini saja\" hanya untuk koneksi ini.");
}

// With stored_failed the notice stands on its own line above the label.
QString key_passphrase_label(const QString &key_file, bool stored_failed)
{
    const QString label = QStringLiteral("Passphrase kunci untuk ") + QDir::toNativeSeparators(key_file) + QLatin1Char(':');
    if (stored_failed)
        return QStringLiteral("Passphrase yang tersimpan tidak cocok lagi.\n") + label;
    return label;
}

QString new_bookmark_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The id lookup uses the final name, so a name an existing bookmark already has gives the result
// that bookmark's id. The port is parsed after other fields are set, but the throw means no
// half-built bookmark reaches the caller. The protocol is upper-cased here, which same_account
// tolerates by comparing without case.
Bookmark bookmark_from_form(const BookmarkForm &form, const BookmarkManager &store)
{
    Bookmark b;
    b.name = form.name.trimmed();
    if (b.name.isEmpty())
        b.name = generated_bookmark_name(form.username, form.host, form.protocol);
    const auto existing = store.get_by_name(b.name);
    b.id = existing ? existing->id : new_bookmark_id();
    b.protocol = form.protocol.toUpper();
    b.host = form.host.trimmed();
    const auto port = parse_port(form.port);
    if (!port)
        throw Error(QStringLiteral("Port harus berupa angka."));
    b.port = *port;
    b.username = form.username.trimmed();
    b.start_path = remote_norm(form.start_path);
    b.passive = form.passive;
    b.trust_host = form.trust_host;
    // Key login belongs to SFTP; the fields are hidden for the other protocols.
    if (b.protocol == QLatin1String("SFTP")) {
        b.key_file = form.key_file.trimmed();
        b.use_agent = form.use_agent;
    }
    return b;
}

}  // namespace kelvarin
