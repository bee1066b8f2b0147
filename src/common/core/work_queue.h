#pragma once
// Thread-safe FIFO through which background work reports to the GUI thread, and the
// pump that drains it. Workers hold the queue by shared_ptr, never the window, so a
// window may close while a worker still runs: the worker's late posts are just dropped
// with the queue.
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvarin {

template <typename T>
class WorkQueue {
public:
    void push(T item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    std::optional<T> try_pop()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool empty() const
    {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

// Calls `pass` on the GUI thread, then schedules the next pass `interval_ms` later. The
// next pass is scheduled even when a pass throws, so polling never stops.
class QueuePump : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 80;

    QueuePump(QObject *parent, std::function<void()> pass, int interval_ms = kIntervalMs);
    // Schedules the first pass one interval from now.
    void start();
    void stop();
    // Any thread: a pass as soon as the event loop gets to it, while the pump runs. The
    // caller keeps the pump alive for the call.
    void pass_soon();
    bool active() const { return timer_.isActive(); }
    // Time between passes from the next pass on: shorter while the user waits for a result.
    void set_interval(int ms) { timer_.setInterval(ms); }
    int interval() const { return timer_.interval(); }

private:
    void run_pass();
    std::function<void()> pass_;
    QTimer timer_;
};

}  // namespace kelvarin
