/*
 * Builds the keys that tie notes to local paths and remote items, the detail text shown for either
 * kind of item, and NoteStore, which holds the notes as one ordered JSON object in memory.
 * NoteStore reads its file once, in the constructor. If the file fails to open, fails to read, or
 * does not parse as an object, the store starts empty and sets keep_aside_. save then copies the
 * old bytes to a '.broken.json' companion before replacing the file, and clears the mark only once
 * the write has succeeded.
 */
#include "remote_ftp/session/remote_notes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_paths.h"
#include "files/atomic_write.h"

namespace kelvarin {

namespace {

using json = nlohmann::ordered_json;

QString unavailable_if_empty(const QString &text)
{
    // Fills in fields a server may leave empty, the time and the permissions, so that no line ends
    // bare.
    return text.isEmpty() ? QStringLiteral("Tidak tersedia") : text;
}

QString size_text(bool is_dir, qint64 size)
{
    // Folders show a dash instead of a size.
    return is_dir ? QStringLiteral("—") : human_size(static_cast<double>(size));
}

}  // namespace

QString local_note_key(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that no longer exists; the cleaned absolute path then
    // still gives a key.
    const QString resolved = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    // Case folding makes paths that differ only in letter case share one note.
    return QStringLiteral("local:") + case_fold(QDir::toNativeSeparators(resolved));
}

QString note_host(const QString &host_field)
{
    const QString host = host_field.trimmed();
    return host.isEmpty() ? QStringLiteral("server") : host;
}

QString remote_note_key(const QString &protocol, const QString &user, const QString &host_field,
                        const QString &port, const QString &path)
{
    // Port and path are appended as given, so '/a' and '/A' on one server are two keys, while
    // 'FTP' and 'ftp' give one.
    return QStringLiteral("remote:") + case_fold(protocol) + QStringLiteral("://") + case_fold(user) +
           QLatin1Char('@') + case_fold(note_host(host_field)) + QLatin1Char(':') + port + path;
}

QString local_detail_text(const LocalEntry &entry)
{
    const QStringList lines{
        QStringLiteral("Nama: ") + entry.name,
        QStringLiteral("Sumber: ") + (entry.is_dir ? QStringLiteral("Folder lokal") : QStringLiteral("File lokal")),
        QStringLiteral("Lokasi: ") + entry.path,
        QStringLiteral("Jenis: ") + entry.kind(),
        QStringLiteral("Ukuran: ") + size_text(entry.is_dir, entry.size),
        QStringLiteral("Diubah: ") + format_timestamp(entry.modified),
    };
    return lines.join(QLatin1Char('\n'));
}

QString remote_detail_text(const RemoteEntry &entry, const QString &protocol, const QString &host_field,
                           const QString &port)
{
    QStringList lines{
        QStringLiteral("Nama: ") + printable_name(entry.name),
        QStringLiteral("Sumber: Server ") + protocol,
        QStringLiteral("Server: ") + note_host(host_field) + QLatin1Char(':') + port,
        QStringLiteral("Lokasi: ") + entry.path,
        QStringLiteral("Jenis: ") + entry.kind(),
        QStringLiteral("Ukuran: ") + size_text(entry.is_dir, entry.size),
        QStringLiteral("Diubah: ") + unavailable_if_empty(format_timestamp(entry.modified)),
        QStringLiteral("Izin: ") + unavailable_if_empty(entry.permissions),
    };
    // A link is listed as what it leads to; Detail says that it is one.
    if (entry.is_link)
        lines << (entry.link_broken ? QStringLiteral("Tautan: ya, target tidak dapat dibuka")
                                    : entry.is_dir ? QStringLiteral("Tautan: ya, menuju folder")
                                                   : QStringLiteral("Tautan: ya, menuju file"));
    return lines.join(QLatin1Char('\n'));
}

NoteStore::NoteStore(QString file) : file_(std::move(file))
{
    QFile f(file_);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly)) {
        keep_aside_ = true;
        return;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        keep_aside_ = true;
        return;
    }
    // With no callback and exceptions off, malformed input yields a discarded value instead of
    // throwing.
    json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        keep_aside_ = true;
        return;
    }
    data_ = std::move(doc);
}

QString NoteStore::note(const QString &key) const
{
    // A key holding a non-string value reads as no note, although contains still reports it.
    const auto it = data_.find(key.toStdString());
    if (it == data_.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string &>());
}

bool NoteStore::contains(const QString &key) const
{
    return data_.contains(key.toStdString());
}

void NoteStore::set(const QString &key, const QString &text)
{
    // operator[] keeps an existing key in its place and appends a new one at the end of the
    // ordered object.
    data_[key.toStdString()] = text.toStdString();
}

QByteArray NoteStore::serialized() const
{
    // Indented by two spaces; with ensure_ascii false, non-ASCII text stays UTF-8, and invalid
    // UTF-8 is replaced instead of throwing.
    return QByteArray::fromStdString(data_.dump(2, ' ', false, json::error_handler_t::replace));
}

QString NoteStore::kept_aside_path() const
{
    if (!keep_aside_)
        return {};
    return unique_destination(companion_path(file_, QStringLiteral(".broken.json")));
}

void NoteStore::save()
{
    // If the copy fails, the throw comes before write_replace, so the unreadable file stays
    // untouched.
    if (keep_aside_ && QFileInfo::exists(file_)) {
        const QString aside = kept_aside_path();
        QFile original(file_);
        if (!original.copy(aside))
            throw Error(QStringLiteral("Catatan lama tidak dapat disimpan ke ") + QDir::toNativeSeparators(aside) +
                        QStringLiteral(": ") + original.errorString());
    }
    write_replace(file_, serialized(), false);
    // Cleared only after a successful write, so a failed save copies the old bytes aside again on
    // the next try.
    keep_aside_ = false;
}

}  // namespace kelvarin
