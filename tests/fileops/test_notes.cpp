#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "files/error.h"
#include "files/natural_key.h"
#include "fileops/notes_database.h"

using namespace kelvarin;

// Readable values in failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

void write_file(const QString &path, const QByteArray &data = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Rows of the notes table read through a connection of its own.
struct Row {
    QString path, note, updated_at;
};
std::vector<Row> table_rows(const QString &db_path)
{
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT path, note, updated_at FROM notes ORDER BY path", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c))); };
        rows.push_back({text(0), text(1), text(2)});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

class NotesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QFileInfo(tmp.path()).canonicalFilePath();
        ASSERT_TRUE(QDir(root).mkpath("appdata"));
        ASSERT_TRUE(QDir(root).mkpath("home"));
        ASSERT_TRUE(QDir(root).mkpath("files"));
        qputenv("LOCALAPPDATA", QFile::encodeName(root + "/appdata"));
        qputenv("HOME", QFile::encodeName(root + "/home"));
        files = root + "/files";
    }

    QTemporaryDir tmp;
    QString root;
    QString files;
};

TEST_F(NotesTest, OpensNotesDbInDataFolderWithTheTable)
{
    {
        NotesDatabase db;
        EXPECT_EQ(db.db_path(), root + "/appdata/Kelvarin/notes.db");
        EXPECT_TRUE(QFileInfo::exists(db.db_path()));
    }
    // The table as declared: columns, types, constraints and default.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(root + "/appdata/Kelvarin/notes.db").constData(), &raw,
                              SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA table_info(notes)", -1, &stmt, nullptr), SQLITE_OK);
    QStringList columns;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int c) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
            return t ? QString::fromUtf8(t) : QStringLiteral("NULL");
        };
        columns << QStringLiteral("%1 %2 notnull=%3 default=%4 pk=%5")
                       .arg(text(1), text(2), text(3), text(4), text(5));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    EXPECT_EQ(columns, QStringList({"path TEXT notnull=0 default=NULL pk=1",
                                    "note TEXT notnull=1 default='' pk=0",
                                    "updated_at TEXT notnull=1 default=NULL pk=0"}));
}

TEST_F(NotesTest, EmptyLocalAppDataUsesHomeAndFailuresAreErrors)
{
    qputenv("LOCALAPPDATA", "");
    {
        NotesDatabase db;
        EXPECT_EQ(db.db_path(), root + "/home/Kelvarin/notes.db");
    }
    // The data folder cannot be made where a file stands.
    write_file(root + "/blocker");
    qputenv("LOCALAPPDATA", QFile::encodeName(root + "/blocker"));
    EXPECT_THROW(NotesDatabase db, Error);

    // A file that is not a database: the error names the file.
    const QString damaged = root + "/damaged.db";
    write_file(damaged, QByteArray(4096, 'x'));
    try {
        NotesDatabase db(damaged);
        FAIL() << "a damaged database opened";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().startsWith(damaged + ": ")) << e.message().toStdString();
        EXPECT_GT(e.message().size(), damaged.size() + 2);
    }
    EXPECT_EQ(QFileInfo(damaged).size(), 4096);
}

TEST_F(NotesTest, GetSetUpsertAndTimestamp)
{
    const QString db_path = root + "/notes.db";
    NotesDatabase db(db_path);
    const QString plan = files + "/Plan.txt";
    write_file(plan);

    EXPECT_EQ(db.get(plan), QString());
    const QString text = QStringLiteral("baris satu\nbaris 'dua'; DROP TABLE notes; --\n\u00e9\U0001F600");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    db.set(plan, text);
    EXPECT_EQ(db.get(plan), text);
    db.set(plan, "kedua");
    EXPECT_EQ(db.get(plan), "kedua");

    auto rows = table_rows(db_path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, NotesDatabase::key(plan));
    EXPECT_EQ(rows[0].note, "kedua");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(rows[0].updated_at).hasMatch())
        << rows[0].updated_at.toStdString();
    const QDateTime written = QDateTime::fromString(rows[0].updated_at, "yyyy-MM-dd'T'HH:mm:ss");
    EXPECT_TRUE(written.isValid());
    EXPECT_GE(written, before.addSecs(-1));  // local time, not UTC
    EXPECT_LE(written, QDateTime::currentDateTime().addSecs(2));

    // An empty note is stored, not removed.
    db.set(plan, QString());
    rows = table_rows(db_path);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].note, QString());
    EXPECT_EQ(db.get(plan), QString());
}

