#include "remote_ftp/session/bookmark_form.h"

#include <QUuid>

#include "files/error.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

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

QString generated_bookmark_name(const QString &username, const QString &host, const QString &protocol)
{
    return username.trimmed() + QLatin1Char('@') + host.trimmed() + QStringLiteral(" [") + protocol +
           QLatin1Char(']');
}

std::optional<int> parse_port(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int port = trimmed.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return port;
}

ConnectProblem connect_form_problem(const QString &host, const QString &username, const QString &password,
                                    const QString &port_text)
{
    if (host.trimmed().isEmpty() || username.trimmed().isEmpty())
        return ConnectProblem::MissingHostOrUser;
    if (password.isEmpty())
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

QString new_bookmark_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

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
    return b;
}

}  // namespace kelvarin
