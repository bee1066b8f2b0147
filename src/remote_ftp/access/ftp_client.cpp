#include "remote_ftp/access/ftp_client.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <cmath>
#include <new>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cctype>
#include <cerrno>

#include "remote_ftp/access/ftp_protocol.h"
#include "remote_ftp/access/ftp_socket.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/access/text_decoding.h"

#include <openssl/ssl.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelvarin {

using ftp::ConnectionError;
using ftp::Reply;
using ftp::ReplyError;
using ftp::Socket;
using ftp::TimeoutError;

namespace {

constexpr qsizetype kBlock = 256 * 1024;
// How long close() waits for the answer to QUIT: it may run on the GUI thread.
constexpr std::chrono::milliseconds kQuitTimeout{1000};

void refuse_line_breaks(std::initializer_list<const QString *> texts)
{
    for (const QString *t : texts) {
        if (ftp::has_line_break(*t))
            throw Error(QStringLiteral("refused: a path or name holds a line break"));
    }
}

QString local_error(const QString &path, const QFile &file)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
}

// Reads a data connection to its end block by block, handing each block to sink, then
// waits for the server's orderly close.
template <typename Timeout, typename Sink>
void receive_all(Socket &data, Timeout timeout, Sink &&sink)
{
    QByteArray chunk(kBlock, Qt::Uninitialized);
    for (;;) {
        const qsizetype got = data.read_some(chunk.data(), chunk.size(), timeout);
        if (got == 0)
            break;
        sink(chunk.constData(), got);
    }
    data.finish_receiving(timeout);
}

}  // namespace

struct FTPRemoteClient::Control {
    QString host;
    quint16 port = 0;
    QString username;
    QString password;         // kept for a login again at TLS 1.2
    QString type;             // argument of the last TYPE the server accepted
    std::chrono::milliseconds timeout;
    bool use_tls = false;
    bool passive = true;
    bool prot_p = false;
    bool lockstep = false;    // the server answered pipelined commands out of step
    std::unique_ptr<ftp::TlsContext> tls;
    ftp::Interrupter interrupter;  // lets close() end a call blocked on another thread
    Socket socket;
    QByteArray buffer;        // control bytes read but not yet used
    QString broken;           // why the connection can no longer be trusted
    std::optional<QStringList> features;  // FEAT, once asked
};

FTPRemoteClient::FTPRemoteClient(const QString &host, int port, const QString &username,
                                 const QString &password, bool use_tls, bool passive,
                                 std::chrono::milliseconds timeout)
    : ftp(std::make_unique<Control>())
{
    std::lock_guard guard(lock);
    if (port < 1 || port > 65535)
        throw Error(QStringLiteral("invalid port number: %1").arg(port));
    refuse_line_breaks({&username, &password});
    ftp->host = host;
    ftp->port = static_cast<quint16>(port);
    ftp->username = username;
    ftp->password = password;
    ftp->timeout = timeout;
    ftp->use_tls = use_tls;
    ftp->passive = passive;
    if (use_tls)
        ftp->tls = std::make_unique<ftp::TlsContext>();
    login();
}

void FTPRemoteClient::login()
{
    const std::chrono::milliseconds timeout = ftp->timeout;
    ftp->socket = Socket::connect_host(ftp->host, ftp->port, timeout, &ftp->interrupter);
    get_response();  // greeting; 4xx or 5xx fails

    if (ftp->use_tls) {
        void_command(QStringLiteral("AUTH TLS"));
        // Anything already read after the 234 came in plain text, yet would be taken
        // as said over TLS (a forged "230" would skip the password).
        if (!ftp->buffer.isEmpty())
            throw ConnectionError(QStringLiteral("refused: the server sent %1 bytes after accepting TLS, "
                                                 "before the TLS handshake")
                                      .arg(ftp->buffer.size()));
        ftp->socket.start_tls(ftp->tls->get(), ftp->host, nullptr, timeout);
    }
    Reply reply = command(QStringLiteral("USER ") + ftp->username);
    if (reply.kind() == QLatin1Char('3'))
        reply = command(QStringLiteral("PASS ") + ftp->password);
    if (reply.kind() == QLatin1Char('3'))
        reply = command(QStringLiteral("ACCT "));
    if (reply.kind() != QLatin1Char('2'))
        throw ReplyError(reply);
    if (ftp->use_tls) {
        void_command(QStringLiteral("PBSZ 0"));
        void_command(QStringLiteral("PROT P"));
        ftp->prot_p = true;
    }
}

void FTPRemoteClient::login_again_at_tls12()
{
    // The server's folder and transfer type carry over to the new connection.
    QString folder;
    try {
        folder = pwd_locked();
    } catch (const ReplyError &) {
    }
    const QString type = ftp->type;
    try {
        void_command(QStringLiteral("QUIT"));
    } catch (const Error &) {
    }
    ftp->socket.close();
    ftp->buffer.clear();
    ftp->tls = std::make_unique<ftp::TlsContext>();
    ftp->tls->limit_to_tls12();
    try {
        login();
        if (!folder.isEmpty())
            void_command(QStringLiteral("CWD ") + folder);
        if (!type.isEmpty())
            void_command(QStringLiteral("TYPE ") + type);
    } catch (const Error &e) {
        if (ftp->broken.isEmpty())
            ftp->broken = e.message();
        throw;
    }
}

FTPRemoteClient::~FTPRemoteClient() = default;

std::optional<double> FTPRemoteClient::_parse_modify(const QString &value)
{
    return ftp::parse_modify(value);
}

QString FTPRemoteClient::tls_version() const
{
    return ftp->socket.tls_version();
}

// ---- control connection ----

