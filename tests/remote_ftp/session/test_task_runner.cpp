// The remote window's task runner without a window: typed results, one task at a time,
// failures told with the task's label, progress coalescing, and results that arrive after
// the runner closed handed to their discard step off the closing thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "files/error.h"
#include "remote_ftp/session/task_runner.h"

using namespace kelvarin;

namespace {

// Everything the runner told, in order.
struct Told {
    QStringList lines;  // "log|…", "progress|done/total", "ended", "failed|label|error"
    TaskRunner::Events events()
    {
        return {.log = [this](const QString &line) { lines << QStringLiteral("log|") + line; },
                .progress =
                    [this](const WorkItem::Counts &c) {
                        lines << QStringLiteral("progress|") + QString::number(c.files_done) + QLatin1Char('/') +
                                     QString::number(c.files_total);
                    },
                .ended = [this] { lines << QStringLiteral("ended"); },
                .failed = [this](const QString &label, const QString &error, FailureKind) {
                    lines << QStringLiteral("failed|") + label + QLatin1Char('|') + error;
                }};
    }
};

// Drains until the runner is idle: at most 10 s in 5 ms steps.
bool drain_until_idle(TaskRunner &runner)
{
    for (int i = 0; i < 2000; ++i) {
        runner.drain([] { return true; });
        if (!runner.busy())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool wait_for(const std::function<bool()> &done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A gate the work waits at until the test opens it (bounded: 10 s).
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
};

}  // namespace

TEST(TaskRunner, TypedResultAfterItsLogLinesAndOneTaskAtATime)
{
    Told told;
    TaskRunner runner(told.events());
    auto gate = std::make_shared<Gate>();
    std::vector<int> applied;
    std::atomic<bool> second_ran{false};
    ASSERT_TRUE(runner.run(
        QStringLiteral("satu"),
        [gate, channel = runner.channel()] {
            channel->post_log(QStringLiteral("langkah 1"));
            gate->wait();
            channel->post_log(QStringLiteral("langkah 2"));
            return std::vector<int>{4, 5};
        },
        [&](std::vector<int> &result) { applied = std::move(result); }));
    EXPECT_TRUE(runner.busy());
    // Refused while the first runs: its work never starts.
    EXPECT_FALSE(runner.run(QStringLiteral("dua"), [&] { second_ran = true; }, [] {}));
    gate->release();
    ASSERT_TRUE(drain_until_idle(runner));
    EXPECT_EQ(applied, (std::vector<int>{4, 5}));
    EXPECT_EQ(told.lines, QStringList({"log|langkah 1", "log|langkah 2", "ended"}));
    EXPECT_FALSE(second_ran);

    // Idle again: a task without a result runs and completes.
    bool done = false;
    ASSERT_TRUE(runner.run(QStringLiteral("tiga"), [] {}, [&] { done = true; }));
    ASSERT_TRUE(drain_until_idle(runner));
    EXPECT_TRUE(done);
}

TEST(TaskRunner, FailuresOfTheWorkAndOfTheCompletionAreToldWithTheLabel)
{
    const struct {
        const char *name;
        std::function<int()> work;
        std::function<void(int &)> apply;
        QString told;
    } cases[] = {
        {"error of the work", [] () -> int { throw Error(QStringLiteral("Folder tidak ada: %1")); }, [](int &) {},
         QStringLiteral("failed|tugas|Folder tidak ada: %1")},
        {"library exception", [] () -> int { throw std::runtime_error("socket closed"); }, [](int &) {},
         QStringLiteral("failed|tugas|socket closed")},
        {"anything else thrown", [] () -> int { throw 42; }, [](int &) {},
         QStringLiteral("failed|tugas|Kesalahan tidak dikenal.")},
        {"completion step", [] { return 1; }, [](int &) { throw Error(QStringLiteral("rusak")); },
         QStringLiteral("failed|tugas|rusak")},
    };
    for (const auto &c : cases) {
        Told told;
        TaskRunner runner(told.events());
        ASSERT_TRUE(runner.run(QStringLiteral("tugas"), c.work, c.apply)) << c.name;
        ASSERT_TRUE(drain_until_idle(runner)) << c.name;
        EXPECT_EQ(told.lines, QStringList({"ended", c.told})) << c.name;
        // The runner goes on after a failure.
        bool next = false;
        ASSERT_TRUE(runner.run(QStringLiteral("lagi"), [] {}, [&] { next = true; })) << c.name;
        ASSERT_TRUE(drain_until_idle(runner)) << c.name;
        EXPECT_TRUE(next) << c.name;
    }
}

TEST(TaskRunner, WaitingProgressIsReplacedNotQueued)
{
    WorkChannel channel;
    channel.post_progress({1, 9, 0, 0});
    channel.post_log(QStringLiteral("a"));
    channel.post_progress({2, 9, 0, 0});
    channel.post_progress({3, 9, 10, 20});
    auto first = channel.try_pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, WorkItem::Progress);
    EXPECT_EQ(first->progress.files_done, 3);
    EXPECT_EQ(first->progress.bytes_total, 20);
    auto second = channel.try_pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, QStringLiteral("a"));
    // Once taken, the next report waits on its own.
    channel.post_progress({4, 9, 0, 0});
    auto third = channel.try_pop();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->progress.files_done, 4);
    EXPECT_FALSE(channel.try_pop());
    // Closed: nothing more is taken.
    channel.close();
    EXPECT_FALSE(channel.post_log(QStringLiteral("b")));
    channel.post_progress({5, 9, 0, 0});
    EXPECT_TRUE(channel.empty());
}

