// A credential store that takes every call and never answers (a keyring waiting behind an
// unlock prompt nobody sees). The test runs on a private session bus of its own, where it
// owns the Secret Service name itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <unistd.h>

#include "remote_ftp/access/bookmarks.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/silent_secret_service.h"

using kelvarin::Bookmark;
using kelvarin::BookmarkManager;
using json = nlohmann::ordered_json;
using kelvarin::test_support::ServiceThread;
using kelvarin::test_support::SERVICE_CONNECTION;
using kelvarin::test_support::SilentSecretService;

namespace {

const char PRIVATE_BUS_MARK[] = "KELVARIN_PRIVATE_TEST_BUS";

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

Bookmark make(const QString &id)
{
    Bookmark b;
    b.id = id;
    b.name = QStringLiteral("Locked ") + id;
    b.protocol = QStringLiteral("FTPS");
    b.host = QStringLiteral("127.0.0.1");
    b.port = 21;
    b.username = QStringLiteral("ana");
    b.start_path = QStringLiteral("/");
    return b;
}

}  // namespace

TEST(CredentialStoreTimeout, AStoreThatNeverAnswersCountsAsARefusal)
{
    if (qEnvironmentVariableIsEmpty(PRIVATE_BUS_MARK)) {
        if (!qEnvironmentVariableIsEmpty("KELVARIN_TEST_KEYRING"))
            FAIL() << "dbus-run-session is not available";
        GTEST_SKIP() << "dbus-run-session is not available";
    }

    ServiceThread service_thread;
    service_thread.start();
    service_thread.ready.acquire();
    struct Stop {
        ServiceThread &thread;
        ~Stop()
        {
            thread.quit();
            thread.wait();
        }
    } stop{service_thread};
    ASSERT_TRUE(service_thread.registered);
    SilentSecretService &service = *service_thread.service;
    const QDBusConnection bus(QString::fromLatin1(SERVICE_CONNECTION));

    QTemporaryDir dir;
    BookmarkManager manager(dir.path());
    const QString credentials = manager.fallback_credentials_path;

    // The write waits for the time limit, then the password goes to the fallback file.
    // Nothing of the caller's thread runs meanwhile: no timer, no queued call.
    bool timer_ran = false;
    bool queued_ran = false;
    QTimer::singleShot(0, [&] { timer_ran = true; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queued_ran = true; }, Qt::QueuedConnection);
    manager.save(make(QStringLiteral("a")), QStringLiteral("pw-a"), true);
    EXPECT_FALSE(timer_ran);
    EXPECT_FALSE(queued_ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(timer_ran && queued_ran);
    EXPECT_GT(service.held(), 0);
    EXPECT_TRUE(kelvarin::credential_store_stuck());
    EXPECT_TRUE(json::parse(read_bytes(credentials).toStdString()).contains("a"));
    EXPECT_EQ(manager.password(QStringLiteral("a")), QStringLiteral("pw-a"));

    // While that job is pending the store is not asked again: everything goes by the file.
    manager.save(make(QStringLiteral("b")), QStringLiteral("pw-b"), true);
    manager.save(make(QStringLiteral("a")), QStringLiteral("typed"), false);
    EXPECT_EQ(manager.password(QStringLiteral("a")), QString());
    EXPECT_EQ(manager.password(QStringLiteral("b")), QStringLiteral("pw-b"));
    manager.remove(QStringLiteral("b"));
    EXPECT_EQ(json::parse(read_bytes(credentials).toStdString()), json::object());
    EXPECT_EQ(manager.all().size(), 1);

    // Once the held calls are answered the abandoned job finishes and cleans up after
    // itself; the store is asked again (and now refuses at once).
    service.refuse_all(bus);
    const QDeadlineTimer deadline(60000);
    while (kelvarin::credential_store_stuck() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_FALSE(kelvarin::credential_store_stuck());
    manager.save(make(QStringLiteral("c")), QStringLiteral("pw-c"), true);
    EXPECT_EQ(manager.password(QStringLiteral("c")), QStringLiteral("pw-c"));
    EXPECT_TRUE(json::parse(read_bytes(credentials).toStdString()).contains("c"));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int main(int argc, char **argv)
{
    // Run again inside a private session bus; dbus-run-session stops it when we are done.
    if (qEnvironmentVariableIsEmpty(PRIVATE_BUS_MARK) && access("/usr/bin/dbus-run-session", X_OK) == 0) {
        char self[4096] = {};
        const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
        if (len <= 0) {
            std::perror("/proc/self/exe");
            return 1;
        }
        setenv(PRIVATE_BUS_MARK, "1", 1);
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"), self};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv("/usr/bin/dbus-run-session", args.data());
        std::perror("dbus-run-session");
        unsetenv(PRIVATE_BUS_MARK);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
