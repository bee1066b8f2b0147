// The Editor tab of the remote window: offscreen widgets, real local files, the real servers
// of tools/services on 127.0.0.1 and scripted prompts. Every wait is bounded.
#include <QTabWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "common/widgets/text_widgets.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

const QString kQuestion = QStringLiteral("Simpan perubahan editor?");

// The question as asked about this local file.
QString question_about_local(const QString &path)
{
    return kQuestion + QStringLiteral("\n\nFile lokal: ") + QDir::toNativeSeparators(path);
}
const QString kNothingHeld = QStringLiteral("Belum ada file yang dibuka.");
const QString kClosedInfo = QStringLiteral("Klik dua kali file teks lokal/server atau pilih Buka/Edit.");

QString front_tab(const RemoteFTPWindow &w)
{
    return w.right_tabs->tabText(w.right_tabs->currentIndex());
}

// A local file is read and written on a worker and its text lands in slices: waits until
// the editor holds the whole of it (or the save is done).
bool editor_settled(const RemoteFTPWindow &w)
{
    return QTest::qWaitFor([&] { return !w._editor_tab_scheduled && !w.editor_pending(); }, 20000);
}

// Brings the Editor tab to the front as the user's pick does and lets the handler run.
bool pick_editor_tab(RemoteFTPWindow &w)
{
    w._show_tab(RemoteFTPWindow::RightTab::Log);
    w._show_tab(RemoteFTPWindow::RightTab::Editor);
    return QTest::qWaitFor([&] { return !w._editor_tab_scheduled; }, 5000) && editor_settled(w);
}

// Types at the end of the text as the keyboard does.
void type_at_end(RemoteFTPWindow &w, const QString &text)
{
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, text);
}

RemoteEntry entry_of(const RemoteFTPWindow &w, const QString &name)
{
    for (const RemoteEntry &e : w.remote_all_entries)
        if (e.name == name)
            return e;
    return {};
}

bool log_has(const RemoteFTPWindow &w, const QString &line)
{
    return log_lines(w).contains(line);
}

}  // namespace

class TestRemoteEditor : public RemoteWindowFixture {
    Q_OBJECT

    // A window connected to the server of this kind and standing in a fresh folder there.
    void open_connected(const QString &kind, ScopedScriptedPrompts &prompts, RemoteFTPWindow *&w, QString &dir)
    {
        const auto s = server(kind);
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        w = open_window();
        fill_form(*w, *s);
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        dir = remote_join(s->start, QStringLiteral("editor-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
    }

    // The SSH server and one FTP server.
    static void server_kinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sshd") << QStringLiteral("sshd");
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
    }

private slots:
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    // The tab refuses what it cannot edit and leaves the editor as it was; a local file
    // without a zero byte opens whatever its name; the file already held keeps its edits.
    void tab_follows_the_selection()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        write_bytes(root + "/a.txt", "a");
        write_bytes(root + "/b.txt", "b");
        QDir(root).mkdir(QStringLiteral("Sub"));
        {
            QFile big(root + "/big.log");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(9 * 1024 * 1024));
        }
        write_bytes(root + "/blob.dat", QByteArray("ab\0cd", 5));
        write_bytes(root + "/data.bin", "plain bytes\n");
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->local_navigate(root);
        const auto server_entry = [](const QString &name, qint64 size, bool is_dir) {
            RemoteEntry e;
            e.path = QStringLiteral("/srv/") + name;
            e.name = name;
            e.size = size;
            e.is_dir = is_dir;
            return e;
        };
        w->_display_remote_entries({server_entry("a.txt", 1, false), server_entry("b.txt", 1, false),
                                    server_entry("Sub", 0, true), server_entry("big.txt", 9 * 1024 * 1024, false),
                                    server_entry("data.bin", 10, false)});
        const QString not_text = QStringLiteral(" bukan format teks yang dikenali. Gunakan tab Preview atau Buka Eksternal.");
        const struct {
            bool remote;
            QStringList names;
            QString info;
        } cases[] = {
            {false, {"a.txt", "b.txt"}, "Pilih tepat satu file teks pada panel lokal."},
            {false, {"Sub"}, "LOKAL — " + root + "/Sub adalah folder, bukan file teks."},
            {false, {"big.log"}, "LOKAL — " + root + "/big.log terlalu besar untuk editor (9.0 MB; batas 8.0 MB)."},
            {false, {"blob.dat"}, "LOKAL — " + root + "/blob.dat" + not_text},
            {true, {"a.txt", "b.txt"}, "Pilih tepat satu file teks pada panel server."},
            {true, {"Sub"}, "SERVER — /srv/Sub adalah folder, bukan file teks."},
            {true, {"big.txt"}, "SERVER — /srv/big.txt terlalu besar untuk editor (9.0 MB; batas 8.0 MB)."},
            {true, {"data.bin"}, "SERVER — /srv/data.bin" + not_text},
        };
        for (const auto &c : cases) {
            if (c.remote)
                select_names(w->remote_tree, w->remote_entries, c.names);
            else
                select_names(w->local_tree, w->local_entries, c.names);
            QVERIFY(pick_editor_tab(*w));
            QCOMPARE(w->editor_info->text(), c.info);
            QVERIFY(!w->editor_source);
            QVERIFY(w->editor->toPlainText().isEmpty());
            QVERIFY(w->editor->isReadOnly());
        }
        // Without a connection, selecting a server file asks for one before any preview;
        // the tab itself shows nothing else.
        for (const auto &record : prompts->records())
            QCOMPARE(record.text, QStringLiteral("Hubungkan ke server terlebih dahulu."));
        prompts->clear();

