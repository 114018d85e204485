/*
 * Turns an arc by 12 degrees per step, each step being one callback of the clock that repaints and
 * plans the next while the widget is visible. m_timer holds the id of the pending step and 0 means
 * there is none, so a show event never starts a second chain. Hiding or destroying the widget
 * cancels the pending step.
 */
#include "widgets/vt_spinner.h"

#include "clock.h"

#include <QPainter>

namespace {
constexpr qint64 kPasso = 33;        // about 30 frames per second
constexpr qreal kGradiPerPasso = 12; // one turn in 1 s
} // namespace

VtSpinner::VtSpinner(int lato, QColor colore, QWidget *parent) : QWidget(parent), m_colore(colore)
{
    setObjectName(QStringLiteral("vtSpinner"));
    setFixedSize(lato, lato);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

VtSpinner::~VtSpinner()
{
    // The pending callback captures this and must not outlive it.
    ferma();
}

void VtSpinner::setColore(const QColor &colore)
{
    if (colore == m_colore)
        return;
    m_colore = colore;
    update();
}

void VtSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer)
        pianifica();
}

void VtSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    ferma();
}

void VtSpinner::pianifica()
{
    m_timer = Clock::instance().schedule(kPasso, [this] {
        m_timer = 0;
        m_angolo = std::fmod(m_angolo + kGradiPerPasso, 360.0);
        update();
        if (isVisible())
            pianifica();
    });
}

void VtSpinner::ferma()
{
    if (m_timer) {
        Clock::instance().cancel(m_timer);
        m_timer = 0;
    }
}

void VtSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal spessore = std::max<qreal>(2, width() / 8.0);
    const QRectF r = QRectF(rect()).adjusted(spessore / 2, spessore / 2, -spessore / 2, -spessore / 2);
    QPen pen(m_colore, spessore, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise; the minus turns the arc
    // clockwise, and 270 leaves a quarter open.
    p.drawArc(r, int(-m_angolo * 16), 270 * 16);
}
