/*
 * Keeps what lets an interrupted transfer continue: a fixed hidden part-file name beside each
 * download target, a JSON list of cut files kept at one path, and a test that the source still
 * matches its record. load reads the whole file into records and gives up on the whole list at the
 * first bad entry. remember and forget load that list, drop each record of the same root, and
 * rewrite the file through write_replace. resume_problem compares a fresh look at the source with
 * a record before any offset is reused.
 */
#include "remote_ftp/session/transfer_resume.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <nlohmann/json.hpp>

#include "files/atomic_write.h"
#include "files/error.h"
#include "files/sizes.h"

namespace kelvarin {

namespace {

using json = nlohmann::ordered_json;

constexpr int kNameMax = 255;
// is_part_file_name matches on this exact text, so changing it leaves the part files of earlier
// runs unrecognised; the leading dot hides them on Unix-like systems.
const QString kPartPrefix = QStringLiteral(".__kelvarin_part_");

// QString::toStdString yields UTF-8, which is what the JSON strings hold.
std::string text(const QString &s)
{
    return s.toStdString();
}

// A present value that is not a string counts as missing, so one such entry makes load reject the
// whole file.
QString field(const json &o, const char *key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        throw Error(QStringLiteral("field \"") + QLatin1String(key) + QStringLiteral("\" missing"));
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// Accepts integer or floating JSON numbers alike; get<T> converts, so a fractional "size" is
// truncated to qint64.
template <typename T>
T number(const json &o, const char *key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number())
        throw Error(QStringLiteral("field \"") + QLatin1String(key) + QStringLiteral("\" missing"));
    return it->get<T>();
}

// The key a record is stored under. source, target and sizes are not compared, so after remember
// each root has at most one record.
bool same_root(const InterruptedTransfer &r, bool upload, const QString &account, const QString &root_source,
               const QString &root_target)
{
    return r.upload == upload && r.account == account && r.root_source == root_source && r.root_target == root_target;
}

}  // namespace

QString download_part_path(const QString &target)
{
    const QFileInfo info(target);
    // Example: target /home/a/report.pdf gives /home/a/.__kelvarin_part_report.pdf.
    QString name = kPartPrefix + info.fileName();
    // A long name would not fit with the prefix: its digest stands in, still one per target.
    if (QFile::encodeName(name).size() > kNameMax)
        name = kPartPrefix + QString::fromLatin1(
                                 QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex());
    // For a bare target name, path() is ".", so the part file is "./" plus the name.
    return info.path() + QLatin1Char('/') + name;
}

bool is_part_file_name(const QString &name)
{
    return name.startsWith(kPartPrefix);
}

InterruptedTransfers::InterruptedTransfers(QString path) : path_(std::move(path)) {}

// A missing file is not a problem: it gives no records and leaves problem untouched.
std::vector<InterruptedTransfer> InterruptedTransfers::load(QString *problem) const
{
    std::lock_guard guard(mutex_);
    std::vector<InterruptedTransfer> records;
    QFile file(path_);
    if (!file.exists())
        return records;
    // Every failure returns an empty list, so one bad entry discards all records; problem may be
    // null.
    const auto broken = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("Catatan transfer yang terputus tidak dapat dibaca (")
                       + QDir::toNativeSeparators(path_) + QStringLiteral("): ") + why;
        return std::vector<InterruptedTransfer>{};
    };
    if (!file.open(QIODevice::ReadOnly))
        return broken(file.errorString());
    const QByteArray bytes = file.readAll();
    // allow_exceptions is false, so malformed JSON yields a discarded value instead of throwing.
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("transfers") || !doc["transfers"].is_array())
        return broken(QStringLiteral("bukan JSON yang dikenal"));
    try {
        for (const json &o : doc["transfers"]) {
            if (!o.is_object())
                throw Error(QStringLiteral("an entry is not an object"));
            InterruptedTransfer r;
            // Any direction other than "upload", including an unknown word, reads as a download.
            r.upload = field(o, "direction") == QLatin1String("upload");
            r.account = field(o, "account");
            r.root_source = field(o, "root_source");
            r.root_target = field(o, "root_target");
            r.source = field(o, "source");
            r.target = field(o, "target");
            r.size = number<qint64>(o, "size");
            r.modified = number<double>(o, "modified");
            r.done = number<qint64>(o, "done");
            records.push_back(std::move(r));
        }
    } catch (const Error &e) {
        return broken(e.message());
    } catch (const json::exception &e) {
        return broken(QString::fromUtf8(e.what()));
    }
    return records;
}

void InterruptedTransfers::save(const std::vector<InterruptedTransfer> &records) const
{
    json list = json::array();
    for (const InterruptedTransfer &r : records) {
        list.push_back({{"direction", r.upload ? "upload" : "download"},
                        {"account", text(r.account)},
                        {"root_source", text(r.root_source)},
                        {"root_target", text(r.root_target)},
                        {"source", text(r.source)},
                        {"target", text(r.target)},
                        {"size", r.size},
                        {"modified", r.modified},
                        {"done", r.done}});
    }
    const json doc = {{"transfers", list}};
    QDir().mkpath(QFileInfo(path_).path());
    // Indent of 2, non-ASCII kept as is; invalid UTF-8 in a name is replaced rather than throwing.
    write_replace(path_, QByteArray::fromStdString(doc.dump(2, ' ', false, json::error_handler_t::replace)), false);
}

void InterruptedTransfers::remember(const InterruptedTransfer &record)
{
    // Called without problem, so an unreadable file reads as empty and the write below replaces it
    // with this one record.
    std::vector<InterruptedTransfer> records = load();
    std::lock_guard guard(mutex_);
    std::erase_if(records, [&](const InterruptedTransfer &r) {
        return same_root(r, record.upload, record.account, record.root_source, record.root_target);
    });
    records.push_back(record);
    save(records);
}

void InterruptedTransfers::forget(bool upload, const QString &account, const QString &root_source,
                                  const QString &root_target)
{
    std::vector<InterruptedTransfer> records = load();
    std::lock_guard guard(mutex_);
    const auto before = records.size();
    std::erase_if(records, [&](const InterruptedTransfer &r) {
        return same_root(r, upload, account, root_source, root_target);
    });
    // No write when no record of this root existed.
    if (records.size() != before)
        save(records);
}

// Checked in order: size, then modification time, then the partial length. Example: record
// modified 100.0 and listing 100.6 passes; 101.0 fails. A partial copy exactly as long as the
// source passes.
QString resume_problem(const InterruptedTransfer &record, qint64 source_size, double source_modified,
                       qint64 partial_size)
{
    if (source_size != record.size)
        return QStringLiteral("ukuran sumber berubah (") + human_size(double(record.size)) + QStringLiteral(" → ")
               + human_size(double(source_size)) + QLatin1Char(')');
    // Listings give whole seconds on some servers and fractions on others.
    if (std::fabs(source_modified - record.modified) >= 1.0)
        return QStringLiteral("waktu ubah sumber berubah");
    if (partial_size > source_size)
        return QStringLiteral("bagian yang sudah dipindah (") + human_size(double(partial_size))
               + QStringLiteral(") lebih besar dari sumbernya");
    return {};
}

}  // namespace kelvarin
