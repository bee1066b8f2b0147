/*
 * Carries each task's outcome from a worker thread to the GUI thread. start launches a detached
 * thread that runs the produce step and posts a Success or Failure item, tagged with the task's
 * serial, into the shared WorkChannel, where the channel sinks also post log and progress items.
 * drain pops items in order on the GUI thread: it forwards logs, forwards progress only while
 * busy, and hands the matching outcome to the stored take step or to the failed event. A result
 * whose task was abandoned or superseded, or that close finds undrained, is discarded on another
 * thread, because discarding may wait on a server.
 */
#include "remote_ftp/session/task_runner.h"

#include <thread>

#include "files/error.h"

namespace kelvarin {

namespace {

const QString kUnknownError = QStringLiteral("Kesalahan tidak dikenal.");

// Discards results off the calling thread: closing a client may wait on its server.
void discard_in_background(std::vector<std::unique_ptr<task_detail::Payload>> results)
{
    if (results.empty())
        return;
    // The vector moves into shared ownership held by the lambda, so the detached thread owns the
    // results for as long as it runs.
    auto shared = std::make_shared<std::vector<std::unique_ptr<task_detail::Payload>>>(std::move(results));
    const auto discard_all = [shared] {
        for (auto &result : *shared)
            result->discard();
    };
    try {
        std::thread(discard_all).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the values' own destructors end what they hold.
    }
}

}  // namespace

QString failure_text(const std::exception &e)
{
    // An Error carries its own message; any other exception falls back to what(), read in the
    // local 8-bit encoding.
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

// ---------------------------------------------------------------- work channel

bool WorkChannel::post(WorkItem &&item)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    // Only outcomes call the wake; log and progress items wait for the drain's next pass.
    const bool outcome = item.kind == WorkItem::Success || item.kind == WorkItem::Failure;
    items_.push_back(std::move(item));
    if (outcome && wake_)
        wake_();
    return true;
}

void WorkChannel::set_wake(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    if (!closed_)
        wake_ = std::move(wake);
}

bool WorkChannel::post_log(const QString &line)
{
    WorkItem item;
    item.text = line;
    return post(std::move(item));
}

void WorkChannel::post_progress(const WorkItem::Counts &counts)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    // waiting_progress_ indexes the one undrained Progress item, and updating it in place
    // coalesces reports. For example, three reports before a drain leave a single item at the
    // first one's position, holding the last counts.
    if (waiting_progress_) {
        items_[*waiting_progress_].progress = counts;
        return;
    }
    WorkItem item;
    item.kind = WorkItem::Progress;
    item.progress = counts;
    waiting_progress_ = items_.size();
    items_.push_back(std::move(item));
}

std::optional<WorkItem> WorkChannel::try_pop()
{
    std::lock_guard lock(mutex_);
    if (head_ >= items_.size())
        return std::nullopt;
    // The coalescing slot is being popped, so the next report must push a new item instead of
    // writing into a drained one.
    if (waiting_progress_ == head_)
        waiting_progress_.reset();
    WorkItem item = std::move(items_[head_++]);
    // Once every item is popped, the vector is emptied and head_ rewound so indices never grow
    // across a long session. No progress index can remain here, since one is reset when its item
    // is popped.
    if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
    }
    return item;
}

bool WorkChannel::empty() const
{
    std::lock_guard lock(mutex_);
    return head_ >= items_.size();
}

std::vector<WorkItem> WorkChannel::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    waiting_progress_.reset();
    // Items from head_ on are the undrained ones; they are moved out to the caller, which discards
    // any results they hold.
    std::vector<WorkItem> rest(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(head_)),
                               std::make_move_iterator(items_.end()));
    items_.clear();
    head_ = 0;
    return rest;
}

TransferLog channel_log(const std::shared_ptr<WorkChannel> &channel)
{
    return [channel](const QString &line) { channel->post_log(line); };
}

TransferProgress channel_progress(const std::shared_ptr<WorkChannel> &channel)
{
    return [channel](const TransferCounts &counts) {
        channel->post_progress(counts);
    };
}

// ---------------------------------------------------------------- runner

