// Telvane's dark palette, given to the whole application so Qt's own dialogs match it.
#include "ui/DarkPalette.h"

#include <QGuiApplication>
#include <QPalette>

namespace telvane::ui {

// Fills one QPalette with fixed colours and hands it to QGuiApplication in a single call at the
// end, so widgets and dialogs change together. The calls that name just a role set it for the
// active, inactive and disabled groups alike. The disabled greys therefore have to be written
// after them.
void applyDarkPalette()
{
    QPalette palette;
    const QColor text(0xf2, 0xf2, 0xf7);
    const QColor dimmed(0x6e, 0x6e, 0x73);
    palette.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1f));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x23, 0x23, 0x27));
    palette.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2e));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x30, 0x30, 0x35));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x3a, 0x3a, 0x40));
    palette.setColor(QPalette::Midlight, QColor(0x33, 0x33, 0x38));
    palette.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2e));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x30));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(0x0a, 0x84, 0xff));
    // Overrides the Disabled group alone: disabled button text becomes 6e6e73, while active and
    // inactive text stay f2f2f7. Placed before the general calls above, this would be overwritten
    // by them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimmed);
    QGuiApplication::setPalette(palette);
}

}  // namespace telvane::ui
