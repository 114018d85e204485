/*
 * Shows short messages one at a time at the bottom of a window, queueing those that arrive
 * meanwhile. m_corrente holds the message on screen and m_coda the waiting ones; a message leaves
 * by timeout, by its action or by request, and hideCurrentSnackBar() then brings up the next.
 * Timing goes through Clock, with m_timer at 0 when nothing is scheduled. disponi() places the bar
 * clear of the page's own actions and runs again when the window changes.
 */
#include "widgets/vt_messenger.h"
#include "widgets/vt_elementi.h"

#include "clock.h"
#include "theme/vantoro_theme.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ombre.h"
#include "widgets/vt_ui.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {
class BarraSnack : public QWidget {
public:
    explicit BarraSnack(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("vtSnackBar"));
        VtOmbre::applica(this, {VtOmbra{VtColors::alpha(Qt::black, 0.35), QPointF(0, 6), 18, 0}}, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(forma, VtColors::dialog());
        p.setPen(QPen(VtColors::white(0.16), 1));
        p.drawPath(forma);
    }
};
} // namespace

// Keeps one messenger per window, created on first use as a direct child, so all widgets of a
// window share the same queue.
VtMessenger *VtMessenger::of(QWidget *context)
{
    QWidget *finestra = context->window();
    if (auto *m = finestra->findChild<VtMessenger *>(QString(), Qt::FindDirectChildrenOnly))
        return m;
    return new VtMessenger(finestra);
}

VtMessenger::VtMessenger(QWidget *finestra) : QObject(finestra), m_finestra(finestra)
{
    setObjectName(QStringLiteral("vtMessenger"));
    m_barra = new BarraSnack(finestra);
    auto *l = new QHBoxLayout(m_barra);
    l->setContentsMargins(16, 8, 8, 8);
    l->setSpacing(8);
    m_testo = vtTesto(QString(), vtFont(13.5), Qt::white, m_barra);
    m_testo->setObjectName(QStringLiteral("vtSnackBarTesto"));
    m_testo->setMinimumHeight(32);
    l->addWidget(m_testo, 1);
    m_azione = vtBottone(QString(), VtStileBottone::testo, m_barra);
    m_azione->setObjectName(QStringLiteral("vtSnackBarAzione"));
    connect(m_azione, &QPushButton::clicked, this, [this] {
        // Copied first, because hiding resets m_corrente. Running it last lets the callback queue
        // a new message with the old one already gone.
        auto fn = m_corrente ? m_corrente->onAzione : std::function<void()>();
        hideCurrentSnackBar();
        if (fn)
            fn();
    });
    l->addWidget(m_azione, 0, Qt::AlignVCenter);
    m_barra->hide();
    finestra->installEventFilter(this);
}

VtMessenger::~VtMessenger()
{
    // The scheduled callback captures this, so it must not outlive the object.
    if (m_timer)
        Clock::instance().cancel(m_timer);
}

void VtMessenger::showSnackBar(const QString &testo, qint64 durataMs, const QString &azione,
                               std::function<void()> onAzione)
{
    m_coda.push_back(Snack{testo, durataMs, azione, std::move(onAzione)});
    // With a bar already up the message only waits, and the signal reports the longer queue;
    // mostraProssimo() emits it in the other case.
    if (!m_corrente)
        mostraProssimo();
    else
        emit cambiato();
}

void VtMessenger::hideCurrentSnackBar()
{
    if (m_timer) {
        Clock::instance().cancel(m_timer);
        m_timer = 0;
    }
    if (!m_corrente)
        return;
    // Cleared before mostraProssimo(), which fills it again if a message is waiting.
    m_corrente.reset();
    m_barra->hide();
    mostraProssimo();
}

void VtMessenger::clearSnackBars()
{
    // Emptied first, otherwise hiding the current bar would bring up the next message.
    m_coda.clear();
    hideCurrentSnackBar();
    // Needed when no bar was up, since hideCurrentSnackBar() then returns without a signal.
    emit cambiato();
}

QString VtMessenger::corrente() const
{
    return m_corrente ? m_corrente->testo : QString();
}

QWidget *VtMessenger::snackBar() const
{
    return m_barra;
}