void FTPRemoteClient::ensure_usable() const
{
    if (!ftp->socket.is_open())
        throw Error(QStringLiteral("not connected"));
    if (!ftp->broken.isEmpty())
        throw ConnectionError(QStringLiteral("the connection is no longer usable after an earlier failure (%1); "
                                             "connect again")
                                  .arg(ftp->broken));
}

void FTPRemoteClient::send_command(const QString &text)
{
    if (ftp::has_line_break(text))
        throw Error(QStringLiteral("refused: a command holds a line break"));
    ensure_usable();
    const QByteArray line = text.toUtf8() + "\r\n";
    try {
        ftp->socket.write_all(line.constData(), line.size(), ftp->timeout);
    } catch (const ConnectionError &e) {
        ftp->broken = e.message();
        throw;
    }
}

Reply FTPRemoteClient::read_reply()
{
    ensure_usable();
    auto read_line = [this]() -> QString {
        for (;;) {
            const qsizetype nl = ftp->buffer.indexOf('\n');
            if (nl >= 0) {
                if (nl > ftp::kMaxLine)
                    throw ConnectionError(QStringLiteral("got more than %1 bytes").arg(ftp::kMaxLine));
                QByteArray line = ftp->buffer.left(nl);
                ftp->buffer.remove(0, nl + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                auto text = decode_utf8_strict(line);
                if (!text)
                    throw ConnectionError(QStringLiteral("invalid UTF-8 in server reply"));
                return *text;
            }
            if (ftp->buffer.size() > ftp::kMaxLine)
                throw ConnectionError(QStringLiteral("got more than %1 bytes").arg(ftp::kMaxLine));
            char chunk[4096];
            const qsizetype got = ftp->socket.read_some(chunk, sizeof chunk, ftp->timeout);
            if (got == 0)
                throw ConnectionError(QStringLiteral("connection closed by the server"));
            ftp->buffer.append(chunk, got);
        }
    };
    try {
        QString line = read_line();
        auto valid_code = [](const QString &l) {
            return l.size() >= 3 && l.at(0) >= QLatin1Char('1') && l.at(0) <= QLatin1Char('5')
                   && l.at(1).isDigit() && l.at(2).isDigit() && l.at(1).unicode() < 128 && l.at(2).unicode() < 128;
        };
        if (!valid_code(line))
            throw ConnectionError(QStringLiteral("unexpected server reply: ") + ftp::quoted_server_text(line));
        Reply reply{line.left(3), line};
        if (line.mid(3, 1) == QLatin1String("-")) {
            for (int count = 1;; ++count) {
                if (count >= ftp::kMaxReplyLines || reply.text.size() > ftp::kMaxReplyBytes)
                    throw ConnectionError(QStringLiteral("server reply too long (more than %1 lines or %2 bytes)")
                                              .arg(ftp::kMaxReplyLines)
                                              .arg(ftp::kMaxReplyBytes));
                const QString next = read_line();
                reply.text += QLatin1Char('\n') + next;
                if (next.left(3) == reply.code && next.mid(3, 1) != QLatin1String("-"))
                    break;
            }
        }
        return reply;
    } catch (const ConnectionError &e) {
        ftp->broken = e.message();
        throw;
    }
}

Reply FTPRemoteClient::get_response()
{
    Reply reply = read_reply();
    const QChar k = reply.kind();
    if (k == QLatin1Char('4') || k == QLatin1Char('5'))
        throw ReplyError(reply);
    return reply;
}

Reply FTPRemoteClient::command(const QString &text)
{
    send_command(text);
    return get_response();
}

Reply FTPRemoteClient::void_command(const QString &text)
{
    Reply reply = command(text);
    if (reply.kind() != QLatin1Char('2'))
        throw ReplyError(reply);
    if (text.startsWith(QLatin1String("TYPE ")))
        ftp->type = text.mid(5);
    return reply;
}

void FTPRemoteClient::use_type(const QString &type)
{
    // The type holds for the session: one round trip less per file of a folder transfer.
    if (ftp->type != type)
        void_command(QStringLiteral("TYPE ") + type);
}

QString FTPRemoteClient::pwd_locked()
{
    return ftp::parse_pwd(void_command(QStringLiteral("PWD")));
}

// ---- data connections ----

Socket FTPRemoteClient::open_data(const QString &transfer_command, DataStage &stage)
{
    // Servers such as vsftpd and ProFTPD refuse a data connection that does not resume the
    // control connection's session. A TLS 1.3 ticket resumes once, and not every data
    // connection brings a new one (ProFTPD sends none on uploads): once the supply is used
    // up, the control connection moves to TLS 1.2, whose session resumes any number of times.
    std::unique_ptr<SSL_SESSION, void (*)(SSL_SESSION *)> session(nullptr, SSL_SESSION_free);
    bool from_stock = false;
    if (ftp->prot_p) {
        session.reset(ftp->tls->take_session());
        if (!session && SSL_version(ftp->socket.ssl()) == TLS1_3_VERSION && ftp->tls->issued_sessions()) {
            login_again_at_tls12();
            session.reset(ftp->tls->take_session());
        }
        from_stock = session != nullptr;
        if (!session)
            session.reset(SSL_get1_session(ftp->socket.ssl()));
    }
    // A transfer refused before the handshake leaves its ticket unused.
    const auto keep_unused = qScopeGuard([&] {
        if (from_stock && session && stage != DataStage::Handshake)
            ftp->tls->put_back(session.release());
    });
    const std::chrono::milliseconds timeout = ftp->timeout;
    const ftp::Address control_peer = ftp->socket.peer_address();
    const bool ipv6 = control_peer.family() == AF_INET6;
    Socket data;
    Socket listener;
    if (ftp->passive) {
        // The address inside a PASV reply is not used: a server behind NAT or a hostile
        // one could point the client anywhere.
        const quint16 port = ipv6 ? ftp::parse_epsv_port(command(QStringLiteral("EPSV")))
                                  : ftp::parse_pasv_port(command(QStringLiteral("PASV")));
        ftp::Address target = control_peer;
        target.set_port(port);
        data = Socket::connect_address(target, timeout, &ftp->interrupter);
    } else {
        ftp::Address local = ftp->socket.local_address();
        local.set_port(0);
        listener = Socket::listen_on(local, &ftp->interrupter);
        const ftp::Address bound = listener.local_address();
        if (ipv6)
            void_command(QStringLiteral("EPRT ") + ftp::eprt_argument(bound.host(), true, bound.port()));
        else
            void_command(QStringLiteral("PORT ") + ftp::port_argument(bound.host(), bound.port()));
    }

    Reply reply = command(transfer_command);
    if (reply.kind() == QLatin1Char('2'))
        reply = get_response();
    if (reply.kind() != QLatin1Char('1'))
        throw ReplyError(reply);

    // From here the server owes a final reply, which the caller collects.
    stage = DataStage::Accepted;
    if (!ftp->passive) {
        data = listener.accept(timeout);
        // Only the server may connect back: anyone else on the network could otherwise
        // feed a plain download or read a plain upload.
        const QString from = data.peer_address().host();
        if (from != control_peer.host())
            throw ConnectionError(QStringLiteral("data connection from an unexpected address: %1").arg(from));
    }
    if (ftp->prot_p) {
        stage = DataStage::Handshake;
        data.start_tls(ftp->tls->get(), ftp->host, session.get(), timeout);
    }
    return data;
}

void FTPRemoteClient::transfer(const QString &transfer_command, const std::function<void(Socket &)> &body)
{
    Socket data;
    DataStage stage = DataStage::None;
    try {
        data = open_data(transfer_command, stage);
    } catch (const ConnectionError &e) {
        data.close();
        if (stage == DataStage::None || !ftp->broken.isEmpty())
            throw;
        // The server took the command but the data connection failed: collect its final
        // reply so the next command gets its own. Our reason leads (a certificate error
        // says more than the server's 425); a refusal by the server follows it, as it
        // may tell why the handshake failed (vsftpd's 522 for a session not resumed).
        std::optional<Reply> owed;
        try {
            owed = read_reply();
        } catch (const Error &) {
        }
        if (stage == DataStage::Handshake && owed
            && (owed->kind() == QLatin1Char('4') || owed->kind() == QLatin1Char('5')))
            throw ConnectionError(e.message() + QStringLiteral(" (the server answered: ")
                                  + ftp::quoted_server_text(owed->text) + QLatin1Char(')'));
        throw;
    }
    try {
        body(data);
    } catch (const TimeoutError &e) {
        data.close();
        // A server silent on the data side is not worth another wait on the control side.
        if (ftp->broken.isEmpty())
            ftp->broken = e.message();
        throw;
    } catch (const Error &) {
        data.close();
        if (ftp->broken.isEmpty()) {
            // Collect the server's answer to the aborted transfer, so the next command
            // does not read it as its own.
            try {
                read_reply();
            } catch (const Error &) {
            }
        }
        throw;
    } catch (const std::exception &e) {
        data.close();
        // Out of memory or a library failure midway: where the server stands is unknown.
        const QString why = QStringLiteral("transfer failed: ")
                            + (dynamic_cast<const std::bad_alloc *>(&e) ? QStringLiteral("out of memory")
                                                                        : QString::fromLocal8Bit(e.what()));
        ftp->broken = why;
        throw ConnectionError(why);
    }
    data.close();
    const Reply final_reply = get_response();
    if (final_reply.kind() != QLatin1Char('2'))
        throw ReplyError(final_reply);
}

QByteArray FTPRemoteClient::read_lines_data(const QString &transfer_command)
{
    use_type(QStringLiteral("A"));
    QByteArray all;
    qsizetype lines = 0;
    transfer(transfer_command, [&](Socket &data) {
        receive_all(data, ftp->timeout, [&](const char *block, qsizetype n) {
            lines += QByteArrayView(block, n).count('\n');
            if (all.size() + n > ftp::kMaxListingBytes || lines > ftp::kMaxListingLines)
                throw Error(QStringLiteral("the listing is too large (more than %1 lines or %2 MiB); refused")
                                .arg(ftp::kMaxListingLines)
                                .arg(ftp::kMaxListingBytes / (1024 * 1024)));
            all.append(block, n);
        });
    });
    return all;
}

namespace {

// One line of a listing. A line that is not UTF-8 is kept with replacement characters,
// and problem says why its entry cannot be addressed.
struct ListingLine {
    QString text;
    QString problem;
};

// Lines of a listing; CR LF or LF ends a line.
std::vector<ListingLine> listing_lines(const QByteArray &raw)
{
    std::vector<ListingLine> lines;
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = raw.indexOf('\n', start);
        if (end < 0)
            end = raw.size();
        QByteArrayView line(raw.constData() + start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > ftp::kMaxLine)
            throw Error(QStringLiteral("got more than %1 bytes").arg(ftp::kMaxLine));
        if (auto text = decode_utf8_strict(line))
            lines.push_back({*text, {}});
        else
            lines.push_back({QString::fromUtf8(line), non_utf8_name_problem()});
        start = end + 1;
    }
    return lines;
}

}  // namespace

