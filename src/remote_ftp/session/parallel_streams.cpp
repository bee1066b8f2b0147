/*
 * Runs `count` indexed work items over the caller's connection and up to fifteen extra ones, each
 * connection pulling the next index from a shared atomic counter. StreamSet keeps the extra
 * connections under one mutex so that abort_all can cut every one of them, including any added
 * after the abort. run_over_streams starts the extra threads, works the caller's connection on the
 * calling thread, joins every thread, and only then reports refused openings and rethrows the
 * first work failure.
 */
#include "remote_ftp/session/parallel_streams.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "files/error.h"
#include "remote_ftp/session/task_runner.h"

namespace kelvarin {

void StreamSet::add(const std::shared_ptr<RemoteClientBase> &client)
{
    std::lock_guard lock(mutex_);
    // A connection added after abort_all is aborted at once, so a stop already given also reaches
    // openers that finish late.
    if (aborted_)
        client->abort();
    clients_.push_back(client);
}

void StreamSet::remove(const RemoteClientBase *client)
{
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [client](const auto &c) { return c.get() == client; });
}

void StreamSet::abort_all() noexcept
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    for (const auto &client : clients_)
        client->abort();
}

bool StreamSet::aborted() const
{
    std::lock_guard lock(mutex_);
    return aborted_;
}

void run_over_streams(RemoteClientBase &own, int count, const StreamOptions &options,
                      const std::function<void(int index, RemoteClientBase &client)> &work)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr first_failure;
    QString first_refusal;
    int refusals = 0;
    std::atomic<int> opened{0};

    const auto take = [&]() -> int {
        if (failed.load())
            return -1;
        const int index = next.fetch_add(1);
        // fetch_add gives each index to exactly one caller; with count 3 the fourth call gets 3
        // and returns -1.
        return index < count ? index : -1;
    };
    const auto run_on = [&](RemoteClientBase &client) {
        for (int index = take(); index >= 0; index = take()) {
            try {
                work(index, client);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!first_failure)
                    first_failure = std::current_exception();
                failed = true;
                return;
            }
        }
    };

    // With streams 4 and count 10 this is min(4, 10) - 1 = 3 extra threads; with count 1 or 0 it
    // is 0. At most 15, and none without an opener.
    const int extra = options.open ? std::clamp(std::min(options.streams, count) - 1, 0, 15) : 0;
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(extra));
    for (int k = 0; k < extra; ++k) {
        threads.emplace_back([&] {
            // On demand: a connection is worth its login only while two files wait.
            if (failed.load() || count - next.load() < 2 || (options.set && options.set->aborted()))
                return;
            std::shared_ptr<RemoteClientBase> client;
            try {
                client = options.open();
            } catch (const std::exception &e) {
                std::lock_guard lock(mutex);
                // Every refusal is counted, but only the first one's text is kept.
                if (refusals++ == 0)
                    first_refusal = failure_text(e);
                return;
            }
            // An opener returning null ends this thread quietly, counted as neither opened nor
            // refused.
            if (!client)
                return;
            ++opened;
            if (options.set)
                options.set->add(client);
            run_on(*client);
            // Removed before close, so a later abort_all no longer reaches it.
            if (options.set)
                options.set->remove(client.get());
            try {
                client->close();
            } catch (...) {
                // The work is over; a connection that does not close cleanly changes nothing.
            }
        });
    }
    // The threads write refusals and first_failure, so both are read only after every join.
    run_on(own);
    for (std::thread &t : threads)
        t.join();
    if (refusals > 0 && options.refused)
        options.refused(1 + opened.load(), first_refusal);
    if (first_failure)
        std::rethrow_exception(first_failure);
}

}  // namespace kelvarin
