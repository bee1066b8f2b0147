#pragma once
// What lets an interrupted transfer continue instead of starting over: the part file a
// download writes first, the small file in the data folder that remembers interrupted
// files, and the check that the source is still the one that was cut.
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace kelvarin {

// The hidden file a download fills beside target before it takes target's name. Always the
// same for the same target, so a second run finds what the first one left.
QString download_part_path(const QString &target);
// Whether a file name is one download_part_path gives.
bool is_part_file_name(const QString &name);

// One file whose transfer was cut, with the selected item it belonged to.
struct InterruptedTransfer {
    bool upload = false;
    QString account;      // the server: protocol://user@host:port
    QString root_source;  // the item the user chose (local path or server path)
    QString root_target;  // where it went (server path or local path)
    QString source;       // the file that was cut
    QString target;       // its final name (a download's part file sits beside it)
    qint64 size = 0;      // of the source when it was cut
    double modified = 0;  // of the source, seconds since 1970
    qint64 done = 0;      // bytes that had moved
};

// The interrupted transfers, kept as JSON in one file; any thread, one at a time.
class InterruptedTransfers {
public:
    explicit InterruptedTransfers(QString path);
    // Every record; a file that cannot be read or parsed gives none and its reason in
    // problem (the file is left as it is until the next write).
    std::vector<InterruptedTransfer> load(QString *problem = nullptr) const;
    // Replaces the record of the same root (direction, account, root source and target).
    void remember(const InterruptedTransfer &record);
    // Drops the record of this root, if any.
    void forget(bool upload, const QString &account, const QString &root_source, const QString &root_target);
    const QString &path() const { return path_; }

private:
    void save(const std::vector<InterruptedTransfer> &records) const;
    QString path_;
    mutable std::mutex mutex_;
};

// Whether the partial copy can be continued: empty when it can, else why not (Indonesian).
// The source must have the size and modification time it had when it was cut, and the
// partial copy may not be longer than the source.
QString resume_problem(const InterruptedTransfer &record, qint64 source_size, double source_modified,
                       qint64 partial_size);

}  // namespace kelvarin
