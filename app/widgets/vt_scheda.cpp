/*
 * Turns a left-button release on a glass card into a call, and gives a sheet's scrolling body the
 * size its content asks for. From its first show the body follows the messenger's changes. At each
 * one it looks up the open modals and raises the snack bar if the last of them holds the body.
 */
#include "widgets/vt_scheda.h"

#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include <QMouseEvent>
#include <QScrollBar>

VtSchedaTocco::VtSchedaTocco(QWidget *child, QMargins padding, std::optional<QColor> tinta, std::function<void()> onTap,
                             QWidget *parent)
    : GlassCard(child, padding, tinta, parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("vtSchedaTocco"));
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
}

void VtSchedaTocco::mouseReleaseEvent(QMouseEvent *e)
{
    GlassCard::mouseReleaseEvent(e);
    // A release outside the card, after the pointer slid off, does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap) {
        // The action may rebuild the list and delete this card.
        const auto onTap = m_onTap;
        onTap();
    }
}

VtScorrevoleSheet::VtScorrevoleSheet(QWidget *contenuto, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("vtScorrevoleSheet"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setWidget(contenuto);
    contenuto->setAutoFillBackground(false);
}

QSize VtScorrevoleSheet::sizeHint() const
{
    if (!widget())
        return QScrollArea::sizeHint();
    const QSize s = widget()->sizeHint();
    // Room for the scroll bar is added in advance, so its appearance does not squeeze the content
    // below its hinted width.
    return {s.width() + verticalScrollBar()->sizeHint().width(), s.height()};
}

void VtScorrevoleSheet::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (m_collegato)
        return;
    // A sheet shown again must not connect a second time.
    m_collegato = true;
    if (auto *m = VtMessenger::of(this))
        connect(m, &VtMessenger::cambiato, this, &VtScorrevoleSheet::portaSopra);
    portaSopra();
}

void VtScorrevoleSheet::portaSopra()
{
    const auto aperti = VtModal::aperti(this);
    if (aperti.isEmpty() || !aperti.last()->isAncestorOf(this))
        return;
    auto *m = VtMessenger::of(this);
    if (m && !m->corrente().isEmpty())
        m->snackBar()->raise();
}
