/*
 * Filters a list of receivables down to the overdue ones and shows their number and remaining
 * amount on a tappable card. The list arrives in one of two ways, fixed by the constructor: the
 * card's own subscription, or a host calling mostra and mostraErrore. Both paths only set
 * m_scadute or m_errore and then call _aggiorna, which alone decides the texts and, after
 * construction, whether the card is visible. An error takes precedence over the figures, and it
 * also changes what a tap does.
 */
#include "screens/fatture/crediti_scaduti_card.h"

#include "screens/schermate.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_scheda.h"

#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// contesto is used only before the wait, so the widget may go away while the schedule is open.
// Without a navigator the tap does nothing.
QCoro::Task<void> apriScadenzario(QPointer<QWidget> contesto)
{
    VtNavigator *nav = contesto ? VtNavigator::of(contesto) : nullptr;
    if (!nav)
        co_return;
    co_await nav->push(Schermate::scadenzario(0));
}

} // namespace

namespace {

// The one definition of overdue, shared by _scadute and _riepilogo so that list and totals agree.
// Entries from a source other than emessa and settled ones are left out, and giorni must be below
// 0: an entry at exactly 0 does not count yet.
bool creditoScaduto(const ScadenzaFattura &s, const QDate &oggi)
{
    return s.fonte == FonteScadenza::emessa && !s.saldata() && s.giorni(oggi) < 0;
}

} // namespace

QList<ScadenzaFattura> CreditiScadutiCard::_scadute(const QList<ScadenzaFattura> &emesse)
{
    QList<ScadenzaFattura> out;
    // Today is read once before the loop, so every entry is judged against the same day even if
    // midnight passes meanwhile.
    const QDate oggi = ScadenzaFattura::oggi();
    for (const ScadenzaFattura &s : emesse)
        if (creditoScaduto(s, oggi))
            out << s;
    return out;
}

// Sums what is left, not the invoice totals. Two overdue entries with 100 and 50.50 still open
// give numero 2 and residuo 150.50; an empty list gives 0 and 0, which hides the card.
CreditiScadutiCard::Riepilogo CreditiScadutiCard::_riepilogo(const QList<ScadenzaFattura> &emesse)
{
    Riepilogo r;
    const QDate oggi = ScadenzaFattura::oggi();
    for (const ScadenzaFattura &s : emesse)
        if (creditoScaduto(s, oggi)) {
            ++r.numero;
            r.residuo += s.residuo();
        }
    return r;
}

QString CreditiScadutiCard::_titolo(int n)
{
    return n == 1 ? QStringLiteral("1 fattura scaduta") : QString::number(n) + QStringLiteral(" fatture scadute");
}

QString CreditiScadutiCard::_testo(double residuo)
{
    return euro2(residuo) + QStringLiteral(" da incassare — sollecita chi non ha pagato");
}

CreditiScadutiCard::CreditiScadutiCard(QWidget *parent) : QWidget(parent)
{
    _costruisci();
    _ascolta();
}

// m_ascolto is not started here: the card stays hidden until the host calls mostra or
// mostraErrore.
CreditiScadutiCard::CreditiScadutiCard(std::function<void()> riprova, QWidget *parent)
    : QWidget(parent), m_riprova(std::move(riprova))
{
    _costruisci();
}

// A list from the host clears an earlier error, unlike one from the card's own subscription, where
// the error stays until a retry.
void CreditiScadutiCard::mostra(const QList<ScadenzaFattura> &emesse)
{
    m_errore.reset();
    m_scadute = _riepilogo(emesse);
    _aggiorna();
}

void CreditiScadutiCard::mostraErrore(const QString &errore)
{
    m_errore = errore;
    _aggiorna();
}

void CreditiScadutiCard::_costruisci()
{
    setObjectName(QStringLiteral("creditiScadutiCard"));
    auto *contenuto = new QWidget;
    auto *riga = new QHBoxLayout(contenuto);
    riga->setContentsMargins(0, 0, 0, 0);
    riga->setSpacing(12);
    auto *icona = new QLabel;
    icona->setPixmap(vtIcon(QStringLiteral("warning"), VtColors::error()).pixmap(26, 26));
    riga->addWidget(icona, 0, Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    m_titolo = vtEtichetta(QString(), vtFont(15, 700), Qt::white);
    m_titolo->setObjectName(QStringLiteral("creditiScadutiTitolo"));
    m_titolo->setWordWrap(true);
    testi->addWidget(m_titolo);
    m_testo = vtEtichetta(QString(), vtFont(12.5), VtColors::textDim());
    m_testo->setObjectName(QStringLiteral("creditiScadutiTesto"));
    m_testo->setWordWrap(true);
    testi->addWidget(m_testo);
    riga->addLayout(testi, 1);
    auto *freccia = new QLabel;
    freccia->setPixmap(vtIcon(QStringLiteral("chevron_right"), VtColors::textMut()).pixmap(22, 22));
    riga->addWidget(freccia, 0, Qt::AlignVCenter);

    m_card = new VtSchedaTocco(contenuto, QMargins(16, 14, 12, 14), VtColors::alpha(VtColors::error(), 0.12),
                               [this] { _tocca(); });
    m_card->setObjectName(QStringLiteral("creditiScaduti"));
    m_card->setCursor(Qt::PointingHandCursor);
    auto *l = new QVBoxLayout(this);
    // The space under the card goes with it when it hides.
    l->setContentsMargins(0, 0, 0, 18);
    l->setSpacing(0);
    l->addWidget(m_card);

    // Hidden until a list with something overdue or an error arrives, so the page does not show an
    // empty alert while loading.
    setVisible(false);
}

// Starts from a blank state: the old subscription ends first, so it cannot write into the fields
// reset next. It does not redraw, which is why _tocca calls _aggiorna afterwards.
void CreditiScadutiCard::_ascolta()
{
    m_ascolto.cancel();
    m_errore.reset();
    m_scadute = {};
    m_ascolto = DashboardFonti::creditiAperti().listen(
        this,
        [this](QList<ScadenzaFattura> emesse) {
            // A later list does not clear an error: one of the two sources
            // may still be the one that failed.
            if (!m_errore)
                m_scadute = _riepilogo(emesse);
            _aggiorna();
        },
        [this](std::exception_ptr e) {
            m_errore = userErrorText(e);
            _aggiorna();
        });
}

// The error is tested first, since m_scadute may still hold figures from before the failure, or
// zero, which would hide the card and the way to retry.
void CreditiScadutiCard::_aggiorna()
{
    if (m_errore) {
        m_titolo->setText(QStringLiteral("Non riesco a controllare le fatture scadute"));
        m_testo->setText(*m_errore + QStringLiteral(" — tocca per riprovare"));
        setVisible(true);
        return;
    }
    if (m_scadute.numero == 0) {
        setVisible(false);
        return;
    }
    m_titolo->setText(_titolo(m_scadute.numero));
    m_testo->setText(_testo(m_scadute.residuo));
    setVisible(true);
}

// With an error, a tap means retry. If the host gave a callback, the message stays up until the
// host reports back; otherwise the card subscribes again. Without an error, a tap opens the
// schedule.
void CreditiScadutiCard::_tocca()
{
    if (m_errore) {
        if (m_riprova) {
            m_riprova();
            return;
        }
        _ascolta();
        _aggiorna();
        return;
    }
    spawn(apriScadenzario(this), lcFatture(), QStringLiteral("[crediti]"));
}
