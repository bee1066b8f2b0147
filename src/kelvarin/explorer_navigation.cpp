// Navigation and folder listing of the explorer window: history, address field, the
// background scan, the row table and sorting.
#include "explorer_window.h"

#include "fileops/search.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "common/core/folder_scan.h"
#include "common/widgets/prompts.h"
#include "files/path_expansion.h"

namespace kelvarin {

namespace {

constexpr int kListingPollMs = 10;

// Type labels of items known not to be folders, made once per extension: the rows of a
// big folder then share a handful of texts.
class TypeLabels {
public:
    QString of(const QString &name)
    {
        const QString ext = name_extension(name);
        auto it = labels_.constFind(ext);
        if (it != labels_.constEnd())
            return *it;
        const QString label = entry_kind(name, false);
        labels_.insert(ext, label);
        return label;
    }

private:
    QHash<QString, QString> labels_;
};

}  // namespace

// ---------------------------------------------------------------- moving between folders

bool Kelvarin::navigate(const QString &path_in, bool add_history)
{
    QString path = expand_tilde(path_in);
    auto not_found = [&] {
        prompts().show_error(this, QStringLiteral("Folder"),
                             QStringLiteral("Lokasi tidak ditemukan:\n%1").arg(display_path(path)));
        return false;
    };
    if (path.isEmpty())
        return not_found();
    // A relative path is taken inside the folder shown, not the program's working folder.
    const QString absolute = QDir(current_dir).absoluteFilePath(QDir::fromNativeSeparators(path));
    const QFileInfo info(absolute);
    if (!info.exists())
        return not_found();
    if (!info.isDir()) {
        try {
            open_with_default_app(absolute);
        } catch (const Error &e) {
            prompts().show_error(this, QStringLiteral("Folder"), e.message());
        }
        return false;
    }
    const QString folder = info.canonicalFilePath();
    if (folder.isEmpty())  // vanished or unreadable since the test above
        return not_found();

    if (!_confirm_discard_editor())
        return false;
    _cancel_search();
    pending_selection_.reset();

    current_dir = folder;
    address_var.set(display_path(folder));
    search_var.set(QString());
    // Leaving the results puts the folder columns back, as clearing the search does.
    if (showing_search_results_) {
        _set_search_mode(false);
        if (tree)
            _stretch_columns(tree->viewport()->width());
    }

    if (add_history) {
        if (history_index + 1 < history.size())
            history.erase(history.begin() + history_index + 1, history.end());
        if (history.isEmpty() || !same_path(history.last(), folder)) {
            history.append(folder);
            history_index = static_cast<int>(history.size()) - 1;
        }
    }
    _update_nav_buttons();
    load_directory();
    return true;
}

void Kelvarin::navigate_address()
{
    const QString text = expand_variables(expand_tilde(address_var.get().trimmed()));
    if (text.trimmed().isEmpty())
        return;
    navigate(text);
}

void Kelvarin::go_back()
{
    if (history_index <= 0 || history_index >= history.size())
        return;
    const int before = history_index;
    --history_index;
    // A refused or failed move leaves the folder shown, so the position goes back too.
    if (!navigate(history[history_index], false))
        history_index = before;
    _update_nav_buttons();
}

void Kelvarin::go_forward()
{
    if (history_index + 1 >= history.size())
        return;
    const int before = history_index;
    ++history_index;
    if (!navigate(history[history_index], false))
        history_index = before;
    _update_nav_buttons();
}

void Kelvarin::go_up()
{
    if (QDir(current_dir).isRoot())
        return;
    const QString parent = QFileInfo(current_dir).path();
    if (parent.isEmpty() || same_path(parent, current_dir))
        return;
    navigate(parent);
}

void Kelvarin::_update_nav_buttons()
{
    if (back_button)
        back_button->setEnabled(history_index > 0);
    if (forward_button)
        forward_button->setEnabled(history_index < history.size() - 1);
}

void Kelvarin::refresh()
{
    // Unsaved editor text is asked about as before leaving the folder. Yes saves, and the
    // save lists the folder again by itself.
    const quint64 reloads = reload_serial_;
    if (!_confirm_discard_editor() || reload_serial_ != reloads)
        return;
    _reload();
}

void Kelvarin::_reload(bool keep_status)
{
    ++reload_serial_;
    // The folder changed under the list: it is renewed, unsaved editor text stays.
    const bool keep_before = std::exchange(keep_unsaved_details_, true);
    const auto restore = qScopeGuard([&] { keep_unsaved_details_ = keep_before; });
    if (!search_var.get().trimmed().isEmpty()) {
        _rerun_search();
        return;
    }
    // The field may have been emptied by hand while a search still runs: the listing
    // takes over the list, so that search must not add to it any more.
    _cancel_search();
    _set_search_mode(false);
    load_directory(keep_status);
}

// ---------------------------------------------------------------- listing

void Kelvarin::load_directory(bool keep_status)
{
    // Older listings of the folder may still land: they follow the latest request's wish.
    listing_keeps_status_ = keep_status;
    if (!keep_status)
        status_var.set(QStringLiteral("Memuat %1 ...").arg(display_path(current_dir)));
    clear_tree();
    // The user waits for this listing: look for it often until it is in.
    if (pump_)
        pump_->set_interval(kListingPollMs);
    try {
        std::thread(&Kelvarin::_scan_directory_worker, current_dir, show_hidden_var.get(),
                    task_queue, FileRowColumns::column_of(sort_column), sort_reverse, ++listing_request_)
            .detach();
    } catch (const std::system_error &e) {
        listing_landed_ = listing_request_;
        pump_->set_interval(QueuePump::kIntervalMs);
        status_var.set(QStringLiteral("Gagal memuat: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void Kelvarin::_scan_directory_worker(QString folder, bool show_hidden, std::shared_ptr<ExplorerQueue> queue,
                                      int sort_column, bool sort_reverse, quint64 request)
{
    DirectoryDone done;
    done.folder = folder;
    done.request = request;
    try {
        ScanOptions options;
        options.include_hidden = show_hidden;
        ScannedRows<FileRow> scanned = scan_folder_rows<FileRow>(folder, options, [](int) {
            return [types = TypeLabels()](ScannedItem &item) mutable -> std::optional<FileRow> {
                FileRow row;
                row.is_dir = item.is_dir;
                row.is_link = item.is_link;
                row.size = item.size;
                row.modified = item.modified;
                // A link is typed by its target: a link to a folder reads "Folder".
                row.kind = item.is_dir ? QStringLiteral("Folder")
                                       : (item.is_link ? file_type(item.path) : types.of(item.name));
                row.path = std::move(item.path);
                row.name = std::move(item.name);
                return row;
            };
        });
        done.error = scanned.error;
        // Sorting and indexing here spare the GUI thread making 100,000 keys: it then takes
        // the whole listing in one step.
        ListingPart all = order_listing_chunks(std::move(scanned.chunks), sort_column, sort_reverse);
        if (sort_column >= 0 && sort_column < FileRowColumns::column_count) {
            done.sorted_column = sort_column;
            done.sorted_reverse = sort_reverse;
        }
        FileListModel::Prepared ready =
            FileListModel::prepare(std::move(all.rows), done.sorted_column, std::move(all.keys), all.hashes);
        done.rows = std::move(ready.records);
        done.keys = std::move(ready.keys);
        done.index = std::move(ready.index);
    } catch (const std::exception &e) {
        done.error = QString::fromLocal8Bit(e.what());
    }
    queue->push(std::move(done));
}

void Kelvarin::clear_tree()
{
    landing_.clear();
    landing_pos_ = 0;
    rows->clear_rows();
    if (!(keep_unsaved_details_ && editor_dirty))
        clear_details();
}

void Kelvarin::_land_listing()
{
    // One pass stays well inside the GUI thread's 50 ms; the view lays out the new rows
    // in a pass of its own.
    constexpr qint64 kPassBudgetMs = 25;
    constexpr std::size_t kSlice = 2000;
    QElapsedTimer spent;
    spent.start();
    while (!landing_.empty()) {
        DirectoryDone &msg = landing_.front();
        const std::size_t count = msg.rows.size();
        if (landing_pos_ == 0) {
            landing_fresh_ = rows->empty();
            // Unique, indexed rows into an empty list: one step, whatever their number.
            if (landing_fresh_ && msg.index.size() == count) {
                rows->adopt_rows({std::move(msg.rows), msg.sorted_column, std::move(msg.keys),
                                  std::move(msg.index)});
                landing_pos_ = count;
            } else {
                rows->reserve_more(count);
            }
        }
        const bool with_keys = msg.keys.size() == msg.rows.size();
        while (landing_pos_ < count) {
            if (spent.elapsed() >= kPassBudgetMs) {
                landing_timer_->start();
                return;
            }
            const std::size_t end = std::min(msg.rows.size(), landing_pos_ + kSlice);
            std::vector<FileRow> slice(std::make_move_iterator(msg.rows.begin() + landing_pos_),
                                       std::make_move_iterator(msg.rows.begin() + end));
            std::vector<FileSortKey> keys;
            if (with_keys)
                keys.assign(std::make_move_iterator(msg.keys.begin() + landing_pos_),
                            std::make_move_iterator(msg.keys.begin() + end));
            rows->insert_rows(std::move(slice), msg.sorted_column, std::move(keys));
            landing_pos_ = end;
        }
        // Rows the worker sorted as the list is sorted now, into an empty list, are in
        // place already.
        if (!landing_fresh_ || msg.sorted_column != FileRowColumns::column_of(sort_column) ||
            msg.sorted_reverse != sort_reverse)
            _resort_tree();
        if (msg.error)
            status_var.set(QStringLiteral("Gagal memuat: %1").arg(*msg.error));
        else if (!listing_keeps_status_)
            status_var.set(QStringLiteral("%1 item di %2").arg(QString::number(count), display_path(msg.folder)));
        if (msg.request == listing_request_)
            listing_landed_ = msg.request;
        landing_.pop_front();
        landing_pos_ = 0;
        // Outside this pass: selecting may ask about the editor, and the pump runs meanwhile.
        if (pending_selection_)
            QTimer::singleShot(0, this, &Kelvarin::_apply_pending_selection);
    }
}

void Kelvarin::insert_rows(std::vector<FileRow> new_rows)
{
    rows->insert_rows(std::move(new_rows));
}

std::optional<FileRow> Kelvarin::_row_from_path(const QString &path)
{
    // One rule for rows made from a path, shared with the search walk.
    return search_row_from_path(path);
}

// ---------------------------------------------------------------- sorting and selection

void Kelvarin::sort_by(const QString &column)
{
    if (FileRowColumns::column_of(column) < 0)
        return;
    if (column == sort_column) {
        sort_reverse = !sort_reverse;
    } else {
        sort_column = column;
        sort_reverse = false;
    }
    _resort_tree();
}

void Kelvarin::_resort_tree()
{
    rows->sort_rows(FileRowColumns::column_of(sort_column), sort_reverse);
}

QStringList Kelvarin::selected_paths() const
{
    QStringList paths;
    if (!tree || !tree->selectionModel())
        return paths;
    // Whole rows are selected, so the ranges name the rows; selectedRows() would ask every
    // cell of every row, which takes long over 100,000 rows.
    std::vector<int> selected;
    for (const QItemSelectionRange &range : tree->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            selected.push_back(row);
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (int row : selected) {
        if (row >= 0 && row < rows->size())
            paths.append(rows->at(row).path);
    }
    return paths;
}

void Kelvarin::select_all()
{
    if (tree)
        tree->selectAll();
}

}  // namespace kelvarin
