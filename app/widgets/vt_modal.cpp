/*
 * Lays an overlay over the whole window, keeps one panel placed inside it and hands a single
 * closing value to whoever waits. open() shows it and moves the focus in; done() is the way out
 * for the barrier, Escape and chiudiDa(), and feeds both finished and m_esito, which run() awaits.
 * The layout setters and the event filter all lead to disponi(). An instance is single-use: once
 * m_chiuso is set, open() does nothing.
 */
#include "widgets/vt_modal.h"

#include "theme/vantoro_theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

VtModal::VtModal(QWidget *contesto) : QWidget(contesto ? contesto->window() : nullptr)
{
    setObjectName(QStringLiteral("vtModal"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    // Qt does not resize a child along with its parent, so the window is watched for Resize.
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

VtModal::~VtModal()
{
    // A caller still waiting gets "no result" rather than waiting forever.
    m_esito.completa(QVariant());
}

void VtModal::setPannello(QWidget *pannello)
{
    // Setting the same panel again must stop here, or the delete below would destroy the panel
    // being kept.
    if (m_pannello == pannello)
        return;
    delete m_pannello;
    m_pannello = pannello;
    if (pannello) {
        pannello->setParent(this);
        pannello->installEventFilter(this);
        pannello->show();
    }
    disponi();
}

void VtModal::setPosizione(Posizione p)
{
    m_posizione = p;
    disponi();
}

void VtModal::setLarghezzaMax(int larghezza)
{
    m_larghezzaMax = larghezza;
    disponi();
}

void VtModal::setMargini(QMargins margini)
{
    m_margini = margini;
    disponi();
}

void VtModal::setAltezzaPiena(bool si)
{
    m_altezzaPiena = si;
    disponi();
}

void VtModal::open()
{
    if (m_aperto || m_chiuso)
        return;
    m_aperto = true;
    m_focusPrima = QApplication::focusWidget();
    disponi();
    show();
    raise();
    // When the panel has nothing to focus, the overlay takes the focus itself, so Escape still
    // reaches keyPressEvent().
    if (!focusNextPrevChild(true))
        setFocus(Qt::OtherFocusReason);
}

void VtModal::done(const QVariant &valore)
{
    if (m_chiuso)
        return;
    // Both flags change before other code runs, so a second done() from a finished handler returns
    // at once. Deletion is deferred because the call may come from a widget inside the panel.
    m_chiuso = true;
    m_aperto = false;
    hide();
    if (m_focusPrima)
        m_focusPrima->setFocus(Qt::OtherFocusReason);
    emit finished(valore);
    m_esito.completa(valore);
    deleteLater();
}

QCoro::Task<QVariant> VtModal::run()
{
    if (!m_aperto && !m_chiuso)
        open();
    return m_esito.attendi();
}

bool VtModal::chiudiDa(QWidget *w, const QVariant &valore)
{
    for (QWidget *p = w; p; p = p->parentWidget()) {
        if (auto *m = qobject_cast<VtModal *>(p)) {
            m->done(valore);
            return true;
        }
    }
    return false;
}

QList<VtModal *> VtModal::aperti(const QWidget *w)
{
    QList<VtModal *> lista;
    if (!w)
        return lista;
    // raise() puts a widget last among its siblings, hence the bottom-first order. Modals hidden
    // by VtNavigator::push() still count, since hiding leaves m_aperto set.
    for (QObject *c : w->window()->children())
        if (auto *m = qobject_cast<VtModal *>(c); m && m->aperto())
            lista.append(m);
    return lista;
}

namespace {
int altezzaPer(QWidget *w, int larghezza)
{
    const int h = w->hasHeightForWidth() ? w->heightForWidth(larghezza) : -1;
    return std::max(h >= 0 ? h : w->sizeHint().height(), w->minimumSizeHint().height());
}
} // namespace

void VtModal::disponi()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    if (!m_pannello)
        return;
    const int W = width();
    const int H = height();
    if (m_posizione == Posizione::centro) {
        // With the default margins a window 400 wide gives 320; one 320 wide gives 240, lifted to
        // 280; one 200 wide gives 200.
        int w = std::min(m_larghezzaMax, W - m_margini.left() - m_margini.right());
        w = std::max(w, std::min(280, W));
        const int h = std::min(altezzaPer(m_pannello, w), H - m_margini.top() - m_margini.bottom());
        m_pannello->setGeometry((W - w) / 2, (H - h) / 2, w, std::max(0, h));
    } else {
        const int w = std::min(m_larghezzaMax, W);
        // In a window 800 high the limit is 450, or 776 at full height with the default top
        // margin.
        const int massima = m_altezzaPiena ? H - m_margini.top() : H * 9 / 16;
        const int h = std::min(altezzaPer(m_pannello, w), massima);
        m_pannello->setGeometry((W - w) / 2, H - h, w, std::max(0, h));
    }
}

void VtModal::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), VtColors::alpha(Qt::black, 0.54));
}

void VtModal::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_chiudibileFuori && m_pannello && !m_pannello->geometry().contains(event->position().toPoint()))
        done(QVariant());
}

void VtModal::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape && m_chiudibileFuori)
        done(QVariant());
}

bool VtModal::focusNextPrevChild(bool next)
{
    // Tab cycles among the modal's own widgets only.
    QList<QWidget *> lista;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            lista.append(w);
    }
    if (lista.isEmpty())
        return false;
    const int corrente = lista.indexOf(QApplication::focusWidget());
    // Wraps at both ends: with three widgets, Tab from index 2 gives (2 + 1 + 3) % 3 = 0, and
    // Shift+Tab from 0 gives 2.
    int i = 0;
    if (corrente >= 0)
        i = (corrente + (next ? 1 : -1) + lista.size()) % lista.size();
    else if (!next)
        i = lista.size() - 1;
    lista[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool VtModal::eventFilter(QObject *o, QEvent *e)
{
    if ((o == parentWidget() && e->type() == QEvent::Resize) || (o == m_pannello && e->type() == QEvent::LayoutRequest))
        disponi();
    return false;
}
