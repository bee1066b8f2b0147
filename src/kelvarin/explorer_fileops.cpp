// File operations of the explorer window.
#include "explorer_window.h"

#include "common/prompts.h"

namespace kelvarin {

void Kelvarin::_apply_message(FileopDone &msg)
{
    status_var.set(msg.message);
    if (msg.clear_clipboard_if && clipboard_paths == *msg.clear_clipboard_if) {
        clipboard_paths.clear();
        clipboard_mode.clear();
    }
    if (!msg.errors.isEmpty())
        prompts().show_error(this, QStringLiteral("Operasi File"),
                             msg.errors.mid(0, 15).join(QLatin1Char('\n')));
    refresh();
}

void Kelvarin::open_selected() {}
void Kelvarin::copy_selected() {}
void Kelvarin::cut_selected() {}
void Kelvarin::paste_items() {}
void Kelvarin::rename_selected() {}
void Kelvarin::delete_selected() {}
void Kelvarin::create_folder() {}
void Kelvarin::create_text_file() {}
void Kelvarin::copy_paths_to_clipboard() {}

}  // namespace kelvarin
