#pragma once
// Small drawing and label helpers shared by the kit's sources.
#include "app_export.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainterPath>
#include <QRectF>

// A rect with fully rounded ends.
inline QPainterPath vtStadio(const QRectF &r)
{
    QPainterPath path;
    const qreal raggio = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, raggio, raggio);
    return path;
}

// text cut with "…" only when it does not fit (QFontMetrics::elidedText
// measures more finely than horizontalAdvance and may cut a text that fits).
inline QString vtElidi(const QFontMetrics &fm, const QString &testo, int larghezza)
{
    return fm.horizontalAdvance(testo) <= larghezza ? testo : fm.elidedText(testo, Qt::ElideRight, larghezza);
}

// A plain-text label in a font and colour (through the palette, so the
// style sheet leaves it alone). Text that looks like HTML shows as written.
VT_APP_EXPORT QLabel *vtEtichetta(const QString &testo, const QFont &font, const QColor &colore,
                                  QWidget *parent = nullptr);
VT_APP_EXPORT void vtColoreTesto(QWidget *w, const QColor &colore);
// A tooltip that shows testo as written: tooltips take text that looks like
// HTML for rich text, so such text goes in escaped; other text is unchanged.
VT_APP_EXPORT QString vtSuggerimentoPiano(const QString &testo);
