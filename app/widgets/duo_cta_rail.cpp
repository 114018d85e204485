/*
 * Draws, stacks and places the round action buttons of a closed dual-screen view. DuoActionRail
 * turns its actions into buttons inside a scroll area with hidden bars, and limits its height to
 * 62% of the window's, measuring again when shown and when the window resizes. One function paints
 * the face of both the buttons and the plain circle. DuoRailFabLocation::applica ties a helper
 * object to a floating button, which puts it back in the page's bottom-right corner when the page,
 * the button or the window's properties change.
 */
#include "widgets/duo_cta_rail.h"

#include "theme/vantoro_theme.h"
#include "widgets/foldable.h"
#include "widgets/vt_icon.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// How far a badge sticks out above the circle, and below that to its right. Button size, painting
// and rail spacing all use these, so they must stay in step.
constexpr int kSporgeSopra = 6;
constexpr int kSporgeDestra = 8;
constexpr int kAltezzaBadge = 18;

void dipingiCerchio(QPainter &p, const QRectF &r, const QIcon &icona, bool primary, qreal dpr)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (primary) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, VtColors::primary());
        g.setColorAt(1, VtColors::purple());
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(r);
    } else {
        p.setPen(QPen(VtColors::alpha(VtColors::primary(), 0.30), 1));
        p.setBrush(VtColors::alpha(VtColors::dialog(), 0.92));
        // Drawn half a unit inside so that the 1-wide border is not cut at the widget's edge.
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QSize s(28, 28);
    // Centres the 28 icon: in a 56 circle at the origin it starts at 28 - 14 = 14.
    const QRect ir(QPoint(int(r.center().x()) - 14, int(r.center().y()) - 14), s);
    p.drawPixmap(ir, vtTinta(icona, s, Qt::white, dpr));
}

class CerchioRail : public QWidget {
public:
    CerchioRail(const QIcon &icona, bool primary, QWidget *parent) : QWidget(parent), m_icona(icona), m_primary(primary)
    {
        setObjectName(QStringLiteral("duoRailCircle"));
        setFixedSize(DuoActionRail::kCerchio, DuoActionRail::kCerchio);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        dipingiCerchio(p, QRectF(rect()), m_icona, m_primary, devicePixelRatioF());
    }

private:
    QIcon m_icona;
    bool m_primary;
};

// Keeps its own copy of the action, so the callback and badge live as long as the button does.
class PulsanteRail : public QAbstractButton {
public:
    PulsanteRail(const DuoRailAction &a, QWidget *parent) : QAbstractButton(parent), m_azione(a)
    {
        setObjectName(QStringLiteral("duoRailButton"));
        setToolTip(a.label);
        setAccessibleName(a.label);
        setText(a.label);
        setEnabled(bool(a.onTap));
        if (a.onTap)
            setCursor(Qt::PointingHandCursor);
        const int k = DuoActionRail::kCerchio;
        // With a badge the widget is 64 x 62 and the circle sits at its bottom left, leaving room
        // for the badge, since a widget cannot paint outside itself.
        setFixedSize(a.badge ? QSize(k + kSporgeDestra, k + kSporgeSopra) : QSize(k, k));
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (m_azione.onTap)
                m_azione.onTap();
        });
    }

    // The empty height above the circle, which the rail takes off its spacing.
    int sporgenzaSopra() const { return m_azione.badge ? kSporgeSopra : 0; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Set before anything is painted, so it fades circle, icon and badge alike.
        if (!isEnabled())
            p.setOpacity(0.45);
        const int k = DuoActionRail::kCerchio;
        const QRectF cerchio(0, sporgenzaSopra(), k, k);
        dipingiCerchio(p, cerchio, m_azione.icon, m_azione.primary, devicePixelRatioF());
        if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
            p.setPen(Qt::NoPen);
            p.setBrush(VtColors::white(isDown() ? 0.18 : 0.08));
            p.drawEllipse(cerchio);
        }
        if (m_azione.badge) {
            const QString testo = duoRailBadgeText(*m_azione.badge);
            const QFont f = vtFont(11, 700);
            // Never narrower than it is high, so a single digit gets a round badge.
            const int w = std::max(kAltezzaBadge, QFontMetrics(f).horizontalAdvance(testo) + 10);
            // The right edge stays at 56 + 8 = 64, the widget's own edge, and longer texts grow to
            // the left. The top is 6 - 6 = 0.
            const QRectF r(cerchio.right() + kSporgeDestra - w, cerchio.top() - kSporgeSopra, w, kAltezzaBadge);
            p.setPen(Qt::NoPen);
            p.setBrush(VtColors::primary());
            p.drawRoundedRect(r, kAltezzaBadge / 2.0, kAltezzaBadge / 2.0);
            p.setPen(Qt::white);
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, testo);
        }
    }

