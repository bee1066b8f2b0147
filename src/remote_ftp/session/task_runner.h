#pragma once
// The remote window's task runner without widgets: one server task at a time on a thread of
// its own, its log lines, progress and typed result reported through a channel that the GUI
// thread drains. Task threads hold the channel, never the runner or a window.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "remote_ftp/session/failure_messages.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

namespace task_detail {

// A finished task's value, typed inside; the channel and the runner see only this.
class Payload {
public:
    virtual ~Payload() = default;
    // Hands the value to its discard step, if it has one (a client no window takes is closed).
    virtual void discard() noexcept = 0;
};

template <typename T>
class Value final : public Payload {
public:
    explicit Value(T v) : value(std::move(v)) {}
    void discard() noexcept override
    {
        if (!on_discard)
            return;
        try {
            on_discard(value);
        } catch (...) {
            // Nobody is left to tell: the result belonged to a window that is gone.
        }
    }
    T value;
    std::function<void(T &)> on_discard;
};

struct Nothing {};

}  // namespace task_detail

// One item of the channel: what a task thread reports to the GUI thread.
struct WorkItem {
    enum Kind { Success, Failure, Log, Progress };
    Kind kind = Log;
    quint64 task = 0;                                // the task that reports (Success, Failure)
    std::unique_ptr<task_detail::Payload> result;    // Success
    QString text;                                    // Failure: the error; Log: the message
    FailureKind failure = FailureKind::Other;        // Failure: what the exception's type tells
    // Progress: files and bytes of the whole job, bytes of the current file.
    using Counts = TransferCounts;
    Counts progress;
};

// The queue task threads post to. Once closed it takes no more items, so a late result
// stays with the thread that made it.
class WorkChannel {
public:
    // False once closed: the item was not taken and is left as it was.
    bool post(WorkItem &&item);
    bool post_log(const QString &line);
    // A progress report replaces one still waiting, so a fast task never floods the queue.
    void post_progress(const WorkItem::Counts &counts);
    std::optional<WorkItem> try_pop();
    bool empty() const;
    // Takes no more items; returns those not yet drained. The wake is dropped with it, so
    // none is called once this returns.
    std::vector<WorkItem> close();
    // Called (on the posting thread, under the channel's lock) when a task's outcome is
    // posted, so the drain can come at once instead of at its next pass.
    void set_wake(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    std::vector<WorkItem> items_;
    std::size_t head_ = 0;
    std::optional<std::size_t> waiting_progress_;  // index in items_
    bool closed_ = false;
};

// Sinks for a task thread: they hold the channel, never the window.
TransferLog channel_log(const std::shared_ptr<WorkChannel> &channel);
TransferProgress channel_progress(const std::shared_ptr<WorkChannel> &channel);

// The text a failed task shows: an Error's own message, or the library's text.
QString failure_text(const std::exception &e);

// GUI-thread side of the runner. `run` starts a task unless one runs; `drain` hands what the
// threads reported to the events given at construction.
class TaskRunner {
public:
    struct Events {
        std::function<void(const QString &)> log;
        // Only while a task runs.
        std::function<void(const WorkItem::Counts &)> progress;
        // A task's outcome arrived: the runner is idle again.
        std::function<void()> ended;
        // The task failed, or its completion step threw.
        std::function<void(const QString &label, const QString &error, FailureKind kind)> failed;
    };

    explicit TaskRunner(Events events);
    // Closes the channel: nothing reaches a runner that is gone.
    ~TaskRunner();
    TaskRunner(const TaskRunner &) = delete;
    TaskRunner &operator=(const TaskRunner &) = delete;

    bool busy() const { return busy_; }
    // The running task's number, 0 while idle.
    quint64 running() const { return busy_ ? running_ : 0; }
    const std::shared_ptr<WorkChannel> &channel() const { return channel_; }

    // Runs `work` on a thread of its own; its result goes to `apply` on the draining thread.
    // `discard` gets a result that no runner takes any more (the channel closed), on a thread
    // other than the GUI thread. A void `work` goes with an `apply` of no arguments. False,
    // with nothing started, while another task runs.
    template <typename Work, typename Apply, typename Discard = std::nullptr_t>
    bool run(const QString &label, Work work, Apply apply, Discard discard = nullptr)
    {
        using Result = std::invoke_result_t<Work &>;
        if (busy_)
            return false;
        if constexpr (std::is_void_v<Result>) {
            static_assert(std::is_same_v<Discard, std::nullptr_t>, "a task without a result has nothing to discard");
            start(label,
                  [work = std::move(work)]() mutable -> std::unique_ptr<task_detail::Payload> {
                      work();
                      return std::make_unique<task_detail::Value<task_detail::Nothing>>(task_detail::Nothing{});
                  },
                  [apply = std::move(apply)](task_detail::Payload &) mutable { apply(); });
        } else {
            start(label,
                  [work = std::move(work), discard = std::move(discard)]() mutable
                  -> std::unique_ptr<task_detail::Payload> {
                      auto made = std::make_unique<task_detail::Value<Result>>(work());
                      if constexpr (!std::is_same_v<Discard, std::nullptr_t>)
                          made->on_discard = std::move(discard);
                      return made;
                  },
                  // The outcome of this task is always the Value its own work made.
                  [apply = std::move(apply)](task_detail::Payload &p) mutable {
                      apply(static_cast<task_detail::Value<Result> &>(p).value);
                  });
        }
        return true;
    }

    // Leaves the running task: the runner is idle at once. Its result, when it comes, is
    // discarded (on the task's own thread when it has not been posted yet), its failure told
    // to nobody.
    void abandon();

    // Hands the waiting items to the events in order, while `open` says the owner still
    // takes them.
    void drain(const std::function<bool()> &open);
    // The channel takes no more; results not drained are discarded on a thread of their own.
    void close();

private:
    using Produce = std::function<std::unique_ptr<task_detail::Payload>()>;
    using Take = std::function<void(task_detail::Payload &)>;
    void start(const QString &label, Produce produce, Take take);

    Events events_;
    std::shared_ptr<WorkChannel> channel_;
    bool busy_ = false;
    quint64 serial_ = 0;
    // The running task: its id, label and completion step.
    quint64 running_ = 0;
    QString running_label_;
    Take running_take_;
    // Set when the running task is left; its thread reads it before posting.
    std::shared_ptr<std::atomic<bool>> running_left_;
};

}  // namespace kelvarin
