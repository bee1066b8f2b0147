// The server pane's operations in the remote window, offscreen, against the real servers of
// tools/services on 127.0.0.1: selection and preview through the cache folder, creating,
// renaming, the permanent deletion and its waiting, and names a server should not give.
// Every wait is bounded.
#include <QImage>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QTabWidget>

#include "file_preview/preview_fixtures.h"
#include "file_preview/preview_frame.h"
#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

QString current_tab(const RemoteFTPWindow &w)
{
    // Returns the caption of the tab currently shown in right_tabs.
    return w.right_tabs->tabText(w.right_tabs->currentIndex());
}

QPushButton *remote_button(const RemoteFTPWindow &w, const QString &text)
{
    // Returns the first push button in the server pane whose caption matches exactly, or nullptr
    // when none does.
    for (QPushButton *b : w.remote_container->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList listed_names(const RemoteFTPWindow &w)
{
    QStringList names;
    for (const RemoteEntry &e : w.remote_all_entries)
        names << e.name;
    // Sorted, so comparisons do not depend on the order the server lists entries in.
    names.sort();
    return names;
}

QStringList prompt_lines(const ScriptedPrompts &p, const QString &kind)
{
    QStringList out;
    // Each prompt of the kind becomes "title|text", so one comparison checks both.
    for (const auto &r : p.of_kind(kind))
        out << r.title + QLatin1Char('|') + r.text;
    return out;
}

bool write_disk(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The rows of a test run against both kinds of server.
void server_rows()
{
    // One column, "kind", with one row per server type, so each test using it runs twice.
    QTest::addColumn<QString>("kind");
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
    QTest::newRow("sshd") << QStringLiteral("sshd");
}

// The preview's text while a copy downloads. It also stays when a stale download's result is
// dropped.
const QString kDownloading = QStringLiteral("Mengunduh salinan sementara untuk preview...");

}  // namespace

// Declares s (the server of this kind), prompts, dir (a fresh empty folder there) and w (a
// window connected and standing in dir); skips without services.
#define CONNECT_FRESH(kind_name)                                                   \
    const auto s = server(kind_name);                                              \
    if (!s) {                                                                      \
        QVERIFY(!services_expected());                                             \
        QSKIP("no test services");                                                 \
    }                                                                              \
    ScopedScriptedPrompts prompts;                                                 \
    QString dir;                                                                   \
    auto *w = connect_fresh(*s, *prompts, dir);                                    \
    QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))))

class TestRemoteServerOps : public RemoteWindowFixture {
    Q_OBJECT

    // The server file's path on this machine's disk (the servers run here).
    static QString on_disk(const ServerCase &s, const QString &server_path)
    {
        // SFTP paths are already local absolute paths. FTP paths are taken below
        // KELVARIN_FTP_ROOT, so "/x/a.txt" becomes that root followed by "/x/a.txt".
        return s.protocol == QLatin1String("SFTP") ? server_path : qEnvironmentVariable("KELVARIN_FTP_ROOT") + server_path;
    }

    // A connected window standing in a fresh, empty folder of the server (dir). The caller
    // checks w->client.
    RemoteFTPWindow *connect_fresh(const ServerCase &s, ScriptedPrompts &p, QString &dir)
    {
        auto *w = open_window();
        fill_form(*w, s);
        if (s.protocol == QLatin1String("FTP"))
            p.queue_answer(true);
        w->connect_server();
        // A failed connect returns the window as is, with dir left empty, so the caller's check
        // can report the log.
        if (!wait_idle(*w) || !w->client)
            return w;
        // A random 64-bit number in hex names the folder, so each test starts in an empty folder.
        dir = remote_join(s.start, QStringLiteral("ops-%1").arg(QRandomGenerator::global()->generate64(), 0, 16));
        w->client->mkdir(dir);
        w->remote_navigate(dir);
        wait_idle(*w);
        return w;
    }