TEST_F(NotesTest, KeyRules)
{
    NotesDatabase db(root + "/notes.db");
    ASSERT_TRUE(QDir(files).mkpath("Data/Sub"));
    write_file(files + "/Data/Straße.txt");
    ASSERT_TRUE(QFile::link(files + "/Data", files + "/link_to_data"));
    ASSERT_TRUE(QFile::link(files + "/Data/Straße.txt", files + "/link_to_file"));

    // Key: absolute, links resolved, full case folding.
    EXPECT_EQ(NotesDatabase::key(files + "/link_to_file"), case_fold(files + "/Data/Straße.txt"));
    EXPECT_EQ(NotesDatabase::key(files + "/DATA/STRASSE.TXT"), NotesDatabase::key(files + "/data/strasse.txt"));
    // A missing path is still absolute, with its existing part resolved.
    EXPECT_EQ(NotesDatabase::key(files + "/link_to_data/missing/../gone.txt"), case_fold(files + "/Data/gone.txt"));
    const QString saved_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(files));
    EXPECT_EQ(NotesDatabase::key("Data/Sub/"), case_fold(files + "/Data/Sub"));
    EXPECT_EQ(NotesDatabase::key("nothing-here"), case_fold(files + "/nothing-here"));
    ASSERT_TRUE(QDir::setCurrent(saved_cwd));

    // Notes reached by any spelling of the same item are one note.
    struct Case {
        QString set_path, get_path;
    };
    const Case cases[] = {
        {files + "/Data/Straße.txt", files + "/DATA/STRASSE.TXT"},
        {files + "/Data/Straße.txt", files + "/link_to_file"},
        {files + "/link_to_data/Sub", files + "/data/sub/"},
        {files + "/Data/./Sub/../Straße.txt", files + "/link_to_data/strasse.txt"},
    };
    for (const Case &c : cases) {
        const QString note = "note for " + c.set_path;
        db.set(c.set_path, note);
        EXPECT_EQ(db.get(c.get_path), note) << c.get_path.toStdString();
    }
    // The key of a folder says nothing about what is inside it.
    db.set(files + "/Data", "folder");
    EXPECT_EQ(db.get(files + "/Data/Sub/x.txt"), QString());
}

TEST_F(NotesTest, MoveRules)
{
    NotesDatabase db(root + "/notes.db");
    const QString a = files + "/a.txt", b = files + "/b.txt", c = files + "/c.txt";

    db.set(a, "catatan a");
    db.move(a, b);
    EXPECT_EQ(db.get(b), "catatan a");
    EXPECT_EQ(db.get(a), QString());

    // Onto a path with its own note: replaced by the moved one.
    db.set(c, "catatan c");
    db.set(a, "baru a");
    db.move(a, c);
    EXPECT_EQ(db.get(c), "baru a");

    // No note at the old path: the new path keeps its note.
    db.move(files + "/none.txt", c);
    EXPECT_EQ(db.get(c), "baru a");

    // Old and new differ only in case: one key, the note stays.
    db.move(files + "/C.TXT", c);
    EXPECT_EQ(db.get(c), "baru a");
    EXPECT_EQ(table_rows(root + "/notes.db").size(), 2u);
}

