// Key login and host keys in the remote window, offscreen, against the OpenSSH servers of
// tools/services/ssh: "keys" takes public keys only. Prompts are scripted; every wait is
// bounded.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/ssh_keys.h"
#include "remote_ftp/window/remote_window.h"
#include "remote_ftp/window/remote_window_fixture.h"

using namespace kelvarin;
using namespace remote_window_test;


// Drives RemoteFTPWindow offscreen against a key-only SSH server and checks key-file login,
// passphrase prompting and storage, SSH agent login, and host key trust. initTestCase reads the
// key directory, key passphrase and server host public key from environment variables, and builds
// keys_server_ from the "sshd" service with the port from KELVARIN_SSH_KEYS_PORT. init deletes
// known_hosts before every test, so each test starts with an unknown host, and skips when
// keys_server_ is empty. Each test queues scripted answers on ScopedScriptedPrompts before it
// acts, then checks the prompts shown, the log lines, whether the window holds a client, and what
// was persisted.
class TestRemoteKeys : public RemoteWindowFixture {
    Q_OBJECT

    QString key_dir_, passphrase_, host_pub_;
    // Stays empty when the sshd service, the keys port or the key directory is missing; init then
    // skips every test, so the test bodies can dereference it freely.
    std::optional<ServerCase> keys_server_;

    // Builds the path with '/' separators; where the window shows a path, tests compare against
    // QDir::toNativeSeparators of this value instead.
    QString key(const char *name) const { return QDir(key_dir_).filePath(QString::fromLatin1(name)); }
    // Deleted in init, so the server's host key is unknown at the start of every test.
    QString known_hosts() const { return QDir(data_dir()).filePath(QStringLiteral("known_hosts")); }

    // The form for the key-only server with this key file and no password.
    void fill_keys_form(RemoteFTPWindow &w, const QString &key_file)
    {
        fill_form(w, *keys_server_);
        // Cleared so that only the key file, or the agent when ticked, can authenticate.
        w.password_var.set(QString());
        w.key_file_var.set(key_file);
    }

    // Returns the matching log lines in log order, or an empty list when none match.
    static QStringList lines_starting(const RemoteFTPWindow &w, const QString &start)
    {
        QStringList found;
        for (const QString &line : log_lines(w))
            if (line.startsWith(start))
                found << line;
        return found;
    }

private slots:
    void initTestCase()
    {
        fixture_init_test_case();
        key_dir_ = qEnvironmentVariable("KELVARIN_SSH_KEY_DIR");
        passphrase_ = qEnvironmentVariable("KELVARIN_SSH_KEY_PASSPHRASE");
        host_pub_ = qEnvironmentVariable("KELVARIN_SSH_ED25519_PUB");
        // The keys server reuses the sshd case (host, user, start folder) and changes only the
        // port; all three conditions must hold or keys_server_ stays empty.
        const auto base = server(QStringLiteral("sshd"));
        const auto port = service_var("KELVARIN_SSH_KEYS_PORT");
        if (base && port && !key_dir_.isEmpty()) {
            keys_server_ = *base;
            keys_server_->port = *port;
        }
    }
    void init()
    {
        fixture_init();
        QFile::remove(known_hosts());
        if (!keys_server_) {
            // When services are expected, missing key variables fail the test rather than skip it,
            // so a broken setup cannot pass silently.
            QVERIFY2(!services_expected(), "SSH key variables missing although the services run");
            QSKIP("no test services");
        }
    }
    void cleanup() { fixture_cleanup(); }
    void cleanupTestCase() { fixture_cleanup_test_case(); }

    // "File kunci", its chooser and "Gunakan SSH agent" are there for SFTP only.
    void key_fields_show_for_sftp_only()
    {
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        auto *row = w->findChild<QWidget *>(QStringLiteral("key_login_row"));
        QVERIFY(row);
        QVERIFY(row->findChild<QLineEdit *>(QStringLiteral("key_file_var")));
        QVERIFY(row->findChild<QCheckBox *>(QStringLiteral("use_agent_var")));
        // SFTP is listed again at the end to show that the row reappears after FTP and FTPS have
        // hidden it.
        for (const auto &[protocol, shown] : {std::pair{"SFTP", true}, std::pair{"FTP", false},
                                              std::pair{"FTPS", false}, std::pair{"SFTP", true}}) {
            w->protocol_var.set(QString::fromLatin1(protocol));
            QCOMPARE(row->isVisible(), shown);
        }
        // The chooser puts the picked file into the field.
        prompts->queue_answer(QStringList{key("id_ed25519")});
        // The click takes the queued file list as the chooser's answer.
        panel_button(*w, QStringLiteral("button_pilih_kunci"))->click();
        QCOMPARE(w->key_file_var.get(), QDir::toNativeSeparators(key("id_ed25519")));
        close_window(w);
    }