TaskRunner::TaskRunner(Events events) : events_(std::move(events)), channel_(std::make_shared<WorkChannel>()) {}

TaskRunner::~TaskRunner()
{
    close();
}

void TaskRunner::start(const QString &label, Produce produce, Take take)
{
    busy_ = true;
    // Serials start at 1, so running() can use 0 to mean idle.
    const quint64 id = ++serial_;
    running_ = id;
    running_label_ = label;
    running_take_ = std::move(take);
    // Each task gets a fresh flag, so abandoning one task never marks a later one.
    running_left_ = std::make_shared<std::atomic<bool>>(false);
    // The thread gets values only: the channel and the work. It never sees the runner.
    auto body = [channel = channel_, id, left = running_left_, produce = std::move(produce)] {
        WorkItem item;
        item.kind = WorkItem::Success;
        item.task = id;
        try {
            item.result = produce();
        } catch (const std::exception &e) {
            item.kind = WorkItem::Failure;
            item.text = failure_text(e);
            item.failure = failure_kind(e);
        } catch (...) {
            // The edge of the task's thread: whatever was thrown becomes the task's error.
            item.kind = WorkItem::Failure;
            item.text = kUnknownError;
        }
        // Left by its runner, or not taken because the channel closed: the result is this
        // thread's to let go.
        if ((left->load() || !channel->post(std::move(item))) && item.result)
            item.result->discard();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &e) {
        WorkItem failed;
        failed.kind = WorkItem::Failure;
        failed.task = id;
        failed.text = failure_text(e);
        channel_->post(std::move(failed));
    }
}

void TaskRunner::drain(const std::function<bool()> &open)
{
    // open is checked before each item, so an owner that closes during a drain gets no further
    // events.
    while (open()) {
        auto item = channel_->try_pop();
        if (!item)
            break;
        if (item->kind == WorkItem::Log) {
            if (events_.log)
                events_.log(item->text);
            continue;
        }
        if (item->kind == WorkItem::Progress) {
            if (busy_ && events_.progress)
                events_.progress(item->progress);
            continue;
        }
        // A task that was left: what it made is let go off this thread, and the runner's
        // state belongs to whatever runs now.
        if (item->task != running_ || !busy_) {
            if (item->result) {
                std::vector<std::unique_ptr<task_detail::Payload>> stale;
                stale.push_back(std::move(item->result));
                discard_in_background(std::move(stale));
            }
            continue;
        }
        // busy_ is cleared and ended fires before take runs, so the take step may start the next
        // task.
        busy_ = false;
        if (events_.ended)
            events_.ended();
        const QString label = running_label_;
        // The take step is moved out before it runs, so it is released even if it throws, and a
        // task started from inside it can install its own.
        Take take = std::exchange(running_take_, {});
        QString error;
        FailureKind kind = FailureKind::Other;
        if (item->kind == WorkItem::Failure) {
            error = item->text;
            kind = item->failure;
        } else {
            try {
                if (take && item->result)
                    take(*item->result);
                // A successful take ends the item here; only failures reach the failed event
                // below.
                continue;
            } catch (const std::exception &e) {
                error = failure_text(e);
                kind = failure_kind(e);
            } catch (...) {
                // The edge of the completion step: an error thrown out of the queue's timer
                // would end the program, so it is told like a failed task.
                error = kUnknownError;
            }
        }
        if (events_.failed)
            events_.failed(label, error, kind);
    }
}

void TaskRunner::abandon()
{
    if (!busy_)
        return;
    // The flag makes the thread discard its result itself if it has not posted yet; an outcome
    // already posted is treated as stale by drain.
    if (running_left_)
        running_left_->store(true);
    busy_ = false;
    running_take_ = {};
    if (events_.ended)
        events_.ended();
}

void TaskRunner::close()
{
    std::vector<std::unique_ptr<task_detail::Payload>> left;
    for (WorkItem &item : channel_->close())
        if (item.result)
            left.push_back(std::move(item.result));
    // The pending completion step is dropped along with the channel.
    running_take_ = {};
    discard_in_background(std::move(left));
}

}  // namespace kelvarin
