#pragma once
// The one look of the application: a dark violet background, frosted-glass
// cards, a pink primary colour, a green accent and white text at a few fixed
// opacities, all in "Poppins". VtTheme::dark() builds it; VtTheme::installa()
// loads the fonts and applies it to the whole application once at start-up.
#include "app_export.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRegion>
#include <QString>

// The named colours of the design and the white tints the kit reuses.
struct VT_APP_EXPORT VtColors {
    // white at 78%: secondary text
    static QColor textDim() { return QColor(255, 255, 255, 199); }
    // white at 55%: muted text, hints, kickers
    static QColor textMut() { return QColor(255, 255, 255, 140); }
    // white at 9%: default tint of a glass card
    static QColor glassFill() { return QColor(255, 255, 255, 23); }
    // white at 16%: borders and dividers on glass
    static QColor glassBorder() { return QColor(255, 255, 255, 41); }

    static QColor primary() { return QColor(0xFF, 0x5E, 0x9C); }        // pink
    static QColor accent() { return QColor(0x45, 0xD4, 0x83); }         // green: success, completed
    static QColor error() { return QColor(0xFF, 0x6E, 0x6E); }          // red
    static QColor purple() { return QColor(0xB2, 0x59, 0xF0); }         // gradients, in progress
    static QColor amber() { return QColor(0xFF, 0xB4, 0x50); }          // to pay, due soon
    static QColor dialog() { return QColor(0x3D, 0x28, 0x70); }         // dialogs and menus
    static QColor surface() { return QColor(0x2A, 0x1A, 0x55); }        // sheets, surfaces
    static QColor background() { return QColor(0x1F, 0x15, 0x42); }     // page background
    static QColor deepBackground() { return QColor(0x10, 0x08, 0x29); } // end of the page gradient
    static QColor inputLabel() { return QColor(0xB9, 0xAE, 0xE0); }     // lilac of field labels

    // c with its alpha replaced by the given fraction (0..1).
    static QColor alpha(QColor c, qreal fraction);
    static QColor white(qreal fraction) { return alpha(Qt::white, fraction); }
    // "rgba(r, g, b, a)" for style sheets.
    static QString css(const QColor &c);
};

struct VT_APP_EXPORT VtPalette {
    // white at 22%: items that belong to no category
    static QColor neutro() { return QColor(255, 255, 255, 56); }
};

// "Poppins" at a size in logical pixels and a CSS weight (400 ... 900).
// Half-pixel sizes are rounded: QFont pixel sizes are whole numbers.
VT_APP_EXPORT QFont vtFont(qreal px, int weight = 400, qreal letterSpacing = 0);

class VT_APP_EXPORT VtTheme {
public:
    QPalette palette;
    QString styleSheet;
    QFont font;

    // The complete dark theme, built from VtColors on each call.
    static VtTheme dark();

    // Registers the Poppins files of the resources (once); true when the
    // family is available afterwards.
    static bool caricaFont();

    // Loads the fonts and applies dark() to the application: Fusion style,
    // palette, style sheet and default font.
    static void installa();

    static QString famiglia() { return QStringLiteral("Poppins"); }

    // Tooltips have the rounded corners of the rest of the kit: the style
    // sheet draws them, and the window is cut to this shape.
    static constexpr int kRaggioTooltip = 10;
    static QRegion mascheraTooltip(const QRect &rect);
};
