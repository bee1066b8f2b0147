// A local-to-server sync as the remote window runs it after its preview: both trees
// compared, the plan made with "hapus yang tidak ada di sumber" ticked and times kept, and
// the plan run over four connections, connections included. For bench/remote_sync.sh to time beside lftp mirror.
//   bench_remote_sync ftp|sftp LOCAL_FOLDER REMOTE_FOLDER
// The server comes from the variables remote_bench_client.h reads. Prints the actions run
// and the bytes sent.
#include <cstdio>

#include <QElapsedTimer>

#include "remote_bench_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/sync_plan.h"

using namespace kelvarin;

int main(int argc, char **argv)
{
    if (argc != 4 || !bench::is_remote_kind(argv[1])) {
        std::fprintf(stderr, "usage: %s ftp|sftp LOCAL_FOLDER REMOTE_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        QElapsedTimer clock;
        clock.start();
        const std::shared_ptr<RemoteClientBase> client = bench::connect_remote(argv[1]);
        const qint64 connected = clock.elapsed();
        const QString local = QString::fromLocal8Bit(argv[2]);
        const QString remote = remote_norm(QString::fromLocal8Bit(argv[3]));
        const CompareTree tree = compare_trees(*client, local, remote, TimeRules{}, nullptr, {}, {});
        const qint64 compared = clock.elapsed();
        const SyncPlan plan = plan_sync(tree, local, remote, {SyncDirection::ToServer, true, true});
        // Four connections, as the window copies.
        const char *kind = argv[1];
        const SyncOutcome outcome = run_sync(*client, plan, {}, {}, nullptr, [kind] { return bench::connect_remote(kind); }, 4);
        client->close();
        std::printf("actions=%d\nbytes=%lld\nplan=%s\n", outcome.done, static_cast<long long>(outcome.bytes),
                    qPrintable(plan.summary()));
        // Where the time went, for reading beside the peer's total.
        std::printf("ms: connect=%lld compare=%lld sync=%lld\n", static_cast<long long>(connected),
                    static_cast<long long>(compared - connected), static_cast<long long>(clock.elapsed() - compared));
    } catch (const Error &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