// ---- operations ----

std::vector<RemoteEntry> FTPRemoteClient::listdir(const QString &path)
{
    const QString folder = remote_exact(path);
    refuse_line_breaks({&folder});
    std::lock_guard guard(lock);
    ensure_usable();
    QByteArray raw;
    try {
        command(QStringLiteral("OPTS MLST type;size;modify;perm;unique;"));
        raw = read_lines_data(QStringLiteral("MLSD ") + folder);
    } catch (const ReplyError &e) {
        if (!e.permanent())
            throw;
        return _listdir_fallback(folder);
    }
    std::vector<RemoteEntry> entries;
    for (const ListingLine &line : listing_lines(raw)) {
        if (auto entry = ftp::parse_mlsd_line(folder, line.text)) {
            if (!line.problem.isEmpty())
                entry->name_problem = line.problem;
            entries.push_back(std::move(*entry));
        }
    }
    // A link the server does not follow: CWD tells a folder, SIZE a file; neither, a link
    // that leads nowhere.
    for (RemoteEntry &entry : entries) {
        if (!entry.is_link || !entry.names_itself() || ftp::has_line_break(entry.path))
            continue;
        entry.is_dir = _is_dir_locked(entry.path);
        if (entry.is_dir)
            continue;
        use_type(QStringLiteral("I"));
        try {
            entry.size = ftp::parse_size_reply(void_command(QStringLiteral("SIZE ") + entry.path)).value_or(0);
        } catch (const ReplyError &) {
            entry.link_broken = true;
        }
    }
    return entries;
}