    static std::shared_ptr<QStringList> watch_status(RemoteFTPWindow &w)
    {
        // The list is shared between the watcher and the caller, so it stays alive as long as
        // either holds it. It records every status text set after this call.
        auto statuses = std::make_shared<QStringList>();
        w.status_var.watch([statuses](const QString &text) { *statuses << text; });
        return statuses;
    }

private slots:
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    void selection_and_preview_data()
    {
        server_rows();
    }
    // A folder and a file over the automatic limit ask nothing of the server; a picture and
    // a PDF come through copies in fresh folders of the cache; a stale preview is dropped;
    // opening the big file previews it all the same; a double-click enters a folder.
    void selection_and_preview()
    {
        QFETCH(QString, kind);
        CONNECT_FRESH(kind);
        w->client->mkdir(dir + "/Sub");
        // 150 MiB, above the automatic preview limit of 100 MB that the detail text states.
        constexpr qint64 kBig = qint64(150) * 1024 * 1024;
        {
            QFile big(on_disk(*s, dir + "/big.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(kBig));  // sparse
        }
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(on_disk(*s, dir + "/pic.png")));
        fixtures::write_pdf(on_disk(*s, dir + "/doc.pdf"), {{{200, 100}}});
        // Files were written straight to the server's disk, so the listing is reloaded to see
        // them.
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        QCOMPARE(listed_names(*w), QStringList({"Sub", "big.bin", "doc.pdf", "pic.png"}));

        // Selecting a folder or an over-limit file must log nothing, so the log is compared
        // against this snapshot.
        const QStringList quiet_log = log_lines(*w);
        // The active pane is set to local first, so the check below shows that a server selection
        // switches it.
        w->active_file_pane = QStringLiteral("local");
        // Tab 0 is Detail, as the later tab checks show.
        w->right_tabs->setCurrentIndex(0);
        select_names(w->remote_tree, w->remote_entries, {"Sub"});
        QVERIFY(!w->busy());
        QCOMPARE(w->active_file_pane, QStringLiteral("remote"));
        QCOMPARE(w->preview->title_text(), QStringLiteral("Sub"));
        QCOMPARE(w->preview->text_content(), "Folder server\n\n" + dir + "/Sub");
        QCOMPARE(current_tab(*w), QStringLiteral("Detail"));

        select_names(w->remote_tree, w->remote_entries, {"big.bin"});
        QVERIFY(!w->busy());
        QCOMPARE(w->preview->title_text(), QStringLiteral("big.bin"));
        QCOMPARE(w->preview->text_content(),
                 QStringLiteral("File server berukuran 150.0 MB.\nPreview otomatis dibatasi 100.0 MB.\n"
                                "Download file terlebih dahulu untuk membukanya."));
        QCOMPARE(current_tab(*w), QStringLiteral("Detail"));
        QCOMPARE(log_lines(*w), quiet_log);

        // A multi-selection only counts items in Detail and starts no task.
        select_names(w->remote_tree, w->remote_entries, {"Sub", "big.bin"});
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("2 item server dipilih."));
        QVERIFY(!w->busy());

        const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        // A copy is named like the server file and sits in a 32-hex-digit folder directly inside
        // remote_cache_dir. Its bytes match the server file, and the title shows the server path.
        const auto check_copy = [&](const QString &name) {
            QVERIFY(w->preview->current_path().has_value());
            const QFileInfo copy(*w->preview->current_path());
            QCOMPARE(copy.fileName(), name);
            QVERIFY2(hex32.match(copy.dir().dirName()).hasMatch(), qPrintable(copy.dir().dirName()));
            QCOMPARE(QFileInfo(copy.dir().absolutePath()).dir().absolutePath(), QDir(w->remote_cache_dir).absolutePath());
            QCOMPARE(file_bytes(copy.filePath()), file_bytes(on_disk(*s, dir + "/" + name)));
            QCOMPARE(w->preview->title_text(), "Server: " + dir + "/" + name);
        };
        select_names(w->remote_tree, w->remote_entries, {"pic.png"});
        // Selecting a picture starts its download at once and switches to the Preview tab before
        // the copy arrives.
        QVERIFY(w->busy());
        QCOMPARE(w->preview->text_content(), kDownloading);
        QCOMPARE(w->preview->title_text(), QStringLiteral("pic.png"));
        QCOMPARE(current_tab(*w), QStringLiteral("Preview"));
        QCOMPARE(log_lines(*w).last(), QStringLiteral("Mengambil preview pic.png..."));
        QVERIFY(wait_idle(*w));
        check_copy(QStringLiteral("pic.png"));
        // QCOMPARE inside check_copy returns only from the lambda, so a failure is caught here and
        // the test stops.
        if (QTest::currentTestFailed())
            return;
        // The status no longer says the preview is being fetched.
        QCOMPARE(w->status_var.get(), QStringLiteral("Preview siap: pic.png"));
        // The image is loaded after the copy is placed, so it is waited for with a bound.
        QVERIFY(QTest::qWaitFor([&] { return w->preview->has_image_source(); }, kTaskWaitMs));
        // Kept to show that the PDF later gets a different cache folder.
        const QString picture_copy = *w->preview->current_path();

        // The PDF's download is still running when pic.png is chosen again: that request is
        // refused, and the PDF's copy is not shown when it arrives.
        select_names(w->remote_tree, w->remote_entries, {"doc.pdf"});
        QVERIFY(w->busy());
        select_names(w->remote_tree, w->remote_entries, {"pic.png"});
        // The second request is refused with a status, not queued.
        QCOMPARE(w->status_var.get(), QStringLiteral("Masih ada proses yang berjalan."));
        QVERIFY(wait_idle(*w));
        // No copy is shown and the downloading text stays, under the title of the last selection.
        QVERIFY(!w->preview->current_path().has_value());
        QCOMPARE(w->preview->text_content(), kDownloading);
        QCOMPARE(w->preview->title_text(), QStringLiteral("pic.png"));

        // Selecting the PDF again after the refused run fetches it anew.
        select_names(w->remote_tree, w->remote_entries, {"doc.pdf"});
        QVERIFY(wait_idle(*w));
        check_copy(QStringLiteral("doc.pdf"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QTest::qWaitFor([&] { return w->preview->has_pdf_document(); }, kTaskWaitMs));
        QVERIFY(QFileInfo(*w->preview->current_path()).dir() != QFileInfo(picture_copy).dir());
        QVERIFY(prompts->of_kind("error").empty());

        // Opening has no size limit: the big file comes down and is previewed.
        select_names(w->remote_tree, w->remote_entries, {"big.bin"});
        QVERIFY(!w->busy());
        // Opening ignores the automatic limit that selecting applies.
        w->open_remote_selected();
        QVERIFY(w->busy());
        QCOMPARE(w->preview->text_content(), kDownloading);
        QVERIFY(wait_idle(*w));
        QVERIFY2(prompts->of_kind("error").empty(), qPrintable(prompt_lines(*prompts, "error").join('\n')));
        QVERIFY(w->preview->current_path().has_value());
        QCOMPARE(QFileInfo(*w->preview->current_path()).size(), kBig);
        // The 150 MiB copy is removed so it does not stay in the cache.
        QFile::remove(*w->preview->current_path());

        // A double-click on a folder goes into it.
        select_names(w->remote_tree, w->remote_entries, {"Sub"});
        // The row of "Sub" in the model, or -1 when not found, which gives an invalid index.
        const int row = [&] {
            for (int r = 0; r < w->remote_entries->size(); ++r)
                if (w->remote_entries->at(r).name == QLatin1String("Sub"))
                    return r;
            return -1;
        }();
        // The signal is emitted directly. The path changes at once, before the listing finishes.
        emit w->remote_tree->doubleClicked(w->remote_entries->index(row, 0));
        QCOMPARE(w->current_remote_path, dir + "/Sub");
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->remote_entries->size(), 0);
        close_window(w);
    }

