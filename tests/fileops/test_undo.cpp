// Taking file operations back and doing them again, on real folders, a real Recycle Bin
// under a test home and a real notes database.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

#include "fileops/file_operations.h"
#include "fileops/multi_rename.h"
#include "fileops/notes_database.h"
#include "fileops/trash.h"
#include "fileops/undo_history.h"

using namespace kelvarin;

// Lets GoogleTest print QString values in failure messages as quoted text instead of raw bytes, so
// a mismatched path or message can be read directly.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Creates the parent folders first, so one call can write a nested path such as src/Dir/sub/x.txt.
// An ASSERT failure here returns only from this helper, not from the calling test.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    // A short write counts as a failure, so later content comparisons never run against a
    // truncated file.
    ASSERT_EQ(f.write(data), data.size());
}

// Each test gets a fresh temporary root holding appdata, home, work/src and work/dst, with the
// environment pointed at it and a notes database beside the work folder.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The canonical path resolves any symbolic link in the temporary location, so paths built
        // from root compare equal as strings to resolved paths.
        root = QFileInfo(tmp.path()).canonicalFilePath();
        for (const char *d : {"appdata", "home", "work/src", "work/dst"})
            ASSERT_TRUE(QDir(root).mkpath(d));
        // With HOME redirected and XDG_DATA_HOME unset, the freedesktop data folder falls back
        // under the test home, so trash and app data land inside the temporary root.
        qputenv("LOCALAPPDATA", QFile::encodeName(root + "/appdata"));
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qunsetenv("XDG_DATA_HOME");
        work = root + "/work";
        src = work + "/src";
        dst = work + "/dst";
        // The database lives in root, outside work, so snapshot() never lists it as an item.
        notes = std::make_shared<NotesDatabase>(root + "/notes.db");
    }

    // Every item under the work folder with its content (files) and its note, so that a
    // comparison shows names, contents and notes at once.
    std::map<QString, QString> snapshot()
    {
        std::map<QString, QString> items;
        // Hidden entries and all subfolders are included, so a leftover dot file or a nested item
        // also makes two snapshots differ.
        QDirIterator it(work, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // Folders get a marker rather than empty content, so an empty folder and an empty file
            // never compare equal.
            QString value = info.isDir() ? QStringLiteral("<dir>") : QString();
            if (!info.isDir()) {
                QFile f(path);
                value = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<unreadable>");
            }
            // The note is looked up under the item's current path, so moving a file without its
            // note changes the snapshot.
            const QString note = notes->get(path);
            if (!note.isEmpty())
                value += QStringLiteral(" | note: ") + note;
            // Keys are relative to work, for example "/src/a.txt". Because std::map orders them,
            // the comparison ignores the order the iterator visits entries in.
            items[path.mid(work.size())] = value;
        }
        return items;
    }

    QTemporaryDir tmp;
    QString root, work, src, dst;
    std::shared_ptr<NotesDatabase> notes;
};