QString FTPRemoteClient::folder_identity(const QString &path)
{
    const QString folder = remote_exact(path);
    refuse_line_breaks({&folder});
    std::lock_guard guard(lock);
    ensure_usable();
    // Servers that keep a real working folder (vsftpd) report it with links resolved;
    // others repeat the path, which is still the folder's name.
    const QString start = pwd_locked();
    void_command(QStringLiteral("CWD ") + folder);
    QString here;
    try {
        here = pwd_locked();
    } catch (...) {
        void_command(QStringLiteral("CWD ") + (start.isEmpty() ? QStringLiteral("/") : start));
        throw;
    }
    void_command(QStringLiteral("CWD ") + (start.isEmpty() ? QStringLiteral("/") : start));
    return here;
}

std::optional<double> FTPRemoteClient::modified_time(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    try {
        const Reply reply = command(QStringLiteral("MDTM ") + remote);
        if (reply.code != QLatin1String("213"))
            return std::nullopt;
        return ftp::parse_modify(reply.text.mid(4).trimmed());
    } catch (const ReplyError &) {
        return std::nullopt;
    }
}

std::vector<std::optional<double>> FTPRemoteClient::modified_times(const std::vector<QString> &paths)
{
    std::lock_guard guard(lock);
    std::vector<std::optional<double>> times(paths.size());
    constexpr size_t kPerRound = 64;
    for (size_t first = 0; first < paths.size(); first += kPerRound) {
        const size_t end = std::min(paths.size(), first + kPerRound);
        if (ftp->lockstep) {
            for (size_t i = first; i < end; ++i)
                times[i] = ftp::has_line_break(paths[i]) ? std::nullopt : modified_time(paths[i]);
            continue;
        }
        ensure_usable();
        const QString here = pwd_locked();
        QByteArray wire;
        std::vector<qsizetype> line_ends;
        std::vector<size_t> asked;
        for (size_t i = first; i < end; ++i) {
            const QString remote = remote_exact(paths[i]);
            if (ftp::has_line_break(remote))
                continue;  // cannot be sent; its time stays unknown
            wire += (QStringLiteral("MDTM ") + remote).toUtf8() + "\r\n";
            line_ends.push_back(wire.size());
            asked.push_back(i);
        }
        wire += "PWD\r\n";
        line_ends.push_back(wire.size());
        try {
            if (ftp->socket.tls()) {
                // One TLS record per command, as the listing probes send them.
                qsizetype from = 0;
                for (const qsizetype line_end : line_ends) {
                    ftp->socket.write_all(wire.constData() + from, line_end - from, ftp->timeout);
                    from = line_end;
                }
            } else {
                ftp->socket.write_all(wire.constData(), wire.size(), ftp->timeout);
            }
        } catch (const ConnectionError &e) {
            ftp->broken = e.message();
            throw;
        }
        bool in_step = true;
        for (const size_t i : asked) {
            const Reply reply = read_reply();
            if (reply.code == QLatin1String("213"))
                times[i] = ftp::parse_modify(reply.text.mid(4).trimmed());
            else if (reply.kind() != QLatin1Char('5') && reply.kind() != QLatin1Char('4'))
                in_step = false;
        }
        const Reply marker = read_reply();
        if (!in_step || marker.code != QLatin1String("257") || ftp::parse_pwd(marker) != here) {
            // The answers cannot be trusted: check the next reply lines up, then go one by one.
            const Reply check = command(QStringLiteral("PWD"));
            if (check.code != QLatin1String("257"))
                throw ConnectionError(QStringLiteral("the server answered out of step: ") + check.text);
            ftp->lockstep = true;
            for (size_t i = first; i < end; ++i)
                times[i] = ftp::has_line_break(paths[i]) ? std::nullopt : modified_time(paths[i]);
        }
    }
    return times;
}

void FTPRemoteClient::set_modified_time(const QString &path, double seconds)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    const QString stamp = QDateTime::fromSecsSinceEpoch(qint64(std::floor(seconds)), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMddHHmmss"));
    if (has_feature_locked(QStringLiteral("MFMT"))) {
        void_command(QStringLiteral("MFMT ") + stamp + QLatin1Char(' ') + remote);
        return;
    }
    // vsftpd offers no MFMT but takes the time as a first argument of MDTM.
    if (has_feature_locked(QStringLiteral("MDTM"))) {
        try {
            if (command(QStringLiteral("MDTM ") + stamp + QLatin1Char(' ') + remote).code == QLatin1String("213"))
                return;
        } catch (const ReplyError &) {
        }
    }
    throw Error(QStringLiteral("Server tidak dapat menyimpan waktu file."));
}

