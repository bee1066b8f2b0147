#pragma once
// Notes of the remote window: the key that finds an item's note again, the item's detail
// text, and the notes file (one JSON object from key to text, in first-added order).
#include <QString>

#include <nlohmann/json.hpp>

#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

// "local:" and the item's absolute path with symbolic links resolved, in the system's
// separators, case-folded. Touches the disk.
QString local_note_key(const QString &path);

// The host as the server key and detail show it: trimmed, or "server" when empty.
QString note_host(const QString &host_field);

// "remote:{protocol}://{user}@{host}:{port}{path}" from the connection form's fields;
// protocol, user and host case-folded, port and path as they are.
QString remote_note_key(const QString &protocol, const QString &user, const QString &host_field,
                        const QString &port, const QString &path);

QString local_detail_text(const LocalEntry &entry);
QString remote_detail_text(const RemoteEntry &entry, const QString &protocol, const QString &host_field,
                           const QString &port);

// The notes map and its file. A file that exists but cannot be read or parsed, or holds no
// object, starts an empty map; its bytes are copied aside before the first save replaces it.
class NoteStore {
public:
    NoteStore() = default;
    explicit NoteStore(QString file);

    const QString &file() const { return file_; }
    // The note of a key, or empty when there is none.
    QString note(const QString &key) const;
    bool contains(const QString &key) const;
    // Replaces the key's note, or adds the key at the end.
    void set(const QString &key, const QString &text);
    // The whole map as the file holds it.
    QByteArray serialized() const;
    // Writes the whole map through a ".tmp" sibling and one rename. Throws Error; the file
    // keeps its previous content then.
    void save();
    // Where an unreadable file's bytes are kept; empty while nothing needs keeping.
    QString kept_aside_path() const;

private:
    QString file_;
    nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
    bool keep_aside_ = false;
};

}  // namespace kelvarin
