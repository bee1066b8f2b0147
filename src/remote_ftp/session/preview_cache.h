#pragma once
// The remote window's preview copies: a folder of its own under the temporary folder, one
// fresh subfolder per copy so that copies of equal names never meet, gone when the window
// closes. No widgets: copies are made on task threads.
#include <QString>

#include <memory>

#include "remote_ftp/access/remote_client.h"
#include "remote_ftp/access/remote_entry.h"

class QTemporaryDir;

namespace kelvarin {

class PreviewCache {
public:
    // Makes "kelvarin_wendrel_XXXXXX" under the temporary folder; throws Error when it cannot.
    PreviewCache();
    // Removes the folder as remove() does, if that has not happened yet.
    ~PreviewCache();
    PreviewCache(const PreviewCache &) = delete;
    PreviewCache &operator=(const PreviewCache &) = delete;

    const QString &path() const { return path_; }
    // The folder is gone from its path at once (one rename); the copies in it, possibly many
    // and large, are deleted on a thread of their own.
    void remove();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    bool removed_ = false;
};

// On a task thread: the entry's bytes into a fresh folder of the cache, under the entry's own
// name, which is checked as one local name before anything is read. The listed size bounds
// the read, never below the automatic preview limit. Returns the copy's path; throws Error.
QString fetch_preview_copy(RemoteClientBase &client, const RemoteEntry &entry, const QString &cache_dir);

}  // namespace kelvarin
