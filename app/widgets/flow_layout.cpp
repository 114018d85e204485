/*
 * Arranges items left to right and starts a new line when the next one does not fit. The same
 * routine, disponi, answers heightForWidth and sets the real geometry, so the height promised to
 * the parent matches the lines drawn.
 */
#include "flow_layout.h"

#include <QWidget>

#include <algorithm>

VtFlowLayout::VtFlowLayout(QWidget *parent, int spazio) : QLayout(parent), m_spazio(spazio)
{
    setContentsMargins(0, 0, 0, 0);
}

VtFlowLayout::~VtFlowLayout()
{
    // The layout owns its items; takeAt gives nullptr once the list is empty, which ends the loop.
    while (QLayoutItem *i = takeAt(0))
        delete i;
}

void VtFlowLayout::addItem(QLayoutItem *item)
{
    m_voci << item;
}

int VtFlowLayout::count() const
{
    return int(m_voci.size());
}

QLayoutItem *VtFlowLayout::itemAt(int i) const
{
    return m_voci.value(i);
}

QLayoutItem *VtFlowLayout::takeAt(int i)
{
    return i >= 0 && i < m_voci.size() ? m_voci.takeAt(i) : nullptr;
}

Qt::Orientations VtFlowLayout::expandingDirections() const
{
    return {};
}

bool VtFlowLayout::hasHeightForWidth() const
{
    return true;
}

int VtFlowLayout::heightForWidth(int w) const
{
    return disponi(QRect(0, 0, w, 0), false);
}

void VtFlowLayout::setGeometry(const QRect &r)
{
    QLayout::setGeometry(r);
    disponi(r, true);
}

QSize VtFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize VtFlowLayout::minimumSize() const
{
    // The widest and tallest single minimum is enough, since items can wrap.
    QSize s;
    for (const QLayoutItem *i : m_voci) {
        if (!i->isEmpty())
            s = s.expandedTo(i->minimumSize());
    }
    return s;
}

int VtFlowLayout::disponi(const QRect &r, bool applica) const
{
    int x = r.x();
    int y = r.y();
    int riga = 0;
    const int larghezza = std::max(0, r.width());
    for (QLayoutItem *i : m_voci) {
        if (i->isEmpty())
            continue;
        const QSize s = i->sizeHint();
        const int w = std::min(s.width(), larghezza);
        const int h = i->hasHeightForWidth() ? i->heightForWidth(w) : s.height();
        // The first item of a line never wraps, however wide. QRect::right() is x + width - 1,
        // hence the + 1: in a width of 100 with spacing 10, after an item of 60 the next starts at
        // 70, so 30 fits exactly and 40 wraps.
        if (x > r.x() && x + w > r.right() + 1) {
            x = r.x();
            y += riga + m_spazio;
            riga = 0;
        }
        if (applica)
            i->setGeometry(QRect(x, y, w, h));
        x += w + m_spazio;
        riga = std::max(riga, h);
    }
    return y + riga - r.y();
}