std::vector<RemoteEntry> FTPRemoteClient::_listdir_fallback(const QString &path)
{
    std::lock_guard guard(lock);
    const QString start = pwd_locked();
    std::vector<RemoteEntry> entries;
    auto go_back = [&] {
        try {
            void_command(QStringLiteral("CWD ") + (start.isEmpty() ? QStringLiteral(".") : start));
        } catch (const Error &) {
        }
    };
    try {
        void_command(QStringLiteral("CWD ") + path);
        QByteArray raw;
        try {
            raw = read_lines_data(QStringLiteral("NLST"));
        } catch (const ReplyError &e) {
            // Some servers (Twisted's) refuse NLST without an argument; "." names the same folder.
            if (!e.permanent())
                throw;
            raw = read_lines_data(QStringLiteral("NLST ."));
        }
        const std::vector<ListingLine> lines = listing_lines(raw);
        for (const ListingLine &line : lines) {
            const QString name = ftp::nlst_name(line.text);
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            RemoteEntry entry;
            entry.name = name;
            entry.path = remote_child(path, name);
            entry.name_problem = line.problem.isEmpty() ? listed_name_problem(name) : line.problem;
            entries.push_back(std::move(entry));
        }
        if (!entries.empty()) {
            const QHash<QString, QChar> types = list_types_locked(entries);
            // ProFTPD and pyftpdlib refuse SIZE in ASCII mode, which NLST left behind.
            use_type(QStringLiteral("I"));
            const QString here = pwd_locked();
            if (ftp->lockstep || !probe_pipelined(entries, here.isEmpty() ? path : here, types)) {
                for (RemoteEntry &entry : entries)
                    probe_one(entry);
            }
            for (RemoteEntry &entry : entries) {
                const QChar type = types.value(entry.name);
                if (type == QLatin1Char('d')) {
                    // A folder CWD cannot enter is still a folder, never a file to fetch.
                    entry.is_dir = true;
                    entry.size = 0;
                } else if (type == QLatin1Char('l')) {
                    entry.is_link = true;
                    if (!entry.is_dir && !ftp::has_line_break(entry.path)) {
                        try {
                            void_command(QStringLiteral("SIZE ") + entry.path);
                        } catch (const ReplyError &) {
                            entry.link_broken = true;
                        }
                    }
                }
            }
        }
    } catch (...) {
        // Whatever failed, the server is back in the folder it was in before the error goes on.
        go_back();
        throw;
    }
    go_back();
    return entries;
}

QHash<QString, QChar> FTPRemoteClient::list_types_locked(const std::vector<RemoteEntry> &entries)
{
    // NLST names the entries; LIST of the same folder tells links and folders apart. A
    // server that refuses LIST leaves the probes to decide.
    QByteArray raw;
    try {
        raw = read_lines_data(QStringLiteral("LIST"));
    } catch (const ReplyError &e) {
        if (!e.permanent())
            throw;
        return {};
    }
    QSet<QString> names;
    for (const RemoteEntry &entry : entries)
        names.insert(entry.name);
    QHash<QString, QChar> types;
    for (const ListingLine &line : listing_lines(raw)) {
        const auto parsed = ftp::parse_unix_list_line(line.text);
        if (!parsed)
            continue;
        QString name = parsed->rest;
        if (parsed->type == QLatin1Char('l') && !names.contains(name)) {
            // "name -> target": the arrow whose left side is a listed name.
            for (qsizetype arrow = name.indexOf(QLatin1String(" -> ")); arrow >= 0;
                 arrow = name.indexOf(QLatin1String(" -> "), arrow + 1)) {
                if (names.contains(name.left(arrow))) {
                    name = name.left(arrow);
                    break;
                }
            }
        }
        if (names.contains(name))
            types.insert(name, parsed->type);
    }
    return types;
}

void FTPRemoteClient::probe_one(RemoteEntry &entry)
{
    entry.is_dir = _is_dir_locked(entry.path);
    entry.size = 0;
    if (!entry.is_dir) {
        try {
            entry.size = ftp::parse_size_reply(command(QStringLiteral("SIZE ") + entry.path)).value_or(0);
        } catch (const Error &) {
            entry.size = 0;
        }
    }
}

namespace {

// Probe commands of one round are sent together and their replies read in order. The
// bound keeps a round well inside the socket buffers, so neither side blocks on a write
// while the other waits to write too.
constexpr int kProbeEntriesPerRound = 64;
constexpr qsizetype kProbeBytesPerRound = 16 * 1024;

enum class Expect { Probe, Back, Size, Marker };

}  // namespace

