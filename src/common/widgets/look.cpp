/*
 * Builds the program-wide look. apply_look registers fallback families for the two fonts once,
 * switches to the Fusion style and installs a hand-built light or dark palette chosen by
 * system_prefers_dark. The font helpers give bold faces in the two families, and ui_font_css gives
 * the same UI font as a style-sheet declaration.
 */
#include "common/widgets/look.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleHints>

namespace kelvarin {

namespace {

bool system_prefers_dark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.5 and later report the colour scheme directly; only an Unknown answer falls through to
    // the palette test.
    const auto scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    // Before our palette replaces it, the application palette is the platform's.
    static const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // The first reading is cached, because once apply_look has installed its own palette, testing
    // the application palette again would read back our own Window colour. Lightness runs from 0
    // to 255, so a Window colour of lightness 40 reads as dark and one of 200 as light.
    return dark;
}

QPalette make_palette(bool dark)
{
    QPalette p;
    // One accent serves Highlight and Link in both schemes; only its shade differs.
    const QColor accent = dark ? QColor(0x1F, 0x6A, 0xA5) : QColor(0x3B, 0x8E, 0xD0);
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
        p.setColor(QPalette::WindowText, QColor(0xDC, 0xE4, 0xEE));
        p.setColor(QPalette::Base, QColor(0x1D, 0x1E, 0x1E));
        p.setColor(QPalette::AlternateBase, QColor(0x2B, 0x2B, 0x2B));
        p.setColor(QPalette::Text, QColor(0xDC, 0xE4, 0xEE));
        p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::ButtonText, QColor(0xDC, 0xE4, 0xEE));
        p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::ToolTipText, QColor(0xDC, 0xE4, 0xEE));
        p.setColor(QPalette::PlaceholderText, QColor(0x9C, 0xA3, 0xAF));
        // Disabled text in the three roles gets its own grey, so greyed-out controls read as
        // disabled.
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    } else {
        p.setColor(QPalette::Window, QColor(0xEB, 0xEB, 0xEB));
        p.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
        p.setColor(QPalette::Base, QColor(0xF9, 0xF9, 0xFA));
        p.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF0, 0xF0));
        p.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
        p.setColor(QPalette::Button, QColor(0xDB, 0xDB, 0xDB));
        p.setColor(QPalette::ButtonText, QColor(0x1A, 0x1A, 0x1A));
        p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
        p.setColor(QPalette::ToolTipText, QColor(0x1A, 0x1A, 0x1A));
        p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A, 0x9A, 0x9A));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A, 0x9A, 0x9A));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9A, 0x9A, 0x9A));
    }
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    return p;
}

}  // namespace

QFont ui_font_of(int size)
{
    return QFont(UI_FONT_FAMILY, size, QFont::Bold);
}

QString ui_font_css(int size)
{
    return QStringLiteral("font: bold ") + QString::number(size) + QStringLiteral("pt \"") + UI_FONT_FAMILY +
           QStringLiteral("\";");
}

QFont editor_font_of(int size)
{
    QFont font(EDITOR_FONT_FAMILY, size, QFont::Bold);
    // The monospace hint favours a fixed-pitch face if neither the family nor any of its
    // substitutes is present.
    font.setStyleHint(QFont::Monospace);
    return font;
}

void apply_look()
{
    // Guards the substitutions so repeated calls do not add the same fallback families again; the
    // style and palette below are applied on every call.
    static bool fonts_substituted = false;
    if (!fonts_substituted) {
        // Systems without the Windows fonts fall back to the closest common ones.
        QFont::insertSubstitutions(UI_FONT_FAMILY, {QStringLiteral("Noto Sans"),
                                               QStringLiteral("Liberation Sans"),
                                               QStringLiteral("DejaVu Sans"),
                                               QStringLiteral("Helvetica Neue"),
                                               QStringLiteral("Arial")});
        QFont::insertSubstitutions(EDITOR_FONT_FAMILY, {QStringLiteral("Cascadia Mono"),
                                                   QStringLiteral("DejaVu Sans Mono"),
                                                   QStringLiteral("Liberation Mono"),
                                                   QStringLiteral("Noto Sans Mono"),
                                                   QStringLiteral("Menlo"),
                                                   QStringLiteral("Courier New")});
        fonts_substituted = true;
    }
    const bool dark = system_prefers_dark();
    // If the Fusion style cannot be created, the current style is kept.
    if (auto *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // Set on the application, the palette reaches every window, including ones created later.
    QApplication::setPalette(make_palette(dark));
}

}  // namespace kelvarin
