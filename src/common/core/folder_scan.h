#pragma once
// Listing a folder without holding the GUI thread: the scan runs on a worker and can be
// cancelled, a newer listing supersedes an older one (whose rows never land), and the rows
// are made, sorted, indexed and given their filter texts on the worker, so that they land
// in the list model in one step whatever their number (adopt_rows: no per-row work on the
// GUI thread). Qt Core only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/record_list_model.h"

namespace kelvarin {

// One item of a folder as the file system describes it, symbolic links not followed.
struct ScannedItem {
    QString path;  // the folder joined with the name, '/' separators
    QString name;
    bool is_dir = false;
    bool is_link = false;
    qint64 size = 0;  // 0 for folders
    double modified = 0.0;  // seconds since 1970, UTC
};

struct ScanOptions {
    // Hidden items: a leading dot, and on Windows the hidden attribute as well (the same
    // test as the search walk's).
    bool include_hidden = true;
    const std::atomic<bool> *cancel = nullptr;
};

struct FolderScanOutcome {
    std::optional<QString> error;  // the folder could not be opened or read to its end
    bool cancelled = false;
};

// Receives the items of one chunk on the thread that read their status: `thread` is 0 or
// 1, `chunk` the chunk's place in the folder's order (0, 1, ...). The items may be moved from.
using ScanChunkTaker = std::function<void(int thread, std::size_t chunk, std::vector<ScannedItem> &items)>;

// The one folder scan. Away from Windows one thread reads the names in chunks while both
// threads read the chunks' status as they come (most of a big folder's time); on Windows
// the directory search gives every item's data in one pass. "." and ".." are left out, and
// so is an item whose status cannot be read. A read error ends the scan with what was read
// and the error; `cancel` is checked as it goes. Any thread; `take` may run on two at once.
FolderScanOutcome scan_folder_chunks(const QString &folder, const ScanOptions &options, const ScanChunkTaker &take);

template <typename Row>
struct ScannedRows {
    QString folder;
    std::vector<std::vector<Row>> chunks;  // the rows in the folder's order, chunk by chunk
    std::optional<QString> error;
    bool cancelled = false;

    std::size_t count() const
    {
        std::size_t n = 0;
        for (const auto &c : chunks)
            n += c.size();
        return n;
    }
    std::vector<Row> take_all()
    {
        std::vector<Row> all;
        all.reserve(count());
        for (auto &c : chunks) {
            std::move(c.begin(), c.end(), std::back_inserter(all));
            c = {};
        }
        return all;
    }
};

// scan_folder_chunks with the rows made on the scanning threads. make_for(thread), called
// once for thread 0 and once for thread 1, gives that thread's maker, callable as
// std::optional<Row>(ScannedItem &) (nothing leaves the item out); each is used by its
// thread only, so it may keep caches.
template <typename Row, typename MakeFor>
ScannedRows<Row> scan_folder_rows(const QString &folder, const ScanOptions &options, MakeFor make_for)
{
    ScannedRows<Row> out;
    out.folder = folder;
    auto makers = std::make_pair(make_for(0), make_for(1));
    std::mutex lock;
    const FolderScanOutcome outcome = scan_folder_chunks(
        folder, options, [&](int thread, std::size_t chunk, std::vector<ScannedItem> &items) {
            std::vector<Row> rows;
            rows.reserve(items.size());
            for (ScannedItem &item : items) {
                if (auto row = thread == 0 ? makers.first(item) : makers.second(item))
                    rows.push_back(std::move(*row));
            }
            const std::lock_guard<std::mutex> hold(lock);
            if (out.chunks.size() <= chunk)
                out.chunks.resize(chunk + 1);
            out.chunks[chunk] = std::move(rows);
        });
    out.error = outcome.error;
    out.cancelled = outcome.cancelled;
    return out;
}

struct FolderScanResult {
    QString folder;
    std::vector<ScannedItem> items;
    std::optional<QString> error;  // the folder could not be opened or read to its end
    bool cancelled = false;
};

// Every item of the folder in the folder's order, hidden ones included.
FolderScanResult scan_folder(const QString &folder, const std::atomic<bool> *cancel = nullptr);

// Receives results on its own thread.
class FolderScanSink : public QObject {
public:
    std::function<void(std::shared_ptr<void>)> receive;
};

// Hands results from a worker to a sink's thread. The worker holds the post by
// shared_ptr, never the sink's owner; once the sink is closed (before it goes) nothing
// more is sent, and what was sent but not yet delivered goes with the sink.
class FolderScanPost {
public:
    explicit FolderScanPost(FolderScanSink *sink) : sink_(sink) {}
    void send(std::shared_ptr<void> payload)
    {
        std::lock_guard lock(mutex_);
        if (sink_)
            QMetaObject::invokeMethod(
                sink_,
                [sink = sink_, payload = std::move(payload)] {
                    if (sink->receive)
                        sink->receive(payload);
                },
                Qt::QueuedConnection);
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        sink_ = nullptr;
    }

private:
    std::mutex mutex_;
    FolderScanSink *sink_;
};

// A folder listing into one RecordListModel. `make` turns a scanned item into a row on
// the scan's threads, two at once (nothing leaves the item out). GUI thread only, apart
// from `make`.
template <typename Traits>
class FolderListing {
public:
    using Model = RecordListModel<Traits>;
    using Record = typename Traits::Record;
    using Key = typename Traits::Key;
    using MakeRecord = std::function<std::optional<Record>(const ScannedItem &)>;