bool FTPRemoteClient::probe_pipelined(std::vector<RemoteEntry> &entries, const QString &here,
                                      const QHash<QString, QChar> &types)
{
    // Each round: SIZE of the files the previous round found, then CWD into each next entry
    // and back, then PWD. PWD is the only command here whose answer is 257 and it must name
    // the folder: a round whose replies do not line up is thrown away and the listing goes
    // one entry at a time. An entry LIST called a plain file cannot be entered: it only
    // gets its SIZE, in the same round.
    const QString back = QStringLiteral("CWD ") + here;
    std::vector<size_t> sized;  // files whose SIZE the next round sends
    size_t next = 0;
    while (next < entries.size() || !sized.empty()) {
        struct Sent {
            Expect expect;
            size_t entry;
        };
        std::vector<Sent> sent;
        std::vector<qsizetype> line_ends;
        QByteArray wire;
        auto add = [&](const QString &text, Expect expect, size_t entry) {
            wire += text.toUtf8() + "\r\n";
            line_ends.push_back(wire.size());
            sent.push_back({expect, entry});
        };
        for (size_t i : sized)
            add(QStringLiteral("SIZE ") + entries[i].path, Expect::Size, i);
        std::vector<size_t> probed;
        std::vector<size_t> files;  // plain files by LIST, sized in this round
        while (next < entries.size() && probed.size() + files.size() < kProbeEntriesPerRound
               && ((probed.empty() && files.empty()) || wire.size() < kProbeBytesPerRound)) {
            RemoteEntry &entry = entries[next];
            if (ftp::has_line_break(entry.path)) {
                // Cannot be sent; one at a time it would be refused alike: a file of size 0.
                entry.is_dir = false;
                entry.size = 0;
            } else if (types.value(entry.name) == QLatin1Char('-')) {
                add(QStringLiteral("SIZE ") + entry.path, Expect::Size, next);
                files.push_back(next);
            } else {
                add(QStringLiteral("CWD ") + entry.path, Expect::Probe, next);
                add(back, Expect::Back, next);
                probed.push_back(next);
            }
            ++next;
        }
        add(QStringLiteral("PWD"), Expect::Marker, 0);

        ensure_usable();
        try {
            if (ftp->socket.tls()) {
                // One TLS record per command: ProFTPD and Pure-FTPd read a record, answer
                // its first line and then wait for the socket, which stays silent while
                // the rest of the record sits in their buffer.
                qsizetype from = 0;
                for (const qsizetype end : line_ends) {
                    ftp->socket.write_all(wire.constData() + from, end - from, ftp->timeout);
                    from = end;
                }
            } else {
                ftp->socket.write_all(wire.constData(), wire.size(), ftp->timeout);
            }
        } catch (const ConnectionError &e) {
            ftp->broken = e.message();
            throw;
        }
        std::vector<std::optional<bool>> is_dir(entries.size());
        std::vector<qint64> sizes(entries.size(), 0);
        size_t answered = 0;
        bool in_step = true;
        for (; answered < sent.size() && in_step; ++answered) {
            const Sent &cmd = sent[answered];
            const Reply reply = read_reply();
            const QChar kind = reply.kind();
            const bool refused = kind == QLatin1Char('4') || kind == QLatin1Char('5');
            const bool done = kind == QLatin1Char('2') && reply.code != QLatin1String("257");
            switch (cmd.expect) {
            case Expect::Probe:
                in_step = done || refused;
                is_dir[cmd.entry] = done;
                break;
            case Expect::Back:
                in_step = done;
                break;
            case Expect::Size:
                in_step = done || refused;
                sizes[cmd.entry] = done ? ftp::parse_size_reply(reply).value_or(0) : 0;
                break;
            case Expect::Marker:
                in_step = reply.code == QLatin1String("257") && ftp::parse_pwd(reply) == here;
                break;
            }
        }
        if (!in_step) {
            // Collect what the round still owes, then check that the next reply is the
            // answer to the next command.
            for (; answered < sent.size(); ++answered)
                read_reply();
            const Reply check = command(QStringLiteral("PWD"));
            if (check.code != QLatin1String("257"))
                throw ConnectionError(QStringLiteral("the server answered out of step: %1").arg(check.text));
            ftp->lockstep = true;
            void_command(back);
            return false;
        }
        for (size_t i : sized)
            entries[i].size = sizes[i];
        sized.clear();
        for (size_t i : files) {
            entries[i].is_dir = false;
            entries[i].size = sizes[i];
        }
        for (size_t i : probed) {
            entries[i].is_dir = *is_dir[i];
            entries[i].size = 0;
            if (!entries[i].is_dir)
                sized.push_back(i);
        }
    }
    return true;
}

bool FTPRemoteClient::_is_dir_locked(const QString &path)
{
    // Moves the server's current folder away and back: only while the caller holds lock.
    const QString start = pwd_locked();
    bool is_dir = false;
    try {
        void_command(QStringLiteral("CWD ") + path);
        is_dir = true;
    } catch (const Error &) {
        is_dir = false;
    }
    try {
        void_command(QStringLiteral("CWD ") + (start.isEmpty() ? QStringLiteral(".") : start));
    } catch (const Error &) {
    }
    return is_dir;
}

QByteArray FTPRemoteClient::read_bytes(const QString &path, qint64 max_bytes)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    use_type(QStringLiteral("I"));
    QByteArray all;
    transfer(QStringLiteral("RETR ") + remote, [&](Socket &data) {
        receive_all(data, ftp->timeout, [&](const char *block, qsizetype n) {
            if (all.size() + n > max_bytes)
                throw Error(too_large_message(remote, max_bytes));
            all.append(block, n);
        });
    });
    return all;
}

void FTPRemoteClient::write_bytes(const QString &path, const QByteArray &bytes)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    use_type(QStringLiteral("I"));
    transfer(QStringLiteral("STOR ") + remote, [&](Socket &data) {
        for (qsizetype done = 0; done < bytes.size(); done += kBlock)
            data.write_all(bytes.constData() + done, qMin(kBlock, bytes.size() - done), ftp->timeout);
        data.finish_sending(ftp->timeout);
    });
}

void FTPRemoteClient::upload_file(const QString &local_path, const QString &remote_path,
                                  const ByteProgress &progress)
{
    upload_file_at(local_path, remote_path, 0, progress);
}

