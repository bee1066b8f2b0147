#include "common/core/work_queue.h"

#include <QDebug>
#include <exception>

namespace kelvarin {

QueuePump::QueuePump(QObject *parent, std::function<void()> pass, int interval_ms)
    : QObject(parent), pass_(std::move(pass))
{
    timer_.setSingleShot(true);
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, &QueuePump::run_pass);
}

void QueuePump::start()
{
    timer_.start();
}

void QueuePump::stop()
{
    timer_.stop();
}

void QueuePump::pass_soon()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A pump stopped in the meantime stays stopped.
            if (timer_.isActive()) {
                timer_.stop();
                run_pass();
            }
        },
        Qt::QueuedConnection);
}

void QueuePump::run_pass()
{
    try {
        pass_();
    } catch (const std::exception &e) {
        qWarning("queue pump: %s", e.what());
    } catch (...) {
        // The pump must keep running for the messages after this one.
        qWarning("queue pump: unknown failure");
    }
    timer_.start();
}

}  // namespace kelvarin
