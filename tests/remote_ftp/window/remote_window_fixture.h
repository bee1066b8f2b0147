#pragma once
// Shared pieces of the remote window GUI tests: the servers of tools/services, a real
// explorer to open windows from, and bounded waits.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>
#include "common/widgets/prompts.h"
#include "files/error.h"
#include "files/file_helpers.h"
#include "app/window_wiring.h"
#include "kelvarin/explorer_window.h"
#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/window/remote_window.h"

using namespace kelvarin;

namespace remote_window_test {


constexpr int kTaskWaitMs = 40000;

struct ServerCase {
    QString protocol;
    QString host;
    QString port;
    QString user;
    QString password;
    QString start;
};

// A service variable: missing is a failure while the services run, a skip otherwise.
inline std::optional<QString> service_var(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return value;
    return std::nullopt;
}

inline bool services_expected()
{
    return qEnvironmentVariableIsSet("KELVARIN_TEST_SERVICES");
}

// Log lines without their "[HH:MM:SS] " stamp; a line without a stamp stays whole so the
// comparison shows it.
inline QStringList log_lines(const RemoteFTPWindow &w)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList lines;
    for (QString line : w.log_box->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = stamp.match(line);
        lines << (m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("NO STAMP: ") + line);
    }
    return lines;
}

// No task runs, nothing waits in the queue and the local listing has landed.
inline bool wait_idle(RemoteFTPWindow &w)
{
    return QTest::qWaitFor([&] { return !w.busy() && w.work_queue()->empty() && !w.local_listing_pending(); },
                           kTaskWaitMs);
}

inline QPushButton *panel_button(RemoteFTPWindow &w, const QString &name)
{
    auto *panel = w.findChild<QWidget *>(QStringLiteral("connection_panel"));
    return panel ? panel->findChild<QPushButton *>(name) : nullptr;
}

inline void fill_form(RemoteFTPWindow &w, const ServerCase &s)
{
    w.protocol_var.set(s.protocol);
    w.host_var.set(s.host);
    w.port_var.set(s.port);
    w.username_var.set(s.user);
    w.password_var.set(s.password);
    w.start_path_var.set(s.start);
}

// Makes the rows of these names (local or server list) the whole selection, once they are
// shown: a local listing lands from its worker.
template <typename Model>
inline void select_names(QTreeView *list, Model *model, const QStringList &names)
{
    QTest::qWaitFor(
        [&] {
            int shown = 0;
            for (int row = 0; row < model->size(); ++row)
                shown += names.contains(model->at(row).name) ? 1 : 0;
            return shown >= names.size();
        },
        10000);
    // One change, as a click would make it.
    QItemSelection rows;
    for (int row = 0; row < model->size(); ++row)
        if (names.contains(model->at(row).name))
            rows.select(model->index(row, 0), model->index(row, 0));
    QItemSelectionModel *sel = list->selectionModel();
    sel->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(sel->selectedRows().size(), names.size());
}

// "SHA256:..." as ssh-keygen -l prints it for a key file.
inline QString keygen_fingerprint(const QString &path)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                 QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return QStringLiteral("<ssh-keygen failed>");
    const QList<QByteArray> fields = keygen.readAllStandardOutput().split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

inline QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}


// Members and helpers every remote window test class shares; a class calls
// fixture_init_test_case, fixture_init, fixture_cleanup and fixture_cleanup_test_case
// from its own slots of those names.
class RemoteWindowFixture : public QObject {
protected:

    QTemporaryDir data_;
    QTemporaryDir local_;
    std::unique_ptr<Kelvarin> explorer_;

    QString data_dir() const { return QDir(data_.path()).filePath(QStringLiteral("Kelvarin")); }

    std::optional<ServerCase> server(const QString &kind)
    {
        const char *port_var = kind == QLatin1String("vsftpd")      ? "KELVARIN_FTP_VSFTPD_PORT"
                               : kind == QLatin1String("vsftpd_tls") ? "KELVARIN_FTP_VSFTPD_TLS_PORT"
                               : kind == QLatin1String("pyftpd")     ? "KELVARIN_FTP_PYFTPD_PORT"
                                                                     : "KELVARIN_SSH_PORT";
        const bool ssh = kind == QLatin1String("sshd");
        const auto port = service_var(port_var);
        const auto user = service_var(ssh ? "KELVARIN_SSH_USER" : "KELVARIN_FTP_USER");
        const auto password = service_var(ssh ? "KELVARIN_SSH_PASSWORD" : "KELVARIN_FTP_PASSWORD");
        const auto start = ssh ? service_var("KELVARIN_SSH_ROOT") : std::optional<QString>(QStringLiteral("/"));
        if (!port || !user || !password || !start)
            return std::nullopt;
        if (const auto ca = service_var("KELVARIN_FTP_CA_FILE"))
            qputenv("SSL_CERT_FILE", ca->toLocal8Bit());
        ServerCase s;
        s.protocol = ssh ? QStringLiteral("SFTP") : kind == QLatin1String("vsftpd_tls") ? QStringLiteral("FTPS")
                                                                                       : QStringLiteral("FTP");
        s.host = kind == QLatin1String("vsftpd_tls") ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        s.port = *port;
        s.user = *user;
        s.password = *password;
        s.start = *start;
        return s;
    }

    // Removes every stored bookmark with its password, and the layout file.
    void forget_everything()
    {
        BookmarkManager store;
        for (const Bookmark &b : store.all())
            store.remove(b.id);
        QFile::remove(store.fallback_credentials_path);
        QFile::remove(QDir(data_dir()).filePath(QStringLiteral("wendrel_bookmarks.json")));
        QFile::remove(QDir(data_dir()).filePath(QStringLiteral("wendrel_three_column_layout.json")));
    }

    // Opens a window and waits for its local listing to land.
    RemoteFTPWindow *open_window()
    {
        auto *w = make_remote_window(*explorer_);
        explorer_->remote_window = w;
        w->show();
        wait_local_listing(*w);
        return w;
    }

    static bool wait_local_listing(RemoteFTPWindow &w)
    {
        return QTest::qWaitFor([&] { return !w.local_listing_pending(); }, kTaskWaitMs);
    }

    // Closes the window the way the close button does and lets its deletion run.
    static void close_window(RemoteFTPWindow *w)
    {
        QPointer<RemoteFTPWindow> p(w);
        if (p)
            p->close();
        QTest::qWaitFor([&] { return p.isNull(); }, 5000);
    }

    // Creates the explorer over a local folder holding file2.txt ("halo") and Folder.
    void fixture_init_test_case()
    {
        QVERIFY(data_.isValid());
        QVERIFY(local_.isValid());
        qputenv("LOCALAPPDATA", data_.path().toLocal8Bit());
        QDir().mkpath(data_dir());
        explorer_ = std::make_unique<Kelvarin>();
        explorer_->navigate(local_.path(), false);
        QFile f(QDir(local_.path()).filePath(QStringLiteral("file2.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("halo");
        f.close();
        QDir(local_.path()).mkdir(QStringLiteral("Folder"));
    }

    void fixture_init() { forget_everything(); }

    // A test that failed half way leaves no window behind to act on the next one.
    void fixture_cleanup()
    {
        // Closing asks about unsaved editor text; no real dialog may come up here.
        for (RemoteFTPWindow *w : explorer_->findChildren<RemoteFTPWindow *>()) {
            w->editor_dirty = false;
            close_window(w);
        }
    }

    void fixture_cleanup_test_case()
    {
        forget_everything();
        explorer_.reset();
    }
};

}  // namespace remote_window_test
