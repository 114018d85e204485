/*
 * Wraps a page's widget in a layout whose margins follow the window it is shown in. Showing it
 * puts an event filter on that window, whose resizes and dynamic property changes then recompute
 * the margins through aggiorna().
 */
#include "widgets/schermo_pieno.h"

#include "widgets/foldable.h"

#include <QEvent>
#include <QVBoxLayout>

SchermoPieno::SchermoPieno(QWidget *child, bool riservaRail, QWidget *parent)
    : QWidget(parent), m_child(child), m_riservaRail(riservaRail)
{
    setObjectName(QStringLiteral("schermoPieno"));
    auto *l = new QVBoxLayout(this);
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
    if (child)
        l->addWidget(child);
}

QMargins SchermoPieno::margini(QSize finestra, QMargins padding, bool riservaRail)
{
    if (FoldableContext::isDuoClosed(finestra, padding)) {
        // With the rail reserved, a right padding of 24 becomes 24 + 88 = 112.
        const int rail = riservaRail ? kRiservaRail : 0;
        return QMargins(padding.left(), 16, padding.right() + rail, 0);
    }
    return padding;
}

void SchermoPieno::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be moved to another window between two showings, so the filter moves along with
    // it.
    if (window() != m_finestra) {
        if (m_finestra)
            m_finestra->removeEventFilter(this);
        m_finestra = window();
        m_finestra->installEventFilter(this);
    }
    aggiorna();
}

bool SchermoPieno::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_finestra && (e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange))
        aggiorna();
    return false;
}

void SchermoPieno::aggiorna()
{
    const QMargins m = margini(window()->size(), FoldableContext::paddingVista(this), m_riservaRail);
    if (layout()->contentsMargins() != m)
        layout()->setContentsMargins(m);
}
