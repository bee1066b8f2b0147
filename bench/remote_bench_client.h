#pragma once
// The connected client a remote benchmark works with, from the variables the bench scripts
// set: kind "ftp" (plain, passive) from KELVARIN_FTP_HOST, KELVARIN_BENCH_FTP_PORT,
// KELVARIN_FTP_USER, KELVARIN_FTP_PASSWORD; "sftp" from KELVARIN_SSH_HOST, _PORT, _USER,
// _PASSWORD, new host keys accepted. Throws Error when it cannot connect.
#include <cstring>
#include <memory>

#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/sftp_client.h"

namespace kelvarin::bench {

inline bool is_remote_kind(const char *kind)
{
    return std::strcmp(kind, "ftp") == 0 || std::strcmp(kind, "sftp") == 0;
}

inline std::shared_ptr<RemoteClientBase> connect_remote(const char *kind)
{
    if (std::strcmp(kind, "ftp") == 0)
        return std::make_shared<FTPRemoteClient>(
            qEnvironmentVariable("KELVARIN_FTP_HOST", "127.0.0.1"), qEnvironmentVariableIntValue("KELVARIN_BENCH_FTP_PORT"),
            qEnvironmentVariable("KELVARIN_FTP_USER"), qEnvironmentVariable("KELVARIN_FTP_PASSWORD"), false, true);
    return std::make_shared<SFTPRemoteClient>(
        qEnvironmentVariable("KELVARIN_SSH_HOST", "127.0.0.1"), qEnvironmentVariableIntValue("KELVARIN_SSH_PORT"),
        qEnvironmentVariable("KELVARIN_SSH_USER"), qEnvironmentVariable("KELVARIN_SSH_PASSWORD"), true);
}

}  // namespace kelvarin::bench
