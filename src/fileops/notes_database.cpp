/*
 * Stores one free-text note per path in a SQLite table, keyed by key(), which turns any spelling
 * of a path into one absolute, link-resolved, case-folded text. get, set, move and move_many
 * compute their keys before taking lock_, then check connection_, and do all of their statements
 * under that lock. Writes run inside BEGIN IMMEDIATE transactions held by a Transaction guard, so
 * a thrown Error rolls them back. Statement and Transaction are scope guards that finalize
 * statements and roll back on every exit, including the throws from fail_locked(). open() runs in
 * the constructor, and close() leaves connection_ null so that later calls throw kClosed.
 */
#include "fileops/notes_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <filesystem>
#include <sqlite3.h>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/os_support.h"
#include "fileops/fileops_platform.h"
#include "files/natural_key.h"

namespace kelvarin {

namespace fs = std::filesystem;

namespace {

// Thrown by get, set, move and move_many once close() has run.
const QString kClosed = QStringLiteral("Database catatan sudah ditutup.");

// Local time to the second, with no zone; text in this fixed-width shape sorts in time order.
QString now_text()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// One prepared statement, finalized on every path out.
class Statement {
public:
    // On failure stmt_ stays null, so ok() reports it; sqlite3_finalize accepts null, so the
    // destructor is harmless then too.
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt_ != nullptr; }

    bool bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // when bind returns.
        return sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }

