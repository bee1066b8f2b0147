// The Editor tab of the right panel: one local or server text file at a time. A local file
// is read and written on a worker; a server file whole through the client in a task. Large
// texts land in the box in slices.
#include "remote_ftp/window/remote_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

#include <map>
#include <utility>
#include <mutex>

#include "common/core/run_then.h"
#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "files/file_kinds.h"
#include "files/file_system.h"
#include "remote_ftp/access/text_decoding.h"
#include "remote_ftp/session/editor_rules.h"

namespace kelvarin {

namespace {

const QString kLocal = QStringLiteral("local");
const QString kRemote = QStringLiteral("remote");
constexpr int kWaitStepMs = 120;

// "{side} — {path} terlalu besar untuk editor ({size}; batas {limit})."
QString too_large_for_tab(const QString &side, const QString &path, qint64 size)
{
    return side + QStringLiteral(" — ") + path + QStringLiteral(" terlalu besar untuk editor (") +
           file_preview::human_size(size) + QStringLiteral("; batas ") +
           file_preview::human_size(RemoteFTPWindow::MAX_REMOTE_EDIT_BYTES) + QStringLiteral(").");
}

QString not_text_for_tab(const QString &side, const QString &path)
{
    return side + QStringLiteral(" — ") + path +
           QStringLiteral(" bukan format teks yang dikenali. Gunakan tab Preview atau Buka Eksternal.");
}

// A local file read for the editor: its text, or the error shown instead.
struct LocalRead {
    QString text;
    std::optional<QString> error;
};

// Runs on a worker.
LocalRead read_local_for_editor(const QString &path)
{
    LocalRead r;
    BoundedText read = read_bounded_text(path, MAX_REMOTE_EDIT_BYTES);
    if (read.outcome == BoundedText::Text)
        r.text = std::move(read.text);
    else if (read.outcome == BoundedText::TooLarge)
        r.error = editor_limit_message();
    else
        r.error = read.error;
    return r;
}

// What the Editor tab finds of a local file: on a worker, it reads the file's head.
struct LocalTabCheck {
    enum Outcome { Fits, Gone, TooLarge, NotText };
    Outcome outcome = Fits;
    qint64 size = 0;  // TooLarge
};

LocalTabCheck check_local_for_tab(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {LocalTabCheck::Gone};
    if (info.size() > MAX_REMOTE_EDIT_BYTES)
        return {LocalTabCheck::TooLarge, info.size()};
    if (!RemoteFTPWindow::_is_local_text(path))
        return {LocalTabCheck::NotText};
    return {};
}

// Local saves of the editor in the order they were asked for: one written after a later
// one of the same file is skipped, so the newer text is what stays on disk.
struct LocalSaveOrder {
    std::mutex mutex;
    quint64 issued = 0;  // GUI thread only
    std::map<QString, quint64> written;
};

LocalSaveOrder &local_save_order()
{
    static LocalSaveOrder order;
    return order;
}

enum class LocalSave { Written, Failed, Superseded };

struct LocalSaveResult {
    LocalSave outcome = LocalSave::Written;
    QString error;
};

LocalSaveResult write_local(const QString &path, const QByteArray &bytes, quint64 seq)
{
    LocalSaveOrder &order = local_save_order();
    const std::lock_guard lock(order.mutex);
    quint64 &last = order.written[path];
    if (last > seq)
        return {LocalSave::Superseded, {}};
    last = seq;
    if (const auto error = save_replacing(path, bytes))
        return {LocalSave::Failed, *error};
    return {};
}

}  // namespace

void RemoteFTPWindow::_show_editor_tab_quietly()
{
    const QSignalBlocker quiet(right_tabs);
    _show_tab(RightTab::Editor);
}

// ---------------------------------------------------------------- text rules (on workers: they read)

bool RemoteFTPWindow::_looks_like_text(const QString &path)
{
    return file_head_is_text(path, TEXT_SNIFF_BYTES);
}

bool RemoteFTPWindow::_is_local_text(const QString &path)
{
    return has_editor_text_extension(QFileInfo(path).fileName()) || _looks_like_text(path);
}

// ---------------------------------------------------------------- the tab follows the selection

void RemoteFTPWindow::_on_right_tab_changed()
{
    if (_current_tab() != RightTab::Editor || _editor_tab_scheduled)
        return;
    _editor_tab_scheduled = true;
    // Several notifications in a row lead to one handling, once the window is idle.
    QTimer::singleShot(0, this, [this] { _open_active_selection_in_editor_tab(); });
}

void RemoteFTPWindow::_open_active_selection_in_editor_tab()
{
    _editor_tab_scheduled = false;
    if (closed_ || _current_tab() != RightTab::Editor)
        return;
    if (active_file_pane == kRemote) {
        const auto entries = selected_remote_entries();
        if (entries.size() != 1) {
            editor_info->setText(QStringLiteral("Pilih tepat satu file teks pada panel server."));
            return;
        }
        const RemoteEntry &entry = entries.front();
        const QString side = QStringLiteral("SERVER");
        if (entry.is_dir) {
            editor_info->setText(side + QStringLiteral(" — ") + entry.path + QStringLiteral(" adalah folder, bukan file teks."));
            return;
        }
        if (entry.size > MAX_REMOTE_EDIT_BYTES) {
            editor_info->setText(too_large_for_tab(side, entry.path, entry.size));
            return;
        }
        if (!has_editor_text_extension(entry.name)) {
            editor_info->setText(not_text_for_tab(side, entry.path));
            return;
        }
        if (editor_source == kRemote && editor_remote_path == entry.path) {
            if (!text_landing(editor))
                editor->setReadOnly(false);
            editor_info->setText(side + QStringLiteral(" — ") + entry.path);
            return;
        }
        open_remote_editor(entry, false);
        return;
    }
    const auto entries = selected_local_entries();
    if (entries.size() != 1) {
        editor_info->setText(QStringLiteral("Pilih tepat satu file teks pada panel lokal."));
        return;
    }
    const LocalEntry &entry = entries.front();
    const QString side = QStringLiteral("LOKAL");
    const QString shown = QDir::toNativeSeparators(entry.path);
    if (entry.is_dir) {
        editor_info->setText(side + QStringLiteral(" — ") + shown + QStringLiteral(" adalah folder, bukan file teks."));
        return;
    }
    // The file is looked at on a worker; a later look or open makes this one stale.
    const QString path = entry.path;
    const quint64 check = ++_local_check_request;
    const quint64 opens = _remote_editor_request_token;
    ++editor_checks_;
    run_then(this, [path] { return check_local_for_tab(path); },
             [this, check, opens, path, side, shown](const LocalTabCheck &found) {
                 --editor_checks_;
                 if (closed_ || check != _local_check_request || opens != _remote_editor_request_token ||
                     _current_tab() != RightTab::Editor)
                     return;
                 switch (found.outcome) {
                 case LocalTabCheck::Gone:
                     // Gone since the listing.
                     editor_info->setText(side + QStringLiteral(" — ") + shown + QStringLiteral(" tidak ditemukan."));
                     return;
                 case LocalTabCheck::TooLarge:
                     editor_info->setText(too_large_for_tab(side, shown, found.size));
                     return;
                 case LocalTabCheck::NotText:
                     editor_info->setText(not_text_for_tab(side, shown));
                     return;
                 case LocalTabCheck::Fits:
                     break;
                 }
                 if (editor_source == kLocal && editor_local_path == path) {
                     if (!text_landing(editor))
                         editor->setReadOnly(false);
                     editor_info->setText(side + QStringLiteral(" — ") + shown);
                     return;
                 }
                 open_local_editor(path, false);
             });
}

void RemoteFTPWindow::open_current_selection()
{
    if (active_file_pane == kRemote)
        open_remote_selected();
    else
        open_local_selected();
}

// ---------------------------------------------------------------- opening

void RemoteFTPWindow::open_local_editor(const QString &path, bool switch_tab)
{
    if (!_confirm_editor_change())
        return;
    // The user has moved on: a server open still waiting or loading must not replace this.
    const quint64 token = ++_remote_editor_request_token;
    ++editor_reads_;
    run_then(this, [path] { return read_local_for_editor(path); },
                      [this, token, path, switch_tab](const LocalRead &r) {
                          --editor_reads_;
                          if (token != _remote_editor_request_token || closed_)
                              return;
                          if (r.error) {
                              prompts().show_error(this, QStringLiteral("Editor Lokal"), *r.error);
                              return;
                          }
                          // Text typed while this was read is not replaced without asking.
                          if (editor_dirty && !_confirm_editor_change())
                              return;
                          _load_editor_text(r.text, kLocal, path);
                          editor_info->setText(QStringLiteral("LOKAL — ") + QDir::toNativeSeparators(path));
                          if (switch_tab)
                              _show_editor_tab_quietly();
                      });
}

void RemoteFTPWindow::open_remote_editor(const RemoteEntry &entry, bool switch_tab, bool queued)
{
    const auto c = require_client();
    if (!c)
        return;
    if (!queued && !_confirm_editor_change())
        return;
    if (!entry.names_itself() || entry.size > MAX_REMOTE_EDIT_BYTES) {
        prompts().show_error(this, QStringLiteral("Editor Server"),
                             entry.names_itself() ? editor_limit_message() : refused_entry_message(entry));
        return;
    }
    if (busy() && !queued) {
        const quint64 waiting = ++_remote_editor_request_token;
        editor_info->setText(QStringLiteral("SERVER — menunggu proses aktif, lalu membuka ") + entry.path +
                             QStringLiteral("..."));
        status_var.set(QStringLiteral("Editor menunggu: ") + entry.name);
        QTimer::singleShot(kWaitStepMs, this, [this, waiting, entry, switch_tab] {
            _remote_editor_wait_step(waiting, entry, switch_tab);
        });
        return;
    }
    const quint64 token = ++_remote_editor_request_token;
    const QString path = entry.path;
    const QString name = entry.name;
    _run_task(
        QStringLiteral("Membuka editor server: ") + name + QStringLiteral("..."),
        [c, path] { return editor_text_of_server_bytes(c->read_bytes(path, MAX_REMOTE_EDIT_BYTES)); },
        [this, token, path, name, switch_tab](const QString &text) {
            if (token != _remote_editor_request_token)
                return;
            // Text typed while this open waited or loaded is not replaced without asking.
            if (editor_dirty && !_confirm_editor_change())
                return;
            _load_editor_text(text, kRemote, path);
            editor_info->setText(QStringLiteral("SERVER — ") + path);
            if (switch_tab)
                _show_editor_tab_quietly();
            status_var.set(QStringLiteral("Editor siap: ") + name);
        });
}

void RemoteFTPWindow::_remote_editor_wait_step(quint64 waiting, const RemoteEntry &entry, bool switch_tab)
{
    // A later open, a local open, a close or a deletion superseded this one.
    if (closed_ || waiting != _remote_editor_request_token)
        return;
    if (busy()) {
        QTimer::singleShot(kWaitStepMs, this, [this, waiting, entry, switch_tab] {
            _remote_editor_wait_step(waiting, entry, switch_tab);
        });
        return;
    }
    open_remote_editor(entry, switch_tab, true);
}

void RemoteFTPWindow::_load_editor_text(const QString &text, const QString &source, const QString &path)
{
    editor_source = source;
    editor_local_path = source == kLocal ? std::optional<QString>(path) : std::nullopt;
    editor_remote_path = source == kRemote ? std::optional<QString>(path) : std::nullopt;
    ++editor_change_count;
    editor_dirty = false;
    editor->setReadOnly(false);
    // Read-only while it lands; nothing of the landing counts as a change.
    land_plain_text(editor, text, [this] {
        editor->document()->setModified(false);
        editor_dirty = false;
    });
}

bool RemoteFTPWindow::editor_pending() const
{
    return editor_checks_ > 0 || editor_reads_ > 0 || editor_writes_ > 0 || text_landing(editor);
}

void RemoteFTPWindow::on_editor_modified()
{
    if (!editor->document()->isModified())
        return;
    if (editor_source && !text_landing(editor)) {
        editor_dirty = true;
        ++editor_change_count;
    }
    // Lowered again so that the next change notifies too.
    editor->document()->setModified(false);
}

// ---------------------------------------------------------------- saving, reloading, closing

void RemoteFTPWindow::save_editor()
{
    if (!editor_source) {
        prompts().show_info(this, QStringLiteral("Editor"), QStringLiteral("Belum ada file yang dibuka."));
        return;
    }
    // Half a file is never saved; nothing can have been typed while it lands.
    if (text_landing(editor))
        return;
    if (editor_local_path) {
        _save_local_editor(true);
        return;
    }
    const QByteArray bytes = plain_text_of(editor).toUtf8();
    const auto c = require_client();
    if (!c || !editor_remote_path)
        return;
    const QString path = *editor_remote_path;
    // The text saved is the text shown only while nothing changed and no other file came in.
    const quint64 saved_change = editor_change_count;
    const bool was_busy = busy();
    _run_task(
        QStringLiteral("Menyimpan file ke server..."),
        [c, path, bytes] { c->write_bytes(path, bytes); },
        [this, path, saved_change] {
            if (saved_change == editor_change_count && editor_source == kRemote && editor_remote_path == path)
                editor_dirty = false;
            status_var.set(QStringLiteral("File server disimpan: ") + path);
            _log(QStringLiteral("SAVE server: ") + path);
            // "Ya" when closing: the window closes now that the text is on the server.
            if (std::exchange(close_after_save_, false) && !editor_dirty) {
                QTimer::singleShot(0, this, [this] { close(); });
                return;
            }
            load_remote_directory();
        });
    if (!was_busy && busy())
        ++remote_saves_started_;
}

void RemoteFTPWindow::_save_local_editor(bool in_background)
{
    const QString path = *editor_local_path;
    const QByteArray bytes = plain_text_of(editor).toUtf8();
    const quint64 seq = ++local_save_order().issued;
    // The text saved is the text shown only while nothing changed and no other file came in.
    const quint64 saved_change = editor_change_count;
    const auto landed = [this, path, saved_change](const LocalSaveResult &r) {
        if (r.outcome == LocalSave::Superseded || closed_)
            return;
        if (r.outcome == LocalSave::Failed) {
            prompts().show_error(this, QStringLiteral("Simpan Lokal"), r.error);
            return;
        }
        const QString shown = QDir::toNativeSeparators(path);
        if (saved_change == editor_change_count && editor_source == kLocal && editor_local_path == path)
            editor_dirty = false;
        status_var.set(QStringLiteral("File lokal disimpan: ") + shown);
        _log(QStringLiteral("SAVE lokal: ") + shown);
        load_local_directory();
    };
    if (!in_background) {
        landed(write_local(path, bytes, seq));
        return;
    }
    ++editor_writes_;
    run_then(this, [path, bytes, seq] { return write_local(path, bytes, seq); },
                      [this, landed](const LocalSaveResult &r) {
                          --editor_writes_;
                          landed(r);
                      });
}

void RemoteFTPWindow::reload_editor()
{
    if (editor_source == kLocal && editor_local_path) {
        editor_dirty = false;
        open_local_editor(*editor_local_path);
        return;
    }
    if (editor_source == kRemote && editor_remote_path) {
        editor_dirty = false;
        const QString path = *editor_remote_path;
        for (const RemoteEntry &listed : remote_all_entries) {
            if (listed.path == path) {
                open_remote_editor(listed);
                return;
            }
        }
        RemoteEntry entry;
        entry.path = path;
        entry.name = path.section(QLatin1Char('/'), -1);
        entry.size = 0;
        entry.is_dir = false;
        open_remote_editor(entry);
    }
}

void RemoteFTPWindow::close_editor(bool force)
{
    if (!force && !_confirm_editor_change())
        return;
    // A server open still waiting or loading would otherwise fill the closed editor.
    ++_remote_editor_request_token;
    ++editor_change_count;
    editor_source.reset();
    editor_local_path.reset();
    editor_remote_path.reset();
    editor_dirty = false;
    stop_text_landing(editor);
    editor->clear();
    editor->setReadOnly(true);
    editor->document()->setModified(false);
    editor_info->setText(QStringLiteral("Klik dua kali file teks lokal/server atau pilih Buka/Edit."));
}

bool RemoteFTPWindow::_confirm_editor_change()
{
    if (!editor_dirty)
        return true;
    // The question names the file whose changes are at stake.
    QString question = REMOTE_UNSAVED_QUESTION;
    if (editor_remote_path && editor_source == kRemote)
        question += QStringLiteral("\n\n") + editor_file_line(true, *editor_remote_path);
    else if (editor_local_path)
        question += QStringLiteral("\n\n") + editor_file_line(false, *editor_local_path);
    const auto answer = ask_unsaved_editor(this, question);
    if (!answer)
        return false;
    if (*answer) {
        // A local file is written before going on; a server save only starts here: the
        // caller waits for the user to repeat it.
        if (editor_local_path && !text_landing(editor))
            _save_local_editor(false);
        else
            save_editor();
        return !editor_dirty;
    }
    editor_dirty = false;
    return true;
}

}  // namespace kelvarin