void VtMessenger::mostraProssimo()
{
    // Nothing left to show: the signal still tells listeners that the bar is gone.
    if (m_coda.empty()) {
        emit cambiato();
        return;
    }
    m_corrente = std::move(m_coda.front());
    m_coda.pop_front();
    m_testo->setText(m_corrente->testo);
    m_azione->setText(m_corrente->azione);
    m_azione->setVisible(!m_corrente->azione.isEmpty());
    // Without an action the bar only informs: clicks reach what lies below it.
    m_barra->setAttribute(Qt::WA_TransparentForMouseEvents, m_corrente->azione.isEmpty());
    // Comes after text and button are set, because both decide how the text wraps and so the bar's
    // height.
    disponi();
    m_barra->show();
    // Above the pages, below the open dialogs and sheets.
    m_barra->raise();
    for (VtModal *m : VtModal::aperti(m_finestra))
        m->raise();
    // A negative duration counts as 0. The callback zeroes m_timer first, so that
    // hideCurrentSnackBar() does not cancel a timer that has already fired.
    m_timer = Clock::instance().schedule(std::max<qint64>(0, m_corrente->durata), [this] {
        m_timer = 0;
        hideCurrentSnackBar();
    });
    emit cambiato();
}

void VtMessenger::disponi()
{
    const QMargins padding = FoldableContext::paddingVista(m_finestra);
    const int W = m_finestra->width();
    // At most 640 wide with 16 free on each side: without padding, a 1000 px window gives 640 at x
    // 180, a 400 px one 368 at x 16.
    const int w = std::min(640, std::max(0, W - 2 * 16 - padding.left() - padding.right()));
    // The text wraps, so the height has to be asked for at this exact width.
    const int h = m_barra->layout()->hasHeightForWidth() ? m_barra->layout()->totalHeightForWidth(w)
                                                         : m_barra->sizeHint().height();
    const int x = padding.left() + (W - padding.left() - padding.right() - w) / 2;
    QRect r(x, m_finestra->height() - padding.bottom() - 16 - h, w, h);
    // Never over a page's action rail or the actions a page keeps clear
    // ("Emetti", "Salta per ora" stay reachable): beside them when there is
    // room for a readable bar, else above them.
    QList<const QWidget *> libere;
    for (const DuoActionRail *rail : m_finestra->findChildren<DuoActionRail *>())
        libere << rail;
    for (const QWidget *w : m_finestra->findChildren<QWidget *>())
        if (w->property(kSnackLibero).toBool())
            libere << w;
    // Each area is tested against r as the previous ones left it, so an earlier move counts.
    for (const QWidget *libera : std::as_const(libere)) {
        if (!libera->isVisible())
            continue;
        // Brought into window coordinates, with 8 px of air on every side.
        const QRect zona = QRect(libera->mapTo(m_finestra, QPoint(0, 0)), libera->size()).adjusted(-8, -8, 8, 8);
        if (!zona.intersects(r))
            continue;
        // The bar goes to the side away from the area. With W 1000, no padding and an area
        // starting at 700, the room runs from 16 to 699, 683 px: a 640 bar fits at x 37.
        const bool aDestra = zona.center().x() >= W / 2;
        const int sinistra = aDestra ? padding.left() + 16 : zona.right() + 1;
        const int destra = aDestra ? zona.left() - 1 : W - padding.right() - 16;
        const int spazio = destra - sinistra;
        if (spazio >= 280) {
            const int w2 = std::min(w, spazio);
            // A narrower bar may wrap onto more lines, so its height is measured again.
            const int h2 = m_barra->layout()->hasHeightForWidth() ? m_barra->layout()->totalHeightForWidth(w2) : h;
            r = QRect(sinistra + (spazio - w2) / 2, m_finestra->height() - padding.bottom() - 16 - h2, w2, h2);
        } else {
            // Less than 280 px beside it: the bar keeps its size and moves up to end just above
            // the area.
            r.moveBottom(zona.top() - 1);
        }
    }
    m_barra->setGeometry(r);
}

bool VtMessenger::eventFilter(QObject *o, QEvent *e)
{
    // With no message up there is nothing to place; the next one is laid out when it appears.
    // Returning false lets the window handle the event as usual.
    if (o == m_finestra && (e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange) && m_corrente)
        disponi();
    return false;
}
