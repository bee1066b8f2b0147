#pragma once
// Many files over several connections to the same account: the window's own connection
// and up to a few more, opened on demand on their own threads and closed at the end.
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "remote_ftp/access/remote_client.h"

namespace kelvarin {

// Opens one more connection to the connected account, with the same verified host key and
// TLS rules. Throws Error when the server refuses it.
using ClientOpener = std::function<std::shared_ptr<RemoteClientBase>()>;

// The connections of one running transfer, so that a stop from the window can cut them all,
// stalled ones included. Any thread.
class StreamSet {
public:
    void add(const std::shared_ptr<RemoteClientBase> &client);
    void remove(const RemoteClientBase *client);
    // Aborts every connection in the set now and every one added later.
    void abort_all() noexcept;
    bool aborted() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RemoteClientBase>> clients_;
    bool aborted_ = false;
};

struct StreamOptions {
    int streams = 1;          // connections at most, the own one included
    ClientOpener open;        // none: the own connection only
    std::shared_ptr<StreamSet> set;  // where extra connections are registered while they run
    // Once, when the server took fewer extra connections than asked: how many connections
    // the transfer uses and the server's answer to the first refused one.
    std::function<void(int used, const QString &why)> refused;
};

// Runs work(index, client) for every index in [0, count): each connection takes the next
// index when it is free, so at most `streams` run at once. Extra connections are opened
// only while at least two indices are left, on their own threads, and closed there when
// the work is over. After the first failure no connection takes a new index; the others
// finish (or fail) the one in hand; the first failure is thrown once all have ended.
// Opening failures are no failure of the work: it goes on with the connections it has.
void run_over_streams(RemoteClientBase &own, int count, const StreamOptions &options,
                      const std::function<void(int index, RemoteClientBase &client)> &work);

}  // namespace kelvarin