private:
    DuoRailAction m_azione;
};

// Keeps a button in the page's corner by listening to both and to the window. As a child of the
// button it is deleted with it. The window's filter is installed once, on construction, so the
// page should already be in its window by then.
class SegueFab : public QObject {
public:
    SegueFab(QWidget *pulsante, QWidget *pagina) : QObject(pulsante), m_pulsante(pulsante), m_pagina(pagina)
    {
        setObjectName(QStringLiteral("duoRailFabLocation"));
        pagina->installEventFilter(this);
        pulsante->installEventFilter(this);
        pagina->window()->installEventFilter(this);
        colloca();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        const auto t = e->type();
        if ((o == m_pagina && t == QEvent::Resize) || (o == m_pulsante && t == QEvent::LayoutRequest) ||
            (m_pagina && o == m_pagina->window() && t == QEvent::DynamicPropertyChange))
            colloca();
        // Only observes: the events still reach their widgets.
        return false;
    }

private:
    void colloca()
    {
        if (!m_pulsante || !m_pagina)
            return;
        // A button from duoRailButton() has no layout and so no valid size hint; it keeps its
        // fixed size.
        m_pulsante->resize(m_pulsante->sizeHint().isValid() ? m_pulsante->sizeHint() : m_pulsante->size());
        const int basso = FoldableContext::paddingVista(m_pagina).bottom();
        m_pulsante->move(DuoRailFabLocation::posizione(m_pagina->size(), m_pulsante->size(), basso));
        // Keeps the button above siblings added to the page later.
        m_pulsante->raise();
    }

    QPointer<QWidget> m_pulsante;
    QPointer<QWidget> m_pagina;
};

} // namespace

bool isDuoClosedView(const QWidget *context)
{
    if (!context)
        return false;
    // From the view itself: its physical size over the pixel ratio.
    const QWidget *finestra = context->window();
    // Used as it is until the window has a native handle.
    QSize logica = finestra->size();
    if (const QWindow *w = finestra->windowHandle()) {
        const qreal dpr = w->devicePixelRatio();
        // Multiplying a QSize rounds to whole physical pixels, so the result is the logical size
        // those pixels give.
        logica = (QSizeF(w->size() * dpr) / dpr).toSize();
    }
    return FoldableContext::isDuoClosed(logica, FoldableContext::paddingVista(context));
}

int duoRightInset(const QWidget *context)
{
    return isDuoClosedView(context) ? FoldableContext::paddingVista(context).right() : 0;
}

QString duoRailBadgeText(int badge)
{
    return badge >= 1000 ? QStringLiteral("999+") : QString::number(badge);
}

QAbstractButton *duoRailButton(const DuoRailAction &action, QWidget *parent)
{
    // Without a parent the caller owns the button.
    return new PulsanteRail(action, parent);
}

QWidget *duoRailCircle(const QIcon &icon, bool primary, QWidget *parent)
{
    return new CerchioRail(icon, primary, parent);
}

// ------------------------------------------------------------ DuoActionRail