// The drain is woken for a task's outcome (so the next step need not wait for the pump),
// not for its log lines or progress, and never once the channel closed.
TEST(TaskRunner, OnlyAnOutcomeWakesTheDrain)
{
    Told told;
    TaskRunner runner(told.events());
    std::atomic<int> wakes{0};
    runner.channel()->set_wake([&] { ++wakes; });
    ASSERT_TRUE(runner.run(QStringLiteral("Tugas"), [channel = runner.channel()] {
        channel->post_log(QStringLiteral("baris"));
        channel->post_progress({1, 2, 0, 0});
        return 7;
    }, [](int) {}));
    ASSERT_TRUE(wait_for([&] { return wakes.load() > 0; }));
    ASSERT_TRUE(drain_until_idle(runner));
    EXPECT_EQ(wakes.load(), 1);
    ASSERT_TRUE(runner.run(QStringLiteral("Gagal"), [] { throw Error(QStringLiteral("x")); }, [] {}));
    ASSERT_TRUE(wait_for([&] { return wakes.load() > 1; }));
    ASSERT_TRUE(drain_until_idle(runner));
    EXPECT_EQ(wakes.load(), 2);
    Gate gate;
    ASSERT_TRUE(runner.run(QStringLiteral("Telat"), [&gate] { gate.wait(); }, [] {}));
    runner.close();
    gate.release();
    // The late outcome is not taken and wakes nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes.load(), 2);
    // A wake given after the close is not kept either.
    runner.channel()->set_wake([&] { ++wakes; });
    WorkItem item;
    item.kind = WorkItem::Success;
    EXPECT_FALSE(runner.channel()->post(std::move(item)));
    EXPECT_EQ(wakes.load(), 2);
}

// A result that arrives after close goes to its discard step, on the task's thread, and
// never to the completion step; one waiting in the channel at close is discarded off the
// closing thread.
TEST(TaskRunner, LateResultsAreDiscardedOffTheClosingThread)
{
    struct Seen {
        std::atomic<bool> discarded{false};
        std::atomic<bool> on_closing_thread{false};
    };
    const auto closing_thread = std::this_thread::get_id();
    for (const bool result_waiting : {false, true}) {
        Told told;
        auto runner = std::make_unique<TaskRunner>(told.events());
        auto gate = std::make_shared<Gate>();
        auto seen = std::make_shared<Seen>();
        bool applied = false;
        ASSERT_TRUE(runner->run(
            QStringLiteral("sambung"),
            [gate] {
                gate->wait();
                return std::make_shared<int>(7);
            },
            [&](std::shared_ptr<int> &) { applied = true; },
            [seen, closing_thread](std::shared_ptr<int> &value) {
                seen->on_closing_thread = std::this_thread::get_id() == closing_thread;
                seen->discarded = value && *value == 7;
            }));
        if (result_waiting) {
            gate->release();
            ASSERT_TRUE(wait_for([&] { return !runner->channel()->empty(); }));
            runner->close();
        } else {
            runner->close();
            gate->release();
        }
        ASSERT_TRUE(wait_for([&] { return seen->discarded.load(); })) << result_waiting;
        EXPECT_FALSE(seen->on_closing_thread) << result_waiting;
        runner->drain([] { return true; });
        runner.reset();
        EXPECT_FALSE(applied) << result_waiting;
        EXPECT_TRUE(told.lines.isEmpty()) << result_waiting;
    }
}

// A task the user left (a connection attempt given up): the runner is idle at once and takes a
// new task; the left task's result goes to its discard step off the GUI thread whether it
// arrives before or after the left, its failure is told to nobody, and the new task's own
// outcome is not mistaken for it.
TEST(TaskRunner, LeftTaskIsDiscardedAndTheNextOneRuns)
{
    const auto gui_thread = std::this_thread::get_id();
    for (const bool posted_before_left : {false, true}) {
        for (const bool fails : {false, true}) {
            Told told;
            TaskRunner runner(told.events());
            auto gate = std::make_shared<Gate>();
            auto discarded_off_gui = std::make_shared<std::atomic<bool>>(false);
            bool applied = false;
            ASSERT_TRUE(runner.run(
                QStringLiteral("sambung"),
                [gate, fails] {
                    gate->wait();
                    if (fails)
                        throw Error(QStringLiteral("Connection refused"));
                    return std::make_shared<int>(7);
                },
                [&](std::shared_ptr<int> &) { applied = true; },
                [discarded_off_gui, gui_thread](std::shared_ptr<int> &value) {
                    *discarded_off_gui = value && *value == 7 && std::this_thread::get_id() != gui_thread;
                }));
            const quint64 left_task = runner.running();
            if (posted_before_left) {
                gate->release();
                ASSERT_TRUE(wait_for([&] { return !runner.channel()->empty(); }));
            }
            runner.abandon();
            EXPECT_FALSE(runner.busy());
            // The next task starts at once and holds the runner until its own outcome.
            auto next_gate = std::make_shared<Gate>();
            bool next_done = false;
            ASSERT_TRUE(runner.run(QStringLiteral("lagi"), [next_gate] { next_gate->wait(); },
                                   [&] { next_done = true; }));
            EXPECT_NE(runner.running(), left_task);
            if (!posted_before_left)
                gate->release();
            // Whatever the left task sent is drained without ending the next one.
            if (!fails) {
                ASSERT_TRUE(wait_for([&] {
                    runner.drain([] { return true; });
                    return discarded_off_gui->load();
                })) << posted_before_left;
            } else {
                for (int i = 0; i < 20; ++i) {
                    runner.drain([] { return true; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            EXPECT_TRUE(runner.busy()) << posted_before_left << fails;
            next_gate->release();
            ASSERT_TRUE(drain_until_idle(runner));
            EXPECT_TRUE(next_done);
            EXPECT_FALSE(applied);
            EXPECT_EQ(told.lines, QStringList({"ended", "ended"})) << posted_before_left << fails;
        }
    }
}
