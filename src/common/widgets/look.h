#pragma once
// The look both windows share: Fusion, a light or dark palette after the system with a
// blue accent, and the two font families (bold) with stand-ins where they are missing.
#include <QFont>
#include <QString>

namespace kelvarin {

inline const QString UI_FONT_FAMILY = QStringLiteral("Segoe UI");
inline const QString EDITOR_FONT_FAMILY = QStringLiteral("Consolas");

// Labels, buttons, fields and lists.
QFont ui_font_of(int size);
// Multi-line text boxes.
QFont editor_font_of(int size);

// The style-sheet font declaration of the UI font: "font: bold {size}pt \"Segoe UI\";".
QString ui_font_css(int size);

// Style, palette and font substitutions for the whole program; once is enough, more is harmless.
void apply_look();

}  // namespace kelvarin