DuoActionRail::DuoActionRail(const QList<DuoRailAction> &actions, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("duoActionRail"));
    // One badge is enough to widen the whole rail.
    for (const auto &a : actions)
        m_badge = m_badge || a.badge.has_value();

    m_contenuto = new QWidget;
    auto *l = new QVBoxLayout(m_contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The first action stands at the bottom: build from the last one down.
    for (int i = int(actions.size()) - 1; i >= 0; --i) {
        // Valid only as long as duoRailButton() creates a PulsanteRail.
        auto *b = static_cast<PulsanteRail *>(duoRailButton(actions[i], m_contenuto));
        // The space goes above each button and counts the badge's room as part of the gap: 16
        // between circles is 10 + 6 with a badge, 16 without. The top button gets 8 in the same
        // way if the rail has badges.
        if (i < int(actions.size()) - 1)
            l->addSpacing(kSpazio - b->sporgenzaSopra());
        else if (m_badge)
            l->addSpacing(8 - b->sporgenzaSopra());
        l->addWidget(b, 0, Qt::AlignLeft);
        // Built from last to first, so prepending leaves the list in the order of the actions.
        m_pulsanti.prepend(b);
    }

    m_scorri = new QScrollArea(this);
    m_scorri->setObjectName(QStringLiteral("duoActionRailScorrimento"));
    m_scorri->setFrameShape(QFrame::NoFrame);
    m_scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scorri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scorri->setWidgetResizable(true);
    // The scroll area takes ownership of the content.
    m_scorri->setWidget(m_contenuto);
    // Must follow setWidget(), which turns the background fill on.
    m_contenuto->setAutoFillBackground(false);
    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(m_scorri);
    // Scrolling starts from the bottom, where the first action is.
    connect(m_scorri->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int massimo) { m_scorri->verticalScrollBar()->setValue(massimo); });
    aggiorna();
}

int DuoActionRail::altezzaNecessaria(int n)
{
    // Three buttons need 3 x 56 + 2 x 16 = 200.
    return n <= 0 ? 0 : n * kCerchio + (n - 1) * kSpazio;
}

bool DuoActionRail::scorrePer(int n, int altezzaVista)
{
    // Those 200 scroll in a view 300 high (limit 186) but not in one of 400 (limit 248).
    return altezzaNecessaria(n) > 0.62 * altezzaVista;
}

void DuoActionRail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor may run before the rail has its final window, so the height is worked out
    // again once shown.
    FoldableContext::seguiFinestra(this, m_finestra);
    aggiorna();
}

bool DuoActionRail::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_finestra && e->type() == QEvent::Resize)
        aggiorna();
    return false;
}

void DuoActionRail::aggiorna()
{
    const int altezzaVista = window()->height();
    m_scorre = scorrePer(int(m_pulsanti.size()), altezzaVista);
    const int contenuto = m_contenuto->layout()->sizeHint().height();
    // Five buttons need 344; in a window 500 high the rail stops at 310 and scrolls.
    const int h = m_scorre ? int(std::lround(0.62 * altezzaVista)) : contenuto;
    setFixedSize(kCerchio + (m_badge ? kSporgeDestra : 0), std::max(0, h));
}

// ------------------------------------------------------- DuoRailFabLocation

QPoint DuoRailFabLocation::posizione(QSize pagina, QSize pulsante, int paddingBasso)
{
    // A 56 x 200 rail on a 400 x 800 page with no bottom strip goes to (328, 584).
    return {pagina.width() - pulsante.width() - 16, pagina.height() - pulsante.height() - 16 - paddingBasso};
}

void DuoRailFabLocation::applica(QWidget *pulsante, QWidget *pagina)
{
    if (pulsante->parentWidget() != pagina)
        pulsante->setParent(pagina);
    // Call this once per button: each call adds another helper, owned by the button.
    new SegueFab(pulsante, pagina);
    // Needed because setParent() hides the widget.
    pulsante->show();
}
