// One SFTP operation through SFTPRemoteClient, connection included, as a peer tool runs it.
//   bench_remote_sftp download REMOTE LOCAL | upload LOCAL REMOTE | list REMOTE
// Server from KELVARIN_SSH_HOST, _PORT, _USER, _PASSWORD; new host keys are accepted (the
// script points LOCALAPPDATA at a temporary folder). Prints "<seconds> <bytes or entries>".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "remote_ftp/access/sftp_client.h"

using namespace kelvarin;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s download REMOTE LOCAL | upload LOCAL REMOTE | list REMOTE\n",
                     argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        SFTPRemoteClient client(qEnvironmentVariable("KELVARIN_SSH_HOST", "127.0.0.1"),
                                qEnvironmentVariableIntValue("KELVARIN_SSH_PORT"),
                                qEnvironmentVariable("KELVARIN_SSH_USER"),
                                qEnvironmentVariable("KELVARIN_SSH_PASSWORD"), true);
        long long amount = 0;
        const QString a = QString::fromLocal8Bit(argv[2]);
        const QString b = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
        if (!std::strcmp(argv[1], "download") && argc > 3) {
            client.download_file(a, b);
        } else if (!std::strcmp(argv[1], "upload") && argc > 3) {
            client.upload_file(a, b);
        } else if (!std::strcmp(argv[1], "list")) {
            amount = (long long)client.listdir(a).size();
        } else {
            std::fprintf(stderr, "unknown mode %s\n", argv[1]);
            return 2;
        }
        client.close();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f %lld\n", seconds, amount);
    } catch (const Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