TEST_F(NotesTest, MoveManyMovesAsOneWithTheKeysOfMove)
{
    NotesDatabase db(root + "/notes.db");
    ASSERT_TRUE(QDir(files).mkpath("Real/Sub"));
    ASSERT_TRUE(QFile::link(files + "/Real", files + "/link"));
    write_file(files + "/Real/target.txt");
    ASSERT_TRUE(QFile::link(files + "/Real/target.txt", files + "/Real/to-target.txt"));
    const QString real = files + "/Real";
    db.set(real + "/a.txt", "A");
    db.set(real + "/b.txt", "B");
    db.set(real + "/Sub", "folder");
    db.set(real + "/Sub/child.txt", "child");
    db.set(real + "/c.txt", "C");
    db.set(real + "/kept.txt", "kept");

    // Through a link to the folder and in another case; a and b swap; the folder's child
    // keeps its note under its old path, as move leaves it; a path without a note moves
    // nothing; c goes onto a link, whose note is its target's.
    db.move_many({{files + "/link/a.txt", files + "/link/b.txt"},
                  {real + "/B.TXT", real + "/a.txt"},
                  {real + "/Sub", real + "/Renamed"},
                  {real + "/none.txt", real + "/kept.txt"},
                  {real + "/c.txt", real + "/to-target.txt"}});
    EXPECT_EQ(db.get(real + "/b.txt"), "A");
    EXPECT_EQ(db.get(real + "/a.txt"), "B");
    EXPECT_EQ(db.get(real + "/Renamed"), "folder");
    EXPECT_EQ(db.get(real + "/Sub"), QString());
    EXPECT_EQ(db.get(real + "/Sub/child.txt"), "child");
    EXPECT_EQ(db.get(real + "/kept.txt"), "kept");
    EXPECT_EQ(db.get(real + "/target.txt"), "C");
    EXPECT_EQ(db.get(real + "/c.txt"), QString());
    EXPECT_EQ(table_rows(root + "/notes.db").size(), 6u);

    // A failure changes nothing: a closed database.
    db.close();
    EXPECT_THROW(db.move_many({{real + "/a.txt", real + "/x.txt"}}), Error);
    NotesDatabase again(root + "/notes.db");
    EXPECT_EQ(again.get(real + "/a.txt"), "B");
}

TEST_F(NotesTest, SurvivesReopenAndRefusesUseAfterClose)
{
    const QString db_path = root + "/notes.db";
    const QString item = files + "/x";
    {
        NotesDatabase db(db_path);
        db.set(item, "tetap");
        db.close();
        db.close();
        try {
            db.get(item);
            FAIL() << "get after close";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), "Database catatan sudah ditutup.");
        }
        EXPECT_THROW(db.set(item, "x"), Error);
        EXPECT_THROW(db.move(item, item + "2"), Error);
    }
    NotesDatabase again(db_path);
    EXPECT_EQ(again.get(item), "tetap");
}

TEST_F(NotesTest, SharedConnectionFromTwoThreads)
{
    auto db = std::make_shared<NotesDatabase>(root + "/notes.db");
    constexpr int kCount = 50;
    std::atomic<int> failures{0};
    // One thread writes and reads its own notes, the other keeps moving a note along a
    // chain of paths (as a paste worker does) while writing notes of its own.
    std::thread writer([&] {
        try {
            for (int i = 0; i < kCount; ++i) {
                const QString p = files + QStringLiteral("/w%1").arg(i);
                db->set(p, QString::number(i));
                if (db->get(p) != QString::number(i))
                    ++failures;
            }
        } catch (const Error &) {
            ++failures;
        }
    });
    std::thread mover([&] {
        try {
            db->set(files + "/m0", "berjalan");
            for (int i = 0; i < kCount; ++i) {
                db->move(files + QStringLiteral("/m%1").arg(i), files + QStringLiteral("/m%1").arg(i + 1));
                db->set(files + QStringLiteral("/v%1").arg(i), "v");
            }
        } catch (const Error &) {
            ++failures;
        }
    });
    writer.join();
    mover.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db->get(files + QStringLiteral("/m%1").arg(kCount)), "berjalan");
    EXPECT_EQ(db->get(files + "/m0"), QString());
    EXPECT_EQ(db->get(files + "/w37"), "37");
    EXPECT_EQ(table_rows(root + "/notes.db").size(), static_cast<size_t>(2 * kCount + 1));
}

}  // namespace
