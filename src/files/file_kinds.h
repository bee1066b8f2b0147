#pragma once
// Constants and free functions of the preview module. They live in their own namespace
// because the explorer's helpers of the same names differ (smaller text set, sizes to PB).
#include <QByteArray>
#include <QSet>
#include <QString>

#include "files/sizes.h"
#include "files/text_files.h"

namespace kelvarin::file_preview {

const QSet<QString> &IMAGE_EXTENSIONS();
const QSet<QString> &AUDIO_EXTENSIONS();
const QSet<QString> &VIDEO_EXTENSIONS();
const QSet<QString> &TEXT_EXTENSIONS();


// The size text of the preview and the remote window: it stops at TB.
inline QString human_size(qint64 size)
{
    return kelvarin::human_size(static_cast<double>(size), SizeUnit::TB);
}
// Opens a local file with the system's default application; throws kelvarin::Error.
void open_with_default_app(const QString &path);

// Lower-cased extension of the last name component, with its dot; empty when the name's
// last dot is its first or last character, or there is none.
QString path_extension(const QString &path);

// Direct entries of a folder, hidden ones included, counted without sorting or reading
// their status; 0 when the folder cannot be listed.
qint64 count_folder_entries(const QString &path);

// True when the first 4096 bytes hold no zero byte and are strict UTF-8.
bool looks_like_text(const QString &path);

}  // namespace kelvarin::file_preview
