/*
 * Draws a page's main action as a wide button and swaps it for a rail on a closed dual-screen
 * view. Both forms are created up front with the same callback, and aggiorna() shows one and hides
 * the other. The object that chooses is an empty child of the page: its show event attaches it to
 * the window, whose later changes reach it through the event filter.
 */
#include "widgets/vt_fab.h"

#include "theme/vantoro_theme.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ombre.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kAltezza = 56;
constexpr int kIcona = 24;
} // namespace

VtFab::VtFab(QIcon icona, const QString &etichetta, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), m_icona(std::move(icona))
{
    setObjectName(QStringLiteral("vtFab"));
    setText(etichetta);
    setToolTip(etichetta);
    setAccessibleName(etichetta);
    setCursor(Qt::PointingHandCursor);
    setFont(vtFont(14.5, 700));
    // Measured once, so text and font must be set before this line.
    setFixedSize(sizeHint());
    VtOmbre::applica(this, {VtOmbra{VtColors::alpha(Qt::black, 0.35), QPointF(0, 4), 12, 0}}, 18);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
}

QSize VtFab::sizeHint() const
{
    const QFontMetrics fm(font());
    // Left margin, icon, gap, text, right margin: a text 100 wide gives 16 + 24 + 10 + 100 + 22 =
    // 172.
    return {16 + kIcona + 10 + fm.horizontalAdvance(text()) + 22, kAltezza};
}

void VtFab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()), 18, 18);
    QColor fondo = VtColors::primary();
    if (isDown())
        fondo = fondo.darker(112);
    else if (underMouse())
        fondo = fondo.lighter(106);
    p.fillPath(forma, fondo);
    const QRect ri(16, (height() - kIcona) / 2, kIcona, kIcona);
    p.drawPixmap(ri, vtTinta(m_icona, ri.size(), Qt::white, devicePixelRatioF()));
    p.setPen(Qt::white);
    p.setFont(font());
    // QRect::right() is the last pixel inside, here 39, so the text starts at 50, just after the
    // gap counted in sizeHint().
    p.drawText(QRect(ri.right() + 11, 0, width() - ri.right() - 11 - 20, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

VtAzioneFlottante::VtAzioneFlottante(QWidget *pagina, QIcon icona, const QString &etichetta,
                                     const QString &etichettaRail, std::function<void()> onTap)
    : QWidget(pagina)
{
    setObjectName(QStringLiteral("vtAzioneFlottante"));
    setFixedSize(0, 0);
    // Icon and callback are copied, not moved, because the rail below needs them as well.
    m_fab = new VtFab(icona, etichetta, onTap, pagina);
    DuoRailFabLocation::applica(m_fab, pagina);
    m_rail = new DuoActionRail({DuoRailAction{icona, etichettaRail, onTap, true, std::nullopt}}, pagina);
    DuoRailFabLocation::applica(m_rail, pagina);
    aggiorna();
}

bool VtAzioneFlottante::railAttiva() const
{
    return isDuoClosedView(this);
}

void VtAzioneFlottante::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FoldableContext::seguiFinestra(this, m_finestra);
    aggiorna();
}

bool VtAzioneFlottante::eventFilter(QObject *o, QEvent *e)
{
    // Property changes count too, so a new view state is noticed even when the window keeps its
    // size.
    if (o == m_finestra && (e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange))
        aggiorna();
    return false;
}

void VtAzioneFlottante::aggiorna()
{
    const bool rail = railAttiva();
    m_fab->setVisible(!rail);
    m_rail->setVisible(rail);
    (rail ? static_cast<QWidget *>(m_rail) : m_fab)->raise();
}
