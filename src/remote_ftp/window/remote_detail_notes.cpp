// The right panel's "Detail" and "Catatan" tabs: what one selected item is, and its note.
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeView>

#include <algorithm>

#include "common/widgets/prompts.h"
#include "files/error.h"
#include "file_preview/preview_frame.h"

namespace kelvarin {

void RemoteFTPWindow::_set_detail_text(const QString &text)
{
    detail_var.set(text);
    // The box follows detail_var; set it here too so an equal text still replaces edits.
    detail_box->setReadOnly(false);
    detail_box->setPlainText(text);
    detail_box->setReadOnly(true);
}

void RemoteFTPWindow::_show_local_detail(const LocalEntry &entry)
{
    _set_detail_text(local_detail_text(entry) + _compare_detail(entry.path, false));
    _set_note_target(local_note_key(entry.path), QStringLiteral("Lokal: ") + entry.path);
}

void RemoteFTPWindow::_show_remote_detail(const RemoteEntry &entry)
{
    // A connected session's items belong to the account it connected with, not to what the
    // form shows now; without a connection the form is all there is.
    const BookmarkForm form = client && connected_account_ ? connected_account_->form : _form_snapshot().form;
    QString text = remote_detail_text(entry, form.protocol, form.host, form.port);
    // The host key the connection checked, after the server it belongs to.
    if (client && connected_account_ && !connected_account_->host_key.isEmpty()) {
        const qsizetype after_server = text.indexOf(QStringLiteral("\nLokasi: "));
        const QString line = QStringLiteral("\nKunci host: ") + connected_account_->host_key;
        if (after_server >= 0)
            text.insert(after_server, line);
        else
            text += line;
    }
    _set_detail_text(text + _compare_detail(entry.path, true));
    _set_note_target(remote_note_key(form.protocol, form.username, form.host, form.port, entry.path),
                     QStringLiteral("Server: ") + entry.path);
}

NoteStore RemoteFTPWindow::_load_notes_data()
{
    return NoteStore(notes_file);
}

void RemoteFTPWindow::_set_note_target(const QString &key, const QString &label)
{
    note_target_key = key;
    note_target_var.set(label);
    note_box->setPlainText(notes_data.note(key));
}

void RemoteFTPWindow::save_current_note()
{
    if (note_target_key.isEmpty()) {
        prompts().show_info(this, QStringLiteral("Catatan"), QStringLiteral("Pilih satu file atau folder terlebih dahulu."));
        return;
    }
    notes_data.set(note_target_key, note_box->toPlainText());
    try {
        notes_data.save();
    } catch (const Error &e) {
        prompts().show_error(this, QStringLiteral("Catatan"), QStringLiteral("Gagal menyimpan catatan:\n") + e.message());
        return;
    }
    status_var.set(QStringLiteral("Catatan tersimpan."));
}

namespace {

// The records of the list's selected rows, in display order.
template <typename Model>
auto selected_records(const QTreeView *list, const Model *model)
{
    QModelIndexList rows = list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<typename Model::Record> records;
    for (const QModelIndex &index : rows)
        if (index.row() >= 0 && index.row() < model->size())
            records.push_back(model->at(index.row()));
    return records;
}

// Rows selected in the list, counted from the selection's ranges: Ctrl+A over 100,000 rows
// is one range, and no row is visited to count it.
int selected_row_count(const QTreeView *list)
{
    if (!list || !list->selectionModel())
        return 0;
    const QItemSelection selection = list->selectionModel()->selection();
    std::vector<std::pair<int, int>> spans;
    spans.reserve(static_cast<std::size_t>(selection.size()));
    for (const QItemSelectionRange &range : selection)
        if (range.isValid() && !range.parent().isValid())
            spans.emplace_back(range.top(), range.bottom());
    // Ranges of one row may overlap (one per column, or picked twice).
    std::sort(spans.begin(), spans.end());
    int count = 0;
    int covered = -1;  // last row counted
    for (const auto &[top, bottom] : spans) {
        const int from = std::max(top, covered + 1);
        if (bottom >= from) {
            count += bottom - from + 1;
            covered = bottom;
        }
    }
    return count;
}

}  // namespace

int RemoteFTPWindow::selected_local_count() const
{
    return selected_row_count(local_tree);
}

int RemoteFTPWindow::selected_remote_count() const
{
    return selected_row_count(remote_tree);
}

std::vector<LocalEntry> RemoteFTPWindow::selected_local_entries() const
{
    return selected_records(local_tree, local_entries);
}

std::vector<RemoteEntry> RemoteFTPWindow::selected_remote_entries() const
{
    return selected_records(remote_tree, remote_entries);
}

void RemoteFTPWindow::local_selection_changed()
{
    active_file_pane = QStringLiteral("local");
    const int count = selected_local_count();
    if (count > 1) {
        _set_detail_text(QString::number(count) + QStringLiteral(" item lokal dipilih."));
        return;
    }
    const auto entries = selected_local_entries();
    if (entries.empty())
        return;
    const LocalEntry &entry = entries.front();
    _show_local_detail(entry);
    preview->show_path(entry.path);
    _show_tab(entry.is_dir ? RightTab::Detail : RightTab::Preview);
}

}  // namespace kelvarin
