#pragma once
// Which files the remote window's editor takes and how their bytes become its text. Free of
// widgets: the read of a server file runs on a task thread.
#include <QByteArray>
#include <QString>

namespace kelvarin {

// The name's extension is one of the preview's text extensions.
bool has_editor_text_extension(const QString &name);
// The editor's text of a server file's bytes; throws Error for a binary file.
QString editor_text_of_server_bytes(const QByteArray &bytes);
// The file the unsaved-editor question is about: "File server: {path}" or "File lokal: {path}"
// (the local path in the system's separators).
QString editor_file_line(bool remote, const QString &path);

// "File melebihi batas editor 8.0 MB."
QString editor_limit_message();

}  // namespace kelvarin
