#pragma once
// A long file operation on a worker thread, seen by its window through shared state: the
// count of items done, a stop request honoured between items, and the result once it is
// in. The window polls it; the worker never touches a widget and holds no window, so a
// window that goes away only leaves the result unread.
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "files/error.h"

namespace kelvarin {

// Hears the count of items done before each item and once at the end; false stops the
// run before the next item.
using StepReport = std::function<bool(qint64 done)>;

class JobProgress {
public:
    explicit JobProgress(qint64 total = 0) : total_(total) {}

    qint64 total() const { return total_; }
    qint64 done() const { return done_.load(std::memory_order_relaxed); }
    void set_done(qint64 n) { done_.store(n, std::memory_order_relaxed); }

    void request_stop() { stop_.store(true, std::memory_order_relaxed); }
    bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }

    // A report that keeps the count (`per_item` steps make one item) and passes a stop on.
    StepReport reporter(int per_item = 1)
    {
        return [this, per_item](qint64 steps) {
            set_done(steps / per_item);
            return !stop_requested();
        };
    }

private:
    const qint64 total_;
    std::atomic<qint64> done_{0};
    std::atomic<bool> stop_{false};
};

template <typename Result>
class FileJob : public JobProgress {
public:
    using JobProgress::JobProgress;

    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // The result once finished; nothing before.
    std::optional<Result> result() const
    {
        if (!finished())
            return std::nullopt;
        std::lock_guard guard(lock_);
        return result_;
    }
    // The result once finished, moved out (a large one is not copied); nothing before,
    // and nothing on a second call.
    std::optional<Result> take_result()
    {
        if (!finished())
            return std::nullopt;
        std::lock_guard guard(lock_);
        return std::exchange(result_, std::nullopt);
    }
    void finish(Result result)
    {
        {
            std::lock_guard guard(lock_);
            result_ = std::move(result);
        }
        finished_.store(true, std::memory_order_release);
    }

private:
    mutable std::mutex lock_;
    std::optional<Result> result_;
    std::atomic<bool> finished_{false};
};

// Runs work(job) on a detached thread, which does not keep the program alive, and stores
// what it returns. `on_exception` turns an escaped exception's text into a result. Throws
// Error when no thread can be started.
template <typename Result>
std::shared_ptr<FileJob<Result>> start_file_job(
    qint64 total, std::function<Result(JobProgress &)> work,
    std::function<Result(const QString &reason)> on_exception)
{
    auto job = std::make_shared<FileJob<Result>>(total);
    auto body = [job, work = std::move(work), on_exception = std::move(on_exception)] {
        try {
            try {
                job->finish(work(*job));
            } catch (const Error &e) {
                job->finish(on_exception(e.message()));
            } catch (const std::exception &e) {
                job->finish(on_exception(QString::fromLocal8Bit(e.what())));
            }
        } catch (...) {
            // Out of memory while reporting: the job stays unfinished.
        }
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &e) {
        throw Error(QString::fromLocal8Bit(e.what()));
    }
    return job;
}

}  // namespace kelvarin
