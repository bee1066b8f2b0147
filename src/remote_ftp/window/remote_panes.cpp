// Listing the two panes: the local folder on a folder scan's worker, the server folder
// through the task runner; filtering and sorting the rows shown.
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeView>

#include <thread>

#include "common/core/folder_scan.h"
#include "common/widgets/prompts.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

// A server listing made ready on the task's thread: every entry, and the rows sorted as
// the pane was sorted when the listing started, indexed, with their filter texts.
struct RemoteListing {
    std::vector<RemoteEntry> all;
    RemoteListModel::Prepared rows;
    int column = -1;
    bool reverse = false;
};

namespace {

std::shared_ptr<RemoteListing> make_remote_listing(std::vector<RemoteEntry> entries, int column, bool reverse)
{
    auto listing = std::make_shared<RemoteListing>();
    listing->column = column;
    listing->reverse = reverse;
    listing->rows = RemoteListModel::prepare_sorted(entries, column, reverse);
    listing->all = std::move(entries);
    return listing;
}

template <typename T>
void release_in_background(T old)
{
    if (old.empty())
        return;
    try {
        std::thread([old = std::move(old)] {}).detach();
    } catch (const std::system_error &) {
        // No thread to be had: freed here.
    }
}

int remote_sort_index(const QString &column)
{
    const int index = entry_column_ids().indexOf(column);
    return index < 0 ? 4 : index;
}

// A click on the sorted column flips the direction; another column starts ascending.
void toggle_sort(QString &sort_column, bool &reverse, const QString &clicked)
{
    reverse = clicked == sort_column ? !reverse : false;
    sort_column = clicked;
}

}  // namespace

// ---------------------------------------------------------------- local pane

void RemoteFTPWindow::load_local_directory()
{
    const QFileInfo info(current_local_path);
    const QString canonical = info.canonicalFilePath();
    const QString folder = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    if (!local_listing_) {
        local_listing_ = std::make_unique<FolderListing<LocalEntryColumns>>(
            local_entries,
            [](const ScannedItem &item) -> std::optional<LocalEntry> {
                LocalEntry entry;
                entry.path = item.path;
                entry.name = item.name;
                entry.is_dir = item.is_dir;
                entry.size = item.size;
                entry.modified = item.modified;
                return entry;
            },
            true);
        local_listing_->on_landed = [this](FolderListing<LocalEntryColumns>::Landed &landed) {
            if (landed.error) {
                status_held_ = false;
                prompts().show_error(this, QStringLiteral("Folder Lokal"), *landed.error);
                return;
            }
            release_in_background(std::exchange(local_all_entries, std::move(landed.all)));
            _compare_listing_changed();
            // Sorted by the worker as the list was sorted then; a header clicked since
            // sorts again.
            const int sorted = entry_column_ids().indexOf(local_sort_column);
            if (local_listing_->landed_sort_column() != (sorted < 0 ? 3 : sorted) ||
                local_listing_->landed_sort_reverse() != local_sort_reverse)
                _resort_local_tree();
            local_address_var.set(QDir::toNativeSeparators(landed.folder));
            _set_listing_status(QStringLiteral("Lokal: ") + QString::number(local_all_entries.size()) +
                                QStringLiteral(" item — ") + QDir::toNativeSeparators(landed.folder));
        };
    }
    // The rows land with the filter the field holds now (navigating empties it).
    local_entries->filter_rows(case_fold(local_filter_var.get().trimmed()));
    const int column = entry_column_ids().indexOf(local_sort_column);
    local_listing_->list(folder, column < 0 ? 3 : column, local_sort_reverse);
}

bool RemoteFTPWindow::local_listing_pending() const
{
    return local_listing_ && (local_listing_->pending() || local_listing_->running_scans() > 0);
}

void RemoteFTPWindow::local_navigate(const QString &path)
{
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    const QFileInfo info(expanded);
    const QString canonical = info.canonicalFilePath();
    const QString absolute = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    if (!QFileInfo(absolute).isDir()) {
        prompts().show_error(this, QStringLiteral("Folder Lokal"), QDir::toNativeSeparators(absolute));
        return;
    }
    current_local_path = absolute;
    local_filter_var.set(QString());
    load_local_directory();
}