    // What a finished listing reports, after its rows landed (or, with an error, instead).
    struct Landed {
        quint64 request = 0;
        QString folder;
        int count = 0;  // rows held, a filter's hidden ones included
        std::optional<QString> error;
        std::vector<Record> all;  // every row in scan order, when keep_all was asked
    };

    FolderListing(Model *model, MakeRecord make, bool keep_all = false)
        : model_(model), make_(std::move(make)), keep_all_(keep_all), post_(std::make_shared<FolderScanPost>(&context_))
    {
        context_.receive = [this](std::shared_ptr<void> payload) { accept(std::static_pointer_cast<Done>(payload)); };
    }
    ~FolderListing()
    {
        post_->close();
        cancel();
    }
    FolderListing(const FolderListing &) = delete;
    FolderListing &operator=(const FolderListing &) = delete;

    // Called on the GUI thread once a listing is done.
    std::function<void(Landed &)> on_landed;

    // Lists the folder into the model: its rows replace the model's once the scan is
    // done, sorted by (rank, key of sort_column), reversed with `reverse`. A listing still
    // running is cancelled and never lands. Returns the request number.
    quint64 list(const QString &folder, int sort_column, bool reverse)
    {
        cancel();
        const quint64 request = ++serial_;
        auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
        cancel_ = cancel_flag;
        auto work = [post = post_, running = running_, make = make_, keep_all = keep_all_, folder, sort_column,
                     reverse, request, cancel_flag] {
            auto done = std::make_shared<Done>(scan_and_prepare(folder, *cancel_flag, make, keep_all, sort_column,
                                                                reverse));
            done->request = request;
            if (!cancel_flag->load())
                post->send(std::move(done));
            --*running;
        };
        ++*running_;
        try {
            std::thread(std::move(work)).detach();
        } catch (const std::system_error &e) {
            --*running_;
            cancel_.reset();
            Landed failed;
            failed.request = request;
            failed.folder = folder;
            failed.error = QString::fromLocal8Bit(e.what());
            if (on_landed)
                on_landed(failed);
        }
        return request;
    }

    // Stops the listing under way: nothing of it lands.
    void cancel()
    {
        if (cancel_)
            cancel_->store(true);
        cancel_.reset();
    }
    // A listing is under way.
    bool pending() const { return cancel_ != nullptr; }
    // Scans still running, cancelled ones included.
    int running_scans() const { return running_->load(); }

private:
    struct Done {
        quint64 request = 0;
        QString folder;
        std::optional<QString> error;
        typename Model::Prepared rows;
        std::vector<Record> all;
        int sorted_column = -1;
        bool sorted_reverse = false;
    };

    static Done scan_and_prepare(const QString &folder, const std::atomic<bool> &cancel, const MakeRecord &make,
                                 bool keep_all, int sort_column, bool reverse)
    {
        Done done;
        ScanOptions options;
        options.cancel = &cancel;
        ScannedRows<Record> scanned = scan_folder_rows<Record>(folder, options, [&make](int) {
            return [&make](ScannedItem &item) { return make(item); };
        });
        done.folder = scanned.folder;
        done.error = scanned.error;
        if (scanned.cancelled || scanned.error)
            return done;
        std::vector<Record> records = scanned.take_all();
        if (keep_all)
            done.all = records;
        if (sort_column >= 0 && sort_column < Traits::column_count) {
            done.sorted_column = sort_column;
            done.sorted_reverse = reverse;
        }
        done.rows = Model::prepare_sorted(std::move(records), done.sorted_column, reverse);
        return done;
    }

public:
    // Rows landed from the last listing: column and direction they were sorted by.
    int landed_sort_column() const { return landed_column_; }
    bool landed_sort_reverse() const { return landed_reverse_; }

private:
    void accept(std::shared_ptr<Done> done)
    {
        // A listing asked later, or a cancel, supersedes this one.
        if (done->request != serial_ || !cancel_)
            return;
        if (done->error) {
            cancel_.reset();
            Landed landed;
            landed.request = done->request;
            landed.folder = done->folder;
            landed.error = done->error;
            if (on_landed)
                on_landed(landed);
            return;
        }
        model_->clear_rows();
        const int count = static_cast<int>(done->rows.records.size());
        model_->adopt_rows(std::move(done->rows));
        landed_column_ = done->sorted_column;
        landed_reverse_ = done->sorted_reverse;
        cancel_.reset();
        Landed landed;
        landed.request = done->request;
        landed.folder = done->folder;
        landed.count = count;
        landed.all = std::move(done->all);
        if (on_landed)
            on_landed(landed);
    }

    Model *model_;
    MakeRecord make_;
    bool keep_all_;
    FolderScanSink context_;  // results arrive here; lives and dies with the listing
    std::shared_ptr<FolderScanPost> post_;
    quint64 serial_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    int landed_column_ = -1;
    bool landed_reverse_ = false;
};

}  // namespace kelvarin
