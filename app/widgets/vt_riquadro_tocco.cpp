/*
 * Gives a tile its fixed height, names and hand cursor, and paints its rounded frame; the white
 * fill goes from 0.07 to 0.12 while the pointer is over it, which is read at paint time.
 */
#include "widgets/vt_riquadro_tocco.h"

#include "theme/vantoro_theme.h"

#include <QPainter>
#include <QPainterPath>

VtRiquadroTocco::VtRiquadroTocco(const QString &nomeOggetto, const QString &nomeAccessibile, int altezza,
                                 QWidget *parent)
    : VtToccabile(parent)
{
    setObjectName(nomeOggetto);
    setAccessibleName(nomeAccessibile);
    setCursor(Qt::PointingHandCursor);
    // Labels inside take their colours from WindowText, not from ButtonText.
    setBackgroundRole(QPalette::Window);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(altezza);
}

void VtRiquadroTocco::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The half-pixel inset keeps the whole 1-wide border inside the tile.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(forma, VtColors::white(underMouse() ? 0.12 : 0.07));
    p.setPen(QPen(VtColors::glassBorder(), 1));
    p.drawPath(forma);
}
