// The explorer's details panel, notes and text editor, driven through the real window
// offscreen with real files in temporary folders.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "file_preview/preview_frame.h"
#include "kelvarin/explorer_window.h"
#include "fileops/notes_database.h"

using namespace kelvarin;

namespace {

// The editor's text whenever it holds no single file. Several checks compare against it: after a
// multi-selection, after a save has relisted the folder, and after answering No to a refresh.
const QString kIdle = QStringLiteral("Editor tersedia untuk file teks berukuran kecil.");

// Resolves links and relative parts. Work folders are compared in this form because the window
// reports paths resolved the same way. For a path that does not exist, QFileInfo returns an empty
// string, so callers create the folder first.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// True only if the file opened and every byte was written. WriteOnly truncates an existing file,
// so rewriting a path resets it completely. Writing an empty array counts as success.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A failed read returns a marker rather than an empty array. A comparison against expected
// contents, even empty ones, then fails instead of passing by accident.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Answers like ScriptedPrompts, but first runs `during` while the yes/no/cancel box is
// "open", as events handled by the box's own event loop would.
class PromptsWithEvents : public ScriptedPrompts {
public:
    // Runs once: std::exchange clears it before the call. A prompt raised from inside the callback
    // therefore does not run it again.
    std::function<void()> during;
    // The callback runs before the scripted answer is taken. Work done inside it lands while the
    // caller is still waiting on the question.
    std::optional<bool> ask_yes_no_cancel(QWidget *parent, const QString &title,
                                          const QString &text) override
    {
        if (during)
            std::exchange(during, nullptr)();
        return ScriptedPrompts::ask_yes_no_cancel(parent, title, text);
    }
};

// Takes away root's right to ignore file permissions from this thread while it lives, so
// a folder without write permission refuses new files here as it does for any user.
class WithoutPermissionOverride {
public:
    // Leaves everything unchanged for a non-root user, and usable() is then true. For root it
    // reads the current capability sets. It clears the override and read-search bits only from the
    // effective set of the first data word, where both capability numbers fall below 32. The
    // permitted set is kept, so the destructor can raise them again.
    WithoutPermissionOverride()
    {
        if (::geteuid() != 0)
            return;
        // Version 3 exchanges two data structs, one per 32 capability bits, which is why saved_
        // has two elements.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        // If the read fails, active_ stays false. For root, usable() then reports false and the
        // test stops rather than running with the override still in place.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // capset acts on the calling thread. Only saves performed on this thread lose the
        // override.
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    // Restores the saved sets only when the constructor actually lowered them, so a failed
    // lowering is never "undone" with unread data.
    ~WithoutPermissionOverride()
    {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // The guarded code behaves like an ordinary user's either when not root or when root's
    // override was dropped.
    bool usable() const { return ::geteuid() != 0 || active_; }

private:
    // Filled by capget and reused unchanged by both capset calls.
    __user_cap_header_struct header_{};
    // The sets as they were before lowering, written back on destruction.
    __user_cap_data_struct saved_[2]{};
    // True only when capset succeeded; it gates the restore.
    bool active_ = false;
};

}  // namespace

// Each slot builds its own subfolder under work_ so the tests do not see each other's files. All
// windows share the environment set in initTestCase, which is why a note stored before a window
// closes is read back by the next window.
class TestExplorerDetails : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir_;
    // Becomes HOME for the whole run, from initTestCase on.
    QTemporaryDir home_dir_;
    // Parent of every folder the tests list and edit.
    QTemporaryDir work_;

    // Creates the subfolder if needed, then resolves it. The result is never empty and matches the
    // form of the window's own paths.
    QString folder(const QString &name)
    {
        const QString path = work_.filePath(name);
        QDir().mkpath(path);
        return canonical(path);
    }

    // The window is shown before use so selection, focus and key events reach real widgets. The
    // caller owns it, and resetting the pointer destroys it.
    std::unique_ptr<Kelvarin> open_window()
    {
        auto w = std::make_unique<Kelvarin>();
        w->show();
        return w;
    }

    // Shows the folder and waits until its listing holds count rows.
    static bool go(Kelvarin &w, const QString &path, int count)
    {
        // navigate returns false when the window refuses to leave, for instance after Cancel on
        // the unsaved-changes question.
        if (!w.navigate(path))
            return false;
        // Waits on the status text rather than the row count, since the listing arrives later.
        // Example: three entries in /t/sel must read "3 item di /t/sel" in native separators. A
        // count of 0 works for an empty folder.
        return QTest::qWaitFor(
            [&] {
                return w.status_var.get() ==
                       QStringLiteral("%1 item di %2").arg(count).arg(QDir::toNativeSeparators(path));
            },
            10000);
    }