void FTPRemoteClient::upload_file_at(const QString &local_path, const QString &remote_path, qint64 offset,
                                     const ByteProgress &progress)
{
    const QString remote = remote_exact(remote_path);
    refuse_line_breaks({&remote});
    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(local_error(local_path, file));
    if (offset > 0 && !file.seek(offset))
        throw Error(local_error(local_path, file));
    const qint64 local_size = file.size();
    std::lock_guard guard(lock);
    ensure_usable();
    use_type(QStringLiteral("I"));
    QString store = QStringLiteral("STOR ") + remote;
    if (offset > 0) {
        // REST before STOR where the server says it takes it; APPE elsewhere, after making
        // sure the server file holds exactly the bytes that are kept.
        if (has_feature_locked(QStringLiteral("REST STREAM"))) {
            const Reply reply = command(QStringLiteral("REST ") + QString::number(offset));
            if (reply.kind() != QLatin1Char('3'))
                throw ReplyError(reply);
        } else {
            const std::optional<qint64> there =
                ftp::parse_size_reply(void_command(QStringLiteral("SIZE ") + remote));
            if (there != offset)
                throw Error(QStringLiteral("Ukuran file di server tidak sama dengan bagian yang sudah terkirim: ")
                            + remote);
            store = QStringLiteral("APPE ") + remote;
        }
    }
    transfer(store, [&](Socket &data) {
        QByteArray chunk(kBlock, Qt::Uninitialized);
        qint64 sent = offset;
        for (;;) {
            const qint64 got = file.read(chunk.data(), chunk.size());
            if (got < 0)
                throw Error(local_error(local_path, file));
            if (got == 0)
                break;
            data.write_all(chunk.constData(), got, ftp->timeout);
            sent += got;
            if (progress)
                progress(sent);
        }
        data.finish_sending(ftp->timeout);
    });
    // Some servers answer 226 to a data connection that was cut: the size they hold says
    // whether every byte arrived.
    send_command(QStringLiteral("SIZE ") + remote);
    const Reply size = read_reply();
    const std::optional<qint64> stored = size.kind() == QLatin1Char('2') ? ftp::parse_size_reply(size) : std::nullopt;
    if (stored && *stored != local_size)
        throw Error(QStringLiteral("server menyimpan ") + QString::number(*stored) + QStringLiteral(" byte, bukan ")
                    + QString::number(local_size));
}

void FTPRemoteClient::download_file(const QString &remote_path, const QString &local_path,
                                    const ByteProgress &progress)
{
    download_file_at(remote_path, local_path, 0, progress);
}

void FTPRemoteClient::download_file_at(const QString &remote_path, const QString &local_path, qint64 offset,
                                       const ByteProgress &progress)
{
    const QString remote = remote_exact(remote_path);
    refuse_line_breaks({&remote});
    QFile file(local_path);
    const bool existed = QFileInfo::exists(local_path);
    std::lock_guard guard(lock);
    ensure_usable();
    use_type(QStringLiteral("I"));
    if (offset > 0) {
        const Reply reply = command(QStringLiteral("REST ") + QString::number(offset));
        if (reply.kind() != QLatin1Char('3'))
            throw ReplyError(reply);
    }
    qint64 received = offset;
    try {
        transfer(QStringLiteral("RETR ") + remote, [&](Socket &data) {
            // Only now has the server accepted the transfer: a refusal leaves no empty file
            // and an existing one untouched.
            const QString parent = QFileInfo(local_path).absolutePath();
            if (!QDir().mkpath(parent))
                throw Error(QStringLiteral("Folder lokal tidak dapat dibuat: ") + QDir::toNativeSeparators(parent));
            if (offset > 0) {
                if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || file.size() < offset
                    || !file.resize(offset) || !file.seek(offset))
                    throw Error(local_error(local_path, file));
            } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                throw Error(local_error(local_path, file));
            }
            receive_all(data, ftp->timeout, [&](const char *block, qsizetype n) {
                if (file.write(block, n) != n)
                    throw Error(local_write_failure(local_path, errno));
                received += n;
                if (progress)
                    progress(received);
            });
        });
    } catch (...) {
        // What arrived is kept; a file this transfer made and filled with nothing is not.
        if (file.isOpen() && !existed && received == 0) {
            file.close();
            file.remove();
        }
        throw;
    }
}

const QStringList &FTPRemoteClient::features_locked()
{
    if (!ftp->features) {
        QStringList lines;
        send_command(QStringLiteral("FEAT"));
        const Reply reply = read_reply();
        if (reply.kind() == QLatin1Char('2')) {
            const QStringList all = reply.text.split(QLatin1Char('\n'));
            // The first and the last line carry the code; the features are in between.
            for (qsizetype i = 1; i + 1 < all.size(); ++i)
                lines << all.at(i).trimmed();
        }
        ftp->features = lines;
    }
    return *ftp->features;
}

