#pragma once
// Saved connections of the remote window and their passwords.
//
// The bookmarks live in one JSON document in the per-user data folder; passwords go to the
// operating system's credential store under the bookmark's id, and only when that store
// cannot take them into a local file of Fernet tokens. GUI thread only.
#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

struct Bookmark {
    QString id;
    QString name;
    QString protocol;
    QString host;
    int port = 0;
    QString username;
    QString start_path;
    bool passive = true;
    bool trust_host = true;

    friend bool operator==(const Bookmark &, const Bookmark &) = default;
};

class BookmarkManager {
public:
    // Files in app_data_dir(); throws Error when that folder cannot be made.
    BookmarkManager();
    // Files in the given folder.
    explicit BookmarkManager(const QString &folder);

    // Reads the bookmarks file into `data`. A file that is not JSON is copied aside and the
    // defaults stay; a file that cannot be read at all stays untouched and is never replaced.
    void load();
    // Writes `data` to the bookmarks file; throws Error on failure (the old file stays), and
    // when the file was there but could not be read.
    void flush();

    // Every valid item, sorted by case-folded name; equal names keep their file order.
    QList<Bookmark> all() const;
    std::optional<Bookmark> get(const QString &id) const;
    // Trimmed, case-folded match; nothing for an empty or blank name.
    std::optional<Bookmark> get_by_name(const QString &name) const;

    // Stores the bookmark (replacing the one with the same id or the same name) as the
    // last one, writes the file, then stores or forgets its password. Throws Error when a
    // file cannot be written; the bookmark is written before the password is handled.
    void save(const Bookmark &bookmark, const QString &password, bool remember_password);
    // The stored password, or the empty text. An entry in the fallback file is the newer
    // one: it is only written when the credential store could not take the password.
    QString password(const QString &id) const;
    // Removes the bookmark and its stored password (`delete`, a keyword in C++).
    void remove(const QString &id);

    QString last_id() const;
    bool auto_connect() const;
    void set_auto_connect(bool value);

    const QString path;
    const QString fallback_credentials_path;
    const QString fallback_key_path;
    // The bookmarks document in memory.
    nlohmann::ordered_json data;
    // Where the store says what the user should know (a key file made anew, passwords that
    // can no longer be read); the window passes it to its log. Defaults to qWarning.
    std::function<void(const QString &)> warn;

private:
    QString backup_path() const;
    // The bookmarks file exists but could not be read: a save would destroy it.
    bool unreadable_ = false;
    QString broken_path() const;

    QByteArray _fernet_key() const;
    struct FallbackMapping {
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        bool damaged = false;  // a file is there but is not a usable mapping
    };
    FallbackMapping _fallback_load() const;
    void _fallback_flush(const nlohmann::ordered_json &map) const;
    void _fallback_set(const QString &id, const QString &password) const;
    QString _fallback_get(const QString &id) const;
    void _fallback_delete(const QString &id) const;
};

// The document text as written to disk: two-space indent, one key or element per line,
// non-ASCII as is, no line end after the last brace.
QByteArray bookmark_json_text(const nlohmann::ordered_json &value);

}  // namespace kelvarin
