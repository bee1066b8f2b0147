// The remote window with real widgets offscreen, opened from a real explorer, connecting to
// the real servers of tools/services on 127.0.0.1, with scripted prompts. Every wait is
// bounded.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "files/error.h"
#include "files/file_helpers.h"
#include "app/window_wiring.h"
#include "kelvarin/explorer_window.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/fernet.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/folder_compare.h"
#include "remote_ftp/window/remote_window.h"
#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;

namespace {

#ifndef _WIN32
// One connection to 127.0.0.1:upstream, held: nothing passes either way until release(),
// so a connection attempt through it waits as long as the test wants. Every wait is bounded.
class HeldProxy {
public:
    // Opens a listening TCP socket on the loopback address with port 0, so the system picks a free
    // port, which getsockname then reads back. Any failed step returns early, leaving port_ at 0
    // and starting no thread; callers detect this with port() > 0 before using the proxy.
    explicit HeldProxy(int upstream) : upstream_(upstream)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The short-circuit order matters: bind runs only on a valid socket, listen only after
        // bind succeeded, and getsockname only after listen. The backlog of 4 is just the queue
        // size; run() accepts exactly one client.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        // The port was chosen at bind time and arrives in network byte order. The worker starts
        // only after port_ is set, so anything the test reads from port() already matches the
        // socket being polled.
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ makes every in_time() check false, so run() leaves whichever loop it is in
    // within one 50 ms poll or 20 ms sleep. The join comes before the listener is closed, so the
    // worker never polls a descriptor that is already closed.
    ~HeldProxy()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    // Returns 0 when construction failed; otherwise the loopback port a test points the window at.
    int port() const { return port_; }
    // Only sets a flag. run() notices it at its next 20 ms check and only then dials the upstream,
    // so every byte the client sent before that sits unread in the socket.
    void release() { released_ = true; }
    // The attempt's side ended its connection after it was released.
    bool client_closed() const { return client_closed_; }

private:
    // Runs on the worker thread in three phases under one shared deadline: accept a single client,
    // hold it until release(), then relay bytes both ways until either side ends or time runs out.
    // If no client arrives in time, down stays -1, no upstream socket is made and nothing is
    // relayed.
    void run()
    {
        // One 90 s deadline covers all phases, so a test that never calls release() still lets the
        // destructor's join return.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        const auto in_time = [&] { return !stop_ && std::chrono::steady_clock::now() < deadline; };
        int down = -1;
        // Polls with a 50 ms timeout instead of blocking in accept, so stop_ and the deadline are
        // seen promptly.
        while (down < 0 && in_time()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                down = ::accept(listener_, nullptr, nullptr);
        }
        // The hold. The accepted client gets no reply, so a protocol handshake started through the
        // proxy stalls here for as long as the test wants.
        while (!released_ && in_time())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Without an accepted client no upstream socket is made, and the connect below is skipped.
        const int up = down >= 0 ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(quint16(upstream_));
        // If the upstream connect fails, the relay is skipped and both sockets are closed at the
        // end, which the client sees as a dropped connection.
        if (up >= 0 && ::connect(up, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            // A 16 KiB buffer serves both directions. Each read is forwarded with a single write,
            // and a short write ends the relay.
            char buffer[16384];
            while (in_time()) {
                pollfd fds[2] = {{down, POLLIN, 0}, {up, POLLIN, 0}};
                // A timeout or an interrupted poll only loops back to recheck the deadline and
                // stop_.
                if (::poll(fds, 2, 50) <= 0)
                    continue;
                // Any revents on the client side, including hangup or error, leads to a read. A
                // result of 0 or -1 counts as the client ending its connection, which is exactly
                // what client_closed() reports.
                if (fds[0].revents) {
                    const ssize_t n = ::read(down, buffer, sizeof buffer);
                    if (n <= 0) {
                        client_closed_ = true;
                        break;
                    }
                    if (::write(up, buffer, size_t(n)) != n)
                        break;
                }
                // An ended upstream or a failed write to the client also stops the relay, but
                // leaves client_closed_ untouched, so only the client's own close is reported.
                if (fds[1].revents) {
                    const ssize_t n = ::read(up, buffer, sizeof buffer);
                    if (n <= 0 || ::write(down, buffer, size_t(n)) != n)
                        break;
                }
            }
        }
        // Both ends are closed, so the real server sees its side of the relayed connection end as
        // well.
        if (up >= 0)
            ::close(up);
        if (down >= 0)
            ::close(down);
    }

    // upstream_ is the real server's port. listener_ stays -1 until socket() succeeds, and the
    // destructor closes it only when it is valid.
    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    // These flags are atomic because the test thread writes stop_ and released_ and reads
    // client_closed_ while run() works on the other thread.
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> client_closed_{false};
    std::thread thread_;
};
#endif

}  // namespace

// Qt Test runs each private slot as a test function in declaration order, with init/cleanup around
// every test and initTestCase/cleanupTestCase around the whole run. Each of these delegates to the
// fixture. The final test depends on that order, since it closes the explorer.
class TestRemoteWindow : public RemoteWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { fixture_init_test_case(); }
    void init() { fixture_init(); }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    // Construction fills every field with its first value; closing removes the cache folder
    // and tells the explorer; the explorer's button opens one window at most.
    void opens_with_initial_state_and_closes_clean()
    {
        // The wiring is installed before show_wendrel_window, so the explorer's button builds a
        // RemoteFTPWindow. set_remote_window_factory({}) at the end clears the factory again for
        // the tests that follow.
        install_window_wiring();
        // The explorer starts with no window, so the first call below has to create one.
        explorer_->remote_window = nullptr;
        explorer_->show_wendrel_window();
        QPointer<QWidget> first = explorer_->remote_window;
        QVERIFY(first);
        // A second press while the window exists must hand back the same object. The pointer
        // comparison proves that no second window was built.
        explorer_->show_wendrel_window();
        QCOMPARE(explorer_->remote_window.data(), first.data());
        auto *w = qobject_cast<RemoteFTPWindow *>(first.data());
        QVERIFY(w);

        QCOMPARE(w->windowTitle(), QStringLiteral("Wendrel Windows — Local ↔ FTP / FTPS / SFTP"));
        QCOMPARE(w->minimumSize(), QSize(1220, 700));
        QCOMPARE(w->current_local_path, explorer_->current_dir);
        // QTRY because the local listing arrives from a worker. The "2 item" count is the explorer
        // folder's two entries, so the status is only right once the listing has landed.
        QTRY_COMPARE(w->status_var.get(), QStringLiteral("Lokal: 2 item — ") + QDir::toNativeSeparators(explorer_->current_dir));
        QCOMPARE(w->protocol_var.get(), QStringLiteral("SFTP"));
        QCOMPARE(w->port_var.get(), QStringLiteral("22"));
        QCOMPARE(w->start_path_var.get(), QStringLiteral("/"));
        QCOMPARE(w->security_label->text(),
                 QStringLiteral("SFTP/FTPS disarankan. Password bookmark diamankan oleh Credential Manager."));
        // With an empty bookmark store the combo holds just its blank first entry.
        QCOMPARE(w->bookmark_combo->count(), 1);
        QCOMPARE(w->bookmark_combo->itemText(0), QString());
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("Pilih satu file atau folder lokal/server."));
        // The server list shows five columns and the local list four; later layout tests rely on
        // these counts when summing section widths.
        QCOMPARE(w->remote_tree->model()->columnCount(), 5);
        QCOMPARE(w->local_tree->model()->columnCount(), 4);
        QTRY_COMPARE(w->local_entries->size(), 2);
        QCOMPARE(w->local_entries->at(0).name, QStringLiteral("Folder"));
        QStringList tabs;
        for (int i = 0; i < w->right_tabs->count(); ++i)
            tabs << w->right_tabs->tabText(i);
        QCOMPARE(tabs, QStringList({"Detail", "Preview", "Editor", "Catatan", "Log"}));

