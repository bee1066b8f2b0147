#pragma once
// Saved connections of the remote window and their passwords.
//
// The bookmarks live in one JSON document in the per-user data folder; passwords go to the
// operating system's credential store under the bookmark's id, and only when that store
// cannot take them into a local file of Fernet tokens. BookmarkManager is for the GUI
// thread; PasswordStore and PasswordQueue let a window ask for passwords off that thread.
#include <QList>
#include <QString>
#include <functional>
#include <memory>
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
    // SFTP login by key. Kept beside the items (under "sftp_login", by id), not in them: a
    // build that knows only the nine fields skips an item with other keys, but keeps and
    // ignores a top-level key, so the bookmark still works there with its password.
    QString key_file;
    bool use_agent = false;

    friend bool operator==(const Bookmark &, const Bookmark &) = default;
};

// Connections a transfer of many files uses unless the user chose otherwise, and the most.
inline constexpr int DEFAULT_TRANSFER_STREAMS = 4;
inline constexpr int MAX_TRANSFER_STREAMS = 8;

// The credential store account of a bookmark's key passphrase, stored like its password.
QString key_passphrase_account(const QString &id);

// The password half of the store. It holds paths only, so a copy works on any thread;
// calls that touch the same files must not overlap (PasswordQueue runs them in order).
class PasswordStore {
public:
    PasswordStore(QString credentials_path, QString key_path,
                  std::function<void(const QString &)> warn = {});

    // Stores the password (remember) or forgets it. Throws Error when the fallback file
    // cannot be written.
    void store(const QString &id, const QString &password, bool remember) const;
    // The stored password, or the empty text. An entry in the fallback file is the newer
    // one: it is only written when the credential store could not take the password.
    QString password(const QString &id) const;
    // Forgets the stored password. Throws Error when the fallback file cannot be written.
    void forget(const QString &id) const;

    QString credentials_path;
    QString key_path;
    std::function<void(const QString &)> warn;

private:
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
    // The bookmark half of save(): the document only, no password handled.
    void save_record(const Bookmark &bookmark);
    // The stored password, or the empty text (see PasswordStore::password).
    QString password(const QString &id) const;
    // Removes the bookmark and its stored password (`delete`, a keyword in C++).
    void remove(const QString &id);
    // The bookmark half of remove(): the document only, the password stays.
    void remove_record(const QString &id);
    // The password files of this store, with its warning sink, as a value for a worker.
    PasswordStore passwords() const;

    QString last_id() const;
    bool auto_connect() const;
    void set_auto_connect(bool value);
    // Connections a transfer of many files may use, the window's own included: 1 to 8,
    // 4 when unset or unreadable.
    int transfer_streams() const;
    void set_transfer_streams(int value);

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
};

// The password calls of one window, run one after another on a thread of their own: a
// keyring that does not answer holds this queue, never the caller. Each call returns its
// request number; results are taken by polling. A read still waiting when a newer read
// is asked is skipped (no result comes for it). Destroying the queue drops every result
// still to come, but stores and forgets already asked still run.
class PasswordQueue {
public:
    struct Result {
        enum Kind { Read, Store, Forget };
        quint64 request = 0;
        Kind kind = Read;
        QString id;
        QString password;              // Read: the stored password, or empty
        std::optional<QString> error;  // Store, Forget: why it failed
    };

    explicit PasswordQueue(PasswordStore store);
    ~PasswordQueue();
    PasswordQueue(const PasswordQueue &) = delete;
    PasswordQueue &operator=(const PasswordQueue &) = delete;

    quint64 read(const QString &id);
    quint64 store(const QString &id, const QString &password, bool remember);
    // Stores under `id` whatever is stored under `source` when the job runs: for a form
    // whose password was still being read when it was saved.
    quint64 store_copy(const QString &id, const QString &source, bool remember);
    quint64 forget(const QString &id);
    // True while any job is queued or running.
    bool pending() const;
    // The next finished result, oldest first.
    std::optional<Result> take();

    struct Shared;

private:
    quint64 push(Result::Kind kind, const QString &id, const QString &password, const QString &source,
                 bool remember);
    std::shared_ptr<Shared> shared_;
};

// The document text as written to disk: two-space indent, one key or element per line,
// non-ASCII as is, no line end after the last brace.
QByteArray bookmark_json_text(const nlohmann::ordered_json &value);

}  // namespace kelvarin
