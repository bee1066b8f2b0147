// Details panel, notes and the text editor of the explorer window.
#include "explorer_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeView>

#include <algorithm>
#include <vector>

#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "common/core/run_then.h"
#include "files/file_system.h"
#include "file_preview/preview_frame.h"
#include "files/text_decoding.h"
#include "fileops/notes_database.h"

namespace kelvarin {

namespace {

const QString kEditorIdle = QStringLiteral("Editor tersedia untuk file teks berukuran kecil.");
const QString kNoSelection = QStringLiteral("Pilih file atau folder.");

// A file read for the editor: its text, or the message shown instead.
struct EditorRead {
    QString text;
    std::optional<QString> message;
};

QString too_large_message()
{
    return QStringLiteral("Pratinjau dinonaktifkan.\nUkuran file melebihi %1.")
        .arg(human_size(static_cast<double>(MAX_TEXT_PREVIEW_BYTES)));
}

// Runs on a worker: reads at most the limit, refuses what looks binary (unless its
// extension is a text one), decodes.
EditorRead read_for_editor(const QString &path)
{
    EditorRead r;
    const bool listed = TEXT_EXTENSIONS().contains(name_extension(name_of(path)).toLower());
    BoundedText read = read_bounded_text(path, MAX_TEXT_PREVIEW_BYTES, listed ? 0 : EXPLORER_TEXT_SNIFF_BYTES);
    switch (read.outcome) {
    case BoundedText::Text:
        try {
            r.text = normalize_line_breaks(std::move(read.text));
        } catch (const std::bad_alloc &) {
            r.message = QStringLiteral("Tidak dapat membaca file:\nMemori tidak cukup.");
        }
        break;
    case BoundedText::TooLarge:
        r.message = too_large_message();
        break;
    case BoundedText::Binary:
        r.message = QStringLiteral("File terdeteksi sebagai biner.");
        break;
    case BoundedText::Unreadable:
        r.message = QStringLiteral("Tidak dapat membaca file:\n") + read.error;
        break;
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- selection

void Kelvarin::on_selection_changed()
{
    // The user chose for themselves: an action's wish to select its items is void.
    if (!applying_selection_)
        pending_selection_.reset();
    // Counted from the selection's ranges and the sizes the rows hold: a Ctrl+A over
    // 100,000 rows, or every step of a Shift-drag, reads no status from the disk.
    std::vector<char> marked(static_cast<std::size_t>(rows->size()), 0);
    int count = 0, first = -1;
    if (tree && tree->selectionModel()) {
        for (const QItemSelectionRange &range : tree->selectionModel()->selection()) {
            const int bottom = std::min(range.bottom(), rows->size() - 1);
            for (int row = std::max(range.top(), 0); row <= bottom; ++row) {
                if (!marked[row]) {
                    marked[row] = 1;
                    ++count;
                    first = first < 0 ? row : std::min(first, row);
                }
            }
        }
    }
    if (count != 1) {
        // Unsaved editor text is not dropped by selecting several items.
        _clear_panel(!editor_dirty);
        if (count >= 2) {
            double total = 0;
            for (std::size_t row = 0; row < marked.size(); ++row) {
                if (!marked[row])
                    continue;
                const FileRow &r = rows->at(static_cast<int>(row));
                if (r.is_link) {
                    // A listed link holds its own size; the total counts its target's.
                    const auto st = safe_stat(r.path);
                    if (st && !st->is_dir)
                        total += static_cast<double>(st->size);
                } else if (!r.is_dir) {
                    total += static_cast<double>(r.size);
                }
            }
            details_label->setText(QStringLiteral("%1 item dipilih\nTotal ukuran file: %2")
                                       .arg(QString::number(count), human_size(total)));
        }
        return;
    }
    const QString path = rows->at(first).path;
    const auto st = safe_stat(path);
    if (!st) {
        clear_details();
        // A link whose target is gone says so, with the target it points at.
        const QFileInfo link(path);
        if (link.isSymLink())
            details_label->setText(QStringList{QStringLiteral("Nama: ") + name_of(path),
                                               QStringLiteral("Lokasi: ") + display_path(link.path()),
                                               QStringLiteral("Jenis: Tautan rusak"),
                                               QStringLiteral("Target: ") +
                                                   display_path(link.symLinkTarget())}
                                       .join(QLatin1Char('\n')));
        return;
    }
    QStringList lines;
    lines << QStringLiteral("Nama: %1").arg(name_of(path))
          << QStringLiteral("Lokasi: %1").arg(display_path(QFileInfo(path).path()))
          << QStringLiteral("Jenis: %1").arg(file_type(path));
    if (!st->is_dir)
        lines << QStringLiteral("Ukuran: %1").arg(human_size(static_cast<double>(st->size)));
    lines << QStringLiteral("Diubah: %1").arg(format_time(st->modified));
    const QString facts = lines.join(QLatin1Char('\n'));
    details_label->setText(facts);
    load_note(path);
    const quint64 generation = details_generation_;
    load_editor(path);
    if (details_generation_ != generation) {
        // Saving the old file at the question listed the folder again and cleared the
        // panel; the file now in the editor is this one, so the panel names it again, and
        // the list selects it once the listing is in.
        details_label->setText(facts);
        load_note(path);
        _select_after_listing({path});
    }
    if (preview)
        preview->show_path(path);
    if (detail_tabs)
        detail_tabs->setCurrentIndex(0);
}

void Kelvarin::clear_details()
{
    _clear_panel(true);
}

void Kelvarin::_clear_panel(bool with_editor)
{
    ++details_generation_;
    // A note that cannot be stored stays in its box, with its item.
    if (_commit_note()) {
        note_path.reset();
        note_loaded_.clear();
        if (note_box)
            note_box->clear();
    }
    if (with_editor) {
        editor_path.reset();
        editor_dirty = false;
        if (editor)
            _set_editor_message(kEditorIdle);
    }
    if (details_label)
        details_label->setText(kNoSelection);
    if (preview)
        preview->clear();
}

// ---------------------------------------------------------------- notes

void Kelvarin::load_note(const QString &path)
{
    // Leaving an item stores what was typed for it.
    if (!_commit_note())
        return;
    note_path = path;
    note_box->clear();
    try {
        note_box->setPlainText(notes_db->get(path));
    } catch (const Error &e) {
        status_var.set(QStringLiteral("Gagal membaca keterangan: %1").arg(e.message()));
    }
    note_loaded_ = plain_text_of(note_box);
}

std::optional<QString> Kelvarin::_store_note()
{
    if (!note_path || !note_box || !notes_db)
        return std::nullopt;
    const QString text = plain_text_of(note_box);
    if (text == note_loaded_)
        return std::nullopt;
    try {
        notes_db->set(*note_path, text);
    } catch (const Error &e) {
        return QStringLiteral("Keterangan untuk %1 gagal disimpan:\n%2")
            .arg(name_of(*note_path), e.message());
    }
    note_loaded_ = text;
    return std::nullopt;
}

bool Kelvarin::_commit_note()
{
    const auto error = _store_note();
    if (error)
        prompts().show_error(this, QStringLiteral("Keterangan"), *error);
    return !error;
}

void Kelvarin::save_note()
{
    if (!note_path) {
        prompts().show_info(this, QStringLiteral("Keterangan"),
                            QStringLiteral("Pilih satu file atau folder terlebih dahulu."));
        return;
    }
    const QString text = plain_text_of(note_box);
    try {
        notes_db->set(*note_path, text);
    } catch (const Error &e) {
        prompts().show_error(this, QStringLiteral("Keterangan"), e.message());
        return;
    }
    note_loaded_ = text;
    status_var.set(QStringLiteral("Keterangan disimpan untuk %1").arg(name_of(*note_path)));
}

// ---------------------------------------------------------------- editor

void Kelvarin::_set_editor_message(const QString &text)
{
    // A read still under way must not fill the editor over this message.
    ++editor_request_;
    editor_reading_ = false;
    editor_path.reset();
    stop_text_landing(editor);
    editor->setReadOnly(true);
    // Messages wrap; file text keeps its lines.
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setPlainText(text);
    editor->document()->setModified(false);
}

void Kelvarin::load_editor(const QString &path)
{
    // The file being edited, selected again (after a listing, or renamed): its text stays.
    if (editor_dirty && editor_path && same_path(*editor_path, path))
        return;
    if (editor_dirty && !_confirm_discard_editor())
        return;
    editor_path.reset();
    editor_dirty = false;

    const QFileInfo info(path);
    if (!info.isFile()) {
        _set_editor_message(QStringLiteral("Folder tidak memiliki isi teks untuk diedit."));
        return;
    }
    const auto st = safe_stat(path);
    if (!st || st->size > MAX_TEXT_PREVIEW_BYTES) {
        _set_editor_message(too_large_message());
        return;
    }
    // Empty and read-only until the text is in: nothing typed meanwhile can be lost.
    const quint64 request = ++editor_request_;
    editor_reading_ = true;
    stop_text_landing(editor);
    editor->setReadOnly(true);
    editor->clear();
    run_then(this, [path] { return read_for_editor(path); }, [this, request, path](const EditorRead &r) {
        if (request != editor_request_)
            return;
        editor_reading_ = false;
        if (r.message) {
            _set_editor_message(*r.message);
            return;
        }
        editor->setReadOnly(false);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        // The file is the editor's once its whole text is in.
        land_plain_text(editor, r.text, [this, path] {
            editor_path = path;
            editor->document()->setModified(false);
        });
    });
}

bool Kelvarin::editor_loading() const
{
    return editor_reading_ || text_landing(editor);
}

void Kelvarin::on_editor_modified()
{
    // The text landing from the file is no change of the user's.
    if (editor_path && !text_landing(editor))
        editor_dirty = true;
    editor->document()->setModified(false);
}

bool Kelvarin::save_editor()
{
    // Half a file is never saved; nothing can have been typed while it lands.
    if (text_landing(editor))
        return false;
    if (!editor_path) {
        prompts().show_info(this, QStringLiteral("Editor"),
                            QStringLiteral("Pilih file teks yang dapat diedit."));
        return false;
    }
    QString text = plain_text_of(editor);
#ifdef _WIN32
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    const QString path = *editor_path;
    if (const auto error = save_replacing(path, text.toUtf8())) {
        prompts().show_error(this, QStringLiteral("Editor"),
                             QStringLiteral("Gagal menyimpan:\n%1").arg(*error));
        return false;
    }
    editor_dirty = false;
    status_var.set(QStringLiteral("File disimpan: %1").arg(display_path(path)));
    _select_after_listing({path});
    _reload(true);
    return true;
}

// ---------------------------------------------------------------- editor guard

bool Kelvarin::_confirm_discard_editor()
{
    if (!editor_dirty)
        return true;
    const auto answer = ask_unsaved_editor(this, EXPLORER_UNSAVED_QUESTION);
    if (!answer)
        return false;
    if (*answer)
        return save_editor();
    editor_dirty = false;
    return true;
}

}  // namespace kelvarin
