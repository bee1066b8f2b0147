#pragma once
// A Secret Service that takes every call and never answers (a keyring waiting behind an
// unlock prompt nobody sees), for a private session bus where the caller owns the name.
// Shared by the credential time-out test and the remote window's keyring benchmark.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

namespace kelvarin::test_support {

class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&mutex_);
        if (refusing_)
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
        else
            held_.append(message);
        return true;
    }

    int held() const
    {
        QMutexLocker lock(&mutex_);
        return static_cast<int>(held_.size());
    }

    // From now on every call, the held ones first, is refused at once.
    void refuse_all(const QDBusConnection &connection)
    {
        QMutexLocker lock(&mutex_);
        refusing_ = true;
        for (const QDBusMessage &message : held_)
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
        held_.clear();
    }

private:
    mutable QMutex mutex_;
    QList<QDBusMessage> held_;
    bool refusing_ = false;
};

inline const char SERVICE_CONNECTION[] = "kelvarin-silent-service";

// The service answers on a thread of its own, through a bus connection of its own: the
// test's main thread is the store's caller and must run no events while it waits.
class ServiceThread : public QThread {
public:
    SilentSecretService *service = nullptr;
    QSemaphore ready;
    bool registered = false;

protected:
    void run() override
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, SERVICE_CONNECTION);
        SilentSecretService own;
        registered = bus.isConnected() && bus.registerVirtualObject(QStringLiteral("/"), &own, QDBusConnection::SubPath)
                     && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
        service = &own;
        ready.release();
        exec();
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service = nullptr;
        QDBusConnection::disconnectFromBus(SERVICE_CONNECTION);
    }
};

}  // namespace kelvarin::test_support
