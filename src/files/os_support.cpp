/*
 * Gives each platform its own error texts, C-library file names and socket start-up behind one set
 * of functions. The preprocessor picks the Windows or the POSIX bodies, and error_code_text at the
 * end serves both.
 */
#include "os_support.h"

#include <QFile>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <netdb.h>
#endif

namespace kelvarin {

#ifdef _WIN32

QString os_error_text(int code)
{
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer, which is why it is released with LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString result;
    if (length != 0 && text != nullptr)
        result = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    LocalFree(text);
    // A code the system has no text for yields a generic phrase carrying the number.
    if (result.isEmpty())
        result = QStringLiteral("Kesalahan sistem %1").arg(code);
    return result;
}

// getaddrinfo on Windows returns Winsock codes, which the system describes itself.
QString resolver_error_text(int code)
{
    return os_error_text(code);
}

QByteArray c_library_path(const QString &path)
{
    return path.toUtf8();
}

int start_sockets()
{
    // The function-local static runs WSAStartup once per process, even with concurrent callers,
    // and every later call returns that first result, a failure included.
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

#else

QString os_error_text(int code)
{
    return QString::fromLocal8Bit(std::generic_category().message(code));
}

QString resolver_error_text(int code)
{
    // EAI_SYSTEM means the real cause is in errno, so the text comes from errno rather than
    // gai_strerror.
    if (code == EAI_SYSTEM)
        return os_error_text(errno);
    return QString::fromLocal8Bit(gai_strerror(code));
}

QByteArray c_library_path(const QString &path)
{
    return QFile::encodeName(path);
}

int start_sockets()
{
    return 0;
}

#endif

QString error_code_text(const std::error_code &ec)
{
    // Only system_category codes go through the system's own text; other categories use their
    // message.
    if (ec.category() == std::system_category())
        return os_error_text(ec.value());
    return QString::fromLocal8Bit(ec.message());
}

}  // namespace kelvarin