    int step() { return sqlite3_step(stmt_); }
    // Ready for the next binding and step.
    void reset()
    {
        // sqlite3_reset alone keeps the earlier bindings; clearing them as well makes each reuse
        // start with every parameter NULL.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    QString column_text(int column)
    {
        // The byte count is read after the text pointer, the order SQLite asks for; a NULL column
        // gives a null pointer and so an empty QString.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return data ? QString::fromUtf8(data, size) : QString();
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// Rolls back unless committed, so an error never leaves a transaction open.
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : db_(db) {}
    // Rolls back only a transaction this guard began and did not commit; a failed COMMIT also
    // leaves done_ false, so it is rolled back here.
    ~Transaction()
    {
        if (begun_ && !done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Writers pass "BEGIN IMMEDIATE" to take the write lock at the start, where the busy timeout
    // can wait for it.
    bool begin(const char *sql = "BEGIN")
    {
        begun_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        return begun_;
    }
    bool commit()
    {
        done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return done_;
    }

private:
    sqlite3 *db_;
    bool begun_ = false;
    bool done_ = false;
};

// Inserts the row, or for a path already stored replaces its note and time; set, move and
// move_many all use it.
const char *const kUpsert =
    "INSERT INTO notes (path, note, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(path) DO UPDATE SET note = excluded.note, updated_at = excluded.updated_at";

}  // namespace

NotesDatabase::NotesDatabase() : NotesDatabase(QDir(app_data_dir()).filePath(QStringLiteral("notes.db")))
{
}

NotesDatabase::NotesDatabase(const QString &db_path) : db_path_(db_path)
{
    open();
}

NotesDatabase::~NotesDatabase()
{
    close();
}

void NotesDatabase::open()
{
    const QByteArray name = c_library_path(db_path_);
    // FULLMUTEX serializes calls on the connection; lock_ still keeps each operation's statements
    // together.
    const int rc = sqlite3_open_v2(name.constData(), &connection_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    // Closes any half-open handle before throwing, so a failed constructor keeps no connection;
    // sqlite3_close_v2 on null does nothing.
    auto failure = [this](const QString &reason) {
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
        throw Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(db_path_), reason));
    };
    // sqlite3_open_v2 leaves the handle null only when memory runs out; otherwise the handle
    // carries the error text.
    if (rc != SQLITE_OK)
        failure(connection_ ? QString::fromUtf8(sqlite3_errmsg(connection_)) : QStringLiteral("out of memory"));
    // Another instance of the program may hold the file for a moment.
    sqlite3_busy_timeout(connection_, 5000);
    QString reason;
    bool ok = false;
    {
        // The Transaction has a scope of its own so that any rollback happens before failure()
        // closes the connection, and reason is read inside it, before the rollback can replace the
        // error text.
        Transaction tx(connection_);
        ok = tx.begin() &&
                        sqlite3_exec(connection_,
                                     "CREATE TABLE IF NOT EXISTS notes ("
                                     "path TEXT PRIMARY KEY, "
                                     "note TEXT NOT NULL DEFAULT '', "
                                     "updated_at TEXT NOT NULL)",
                                     nullptr, nullptr, nullptr) == SQLITE_OK &&
                        tx.commit();
        if (!ok)
            reason = QString::fromUtf8(sqlite3_errmsg(connection_));
    }
    if (!ok)
        failure(reason);
}

// Called only with lock_ held and an open connection, so the text read is the one the failing call
// left.
void NotesDatabase::fail_locked()
{
    throw Error(QString::fromUtf8(sqlite3_errmsg(connection_)));
}

QString NotesDatabase::key(const QString &path)
{
    std::error_code ec;
    // Each step falls back instead of failing: a path that can't be made absolute is used as
    // given, and when weakly_canonical fails the path is only normalized lexically.
    fs::path absolute = fs::absolute(fsops::to_fs_path(path), ec);
    if (ec)
        absolute = fsops::to_fs_path(path);
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        resolved = absolute.lexically_normal();
    // "/a/b/" and "/a/b" are one item.
    QString text = QDir::toNativeSeparators(fsops::from_fs_path(resolved));
    const QChar sep = QDir::separator();
    // A root keeps its separator: "/" has size 1 and "C:\" is size 3 with a colon, so both stop
    // the loop.
    while (text.size() > 1 && text.endsWith(sep) && !(text.size() == 3 && text[1] == QLatin1Char(':')))
        text.chop(1);
    return case_fold(text);
}

QString NotesDatabase::get(const QString &path)
{
    // The key is computed before locking because it touches only the file system.
    const QString k = key(path);
    std::lock_guard guard(lock_);
    if (!connection_)
        throw Error(kClosed);
    Statement stmt(connection_, "SELECT note FROM notes WHERE path = ?1");
    if (!stmt.ok() || !stmt.bind(1, k))
        fail_locked();
    const int rc = stmt.step();
    // path is the primary key, so at most one row comes back.
    if (rc == SQLITE_ROW)
        return stmt.column_text(0);
    if (rc != SQLITE_DONE)
        fail_locked();
    // No row gives an empty text, the same result as a stored empty note.
    return QString();
}

void NotesDatabase::set(const QString &path, const QString &note)
{
    const QString k = key(path);
    std::lock_guard guard(lock_);
    if (!connection_)
        throw Error(kClosed);
    Transaction tx(connection_);
    if (!tx.begin("BEGIN IMMEDIATE"))
        fail_locked();
    Statement stmt(connection_, kUpsert);
    if (!stmt.ok() || !stmt.bind(1, k) || !stmt.bind(2, note) || !stmt.bind(3, now_text()))
        fail_locked();
    if (stmt.step() != SQLITE_DONE)
        fail_locked();
    if (!tx.commit())
        fail_locked();
}

void NotesDatabase::move(const QString &old_path, const QString &new_path)
{
    const QString old_key = key(old_path);
    // When both keys are equal, the row is deleted and written again under the same key, keeping
    // the note with a new time.
    const QString new_key = key(new_path);
    std::lock_guard guard(lock_);
    if (!connection_)
        throw Error(kClosed);
    Transaction tx(connection_);
    if (!tx.begin("BEGIN IMMEDIATE"))
        fail_locked();
    QString note;
    {
        Statement select(connection_, "SELECT note FROM notes WHERE path = ?1");
        if (!select.ok() || !select.bind(1, old_key))
            fail_locked();
        const int rc = select.step();
        if (rc == SQLITE_DONE)
            return;  // no note: the transaction rolls back having changed nothing
        if (rc != SQLITE_ROW)
            fail_locked();
        note = select.column_text(0);
    }
    {
        Statement remove(connection_, "DELETE FROM notes WHERE path = ?1");
        if (!remove.ok() || !remove.bind(1, old_key) || remove.step() != SQLITE_DONE)
            fail_locked();
    }
    {
        Statement upsert(connection_, kUpsert);
        if (!upsert.ok() || !upsert.bind(1, new_key) || !upsert.bind(2, note) ||
            !upsert.bind(3, now_text()) || upsert.step() != SQLITE_DONE)
            fail_locked();
    }
    if (!tx.commit())
        fail_locked();
}

void NotesDatabase::move_many(const std::vector<std::pair<QString, QString>> &moves)
{
    // Keys as key() makes them, with each folder resolved once: only the last component is
    // looked at per item, and only a link there needs the full resolution. The old paths
    // were left by their items: whatever stands there now (another item of a swap) is not
    // theirs to resolve.
    QHash<QString, QString> folders;
    // Builds each key from a once-resolved folder key plus the case-folded last component; for
    // example "/a/b/c.txt" looks up folder "/a/b" and appends "c.txt".
    const auto fast_key = [&folders](const QString &path, bool resolve_link) {
        const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
        const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
        // A path with no slash, one still ending in a slash after cleanPath (a root), or a new
        // path that is itself a link goes through the full key().
        if (slash < 0 || slash + 1 >= clean.size() || (resolve_link && QFileInfo(clean).isSymLink()))
            return key(path);
        // "/" and "C:/" keep their slash: without it they name something else.
        const bool root = slash == 0 || (slash == 2 && clean[1] == QLatin1Char(':'));
        const QString folder = clean.left(root ? slash + 1 : slash);
        auto it = folders.find(folder);
        if (it == folders.end()) {
            QString folder_key = key(folder);
            const QChar sep = QDir::separator();
            // A root key may already end with its separator; any other folder key gets one, so the
            // name can be appended.
            if (!folder_key.endsWith(sep))
                folder_key += sep;
            it = folders.insert(folder, folder_key);
        }
        return *it + case_fold(clean.mid(slash + 1));
    };
    std::vector<std::pair<QString, QString>> keys;
    keys.reserve(moves.size());
    for (const auto &[from, to] : moves)
        keys.emplace_back(fast_key(from, false), fast_key(to, true));

    // The keys are built before locking because building them queries the file system.
    std::lock_guard guard(lock_);
    if (!connection_)
        throw Error(kClosed);
    Transaction tx(connection_);
    if (!tx.begin("BEGIN IMMEDIATE"))
        fail_locked();
    // Prepared once and reset for each row; they are declared after tx, so they are finalized
    // before tx's destructor can roll back.
    Statement select(connection_, "SELECT note FROM notes WHERE path = ?1");
    Statement remove(connection_, "DELETE FROM notes WHERE path = ?1");
    Statement upsert(connection_, kUpsert);
    if (!select.ok() || !remove.ok() || !upsert.ok())
        fail_locked();
    // Every note is read and taken away before any is written, so a swap keeps both.
    std::vector<std::pair<const QString *, QString>> found;
    for (const auto &[from, to] : keys) {
        // A pair whose keys match is skipped, so its note is neither removed nor given a new time.
        if (from == to)
            continue;
        select.reset();
        if (!select.bind(1, from))
            fail_locked();
        const int rc = select.step();
        if (rc == SQLITE_ROW)
            found.emplace_back(&to, select.column_text(0));
        else if (rc != SQLITE_DONE)
            fail_locked();
        else
            continue;
        remove.reset();
        if (!remove.bind(1, from) || remove.step() != SQLITE_DONE)
            fail_locked();
    }
    // One time stamp for every moved note; with (a, b) and (b, a), both notes are read and deleted
    // first, then written to b and to a.
    const QString now = now_text();
    for (const auto &[to, note] : found) {
        upsert.reset();
        if (!upsert.bind(1, *to) || !upsert.bind(2, note) || !upsert.bind(3, now) ||
            upsert.step() != SQLITE_DONE)
            fail_locked();
    }
    if (!tx.commit())
        fail_locked();
}

void NotesDatabase::close()
{
    std::lock_guard guard(lock_);
    if (connection_) {
        // Null afterwards, so later operations throw kClosed and a second close does nothing.
        sqlite3_close_v2(connection_);
        connection_ = nullptr;
    }
}

}  // namespace kelvarin
