// Many files over several connections: every file once, no more connections than asked and
// only while files wait, refused extra logins leave the transfer running, a failure ends it.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "files/error.h"
#include "remote_ftp/session/parallel_streams.h"

using namespace kelvarin;

namespace {

// A connection that only counts what is done with it.
class CountingClient : public RemoteClientBase {
public:
    // Set by close and abort. They are atomic because streams call these from their own threads.
    std::atomic<bool> closed{false};
    std::atomic<bool> aborted{false};
    void close() override { closed = true; }
    void abort() noexcept override { aborted = true; }
};

// Notes each file handled. running counts calls under way, and most keeps the highest number seen
// at once.
struct Record {
    std::mutex mutex;
    std::multiset<int> done;
    std::set<const RemoteClientBase *> clients;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    void note(int index, const RemoteClientBase &client)
    {
        const int now = ++running;
        // The compare-exchange loop raises most to now unless another thread already stored a
        // larger value. On failure, compare_exchange_weak reloads seen, and the loop retries.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The pause keeps calls overlapping, so the concurrency counts reach their real height.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard lock(mutex);
            done.insert(index);
            clients.insert(&client);
        }
        --running;
    }
};

}  // namespace

TEST(ParallelStreams, EveryFileOnceOverAtMostTheAskedConnectionsThenClosed)
{
    const struct {
        int count, streams, most_clients;
    } cases[] = {{40, 4, 4}, {40, 1, 1}, {1, 4, 1}, {0, 4, 1}, {3, 8, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 files, %2 streams").arg(c.count).arg(c.streams).toStdString());
        CountingClient own;
        std::mutex opened_mutex;
        std::vector<std::shared_ptr<CountingClient>> opened;
        Record record;
        StreamOptions options;
        options.streams = c.streams;
        options.set = std::make_shared<StreamSet>();
        options.open = [&] {
            auto client = std::make_shared<CountingClient>();
            std::lock_guard lock(opened_mutex);
            opened.push_back(client);
            return client;
        };
        bool told = false;
        options.refused = [&](int, const QString &) { told = true; };
        run_over_streams(own, c.count, options, [&](int i, RemoteClientBase &client) { record.note(i, client); });
        std::multiset<int> expected;
        for (int i = 0; i < c.count; ++i)
            expected.insert(i);
        EXPECT_EQ(record.done, expected);
        // The extra connections plus the own one stay within the limit.
        EXPECT_LE(int(opened.size()) + 1, c.most_clients);
        EXPECT_LE(record.most.load(), c.most_clients);
        EXPECT_LE(int(record.clients.size()), c.most_clients);
        for (const auto &client : opened)
            EXPECT_TRUE(client->closed);  // extra connections end with the transfer
        EXPECT_FALSE(own.closed);         // the window's own stays
        EXPECT_FALSE(told);
    }
}

// The first extra login succeeds and every later one throws. The transfer goes on over the own
// connection plus that one, which is reported once as 2, with the server's text.
TEST(ParallelStreams, RefusedExtraLoginsLeaveTheTransferRunningAndAreToldOnce)
{
    CountingClient own;
    std::atomic<int> asked{0};
    StreamOptions options;
    options.streams = 4;
    options.open = [&]() -> std::shared_ptr<RemoteClientBase> {
        if (asked++ == 0)
            return std::make_shared<CountingClient>();
        throw Error(QStringLiteral("421 Too many connections from this IP"));
    };
    int told = 0;
    int used = 0;
    QString why;
    options.refused = [&](int n, const QString &text) {
        ++told;
        used = n;
        why = text;
    };
    Record record;
    run_over_streams(own, 30, options, [&](int i, RemoteClientBase &client) { record.note(i, client); });
    EXPECT_EQ(record.done.size(), 30u);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(why, QStringLiteral("421 Too many connections from this IP"));
}

// File 5 throws. The other streams must stop taking files, and the error must come out of
// run_over_streams only after every extra connection is closed.
TEST(ParallelStreams, AFailureEndsTheTransferAndIsThrownAfterEveryConnectionEnded)
{
    CountingClient own;
    std::vector<std::shared_ptr<CountingClient>> opened;
    std::mutex opened_mutex;
    StreamOptions options;
    options.streams = 3;
    options.open = [&] {
        auto client = std::make_shared<CountingClient>();
        std::lock_guard lock(opened_mutex);
        opened.push_back(client);
        return client;
    };
    std::atomic<int> started{0};
    try {
        run_over_streams(own, 1000, options, [&](int i, RemoteClientBase &) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (i == 5)
                throw Error(QStringLiteral("rusak di 5"));
        });
        FAIL() << "no failure thrown";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("rusak di 5"));
    }
    // Far fewer than the 1000 files may have started once file 5 failed.
    EXPECT_LT(started.load(), 20);  // nobody took new files after the failure
    for (const auto &client : opened)
        EXPECT_TRUE(client->closed);
}

// After abort_all, the set stays aborted: a client added later is aborted as soon as it is added.
TEST(ParallelStreams, AStopCutsTheExtraConnectionsAlsoOnesOpenedAfterIt)
{
    auto set = std::make_shared<StreamSet>();
    auto early = std::make_shared<CountingClient>();
    set->add(early);
    set->abort_all();
    EXPECT_TRUE(early->aborted);
    auto late = std::make_shared<CountingClient>();
    set->add(late);
    EXPECT_TRUE(late->aborted);
}
