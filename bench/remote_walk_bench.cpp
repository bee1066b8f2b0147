// A folder transfer as the remote window runs it: the window's upload and download jobs
// with the real clients, connection included, for bench/remote_walk.sh to time beside lftp
// mirror and OpenSSH sftp -r.
//   bench_remote_walk ftp|sftp upload LOCAL_PATH REMOTE_FOLDER | download REMOTE_PATH LOCAL_FOLDER
// KELVARIN_BENCH_STREAMS sets the connections the files may use (1 when unset).
// The item goes into the folder under its own name, as "Upload" and "Download" put it
// into the other pane's folder.
// The server comes from the variables remote_bench_client.h reads. Prints "<items> items"
// (files plus folders).
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "remote_bench_client.h"
#include "remote_ftp/access/remote_paths.h"
#include "remote_ftp/session/transfer_walks.h"

using namespace kelvarin;

int main(int argc, char **argv)
{
    if (argc != 5 || !bench::is_remote_kind(argv[1])) {
        std::fprintf(stderr, "usage: %s ftp|sftp upload LOCAL_PATH REMOTE_FOLDER | download REMOTE_PATH LOCAL_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::shared_ptr<RemoteClientBase> client = bench::connect_remote(argv[1]);
        const QString from = QString::fromLocal8Bit(argv[3]);
        const QString to = QString::fromLocal8Bit(argv[4]);
        // Up to this many connections, as the window's setting gives them (1: the own only).
        TransferControl control;
        control.streams.streams = std::max(1, qEnvironmentVariableIntValue("KELVARIN_BENCH_STREAMS"));
        const char *kind = argv[1];
        control.streams.open = [kind] { return bench::connect_remote(kind); };
        int items = 0;
        if (std::strcmp(argv[2], "upload") == 0) {
            const TransferJob job = plan_upload_job({from}, remote_norm(to), {}, {});
            items = run_upload_job(*client, job, {}, {}, control).count;
        } else if (std::strcmp(argv[2], "download") == 0) {
            RemoteEntry root;
            root.path = remote_norm(from);
            root.name = QFileInfo(root.path).fileName();
            root.is_dir = true;
            const TransferJob job = plan_download_job(*client, {root}, {});
            items = run_download_job(*client, job, to, {}, {}, {}, control).count;
        } else {
            std::fprintf(stderr, "unknown mode %s\n", argv[2]);
            return 2;
        }
        client->close();
        std::printf("%d items\n", items);
    } catch (const Error &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