    void create_rename_delete_data()
    {
        server_rows();
    }
    // The command strip's Folder+, File+, Rename and Delete; File+ never empties a file of
    // the same name, whether the listing shows it or only the server has it.
    void create_rename_delete()
    {
        QFETCH(QString, kind);
        CONNECT_FRESH(kind);
        const auto statuses = watch_status(*w);
        // Each caption must exist before the clicks below, since remote_button returns nullptr
        // otherwise.
        for (const char *caption : {"Buka", "Folder+", "File+", "Rename", "Delete"})
            QVERIFY2(remote_button(*w, caption), caption);

        // The queued text answers the folder-name prompt that the click asks.
        prompts->queue_answer(QStringLiteral("Baru"));
        remote_button(*w, "Folder+")->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(QFileInfo(on_disk(*s, dir + "/Baru")).isDir());
        QCOMPARE(listed_names(*w), QStringList({"Baru"}));
        QCOMPARE(prompts->records().back().title, QStringLiteral("Folder Server Baru"));
        QCOMPARE(prompts->records().back().text, QStringLiteral("Nama folder:"));

        // File+ makes an empty file, size 0 on disk.
        prompts->queue_answer(QStringLiteral("catatan.txt"));
        remote_button(*w, "File+")->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(QFileInfo(on_disk(*s, dir + "/catatan.txt")).isFile());
        QCOMPARE(QFileInfo(on_disk(*s, dir + "/catatan.txt")).size(), 0);
        QCOMPARE(listed_names(*w), QStringList({"Baru", "catatan.txt"}));
        QVERIFY2(prompts->of_kind("error").empty(), qPrintable(prompt_lines(*prompts, "error").join('\n')));

        // A listed name: refused before any server call.
        // Written by the server's own user, which could empty them.
        w->client->write_bytes(dir + "/ada.txt", "isi lama");
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        prompts->clear();
        // Refused from the listing alone: the window is not busy right after the click, and the
        // file keeps its bytes.
        prompts->queue_answer(QStringLiteral("ada.txt"));
        remote_button(*w, "File+")->click();
        QVERIFY(!w->busy());
        QCOMPARE(prompt_lines(*prompts, "error"), QStringList({"File Server Baru|File sudah ada di server: " + dir + "/ada.txt"}));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/ada.txt")), QByteArray("isi lama"));
        // A name only the server knows yet: the server refuses it.
        w->client->write_bytes(dir + "/diam.txt", "tetap");
        prompts->clear();
        prompts->queue_answer(QStringLiteral("diam.txt"));
        remote_button(*w, "File+")->click();
        QVERIFY(wait_idle(*w));
        QCOMPARE(prompt_lines(*prompts, "error"),
                 QStringList({"Operasi Server|Membuat file server...\n\nFile sudah ada di server: " + dir + "/diam.txt"}));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/diam.txt")), QByteArray("tetap"));

        // Rename: exactly one item, a changed name.
        prompts->clear();
        // Two items selected: Rename only informs, and no queued answer is used.
        select_names(w->remote_tree, w->remote_entries, {"Baru", "ada.txt"});
        remote_button(*w, "Rename")->click();
        QCOMPARE(prompt_lines(*prompts, "info"), QStringList({"Rename Server|Pilih tepat satu item server."}));
        QVERIFY(wait_idle(*w));
        select_names(w->remote_tree, w->remote_entries, {"ada.txt"});
        QVERIFY(wait_idle(*w));
        prompts->clear();
        // Typing the unchanged name does nothing and starts no task; the second click with a new
        // name renames.
        prompts->queue_answer(QStringLiteral("ada.txt"));
        remote_button(*w, "Rename")->click();
        QVERIFY(!w->busy());
        QCOMPARE(prompts->records().back().title, QStringLiteral("Rename Server"));
        QCOMPARE(prompts->records().back().text, QStringLiteral("Nama baru:"));
        prompts->queue_answer(QStringLiteral("baru.txt"));
        remote_button(*w, "Rename")->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(!QFileInfo::exists(on_disk(*s, dir + "/ada.txt")));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/baru.txt")), QByteArray("isi lama"));
        // diam.txt now shows up, so the listing was reloaded after the rename.
        QCOMPARE(listed_names(*w), QStringList({"Baru", "baru.txt", "catatan.txt", "diam.txt"}));

        // Delete: nothing selected, then two items through the button.
        w->remote_tree->clearSelection();
        prompts->clear();
        // The Delete key with nothing selected gives the same information prompt.
        QTest::keyClick(w->remote_tree, Qt::Key_Delete);
        QCOMPARE(prompt_lines(*prompts, "info"),
                 QStringList({"Delete Server|Pilih satu atau beberapa file/folder server yang akan dihapus."}));
        select_names(w->remote_tree, w->remote_entries, {"Baru", "baru.txt"});
        QVERIFY(wait_idle(*w));
        // Confirms the deletion question that the Delete button asks.
        prompts->queue_answer(true);
        remote_button(*w, "Delete")->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(statuses->contains(QStringLiteral("2 item server dihapus permanen.")));
        QVERIFY(!QFileInfo::exists(on_disk(*s, dir + "/Baru")));
        QVERIFY(!QFileInfo::exists(on_disk(*s, dir + "/baru.txt")));
        QCOMPARE(listed_names(*w), QStringList({"catatan.txt", "diam.txt"}));
        // After deleting, the status turns to the reloaded listing's summary.
        QVERIFY(w->status_var.get().startsWith(QStringLiteral("Server: 2 item")));
        close_window(w);
    }

