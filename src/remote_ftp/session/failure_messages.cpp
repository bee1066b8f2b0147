/*
 * Turns a failed server task into a short Indonesian sentence shown before the library's or
 * server's own text. failure_kind reads only the exception's dynamic type. failure_sentence
 * combines that kind with a case-insensitive regex scan of the text over a fixed, ordered pattern
 * table. describe_failure packs the sentence and the unchanged original into a TaskFailure, whose
 * box_text and log_text join them for a dialog or a log line. Each sentence is a shared constant,
 * so failure_sentence can compare pointers to tell which one it picked.
 */
#include "remote_ftp/session/failure_messages.h"

#include <QRegularExpression>

#include <utility>
#include <vector>

#include "files/sizes.h"
#include "remote_ftp/access/ftp_protocol.h"

namespace kelvarin {

namespace {

const QString kWrongLogin = QStringLiteral("Nama pengguna atau password salah.");
const QString kUnreachable = QStringLiteral("Server menolak koneksi atau tidak dapat dijangkau. Periksa nama server dan port.");
const QString kTimedOut = QStringLiteral("Server tidak menjawab dalam batas waktu.");
const QString kHostUnknown = QStringLiteral("Kunci host server belum dikenal, jadi koneksi tidak dipercaya. Centang \"Percayai host SFTP baru\" bila server ini memang benar.");
const QString kHostChanged = QStringLiteral("Kunci host server berubah sejak koneksi terakhir. Koneksi ditolak karena bisa jadi bukan server yang sama.");
const QString kNoSuchItem = QStringLiteral("File atau folder tidak ditemukan di server.");
const QString kNoPermission = QStringLiteral("Tidak ada izin untuk file atau folder ini.");
const QString kConnectionLost = QStringLiteral("Koneksi ke server terputus.");

// Pairs a pattern with the address of one of the sentence constants above; failure_sentence
// compares that address, not the text, against kConnectionLost.
struct Pattern {
    const char *regex;  // case-insensitive, anywhere in the text
    const QString *sentence;
};

// Checked in order: the first match wins. Host key texts come before "not found", login
// replies before "denied".
const Pattern kPatterns[] = {
    {R"(does not match|host key .*(changed|mismatch)|marked as revoked)", &kHostChanged},
    {R"(not found in known_hosts|unknown host key|host key .*unknown)", &kHostUnknown},
    {R"(authentication failed|\b530\b|login incorrect|incorrect password|access denied for)", &kWrongLogin},
    {R"(timed out|timeout)", &kTimedOut},
    {R"(connection refused|no route to host|network is unreachable|host is unreachable|could not resolve|name or service not known|no address for|temporary failure in name resolution)",
     &kUnreachable},
    {R"(connection reset|broken pipe|connection closed|connection was closed|closed by the server|connection lost|connection is closed|ended the connection|disconnected|end of file)",
     &kConnectionLost},
    {R"(no such file|no such directory|not found|\b550\b.*(no such|not exist|can't find|cannot find|failed to open)|does not exist)",
     &kNoSuchItem},
    {R"(permission denied|\b550\b.*(permission|denied)|\b553\b|not permitted|access denied)", &kNoPermission},
};

}  // namespace

QString TaskFailure::box_text() const
{
    // An empty sentence means no pattern fit, or the text is one of the key login's own Indonesian
    // messages; the original is then shown alone, with no empty line or Detail heading before it.
    if (sentence.isEmpty())
        return original;
    return sentence + QStringLiteral("\n\nDetail: ") + original;
}

QString TaskFailure::log_text() const
{
    if (sentence.isEmpty())
        return original;
    return sentence + QStringLiteral(" (") + original + QLatin1Char(')');
}

QString failure_sentence(FailureKind kind, const QString &original, const TransferContext &transfer)
{
    // Compiled once, on the first call, as a function-local static, which C++ initialises only
    // once even across threads; the vector keeps kPatterns' order, which the first-match rule
    // needs.
    static const auto compiled = [] {
        std::vector<std::pair<QRegularExpression, const QString *>> list;
        for (const Pattern &p : kPatterns)
            list.emplace_back(QRegularExpression(QString::fromLatin1(p.regex), QRegularExpression::CaseInsensitiveOption),
                              p.sentence);
        return list;
    }();
    // The key login's own messages already say in Indonesian what happened; a path or an
    // error text inside them ("Permission denied") must not put another sentence before them.
    static const QRegularExpression own_login_text(
        QStringLiteral("^(File kunci |Passphrase kunci |Server menolak login sebagai |Login sebagai )"));
    if (kind == FailureKind::Other && own_login_text.match(original).hasMatch())
        return QString();
    const QString *found = nullptr;
    // A timeout needs no text match: with found already set, the loop's first check breaks out, so
    // kTimedOut stands even if the text would match another pattern.
    if (kind == FailureKind::Timeout)
        found = &kTimedOut;
    for (const auto &[regex, sentence] : compiled) {
        if (found)
            break;
        if (regex.match(original).hasMatch())
            found = sentence;
    }
    // A connection failure the text does not explain further.
    if (!found && kind == FailureKind::Connection)
        found = &kConnectionLost;
    // Only a lost connection during an upload or download gets a transfer-specific sentence; any
    // other result, or none, is returned as it is. The pointer test works because found only ever
    // points at this file's constants.
    if (found != &kConnectionLost || transfer.direction == TransferContext::None)
        return found ? *found : QString();
    const bool upload = transfer.direction == TransferContext::Upload;
    QString text = upload ? QStringLiteral("Koneksi ke server terputus saat mengunggah.")
                          : QStringLiteral("Koneksi ke server terputus saat mengunduh.");
    // A negative count means the amount is unknown, and the byte clause is left out; zero still
    // adds it.
    if (transfer.bytes_done >= 0)
        text += QLatin1Char(' ') + human_size(double(transfer.bytes_done)) +
                (upload ? QStringLiteral(" dari file yang sedang diunggah sudah terkirim.")
                        : QStringLiteral(" dari file yang sedang diunduh sudah diterima."));
    return text;
}

// The casts run in this order, so an exception that is both a TimeoutError and a ConnectionError
// counts as Timeout; anything else, including other std::exception types, is Other.
FailureKind failure_kind(const std::exception &e)
{
    if (dynamic_cast<const ftp::TimeoutError *>(&e))
        return FailureKind::Timeout;
    if (dynamic_cast<const ftp::ConnectionError *>(&e))
        return FailureKind::Connection;
    return FailureKind::Other;
}

TaskFailure describe_failure(FailureKind kind, const QString &original, const TransferContext &transfer)
{
    return {failure_sentence(kind, original, transfer), original};
}

}  // namespace kelvarin