    // Names are matched against the listed rows, not the disk. A file removed since the last
    // listing can still be selected.
    static bool select(Kelvarin &w, const QStringList &names)
    {
        QItemSelection selection;
        for (const QString &name : names) {
            int found = -1;
            // If two rows shared a name, the last would win. A name not listed returns false
            // before the selection is touched.
            for (int r = 0; r < w.rows->size(); ++r)
                if (w.rows->at(r).name == name)
                    found = r;
            if (found < 0)
                return false;
            selection.select(w.rows->index(found, 0), w.rows->index(found, 0));
        }
        // ClearAndSelect replaces any earlier selection, and Rows selects whole rows. Selecting
        // only the names would not change the selected rows the way a click does.
        w.tree->selectionModel()->select(
            selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Returns only after the editor has finished reading whatever the new selection made it
        // load.
        return settled(w);
    }

    // The editor reads on a worker and its text lands afterwards: waits until it is in.
    static bool settled(Kelvarin &w)
    {
        // Twenty seconds allows for the multi-megabyte file read by the large-file test.
        return QTest::qWaitFor([&] { return !w.editor_loading(); }, 20000);
    }

    // Loads the file into the editor and types text at its end.
    static void load_and_type(Kelvarin &w, const QString &name, const QString &typed)
    {
        // QVERIFY returns from this helper only. The failure is still recorded for the calling
        // test.
        QVERIFY(select(w, {name}));
        QVERIFY(w.editor_path.has_value());
        // Typing at the end turns an existing text "one" into "one typed". Later checks depend on
        // exactly that.
        w.editor->moveCursor(QTextCursor::End);
        w.editor->insertPlainText(typed);
        // A real insertion must mark the editor dirty; later guards rely on this flag.
        QVERIFY(w.editor_dirty);
    }

private slots:
    void initTestCase()
    {
        // Fails the whole run early if any temporary folder could not be made.
        QVERIFY(data_dir_.isValid() && home_dir_.isValid() && work_.isValid());
        // Both variables are set before any window exists, so anything the window stores under
        // them stays inside this run's temporary folders.
        qputenv("LOCALAPPDATA", data_dir_.path().toLocal8Bit());
        qputenv("HOME", home_dir_.path().toLocal8Bit());
    }

    // Covers every shape of selection: one file, one folder, several items, links, none, and an
    // item gone from disk. No prompt may appear at any point.
    void selection_fills_the_details_label()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("sel");
        // 1024 bytes are shown as "1.0 KB", and two such files together as "2.0 KB".
        QVERIFY(write_file(f + "/a.txt", QByteArray(1024, 'a')));
        QVERIFY(write_file(f + "/b.txt", QByteArray(1024, 'b')));
        QDir().mkpath(f + "/sub");
        auto w = open_window();
        QVERIFY(go(*w, f, 3));
        // With nothing selected, the label holds only this hint.
        QCOMPARE(w->details_label->text(), QString("Pilih file atau folder."));

        // One file: five lines, note, editor and preview, Preview tab in front.
        w->detail_tabs->setCurrentIndex(2);
        QVERIFY(select(*w, {"a.txt"}));
        const QFileInfo a(f + "/a.txt");
        // The modification time is handed to format_time in seconds as a double, from the file's
        // milliseconds divided by 1000.
        QCOMPARE(w->details_label->text(),
                 QStringLiteral("Nama: a.txt\nLokasi: %1\nJenis: TXT File\nUkuran: 1.0 KB\nDiubah: %2")
                     .arg(QDir::toNativeSeparators(f),
                          format_time(a.lastModified().toMSecsSinceEpoch() / 1000.0)));
        QCOMPARE(w->detail_tabs->currentIndex(), 0);
        QCOMPARE(w->detail_tabs->tabText(0), QString("Preview"));
        QCOMPARE(w->preview->current_path().value_or(QString()), f + "/a.txt");
        QCOMPARE(w->editor_path.value_or(QString()), f + "/a.txt");
        QCOMPARE(w->note_path.value_or(QString()), f + "/a.txt");
        // A loaded text file is editable; the folder case below makes the editor read-only.
        QVERIFY(!w->editor->isReadOnly());

        // A folder: four lines, no size, the editor's folder message.
        w->detail_tabs->setCurrentIndex(1);
        QVERIFY(select(*w, {"sub"}));
        // Only the name, kind and time lines are checked. The location line, at index 1, is left
        // out.
        const QStringList lines = w->details_label->text().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("Nama: sub"));
        QCOMPARE(lines[2], QString("Jenis: Folder"));
        QVERIFY(lines[3].startsWith("Diubah: "));
        QCOMPARE(w->editor->toPlainText(), QString("Folder tidak memiliki isi teks untuk diedit."));
        QVERIFY(w->editor->isReadOnly());
        // No editor path means a later save has nothing to write.
        QVERIFY(!w->editor_path);
        QCOMPARE(w->detail_tabs->currentIndex(), 0);

        // Several items: count and the size of the files only; the panel is cleared.
        QVERIFY(select(*w, {"a.txt", "b.txt", "sub"}));
        QCOMPARE(w->details_label->text(), QString("3 item dipilih\nTotal ukuran file: 2.0 KB"));
        QCOMPARE(w->editor->toPlainText(), kIdle);
        QVERIFY(!w->note_path && !w->editor_path);
        QVERIFY(!w->preview->current_path());
#ifndef _WIN32
        // Links count their target's size: a link to a file adds the file, one to a folder
        // nothing.
        QVERIFY(QFile::link(f + "/a.txt", f + "/link-a"));
        QVERIFY(QFile::link(f + "/sub", f + "/link-sub"));
        // The links are not listed until the folder is read again: a, b, sub and the two links
        // make five rows.
        w->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(w->rows->size() == 5, 5000);
        QVERIFY(select(*w, {"a.txt", "link-a", "link-sub"}));
        QCOMPARE(w->details_label->text(), QString("3 item dipilih\nTotal ukuran file: 2.0 KB"));
        // The links are removed and the folder listed again, so the later selections see the
        // original three rows.
        QVERIFY(QFile::remove(f + "/link-a") && QFile::remove(f + "/link-sub"));
        w->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(w->rows->size() == 3, 5000);
#endif

        // Nothing selected.
        w->tree->clearSelection();
        QCOMPARE(w->details_label->text(), QString("Pilih file atau folder."));