    void deletion_text_and_order_data()
    {
        server_rows();
    }
    // Ten items name eight and the rest; a folder goes children first in the server's order,
    // and the request counters move on.
    void deletion_text_and_order()
    {
        QFETCH(QString, kind);
        CONNECT_FRESH(kind);
        QStringList ten;
        for (int i = 1; i <= 10; ++i) {
            // Zero-padded names f01 to f10 make the sorted order match the question's order.
            ten << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            w->client->write_bytes(dir + "/" + ten.last(), "x");
        }
        // The tree holds two files and an empty folder, so deleting it removes four items: three
        // children and the tree itself.
        const QString tree = dir + "/tree";
        w->client->mkdir(tree);
        w->client->write_bytes(tree + "/a.txt", "a");
        w->client->write_bytes(tree + "/b.txt", "b");
        w->client->mkdir(tree + "/kosong");
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));

        {
            // No preview runs for the selection, so the deletion starts at once.
            QSignalBlocker quiet(w->remote_tree->selectionModel());
            select_names(w->remote_tree, w->remote_entries, ten);
        }
        prompts->clear();
        // Answering no asks once, starts no task, leaves the delete token at 0 and keeps all
        // eleven entries.
        prompts->queue_answer(false);
        w->remote_delete_selected();
        QCOMPARE(prompts->records().size(), std::size_t(1));
        QCOMPARE(prompts->records()[0].title, QStringLiteral("Delete Permanen Server"));
        // The question names the first eight items, then counts the other two.
        QCOMPARE(prompts->records()[0].text,
                 QStringLiteral("Hapus permanen 10 item berikut dari server?\n\n• f01.txt\n• f02.txt\n• f03.txt\n"
                                "• f04.txt\n• f05.txt\n• f06.txt\n• f07.txt\n• f08.txt\n• ... dan 2 item lainnya\n\n"
                                "Folder akan dihapus beserta seluruh isinya. Tindakan ini tidak dapat dibatalkan."));
        QVERIFY(!w->busy());
        QCOMPARE(w->_remote_delete_request_token, quint64(0));
        QCOMPARE(w->client->listdir(dir).size(), std::size_t(11));

        QStringList expected;
        // Children go first in the server's listing order, marked by folder or file, and the tree
        // comes last.
        for (const RemoteEntry &e : w->client->listdir(tree))
            expected << (e.is_dir ? QStringLiteral("RMDIR server: ") : QStringLiteral("DELETE server: ")) + e.path;
        expected << "RMDIR server: " + tree;
        // Confirming bumps the preview and editor tokens by one and sets the delete token to 1,
        // all before the task runs.
        const quint64 preview_before = w->preview_token;
        const quint64 editor_before = w->_remote_editor_request_token;
        const auto statuses = watch_status(*w);
        {
            QSignalBlocker quiet(w->remote_tree->selectionModel());
            select_names(w->remote_tree, w->remote_entries, {"tree"});
        }
        prompts->queue_answer(true);
        w->remote_delete_selected();
        QCOMPARE(statuses->value(0), QStringLiteral("Menyiapkan penghapusan server..."));
        QCOMPARE(w->preview_token, preview_before + 1);
        QCOMPARE(w->_remote_editor_request_token, editor_before + 1);
        QCOMPARE(w->_remote_delete_request_token, quint64(1));
        QVERIFY(wait_idle(*w));
        QVERIFY2(statuses->contains(QStringLiteral("4 item server dihapus permanen.")), qPrintable(statuses->join('|')));
        const QStringList lines = log_lines(*w);
        // Filtering the log to the delete and rmdir lines checks their exact order.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(DELETE|RMDIR) server: "))), expected);
        // The task's start line comes before its first deletion.
        QVERIFY(lines.indexOf(QStringLiteral("Menghapus item server...")) < lines.indexOf(expected.first()));
        QVERIFY(!QFileInfo::exists(on_disk(*s, tree)));
        // Ten entries remain after the tree is gone.
        QCOMPARE(int(w->remote_all_entries.size()), 10);
        close_window(w);
    }

    // A deletion confirmed while a preview runs waits for it, then runs; the preview's copy
    // is not shown.
    void deletion_waits_for_the_running_task()
    {
        CONNECT_FRESH(QStringLiteral("sshd"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(on_disk(*s, dir + "/pic.png")));
        w->client->write_bytes(dir + "/hapus.txt", "x");
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        const auto statuses = watch_status(*w);

        // The picture's preview starts a task, so the window is busy.
        select_names(w->remote_tree, w->remote_entries, {"pic.png"});
        QVERIFY(w->busy());
        {
            QSignalBlocker quiet(w->remote_tree->selectionModel());
            select_names(w->remote_tree, w->remote_entries, {"hapus.txt"});
        }
        prompts->queue_answer(true);
        w->remote_delete_selected();
        // The deletion waits behind the running preview instead of being refused.
        QCOMPARE(w->status_var.get(), QStringLiteral("Menunggu proses aktif selesai, lalu menghapus pilihan server..."));
        QVERIFY(QTest::qWaitFor([&] { return statuses->contains(QStringLiteral("1 item server dihapus permanen.")); },
                                kTaskWaitMs));
        QVERIFY(wait_idle(*w));
        QVERIFY(!QFileInfo::exists(on_disk(*s, dir + "/hapus.txt")));
        QVERIFY(QFileInfo::exists(on_disk(*s, dir + "/pic.png")));
        // The preview's copy was dropped: no path, and the downloading text remains.
        QVERIFY(!w->preview->current_path().has_value());
        QCOMPARE(w->preview->text_content(), kDownloading);
        const QStringList lines = log_lines(*w);
        const qsizetype preview_line = lines.indexOf(QStringLiteral("Mengambil preview pic.png..."));
        const qsizetype delete_line = lines.indexOf(QStringLiteral("Menghapus item server..."));
        QVERIFY(preview_line >= 0);
        QVERIFY(delete_line > preview_line);
        // The first line after the deletion starts is that file's deletion.
        QCOMPARE(lines.value(delete_line + 1), "DELETE server: " + dir + "/hapus.txt");
        QCOMPARE(listed_names(*w), QStringList({"pic.png"}));
        QVERIFY(prompts->of_kind("error").empty());
        close_window(w);
    }

    // Disconnecting before a waiting deletion starts cancels it; nothing is deleted.
    void disconnect_cancels_a_waiting_deletion()
    {
        CONNECT_FRESH(QStringLiteral("sshd"));
        w->client->write_bytes(dir + "/tetap.txt", "x");
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        const auto statuses = watch_status(*w);

        // A second reload keeps the window busy, so the confirmed deletion must wait.
        w->load_remote_directory();
        QVERIFY(w->busy());
        select_names(w->remote_tree, w->remote_entries, {"tetap.txt"});
        prompts->queue_answer(true);
        w->remote_delete_selected();
        QCOMPARE(w->status_var.get(), QStringLiteral("Menunggu proses aktif selesai, lalu menghapus pilihan server..."));
        // Disconnecting before the reload ends cancels the waiting deletion.
        w->disconnect_server();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return statuses->contains(
                    QStringLiteral("Delete dibatalkan karena koneksi server telah berubah atau terputus."));
            },
            kTaskWaitMs));
        QVERIFY(wait_idle(*w));
        // The file is unchanged, and the deletion never logged its start.
        QCOMPARE(file_bytes(on_disk(*s, dir + "/tetap.txt")), QByteArray("x"));
        QVERIFY(!log_lines(*w).contains(QStringLiteral("Menghapus item server...")));
        // The listing that ran across the disconnection fills nothing in.
        QVERIFY(w->remote_all_entries.empty());
        QCOMPARE(w->remote_entries->size(), 0);
        close_window(w);
    }

    // A name that does not address its entry ("a\\b" on a Linux server) stays in the list;
    // preview, opening, renaming and deleting refuse it by name, nothing is written, and a
    // folder holding one is not deleted.
    void names_that_do_not_address_their_entry()
    {
        CONNECT_FRESH(QStringLiteral("sshd"));
        // A backslash is an ordinary filename character on Linux. The file is written straight to
        // disk, not through the client.
        const QString bad = QStringLiteral("a\\b");
        QVERIFY(write_disk(on_disk(*s, dir + "/" + bad), "jahat"));
        w->client->mkdir(dir + "/folder");
        QVERIFY(write_disk(on_disk(*s, dir + "/folder/" + bad), "jahat"));
        w->client->write_bytes(dir + "/folder/ok.txt", "ok");
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        QCOMPARE(listed_names(*w), QStringList({bad, "folder"}));

        // Exactly one error under the given title, quoting the name "a\b".
        const auto refused = [&](const QString &title) {
            const auto errors = prompts->of_kind("error");
            return errors.size() == 1 && errors[0].title == title && errors[0].text.contains("\"a\\b\"");
        };
        prompts->clear();
        // The preview attempt is refused by name with the task's text first, and the cache folder
        // stays empty.
        select_names(w->remote_tree, w->remote_entries, {bad});
        QVERIFY(wait_idle(*w));
        QVERIFY2(refused(QStringLiteral("Operasi Server")), qPrintable(prompt_lines(*prompts, "error").join('\n')));
        QVERIFY(prompts->of_kind("error")[0].text.startsWith(QStringLiteral("Mengambil preview a\\b...\n\n")));
        QVERIFY(QDir(w->remote_cache_dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        const struct {
            const char *title;
            std::function<void()> action;
        } refusals[] = {
            {"Buka Server", [w] { w->open_remote_selected(); }},
            {"Rename Server", [w] { remote_button(*w, "Rename")->click(); }},
            {"Delete Server", [w] { remote_button(*w, "Delete")->click(); }},
        };
        for (const auto &r : refusals) {
            prompts->clear();
            // The queued yes would answer a confirmation. A single record afterwards shows only
            // the error was raised.
            prompts->queue_answer(true);
            r.action();
            QVERIFY2(refused(QLatin1String(r.title)), r.title);
            QCOMPARE(prompts->records().size(), std::size_t(1));  // nothing asked
            QVERIFY(!w->busy());
        }
        QCOMPARE(listed_names(*w), QStringList({bad, "folder"}));

        {
            QSignalBlocker quiet(w->remote_tree->selectionModel());
            select_names(w->remote_tree, w->remote_entries, {"folder"});
        }
        // A folder holding such a name: the question lists it before anything is deleted,
        // and "no" leaves everything as it was.
        prompts->clear();
        prompts->queue_answer(true);   // delete?
        prompts->queue_answer(false);  // go on without the refused items?
        w->remote_delete_selected();
        QVERIFY(wait_idle(*w));
        const auto asked = prompts->of_kind("yes_no");
        // Two questions: the deletion, then the list of refused items, both asked before anything
        // is deleted.
        QCOMPARE(asked.size(), std::size_t(2));
        QCOMPARE(asked[1].title, QStringLiteral("Item Ditolak"));
        QVERIFY2(asked[1].text.contains("\"a\\b\""), qPrintable(asked[1].text));
        QVERIFY(prompts->of_kind("error").empty());
        // Declining the refused-items question changes nothing.
        QCOMPARE(w->status_var.get(), QStringLiteral("Dibatalkan: tidak ada yang diubah."));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/folder/ok.txt")), QByteArray("ok"));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/folder/" + bad)), QByteArray("jahat"));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/" + bad)), QByteArray("jahat"));
        QVERIFY(log_lines(*w).filter(QRegularExpression(QStringLiteral("^(DELETE|RMDIR) server: "))).isEmpty());

        // "Yes" deletes the rest; the folder stays, since it still holds the refused name.
        {
            QSignalBlocker quiet(w->remote_tree->selectionModel());
            select_names(w->remote_tree, w->remote_entries, {"folder"});
        }
        prompts->clear();
        // Yes to both questions deletes what can be deleted.
        prompts->queue_answer(true);
        prompts->queue_answer(true);
        w->remote_delete_selected();
        QVERIFY(wait_idle(*w));
        QVERIFY(prompts->of_kind("error").empty());
        QVERIFY(!QFileInfo::exists(on_disk(*s, dir + "/folder/ok.txt")));
        QCOMPARE(file_bytes(on_disk(*s, dir + "/folder/" + bad)), QByteArray("jahat"));
        // Only ok.txt is deleted; the folder gets no RMDIR since it still holds the refused name.
        QCOMPARE(log_lines(*w).filter(QRegularExpression(QStringLiteral("^(DELETE|RMDIR) server: "))),
                 QStringList({"DELETE server: " + dir + "/folder/ok.txt"}));
        close_window(w);
    }

    void links_on_the_server_data()
    {
        server_rows();
    }
    // A link to a folder is listed as a folder and can be entered; Detail says what each link
    // is, and one whose target is gone stays a file that says so.
    void links_on_the_server()
    {
        QFETCH(QString, kind);
        CONNECT_FRESH(kind);
        w->client->mkdir(dir + "/Target");
        QVERIFY(write_disk(on_disk(*s, dir + "/Target/inside.txt"), "isi"));
        QVERIFY(write_disk(on_disk(*s, dir + "/f.txt"), "abc"));
        // Relative targets, so they resolve inside a server's changed root too.
        QVERIFY(QFile::link(QStringLiteral("Target"), on_disk(*s, dir + "/to_dir")));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), on_disk(*s, dir + "/to_file")));
        QVERIFY(QFile::link(QStringLiteral("gone"), on_disk(*s, dir + "/dangling")));
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        QCOMPARE(listed_names(*w), QStringList({"Target", "dangling", "f.txt", "to_dir", "to_file"}));
        // Returns a default RemoteEntry when no entry has that name.
        const auto entry = [&](const QString &name) {
            for (const RemoteEntry &e : w->remote_all_entries)
                if (e.name == name)
                    return e;
            return RemoteEntry{};
        };
        // The folder link lists as a folder. The file link and the dangling link list as files.
        QVERIFY(entry("to_dir").is_dir);
        QVERIFY(!entry("to_file").is_dir);
        QVERIFY(!entry("dangling").is_dir);

        // Tab 0 is Detail, where the link lines appear.
        w->right_tabs->setCurrentIndex(0);
        const struct {
            const char *name;
            const char *line;
        } details[] = {{"to_dir", "Tautan: ya, menuju folder"},
                       {"to_file", "Tautan: ya, menuju file"},
                       {"dangling", "Tautan: ya, target tidak dapat dibuka"}};
        for (const auto &d : details) {
            select_names(w->remote_tree, w->remote_entries, {QString::fromUtf8(d.name)});
            QVERIFY(wait_idle(*w));
            QVERIFY2(w->detail_box->toPlainText().split(QLatin1Char('\n')).contains(QString::fromUtf8(d.line)),
                     qPrintable(w->detail_box->toPlainText()));
        }
        // Selecting the broken link fetched nothing and raised no error.
        select_names(w->remote_tree, w->remote_entries, {"dangling"});
        QVERIFY(!w->busy());
        QCOMPARE(w->preview->text_content(), "Tautan server\n\n" + dir + "/dangling\n\nTarget tautan tidak dapat dibuka.");
        QVERIFY2(prompts->of_kind("error").empty(), qPrintable(prompt_lines(*prompts, "error").join('\n')));
        select_names(w->remote_tree, w->remote_entries, {"f.txt"});
        QVERIFY(wait_idle(*w));
        // A plain file's details carry no link line.
        QVERIFY(!w->detail_box->toPlainText().contains(QStringLiteral("Tautan")));

        // A double-click enters the linked folder.
        select_names(w->remote_tree, w->remote_entries, {"to_dir"});
        QVERIFY(wait_idle(*w));
        // Keeps the last matching row, or -1 when none matches.
        int row = -1;
        for (int r = 0; r < w->remote_entries->size(); ++r)
            if (w->remote_entries->at(r).name == QLatin1String("to_dir"))
                row = r;
        emit w->remote_tree->doubleClicked(w->remote_entries->index(row, 0));
        QVERIFY(wait_idle(*w));
        // The path keeps the link's name, not its target's.
        QCOMPARE(w->current_remote_path, dir + "/to_dir");
        // The listing is the target folder's content.
        QCOMPARE(listed_names(*w), QStringList({"inside.txt"}));
        QVERIFY2(prompts->of_kind("error").empty(), qPrintable(prompt_lines(*prompts, "error").join('\n')));
        close_window(w);
    }
};

QTEST_MAIN(TestRemoteServerOps)
#include "test_remote_server_ops.moc"
