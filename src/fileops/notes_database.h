#pragma once
// One free-text note per local file or folder, kept in "notes.db" in the data folder.
// One SQLite connection serves the GUI thread and paste workers alike; every operation
// holds the one lock for all of its database work. Hold it by std::shared_ptr so that a
// worker may outlive the window.
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

struct sqlite3;

namespace kelvarin {

class NotesDatabase {
public:
    // Opens (or creates) "notes.db" in app_data_dir(). Throws Error when the folder or
    // the database cannot be opened.
    NotesDatabase();
    // Opens (or creates) the database at db_path. Throws Error on failure.
    explicit NotesDatabase(const QString &db_path);
    ~NotesDatabase();

    NotesDatabase(const NotesDatabase &) = delete;
    NotesDatabase &operator=(const NotesDatabase &) = delete;

    // The key a path's note is stored under: the absolute path with symbolic links
    // resolved as far as they exist, case-folded, so that paths differing only in case
    // share one note and a note reached through a link belongs to the link's target.
    static QString key(const QString &path);

    // The note of the path, or an empty text when it has none. Throws Error.
    QString get(const QString &path);
    // Stores the note (an empty text too) with the current local time. Throws Error.
    void set(const QString &path, const QString &note);
    // Moves the note of old_path, if it has one, to new_path, replacing any note there.
    // Without a note at old_path nothing changes. Throws Error.
    void move(const QString &old_path, const QString &new_path);
    // Moves the notes of many items in one transaction, after the items themselves moved,
    // as if every item moved at once, so names may be swapped among them; each pair is
    // (old path, new path) as for move, except that an old path is never resolved further
    // than its folder (another item may stand there now). The folders are resolved once
    // each, not once per item. Throws Error; then nothing has changed.
    void move_many(const std::vector<std::pair<QString, QString>> &moves);
    // Closes the connection; later calls throw Error. Closing twice is harmless.
    void close();

    const QString &db_path() const { return db_path_; }

private:
    void open();
    [[noreturn]] void fail_locked();

    QString db_path_;
    sqlite3 *connection_ = nullptr;
    std::mutex lock_;
};

}  // namespace kelvarin