        // An item that vanished since it was listed.
        QVERIFY(QFile::remove(f + "/b.txt"));
        // b.txt is still a listed row, so selecting it succeeds. Since the file is gone, the label
        // falls back to the nothing-selected hint.
        QVERIFY(select(*w, {"b.txt"}));
        QCOMPARE(w->details_label->text(), QString("Pilih file atau folder."));
        QVERIFY(prompts->records().empty());
    }

    // Notes are read from the database on selection, written on save_note, and written again when
    // their item is left.
    void notes_are_loaded_and_saved()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("notes");
        QVERIFY(write_file(f + "/plan.txt", "x"));
        QVERIFY(write_file(f + "/other.txt", "y"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));

        // Nothing remembered: a box and nothing stored.
        w->save_note();
        QCOMPARE(prompts->records().size(), size_t(1));
        QCOMPARE(prompts->records()[0].kind, QString("info"));
        QCOMPARE(prompts->records()[0].title, QString("Keterangan"));
        QCOMPARE(prompts->records()[0].text, QString("Pilih satu file atau folder terlebih dahulu."));

        // A note set directly in the database must appear once its item is selected.
        w->notes_db->set(f + "/plan.txt", "lama");
        QVERIFY(select(*w, {"plan.txt"}));
        QCOMPARE(w->note_box->toPlainText(), QString("lama"));
        // Typed text with a line break and a no-break space is stored exactly.
        const QString typed = QString("baris 1\nbaris") + QChar(0x00A0) + "2";
        // A line break and a no-break space must survive the round trip unchanged.
        w->note_box->setPlainText(typed);
        w->save_note();
        QCOMPARE(w->notes_db->get(f + "/plan.txt"), typed);
        QCOMPARE(w->status_var.get(), QString("Keterangan disimpan untuk plan.txt"));

        // Another item without typing: nothing is written.
        QVERIFY(select(*w, {"other.txt"}));
        QCOMPARE(w->note_box->toPlainText(), QString());
        QVERIFY(select(*w, {"plan.txt"}));
        // The text document keeps block breaks as U+2029. Replacing them with '\n' lets the raw
        // text be compared with what was typed.
        QCOMPARE(w->note_box->document()->toRawText().replace(QChar::ParagraphSeparator, '\n'),
                 typed);
        // Visiting other.txt without typing must not create an empty entry for it.
        QCOMPARE(w->notes_db->get(f + "/other.txt"), QString());

