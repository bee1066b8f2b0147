// Details panel, notes and the text editor of the explorer window.
#include "explorer_window.h"

#include <QLabel>
#include <QPlainTextEdit>

#include "common/prompts.h"

namespace kelvarin {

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

bool Kelvarin::save_editor()
{
    // Saving arrives with the details panel; until then nothing can be saved.
    return false;
}

void Kelvarin::clear_details()
{
    note_path.reset();
    editor_path.reset();
    editor_dirty = false;
    if (details_label)
        details_label->setText(QStringLiteral("Pilih file atau folder."));
    if (note_box)
        note_box->clear();
}

}  // namespace kelvarin
