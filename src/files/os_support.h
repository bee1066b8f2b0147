#pragma once
// What differs per operating system below the explorer and the remote layer: the system's
// own texts for its error codes, file names for C libraries, and socket start-up.
// Everything Windows-only of these lives in os_support.cpp.
#include <QByteArray>
#include <QString>

#include <system_error>

namespace kelvarin {

// The system's text for one of its error numbers, in the language the system speaks to the
// user: errno away from Windows; a GetLastError or WSAGetLastError code on Windows.
QString os_error_text(int code);

// Text of an error code: the system's own text for system codes, the category's otherwise.
QString error_code_text(const std::error_code &ec);

// Text of a nonzero getaddrinfo result.
QString resolver_error_text(int code);

// A file name as C libraries that take char strings expect it (libzip, libVLC, MuPDF,
// SQLite): the system's own bytes, but UTF-8 on Windows, where they make a wide name of it.
QByteArray c_library_path(const QString &path);

// Starts the socket layer once per process (Winsock on Windows; nothing elsewhere). Safe
// from any thread. Returns 0, or the start-up's error code for os_error_text.
int start_sockets();

}  // namespace kelvarin