        // An empty note box stores an empty note.
        w->note_box->clear();
        // An empty box is stored as an empty note, not skipped.
        w->save_note();
        QCOMPARE(w->notes_db->get(f + "/plan.txt"), QString());
        // The only record is still the info box from the first save_note.
        QCOMPARE(prompts->records().size(), size_t(1));
    }

    // Each case names a file, its bytes, the text the editor must show, and whether the file is
    // loaded for editing. A file that is not loaded leaves the editor read-only with a message.
    void editor_loads_small_text_files()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("load");
        const QString size_message =
            QStringLiteral("Pratinjau dinonaktifkan.\nUkuran file melebihi 5.0 MB.");
        struct Case {
            const char *name;
            QByteArray bytes;
            QString shown;  // the editor's text
            bool loaded;
        };
        // Lines of 64 bytes up to exactly the limit.
        QByteArray at_limit;
        at_limit.reserve(MAX_TEXT_PREVIEW_BYTES);
        while (at_limit.size() < MAX_TEXT_PREVIEW_BYTES)
            at_limit += QByteArray(63, 'a') + '\n';
        QCOMPARE(at_limit.size(), MAX_TEXT_PREVIEW_BYTES);
        // A NUL at index 2047 must make the file count as binary, while one at 2048 must not. Only
        // the first 2048 bytes are expected to decide.
        QByteArray binary_head(3000, 'a');
        binary_head[2047] = '\0';
        QByteArray binary_late(3000, 'a');
        binary_late[2048] = '\0';
        const QList<Case> cases = {
            {"limit.txt", at_limit, QString::fromLatin1(at_limit), true},
            {"over.txt", at_limit + 'a', size_message, false},
            {"data.bin", binary_head, "File terdeteksi sebagai biner.", false},
            {"late.bin", binary_late, QString::fromLatin1(binary_late), true},
            {"zero.txt", QByteArray("a\0b", 3), QString::fromLatin1("a\0b", 3), true},
            {"cafe.txt", "caf\xE9", QString::fromUtf8("caf\xC3\xA9"), true},
            {"euro.txt", "\x80 \x9F", QString::fromUtf8("\xE2\x82\xAC \xC5\xB8"), true},
            // 0x81 is undefined in cp1252: Latin-1 then.
            {"undef.txt", "\x81\xE9", QString(QChar(0x81)) + QChar(0xE9), true},
            {"bom.txt", "\xEF\xBB\xBFhi \xC3\xA9", QString::fromUtf8("hi \xC3\xA9"), true},
            {"breaks.txt", "a\r\nb\rc\nd\r", "a\nb\nc\nd\n", true},
            {"README", "no extension", "no extension", true},
        };
        for (const Case &c : cases)
            QVERIFY(write_file(f + "/" + c.name, c.bytes));
        auto w = open_window();
        QVERIFY(go(*w, f, int(cases.size())));
        // Each case is selected in turn.
        for (const Case &c : cases) {
            QVERIFY2(select(*w, {c.name}), c.name);
            QVERIFY2(w->editor->toPlainText() == c.shown, c.name);
            QCOMPARE(w->editor_path.has_value(), c.loaded);
            QCOMPARE(w->editor->isReadOnly(), !c.loaded);
            // Loading must never count as an edit: neither the dirty flag nor the document's
            // modified state may be set.
            QVERIFY2(!w->editor_dirty, c.name);
            QVERIFY2(!w->editor->document()->isModified(), c.name);
        }

        // A file that cannot be read.
        if (::geteuid() != 0) {
            QVERIFY(write_file(f + "/locked.txt", "x"));
            // Empty permissions make the file unreadable for its owner.
            QFile::setPermissions(f + "/locked.txt", QFile::Permissions());
            // load_editor is called directly, since the file is not among the listed rows.
            w->load_editor(f + "/locked.txt");
            QVERIFY(settled(*w));
            QVERIFY(w->editor->toPlainText().startsWith("Tidak dapat membaca file:\n"));
            QVERIFY(!w->editor_path);
        }
        QVERIFY(prompts->records().empty());
    }

    // A save rewrites the file as UTF-8, keeps its permission bits, and relists the folder. No
    // helper file may be left behind.
    void saving_replaces_the_file_and_keeps_its_permissions()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("save");
        const QString path = f + "/cafe.txt";
        QVERIFY(write_file(path, "caf\xE9\r\nline"));
        // An unusual mode, read and write for owner and others only, makes a copied default mode
        // stand out.
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(path, mode));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));

        // Nothing loaded: a box.
        w->save_editor();
        QCOMPARE(prompts->records().size(), size_t(1));
        QCOMPARE(prompts->records()[0].title, QString("Editor"));
        QCOMPARE(prompts->records()[0].text, QString("Pilih file teks yang dapat diedit."));
        prompts->clear();

        load_and_type(*w, "cafe.txt", "!");
        QStringList statuses;
        // Collects every status from the save onward, including any set while the folder is listed
        // again.
        w->status_var.watch([&statuses](const QString &s) { statuses << s; });
        QVERIFY(w->save_editor());
        // UTF-8 without a mark, the platform's line breaks.
        QCOMPARE(read_file(path), QByteArray("caf\xC3\xA9\nline!"));
        // The mask keeps Qt's owner, group and other bits. It drops the User bits, 0x0700, which
        // describe the running user rather than the file.
        QCOMPARE(QFile::permissions(path) & 0x7077, mode);  // owner, group, other
        QVERIFY(!w->editor_dirty);
        // The folder is listed again: the selection and the editor are cleared, and the
        // save's result stays in the status bar.
        QVERIFY(!w->editor_path);
        QCOMPARE(w->editor->toPlainText(), kIdle);
        // The relist has finished once the row is back and no queued task remains.
        QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 1 && w->task_queue->empty(); }, 10000));
        // Exactly one status is seen from the save through the relist: the save's own message. A
        // loading message set afterwards would show up here.
        QCOMPARE(statuses, QStringList{QString("File disimpan: %1").arg(QDir::toNativeSeparators(path))});
        QVERIFY(go(*w, f, 1));
        // Hidden entries are included, so no temporary or backup file may remain beside the saved
        // one.
        QCOMPARE(QDir(f).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"cafe.txt"});
        QVERIFY(prompts->records().empty());
    }

    void a_failed_save_leaves_the_original_and_the_changes()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("fail");
        const QString path = f + "/keep.txt";
        QVERIFY(write_file(path, "keep me"));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        // 200000 typed characters make the new text far larger than the 4096-byte cap set below.
        load_and_type(*w, "keep.txt", QString(200000, 'z'));

        // The file may not grow beyond 4 KiB: the write fails half-way, as on a full disk.
        rlimit old_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Exceeding the cap raises SIGXFSZ, which would end the process by default. Ignoring it
        // turns the oversized write into an error.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Limit and handler are restored right after the save and before any check. A failing
        // check returns early, and would otherwise leave the cap on for later tests.
        const bool saved = w->save_editor();
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!saved);
        // The original content survives, and no partly written file remains next to it.
        QCOMPARE(read_file(path), QByteArray("keep me"));
        QCOMPARE(QDir(f).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"keep.txt"});
        // The typed text and the dirty flag stay so the user can retry.
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->editor_path.value_or(QString()), path);
        QVERIFY(w->editor->toPlainText().endsWith("zzz"));
        QCOMPARE(prompts->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Editor"));
        QVERIFY(prompts->of_kind("error")[0].text.startsWith("Gagal menyimpan:\n"));
        // The error text carries a reason after its fixed prefix, not the prefix alone.
        QVERIFY(prompts->of_kind("error")[0].text.size() > QString("Gagal menyimpan:\n").size());
    }

    // Leaving a dirty editor asks Yes/No/Cancel. Cancel stays, Yes saves then leaves (or stays
    // when the save fails), and No drops the typed text.
    void unsaved_changes_are_guarded_when_leaving_the_file()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("guard");
        const QString other = folder("guard-other");
        const QString path = f + "/doc.txt";
        QVERIFY(write_file(path, "one"));
        QVERIFY(write_file(f + "/next.txt", "two"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        load_and_type(*w, "doc.txt", " typed");

        // Cancel: the folder stays, the editor keeps its file and text.
        prompts->queue_answer(QVariant());
        QVERIFY(!w->navigate(other));
        QCOMPARE(w->current_dir, f);
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->editor->toPlainText(), QString("one typed"));

        // Another file, Cancel: label, note and preview follow, the editor does not.
        prompts->queue_answer(QVariant());
        QVERIFY(select(*w, {"next.txt"}));
        QVERIFY(w->details_label->text().startsWith("Nama: next.txt\n"));
        QCOMPARE(w->note_path.value_or(QString()), f + "/next.txt");
        QCOMPARE(w->preview->current_path().value_or(QString()), f + "/next.txt");
        QCOMPARE(w->editor_path.value_or(QString()), path);
        QCOMPARE(w->editor->toPlainText(), QString("one typed"));
        QVERIFY(w->editor_dirty);

        // Yes with a failing save: the target became a folder. Nothing moves.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        prompts->queue_answer(true);
        QVERIFY(!w->navigate(other));
        QCOMPARE(w->current_dir, f);
        QVERIFY(w->editor_dirty);
        QCOMPARE(prompts->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts->of_kind("error")[0].title, QString("Editor"));
        QVERIFY(prompts->of_kind("error")[0].text.startsWith("Gagal menyimpan:\n"));
        QVERIFY(QFileInfo(path).isDir());
        // The folder is turned back into a file with the old content, so the next Yes can save.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(write_file(path, "one"));

        // Yes: saved, then the folder changes.
        prompts->queue_answer(true);
        QVERIFY(go(*w, other, 0));
        QCOMPARE(read_file(path), QByteArray("one typed"));
        QVERIFY(!w->editor_dirty);

        // No: dropped, the file is untouched.
        QVERIFY(go(*w, f, 2));
        load_and_type(*w, "doc.txt", " again");
        prompts->queue_answer(false);
        QVERIFY(go(*w, other, 0));
        QCOMPARE(read_file(path), QByteArray("one typed"));
        QVERIFY(!w->editor_dirty);
        // Five questions in all: navigate Cancel, select Cancel, navigate with a failing Yes,
        // navigate Yes, navigate No.
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), size_t(5));
        for (const auto &r : prompts->of_kind("yes_no_cancel")) {
            QCOMPARE(r.title, QString("Perubahan Belum Disimpan"));
            QCOMPARE(r.text, QString("Simpan perubahan pada editor?"));
        }

    }

    // The refresh button is driven with each of the three answers, then a search, then a
    // multi-selection, all while the editor holds unsaved text.
    void refresh_asks_about_unsaved_editor_text()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("refresh-guard");
        const QString path = f + "/doc.txt";
        QVERIFY(write_file(path, "one"));
        QVERIFY(write_file(f + "/next.txt", "two"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        // The status a refresh shows while the folder is being read again.
        const QString loading = QStringLiteral("Memuat %1 ...").arg(QDir::toNativeSeparators(f));
        auto *button = w->findChild<QPushButton *>("button_refresh");
        QVERIFY(button);

        struct Case {
            const char *choice;
            QVariant answer;
            bool refreshed;
            QString editor_after;  // the editor's text after the answer
            QByteArray file_after;
        };
        // Batal leaves the list and file as they were. Tidak relists and empties the editor. Ya
        // saves the typed text, relists, and keeps that text in the editor.
        const std::vector<Case> cases = {
            {"Batal", QVariant(), false, "one typed", "one"},
            {"Tidak", false, true, kIdle, "one"},
            {"Ya", true, true, "one typed", "one typed"},
        };
        const QString listed = QStringLiteral("2 item di %1").arg(QDir::toNativeSeparators(f));
        for (const Case &c : cases) {
            // After the Cancel case the editor is still dirty. Returning to the folder will ask
            // first, and No lets it go.
            if (w->editor_dirty)
                prompts->queue_answer(false);
            // Each case starts from the same file content.
            QVERIFY(write_file(path, "one"));
            QVERIFY(go(*w, f, 2));
            load_and_type(*w, "doc.txt", " typed");
            prompts->clear();
            // A marker status shows whether the click replaced the status or left it alone.
            w->status_var.set("sebelum");
            prompts->queue_answer(c.answer);
            button->click();  // the same as F5
            QCOMPARE(prompts->records().size(), size_t(1));
            QCOMPARE(prompts->records()[0].kind, QString("yes_no_cancel"));
            QCOMPARE(prompts->records()[0].title, QString("Perubahan Belum Disimpan"));
            QCOMPARE(prompts->records()[0].text, QString("Simpan perubahan pada editor?"));
            // A refresh empties the list at once and says it is loading; after Yes the
            // save's result is shown instead and stays once the list is in.
            const bool saved = c.answer == QVariant(true);
            const QString saved_status = "File disimpan: " + QDir::toNativeSeparators(path);
            // A refresh empties the rows at once, before the folder is read again. Zero rows right
            // after the click therefore means the refresh went ahead.
            QVERIFY2((w->rows->size() == 0) == c.refreshed, c.choice);
            QVERIFY2(w->status_var.get() == (!c.refreshed ? QString("sebelum") : saved ? saved_status : loading),
                     c.choice);
            QVERIFY2(w->editor_dirty == !c.refreshed, c.choice);
            QCOMPARE(read_file(path), c.file_after);
            // After No, the status moves from loading to the listing's item count.
            if (c.refreshed && !saved)
                QTRY_COMPARE_WITH_TIMEOUT(w->status_var.get(), listed, 10000);
            if (saved) {
                // After Yes, the save's message must still stand once the relist is complete.
                QVERIFY(QTest::qWaitFor([&] { return w->rows->size() == 2 && w->task_queue->empty(); }, 10000));
                QCOMPARE(w->status_var.get(), saved_status);
            }
            QTRY_COMPARE_WITH_TIMEOUT(w->editor->toPlainText(), c.editor_after, 5000);
        }
        QVERIFY(prompts->of_kind("error").empty());

        // A search asks the same; Cancel keeps the list and the text.
        load_and_type(*w, "doc.txt", " more");
        prompts->clear();
        // Cancel on the search's question keeps the two rows and the typed text.
        prompts->queue_answer(QVariant());
        w->search_var.set("next");
        w->start_search();
        // The search box is cleared so later navigations are not filtered.
        w->search_var.set(QString());
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), size_t(1));
        QCOMPARE(w->rows->size(), 2);
        QVERIFY(w->editor_dirty);

        // Several items selected: the rest of the panel is emptied, the editor keeps its
        // file and text.
        QVERIFY(select(*w, {"doc.txt", "next.txt"}));
        QVERIFY(w->details_label->text().startsWith("2 item dipilih\n"));
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->editor_path.value_or(QString()), path);
        QCOMPARE(w->editor->toPlainText(), QString("one typed more"));
    }

    void renaming_the_file_being_edited_keeps_its_text_under_the_new_name()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("rename-edit");
        QVERIFY(write_file(f + "/doc.txt", "one"));
        QVERIFY(write_file(f + "/other.txt", "two"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        load_and_type(*w, "doc.txt", " typed");
        // The queued string is taken as the new name.
        prompts->queue_answer(QString("baru.txt"));
        w->rename_selected();
        // Waits until the renamed file is listed and selected again.
        QTRY_COMPARE_WITH_TIMEOUT(w->selected_paths(), QStringList{f + "/baru.txt"}, 10000);
        // A rename must not ask about unsaved text. The editor follows the file to its new name.
        QVERIFY(prompts->of_kind("yes_no_cancel").empty());
        QCOMPARE(w->editor_path.value_or(QString()), f + "/baru.txt");
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->editor->toPlainText(), QString("one typed"));
        // The save writes under the new name, and nothing reappears under the old one.
        QVERIFY(w->save_editor());
        QCOMPARE(read_file(f + "/baru.txt"), QByteArray("one typed"));
        QVERIFY(!QFileInfo::exists(f + "/doc.txt"));
    }

    // Every way of leaving an item stores the typed note first, including closing the window. A
    // note that cannot be stored is reported and kept.
    void a_typed_note_is_stored_whenever_its_item_is_left()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("note-leave");
        const QString other = folder("note-leave-other");
        QVERIFY(write_file(f + "/plan.txt", "x"));
        QVERIFY(write_file(f + "/other.txt", "y"));
        const QString plan = f + "/plan.txt";
        auto w = open_window();
        QVERIFY(go(*w, f, 2));

        struct Case {
            const char *leave;
            std::function<void()> run;
        };
        // Each case is a different way of leaving plan.txt. All are run against the same window.
        const std::vector<Case> cases = {
            {"another item", [&] { QVERIFY(select(*w, {"other.txt"})); }},
            {"several items", [&] { QVERIFY(select(*w, {"other.txt", "plan.txt"})); }},
            {"nothing selected", [&] { w->tree->clearSelection(); }},
            {"navigation", [&] { QVERIFY(go(*w, other, 0)); }},
            {"refresh", [&] { w->refresh(); }},
            {"search", [&] {
                 w->search_var.set("other");
                 w->start_search();
                 w->search_var.set(QString());
             }},
            {"a paste finishing", [&] {
                 // A finished file operation is delivered through the task queue, as a paste would
                 // end.
                 w->task_queue->push(FileopDone{"1 item selesai.", {}, std::nullopt, {}});
                 QVERIFY(QTest::qWaitFor([&] { return w->task_queue->empty(); }, 5000));
             }},
        };
        for (const Case &c : cases) {
            // Navigation and search leave another folder or a filtered list behind. The next case
            // starts by going back to the full listing of f.
            if (!same_path(w->current_dir, f) || w->rows->size() != 2)
                QVERIFY(go(*w, f, 2));
            QVERIFY(select(*w, {"plan.txt"}));
            const QString typed = QString("catatan: ") + c.leave;
            w->note_box->setPlainText(typed);
            // The typed note is checked in the database right after leaving, without any explicit
            // save.
            c.run();
            QVERIFY2(w->notes_db->get(plan) == typed, c.leave);
        }

        // Closing the window stores it too.
        QVERIFY(go(*w, f, 2));
        QVERIFY(select(*w, {"plan.txt"}));
        w->note_box->setPlainText("catatan: tutup");
        // close() returns true once the window agrees to close. The new window must then read the
        // note written during closing.
        QVERIFY(w->close());
        w.reset();
        QVERIFY(prompts->records().empty());
        auto again = open_window();
        QCOMPARE(again->notes_db->get(plan), QString("catatan: tutup"));

        // A note that cannot be stored is said so, and stays in its box with its item.
        QVERIFY(go(*again, f, 2));
        QVERIFY(select(*again, {"plan.txt"}));
        again->note_box->setPlainText("tidak tersimpan");
        // Closing the database makes the next store fail.
        again->notes_db->close();
        QVERIFY(select(*again, {"other.txt"}));
        // One error box names the item. The box and the remembered path keep the unsaved note
        // rather than switching to other.txt.
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), size_t(1));
        QCOMPARE(errors[0].title, QString("Keterangan"));
        QVERIFY(errors[0].text.startsWith("Keterangan untuk plan.txt gagal disimpan:\n"));
        QCOMPARE(again->note_box->toPlainText(), QString("tidak tersimpan"));
        QCOMPARE(again->note_path.value_or(QString()), plan);
        // Closing then asks; No keeps the window open.
        prompts->queue_answer(false);
        QVERIFY(!again->close());
        QCOMPARE(prompts->of_kind("yes_no").size(), size_t(1));
        QVERIFY(prompts->of_kind("yes_no")[0].text.endsWith("Tutup tanpa menyimpan keterangan?"));
        prompts->queue_answer(true);
        QVERIFY(again->close());
    }

    void every_line_break_is_saved_as_a_newline()
    {
        // Enter ends a block (U+2029 inside the box), Shift+Enter breaks the line inside one
        // (U+2028): both are line breaks on screen, so both are "\n" on disk and in notes.
        ScopedScriptedPrompts prompts;
        const QString f = folder("breaks");
        const QString path = f + "/lines.txt";
        QVERIFY(write_file(path, "a"));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        QVERIFY(select(*w, {"lines.txt"}));
        // Two soft breaks, one on each Return key, then a hard block break. Each is followed by a
        // typed "b".
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{Qt::Key_Return, Qt::ShiftModifier},
                    {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier},
                    {Qt::Key_Return, Qt::NoModifier}};
        auto type_lines = [&](QPlainTextEdit *box) {
            // Focus and an end cursor make the keystrokes append to existing text.
            box->setFocus();
            box->moveCursor(QTextCursor::End);
            for (const auto &k : keys) {
                QTest::keyClick(box, k.key, k.modifiers);
                QTest::keyClicks(box, "b");
            }
        };
        type_lines(w->note_box);
        w->save_note();
        // The note box starts empty, so three breaks with a "b" after each give "\nb\nb\nb".
        QCOMPARE(w->notes_db->get(path), QString("\nb\nb\nb"));

        // Another tab is put in front before the same keys are typed into the editor.
        w->detail_tabs->setCurrentIndex(1);
        type_lines(w->editor);
        QVERIFY(w->editor_dirty);
        QVERIFY(w->save_editor());
        // The editor started with "a", so the file ends as "a\nb\nb\nb".
        QCOMPARE(read_file(path), QByteArray("a\nb\nb\nb"));
        QVERIFY(prompts->records().empty());
    }

    // Installs prompts that can run work while the question is open. A file operation finishing at
    // that moment must not discard or misfile unsaved text.
    void a_finished_paste_never_drops_unsaved_editor_text()
    {
        auto owned = std::make_unique<PromptsWithEvents>();
        // The raw pointer stays usable after ownership passes to install_prompts, and is used to
        // queue answers.
        PromptsWithEvents *prompts = owned.get();
        install_prompts(std::move(owned));
        const QString f = folder("paste-guard");
        const QString path = f + "/doc.txt";
        QVERIFY(write_file(path, "one"));
        QVERIFY(write_file(f + "/next.txt", "two"));
        auto w = open_window();
        QVERIFY(go(*w, f, 2));
        // Delivers a finished file operation and waits until the window has taken it from the
        // queue.
        const auto paste_finishes = [&] {
            w->task_queue->push(FileopDone{"1 item selesai.", {}, std::nullopt, {}});
            QVERIFY(QTest::qWaitFor([&] { return w->task_queue->empty(); }, 5000));
        };
        // Each wait follows a listing that emptied the list first.
        const auto listed = [&] {
            return QTest::qWaitFor([&] { return w->rows->size() == 2 && w->task_queue->empty(); }, 10000);
        };
        // True only when the editor, label, note and preview all name the same file.
        const auto shows = [&](const QString &name) {
            const QString file = f + "/" + name;
            return w->editor_path.value_or(QString()) == file &&
                   w->details_label->text().startsWith("Nama: " + name + "\n") &&
                   w->note_path.value_or(QString()) == file &&
                   w->preview->current_path().value_or(QString()) == file;
        };

        // While the user types: the list is renewed, the editor keeps file and text.
        load_and_type(*w, "doc.txt", " typed");
        // A finished paste relists the folder. The editor keeps its file and typed text, and the
        // whole panel still shows doc.txt.
        paste_finishes();
        QVERIFY(listed());
        QCOMPARE(w->rows->size(), 2);
        QVERIFY(w->editor_dirty);
        QCOMPARE(w->editor->toPlainText(), QString("one typed"));
        QVERIFY(shows("doc.txt"));

        // While the question is open, then Yes: the typed text is what gets saved, and the
        // panel names the file the editor now shows.
        prompts->during = paste_finishes;
        prompts->queue_answer(true);
        QVERIFY(select(*w, {"next.txt"}));
        // Yes saves doc.txt with the typed text even though the list was renewed during the
        // question. The panel then moves entirely to next.txt.
        QCOMPARE(read_file(path), QByteArray("one typed"));
        QVERIFY(!w->editor_dirty);
        QVERIFY(shows("next.txt"));
        QCOMPARE(w->editor->toPlainText(), QString("two"));

        // Yes without anything else happening: the same.
        QVERIFY(listed());
        load_and_type(*w, "next.txt", " more");
        prompts->queue_answer(true);
        QVERIFY(select(*w, {"doc.txt"}));
        QCOMPARE(read_file(f + "/next.txt"), QByteArray("two more"));
        QVERIFY(shows("doc.txt"));
        QCOMPARE(w->editor->toPlainText(), QString("one typed"));
        QVERIFY(prompts->of_kind("info").empty());
        QVERIFY(prompts->of_kind("error").empty());
        // Removes the installed prompts so no later test runs against this object.
        install_prompts(nullptr);
    }

    // In a folder where no file can be created, a save must rewrite the file in place rather than
    // fail.
    void saving_where_no_new_file_can_be_made_rewrites_the_file()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("readonly-folder");
        const QString path = f + "/doc.txt";
        QVERIFY(write_file(path, "one"));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));
        load_and_type(*w, "doc.txt", " two");
        const auto folder_mode = QFile::permissions(f);
        // Read and search only, for owner and others: listing works, creating entries does not.
        QVERIFY(QFile::setPermissions(f, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                             QFile::ExeOther));
        bool saved = false;
        {
            // For root, dropping the override makes the folder's permissions apply. The block
            // limits this to the save itself.
            WithoutPermissionOverride as_a_user;
            QVERIFY(as_a_user.usable());
            saved = w->save_editor();
        }
        // The folder's mode is restored before any check, so a failing check cannot leave it
        // unwritable for cleanup.
        QVERIFY(QFile::setPermissions(f, folder_mode));
        QVERIFY(saved);
        QCOMPARE(read_file(path), QByteArray("one two"));
        // Only the original entry exists afterward.
        QCOMPARE(QDir(f).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"doc.txt"});
        QVERIFY(prompts->records().empty());
    }

    // A file of several megabytes comes into the editor whole and unchanged, is not taken
    // for an edit, and cannot be saved half-loaded.
    void a_large_file_lands_whole_and_is_saved_byte_for_byte()
    {
        ScopedScriptedPrompts prompts;
        const QString f = folder("large");
        QByteArray bytes;
        // Lines grow by up to 82 'x' characters and hold two-, three- and four-byte UTF-8
        // characters. This continues until at least 4 MiB is written.
        for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i)
            bytes += "baris " + QByteArray::number(i) + " " + QByteArray(i % 83, 'x') + " caf\xC3\xA9 \xF0\x9F\x98\x80\n";
        const QString path = f + "/besar.txt";
        QVERIFY(write_file(path, bytes));
        auto w = open_window();
        QVERIFY(go(*w, f, 1));

        // A save asked for while the text lands, as soon as its first part is in.
        std::optional<bool> saved_midway;
        // The first time the document changes while text_landing reports the load still in
        // progress, a save is requested.
        const auto hook = connect(w->editor->document(), &QTextDocument::contentsChanged, w.get(), [&] {
            if (!saved_midway && text_landing(w->editor))
                saved_midway = w->save_editor();
        });
        QVERIFY(select(*w, {"besar.txt"}));
        disconnect(hook);
        // That midway save must return false without any prompt.
        QCOMPARE(saved_midway, std::optional<bool>(false));
        QVERIFY(prompts->records().empty());

        QCOMPARE(w->editor_path.value_or(QString()), path);
        QVERIFY(!w->editor_dirty);
        QVERIFY(!w->editor->document()->isModified());
        // Loading leaves nothing to undo and does not count as a change.
        QVERIFY(!w->editor->document()->isUndoAvailable());
        QVERIFY(!w->editor->isReadOnly());
        // Whole and unchanged: the text equals the file decoded as UTF-8.
        QVERIFY(w->editor->toPlainText() == QString::fromUtf8(bytes));
        QVERIFY(w->save_editor());
        // Saving the untouched text reproduces the original bytes exactly.
        QVERIFY(read_file(path) == bytes);
    }

    void a_file_holding_more_than_its_size_says_is_read_only_to_the_limit()
    {
        // /proc/self/smaps reports size 0 and holds about a kilobyte per memory mapping of
        // this process: with enough mappings it is a "file that grew" past 5 MiB between
        // the size check and the read.
        ScopedScriptedPrompts prompts;
        // 24000 pages at about a kilobyte of smaps text each give well over the 5 MiB limit.
        const long page = ::sysconf(_SC_PAGESIZE);
        const int pages = 24000;
        // One read-only anonymous region, split into many mappings below.
        void *area = ::mmap(nullptr, size_t(page) * pages, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(area != MAP_FAILED);
        // Every other page becomes PROT_NONE. Neighbouring pages then differ in rights and cannot
        // merge into one mapping.
        for (int i = 0; i < pages; i += 2)  // alternate rights: every page its own mapping
            QCOMPARE(::mprotect(static_cast<char *>(area) + i * page, size_t(page), PROT_NONE), 0);
        QFile smaps("/proc/self/smaps");
        QVERIFY(smaps.open(QIODevice::ReadOnly));
        // The reported size is 0, so a check on size alone would let the file through.
        QCOMPARE(smaps.size(), qint64(0));
        // The readable content exceeds the editor's limit.
        QVERIFY(smaps.readAll().size() > MAX_TEXT_PREVIEW_BYTES);
        smaps.close();

        auto w = open_window();
        // The mappings are kept until the read has settled, so the file is still too large while
        // the editor reads it.
        w->load_editor("/proc/self/smaps");
        QVERIFY(settled(*w));
        ::munmap(area, size_t(page) * pages);
        // The editor must stop at the limit and show the size message read-only, not load part of
        // the file.
        QVERIFY(!w->editor_path);
        QCOMPARE(w->editor->toPlainText(), QString("Pratinjau dinonaktifkan.\nUkuran file melebihi 5.0 MB."));
        QVERIFY(w->editor->isReadOnly());
    }
};

// Creates the application and runs initTestCase and then each private slot in declaration order.
QTEST_MAIN(TestExplorerDetails)
#include "test_explorer_details.moc"
