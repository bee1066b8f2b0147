#include "remote_ftp/session/preview_cache.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <system_error>
#include <thread>

#include "files/error.h"
#include "remote_ftp/session/transfer_walks.h"

namespace kelvarin {

namespace {

// 128 random bits as 32 lower-case hexadecimal digits.
QString random_folder_name()
{
    QString name;
    for (int i = 0; i < 4; ++i)
        name += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    return name;
}

}  // namespace

PreviewCache::PreviewCache()
    : dir_(std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("kelvarin_wendrel_XXXXXX"))))
{
    if (!dir_->isValid())
        throw Error(dir_->errorString());
    path_ = dir_->path();
}

PreviewCache::~PreviewCache()
{
    remove();
}

void PreviewCache::remove()
{
    if (removed_)
        return;
    removed_ = true;
    dir_->setAutoRemove(false);
    // Out of sight under a name of its own; if even that fails, removed where it is.
    QString doomed = path_ + QStringLiteral(".removing");
    if (!QDir().rename(path_, doomed))
        doomed = path_;
    try {
        std::thread([doomed] { QDir(doomed).removeRecursively(); }).detach();
    } catch (const std::system_error &) {
        QDir(doomed).removeRecursively();  // no thread to be had
    }
}

QString fetch_preview_copy(RemoteClientBase &client, const RemoteEntry &entry, const QString &cache_dir)
{
    // The name becomes a local path below: checked before anything is read or written.
    require_local_name(entry);
    // The whole file is held; the listed size bounds it, never below the automatic limit.
    const qint64 limit = std::max(entry.size, MAX_REMOTE_AUTO_PREVIEW_BYTES);
    const QByteArray bytes = client.read_bytes(entry.path, limit);
    const QString folder = QDir(cache_dir).filePath(random_folder_name());
    if (!QDir().mkdir(folder))
        throw Error(QStringLiteral("Folder sementara tidak dapat dibuat: ") + QDir::toNativeSeparators(folder));
    const QString copy = QDir(folder).filePath(entry.name);
    QFile file(copy);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QDir::toNativeSeparators(copy) + QStringLiteral(": ") + file.errorString());
    return copy;
}

}  // namespace kelvarin
