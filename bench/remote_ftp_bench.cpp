// One FTP operation through FTPRemoteClient, for bench/remote_ftp.sh to time beside curl.
//   bench_remote_ftp upload LOCAL REMOTE | download REMOTE LOCAL | list REMOTE
// Server from KELVARIN_FTP_HOST, KELVARIN_BENCH_FTP_PORT, KELVARIN_FTP_USER,
// KELVARIN_FTP_PASSWORD; explicit FTPS when KELVARIN_BENCH_FTP_TLS=1.
#include <QString>
#include <cstdio>
#include <cstring>

#include "remote_ftp/access/ftp_client.h"

int main(int argc, char **argv)
{
    // With fewer than three arguments there is no mode or first path. Exit status 2 marks a usage
    // error, apart from 1 for a failed client call.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s upload LOCAL REMOTE | download REMOTE LOCAL | list REMOTE\n", argv[0]);
        return 2;
    }
    try {
        // An unset port variable reads as 0. TLS is on only when KELVARIN_BENCH_FTP_TLS is exactly
        // 1.
        kelvarin::FTPRemoteClient client(qEnvironmentVariable("KELVARIN_FTP_HOST"),
                                         qEnvironmentVariableIntValue("KELVARIN_BENCH_FTP_PORT"),
                                         qEnvironmentVariable("KELVARIN_FTP_USER"),
                                         qEnvironmentVariable("KELVARIN_FTP_PASSWORD"),
                                         qEnvironmentVariableIntValue("KELVARIN_BENCH_FTP_TLS") == 1, true);
        const QString a = QString::fromLocal8Bit(argv[2]);
        // b is a null QString when only one path is given; list reads only a.
        const QString b = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
        if (std::strcmp(argv[1], "upload") == 0) {
            client.upload_file(a, b);
        } else if (std::strcmp(argv[1], "download") == 0) {
            client.download_file(a, b);
        } else if (std::strcmp(argv[1], "list") == 0) {
            // Only the entry count is printed, so the listing's contents do not add output to the
            // timed run.
            std::printf("%zu entries\n", client.listdir(a).size());
        } else {
            std::fprintf(stderr, "unknown mode %s\n", argv[1]);
            return 2;
        }
        // This runs only on success; a thrown Error skips close and exits 1.
        client.close();
    } catch (const kelvarin::Error &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