TEST_F(UndoTest, EachKindOfOperationComesBackAndGoesAgainWithNamesContentsAndNotes)
{
    // Each case pairs a label for SCOPED_TRACE with a lambda that acts on the freshly built tree
    // and returns the record to undo.
    struct Case {
        const char *name;
        std::function<UndoRecord()> operate;
    };
    const std::vector<Case> cases = {
        {"rename", [&] {
             const ActionResult r = rename_one(src + "/a.txt", "b.txt", notes.get());
             EXPECT_FALSE(r.error) << r.error.value_or("").toStdString();
             // The record pairs the old full path with the new one that rename_one reports.
             return rename_record({src + "/a.txt"}, {r.new_path});
         }},
        {"multi-rename swapping names", [&] {
             // Swapping a.txt and Dir means each name is still taken when the other is renamed.
             // Notes follow through the callback, which receives the list of moves.
             const RenameOutcome r = run_rename_many({src + "/a.txt", src + "/Dir"}, {"Dir", "a.txt"},
                                                     [&](const auto &moves) { notes->move_many(moves); });
             EXPECT_FALSE(r.error) << r.error.value_or("").toStdString();
             return rename_record(r.from, r.to);
         }},
        {"paste copy", [&] {
             const FileopDone d = run_paste(PasteJob{{src + "/a.txt", src + "/Dir"}, dst, CLIPBOARD_COPY, {}}, notes.get());
             EXPECT_TRUE(d.errors.isEmpty());
             return d.undo;
         }},
        {"paste copy into the same folder", [&] {
             // Pasting into the source folder finds a.txt already there, so the copy takes the
             // first free numbered name.
             const FileopDone d = run_paste(PasteJob{{src + "/a.txt"}, src, CLIPBOARD_COPY, {}}, notes.get());
             EXPECT_EQ(d.placed, QStringList{src + "/a - Copy 1.txt"});
             return d.undo;
         }},
        {"paste move", [&] {
             const FileopDone d = run_paste(PasteJob{{src + "/a.txt", src + "/Dir"}, dst, CLIPBOARD_CUT, {}}, notes.get());
             EXPECT_TRUE(d.errors.isEmpty());
             return d.undo;
         }},
        {"new folder", [&] {
             const ActionResult r = create_folder(dst, "Baru");
             EXPECT_TRUE(r.changed);
             return create_record(r.new_path);
         }},
        {"new file", [&] {
             const ActionResult r = create_text_file(dst, "dokumen-baru.txt");
             EXPECT_TRUE(r.changed);
             return create_record(r.new_path);
         }},
        {"move to the Recycle Bin", [&] {
             const TrashOutcome t = run_trash({src + "/a.txt", src + "/Dir"});
             EXPECT_TRUE(t.errors.isEmpty());
             return trash_record(t.trashed);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rebuilds the same tree and notes from scratch, so one case's results never
        // reach the next one's before-snapshot.
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(src) && QDir().mkpath(dst));
        write_file(src + "/a.txt", "isi a");
        write_file(src + "/Dir/sub/x.txt", "isi x");
        notes->set(src + "/a.txt", "catatan a");
        notes->set(src + "/Dir", "catatan Dir");
        const auto before = snapshot();

        const UndoRecord record = c.operate();
        ASSERT_FALSE(record.items.empty());
        const auto after = snapshot();
        // The operation must visibly change names, contents or notes. Otherwise the undo and redo
        // comparisons below would pass without proving anything.
        ASSERT_NE(before, after);

        // Twice round: what the redo leaves can be undone again.
        UndoRecord done = record;
        // Round one undoes the original record. Round two undoes the record the redo returned,
        // which shows each outcome's done record can drive the opposite step.
        for (int round = 0; round < 2; ++round) {
            const UndoOutcome undone = run_undo(done, notes.get());
            EXPECT_TRUE(undone.failures.isEmpty()) << undone.failures.join('\n').toStdString();
            EXPECT_EQ(snapshot(), before);
            // The redo is fed the record produced by the undo, not the original record.
            const UndoOutcome redone = run_redo(undone.done, notes.get());
            EXPECT_TRUE(redone.failures.isEmpty()) << redone.failures.join('\n').toStdString();
            EXPECT_EQ(snapshot(), after);
            done = redone.done;
        }
    }
}

TEST_F(UndoTest, AnUndoThatCannotBeDoneWholeDoesTheRestAndNamesWhatItLeft)
{
    write_file(src + "/one.txt", "1");
    write_file(src + "/two.txt", "2");
    notes->set(src + "/two.txt", "catatan dua");
    // Both files move to dst, and only two.txt carries a note.
    const FileopDone moved = run_paste(PasteJob{{src + "/one.txt", src + "/two.txt"}, dst, CLIPBOARD_CUT, {}}, notes.get());
    ASSERT_EQ(moved.placed.size(), 2);
    // Since the move: a new item took one's old name.
    write_file(src + "/one.txt", "baru");

    // The blocked item is reported by its current dst path. two.txt still goes back, note
    // included.
    const UndoOutcome outcome = run_undo(moved.undo, notes.get());
    EXPECT_EQ(outcome.failures, QStringList{dst + "/one.txt: Nama tujuan sudah ada."});
    // The summary counts the one item moved back out of the two recorded.
    EXPECT_EQ(undo_done_text(outcome), "Diurungkan sebagian: pindah 1 dari 2 item.");
    EXPECT_TRUE(undo_failure_text(outcome, 10).endsWith(dst + "/one.txt: Nama tujuan sudah ada."));
    QFile newer(src + "/one.txt");
    ASSERT_TRUE(newer.open(QIODevice::ReadOnly));
    // The file that took the old name keeps its content, so nothing was overwritten.
    EXPECT_EQ(newer.readAll(), "baru");
    EXPECT_TRUE(QFileInfo::exists(dst + "/one.txt"));
    EXPECT_TRUE(QFileInfo::exists(src + "/two.txt"));
    EXPECT_EQ(notes->get(src + "/two.txt"), "catatan dua");
    // The redo side holds only what was undone.
    ASSERT_EQ(outcome.done.items.size(), 1u);
    EXPECT_EQ(outcome.done.items[0].to, dst + "/two.txt");
}

TEST_F(UndoTest, ItemsThatChangedOrWhoseNameWasTakenAreLeftAsTheyAre)
{
    // A copy edited since: it is not sent to the bin. A copied folder that only got new
    // contents still goes.
    write_file(src + "/f.txt", "asli");
    write_file(src + "/D/in.txt", "d");
    // A null notes database is accepted, and the copy and undo work on files alone.
    const FileopDone copied = run_paste(PasteJob{{src + "/f.txt", src + "/D"}, dst, CLIPBOARD_COPY, {}}, nullptr);
    ASSERT_EQ(copied.placed.size(), 2);
    write_file(dst + "/f.txt", "diubah sejak");
    write_file(dst + "/D/more.txt", "m");
    // The edited copy f.txt is kept and reported. D is removed even though more.txt was added to
    // it.
    const UndoOutcome copy_undo = run_undo(copied.undo, nullptr);
    EXPECT_EQ(copy_undo.failures,
              QStringList{dst + "/f.txt: Item sudah berubah atau diganti sejak operasi itu."});
    EXPECT_TRUE(QFileInfo::exists(dst + "/f.txt"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/D"));

    // An item in the bin whose old name is taken again stays in the bin.
    write_file(src + "/g.txt", "g");
    // The bin entry is kept both as the item and as its info file. Both are checked after the
    // failed restore.
    const TrashOutcome trashed = run_trash({src + "/g.txt"});
    ASSERT_EQ(trashed.trashed.size(), 1u);
    // The replacement file takes g.txt's old name, which blocks the restore.
    write_file(src + "/g.txt", "pengganti");
    const UndoOutcome trash_undo = run_undo(trash_record(trashed.trashed), nullptr);
    EXPECT_EQ(trash_undo.failures, QStringList{src + "/g.txt: Nama tujuan sudah ada."});
    EXPECT_TRUE(QFileInfo::exists(trashed.trashed[0].in_bin));
    EXPECT_TRUE(QFileInfo::exists(trashed.trashed[0].info));

    // A rename whose item is gone; the other renamed item still goes back.
    write_file(src + "/r1.txt", "1");
    write_file(src + "/r2.txt", "2");
    // An empty callback is passed, so no notes are moved.
    const RenameOutcome renamed = run_rename_many({src + "/r1.txt", src + "/r2.txt"}, {"s1.txt", "s2.txt"}, {});
    ASSERT_FALSE(renamed.error);
    ASSERT_TRUE(QFile::remove(src + "/s1.txt"));
    const UndoOutcome rename_undo = run_undo(rename_record(renamed.from, renamed.to), nullptr);
    // The missing s1.txt is reported under its renamed path, and s2.txt still returns to r2.txt.
    EXPECT_EQ(rename_undo.failures, QStringList{src + "/s1.txt: Item tidak lagi ada."});
    EXPECT_TRUE(QFileInfo::exists(src + "/r2.txt"));
}

TEST_F(UndoTest, HistoryKeepsTheNewestAndANewOperationEndsTheRedoSide)
{
    // The history keeps at most 20 undo records.
    UndoHistory history(20);
    const auto record = [](int n) {
        // Each record holds one Create item whose target is n as text, which lets the assertions
        // identify records by number.
        return UndoRecord{UndoKind::Create, {{QString(), QString::number(n), std::nullopt, {}}}};
    };
    // A record with no items is dropped, so there is still nothing to undo.
    history.record(UndoRecord{UndoKind::Copy, {}});  // nothing placed: nothing to undo
    EXPECT_FALSE(history.can_undo());
    // Recording 25 records under a limit of 20 keeps records 5 to 24.
    for (int n = 0; n < 25; ++n)
        history.record(record(n));
    EXPECT_EQ(history.undo_size(), 20);

    // take_undo pops the newest record. undone() moves it to the redo side, and redone() puts it
    // back on the undo side.
    auto newest = history.take_undo();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->items[0].to, "24");
    history.undone(*newest);
    ASSERT_TRUE(history.can_redo());
    auto again = history.take_redo();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items[0].to, "24");
    history.redone(*again);
    EXPECT_EQ(history.take_undo()->items[0].to, "24");
    history.undone(record(24));
    // A new record clears the redo side. With 5 to 23 left (19 records), adding 99 makes 20, so
    // nothing more falls off.
    history.record(record(99));
    EXPECT_FALSE(history.can_redo());
    EXPECT_EQ(history.take_undo()->items[0].to, "99");
    // The oldest that fell off the limit never comes back.
    for (int n = 23; n >= 6; --n)
        EXPECT_EQ(history.take_undo()->items[0].to, QString::number(n));
    EXPECT_EQ(history.take_undo()->items[0].to, "5");
    EXPECT_FALSE(history.can_undo());
}

// Stops once the copy has finished `limit` files: deterministic, without any clock.
struct StopAfterFiles : PasteProgress {
    StopAfterFiles(qint64 total, qint64 limit) : PasteProgress(total), limit(limit) {}
    bool stop_requested() const override { return files.load() >= limit; }
    const qint64 limit;
};

TEST_F(UndoTest, AStoppedPasteLeavesNoPartFileNoHalfItemAndCountsWhatWasDone)
{
    write_file(src + "/a.txt", "a");
    for (int i = 0; i < 20; ++i)
        write_file(src + QStringLiteral("/big/f%1.txt").arg(i), QByteArray(1000, 'b'));
    write_file(src + "/c.txt", "c");
    // One file of a.txt, five of big/: big stops half-way.
    StopAfterFiles progress(3, 6);
    const FileopDone done =
        run_paste(PasteJob{{src + "/a.txt", src + "/big", src + "/c.txt"}, dst, CLIPBOARD_COPY, {}}, nullptr, &progress);
    EXPECT_TRUE(done.stopped);
    EXPECT_EQ(done.message, "Dihentikan: 1 dari 3 item selesai.");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    // The half-copied big folder is gone and c.txt never started, so only a.txt remains.
    EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a.txt"});
    EXPECT_EQ(progress.items.load(), 1);
    // The five big files of 1000 bytes still count, plus one byte for a.txt, giving at least 5001.
    EXPECT_GE(progress.bytes.load(), 1 + 5 * 1000);
    ASSERT_EQ(done.undo.items.size(), 1u);
    EXPECT_EQ(done.undo.items[0].to, dst + "/a.txt");

    // A large file stops within itself and leaves neither a part file nor a name.
    write_file(src + "/huge.bin", QByteArray(40 << 20, 'h'));
    struct StopAfterBytes : PasteProgress {
        using PasteProgress::PasteProgress;
        // Any counted byte requests a stop, so the stop arrives partway through the single large
        // file.
        bool stop_requested() const override { return bytes.load() > 0; }
    } mid_file(1);
    const FileopDone cut_short = run_paste(PasteJob{{src + "/huge.bin"}, dst, CLIPBOARD_COPY, {}}, nullptr, &mid_file);
    EXPECT_EQ(cut_short.message, "Dihentikan: 0 dari 1 item selesai.");
    // Neither huge.bin nor any partial file is left beside a.txt.
    EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"a.txt"});
}

TEST(UndoTexts, ProgressAndResults)
{
    EXPECT_EQ(undo_progress_text(false, 2, 5), "Mengurungkan: 2 / 5 item ...");
    EXPECT_EQ(undo_progress_text(true, 2, 5), "Mengulangi: 2 / 5 item ...");
    UndoOutcome outcome;
    outcome.redo = true;
    outcome.kind = UndoKind::Trash;
    outcome.total = 2;
    // With done equal to total, the text takes the complete form, not the partial form used when
    // only some items finished.
    outcome.done.items.resize(2);
    EXPECT_EQ(undo_done_text(outcome), "Diulangi: hapus ke Recycle Bin 2 item.");
    // The expected rate, 2048 bytes over 2.0, gives 1024 per second, shown as 1.0 KB/s.
    EXPECT_EQ(paste_progress_text(1, 3, 40, 2048, 2.0), "Menempel: 1 / 3 item, 40 file, 2.0 KB (1.0 KB/s) ...");
}

}  // namespace