void RemoteFTPWindow::local_go_up()
{
    const QString parent = QFileInfo(current_local_path).absolutePath();
    if (QDir::cleanPath(parent) != QDir::cleanPath(current_local_path))
        local_navigate(parent);
}

void RemoteFTPWindow::apply_local_filter()
{
    // The model hides the rows that do not pass: nothing is copied or sorted again.
    local_entries->filter_rows(case_fold(local_filter_var.get().trimmed()));
}

void RemoteFTPWindow::_display_local_entries(const std::vector<LocalEntry> &entries)
{
    _clear_tree(local_tree);
    local_entries->insert_rows(entries);
    _resort_local_tree();
}

void RemoteFTPWindow::local_sort_by(const QString &column)
{
    toggle_sort(local_sort_column, local_sort_reverse, column);
    _resort_local_tree();
}

void RemoteFTPWindow::_resort_local_tree()
{
    const int column = entry_column_ids().indexOf(local_sort_column);
    local_entries->sort_rows(column < 0 ? 3 : column, local_sort_reverse);
}

// ---------------------------------------------------------------- server pane

void RemoteFTPWindow::load_remote_directory()
{
    const auto c = require_client();
    if (!c || busy())
        return;
    const QString path = current_remote_path;
    const int column = remote_sort_index(remote_sort_column);
    const bool reverse = remote_sort_reverse;
    _run_task(
        QStringLiteral("Memuat server ") + path + QStringLiteral("..."),
        [c, path, column, reverse] {
            // Sorted and indexed here, so that a big folder lands in one step.
            return make_remote_listing(c->listdir(path), column, reverse);
        },
        [this, listed_by = std::weak_ptr<RemoteClientBase>(c)](std::shared_ptr<RemoteListing> &listing) {
            // Disconnected or connected anew meanwhile: these rows belong to no server shown.
            if (listed_by.lock() != client)
                return;
            _land_remote_listing(*listing);
        });
}

void RemoteFTPWindow::_remote_loaded(std::vector<RemoteEntry> entries)
{
    _land_remote_listing(*make_remote_listing(std::move(entries), remote_sort_index(remote_sort_column),
                                              remote_sort_reverse));
}

void RemoteFTPWindow::_land_remote_listing(RemoteListing &listing)
{
    // The old rows are let go on a thread of their own: freeing 100,000 of them is work too.
    release_in_background(std::exchange(remote_all_entries, std::move(listing.all)));
    _compare_listing_changed();
    remote_entries->clear_rows();
    remote_entries->filter_rows(case_fold(remote_filter_var.get().trimmed()));
    remote_entries->adopt_rows(std::move(listing.rows));
    // A header clicked while the folder was being listed sorts the rows again.
    if (listing.column != remote_sort_index(remote_sort_column) || listing.reverse != remote_sort_reverse)
        _resort_remote_tree();
    remote_address_var.set(current_remote_path);
    _set_listing_status(QStringLiteral("Server: ") + QString::number(remote_all_entries.size()) +
                        QStringLiteral(" item — ") + current_remote_path);
}

void RemoteFTPWindow::remote_navigate(const QString &path)
{
    // A running task holds the connection, so the folder could not be listed: the pane
    // stays where it is, or it would show one folder while uploads go to another.
    if (busy()) {
        status_var.set(QStringLiteral("Masih ada proses yang berjalan."));
        return;
    }
    current_remote_path = remote_norm(path);
    remote_filter_var.set(QString());
    load_remote_directory();
}

void RemoteFTPWindow::remote_go_up()
{
    remote_navigate(remote_parent(current_remote_path));
}

void RemoteFTPWindow::apply_remote_filter()
{
    // The model hides the rows that do not pass: nothing is copied or sorted again.
    remote_entries->filter_rows(case_fold(remote_filter_var.get().trimmed()));
}

void RemoteFTPWindow::_display_remote_entries(const std::vector<RemoteEntry> &entries)
{
    _clear_tree(remote_tree);
    remote_entries->insert_rows(entries);
    _resort_remote_tree();
}

void RemoteFTPWindow::remote_sort_by(const QString &column)
{
    toggle_sort(remote_sort_column, remote_sort_reverse, column);
    _resort_remote_tree();
}

void RemoteFTPWindow::_resort_remote_tree()
{
    remote_entries->sort_rows(remote_sort_index(remote_sort_column), remote_sort_reverse);
}

}  // namespace kelvarin
