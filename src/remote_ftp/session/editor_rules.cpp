/*
 * Decides whether the editor may open a file and turns a server file's bytes into editor text: the
 * extension check uses the preview's list, and the byte check sniffs the head before decoding.
 */
#include "remote_ftp/session/editor_rules.h"

#include <QDir>

#include <QFile>

#include "files/file_kinds.h"
#include "files/error.h"
#include "files/text_files.h"
#include "remote_ftp/access/remote_entry.h"
#include "remote_ftp/access/text_decoding.h"

namespace kelvarin {

bool has_editor_text_extension(const QString &name)
{
    return file_preview::TEXT_EXTENSIONS().contains(file_preview::path_extension(name));
}

QString editor_text_of_server_bytes(const QByteArray &bytes)
{
    // Only the first TEXT_SNIFF_BYTES bytes are inspected; the whole buffer is then decoded.
    if (!head_is_text(bytes, TEXT_SNIFF_BYTES))
        throw Error(QStringLiteral("File terdeteksi sebagai biner dan tidak dapat diedit sebagai teks."));
    return decode_text(bytes).text;
}

QString editor_limit_message()
{
    return QStringLiteral("File melebihi batas editor ") + file_preview::human_size(MAX_REMOTE_EDIT_BYTES) +
           QLatin1Char('.');
}

QString editor_file_line(bool remote, const QString &path)
{
    return remote ? QStringLiteral("File server: ") + path : QStringLiteral("File lokal: ") + QDir::toNativeSeparators(path);
}

}  // namespace kelvarin
