// Listing the two panes: the local folder on the GUI thread, the server folder through the
// task runner; filtering and sorting the rows shown.
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeView>

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/prompts.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

namespace {

namespace fs = std::filesystem;

// The entry as the file system describes it, symbolic links not followed; nothing when
// its status cannot be read.
std::optional<LocalEntry> local_entry(const QString &path, const QString &name)
{
    LocalEntry entry;
    entry.path = path;
    entry.name = name;
#ifndef _WIN32
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.size = entry.is_dir ? 0 : static_cast<qint64>(st.st_size);
    entry.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
#else
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    entry.is_dir = info.isDir() && !info.isSymLink();
    entry.size = entry.is_dir ? 0 : info.size();
    entry.modified = info.lastModified().toMSecsSinceEpoch() / 1000.0;  // epoch time: zone-free
#endif
    return entry;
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
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder.toStdU16String()), ec);
    if (ec) {
        prompts().show_error(this, QStringLiteral("Folder Lokal"), QString::fromLocal8Bit(ec.message()));
        return;
    }
    std::vector<LocalEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const QString path = QString::fromStdU16String(it->path().generic_u16string());
        const QString name = QString::fromStdU16String(it->path().filename().u16string());
        if (auto entry = local_entry(path, name))
            entries.push_back(std::move(*entry));
    }
    local_all_entries = std::move(entries);
    local_address_var.set(QDir::toNativeSeparators(folder));
    apply_local_filter();
    status_var.set(QStringLiteral("Lokal: ") + QString::number(local_all_entries.size()) +
                   QStringLiteral(" item — ") + QDir::toNativeSeparators(folder));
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
    _display_local_entries(filter_entries(local_all_entries, local_filter_var.get()));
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
    if (!c || busy)
        return;
    const QString path = current_remote_path;
    _run_task(
        QStringLiteral("Memuat server ") + path + QStringLiteral("..."),
        [c, path]() -> std::any { return c->listdir(path); },
        [this, listed_by = std::weak_ptr<RemoteClientBase>(c)](std::any &result) {
            // Disconnected or connected anew meanwhile: these rows belong to no server shown.
            if (listed_by.lock() != client)
                return;
            _remote_loaded(std::any_cast<std::vector<RemoteEntry>>(std::move(result)));
        });
}

void RemoteFTPWindow::_remote_loaded(std::vector<RemoteEntry> entries)
{
    remote_all_entries = std::move(entries);
    remote_address_var.set(current_remote_path);
    apply_remote_filter();
    status_var.set(QStringLiteral("Server: ") + QString::number(remote_all_entries.size()) +
                   QStringLiteral(" item — ") + current_remote_path);
}

void RemoteFTPWindow::remote_navigate(const QString &path)
{
    // A running task holds the connection, so the folder could not be listed: the pane
    // stays where it is, or it would show one folder while uploads go to another.
    if (busy) {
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
    _display_remote_entries(filter_entries(remote_all_entries, remote_filter_var.get()));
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
    const int column = entry_column_ids().indexOf(remote_sort_column);
    remote_entries->sort_rows(column < 0 ? 4 : column, remote_sort_reverse);
}

}  // namespace kelvarin
