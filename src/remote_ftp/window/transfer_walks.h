#pragma once
// The recursive upload and download walks of the remote window, free of widgets so they run
// on a task thread and in tests against any client.
#include <QSet>
#include <QString>
#include <functional>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"

namespace kelvarin {

// Receives one log line per transferred file; called on the walking thread.
using TransferLog = std::function<void(const QString &)>;

// name unchanged when its case-folded form is not in used, else the first free
// "{stem} - Copy {index}{suffix}". used holds case-folded names.
QString unique_name_in_set(const QString &name, const QSet<QString> &used);

// Why a name from the server cannot be used as one local file name, or empty when it can.
QString local_component_problem(const QString &name);
// Throws Error naming entry when its name cannot address it or cannot be one local name.
void require_local_name(const RemoteEntry &entry);

// Throws Error naming entry when its name is not one plain server component that addresses it.
void require_server_name(const RemoteEntry &entry);

// Uploads a file, or a folder with everything inside it, to remote_path. Returns files
// plus folders visited. Throws Error on the first failure (a failed mkdir excepted).
int upload_recursive(RemoteClientBase &client, const QString &local_path, const QString &remote_path,
                     const TransferLog &log);

// Downloads entry (a file, or a folder with everything inside it) to local_path. Every name
// taken from the server is checked before anything is written under it. Returns files plus
// folders visited. Throws Error on the first failure or refused name.
int download_recursive(RemoteClientBase &client, const RemoteEntry &entry, const QString &local_path,
                       const TransferLog &log);

// Deletes entry on the server, a folder with everything inside it, children first, in the
// server's order; logs "DELETE server: {path}" per file and "RMDIR server: {path}" per
// folder. Every child name of a folder is checked before anything in it is deleted.
// Returns files plus folders deleted. Throws Error on the first failure or refused name.
int delete_remote_recursive(RemoteClientBase &client, const RemoteEntry &entry, const TransferLog &log);

}  // namespace kelvarin
