/*
 * Paints a rounded track and, for a value above 0, a rounded fill over it; setValore() stores the
 * share and asks for a repaint.
 */
#include "widgets/vt_barra_progresso.h"

#include "widgets/vt_disegno.h"

#include <QPainter>

#include <algorithm>

VtBarraProgresso::VtBarraProgresso(int altezza, QColor binario, QColor riempimento, QWidget *parent)
    : QWidget(parent), m_binario(binario), m_riempimento(riempimento)
{
    setFixedHeight(altezza);
}

void VtBarraProgresso::setValore(double valore)
{
    m_valore = valore;
    update();
}

void VtBarraProgresso::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillPath(vtStadio(r), m_binario);
    // On a bar 200 wide and 8 high, 0.01 would give 2 and is raised to 8.
    if (m_valore > 0)
        p.fillPath(vtStadio(QRectF(0, 0, std::max(r.height(), r.width() * std::min(m_valore, 1.0)), r.height())),
                   m_riempimento);
}