    // An encrypted key: its passphrase is asked once, kept like the password, and the next
    // window logs in with the stored one without asking.
    void encrypted_key_passphrase_is_asked_then_stored()
    {
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_keys_form(*w, key("id_ecdsa"));
        // The queued text is the answer to the passphrase prompt that this connection raises.
        prompts->queue_answer(passphrase_);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        // Exactly one text prompt proves the passphrase was asked once.
        QCOMPARE(prompts->of_kind("text").size(), std::size_t(1));
        QCOMPARE(prompts->of_kind("text").front().title, QStringLiteral("Passphrase kunci"));
        QCOMPARE(prompts->of_kind("text").front().text,
                 QStringLiteral("Passphrase kunci untuk ") + QDir::toNativeSeparators(key("id_ecdsa")) + QLatin1Char(':'));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        // One saved line is expected, with the fingerprint computed from the server's public key,
        // because init removed known_hosts.
        QCOMPARE(lines_starting(*w, QStringLiteral("Kunci host baru disimpan: ")),
                 QStringList{QStringLiteral("Kunci host baru disimpan: ED25519 ") + keygen_fingerprint(host_pub_)});

        const QString id = w->bookmarks->last_id();
        // The bookmark may appear only after the connection finishes, so this waits up to 15 s for
        // an idle window and a stored bookmark.
        QTRY_VERIFY_WITH_TIMEOUT(!w->busy() && w->bookmarks->get(id), 15000);
        QCOMPARE(w->bookmarks->get(id)->key_file, key("id_ecdsa"));
        // Where the passphrase went: the fallback file only when the keyring cannot take it.
        QTRY_COMPARE_WITH_TIMEOUT(BookmarkManager().password(key_passphrase_account(id)), passphrase_, 15000);
        const bool in_file = fallback_file_holds(w->bookmarks->fallback_credentials_path, key_passphrase_account(id));
        // With KELVARIN_EXPECT_FALLBACK the passphrase must be in the fallback file; with only
        // KELVARIN_TEST_KEYRING it must be in the keyring and not in the file.
        if (qEnvironmentVariableIsSet("KELVARIN_EXPECT_FALLBACK"))
            QVERIFY(in_file);
        if (qEnvironmentVariableIsSet("KELVARIN_TEST_KEYRING") && !qEnvironmentVariableIsSet("KELVARIN_EXPECT_FALLBACK")) {
            QVERIFY(!in_file);
            QCOMPARE(credential_store_get(CREDENTIAL_SERVICE, key_passphrase_account(id)).value_or(QString()), passphrase_);
        }
        // The key file's path is stored; the key and the passphrase are not.
        const QByteArray document = file_bytes(w->bookmarks->path);
        QVERIFY(document.contains(key("id_ecdsa").toUtf8()));
        QVERIFY(!document.contains(passphrase_.toUtf8()));
        close_window(w);

        // The next window fills the bookmark and connects by itself, the stored passphrase
        // opening the key: nothing is asked.
        prompts->clear();
        w = open_window();
        QCOMPARE(w->key_file_var.get(), key("id_ecdsa"));
        // Waits until the window connects or any prompt is recorded, so an unexpected prompt ends
        // the wait early instead of running to the timeout.
        QVERIFY(QTest::qWaitFor([&] { return w->client != nullptr || !prompts->records().empty(); }, kTaskWaitMs));
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QCOMPARE(prompts->records().size(), std::size_t(0));

        // "Simpan sandi" unticked: the window still knows the passphrase, the store forgets it.
        w->remember_password_var.set(false);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY(w->client);
        QCOMPARE(prompts->records().size(), std::size_t(0));
        // The store is cleared asynchronously, so the empty value is polled for up to 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(BookmarkManager().password(key_passphrase_account(id)), QString(), 15000);
        close_window(w);
    }

