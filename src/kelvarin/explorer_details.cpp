// Details panel, notes and the text editor of the explorer window.
#include "explorer_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextDocument>

#include "common/prompts.h"
#include "file_preview/preview_frame.h"
#include "kelvarin/notes_database.h"

namespace kelvarin {

namespace {

const QString kEditorIdle = QStringLiteral("Editor tersedia untuk file teks berukuran kecil.");
const QString kNoSelection = QStringLiteral("Pilih file atau folder.");

// The text exactly as typed: toPlainText() would turn no-break spaces into spaces.
QString text_of(const QPlainTextEdit *box)
{
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

std::optional<QString> decode_utf8(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // A second mark is text; only the first one is dropped.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    QString text = decoder.decode(view);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decode_cp1252(const QByteArray &bytes)
{
    // 0x80..0x9F; zero marks the five bytes the code page leaves undefined.
    static const char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QString text;
    text.resize(bytes.size());
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && b < 0xA0) {
            if (!high[b - 0x80])
                return std::nullopt;
            out[i] = QChar(high[b - 0x80]);
        } else {
            out[i] = QChar(b);
        }
    }
    return text;
}

QString decode_text_bytes(const QByteArray &bytes)
{
    if (auto text = decode_utf8(bytes))
        return *text;
    if (auto text = decode_cp1252(bytes))
        return *text;
    return QString::fromLatin1(bytes);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

}  // namespace

// ---------------------------------------------------------------- selection

void Kelvarin::on_selection_changed()
{
    const QStringList paths = selected_paths();
    if (paths.size() != 1) {
        clear_details();
        if (paths.size() >= 2) {
            double total = 0;
            for (const QString &p : paths) {
                const auto st = safe_stat(p);
                if (st && !st->is_dir)
                    total += static_cast<double>(st->size);
            }
            details_label->setText(QStringLiteral("%1 item dipilih\nTotal ukuran file: %2")
                                       .arg(paths.size())
                                       .arg(human_size(total)));
        }
        return;
    }
    const QString path = paths.first();
    const auto st = safe_stat(path);
    if (!st) {
        clear_details();
        // A link whose target is gone says so, with the target it points at.
        const QFileInfo link(path);
        if (link.isSymLink())
            details_label->setText(QStringList{QStringLiteral("Nama: ") + name_of(path),
                                               QStringLiteral("Lokasi: ") + native(link.path()),
                                               QStringLiteral("Jenis: Tautan rusak"),
                                               QStringLiteral("Target: ") +
                                                   native(link.symLinkTarget())}
                                       .join(QLatin1Char('\n')));
        return;
    }
    QStringList lines;
    lines << QStringLiteral("Nama: %1").arg(name_of(path))
          << QStringLiteral("Lokasi: %1").arg(native(QFileInfo(path).path()))
          << QStringLiteral("Jenis: %1").arg(file_type(path));
    if (!st->is_dir)
        lines << QStringLiteral("Ukuran: %1").arg(human_size(static_cast<double>(st->size)));
    lines << QStringLiteral("Diubah: %1").arg(format_time(st->modified));
    details_label->setText(lines.join(QLatin1Char('\n')));
    load_note(path);
    load_editor(path);
    if (preview)
        preview->show_path(path);
    if (detail_tabs)
        detail_tabs->setCurrentIndex(0);
}

void Kelvarin::clear_details()
{
    note_path.reset();
    editor_path.reset();
    editor_dirty = false;
    if (details_label)
        details_label->setText(kNoSelection);
    if (note_box)
        note_box->clear();
    if (editor)
        _set_editor_message(kEditorIdle);
    if (preview)
        preview->clear();
}

// ---------------------------------------------------------------- notes

void Kelvarin::load_note(const QString &path)
{
    note_path = path;
    note_box->clear();
    try {
        note_box->setPlainText(notes_db->get(path));
    } catch (const Error &e) {
        status_var.set(QStringLiteral("Gagal membaca keterangan: %1").arg(e.message()));
    }
}

void Kelvarin::save_note()
{
    if (!note_path) {
        prompts().show_info(this, QStringLiteral("Keterangan"),
                            QStringLiteral("Pilih satu file atau folder terlebih dahulu."));
        return;
    }
    try {
        notes_db->set(*note_path, text_of(note_box));
    } catch (const Error &e) {
        prompts().show_error(this, QStringLiteral("Keterangan"), e.message());
        return;
    }
    status_var.set(QStringLiteral("Keterangan disimpan untuk %1").arg(name_of(*note_path)));
}

// ---------------------------------------------------------------- editor

void Kelvarin::_set_editor_message(const QString &text)
{
    editor_path.reset();
    editor->setReadOnly(true);
    // Messages wrap; file text keeps its lines.
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setPlainText(text);
    editor->document()->setModified(false);
}

void Kelvarin::load_editor(const QString &path)
{
    if (editor_dirty && !_confirm_discard_editor())
        return;
    editor_path.reset();
    editor_dirty = false;
    editor->clear();

    const QFileInfo info(path);
    if (!info.isFile()) {
        _set_editor_message(QStringLiteral("Folder tidak memiliki isi teks untuk diedit."));
        return;
    }
    const auto st = safe_stat(path);
    if (!st || st->size > MAX_TEXT_PREVIEW_BYTES) {
        _set_editor_message(QStringLiteral("Pratinjau dinonaktifkan.\nUkuran file melebihi %1.")
                                .arg(human_size(static_cast<double>(MAX_TEXT_PREVIEW_BYTES))));
        return;
    }
    QFile file(path);
    const auto read_failed = [&] {
        _set_editor_message(
            QStringLiteral("Tidak dapat membaca file:\n%1").arg(file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        return read_failed();
    if (!TEXT_EXTENSIONS().contains(name_extension(name_of(path)).toLower())) {
        const QByteArray head = file.read(2048);
        if (file.error() != QFileDevice::NoError)
            return read_failed();
        if (head.contains('\0')) {
            _set_editor_message(QStringLiteral("File terdeteksi sebagai biner."));
            return;
        }
        file.seek(0);
    }
    // Read to the end: the size may have changed since the status was taken.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return read_failed();
    QString text = decode_text_bytes(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    editor->setReadOnly(false);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setPlainText(text);
    editor_path = path;
    editor->document()->setModified(false);
}

void Kelvarin::on_editor_modified()
{
    if (editor_path)
        editor_dirty = true;
    editor->document()->setModified(false);
}

bool Kelvarin::save_editor()
{
    if (!editor_path) {
        prompts().show_info(this, QStringLiteral("Editor"),
                            QStringLiteral("Pilih file teks yang dapat diedit."));
        return false;
    }
    QString text = text_of(editor);
#ifdef _WIN32
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    const QString path = *editor_path;
    // A new file beside the old one takes its place in one rename, so a failed save
    // never leaves a half-written file; it gets the old file's permission bits.
    const QFile::Permissions permissions = QFile::permissions(path);
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray bytes = text.toUtf8();
        ok = file.write(bytes) == bytes.size();
        if (ok && permissions)
            file.setPermissions(permissions);
        ok = ok && file.commit();
    }
    if (!ok) {
        const QString error = file.errorString();
        file.cancelWriting();
        prompts().show_error(this, QStringLiteral("Editor"),
                             QStringLiteral("Gagal menyimpan:\n%1").arg(error));
        return false;
    }
    editor_dirty = false;
    status_var.set(QStringLiteral("File disimpan: %1").arg(native(path)));
    refresh();
    return true;
}

// ---------------------------------------------------------------- editor guard

bool Kelvarin::_confirm_discard_editor()
{
    if (!editor_dirty)
        return true;
    const auto answer = prompts().ask_yes_no_cancel(this, QStringLiteral("Perubahan Belum Disimpan"),
                                                     QStringLiteral("Simpan perubahan pada editor?"));
    if (!answer)
        return false;
    if (*answer)
        return save_editor();
    editor_dirty = false;
    return true;
}

}  // namespace kelvarin