bool FTPRemoteClient::has_feature_locked(const QString &keyword)
{
    for (const QString &line : features_locked()) {
        if (line.compare(keyword, Qt::CaseInsensitive) == 0
            || line.startsWith(keyword + QLatin1Char(' '), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool FTPRemoteClient::can_resume_upload()
{
    // APPE is part of the base protocol: every server takes it, REST or not.
    return true;
}

std::optional<qint64> FTPRemoteClient::remote_file_size(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    use_type(QStringLiteral("I"));
    send_command(QStringLiteral("SIZE ") + remote);
    const Reply reply = read_reply();
    if (reply.kind() != QLatin1Char('2'))
        return std::nullopt;
    return ftp::parse_size_reply(reply);
}

std::optional<RemoteHash> FTPRemoteClient::remote_hash(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    // The draft HASH command first (SHA-256 when it offers it), then the older X commands.
    std::vector<std::pair<QString, QString>> tries;  // command, algorithm
    for (const QString &line : features_locked()) {
        if (!line.startsWith(QLatin1String("HASH "), Qt::CaseInsensitive))
            continue;
        const QStringList offered = line.mid(5).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const char *wanted : {"SHA-256", "SHA-1", "MD5"}) {
            for (QString name : offered) {
                name.remove(QLatin1Char('*'));
                if (name.trimmed().compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) {
                    tries.emplace_back(QStringLiteral("OPTS HASH ") + QLatin1String(wanted), QLatin1String(wanted));
                    break;
                }
            }
            if (!tries.empty())
                break;
        }
    }
    for (const auto &[keyword, algorithm] : {std::pair{"XSHA256", "SHA-256"}, std::pair{"XSHA1", "SHA-1"},
                                             std::pair{"XMD5", "MD5"}}) {
        if (has_feature_locked(QLatin1String(keyword)))
            tries.emplace_back(QLatin1String(keyword), QLatin1String(algorithm));
    }
    const auto hex_in = [](const QString &text, int digits) -> QString {
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (word.size() == digits
                && std::all_of(word.begin(), word.end(), [](QChar c) { return isxdigit(c.toLatin1()) && c.unicode() < 128; }))
                return word.toLower();
        }
        return {};
    };
    for (const auto &[first, algorithm] : tries) {
        const int digits = algorithm == QLatin1String("SHA-256") ? 64 : algorithm == QLatin1String("SHA-1") ? 40 : 32;
        Reply reply;
        if (first.startsWith(QLatin1String("OPTS "))) {
            send_command(first);
            if (read_reply().kind() != QLatin1Char('2'))
                continue;
            send_command(QStringLiteral("HASH ") + remote);
        } else {
            send_command(first + QLatin1Char(' ') + remote);
        }
        reply = read_reply();
        if (reply.kind() != QLatin1Char('2'))
            continue;
        // Only the last line: a multi-line reply's first line repeats the code and text.
        const QString hex = hex_in(reply.text.section(QLatin1Char('\n'), -1).mid(4), digits);
        if (!hex.isEmpty())
            return RemoteHash{algorithm, hex};
    }
    return std::nullopt;
}

void FTPRemoteClient::abort() noexcept
{
    ftp->interrupter.interrupt();
}

void FTPRemoteClient::mkdir(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    void_command(QStringLiteral("MKD ") + remote);
}

void FTPRemoteClient::rename(const QString &old_path, const QString &new_path)
{
    const QString from = remote_exact(old_path);
    const QString to = remote_exact(new_path);
    refuse_line_breaks({&from, &to});
    std::lock_guard guard(lock);
    const Reply reply = command(QStringLiteral("RNFR ") + from);
    if (reply.kind() != QLatin1Char('3'))
        throw ReplyError(reply);
    void_command(QStringLiteral("RNTO ") + to);
}

void FTPRemoteClient::remove_file(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    const Reply reply = command(QStringLiteral("DELE ") + remote);
    if (reply.code != QLatin1String("250") && reply.code != QLatin1String("200"))
        throw ReplyError(reply);
}

void FTPRemoteClient::remove_dir(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    void_command(QStringLiteral("RMD ") + remote);
}

void FTPRemoteClient::create_new_file(const QString &path)
{
    const QString remote = remote_exact(path);
    refuse_line_breaks({&remote});
    std::lock_guard guard(lock);
    ensure_usable();
    // SIZE in binary mode: some servers refuse it in ASCII mode.
    void_command(QStringLiteral("TYPE I"));
    if (_exists_locked(remote))
        throw Error(already_exists_message(remote));
    transfer(QStringLiteral("STOR ") + remote, [&](Socket &data) { data.finish_sending(ftp->timeout); });
}

bool FTPRemoteClient::_exists_locked(const QString &remote)
{
    // FTP has no exclusive create: ask right before STOR, on the same connection. MLST
    // answers for files and folders alike; SIZE where MLST is missing; a folder that
    // neither reports makes the STOR itself fail.
    const auto ask = [this](const QString &text) {
        send_command(text);
        return read_reply();
    };
    const auto unknown_command = [](const Reply &reply) {
        return reply.code == QLatin1String("500") || reply.code == QLatin1String("502") ||
               reply.code == QLatin1String("504");
    };
    const Reply mlst = ask(QStringLiteral("MLST ") + remote);
    if (mlst.kind() == QLatin1Char('2'))
        return true;
    if (mlst.code == QLatin1String("550"))
        return false;
    const Reply size = ask(QStringLiteral("SIZE ") + remote);
    if (size.kind() == QLatin1Char('2'))
        return true;
    if (unknown_command(mlst) && unknown_command(size))
        throw Error(QStringLiteral("Server tidak dapat memastikan file belum ada: ") + remote);
    return _is_dir_locked(remote);
}

void FTPRemoteClient::close()
{
    // A call running on another thread may hold the lock for a whole time-out: shut its
    // sockets down first, so it fails at once with its own error, then take the lock.
    std::unique_lock guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        ftp->interrupter.interrupt();
        guard.lock();
    }
    if (!ftp->socket.is_open())
        return;
    if (ftp->broken.isEmpty() && !ftp->interrupter.interrupted()) {
        ftp->timeout = std::min(ftp->timeout, kQuitTimeout);
        try {
            void_command(QStringLiteral("QUIT"));
        } catch (const Error &) {
        }
    }
    ftp->socket.close();
    ftp->buffer.clear();
}

}  // namespace kelvarin