        // A nested file is put into the cache folder before closing, so the check after close
        // shows the whole tree is removed, not just an empty folder.
        const QString cache = w->remote_cache_dir;
        QVERIFY(QFileInfo(cache).fileName().startsWith(QStringLiteral("kelvarin_wendrel_")));
        QDir(cache).mkpath(QStringLiteral("abc/def"));
        QFile copy(QDir(cache).filePath(QStringLiteral("abc/def/x.txt")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.close();
        // Closing deletes the window: both the test's QPointer and the explorer's remote_window
        // become null.
        close_window(w);
        QVERIFY(first.isNull());
        QVERIFY(!QFileInfo::exists(cache));
        QVERIFY(explorer_->remote_window.isNull());
        set_remote_window_factory({});
    }

    // A successful connection logs three lines in order, lists the start folder and saves
    // the form as a bookmark.
    void connects_to_each_server_data()
    {
        // One row per test service. server(kind) yields nothing when that service's environment is
        // absent, and the test body then skips.
        QTest::addColumn<QString>("kind");
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
        QTest::newRow("vsftpd_tls") << QStringLiteral("vsftpd_tls");
        QTest::newRow("pyftpd") << QStringLiteral("pyftpd");
        QTest::newRow("sshd") << QStringLiteral("sshd");
    }
    void connects_to_each_server()
    {
        QFETCH(QString, kind);
        const auto s = server(kind);
        // When no server is configured, QVERIFY2 fails the run if services_expected() says the
        // services should be there, so a broken environment cannot pass silently as a skip.
        if (!s) {
            QVERIFY2(!services_expected(), "service variables missing although the services run");
            QSKIP("no test services");
        }
        // The scripted prompts answer dialogs from a queue and record every dialog shown; they
        // stay in force until the end of this scope.
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        // Only plain FTP asks the yes/no encryption question before connecting, so only those rows
        // queue a true answer; FTPS and SFTP rows queue nothing.
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        // An SFTP server met for the first time: its key is saved and shown in the log.
        const bool sftp = s->protocol == QLatin1String("SFTP");
        // Removing known_hosts makes the SFTP host key unknown, so the connection saves it and
        // logs an extra line, inserted at index 1 of the expected log.
        if (sftp)
            QFile::remove(QDir(data_dir()).filePath(QStringLiteral("known_hosts")));
        // The log is cleared first, so log_lines holds only this connection's lines.
        w->clear_log();
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        // busy() right after the click shows that the connection runs as a task and has not
        // finished inside the click handler.
        QVERIFY(w->busy());
        QVERIFY(wait_idle(*w));
        // If there is no client, the failure message is the log itself, so the reason for the
        // failed connection is printed.
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        const QString path = s->start;
        QStringList expected = {
            QStringLiteral("Menghubungkan ke server..."),
            QStringLiteral("Terhubung: ") + s->protocol + QStringLiteral("://") + s->host + QLatin1Char(':') + s->port +
                QStringLiteral(" sebagai ") + s->user,
            QStringLiteral("Memuat server ") + path + QStringLiteral("..."),
        };
        // Example for the SFTP row: four lines are expected, in order: connecting, the new ED25519
        // host key with its fingerprint, connected as the user, and loading the start folder. The
        // fingerprint is computed from the public key file named by the environment.
        if (sftp)
            expected.insert(1, QStringLiteral("Kunci host baru disimpan: ED25519 ") +
                                   keygen_fingerprint(qEnvironmentVariable("KELVARIN_SSH_ED25519_PUB")));
        QCOMPARE(log_lines(*w), expected);
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        QVERIFY(w->status_var.get().startsWith(QStringLiteral("Server: ")));
        QVERIFY(w->status_var.get().endsWith(QStringLiteral(" item — ") + path));
        QCOMPARE(w->remote_address_var.get(), path);
        // After the first listing, the unfiltered entry list and the model's rows hold the same
        // count.
        QCOMPARE(int(w->remote_all_entries.size()), w->remote_entries->size());
        // The generated bookmark name is user@host [protocol]. The successful connection saves the
        // form under that name and makes it the last used bookmark.
        const QString generated = s->user + QLatin1Char('@') + s->host + QStringLiteral(" [") + s->protocol + QLatin1Char(']');
        QCOMPARE(w->bookmark_name_var.get(), generated);
        QVERIFY(w->bookmark_name_to_id.contains(generated));
        QCOMPARE(w->bookmarks->last_id(), w->bookmark_name_to_id.value(generated));

        // "Putus" drops the connection and empties the server list.
        panel_button(*w, QStringLiteral("button_putus"))->click();
        // "Putus" works at once, with no task: right after the click the client is gone, the list
        // is empty, and the status and last log line say the connection was dropped.
        QVERIFY(!w->client);
        QCOMPARE(w->remote_entries->size(), 0);
        QCOMPARE(w->status_var.get(), QStringLiteral("Koneksi server diputus."));
        QCOMPARE(log_lines(*w).last(), QStringLiteral("Koneksi server diputus."));
        close_window(w);
    }

    // A wrong password takes the failure path of the task runner.
    void wrong_password_fails()
    {
        // The password gets a suffix so the server refuses the login.
        auto s = server(QStringLiteral("pyftpd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        s->password += QStringLiteral("-salah");
        ScopedScriptedPrompts prompts;
        // The plain-FTP question is answered Yes, so the attempt actually reaches the server.
        prompts->queue_answer(true);
        auto *w = open_window();
        fill_form(*w, *s);
        // connect_server is the slot behind the button; calling it directly skips the mouse.
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY(!w->client);
        const QString label = QStringLiteral("Menghubungkan ke server...");
        // A failed task sets the status to "Gagal: " followed by that task's label.
        QCOMPARE(w->status_var.get(), QStringLiteral("Gagal: ") + label);
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].title, QStringLiteral("Operasi Server"));
        // A sentence a person understands, the server's own reply after it.
        const QString sentence = QStringLiteral("Nama pengguna atau password salah.");
        // The error box text is built as: label, a blank line, a readable sentence, a blank line,
        // "Detail: " and then the server's own reply. section(…, 1) extracts that reply, which for
        // a refused FTP login starts with code 530.
        QVERIFY2(errors[0].text.startsWith(label + QStringLiteral("\n\n") + sentence + QStringLiteral("\n\nDetail: ")),
                 qPrintable(errors[0].text));
        const QString original = errors[0].text.section(QStringLiteral("\n\nDetail: "), 1);
        QVERIFY2(original.startsWith(QStringLiteral("530")), qPrintable(original));
        // The log line puts the same parts on one line: ERROR — label: sentence (reply).
        QCOMPARE(log_lines(*w).last(),
                 QStringLiteral("ERROR — ") + label + QStringLiteral(": ") + sentence + QStringLiteral(" (") + original +
                     QLatin1Char(')'));
        // A failed connection leaves the bookmark store empty; saving happens only on success.
        QVERIFY(w->bookmarks->all().isEmpty());
        close_window(w);
    }

    // The plain-FTP question: No leaves everything (an existing connection too) as it was;
    // Yes connects. "Hubungkan" while a task runs does nothing at all.
    void plain_ftp_question_and_busy_press()
    {
        const auto s = server(QStringLiteral("vsftpd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        w->clear_log();
        // The status is recorded before the press, to show that answering No changes nothing.
        const QString status = w->status_var.get();
        // Answers No to the plain-FTP question.
        prompts->queue_answer(false);
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        // Exactly one dialog, the question, was shown. No task started, and status and log stay as
        // they were.
        QCOMPARE(prompts->records().size(), std::size_t(1));
        QCOMPARE(prompts->records()[0].title, QStringLiteral("FTP Tidak Terenkripsi"));
        QCOMPARE(prompts->records()[0].text, QStringLiteral("FTP biasa mengirim kredensial tanpa enkripsi. Tetap hubungkan?"));
        QVERIFY(!w->busy());
        QCOMPARE(w->status_var.get(), status);
        QVERIFY(log_lines(*w).isEmpty());

        prompts->queue_answer(true);
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QVERIFY(w->busy());
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        // The connecting line appears once, because the declined first press logged nothing.
        QCOMPARE(log_lines(*w).count(QStringLiteral("Menghubungkan ke server...")), 1);
        // The connected client is kept to show that later presses leave this same object in place.
        const auto connected = w->client;

        // Pressed while another task runs: no question, no status, no log line.
        std::atomic<bool> release{false};
        // A blocking task that sleeps in 5 ms steps until release, for at most 2000 steps (10 s),
        // with an empty completion. It holds the runner busy so the press below meets a running
        // task.
        w->_run_task(QStringLiteral("Uji tahan"), [&release] {
            for (int i = 0; i < 2000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, [] {});
        const QString busy_status = w->status_var.get();
        const int busy_lines = log_lines(*w).size();
        // Pressed while busy: the record count stays at 2, the two plain-FTP questions already
        // asked, so no new question was shown. Status and log also stay unchanged.
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QCOMPARE(prompts->records().size(), std::size_t(2));
        QCOMPARE(w->status_var.get(), busy_status);
        QCOMPARE(log_lines(*w).size(), busy_lines);
        // Releasing lets the holding task end; the connection from before it is still the same
        // client.
        release = true;
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->client, connected);

        // Declined with a connection in place: the connection stays.
        prompts->queue_answer(false);
        // Declining the question while connected keeps the existing connection.
        w->connect_server();
        QCOMPARE(w->client, connected);
        // Failing a check with a connection in place: the connection stays too.
        w->password_var.set(QString());
        w->connect_server();
        QCOMPARE(prompts->of_kind("error").back().text, QStringLiteral("Password belum tersedia."));
        QCOMPARE(w->client, connected);
        w->password_var.set(s->password);
        w->port_var.set(QStringLiteral("2x"));
        w->connect_server();
        QCOMPARE(prompts->of_kind("error").back().text, QStringLiteral("Port harus berupa angka."));
        w->host_var.set(QStringLiteral("  "));
        w->connect_server();
        QCOMPARE(prompts->of_kind("error").back().text, QStringLiteral("Server dan username harus diisi."));
        QCOMPARE(w->client, connected);
        // No disconnect line was logged by any of these refused attempts.
        QVERIFY(!log_lines(*w).contains(QStringLiteral("Koneksi server diputus.")));
        close_window(w);
    }

    // Auto-connect at opening needs the box ticked and a stored password.
    void auto_connect_only_with_a_stored_password()
    {
        const auto s = server(QStringLiteral("pyftpd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        // Writes one bookmark with a fixed id through a separate BookmarkManager. remember decides
        // whether its password is stored, and auto_connect sets the store's flag; the window
        // opened afterwards reads both.
        const auto store_bookmark = [&](bool remember, bool auto_connect) {
            BookmarkManager store;
            Bookmark b;
            b.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
            b.name = QStringLiteral("Uji");
            b.protocol = s->protocol;
            b.host = s->host;
            b.port = s->port.toInt();
            b.username = s->user;
            b.start_path = s->start;
            store.save(b, s->password, remember);
            store.set_auto_connect(auto_connect);
        };
        ScopedScriptedPrompts prompts;
        // Two cases that must not connect: auto-connect ticked without a stored password, and a
        // stored password with auto-connect off.
        for (const auto &[remember, auto_connect] : {std::pair{false, true}, {true, false}}) {
            store_bookmark(remember, auto_connect);
            auto *w = open_window();
            QCOMPARE(w->host_var.get(), s->host);
            QCOMPARE(w->bookmark_name_var.get(), QStringLiteral("Uji"));
            // The password comes from the keyring's worker.
            QTRY_COMPARE_WITH_TIMEOUT(w->password_var.get(), remember ? s->password : QString(), 15000);
            QCOMPARE(w->auto_connect_var.get(), auto_connect);
            // Waits 1200 ms, then checks that still nothing happened: no log line and no dialog,
            // so no delayed auto-connect followed.
            QTest::qWait(1200);
            QCOMPARE(w->password_var.get(), remember ? s->password : QString());
            QVERIFY(log_lines(*w).isEmpty());
            QVERIFY(prompts->records().empty());
            close_window(w);
        }
        // Both conditions met: the window connects on its own.
        store_bookmark(true, true);
        prompts->queue_answer(true);  // the plain-FTP question
        auto *w = open_window();
        // Not busy right after opening, so auto-connect starts later, after the stored password
        // has arrived; it is polled for up to 5 s.
        QVERIFY(!w->busy());
        QVERIFY(QTest::qWaitFor([&] { return w->busy(); }, 5000));
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QCOMPARE(log_lines(*w).first(), QStringLiteral("Menghubungkan ke server..."));
        close_window(w);
    }

    // The form may change while a connection is made: the log line, the silent bookmark
    // save and the items' detail and note keys use what was connected. A generated name that
    // belongs to another account's bookmark does not replace it.
    void records_the_account_that_was_connected()
    {
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        // The generated name for this account. The bookmark "other" already uses it, but with
        // port+1, so it belongs to a different account.
        const QString generated = s->user + QStringLiteral("@127.0.0.1 [SFTP]");
        Bookmark other;
        other.id = QStringLiteral("cccccccccccccccccccccccccccccccc");
        other.name = generated;
        other.protocol = QStringLiteral("SFTP");
        other.host = s->host;
        other.port = s->port.toInt() + 1;
        other.username = s->user;
        other.start_path = QStringLiteral("/");
        {
            BookmarkManager store;
            // The store's scope ends before the window opens, so the window reads a store that
            // already holds "other".
            store.save_record(other);
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        // An empty name makes the connection generate one.
        w->bookmark_name_var.set(QString());
        w->clear_log();
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QVERIFY(w->busy());
        // Typed while the connection is made.
        w->port_var.set(QStringLiteral("2131"));
        w->username_var.set(QStringLiteral("lain"));
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        const QStringList lines = log_lines(*w);
        const QString with_port = s->user + QStringLiteral("@127.0.0.1:") + s->port + QStringLiteral(" [SFTP]");
        QVERIFY2(lines.contains(QStringLiteral("Terhubung: SFTP://") + s->host + QLatin1Char(':') + s->port +
                                QStringLiteral(" sebagai ") + s->user),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.contains(QStringLiteral("Bookmark “") + generated +
                                QStringLiteral("” milik koneksi lain tidak diganti; koneksi ini disimpan sebagai bookmark “") +
                                with_port + QStringLiteral("”.")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // Both bookmarks kept; the new one holds what was connected and opens next time.
        QCOMPARE(w->bookmarks->get(other.id), std::optional<Bookmark>(other));
        const auto saved = w->bookmarks->get_by_name(with_port);
        QVERIFY(saved);
        QCOMPARE(saved->port, s->port.toInt());
        QCOMPARE(saved->username, s->user);
        QCOMPARE(w->bookmarks->last_id(), saved->id);

        // A server item: detail and note key from the connected account.
        RemoteEntry entry;
        entry.name = QStringLiteral("a.txt");
        // remote_join places the item in the folder currently shown.
        entry.path = remote_join(w->current_remote_path, entry.name);
        w->_show_remote_detail(entry);
        QVERIFY2(w->detail_box->toPlainText().contains(QStringLiteral("Server: ") + s->host + QLatin1Char(':') + s->port),
                 qPrintable(w->detail_box->toPlainText()));
        QCOMPARE(w->note_target_key, QStringLiteral("remote:sftp://") + s->user.toCaseFolded() + QLatin1Char('@') +
                                         s->host + QLatin1Char(':') + s->port + entry.path);
        // Without a connection an item takes the form's values.
        panel_button(*w, QStringLiteral("button_putus"))->click();
        // After disconnecting, connected_account() is empty, and the key comes from the form
        // instead: the "lain" and 2131 typed during the connect.
        QVERIFY(!w->connected_account());
        w->_show_remote_detail(entry);
        QVERIFY(w->note_target_key.startsWith(QStringLiteral("remote:sftp://lain@") + s->host + QStringLiteral(":2131/")));
        close_window(w);
    }

    // Typing a bookmark's name and leaving the box loads nothing; Enter in the box or a pick
    // in the list does.
    void typing_in_the_bookmark_box_loads_nothing()
    {
        {
            BookmarkManager store;
            // Two bookmarks with different hosts, so which one was loaded can be read from
            // host_var.
            for (const auto &[id, name, host] : {std::tuple{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Satu", "127.0.0.8"},
                                                 std::tuple{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Dua", "127.0.0.9"}}) {
                Bookmark b;
                b.id = QString::fromLatin1(id);
                b.name = QString::fromLatin1(name);
                b.protocol = QStringLiteral("SFTP");
                b.host = QString::fromLatin1(host);
                b.port = 22;
                b.username = QStringLiteral("ana");
                b.start_path = QStringLiteral("/");
                store.save_record(b);
            }
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        // The window must be active for the focus changes below to take effect offscreen.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // A marker host that only a bookmark load would replace.
        w->host_var.set(QStringLiteral("lain"));
        QLineEdit *field = w->bookmark_combo->lineEdit();
        auto *host_field = w->findChild<QLineEdit *>(QStringLiteral("host_var"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->clear();
        // The typed text matches the bookmark "Satu" exactly, yet leaving the box must still load
        // nothing.
        QTest::keyClicks(field, QStringLiteral("Satu"));
        // Leaving the box, by focus or by a click elsewhere.
        host_field->setFocus();
        QTRY_VERIFY(host_field->hasFocus());
        QTest::mouseClick(host_field, Qt::LeftButton);
        QCOMPARE(w->host_var.get(), QStringLiteral("lain"));
        QVERIFY(!w->status_var.get().startsWith(QStringLiteral("Bookmark dipilih")));

        // Enter in the box loads the typed name.
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // Return in the box loads the typed name, so the host becomes Satu's 127.0.0.8.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(w->host_var.get(), QStringLiteral("127.0.0.8"));
        QCOMPARE(w->status_var.get(), QStringLiteral("Bookmark dipilih: Satu"));

        // A pick in the list loads the picked one.
        w->bookmark_combo->showPopup();
        QAbstractItemView *view = w->bookmark_combo->view();
        QTRY_VERIFY(view->isVisible());
        const int row = w->bookmark_combo->findText(QStringLiteral("Dua"));
        QVERIFY(row >= 0);
        const QModelIndex index = w->bookmark_combo->model()->index(row, 0);
        view->setCurrentIndex(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QTRY_COMPARE(w->host_var.get(), QStringLiteral("127.0.0.9"));
        QCOMPARE(w->status_var.get(), QStringLiteral("Bookmark dipilih: Dua"));
        close_window(w);
    }

    // A connection attempt the user has left ("Putus", or a new "Hubungkan") never lands: its
    // client, when it comes, is closed, no box is shown and the live connection stays.
    void a_left_connection_attempt_never_lands()
    {
#ifdef _WIN32
        // HeldProxy exists only for POSIX builds.
        QSKIP("the held proxy uses POSIX sockets");
#else
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);

        // "Putus" while connecting: idle at once; the client that arrives later is closed.
        HeldProxy first(s->port.toInt());
        QVERIFY(first.port() > 0);
        w->port_var.set(QString::number(first.port()));
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QVERIFY(w->busy());
        // "Putus" during the attempt makes the window idle at once and logs that the attempt was
        // cancelled.
        panel_button(*w, QStringLiteral("button_putus"))->click();
        QVERIFY(!w->busy());
        QCOMPARE(w->status_var.get(), QStringLiteral("Koneksi server diputus."));
        QVERIFY(log_lines(*w).contains(QStringLiteral("Percobaan koneksi dibatalkan.")));
        // After release the handshake completes late. The window must close that late client,
        // which the proxy reports as its client side ending.
        first.release();
        QVERIFY(QTest::qWaitFor([&] { return first.client_closed(); }, kTaskWaitMs));
        // Once idle again, no client was kept and no dialog was shown.
        QVERIFY(wait_idle(*w));
        QVERIFY(!w->client);
        QVERIFY(prompts->records().empty());

        // A new "Hubungkan" while connecting: the new attempt wins, the old client is closed.
        HeldProxy second(s->port.toInt());
        w->port_var.set(QString::number(second.port()));
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QVERIFY(w->busy());
        w->port_var.set(s->port);
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        const auto live = w->client;
        // The live connection is the second attempt's, the one to the direct port.
        QCOMPARE(w->connected_account()->form.port, s->port);
        second.release();
        // After release, the abandoned attempt's client is closed; the live client stays, and only
        // one "Terhubung" line is logged.
        QVERIFY(QTest::qWaitFor([&] { return second.client_closed(); }, kTaskWaitMs));
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->client, live);
        QVERIFY(prompts->records().empty());
        QCOMPARE(log_lines(*w).filter(QStringLiteral("Terhubung: ")).size(), 1);
        close_window(w);
#endif
    }

    // Saving, updating and deleting bookmarks through the panel's buttons.
    void bookmarks_through_the_panel()
    {
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        // The ServerCase fields in order are protocol, host, port, user, password and start
        // folder. The "%1" in the password must come back unchanged from the store.
        const ServerCase s{QStringLiteral("SFTP"), QStringLiteral("127.0.0.9"), QStringLiteral("22"),
                           QStringLiteral("ana"), QStringLiteral("rahasia %1"), QStringLiteral("/www")};
        fill_form(*w, s);
        // Picking a bookmark below must not connect anywhere.
        w->auto_connect_var.set(false);
        // The panel's buttons are found by object name.
        QPushButton *save = panel_button(*w, QStringLiteral("button_simpan"));
        QPushButton *remove = panel_button(*w, QStringLiteral("button_hapus"));
        QVERIFY(save && remove);

        // Saving puts the generated name into both the name field and the bookmark box.
        save->click();
        const QString generated = QStringLiteral("ana@127.0.0.9 [SFTP]");
        QCOMPARE(w->bookmark_name_var.get(), generated);
        QCOMPARE(w->bookmark_var.get(), generated);
        // Told once the keyring's worker has stored the password.
        QTRY_COMPARE_WITH_TIMEOUT(prompts->records().size(), std::size_t(1), 15000);
        QCOMPARE(prompts->records().back().title, QStringLiteral("Bookmark"));
        const QString id = w->active_bookmark_id;
        // Bookmark ids are 32 characters long.
        QCOMPARE(id.size(), 32);
        QCOMPARE(w->bookmarks->password(id), s.password);
        // Which store took the password is judged by whether the fallback credentials file now
        // exists.
        const bool fallback = QFile::exists(w->bookmarks->fallback_credentials_path);
        // The box names the store that took the password.
        const QString place = fallback ? QStringLiteral("Keyring sistem tidak dapat dipakai; password disimpan di "
                                                        "penyimpanan terenkripsi lokal.")
                                       : QStringLiteral("Password disimpan di keyring sistem.");
        QCOMPARE(prompts->records().back().text,
                 QStringLiteral("Bookmark berhasil ditambahkan. Total bookmark tersimpan: 1.\n") + place);
        // When these environment variables are set, they pin which store must have been used.
        if (qEnvironmentVariableIsSet("KELVARIN_EXPECT_FALLBACK"))
            QVERIFY(fallback);
        if (qEnvironmentVariableIsSet("KELVARIN_TEST_KEYRING") && !qEnvironmentVariableIsSet("KELVARIN_EXPECT_FALLBACK")) {
            QVERIFY(!fallback);
            QCOMPARE(credential_store_get(CREDENTIAL_SERVICE, id).value_or(QString()), s.password);
        }

        // Same name in other case with blanks: updated, same id, name stored as typed.
        w->bookmark_name_var.set(QStringLiteral("  ANA@127.0.0.9 [sftp] "));
        w->port_var.set(QStringLiteral("2222"));
        save->click();
        QTRY_COMPARE_WITH_TIMEOUT(prompts->records().size(), std::size_t(2), 15000);
        QCOMPARE(prompts->records().back().text,
                 QStringLiteral("Bookmark berhasil diperbarui. Total bookmark tersimpan: 1.\n") + place);
        QCOMPARE(w->active_bookmark_id, id);
        QCOMPARE(w->bookmarks->get(id)->name, QStringLiteral("ANA@127.0.0.9 [sftp]"));
        QCOMPARE(w->bookmarks->get(id)->port, 2222);

        // Another name: a second bookmark; the first stays.
        w->bookmark_name_var.set(QStringLiteral("Kedua"));
        // With "Simpan sandi" off, the second bookmark gets no password, and the message says why.
        w->remember_password_var.set(false);
        save->click();
        QTRY_COMPARE_WITH_TIMEOUT(prompts->records().size(), std::size_t(3), 15000);
        QCOMPARE(prompts->records().back().text,
                 QStringLiteral("Bookmark berhasil ditambahkan. Total bookmark tersimpan: 2.\n"
                                "Password tidak disimpan (\"Simpan sandi\" tidak dicentang)."));
        const QString second = w->active_bookmark_id;
        QVERIFY(second != id);
        QCOMPARE(w->bookmarks->password(second), QString());
        QCOMPARE(w->bookmark_combo->count(), 2);

        // Picking a bookmark fills the form, the port following its protocol.
        w->host_var.set(QStringLiteral("lain"));
        // A leading blank and a different case in the picked name still find the first bookmark.
        w->_bookmark_selected(QStringLiteral(" ana@127.0.0.9 [SFTP]"));
        QCOMPARE(w->host_var.get(), s.host);
        QCOMPARE(w->port_var.get(), QStringLiteral("2222"));
        QTRY_COMPARE_WITH_TIMEOUT(w->password_var.get(), s.password, 15000);
        QCOMPARE(w->status_var.get(), QStringLiteral("Bookmark dipilih: ANA@127.0.0.9 [sftp]"));

        // Failures: nothing stored, the generated name is in the field.
        w->bookmark_name_var.set(QString());
        w->host_var.set(QString());
        save->click();
        QCOMPARE(prompts->records().back().kind, QStringLiteral("error"));
        QCOMPARE(prompts->records().back().text, QStringLiteral("Gagal menyimpan bookmark:\nServer dan username harus diisi."));
        QCOMPARE(w->bookmark_name_var.get(), QStringLiteral("ana@ [SFTP]"));
        w->host_var.set(s.host);
        // A non-numeric port fails too; the store still holds exactly two bookmarks.
        w->port_var.set(QStringLiteral("dua"));
        save->click();
        QCOMPARE(prompts->records().back().text, QStringLiteral("Gagal menyimpan bookmark:\nPort harus berupa angka."));
        QCOMPARE(w->bookmarks->all().size(), 2);

        // Delete: answered No keeps it; Yes removes it with its password.
        w->_bookmark_selected(QStringLiteral("ANA@127.0.0.9 [sftp]"));
        // Answering No to the delete question keeps the bookmark.
        prompts->queue_answer(false);
        remove->click();
        QCOMPARE(prompts->records().back().title, QStringLiteral("Hapus Bookmark"));
        QCOMPARE(prompts->records().back().text,
                 QStringLiteral("Hapus bookmark “ANA@127.0.0.9 [sftp]” dan password tersimpannya?"));
        QVERIFY(w->bookmarks->get(id));
        prompts->queue_answer(true);
        remove->click();
        QVERIFY(!w->bookmarks->get(id));
        // The stored password is removed on the worker, so it is polled; the form's password, the
        // name and the active id are cleared, while the host stays.
        QTRY_COMPARE_WITH_TIMEOUT(w->bookmarks->password(id), QString(), 15000);
        QCOMPARE(w->bookmark_name_var.get(), QString());
        QCOMPARE(w->bookmark_combo->currentText(), QString());
        QCOMPARE(w->password_var.get(), QString());
        QCOMPARE(w->host_var.get(), s.host);
        QCOMPARE(w->active_bookmark_id, QString());
        QCOMPARE(w->bookmark_combo->count(), 1);
        // Nothing chosen any more: delete stops without asking.
        const auto asked = prompts->records().size();
        remove->click();
        QCOMPARE(prompts->records().size(), asked);

        // The protocol menu adapts port and note.
        w->port_var.set(QStringLiteral("22"));
        // Setting the text and emitting activated stands in for a user's pick. Switching to FTP
        // sets port 21 and a warning label.
        w->protocol_menu->setCurrentText(QStringLiteral("FTP"));
        emit w->protocol_menu->activated(2);
        QCOMPARE(w->port_var.get(), QStringLiteral("21"));
        QVERIFY(w->security_label->text().startsWith(QStringLiteral("PERINGATAN")));
        close_window(w);
    }

    // The keyring answers on a worker, here slowly (a fallback file of many entries takes a
    // while to read each time): an answer for a bookmark no longer picked, or for a form
    // whose password the user typed meanwhile, stays out of the form; "Hubungkan" pressed
    // while the answer is due connects with the password once it is known.
    void keyring_answers_land_only_where_they_belong()
    {
        const auto s = server(QStringLiteral("pyftpd"));
        // This status shows while a password is being read from the store.
        const QString waiting = QStringLiteral("Membaca password dari keyring...");
        {
            BookmarkManager store;
            Bookmark a;
            a.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
            a.name = QStringLiteral("Satu");
            a.protocol = QStringLiteral("FTP");
            a.host = s ? s->host : QStringLiteral("127.0.0.9");
            a.port = s ? s->port.toInt() : 21;
            a.username = s ? s->user : QStringLiteral("ana");
            a.start_path = QStringLiteral("/");
            Bookmark b = a;
            b.id = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
            b.name = QStringLiteral("Dua");
            b.host = QStringLiteral("127.0.0.8");
            store.save_record(a);
            store.save_record(b);
            // last_id is emptied, so no bookmark is loaded when the window opens.
            store.data["last_id"] = "";
            store.flush();
            // Fallback entries are read first, whatever the keyring holds.
            const QByteArray key = Fernet::generate_key();
            const Fernet fernet(key);
            QByteArray text = "{\n  \"" + a.id.toLatin1() + "\": \"" +
                              fernet.encrypt((s ? s->password : QStringLiteral("pw-satu")).toUtf8()) + "\",\n  \"" +
                              b.id.toLatin1() + "\": \"" + fernet.encrypt(QByteArrayLiteral("pw-dua")) + "\"";
            const QByteArray filler(4000, 'x');
            for (int i = 0; i < 1500; ++i)
                text += ",\n  \"filler" + QByteArray::number(i) + "\": \"" + filler + "\"";
            text += "\n}";
            write_bytes(store.fallback_key_path, key);
            write_bytes(store.fallback_credentials_path, text);
        }
        // Satu's password is the real server's when one is configured, otherwise a placeholder.
        const QString first_password = s ? s->password : QStringLiteral("pw-satu");
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->auto_connect_var.set(false);

        // Picked, then another picked while the first answer is on its way.
        w->_bookmark_selected(QStringLiteral("Satu"));
        QCOMPARE(w->password_var.get(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(w->status_var.get(), waiting, 10000);
        // A second pick before Satu's answer arrives: only Dua's answer lands, and Dua's host is
        // in the form.
        w->_bookmark_selected(QStringLiteral("Dua"));
        QTRY_COMPARE_WITH_TIMEOUT(w->password_var.get(), QStringLiteral("pw-dua"), 30000);
        QCOMPARE(w->host_var.get(), QStringLiteral("127.0.0.8"));
        QTRY_COMPARE_WITH_TIMEOUT(w->status_var.get(), QStringLiteral("Bookmark dipilih: Dua"), 10000);

        // Typed while the answer was due: the typed text stays.
        w->_bookmark_selected(QStringLiteral("Satu"));
        QTRY_COMPARE_WITH_TIMEOUT(w->status_var.get(), waiting, 10000);
        // Typed while the answer is due: the status later names the bookmark, but the typed text
        // stays in the field.
        w->password_var.set(QStringLiteral("diketik"));
        QTRY_COMPARE_WITH_TIMEOUT(w->status_var.get(), QStringLiteral("Bookmark dipilih: Satu"), 30000);
        QCOMPARE(w->password_var.get(), QStringLiteral("diketik"));
        QVERIFY(prompts->records().empty());

        // "Hubungkan" before the answer: no complaint about a missing password; the
        // connection is made with the stored one.
        if (!s) {
            QVERIFY(!services_expected());
            close_window(w);
            QSKIP("no test services for the connecting part");
        }
        // Dua then Satu, so Satu's answer is still pending when "Hubungkan" is pressed. The press
        // waits for the password instead of complaining, and the task starts once the answer
        // lands, with Satu's password in the field.
        w->_bookmark_selected(QStringLiteral("Dua"));
        w->_bookmark_selected(QStringLiteral("Satu"));
        QCOMPARE(w->password_var.get(), QString());
        prompts->queue_answer(true);  // the plain-FTP question
        QTest::mouseClick(w->connect_button, Qt::LeftButton);
        QCOMPARE(w->status_var.get(), QStringLiteral("Menunggu password dari keyring..."));
        QVERIFY(prompts->of_kind("error").empty());
        QVERIFY(QTest::qWaitFor([&] { return w->busy(); }, 30000));
        QCOMPARE(w->password_var.get(), first_password);
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QVERIFY(prompts->of_kind("error").empty());
        close_window(w);
    }

    // While a task runs the server pane cannot list, so it does not move either: the
    // folder shown stays the one uploads, Folder+ and File+ go to.
    void server_navigation_refused_while_busy()
    {
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY(w->client);
        // The folder shown before the blocking task; every refused move must leave it.
        const QString shown = w->current_remote_path;
        std::atomic<bool> release{false};
        w->_run_task(QStringLiteral("Uji tahan"), [&release] {
            for (int i = 0; i < 2000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, [] {});
        QVERIFY(w->busy());
        const int rows = w->remote_entries->size();
        // A refusal leaves the folder, the rows and the address field unchanged, and sets the busy
        // status.
        const auto refused = [&](const QString &address) {
            QCOMPARE(w->current_remote_path, shown);
            QCOMPARE(w->remote_address_var.get(), address);
            QCOMPARE(w->remote_entries->size(), rows);
            QCOMPARE(w->status_var.get(), QStringLiteral("Masih ada proses yang berjalan."));
        };
        w->remote_navigate(remote_join(shown, QStringLiteral("lain")));
        refused(shown);
        w->remote_go_up();
        refused(shown);
        // Typed and confirmed: the field keeps the typed text, the pane its folder.
        w->remote_address_var.set(QStringLiteral("/ketik"));
        QTest::keyClick(w->remote_address_entry, Qt::Key_Return);
        refused(QStringLiteral("/ketik"));
        release = true;
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->current_remote_path, shown);
        close_window(w);
    }

    // The local pane lists on a worker: a folder still being listed is superseded by the
    // next one. Selections are counted from their ranges: overlaps once, holes left out.
    void local_listing_superseded_and_selections_counted()
    {
        QTemporaryDir big, small;
        QVERIFY(big.isValid() && small.isValid());
        // 20000 empty files make listing the big folder slow, so listing the small one right after
        // supersedes it.
        for (int i = 0; i < 20000; ++i)
            QFile(big.filePath(QStringLiteral("besar-%1").arg(i))).open(QIODevice::WriteOnly);
        for (const char *name : {"x.txt", "y.txt", "z.txt"})
            QFile(small.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->local_navigate(big.path());
        w->local_navigate(small.path());
        // Processes queued events, so the model's final rows are in place before they are read.
        QVERIFY(wait_local_listing(*w));
        QApplication::processEvents();
        QStringList shown;
        for (int row = 0; row < w->local_entries->size(); ++row)
            shown << w->local_entries->at(row).name;
        QCOMPARE(shown, QStringList({"x.txt", "y.txt", "z.txt"}));
        QCOMPARE(w->status_var.get(), QStringLiteral("Lokal: 3 item — ") + QDir::toNativeSeparators(small.path()));
        QCOMPARE(w->local_address_var.get(), QDir::toNativeSeparators(small.path()));

        QItemSelection overlapping;
        // Two ranges overlapping at row 1, rows 0–1 and 1–2, count as 3 items, not 4.
        overlapping.select(w->local_entries->index(0, 0), w->local_entries->index(1, 0));
        overlapping.select(w->local_entries->index(1, 0), w->local_entries->index(2, 0));
        w->local_tree->selectionModel()->select(overlapping, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(w->selected_local_count(), 3);
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("3 item lokal dipilih."));

        w->local_navigate(big.path());
        QVERIFY(wait_local_listing(*w));
        QCOMPARE(w->local_entries->size(), 20000);
        w->local_tree->setFocus();
        // Ctrl+A selects all 20000 rows, and the detail text counts them.
        QTest::keyClick(w->local_tree, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("20000 item lokal dipilih."));

        std::vector<RemoteEntry> listed;
        for (int i = 0; i < 6; ++i) {
            RemoteEntry e;
            e.name = QStringLiteral("s%1.txt").arg(i);
            e.path = QStringLiteral("/d/") + e.name;
            listed.push_back(e);
        }
        // _remote_loaded feeds a listing straight in, with no server.
        w->_remote_loaded(listed);
        w->remote_tree->selectAll();
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("6 item server dipilih."));
        // Deselecting row 2 out of rows 0–5 leaves the ranges 0–1 and 3–5, which count as 5.
        w->remote_tree->selectionModel()->select(w->remote_entries->index(2, 0),
                                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QCOMPARE(w->selected_remote_count(), 5);
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("5 item server dipilih."));
        QCOMPARE(int(w->selected_remote_entries().size()), 5);
        QVERIFY(prompts->records().empty());
        close_window(w);
    }

    // Column layout: restored from the file 350 ms after building, saved on sash release.
    void column_layout_restore_and_save()
    {
        const QString path = QDir(data_dir()).filePath(QStringLiteral("wendrel_three_column_layout.json"));
        // Each case holds the file's content and the expected first and second fractions; an empty
        // content means no file. Example: {0.1, 0.95} gives first 0.22, so handle 1 sits at 352,
        // and second 0.8, so 1280, which the clamp below lowers to 1600−8−330 = 1262.
        for (const auto &[content, first, second] :
             {std::tuple{QByteArray(), 0.32, 0.69}, {QByteArray(R"({"first": 0.1, "second": 0.95})"), 0.22, 0.8},
              {QByteArray(R"({"first": 0.42, "second": 0.5})"), 0.42, 0.65}}) {
            QFile::remove(path);
            if (!content.isEmpty()) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(content);
            }
            auto *w = open_window();
            w->resize(1600, 900);
            // The file is read on a worker: the sashes move once it has been.
            QTRY_COMPARE_WITH_TIMEOUT(w->main_paned->width(), 1600, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(w->main_paned->handle(1)->x(), int(1600 * first), 5000);
            // The sash stops where the middle pane keeps 365 pixels and the right one 330.
            const int expected = std::clamp(int(1600 * second), int(1600 * first) + 8 + 365, 1600 - 8 - 330);
            QTRY_COMPARE_WITH_TIMEOUT(w->main_paned->handle(2)->x(), expected, 5000);
            close_window(w);
        }

        QFile::remove(path);
        auto *w = open_window();
        w->resize(1600, 900);
        // 600 ms lets the 350 ms restore pass, so it cannot overwrite the sizes set next.
        QTest::qWait(600);
        // setSizes alone writes no file; only releasing the mouse on a handle does.
        w->main_paned->setSizes({600, 500, 484});
        QVERIFY(!QFile::exists(path));
        QTest::mouseRelease(w->main_paned->handle(1), Qt::LeftButton);
        QVERIFY(QFile::exists(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The file holds two-space-indented JSON, with each fraction written at 17 significant
        // digits.
        QCOMPARE(text, QByteArray("{\n  \"first\": ") + QByteArray::number(w->main_paned->handle(1)->x() / 1600.0, 'g', 17) +
                           QByteArray(",\n  \"second\": ") +
                           QByteArray::number(w->main_paned->handle(2)->x() / 1600.0, 'g', 17) + QByteArray("\n}"));
        // A wider window shares the width in proportion; the file is not written again.
        const int before = w->main_paned->handle(1)->x();
        // A wider window keeps the fractions; the file's size is unchanged because resizing does
        // not write it.
        w->resize(1700, 900);
        QTest::qWait(100);
        QVERIFY(w->main_paned->handle(1)->x() > before);
        f.seek(0);
        QCOMPARE(QFile(path).size(), text.size());
        close_window(w);
    }

    // Fonts follow the explorer within 9 to 14; no caption is cut at any of those sizes.
    void fonts_follow_the_explorer_and_fit()
    {
        auto *w = open_window();
        // Example rows: the ui size is the explorer's clamped to 9–14; the small size is one less
        // but not below 9; rows are 28 px up to 12 pt and 30 at 14. So explorer 20 gives ui 14,
        // small 13, row 30.
        const struct {
            int explorer, ui, small, row;
        } cases[] = {{9, 9, 9, 28}, {10, 10, 9, 28}, {12, 12, 11, 28}, {14, 14, 13, 30}, {20, 14, 13, 30}, {24, 14, 13, 30}};
        for (const auto &c : cases) {
            explorer_->set_font_size(c.explorer);
            QCOMPARE(w->ui_font.pointSize(), c.ui);
            QCOMPARE(w->editor_font.pointSize(), c.ui);
            QCOMPARE(w->small_font.pointSize(), c.small);
            QCOMPARE(w->connect_button->font().pointSize(), c.small);
            QCOMPARE(w->findChild<QCheckBox *>(QStringLiteral("passive_var"))->font().pointSize(), c.small);
            QCOMPARE(w->security_label->font().pointSize(), c.ui);
            // The log and detail boxes keep fixed families at every size.
            QCOMPARE(w->log_box->font().family(), QStringLiteral("Consolas"));
            QCOMPARE(w->log_box->font().pointSize(), c.ui);
            QCOMPARE(w->detail_box->font().family(), QStringLiteral("Segoe UI"));
            QCOMPARE(w->local_menu->font().pointSize(), c.ui);
            QCOMPARE(w->local_tree->visualRect(w->local_entries->index(0, 0)).height(), c.row);
        }
        // At 1660×900, each size from 9 to 14 is checked.
        w->resize(1660, 900);
        for (int size = 9; size <= 14; ++size) {
            explorer_->set_font_size(size);
            QApplication::processEvents();
            QTest::qWait(50);
            // A five-digit port is read whole in its field.
            auto *port = w->findChild<QLineEdit *>(QStringLiteral("port_var"));
            // The port field is wide enough for "65535" plus 12 pixels.
            QVERIFY(port->width() >= port->fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 12);
            // Every visible button and label must be at least its size hint. Labels with the
            // Ignored width policy or with word wrap are skipped.
            for (QWidget *widget : w->findChildren<QWidget *>()) {
                if (!widget->isVisibleTo(w) || !(qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget)))
                    continue;
                if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                    continue;  // status texts of any length: cut on purpose
                if (auto *label = qobject_cast<QLabel *>(widget); label && label->wordWrap())
                    continue;
                const QSize hint = widget->sizeHint();
                QVERIFY2(widget->width() >= hint.width() && widget->height() >= hint.height(),
                         qPrintable(QStringLiteral("%1 '%2' at %3 pt: %4x%5 < %6x%7")
                                        .arg(widget->objectName(),
                                             qobject_cast<QAbstractButton *>(widget)
                                                 ? qobject_cast<QAbstractButton *>(widget)->text()
                                                 : qobject_cast<QLabel *>(widget)->text())
                                        .arg(size)
                                        .arg(widget->width())
                                        .arg(widget->height())
                                        .arg(hint.width())
                                        .arg(hint.height())));
            }
        }
        explorer_->set_font_size(12);
        close_window(w);
    }

    // At 9 to 14 pt, at the first and at the smallest window size, on every tab: no caption,
    // hint, tab or column is cut, nothing takes the explorer's larger font, and a field's
    // long value is whole in its tooltip.
    void nothing_is_cut_at_any_font()
    {
        auto *w = open_window();
        // Waits 450 ms, past the 350 ms restore, so later size checks see the final layout.
        QTest::qWait(450);  // the panes take their remembered widths once, 350 ms after building
        // A long generated name tests that the bookmark fields show it whole.
        const QString generated = QStringLiteral("tester@127.0.0.1:2233 [SFTP]");
        w->bookmark_var.set(generated);
        w->bookmark_name_var.set(generated);
        // At 24 pt in the explorer, no widget in this window goes above 14 pt.
        explorer_->set_font_size(24);
        QApplication::processEvents();
        for (QWidget *widget : w->findChildren<QWidget *>())
            QVERIFY2(widget->font().pointSize() <= 14,
                     qPrintable(QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                                widget->objectName() + QStringLiteral(" at ") +
                                QString::number(widget->font().pointSize()) + QStringLiteral(" pt")));
        QCOMPARE(w->bookmark_combo->view()->font().pointSize(), 14);
        // The tab bar uses the small font, 13 pt at the cap.
        QCOMPARE(w->right_tabs->tabBar()->font().pointSize(), 13);

        const auto where = [](QWidget *widget, const QString &text, int size, QSize window) {
            return QStringLiteral("%1 '%2' at %3 pt in %4x%5: %6 wide")
                .arg(widget->objectName(), text, QString::number(size), QString::number(window.width()),
                     QString::number(window.height()), QString::number(widget->width()));
        };
        // The compare legend as a compare leaves it, with the longest tolerance text.
        auto *legend = w->findChild<QFrame *>(QStringLiteral("compare_legend"));
        QVERIFY(legend);
        // With an unknown server precision, the tolerance label shows its longest text.
        TimeRules untimed;
        untimed.server = TimePrecision::Unknown;
        w->findChild<QLabel *>(QStringLiteral("compare_tolerance_label"))->setText(tolerance_text(untimed));
        legend->show();
        // Two window sizes, six font sizes, and every tab of each.
        for (const QSize window : {QSize(1660, 900), QSize(1220, 700)}) {
            w->resize(window);
            for (int size = 9; size <= 14; ++size) {
                explorer_->set_font_size(size);
                QApplication::processEvents();
                // The window keeping its size shows that its minimum still fits at this font.
                QCOMPARE(w->size(), window);  // what the window holds fits at this size
                // Every chip of the legend, whole and inside the window.
                for (QLabel *chip : legend->findChildren<QLabel *>()) {
                    // Each chip's rectangle, mapped into window coordinates, must lie inside the
                    // window and be at least its size hint.
                    const QRect in_window(chip->mapTo(w, QPoint(0, 0)), chip->size());
                    QVERIFY2(w->rect().contains(in_window) && chip->width() >= chip->sizeHint().width(),
                             qPrintable(where(chip, chip->text(), size, window)));
                }
                for (int tab = 0; tab < w->right_tabs->count(); ++tab) {
                    w->right_tabs->setCurrentIndex(tab);
                    QApplication::processEvents();
                    QTest::qWait(20);
                    for (QWidget *widget : w->findChildren<QWidget *>()) {
                        if (!widget->isVisibleTo(w))
                            continue;
                        // A line edit's placeholder, or for the two bookmark fields their text,
                        // must fit the width less 8. Normal-echo edits not inside a spin box
                        // mirror their text in the tooltip.
                        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
                            // Grey hints and generated bookmark names are read whole; a longer
                            // path is whole in the tooltip.
                            QString text = edit->placeholderText();
                            if (edit == w->bookmark_combo->lineEdit() ||
                                edit->objectName() == QLatin1String("bookmark_name_var"))
                                text = edit->text();
                            if (!text.isEmpty())
                                QVERIFY2(edit->width() - 8 >= edit->fontMetrics().horizontalAdvance(text),
                                         qPrintable(where(edit, text, size, window)));
                            if (edit->echoMode() == QLineEdit::Normal && !qobject_cast<QAbstractSpinBox *>(edit->parent()))
                                QCOMPARE(edit->toolTip(), edit->text());
                            continue;
                        }
                        if (!(qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget)))
                            continue;
                        // A wrapping label needs the height for its width, so every line shows.
                        if (auto *wrapping = qobject_cast<WrappingLabel *>(widget)) {
                            // Wrapped: every line has room.
                            QVERIFY2(wrapping->height() >= wrapping->heightForWidth(wrapping->width()),
                                     qPrintable(where(wrapping, wrapping->text(), size, window)));
                            continue;
                        }
                        // Eliding labels are skipped, since they shorten their text visibly.
                        if (qobject_cast<ElidingLabel *>(widget))
                            continue;  // shortened visibly
                        if (widget->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                            continue;  // status texts of any length: cut on purpose
                        if (auto *label = qobject_cast<QLabel *>(widget); label && label->wordWrap())
                            continue;
                        const QString text = qobject_cast<QAbstractButton *>(widget)
                                                 ? qobject_cast<QAbstractButton *>(widget)->text()
                                                 : qobject_cast<QLabel *>(widget)->text();
                        QVERIFY2(widget->width() >= widget->sizeHint().width() &&
                                     widget->height() >= widget->sizeHint().height(),
                                 qPrintable(where(widget, text, size, window)));
                    }
                    // Every tab shows its whole caption, with no scroll arrows.
                    QTabBar *bar = w->right_tabs->tabBar();
                    // Each tab fits its caption plus 12 px and ends inside the bar, so no scroll
                    // arrows appear.
                    for (int i = 0; i < bar->count(); ++i)
                        QVERIFY2(bar->tabRect(i).width() >= bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + 12 &&
                                     bar->tabRect(i).right() < bar->width(),
                                 qPrintable(where(bar, bar->tabText(i), size, window)));
                }
                // At the first size every column shows whole, the name taking what is left.
                if (window == QSize(1660, 900)) {
                    // At 1660 wide, the visible sections sum to no more than the viewport, and the
                    // name column keeps at least 120 px.
                    for (QTreeView *list : {w->local_tree, w->remote_tree}) {
                        int total = 0;
                        for (int c = 0; c < list->header()->count(); ++c)
                            total += list->header()->isSectionHidden(c) ? 0 : list->header()->sectionSize(c);
                        QVERIFY2(total <= list->viewport()->width(),
                                 qPrintable(where(list, QString::number(total), size, window)));
                        QVERIFY(list->header()->sectionSize(0) >= 120);
                    }
                }
            }
        }

        // A long path in the editor's line wraps inside itself: every character shows.
        w->right_tabs->setCurrentIndex(2);
        QApplication::processEvents();
        QTest::qWait(50);
        auto *info = qobject_cast<WrappingLabel *>(w->editor_info);
        QVERIFY(info);
        const QString path = QStringLiteral("LOKAL — /home/tester/") + QString(200, QLatin1Char('x')) +
                             QStringLiteral("/akhir.txt");
        info->setText(path);
        QApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(info->height() >= info->heightForWidth(info->width()));
        QVERIFY(info->heightForWidth(info->width()) > 2 * info->fontMetrics().height());

        // A long name in the preview's title is shortened in the middle; its tooltip is whole.
        w->right_tabs->setCurrentIndex(1);
        QApplication::processEvents();
        auto *title = w->findChild<ElidingLabel *>(QStringLiteral("title_var"));
        QVERIFY(title);
        const QString name = QString(150, QLatin1Char('n')) + QStringLiteral("-akhir.pdf");
        title->setText(name);
        QApplication::processEvents();
        QVERIFY(title->shown_text().contains(QChar(0x2026)));
        QVERIFY(title->shown_text().endsWith(QStringLiteral("akhir.pdf")));
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), title->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(title, &help);
        QCOMPARE(QToolTip::text(), name);
        title->setText(QStringLiteral("Preview"));
        QApplication::sendEvent(title, &help);
        QVERIFY(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        explorer_->set_font_size(12);
        close_window(w);
    }

    // Wheel steps over the list under the pointer, the right-click selection rule, the
    // menus' entries, and the window's keys.
    void wheel_menus_and_keys()
    {
        QTemporaryDir many;
        QVERIFY(many.isValid());
        // 200 long names give both scroll bars a range.
        for (int i = 0; i < 200; ++i) {
            QFile f(many.filePath(QStringLiteral("berkas-dengan-nama-yang-cukup-panjang-%1.txt").arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->local_navigate(many.path());
        QVERIFY(wait_local_listing(*w));
        QTRY_COMPARE(w->local_entries->size(), 200);
        QApplication::processEvents();

        QWidget *viewport = w->local_tree->viewport();
        // Sends a synthetic wheel event at (20, 20) in the viewport with the given angle and
        // modifiers.
        auto wheel = [&](QPoint angle, Qt::KeyboardModifiers mods) {
            const QPointF pos(20, 20);
            QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
            return event.isAccepted();
        };
        QScrollBar *bar = w->local_tree->verticalScrollBar();
        const struct {
            int delta, moved;
        } steps[] = {{120, -3}, {-240, 6}, {30, -3}, {360, -9}, {-120, 3}};
        for (const auto &c : steps) {
            bar->setValue(50);
            wheel(QPoint(0, c.delta), Qt::NoModifier);
            QCOMPARE(bar->value() - 50, c.moved * bar->singleStep());
        }
        QScrollBar *hbar = w->local_tree->horizontalScrollBar();
        // Widening column 0 to 3000 px gives a horizontal range. Shift+wheel then moves that bar
        // by 3 steps and leaves the vertical one alone.
        w->local_tree->header()->resizeSection(0, 3000);
        QApplication::processEvents();
        QVERIFY(hbar->maximum() > 3 * hbar->singleStep());
        hbar->setValue(hbar->maximum());
        bar->setValue(50);
        wheel(QPoint(0, 120), Qt::ShiftModifier);
        QCOMPARE(hbar->value(), hbar->maximum() - 3 * hbar->singleStep());
        QCOMPARE(bar->value(), 50);

        // The pointer entering a list gives it the keyboard focus.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(w->remote_tree->viewport(), &enter);
        QVERIFY(w->remote_tree->hasFocus());
        QApplication::sendEvent(viewport, &enter);
        QVERIFY(w->local_tree->hasFocus());

        // Right-click: a row of the selection keeps it; another row becomes the only one.
        bar->setValue(0);
        QItemSelectionModel *sel = w->local_tree->selectionModel();
        for (int row : {0, 1, 2})
            sel->select(w->local_entries->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const auto row_y = [&](int row) { return w->local_tree->visualRect(w->local_entries->index(row, 0)).center().y(); };
        // Right-click on row 1, inside the selection, keeps all 3 rows; on row 5, outside it, only
        // row 5 stays selected.
        w->show_local_context_menu(QPoint(300, row_y(1)));
        QCOMPARE(sel->selectedRows().size(), 3);
        w->local_menu->hide();
        w->show_local_context_menu(QPoint(300, row_y(5)));
        QCOMPARE(sel->selectedRows().size(), 1);
        QCOMPARE(sel->selectedRows().first().row(), 5);
        w->local_menu->hide();
        const auto captions = [](QMenu *menu) {
            QStringList list;
            for (QAction *a : menu->actions())
                list << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return list;
        };
        // Menu captions, with separators written as "-".
        QCOMPARE(captions(w->local_menu), QStringList({"Buka/Preview", "Buka di Editor", "Lihat Detail", "Catatan",
                                                       "Upload ke Server", "-", "Rename", "Hapus ke Recycle Bin", "-",
                                                       "Refresh"}));
        QCOMPARE(captions(w->remote_menu),
                 QStringList({"Buka/Edit/Preview", "Buka di Editor", "Lihat Detail", "Catatan", "Download ke Panel Lokal",
                              "Download ke Folder Lain...", "-", "Rename", "Delete Permanen", "-", "Refresh"}));
        // Action 1 of the server menu switches the active pane to the server and brings the Editor
        // tab forward, even with no selection.
        w->remote_menu->actions().at(1)->trigger();
        QCOMPARE(w->active_file_pane, QStringLiteral("remote"));
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Editor"));

        // Delete acts on the server list only.
        QTest::keyClick(w->local_tree, Qt::Key_Delete);
        QVERIFY(prompts->records().empty());
        QTest::keyClick(w->remote_tree, Qt::Key_Delete);
        QCOMPARE(prompts->records().size(), std::size_t(1));
        QCOMPARE(prompts->records().back().text, QStringLiteral("Hubungkan ke server terlebih dahulu."));

        // F5 lists the local folder again from whatever widget has the focus.
        QFile(many.filePath(QStringLiteral("baru.txt"))).open(QIODevice::WriteOnly);
        w->host_var.set(QString());
        w->findChild<QLineEdit *>(QStringLiteral("host_var"))->setFocus();
        QTest::keyClick(w->findChild<QLineEdit *>(QStringLiteral("host_var")), Qt::Key_F5);
        QTRY_COMPARE(w->local_entries->size(), 201);
        // Without a connection F5 asks nothing of the server.
        QCOMPARE(prompts->records().size(), std::size_t(1));
        close_window(w);
    }

    // The runner: one task at a time, log items in order, a failing completion handler
    // reported like a failed task, and the pump goes on.
    void task_runner_reports_and_survives_a_failing_handler()
    {
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->clear_log();
        int handled = 0;
        w->_run_task(
            QStringLiteral("Uji satu"),
            [log = w->work_queue()] {
                log->post_log(QStringLiteral("langkah 1"));
                log->post_log(QStringLiteral("langkah 2"));
                return 7;
            },
            [&](int r) {
                handled = r;
                throw Error(QStringLiteral("rusak %1"));
            });
        // A second task started while the first runs is refused with the busy status, and it never
        // runs: no "Uji dua" line is logged.
        w->_run_task(QStringLiteral("Uji dua"), [] {}, [] {});
        QCOMPARE(w->status_var.get(), QStringLiteral("Masih ada proses yang berjalan."));
        QVERIFY(wait_idle(*w));
        QCOMPARE(handled, 7);
        // Log order: the label, the posted lines, then the error line. The "%1" stays literal.
        QCOMPARE(log_lines(*w), QStringList({"Uji satu", "langkah 1", "langkah 2", "ERROR — Uji satu: rusak %1"}));
        QCOMPARE(w->status_var.get(), QStringLiteral("Gagal: Uji satu"));
        QCOMPARE(prompts->of_kind("error").back().title, QStringLiteral("Operasi Server"));
        QCOMPARE(prompts->of_kind("error").back().text, QStringLiteral("Uji satu\n\nrusak %1"));

        bool second = false;
        // After the failing handler, a third task still runs and delivers its result, so the pump
        // goes on.
        w->_run_task(QStringLiteral("Uji tiga"), [] { return QStringLiteral("tiga"); },
                     [&](const QString &r) { second = r == QLatin1String("tiga"); });
        QVERIFY(wait_idle(*w));
        QVERIFY(second);
        close_window(w);
    }


    // One selected item is described and becomes the note target; notes are kept per
    // case-folded local path and per server account, in the notes file, across openings.
    void detail_and_notes()
    {
        ScopedScriptedPrompts prompts;
        const QString notes_path = QDir(data_dir()).filePath(QStringLiteral("wendrel_notes.json"));
        QFile::remove(notes_path);
        auto *w = open_window();
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("Pilih satu file atau folder lokal/server."));
        // Saving with nothing selected shows an info box, and no notes file is written.
        w->save_current_note();
        QCOMPARE(prompts->of_kind("info").back().title, QStringLiteral("Catatan"));
        QCOMPARE(prompts->of_kind("info").back().text, QStringLiteral("Pilih satu file atau folder terlebih dahulu."));
        QVERIFY(!QFile::exists(notes_path));

        const QString file = QDir(local_.path()).filePath(QStringLiteral("file2.txt"));
        // A single file selected: the detail text names it and its source, the Preview tab comes
        // forward, and it becomes the note target.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("file2.txt")});
        QVERIFY(w->detail_box->toPlainText().startsWith(QStringLiteral("Nama: file2.txt\nSumber: File lokal\n")));
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Preview"));
        QCOMPARE(w->note_target_var.get(), QStringLiteral("Lokal: ") + file);
        w->note_box->setPlainText(QStringLiteral("catatan lokal"));
        w->save_current_note();
        QCOMPARE(w->status_var.get(), QStringLiteral("Catatan tersimpan."));

        // A folder: Detail in front; the note box shows the folder's (empty) note.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("Folder")});
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Detail"));
        QVERIFY(w->detail_box->toPlainText().contains(QStringLiteral("\nSumber: Folder lokal\n")));
        QCOMPARE(w->note_box->toPlainText(), QString());
        w->note_box->setPlainText(QStringLiteral("tidak disimpan"));
        // Two items: only the detail text changes.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("Folder"), QStringLiteral("file2.txt")});
        QCOMPARE(w->detail_box->toPlainText(), QStringLiteral("2 item lokal dipilih."));
        QVERIFY(w->note_target_var.get().endsWith(QStringLiteral("Folder")));
        QCOMPARE(w->note_box->toPlainText(), QStringLiteral("tidak disimpan"));
        // Back to the file: its saved note is reloaded, and the unsaved text is gone.
        select_names(w->local_tree, w->local_entries, {QStringLiteral("file2.txt")});
        QCOMPARE(w->note_box->toPlainText(), QStringLiteral("catatan lokal"));

        // Server items, listed without a server: the key follows the form's fields.
        RemoteEntry upper;
        upper.path = QStringLiteral("/www/Index.html");
        upper.name = QStringLiteral("Index.html");
        RemoteEntry lower = upper;
        lower.path = QStringLiteral("/www/index.html");
        lower.name = QStringLiteral("index.html");
        RemoteEntry folder;
        folder.path = QStringLiteral("/www/dir");
        folder.name = QStringLiteral("dir");
        folder.is_dir = true;
        // These items are listed with no server, so their keys come from the form's fields.
        w->_remote_loaded({upper, lower, folder});
        w->protocol_var.set(QStringLiteral("SFTP"));
        w->host_var.set(QStringLiteral("Example"));
        w->port_var.set(QStringLiteral("22"));
        w->username_var.set(QStringLiteral("Demo"));
        const auto note_of = [&](const QString &name) {
            select_names(w->remote_tree, w->remote_entries, {name});
            return w->note_box->toPlainText();
        };
        QCOMPARE(note_of(QStringLiteral("Index.html")), QString());
        QCOMPARE(w->note_target_var.get(), QStringLiteral("Server: /www/Index.html"));
        QVERIFY(w->detail_box->toPlainText().contains(QStringLiteral("\nServer: Example:22\n")));
        w->note_box->setPlainText(QStringLiteral("catatan server"));
        w->save_current_note();
        // index.html has no note, so server paths keep their case in the key.
        QCOMPARE(note_of(QStringLiteral("index.html")), QString());
        w->remote_tree->selectionModel()->clearSelection();
        // Port 2222 makes a different key.
        w->port_var.set(QStringLiteral("2222"));
        QCOMPARE(note_of(QStringLiteral("Index.html")), QString());
        w->remote_tree->selectionModel()->clearSelection();
        w->port_var.set(QStringLiteral("22"));
        // Host " example " (trimmed, case ignored) and user "DEMO" give the same key as before, so
        // the note is found.
        w->host_var.set(QStringLiteral(" example "));
        w->username_var.set(QStringLiteral("DEMO"));
        QCOMPARE(note_of(QStringLiteral("Index.html")), QStringLiteral("catatan server"));
        w->remote_tree->selectionModel()->clearSelection();
        w->host_var.set(QStringLiteral("other"));
        QCOMPARE(note_of(QStringLiteral("Index.html")), QString());
        // Selecting the server folder brings Detail forward.
        note_of(QStringLiteral("dir"));
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Detail"));
        close_window(w);

        // The next window reads the notes back.
        w = open_window();
        select_names(w->local_tree, w->local_entries, {QStringLiteral("file2.txt")});
        QCOMPARE(w->note_box->toPlainText(), QStringLiteral("catatan lokal"));
        QVERIFY(prompts->of_kind("error").empty());
        close_window(w);
        QFile::remove(notes_path);
    }

    // A notes file that cannot be parsed is copied aside before the first save replaces it.
    void broken_notes_file_is_kept()
    {
        ScopedScriptedPrompts prompts;
        const QString notes_path = QDir(data_dir()).filePath(QStringLiteral("wendrel_notes.json"));
        const QString aside = QDir(data_dir()).filePath(QStringLiteral("wendrel_notes.broken.json"));
        QFile::remove(aside);
        // A truncated JSON document that cannot be parsed.
        write_bytes(notes_path, "{\"local:/x\": \"terpotong");
        auto *w = open_window();
        select_names(w->local_tree, w->local_entries, {QStringLiteral("Folder")});
        w->note_box->setPlainText(QStringLiteral("baru"));
        w->save_current_note();
        QCOMPARE(w->status_var.get(), QStringLiteral("Catatan tersimpan."));
        // The broken file is copied aside byte for byte, and the new file holds the note.
        QCOMPARE(file_bytes(aside), QByteArray("{\"local:/x\": \"terpotong"));
        QVERIFY(file_bytes(notes_path).contains("\"baru\""));
        close_window(w);
        QFile::remove(aside);
        QFile::remove(notes_path);
    }

    // Creating, renaming, opening and deleting local items, with every refusal.
    void local_operations()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A canonical root keeps path comparisons with current_local_path exact.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QDir(root).mkdir(QStringLiteral("home"));
        QDir(root).mkdir(QStringLiteral("work"));
        const QString work = root + QStringLiteral("/work");
        const QByteArray old_home = qgetenv("HOME");
        // HOME points into the temp folder, so "~" and the trash land there; it is restored at the
        // end.
        qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        w->local_navigate(work);
        QVERIFY(wait_local_listing(*w));

        // Folder+: cancel, a name leaving the folder, a new name, the same name again.
        w->local_create_folder();
        // "../luar" would leave the folder, so it is refused.
        prompts->queue_answer(QStringLiteral("../luar"));
        w->local_create_folder();
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/luar")));
        QCOMPARE(prompts->of_kind("error").back().title, QStringLiteral("Folder Lokal"));
        // The leading blank is kept: " Baru" is created as typed.
        prompts->queue_answer(QStringLiteral(" Baru"));
        w->local_create_folder();
        QVERIFY(QFileInfo(work + QStringLiteral("/ Baru")).isDir());
        QTRY_COMPARE(w->local_entries->size(), 1);
        const auto errors_before = prompts->of_kind("error").size();
        // The same name again gives an error. The dialog just before it was the name question.
        prompts->queue_answer(QStringLiteral(" Baru"));
        w->local_create_folder();
        QCOMPARE(prompts->of_kind("error").size(), errors_before + 1);
        QCOMPARE(prompts->records().at(prompts->records().size() - 2).text, QStringLiteral("Nama folder:"));

        // File+: never empties an existing file.
        write_bytes(work + QStringLiteral("/ada.txt"), "isi");
        // File+ on an existing name gives an error and leaves the content intact.
        prompts->queue_answer(QStringLiteral("ada.txt"));
        w->local_create_file();
        QCOMPARE(prompts->of_kind("error").back().title, QStringLiteral("File Lokal"));
        QCOMPARE(file_bytes(work + QStringLiteral("/ada.txt")), QByteArray("isi"));
        prompts->queue_answer(QStringLiteral("file-baru.txt"));
        w->local_create_file();
        QCOMPARE(file_bytes(work + QStringLiteral("/file-baru.txt")), QByteArray());
        QTRY_COMPARE(w->local_entries->size(), 3);

        // Rename: one item only; an existing name fails and changes nothing.
        w->local_tree->selectionModel()->clearSelection();
        w->local_rename_selected();
        QCOMPARE(prompts->of_kind("info").back().text, QStringLiteral("Pilih tepat satu item."));
        select_names(w->local_tree, w->local_entries, {QStringLiteral("file-baru.txt")});
        prompts->queue_answer(QStringLiteral("ada.txt"));
        w->local_rename_selected();
        QCOMPARE(prompts->of_kind("error").back().title, QStringLiteral("Rename Lokal"));
        QCOMPARE(file_bytes(work + QStringLiteral("/ada.txt")), QByteArray("isi"));
        prompts->queue_answer(QStringLiteral("dua.txt"));
        w->local_rename_selected();
        QVERIFY(QFileInfo::exists(work + QStringLiteral("/dua.txt")));
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/file-baru.txt")));

        // Opening: a folder is entered; a binary file goes to the preview.
        select_names(w->local_tree, w->local_entries, {QStringLiteral(" Baru")});
        w->open_local_selected();
        QCOMPARE(w->current_local_path, work + QStringLiteral("/ Baru"));
        w->local_navigate(work);
        QVERIFY(wait_local_listing(*w));
        // A file holding a NUL byte, opened from the Log tab, ends up in Preview once the worker
        // has read its head.
        write_bytes(work + QStringLiteral("/data.bin"), QByteArray("ab\0cd", 5));
        w->load_local_directory();
        select_names(w->local_tree, w->local_entries, {QStringLiteral("data.bin")});
        w->_show_tab(RemoteFTPWindow::RightTab::Log);
        w->open_local_selected();
        // Its head is looked at on a worker.
        QTRY_COMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Preview"));

        // The address box: blanks, ~ and variables; a file or a missing path is refused by name.
        qputenv("KV_WORK_DIR", work.toLocal8Bit());
        qunsetenv("KV_UNSET_DIR");
        const struct {
            QString typed, reached;
        } addresses[] = {
            {QStringLiteral("  $KV_WORK_DIR/ Baru "), work + QStringLiteral("/ Baru")},
            {QStringLiteral("~"), root + QStringLiteral("/home")},
            {QStringLiteral("%KV_WORK_DIR%"), work},
            {QStringLiteral("${KV_WORK_DIR}/ Baru"), work + QStringLiteral("/ Baru")},
        };
        for (const auto &a : addresses) {
            w->local_address_var.set(a.typed);
            w->local_navigate_address();
            QCOMPARE(w->current_local_path, a.reached);
        }
        // An unset variable stays literal and resolves against the process's working folder; the
        // error names that path, and the location stays.
        w->local_address_var.set(QStringLiteral("$KV_UNSET_DIR/x"));
        w->local_navigate_address();
        QCOMPARE(prompts->of_kind("error").back().text, QDir::currentPath() + QStringLiteral("/$KV_UNSET_DIR/x"));
        QCOMPARE(w->current_local_path, work + QStringLiteral("/ Baru"));

        // Hapus: 15 items of which 14 are gone from disk: one box with 12 lines, a fresh list.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        for (int i = 0; i < 15; ++i)
            write_bytes(work + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
        w->local_navigate(work);
        QVERIFY(wait_local_listing(*w));
        QTRY_COMPARE(w->local_entries->size(), 15);
        w->local_tree->selectAll();
        for (int i = 1; i < 15; ++i)
            QFile::remove(work + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        w->local_delete_selected();  // No
        QCOMPARE(prompts->of_kind("yes_no").back().text, QStringLiteral("Pindahkan 15 item lokal ke Recycle Bin?"));
        QVERIFY(QFileInfo::exists(work + QStringLiteral("/f00.txt")));
        prompts->queue_answer(true);
        const qsizetype boxes_before = prompts->of_kind("error").size();
        // Yes moves the files on a worker. f00 reaches HOME's trash, and one box lists failures,
        // twelve lines from f01 to f12.
        w->local_delete_selected();
        // The move runs on a worker: the status counts, the box comes at the end.
        QVERIFY(w->status_var.get().startsWith(QStringLiteral("Memindahkan ke Recycle Bin: ")));
        QTRY_COMPARE_WITH_TIMEOUT(prompts->of_kind("error").size(), boxes_before + 1, 10000);
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/f00.txt")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/home/.local/share/Trash/files/f00.txt")));
        const auto box = prompts->of_kind("error").back();
        QCOMPARE(box.title, QStringLiteral("Recycle Bin"));
        const QStringList lines = box.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 12);
        QVERIFY(lines.first().startsWith(QStringLiteral("f01.txt: ")));
        QVERIFY(lines.last().startsWith(QStringLiteral("f12.txt: ")));
        QTRY_COMPARE(w->local_entries->size(), 0);

        close_window(w);
        qputenv("HOME", old_home);
    }

    // A connection that completes after its window closed touches nothing (ASan watches)
    // and the window is gone at once.
    void closing_while_connecting()
    {
        const auto s = server(QStringLiteral("sshd"));
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        ScopedScriptedPrompts prompts;
        QPointer<RemoteFTPWindow> w = open_window();
        fill_form(*w, *s);
        w->connect_server();
        QVERIFY(w->busy());
        // The weak_ptr expires once the task thread lets go of the channel.
        std::weak_ptr<WorkChannel> channel = w->work_queue();
        // Closed while busy, the window is deleted at once.
        close_window(w);
        QVERIFY(w.isNull());
        // The task thread holds the channel until it has reported; let it finish.
        QVERIFY(QTest::qWaitFor([&] { return channel.expired(); }, kTaskWaitMs));
        QVERIFY(prompts->records().empty());
    }

    // The refusals of the transfer buttons, without a server: each says what is missing;
    // cancelled choosers do nothing.
    void transfer_refusals()
    {
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        // Clicks the first push button whose caption matches exactly.
        const auto click = [w](const QString &text) {
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == text) {
                    b->click();
                    return true;
                }
            return false;
        };
        // Formats every dialog as kind|title|text, then clears the records.
        const auto infos = [&] {
            QStringList out;
            for (const auto &r : prompts->records())
                out << r.kind + QLatin1Char('|') + r.title + QLatin1Char('|') + r.text;
            prompts->clear();
            return out;
        };
        // Download without a server gives two info boxes.
        QVERIFY(click(QStringLiteral("← Download")));
        QCOMPARE(infos(), QStringList({"info|Server|Hubungkan ke server terlebih dahulu.",
                                       "info|Download|Pilih file/folder pada panel server."}));
        // Upload with no local selection explains what is missing.
        w->local_tree->clearSelection();
        QVERIFY(click(QStringLiteral("Upload →")));
        QCOMPARE(infos(), QStringList({"info|Upload|Pilih file/folder pada panel lokal."}));
        // The explorer, navigated with nothing selected, has nothing to upload.
        explorer_->navigate(local_.path(), false);
        QVERIFY(click(QStringLiteral("Dari Explorer")));
        QCOMPARE(infos(), QStringList({"info|Upload Explorer Utama|Pilih file/folder pada jendela Explorer utama "
                                       "terlebih dahulu."}));
        // An empty list or an empty string cancels the choosers. Both are recorded, and no task
        // starts.
        prompts->queue_answer(QStringList());
        QVERIFY(click(QStringLiteral("Pilih File")));
        prompts->queue_answer(QString());
        QVERIFY(click(QStringLiteral("Pilih Folder")));
        QCOMPARE(infos(), QStringList({"files|Pilih file untuk upload|", "folder|Pilih folder untuk upload|"}));
        QVERIFY(!w->busy());
        close_window(w);
    }

    // A tree goes up under a name made unique against the listing ("Tree" takes "tree"), and
    // comes back down beside a local folder of the same name, by the toolbar and by the menu.
    void transfers_a_tree_both_ways_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
        QTest::newRow("sshd") << QStringLiteral("sshd");
    }
    void transfers_a_tree_both_ways()
    {
        QFETCH(QString, kind);
        const auto s = server(kind);
        if (!s) {
            QVERIFY(!services_expected());
            QSKIP("no test services");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString root = QFileInfo(work.path()).canonicalFilePath();
        const auto write = [](const QString &path, const QByteArray &data) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
        };
        QVERIFY(write(root + "/src/tree/a.txt", "alpha"));
        QVERIFY(write(root + "/src/tree/sub/b.txt", "beta"));
        QVERIFY(QDir().mkpath(root + "/src/tree/sub/empty"));
        QVERIFY(write(root + "/dl/tree - Copy 1/keep.txt", "keep"));

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_form(*w, *s);
        if (s->protocol == QLatin1String("FTP"))
            prompts->queue_answer(true);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        // A millisecond timestamp keeps each run's server folder apart.
        const QString dir = remote_join(s->start, QStringLiteral("xfer-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        w->client->mkdir(dir);
        // "Tree" already exists, so uploading "tree" gets " - Copy 1": names clash ignoring case.
        w->client->mkdir(remote_join(dir, QStringLiteral("Tree")));
        w->remote_navigate(dir);
        QVERIFY(wait_idle(*w));
        QCOMPARE(int(w->remote_all_entries.size()), 1);
        // Each completion's status is followed at once by the refreshed pane's own.
        auto statuses = std::make_shared<QStringList>();
        w->status_var.watch([statuses](const QString &text) { *statuses << text; });

        const auto button = [w](const QString &text) -> QPushButton * {
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->text() == text)
                    return b;
            return nullptr;
        };
        // Selects a row by name in any model with size() and at().
        const auto select = [](QTreeView *list, auto *model, const QString &name) {
            for (int row = 0; row < model->size(); ++row)
                if (model->at(row).name == name) {
                    list->selectionModel()->select(model->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    return true;
                }
            return false;
        };

        w->local_navigate(root + "/src");

        QVERIFY(wait_local_listing(*w));
        QVERIFY(select(w->local_tree, w->local_entries, QStringLiteral("tree")));
        w->right_tabs->setCurrentIndex(0);
        QVERIFY(button(QStringLiteral("Upload →")));
        button(QStringLiteral("Upload →"))->click();
        QVERIFY(wait_idle(*w));
        // Five items: tree, a.txt, sub, b.txt and empty. Only the 2 files are logged as UPLOAD.
        QVERIFY2(statuses->contains(QStringLiteral("Upload selesai: 5 item.")), qPrintable(statuses->join('|')));
        // The outcome stays in the status once the listing after it has landed, and is logged.
        QCOMPARE(w->status_var.get(), QStringLiteral("Upload selesai: 5 item."));
        QVERIFY(log_lines(*w).contains(QStringLiteral("Upload selesai: 5 item.")));
        QCOMPARE(w->remote_entries->size(), 2);
        // A transfer brings the Log tab forward.
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Log"));
        const QString up = remote_join(dir, QStringLiteral("tree - Copy 1"));
        QStringList lines = log_lines(*w);
        QVERIFY(lines.contains("UPLOAD: " + root + "/src/tree/a.txt → " + up + "/a.txt"));
        QVERIFY(lines.contains("UPLOAD: " + root + "/src/tree/sub/b.txt → " + up + "/sub/b.txt"));
        QCOMPARE(lines.filter(QStringLiteral("UPLOAD: ")).size(), 2);
        QStringList names;
        for (const RemoteEntry &e : w->remote_all_entries)
            names << e.name;
        names.sort();
        QCOMPARE(names, QStringList({"Tree", "tree - Copy 1"}));
        QStringList sub;
        for (const RemoteEntry &e : w->client->listdir(up + "/sub"))
            sub << e.name;
        sub.sort();
        QCOMPARE(sub, QStringList({"b.txt", "empty"}));

        // Down into the local pane's folder, which already holds "tree - Copy 1".
        w->local_navigate(root + "/dl");
        QVERIFY(wait_local_listing(*w));
        QVERIFY(select(w->remote_tree, w->remote_entries, QStringLiteral("tree - Copy 1")));
        w->right_tabs->setCurrentIndex(0);
        button(QStringLiteral("← Download"))->click();
        QVERIFY(wait_idle(*w));
        QVERIFY2(statuses->contains(QStringLiteral("Download selesai: 5 item.")), qPrintable(statuses->join('|')));
        QCOMPARE(w->status_var.get(), QStringLiteral("Download selesai: 5 item."));
        QVERIFY(log_lines(*w).contains(QStringLiteral("Download selesai: 5 item.")));
        QCOMPARE(w->local_entries->size(), 2);
        QCOMPARE(w->right_tabs->tabText(w->right_tabs->currentIndex()), QStringLiteral("Log"));
        // "tree - Copy 1" already exists in dl, so the download becomes "tree - Copy 1 - Copy 1",
        // and the existing folder is untouched.
        const QString down = root + "/dl/tree - Copy 1 - Copy 1";
        lines = log_lines(*w);
        QVERIFY(lines.contains("DOWNLOAD: " + up + "/a.txt → " + down + "/a.txt"));
        QVERIFY(lines.contains("DOWNLOAD: " + up + "/sub/b.txt → " + down + "/sub/b.txt"));
        const auto read = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(read(down + "/a.txt"), QByteArray("alpha"));
        QCOMPARE(read(down + "/sub/b.txt"), QByteArray("beta"));
        QVERIFY(QFileInfo(down + "/sub/empty").isDir());
        QCOMPARE(QDir(root + "/dl/tree - Copy 1").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({"keep.txt"}));
        QTRY_COMPARE(w->local_entries->size(), 2);

        // To a chosen folder (here the local pane's own): that pane is not refreshed.
        prompts->queue_answer(root + "/dl");
        QAction *other = nullptr;
        for (QAction *a : w->remote_menu->actions())
            if (a->text() == QStringLiteral("Download ke Folder Lain..."))
                other = a;
        QVERIFY(other);
        other->trigger();
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->status_var.get(), "Download selesai: 5 item ke " + root + "/dl.");
        QCOMPARE(log_lines(*w).last(), "Download selesai ke folder: " + root + "/dl");
        QCOMPARE(read(root + "/dl/tree - Copy 1 - Copy 2/sub/b.txt"), QByteArray("beta"));
        QTRY_COMPARE(w->local_entries->size(), 2);
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));

        // A server folder holding a name with a backslash: the download ends with an error
        // naming it, and nothing is written.
        const QString bad = remote_join(dir, QStringLiteral("bad"));
        w->client->mkdir(bad);
        w->client->write_bytes(bad + QStringLiteral("/ok.txt"), "ok");
        // The client cannot make such a name; the server's folder is on this disk.
        const QString bad_on_disk = kind == QLatin1String("sshd") ? bad : qEnvironmentVariable("KELVARIN_FTP_ROOT") + bad;
        QVERIFY(write(bad_on_disk + QStringLiteral("/a\\b"), "evil"));
        w->load_remote_directory();
        QVERIFY(wait_idle(*w));
        QVERIFY(QDir().mkpath(root + "/dl2"));
        w->local_navigate(root + "/dl2");
        QVERIFY(wait_local_listing(*w));
        QVERIFY(select(w->remote_tree, w->remote_entries, QStringLiteral("bad")));
        prompts->clear();
        // No at the refusal question: nothing is written.
        prompts->queue_answer(false);
        button(QStringLiteral("← Download"))->click();
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->status_var.get(), QStringLiteral("Dibatalkan: tidak ada yang diubah."));
        const auto asked = prompts->of_kind("yes_no");
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0].title, QStringLiteral("Item Ditolak"));
        QVERIFY2(asked[0].text.contains(QStringLiteral("\"a\\b\"")), qPrintable(asked[0].text));
        QVERIFY(prompts->of_kind("error").empty());
        QCOMPARE(QDir(root + "/dl2").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList());
        // Going on without the refused name brings the rest.
        prompts->clear();
        // Yes: the rest arrive, without the refused name.
        prompts->queue_answer(true);
        button(QStringLiteral("← Download"))->click();
        QVERIFY(wait_idle(*w));
        QVERIFY(prompts->of_kind("error").empty());
        QCOMPARE(read(root + "/dl2/bad/ok.txt"), QByteArray("ok"));
        QCOMPARE(QDir(root + "/dl2/bad").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList({"ok.txt"}));
        close_window(w);
    }

    // Closing the explorer closes its remote window first (kept last: the explorer is done).
    void explorer_close_takes_the_remote_window()
    {
        // on_close returns true, clears the explorer's pointer and removes the cache at once. The
        // window's deletion is waited for up to 5 s.
        install_window_wiring();
        explorer_->show_wendrel_window();
        QPointer<QWidget> w = explorer_->remote_window;
        QVERIFY(w);
        const QString cache = qobject_cast<RemoteFTPWindow *>(w.data())->remote_cache_dir;
        QVERIFY(QFileInfo::exists(cache));
        QVERIFY(explorer_->on_close());
        QVERIFY(explorer_->remote_window.isNull());
        QVERIFY(!QFileInfo::exists(cache));
        QVERIFY(QTest::qWaitFor([&] { return w.isNull(); }, 5000));
        set_remote_window_factory({});
    }
};

// QTEST_MAIN creates the application and runs the slots. The .moc include is needed because a
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestRemoteWindow)
#include "test_remote_window.moc"