    // A wrong passphrase, a key the server does not know and a missing key file each end in
    // one clear error, and nothing more is tried than the user chose.
    void key_failures_are_told_once()
    {
        // Lowercase "ed25519" plus the fingerprint of the public half, in the form the rejection
        // message and log line use, unlike the uppercase host key lines.
        const QString unknown = QStringLiteral("ed25519 ") + keygen_fingerprint(key("id_unknown.pub"));
        const struct {
            const char *what;
            QString file;
            QString typed_passphrase;
            QString error;
            QStringList log;  // lines of the attempt, host key lines left out
        } cases[] = {
            {"wrong passphrase", key("id_ecdsa"), QStringLiteral("bukan-ini"),
             QStringLiteral("Passphrase kunci salah untuk file kunci ") + QDir::toNativeSeparators(key("id_ecdsa")) + ".",
             {}},
            {"unknown key", key("id_unknown"), {},
             QStringLiteral("Server menolak login sebagai ") + keys_server_->user +
                 QStringLiteral(". Cara yang dicoba: file kunci (") + unknown + QStringLiteral(")."),
             {QStringLiteral("Kunci ditolak server: ") + unknown}},
            {"missing key file", key("missing"), {},
             QStringLiteral("File kunci tidak ditemukan: ") + QDir::toNativeSeparators(key("missing")), {}},
        };
        for (const auto &c : cases) {
            ScopedScriptedPrompts prompts;
            auto *w = open_window();
            fill_keys_form(*w, c.file);
            if (!c.typed_passphrase.isEmpty())
                prompts->queue_answer(c.typed_passphrase);
            // Clearing the log first leaves only this attempt's lines for the comparison below.
            w->clear_log();
            w->connect_server();
            QVERIFY(wait_idle(*w));
            QVERIFY2(!w->client, c.what);
            const auto errors = prompts->of_kind("error");
            QVERIFY2(errors.size() == 1, c.what);
            // Only the end of the error text is fixed: a blank line followed by the case's
            // message.
            QVERIFY2(errors.front().text.endsWith(QStringLiteral("\n\n") + c.error), qPrintable(errors.front().text));
            QCOMPARE(prompts->of_kind("text").size(), std::size_t(c.typed_passphrase.isEmpty() ? 0 : 1));
            QStringList lines = log_lines(*w);
            // Drops the lines that every attempt writes, so only key-specific lines remain; only
            // the unknown key case expects one, its rejection line.
            lines.removeIf([](const QString &l) {
                return l.startsWith(QStringLiteral("Kunci host baru disimpan: ")) ||
                       l == QStringLiteral("Menghubungkan ke server...") || l.startsWith(QStringLiteral("ERROR — "));
            });
            QCOMPARE(lines, c.log);
            close_window(w);
        }
    }

