// The remote window's preview copies without a window: where they go, what refuses a name,
// and the cache folder gone at once when it is removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <thread>

#include "files/error.h"
#include "remote_ftp/session/preview_cache.h"

using namespace kelvarin;

namespace {

// A server of one file per path, in memory; it records the limit each read was given.
class MemoryClient : public RemoteClientBase {
public:
    QMap<QString, QByteArray> files;
    QList<qint64> limits;
    QByteArray read_bytes(const QString &path, qint64 max_bytes) override
    {
        limits << max_bytes;
        if (!files.contains(path))
            throw Error(QStringLiteral("no such file ") + path);
        return files.value(path);
    }
};

RemoteEntry file_entry(const QString &path, const QString &name, qint64 size)
{
    RemoteEntry e;
    e.path = path;
    e.name = name;
    e.size = size;
    return e;
}

}  // namespace

TEST(PreviewCache, CopiesLandInFreshFoldersUnderTheirOwnNames)
{
    PreviewCache cache;
    EXPECT_TRUE(QFileInfo(cache.path()).fileName().startsWith(QStringLiteral("kelvarin_wendrel_")));
    EXPECT_TRUE(QFileInfo(cache.path()).isDir());
    MemoryClient client;
    client.files[QStringLiteral("/a/x.txt")] = "satu";
    client.files[QStringLiteral("/b/x.txt")] = "dua";
    const QString first = fetch_preview_copy(client, file_entry("/a/x.txt", "x.txt", 4), cache.path());
    const QString second = fetch_preview_copy(client, file_entry("/b/x.txt", "x.txt", 200 * 1024 * 1024), cache.path());
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    for (const QString &copy : {first, second}) {
        const QFileInfo info(copy);
        EXPECT_EQ(info.fileName(), QStringLiteral("x.txt"));
        EXPECT_TRUE(hex32.match(info.dir().dirName()).hasMatch()) << info.dir().dirName().toStdString();
        EXPECT_EQ(QFileInfo(info.dir().absolutePath()).dir().absolutePath(), QDir(cache.path()).absolutePath());
    }
    EXPECT_NE(QFileInfo(first).dir(), QFileInfo(second).dir());
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("satu"));
    EXPECT_EQ(b.readAll(), QByteArray("dua"));
    // The automatic limit, or the listed size when that is larger.
    EXPECT_EQ(client.limits, (QList<qint64>{MAX_REMOTE_AUTO_PREVIEW_BYTES, 200 * 1024 * 1024}));
}

TEST(PreviewCache, NamesThatAreNoLocalNameAreRefusedBeforeAnyRead)
{
    PreviewCache cache;
    MemoryClient client;
    for (const char *name : {"../x.txt", "a/b.txt", "a\\b.txt", "..", ""}) {
        const QString text = QString::fromUtf8(name);
        EXPECT_THROW(fetch_preview_copy(client, file_entry("/d/" + text, text, 1), cache.path()), Error) << name;
    }
    EXPECT_TRUE(client.limits.isEmpty());
    EXPECT_TRUE(QDir(cache.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST(PreviewCache, RemovedFolderIsGoneAtOnceAndItsCopiesAfterwards)
{
    QString path;
    {
        PreviewCache cache;
        path = cache.path();
        MemoryClient client;
        client.files[QStringLiteral("/x.bin")] = QByteArray(4096, 'x');
        fetch_preview_copy(client, file_entry("/x.bin", "x.bin", 4096), path);
        cache.remove();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // Deleted on a thread of its own: waited for, at most 10 s.
    const QString doomed = path + QStringLiteral(".removing");
    for (int i = 0; i < 2000 && QFileInfo::exists(doomed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(QFileInfo::exists(doomed));
}