        // data.bin holds no zero byte: by the local rule it is text.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("data.bin")});
        QVERIFY(pick_editor_tab(*w));
        QCOMPARE(w->editor_local_path, std::optional<QString>(root + "/data.bin"));
        QCOMPARE(w->editor_info->text(), "LOKAL — " + root + "/data.bin");
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("plain bytes\n"));
        QVERIFY(!w->editor->isReadOnly());

        // Picking the tab again with the same file selected keeps the unsaved edit.
        type_at_end(*w, QStringLiteral("tambah"));
        QVERIFY(w->editor_dirty);
        w->local_tree->selectionModel()->clearSelection();
        select_names(w->local_tree, w->local_entries, {QStringLiteral("data.bin")});
        QCOMPARE(front_tab(*w), QStringLiteral("Preview"));
        QVERIFY(pick_editor_tab(*w));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("plain bytes\ntambah"));
        QVERIFY(w->editor_dirty);
        QCOMPARE(prompts->records().size(), std::size_t(0));

        // The menu's "Buka di Editor" loads the selection through the same handler.
        w->close_editor(true);
        select_names(w->local_tree, w->local_entries, {QStringLiteral("a.txt")});
        for (QAction *action : w->local_menu->actions())
            if (action->text() == QStringLiteral("Buka di Editor"))
                action->trigger();
        QVERIFY(editor_settled(*w));
        QCOMPARE(w->editor_local_path, std::optional<QString>(root + "/a.txt"));
        close_window(w);
    }

    // Opening from the pane, saving in place of the old file, the unsaved question, reload,
    // Tutup and closing the window.
    void local_files()
    {
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString cafe = root + "/cafe.txt";
        write_bytes(cafe, "caf\xe9\nbaris\n");
        write_bytes(root + "/a.txt", "alpha");
        write_bytes(root + "/b.txt", "beta");
        QVERIFY(::chmod(QFile::encodeName(cafe).constData(), 0640) == 0);
        // A second name of the old file: a save in one rename leaves it the old content.
        QVERIFY(::link(QFile::encodeName(cafe).constData(), QFile::encodeName(root + "/cafe.old").constData()) == 0);
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->local_navigate(root);
        // The save's status is followed at once by the refreshed pane's own.
        auto statuses = std::make_shared<QStringList>();
        w->status_var.watch([statuses](const QString &text) { *statuses << text; });
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));

        // Nothing held: Ctrl+S and Simpan say so.
        QTest::keyClick(w->local_tree, Qt::Key_S, Qt::ControlModifier);
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Simpan"))
                b->click();
        QCOMPARE(prompts->of_kind("info").size(), std::size_t(2));
        for (const auto &r : prompts->of_kind("info")) {
            QCOMPARE(r.title, QStringLiteral("Editor"));
            QCOMPARE(r.text, kNothingHeld);
        }

        // A cp1252 file opened from the pane and saved unchanged is written back as UTF-8
        // by a new file taking the old one's name, with its permission bits.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("cafe.txt")});
        w->_show_tab(RemoteFTPWindow::RightTab::Log);
        w->open_local_selected();
        QVERIFY(editor_settled(*w));
        QCOMPARE(front_tab(*w), QStringLiteral("Editor"));
        QCOMPARE(w->editor_info->text(), "LOKAL — " + cafe);
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("café\nbaris\n"));
        QVERIFY(!w->editor_dirty);
        QTest::keyClick(w->editor, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(editor_settled(*w));
        QCOMPARE(file_bytes(cafe), QByteArray("caf\xc3\xa9\nbaris\n"));
        QCOMPARE(file_bytes(root + "/cafe.old"), QByteArray("caf\xe9\nbaris\n"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(cafe).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QVERIFY(statuses->contains("File lokal disimpan: " + cafe));
        QTRY_VERIFY(w->status_var.get().startsWith(QStringLiteral("Lokal: 4 item")));
        QCOMPARE(log_lines(*w).last(), "SAVE lokal: " + cafe);
        QVERIFY(QDir(root).entryList(QDir::Files).size() == 4);  // no temporary file left

        // Shift+Enter is a line break like any other.
        type_at_end(*w, QStringLiteral("x"));
        QTest::keyClick(w->editor, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(w->editor, QStringLiteral("y"));
        QVERIFY(w->editor_dirty);
        w->save_editor();
        QVERIFY(editor_settled(*w));
        QVERIFY(!w->editor_dirty);
        QCOMPARE(file_bytes(cafe), QByteArray("caf\xc3\xa9\nbaris\nx\ny"));

        // Line breaks stay as the file had them: CR LF throughout stays CR LF, new lines too.
        QTemporaryDir other;
        const QString dos = other.filePath(QStringLiteral("dos.txt"));
        write_bytes(dos, "satu\r\ndua\r\n");
        w->open_local_editor(dos);
        QVERIFY(editor_settled(*w));
        type_at_end(*w, QStringLiteral("tiga"));
        QTest::keyClick(w->editor, Qt::Key_Return);
        w->save_editor();
        QVERIFY(editor_settled(*w));
        QCOMPARE(file_bytes(dos), QByteArray("satu\r\ndua\r\ntiga\r\n"));
        w->open_local_editor(cafe);
        QVERIFY(editor_settled(*w));

        // The unsaved question when another file is opened: Cancel, No, Yes.
        const struct {
            QVariant answer;
            QString held;
            QByteArray a_on_disk;
        } answers[] = {
            {QVariant(), root + "/a.txt", "alpha"},
            {false, root + "/b.txt", "alpha"},
            {true, root + "/b.txt", "alpha!"},
        };
        for (const auto &c : answers) {
            prompts->clear();
            w->open_local_editor(root + "/a.txt");
            QVERIFY(editor_settled(*w));
            type_at_end(*w, QStringLiteral("!"));
            prompts->queue_answer(c.answer);
            w->open_local_editor(root + "/b.txt");
            QVERIFY(editor_settled(*w));
            QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(1));
            QCOMPARE(prompts->of_kind("yes_no_cancel").front().title, QStringLiteral("Perubahan Belum Disimpan"));
            QCOMPARE(prompts->of_kind("yes_no_cancel").front().text, question_about_local(root + "/a.txt"));
            QCOMPARE(w->editor_local_path, std::optional<QString>(c.held));
            QCOMPARE(w->editor_dirty, !c.answer.isValid());
            QCOMPARE(file_bytes(root + "/a.txt"), c.a_on_disk);
            if (!c.answer.isValid()) {
                QCOMPARE(w->editor->toPlainText(), QStringLiteral("alpha!"));
                w->close_editor(true);
            }
            write_bytes(root + "/a.txt", "alpha");
        }

        // Muat Ulang drops the changes without asking.
        prompts->clear();
        type_at_end(*w, QStringLiteral("zzz"));
        w->reload_editor();
        QVERIFY(editor_settled(*w));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("beta"));
        QVERIFY(!w->editor_dirty);
        QCOMPARE(prompts->records().size(), std::size_t(0));

        // Tutup asks; Cancel keeps the text, No empties a read-only box.
        type_at_end(*w, QStringLiteral("!"));
        prompts->queue_answer(QVariant());
        w->close_editor();
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("beta!"));
        prompts->queue_answer(false);
        w->close_editor();
        QVERIFY(!w->editor_source);
        QVERIFY(w->editor->toPlainText().isEmpty());
        QVERIFY(w->editor->isReadOnly());
        QCOMPARE(w->editor_info->text(), kClosedInfo);
        QTest::keyClick(w->editor, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(editor_settled(*w));
        QCOMPARE(prompts->of_kind("info").back().text, kNothingHeld);
        QCOMPARE(file_bytes(root + "/b.txt"), QByteArray("beta"));

        // A text extension of the preview's set makes a file text whatever its bytes.
        write_bytes(root + "/conf.toml", QByteArray("a = 1\0", 6));
        w->load_local_directory();
        select_names(w->local_tree, w->local_entries, {QStringLiteral("conf.toml")});
        w->open_local_selected();
        QVERIFY(editor_settled(*w));
        QCOMPARE(front_tab(*w), QStringLiteral("Editor"));
        QCOMPARE(w->editor_local_path, std::optional<QString>(root + "/conf.toml"));

        // File+ opens the new file in the editor.
        prompts->queue_answer(QStringLiteral("baru.txt"));
        w->local_create_file();
        QVERIFY(editor_settled(*w));
        QCOMPARE(w->editor_local_path, std::optional<QString>(root + "/baru.txt"));
        QCOMPARE(front_tab(*w), QStringLiteral("Editor"));

        // Closing the window with unsaved text asks; Cancel keeps it open.
        type_at_end(*w, QStringLiteral("isi"));
        QPointer<RemoteFTPWindow> alive(w);
        prompts->clear();
        prompts->queue_answer(QVariant());
        w->close();
        QCoreApplication::processEvents();
        QVERIFY(alive);
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(1));
        QCOMPARE(prompts->of_kind("yes_no_cancel").front().text, question_about_local(*w->editor_local_path));
        prompts->queue_answer(true);
        close_window(w);
        QVERIFY(!alive);
        QCOMPARE(file_bytes(root + "/baru.txt"), QByteArray("isi"));
    }

    // A local file of several megabytes: whole and byte for byte, not taken for an edit,
    // never saved half-loaded.
    void a_large_local_file_lands_whole_and_is_saved_byte_for_byte()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("besar.txt"));
        QByteArray bytes;
        for (int i = 0; bytes.size() < 6 * 1024 * 1024; ++i)
            bytes += "baris " + QByteArray::number(i) + " " + QByteArray(i % 83, 'x') + " caf\xC3\xA9\r\n";
        write_bytes(path, bytes);
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        auto statuses = std::make_shared<QStringList>();
        w->status_var.watch([statuses](const QString &text) { *statuses << text; });

        bool tried = false;
        const auto hook = connect(w->editor->document(), &QTextDocument::contentsChanged, w, [&] {
            if (!tried && text_landing(w->editor)) {
                tried = true;
                w->save_editor();
            }
        });
        w->open_local_editor(path);
        QVERIFY(editor_settled(*w));
        disconnect(hook);
        QVERIFY(tried);
        QVERIFY(!statuses->contains("File lokal disimpan: " + path));
        QVERIFY(prompts->records().empty());

        QCOMPARE(w->editor_local_path, std::optional<QString>(path));
        QVERIFY(!w->editor_dirty);
        QVERIFY(!w->editor->document()->isModified());
        QVERIFY(!w->editor->document()->isUndoAvailable());
        QVERIFY(!w->editor->isReadOnly());
        QVERIFY(plain_text_of(w->editor) == QString::fromUtf8(bytes));
        // Changed and saved twice in a row: the later text is what stays.
        type_at_end(*w, QStringLiteral("a"));
        w->save_editor();
        type_at_end(*w, QStringLiteral("b"));
        w->save_editor();
        QVERIFY(editor_settled(*w));
        QVERIFY(!w->editor_dirty);
        QVERIFY(file_bytes(path) == bytes + "ab");
        QVERIFY(statuses->contains("File lokal disimpan: " + path));
        close_window(w);
    }

    void server_files_data() { server_kinds(); }
    // Zero-byte test within the first 4096 bytes, cp1252 written back as UTF-8, a save
    // overtaken by typing, the Yes answer while a server file is held, reload.
    void server_files()
    {
        QFETCH(QString, kind);
        ScopedScriptedPrompts prompts;
        RemoteFTPWindow *w = nullptr;
        QString dir;
        open_connected(kind, prompts, w, dir);
        if (!w || QTest::currentTestFailed())
            return;
        QByteArray early(200, 'a');
        early[100] = '\0';
        QByteArray late(6000, 'b');
        late[5000] = '\0';
        w->client->write_bytes(dir + "/notes.txt", early);
        w->client->write_bytes(dir + "/late.txt", late);
        w->client->write_bytes(dir + "/cafe.txt", "caf\xe9\n");
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));

        w->open_remote_editor(entry_of(*w, QStringLiteral("notes.txt")));
        QVERIFY(wait_idle(*w));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));
        QCOMPARE(prompts->of_kind("error").front().title, QStringLiteral("Operasi Server"));
        QCOMPARE(prompts->of_kind("error").front().text,
                 QStringLiteral("Membuka editor server: notes.txt...\n\n"
                                "File terdeteksi sebagai biner dan tidak dapat diedit sebagai teks."));
        QVERIFY(!w->editor_source);

        w->_show_tab(RemoteFTPWindow::RightTab::Log);
        w->open_remote_editor(entry_of(*w, QStringLiteral("late.txt")));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->editor_remote_path, std::optional<QString>(dir + "/late.txt"));
        QCOMPARE(w->editor_info->text(), "SERVER — " + dir + "/late.txt");
        QCOMPARE(w->status_var.get(), QStringLiteral("Editor siap: late.txt"));
        QCOMPARE(front_tab(*w), QStringLiteral("Editor"));

        w->open_remote_editor(entry_of(*w, QStringLiteral("cafe.txt")));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("café\n"));
        w->save_editor();
        QVERIFY(editor_settled(*w));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->client->read_bytes(dir + "/cafe.txt", 100), QByteArray("caf\xc3\xa9\n"));
        QVERIFY(log_has(*w, "SAVE server: " + dir + "/cafe.txt"));
        QVERIFY(!w->editor_dirty);

        // Typing while the save runs: the text shown is not the text saved.
        type_at_end(*w, QStringLiteral("x"));
        w->save_editor();
        QVERIFY(editor_settled(*w));
        QVERIFY(w->busy());
        type_at_end(*w, QStringLiteral("y"));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->client->read_bytes(dir + "/cafe.txt", 100), QByteArray("caf\xc3\xa9\nx"));
        QVERIFY(w->editor_dirty);

        // Yes while a server file is held starts its save and cancels the open that asked.
        QTemporaryDir local;
        const QString other = local.path() + "/other.txt";
        write_bytes(other, "lokal");
        prompts->queue_answer(true);
        w->open_local_editor(other);
        QVERIFY(editor_settled(*w));
        QCOMPARE(w->editor_source, std::optional<QString>(QStringLiteral("remote")));
        QVERIFY(wait_idle(*w));
        QVERIFY(!w->editor_dirty);
        QCOMPARE(w->client->read_bytes(dir + "/cafe.txt", 100), QByteArray("caf\xc3\xa9\nxy"));

        // Muat Ulang reads the server file again without asking.
        prompts->clear();
        type_at_end(*w, QStringLiteral("zzz"));
        w->reload_editor();
        QVERIFY(editor_settled(*w));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("café\nxy"));
        QVERIFY(!w->editor_dirty);
        QCOMPARE(prompts->records().size(), std::size_t(0));

        // Closing with unsaved text of a server file: the question names it; "Ya" saves, and
        // the window closes once the save has succeeded.
        type_at_end(*w, QStringLiteral("!"));
        QPointer<RemoteFTPWindow> alive(w);
        prompts->queue_answer(true);
        w->close();
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(1));
        QCOMPARE(prompts->of_kind("yes_no_cancel").front().text,
                 kQuestion + QStringLiteral("\n\nFile server: ") + dir + QStringLiteral("/cafe.txt"));
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, kTaskWaitMs));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        // The window's connection is closed with it: read the file through a new one.
        const auto s = server(kind);
        QVERIFY(s);
        std::unique_ptr<RemoteClientBase> reader;
        if (s->protocol == QLatin1String("SFTP"))
            reader = std::make_unique<SFTPRemoteClient>(s->host, s->port.toInt(), s->user, s->password, true);
        else
            reader = std::make_unique<FTPRemoteClient>(s->host, s->port.toInt(), s->user, s->password, false, true);
        QCOMPARE(reader->read_bytes(dir + "/cafe.txt", 100), QByteArray("caf\xc3\xa9\nxy!"));
        reader->close();
    }

    void server_open_waits_data() { server_kinds(); }
    // An open made while a task runs waits for it; a later open, a local open or Tutup
    // supersedes it; text typed meanwhile is not replaced without asking.
    void server_open_waits()
    {
        QFETCH(QString, kind);
        ScopedScriptedPrompts prompts;
        RemoteFTPWindow *w = nullptr;
        QString dir;
        open_connected(kind, prompts, w, dir);
        if (!w || QTest::currentTestFailed())
            return;
        w->client->write_bytes(dir + "/a.txt", "alpha");
        w->client->write_bytes(dir + "/b.txt", "beta");
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));
        const RemoteEntry a = entry_of(*w, QStringLiteral("a.txt"));
        const RemoteEntry b = entry_of(*w, QStringLiteral("b.txt"));
        QTemporaryDir local;
        const QString mine = local.path() + "/mine.txt";
        write_bytes(mine, "punyaku");
        // Bounded look for an open of a.txt that should never start.
        const auto a_started = [&] {
            return QTest::qWaitFor([&] { return log_has(*w, QStringLiteral("Membuka editor server: a.txt...")); }, 1500);
        };

        // The second waiting open replaces the first.
        w->load_remote_directory();
        QVERIFY(w->busy());
        w->open_remote_editor(a);
        QCOMPARE(w->editor_info->text(), "SERVER — menunggu proses aktif, lalu membuka " + a.path + "...");
        QCOMPARE(w->status_var.get(), QStringLiteral("Editor menunggu: a.txt"));
        w->open_remote_editor(b);
        QVERIFY(QTest::qWaitFor([&] { return w->editor_remote_path == b.path && !w->busy(); }, kTaskWaitMs));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("beta"));
        QVERIFY(!a_started());

        // A local open supersedes a waiting server open, and one that is loading.
        w->load_remote_directory();
        QVERIFY(w->busy());
        w->open_remote_editor(a);
        w->open_local_editor(mine);
        QVERIFY(editor_settled(*w));
        QVERIFY(wait_idle(*w));
        QVERIFY(!a_started());
        QCOMPARE(w->editor_local_path, std::optional<QString>(mine));
        w->open_remote_editor(a);
        QVERIFY(w->busy());
        w->open_local_editor(mine);
        QVERIFY(editor_settled(*w));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->editor_local_path, std::optional<QString>(mine));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("punyaku"));

        // Tutup supersedes it too.
        w->load_remote_directory();
        w->open_remote_editor(b);
        w->close_editor();
        QVERIFY(wait_idle(*w));
        QVERIFY(!QTest::qWaitFor([&] { return w->busy() || w->editor_source.has_value(); }, 1500));
        QVERIFY(!w->editor_source);

        // Text typed while an open waits is not replaced without the question; Cancel keeps it.
        prompts->clear();
        w->open_local_editor(mine);
        QVERIFY(editor_settled(*w));
        w->load_remote_directory();
        w->open_remote_editor(b);
        type_at_end(*w, QStringLiteral(" diubah"));
        prompts->queue_answer(QVariant());
        QVERIFY(QTest::qWaitFor([&] { return !prompts->of_kind("yes_no_cancel").empty(); }, kTaskWaitMs));
        QVERIFY(wait_idle(*w));
        QCOMPARE(prompts->of_kind("yes_no_cancel").front().text, question_about_local(mine));
        QCOMPARE(w->editor_local_path, std::optional<QString>(mine));
        QCOMPARE(w->editor->toPlainText(), QStringLiteral("punyaku diubah"));
        QVERIFY(w->editor_dirty);
        w->close_editor(true);
        close_window(w);
    }
};

QTEST_MAIN(TestRemoteEditor)
#include "test_remote_editor.moc"
