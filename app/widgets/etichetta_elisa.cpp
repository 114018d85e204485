/*
 * Keeps the whole string in m_testo and hands QLabel only the cut that fits, recomputed when the
 * text is set or the label is resized.
 */
#include "widgets/etichetta_elisa.h"

#include "widgets/vt_disegno.h"

#include <QFontMetrics>

#include <algorithm>

EtichettaElisa::EtichettaElisa(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    vtColoreTesto(this, colore);
    // Ignored lets a layout squeeze the label below its size hint, which is measured on the whole
    // text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTestoIntero(testo);
}

void EtichettaElisa::setTestoIntero(const QString &testo)
{
    m_testo = testo;
    elidi();
    updateGeometry();
}

QSize EtichettaElisa::minimumSizeHint() const
{
    return QSize(24, QFontMetrics(font()).height());
}

QSize EtichettaElisa::sizeHint() const
{
    return QSize(QFontMetrics(font()).horizontalAdvance(m_testo) + 2, QFontMetrics(font()).height());
}

void EtichettaElisa::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elidi();
}

void EtichettaElisa::elidi()
{
    const QString mostrato = vtElidi(QFontMetrics(font()), m_testo, std::max(0, width()));
    // Setting a text can trigger another layout pass, so an unchanged cut is left alone.
    if (mostrato != text())
        setText(mostrato);
    setToolTip(mostrato == m_testo ? QString() : vtSuggerimentoPiano(m_testo));
}
