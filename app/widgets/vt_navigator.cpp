/*
 * Keeps m_voci in step with the stacked widget: the root is entry 0, and each entry carries its
 * page, the result its caller awaits and the modals set aside for it. push() adds to both, and
 * every removal goes through rimuovi(), which restores the view before it answers the caller.
 */
#include "widgets/vt_navigator.h"

#include "widgets/vt_modal.h"

#include <QApplication>

VtNavigator::VtNavigator(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("vtNavigator"));
}

VtNavigator::~VtNavigator()
{
    for (auto &v : m_voci)
        v.esito.completa(QVariant());
}

VtNavigator *VtNavigator::of(const QWidget *context)
{
    if (!context)
        return nullptr;
    // The search starts at the parent, so a navigator nested in another yields the outer one and
    // answers for itself only when no ancestor matches.
    for (QWidget *p = context->parentWidget(); p; p = p->parentWidget())
        if (auto *n = qobject_cast<VtNavigator *>(p))
            return n;
    if (auto *n = qobject_cast<VtNavigator *>(const_cast<QWidget *>(context)))
        return n;
    return context->window()->findChild<VtNavigator *>();
}

void VtNavigator::setRoot(QWidget *pagina)
{
    while (!m_voci.empty())
        rimuovi(m_voci.size() - 1, QVariant());
    m_voci.push_back(Voce{pagina, {}, {}});
    addWidget(pagina);
    setCurrentWidget(pagina);
    emit stackChanged();
}

QCoro::Task<QVariant> VtNavigator::push(QWidget *pagina)
{
    Voce voce{pagina, {}, {}};
    for (VtModal *m : VtModal::aperti(this)) {
        // Modals already hidden by an earlier push are skipped: they belong to that entry and
        // return with it.
        if (m->isVisible()) {
            voce.sospesi.append(m);
            m->hide();
        }
    }
    // Taken while the entry is still local, because the move below hands esito over to m_voci.
    auto attesa = voce.esito.attendi();
    m_voci.push_back(std::move(voce));
    addWidget(pagina);
    setCurrentWidget(pagina);
    pagina->setFocus(Qt::OtherFocusReason);
    emit stackChanged();
    return attesa;
}

QWidget *VtNavigator::paginaDi(const QWidget *w) const
{
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (p->parentWidget() == this)
            return const_cast<QWidget *>(p);
    return nullptr;
}

void VtNavigator::pop(const QVariant &valore)
{
    if (canPop())
        rimuovi(m_voci.size() - 1, valore);
}

bool VtNavigator::popPage(const QWidget *w, const QVariant &valore)
{
    QWidget *pagina = paginaDi(w);
    // Starting at 1 keeps the root out of reach; a null pagina matches no entry and ends in false.
    for (size_t i = 1; i < m_voci.size(); ++i) {
        if (m_voci[i].pagina == pagina) {
            rimuovi(i, valore);
            return true;
        }
    }
    return false;
}

void VtNavigator::popToRoot()
{
    while (canPop())
        rimuovi(m_voci.size() - 1, QVariant());
}

void VtNavigator::rimuovi(size_t indice, const QVariant &valore)
{
    // The entry leaves m_voci first, so code woken by completa() or stackChanged sees the stack
    // without it.
    Voce voce = std::move(m_voci[indice]);
    m_voci.erase(m_voci.begin() + std::ptrdiff_t(indice));
    // Must be read before removeWidget(), which changes the current widget.
    const bool eraInCima = currentWidget() == voce.pagina;
    removeWidget(voce.pagina);
    voce.pagina->hide();
    voce.pagina->deleteLater();
    if (eraInCima && !m_voci.empty()) {
        setCurrentWidget(m_voci.back().pagina);
        m_voci.back().pagina->setFocus(Qt::OtherFocusReason);
    }
    for (const auto &m : voce.sospesi) {
        if (m && m->aperto()) {
            m->show();
            m->raise();
        }
    }
    voce.esito.completa(valore);
    emit stackChanged();
}