    // Without "Percayai host SFTP baru" an unknown host is a question showing its key:
    // trusted once it asks again next time, saved it does not; cancelled nothing connects.
    void unknown_host_asks_with_its_fingerprint()
    {
        const QString key_text = QStringLiteral("ED25519 ") + keygen_fingerprint(host_pub_);
        // The bracketed "[host]:port" form is the known_hosts notation for a non-default port, and
        // the saved entry is checked against it.
        const QString host_name = QStringLiteral("[127.0.0.1]:") + keys_server_->port;
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_keys_form(*w, key("id_ed25519"));
        // With trusting switched off, an unknown host must raise a question instead of being
        // saved.
        w->trust_host_var.set(false);

        // Resets the prompts and the log before each attempt, so counts and lines refer to that
        // attempt only; returns whether the window became idle.
        const auto connect_answering = [&](const QVariant &answer) {
            prompts->clear();
            prompts->queue_answer(answer);
            w->clear_log();
            w->connect_server();
            return wait_idle(*w);
        };
        // An empty QVariant answer cancels the question, leaving no client, no error dialog and a
        // cancelled status.
        QVERIFY(connect_answering(QVariant()));  // cancelled
        QVERIFY(!w->client);
        const auto asked = prompts->of_kind("yes_no_cancel");
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked.front().title, QStringLiteral("Kunci Host Baru"));
        QVERIFY2(asked.front().text.startsWith(QStringLiteral("Server ") + host_name +
                                               QStringLiteral(" belum dikenal.\n\nKunci host: ") + key_text + "\n"),
                 qPrintable(asked.front().text));
        QCOMPARE(w->status_var.get(), QStringLiteral("Koneksi dibatalkan."));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));

        // Answering false trusts the key for this connection only, so known_hosts must still be
        // absent afterwards.
        QVERIFY(connect_answering(false));  // this connection only
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QVERIFY(log_lines(*w).contains(QStringLiteral("Kunci host dipercaya untuk koneksi ini saja: ") + key_text));
        QVERIFY(!QFile::exists(known_hosts()));
        // Detail of a server item names the key the connection checked.
        RemoteEntry entry;
        entry.name = QStringLiteral("x.txt");
        entry.path = keys_server_->start + QStringLiteral("/x.txt");
        // The detail text for any remote item is expected to name the host key that the connection
        // checked.
        w->_show_remote_detail(entry);
        QVERIFY2(w->detail_box->toPlainText().contains(QStringLiteral("\nKunci host: ") + key_text + QStringLiteral("\nLokasi: ")),
                 qPrintable(w->detail_box->toPlainText()));

        // Being asked again proves the earlier false answer was not remembered; true then writes
        // the key to known_hosts.
        QVERIFY(connect_answering(true));  // asked again, and saved
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(1));
        QVERIFY(w->client);
        QVERIFY(log_lines(*w).contains(QStringLiteral("Kunci host baru disimpan: ") + key_text));
        QVERIFY(file_bytes(known_hosts()).startsWith(host_name.toUtf8() + " ssh-ed25519 "));

        // A fourth connection finds the saved key and asks nothing.
        QVERIFY(connect_answering(QVariant()));  // known now: nothing asked
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(0));
        QVERIFY(w->client);
        close_window(w);
    }

    // "Gunakan SSH agent" logs in with the agent's key, and only when ticked.
    void agent_login_when_ticked()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString socket = folder.filePath(QStringLiteral("agent.sock"));
        QProcess agent;
        // -D keeps the agent in the foreground so this QProcess owns it and can terminate it; -a
        // places its socket in the temporary folder.
        agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, 20000));
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(env);
        add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), key("id_ed25519")});
        // ssh-add reaches this agent only through SSH_AUTH_SOCK set in its own environment.
        QVERIFY(add.waitForFinished(30000) && add.exitCode() == 0);
        const QByteArray old_socket = qgetenv("SSH_AUTH_SOCK");
        // The window's connection reads SSH_AUTH_SOCK from the test process, so it is pointed at
        // the new agent and restored after the window closes.
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());

        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_keys_form(*w, QString());
        // Without the agent ticked the key-only server refuses the login, even with a live agent
        // holding the key: exactly one error and no client.
        w->password_var.set(QStringLiteral("unused"));  // the key-only server takes no password
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY(!w->client);
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));

        prompts->clear();
        w->use_agent_var.set(true);
        w->password_var.set(QString());
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY2(w->client, qPrintable(log_lines(*w).join(QLatin1Char('\n'))));
        QCOMPARE(prompts->of_kind("error").size(), std::size_t(0));
        // The saved bookmark must record that the agent was used.
        QVERIFY(w->bookmarks->get(w->bookmarks->last_id())->use_agent);
        close_window(w);
        qputenv("SSH_AUTH_SOCK", old_socket);
        agent.terminate();
        agent.waitForFinished(10000);
    }

    // A host whose recorded key differs is refused outright: no question, both keys shown.
    void changed_host_key_is_refused_showing_both_keys()
    {
        const QString key_text = QStringLiteral("ED25519 ") + keygen_fingerprint(host_pub_);
        // A base64 ssh-ed25519 key blob recorded for the server's host name; the test relies on it
        // differing from the key the server presents.
        const QByteArray other = "AAAAC3NzaC1lZDI1NTE5AAAAIMM/4TlVLJ24XdA5Y/Vm2feidCUFCqabfFos4GRNmfPT";
        write_bytes(known_hosts(), QStringLiteral("[127.0.0.1]:").toUtf8() + keys_server_->port.toUtf8() +
                                       " ssh-ed25519 " + other + "\n");
        ScopedScriptedPrompts prompts;
        auto *w = open_window();
        fill_keys_form(*w, key("id_ed25519"));
        w->trust_host_var.set(false);
        w->connect_server();
        QVERIFY(wait_idle(*w));
        QVERIFY(!w->client);
        QCOMPARE(prompts->of_kind("yes_no_cancel").size(), std::size_t(0));
        const auto errors = prompts->of_kind("error");
        QCOMPARE(errors.size(), std::size_t(1));
        // The recorded fingerprint is computed from the decoded blob with key_fingerprint, while
        // the presented one comes from keygen_fingerprint of the server's public key.
        const QString recorded = QStringLiteral("ED25519 ") + key_fingerprint(QByteArray::fromBase64(other));
        // One error must name the change, the presented key and the recorded key, and no
        // yes/no/cancel question may have been asked.
        QVERIFY2(errors.front().text.contains(QStringLiteral("Kunci host server berubah")) &&
                     errors.front().text.contains(QStringLiteral("the server presents ") + key_text) &&
                     errors.front().text.contains(QStringLiteral("the recorded key is ") + recorded),
                 qPrintable(errors.front().text));
        close_window(w);
    }
};

QTEST_MAIN(TestRemoteKeys)
#include "test_remote_keys.moc"
