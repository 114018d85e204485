/*
 * Turns nine sources into the dashboard page. An answer, be it a value or an error, sets a bit in
 * m_risposte; once the bits the figures need are set, the revenue is summed away from the window's
 * thread, and a later rebuild hands the collected DashboardDati to the body. The body picks one
 * view by the profile's kind of subject, and the flat-rate view refills named places laid out in
 * one or two columns. Two round counters, one for the sources and one for the sums, let answers
 * that arrive too late be recognised and dropped.
 */
#include "screens/cruscotto/dashboard_screen.h"
#include "services/backend/fonti_trattenute.h"

#include "screens/accesso/notifiche_bell.h"
#include "screens/cassa/conti_incassi_card.h"
#include "screens/commercialista/assistente_entry_card.h"
#include "screens/cruscotto/dashboard_carte.h"
#include "screens/fatture/crediti_scaduti_card.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/cruscotto/bilancio_service.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/profilo_service.h"
#include "services/tasse/calendario_scadenze.h"
#include "services/tasse/f24_service.h"
#include "services/tasse/saldo_precedente.h"
#include "utils/log_categorie.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "platform/spawn.h"
#include "platform/store/in_disparte.h"

#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Named, not anonymous: a coroutine frame holds it (unity batches).
namespace detail_dashboard_screen {
// The year's revenue and costs, summed over every record of the year.
struct RicaviDashboard {
    // Revenue and costs from statements and invoices, for the company and ordinary views.
    RicaviCostiAnno rc;
    // The flat-rate view's revenue, worked out from payments, invoices and the register instead.
    double forfettario = 0;
    // Stays empty when the previous year's sources could not be read.
    std::optional<SaldoPrecedente> saldo;
};
} // namespace detail_dashboard_screen
using detail_dashboard_screen::RicaviDashboard;

namespace {

// The live sources, in the order the page reads them.
enum FonteDashboard {
    // Each value is both a bit position in m_risposte and the key in m_errori. A new source goes
    // before kDashFonti, which must stay last because it serves as the count.
    kDashProfilo,
    kDashIncassi,
    kDashFatture,
    kDashPagateRegistro,
    kDashBilanci,
    kDashF24,
    kDashSalvadanaio,
    kDashCrediti,
    kDashPrecedente,
    kDashFonti
};

// The sources every money figure of the body depends on: until each has
// answered, the page keeps its spinner rather than a figure that is not yet
// true (the year's revenue without the register's payments, say).
constexpr int kDashFigure = (1 << kDashProfilo) | (1 << kDashIncassi) | (1 << kDashFatture) |
                            (1 << kDashPagateRegistro) | (1 << kDashBilanci) | (1 << kDashF24) |
                            (1 << kDashSalvadanaio) | (1 << kDashPrecedente);

QColor dashRosso()
{
    return QColor(0xFF, 0x6E, 0x6E);
}
QColor dashVerde()
{
    return QColor(0x45, 0xD4, 0x83);
}
QColor dashViola()
{
    return QColor(0x63, 0x5B, 0xFF);
}

QWidget *dashDivisore()
{
    auto *d = new QFrame;
    d->setObjectName(QStringLiteral("dashboardDivisore"));
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.14); border: none;"));
    return d;
}

QWidget *dashColonna(const QList<QWidget *> &voci, int spazio = 14)
{
    // Null entries are skipped, so a caller may leave a card out. The layout makes each widget a
    // child of the column, which then owns it.
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spazio);
    for (QWidget *v : voci)
        if (v)
            l->addWidget(v);
    return w;
}

} // namespace

// ------------------------------------------------------------------ layout

DashboardColonne::DashboardColonne(const QList<QWidget *> &destra, const QList<QWidget *> &sinistra,
                                   const QList<QWidget *> &testa, QWidget *parent)
    : QWidget(parent), m_sinistra(dashColonna(sinistra)), m_destra(dashColonna(destra)), m_corpo(new QWidget)
{
    setObjectName(QStringLiteral("dashboardColonne"));
    m_sinistra->setObjectName(QStringLiteral("dashboardSinistra"));
    m_destra->setObjectName(QStringLiteral("dashboardDestra"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    for (QWidget *t : testa)
        if (t)
            l->addWidget(t);
    // The columns are children of m_corpo itself, so disponi can throw away the layout and build
    // another while the two columns and their cards live on.
    m_corpo->setParent(this);
    m_sinistra->setParent(m_corpo);
    m_destra->setParent(m_corpo);
    l->addWidget(m_corpo);
    // Forced, so the columns have a layout from the start, whatever the fields say.
    disponi(true);
}

// Chooses between side by side and stacked. It runs at each show and at each resize of the window,
// so it returns early unless the answer of isTwoPane has changed since the last arrangement.
void DashboardColonne::disponi(bool forza)
{
    const bool due = DuePannelli::isTwoPane(this);
    if (!forza && due == m_due && m_disposto)
        return;
    m_due = due;
    m_disposto = true;
    // A widget that still has a layout does not take a second one, so the old one goes first.
    // Deleting a layout does not delete the widgets it arranged.
    delete m_corpo->layout();
    if (due) {
        auto *h = new QHBoxLayout(m_corpo);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(20);
        h->addWidget(m_sinistra, 1, Qt::AlignTop);
        h->addWidget(m_destra, 1, Qt::AlignTop);
    } else {
        auto *v = new QVBoxLayout(m_corpo);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(14);
        // Stacked, the left column comes first: its cards are read before those of the right one.
        v->addWidget(m_sinistra);
        v->addWidget(m_destra);
    }
}

void DashboardColonne::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FoldableContext::seguiFinestra(this, m_finestra);
    // The constructor may have run before the widget had its place in a window, so the choice is
    // made again here.
    disponi();
}

bool DashboardColonne::eventFilter(QObject *o, QEvent *e)
{
    // The window is only observed: the base filter returns false, so the resize still reaches it.
    if (o == m_finestra && e->type() == QEvent::Resize)
        disponi();
    return QWidget::eventFilter(o, e);
}

QWidget *vtDashboardColonne(QWidget *contesto, const QList<QWidget *> &destra, const QList<QWidget *> &sinistra,
                            const QList<QWidget *> &testa)
{
    // The right column's list comes before the left one's, then the head. All three have the same
    // type, so a swap would compile without a word.
    return new DashboardColonne(destra, sinistra, testa, contesto);
}

// A slot that keeps its position in the outer layout while its content is exchanged. It starts
// hidden and shows itself when metti gives it something.
Posto::Posto(const QString &nome, QWidget *parent) : QWidget(parent)
{
    setObjectName(nome);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    setVisible(false);
}

// Takes ownership of the new content and disposes of the old. Never pass the widget already held:
// it would be hidden and scheduled for deletion. Callers that keep a card between updates compare
// it with contenuto() first.
void Posto::metti(QWidget *contenuto)
{
    if (m_contenuto) {
        // The old widget stays in the layout until the event loop deletes it. Hidden, it takes no
        // room there, so old and new are never seen together.
        m_contenuto->hide();
        m_contenuto->deleteLater();
    }
    m_contenuto = contenuto;
    if (contenuto) {
        layout()->addWidget(contenuto);
        // In a place already shown, the layout would show it one turn later,
        // with a second layout pass and paint: shown now, unless hidden on purpose.
        if (isVisible() && !contenuto->testAttribute(Qt::WA_WState_ExplicitShowHide))
            contenuto->show();
    }
    // An empty place is hidden, so the layout around it leaves neither room nor spacing for it.
    setVisible(contenuto != nullptr);
}

// ------------------------------------------------------------------ small cards

ScadenzeDaCompletareCard::ScadenzeDaCompletareCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scadenzeDaCompletare"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_fascia = new VtFascia(vtIcon(QStringLiteral("event"), VtColors::amber()), QString(), VtColors::amber());
    l->addWidget(m_fascia);
    setVisible(false);
}

void ScadenzeDaCompletareCard::mostra(const QList<ScadenzaFattura> &emesse)
{
    // The count is kept so that testo() gives the same sentence as the strip. A count of zero
    // hides the whole card.
    m_n = DashboardFigure::contaDaCompletare(emesse);
    m_fascia->setTesto(DashboardFigure::testoScadenzeDaCompletare(m_n));
    setVisible(m_n > 0);
}

QString ScadenzeDaCompletareCard::testo() const
{
    return DashboardFigure::testoScadenzeDaCompletare(m_n);
}

HeroSalvadanaio::HeroSalvadanaio(double dovuto, const QList<Scadenza> &scadenze, double ricaviAttesi, double quota,
                                 double accantonato, const QList<F24Pagamento> &f24Anno, const QDateTime &adesso,
                                 bool rateFisse, std::optional<double> dovutoFineAnno, const QString &nota,
                                 QWidget *parent)
    : QWidget(parent), m_figure(DashboardFigure::figureHero(dovuto, scadenze, ricaviAttesi, quota, accantonato, f24Anno,
                                                            adesso, rateFisse, dovutoFineAnno, nota))
{
    // The figures are already computed in the initialiser list, since both the drawing and the
    // publication below read them. Building a hero has an effect outside the page: every
    // construction publishes once, so one built only to read its figures would publish too.
    setObjectName(QStringLiteral("heroSalvadanaio"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new VtHero(m_figure.occhiello, m_figure.valore, m_figure.testo, m_figure.progresso));

    DashboardPubblicazione p;
    // Without a next deadline the date and the title stay empty, while the amount below is still
    // copied as figureHero gave it.
    if (m_figure.scoperte.prossima) {
        p.prossimaData = m_figure.scoperte.prossima->data;
        p.prossimaTitolo = m_figure.scoperte.prossima->titolo;
    }
    // Taken from the computed figures rather than from the argument, so what is published matches
    // what the hero works with.
    p.accantonato = m_figure.accantonato;
    p.dovuto = dovuto;
    p.prossimaImporto = m_figure.scoperte.importo;
    p.residuo = m_figure.residuo;
    p.ricaviAttesi = ricaviAttesi;
    p.sistemato = m_figure.sistemato;
    DashboardCarte::pubblica(p);
}

// ------------------------------------------------------------------ body

QWidget *DashboardBody::_row(const QString &etichetta, const QString &valore, bool bold)
{
    // The label takes the spare width and the value only what it needs, so the amounts line up on
    // the right edge from row to row.
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("dashboardRiga"));
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 3, 0, 3);
    l->setSpacing(12);
    auto *e = vtTesto(etichetta, vtFont(14, bold ? 700 : 400), bold ? QColor(Qt::white) : VtColors::white(0.78));
    auto *v = vtEtichetta(valore, vtFont(14, bold ? 700 : 500), Qt::white);
    v->setObjectName(QStringLiteral("dashboardRigaValore"));
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(e, 1);
    l->addWidget(v, 0, Qt::AlignRight | Qt::AlignTop);
    return w;
}

DashboardBody::DashboardBody(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dashboardBody"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void DashboardBody::aggiorna(const DashboardDati &d, const QDateTime &adesso)
{
    // Each branch casts the view in place to the type the profile calls for. A successful cast
    // means the view is kept and given the new data; a failed one, which includes the first call
    // with no view at all, means a new view goes into nuova.
    const RatesConfig &rates = RatesService::instance().config();
    QWidget *nuova = nullptr;
    if (!d.profilo) {
        if (!qobject_cast<VtVuoto *>(m_vista))
            nuova = new VtVuoto(vtIcon(QStringLiteral("savings")), QStringLiteral("Imposta il tuo profilo fiscale"),
                                QStringLiteral("Dimmi la tua attività e la cassa previdenziale: da lì in poi, a ogni "
                                               "incasso, saprai esattamente quanto mettere da parte."));
    } else if (d.profilo->tipoSoggetto == TipoSoggetto::societa) {
        auto *v = qobject_cast<SocietaDashboard *>(m_vista);
        if (v)
            v->aggiorna(d.profilo->ragioneSociale, d.profilo->formaSocietaria, d.ricavi, d.costi, d.fonte);
        else
            nuova = v =
                new SocietaDashboard(d.profilo->ragioneSociale, d.profilo->formaSocietaria, d.ricavi, d.costi, d.fonte);
        // Set on both paths, because neither the constructor nor aggiorna receives the previous
        // year's balance.
        v->setSaldo(d.saldoPrecedente);
    } else if (d.profilo->tipoSoggetto == TipoSoggetto::ordinario) {
        auto *v = qobject_cast<OrdinarioDashboard *>(m_vista);
        if (v)
            v->aggiorna(d.profilo->toCalcolo(), rates, d.ricavi, d.costi, d.fonte);
        else
            nuova = v = new OrdinarioDashboard(d.profilo->toCalcolo(), rates, d.ricavi, d.costi, d.fonte);
        v->setSaldo(d.saldoPrecedente);
    } else {
        // Any kind of subject not caught above is shown as flat rate. The constructor only lays
        // out empty places, so aggiorna must follow for a new view as well as for a kept one.
        auto *v = qobject_cast<ForfettarioDashboard *>(m_vista);
        if (!v)
            nuova = v = new ForfettarioDashboard;
        v->aggiorna(d, rates, adesso);
    }
    // Reached with a view only when the kind of page changed. The old one is hidden at once and
    // deleted by the event loop, so the two are never on screen together.
    if (nuova) {
        if (m_vista) {
            m_vista->hide();
            m_vista->deleteLater();
        }
        m_vista = nuova;
        m_layout->addWidget(nuova);
    }
}

// ------------------------------------------------------------------ flat rate

ForfettarioDashboard::ForfettarioDashboard(QWidget *parent)
    : QWidget(parent), m_pillola(new Posto(QStringLiteral("dashboardPillola"))),
      m_hero(new Posto(QStringLiteral("dashboardHero"))), m_numeri(new Posto(QStringLiteral("dashboardNumeri"))),
      m_proiezione(new Posto(QStringLiteral("dashboardProiezione"))),
      m_come(new Posto(QStringLiteral("dashboardCome"))),
      m_assistente(new Posto(QStringLiteral("dashboardAssistente"))),
      m_postoSoglia(new Posto(QStringLiteral("dashboardSoglia"))),
      m_postoFondo(new Posto(QStringLiteral("dashboardFondo")))
{
    setObjectName(QStringLiteral("forfettarioDashboard"));
    auto *titolo = new QWidget;
    auto *tl = new QVBoxLayout(titolo);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(2);
    tl->addWidget(new VtOcchiello(QStringLiteral("Il tuo salvadanaio")));
    auto *nome = vtEtichetta(QStringLiteral("Vantoro"), vtFont(22, 800), Qt::white);
    nome->setObjectName(QStringLiteral("dashboardTitolo"));
    tl->addWidget(nome);

    // These two cards receive nothing from aggiorna: they are built once and last as long as the
    // view.
    QWidget *dove = DashboardCarte::doveMettere();
    auto *conti = new ContiIncassiCard;
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The first list is the right column, the second the left. On a narrow window the order is
    // therefore hero, numbers, threshold, projection and calculation, then assistant, fund and the
    // two fixed cards, all under the title and the pill.
    l->addWidget(vtDashboardColonne(this, {m_assistente, m_postoFondo, dove, conti},
                                    {m_hero, m_numeri, m_postoSoglia, m_proiezione, m_come}, {titolo, m_pillola}));
}

// Refills the places from one set of data. Most receive a new widget each time, while the
// threshold and fund cards are kept and updated. The profile must be present, as it is
// dereferenced without a check: DashboardBody::aggiorna handles a missing one before coming here.
void ForfettarioDashboard::aggiorna(const DashboardDati &d, const RatesConfig &rates, const QDateTime &adesso)
{
    const ProfiloFiscale &profilo = *d.profilo;
    const double r = d.ricaviForfettario;
    m_figure = DashboardFigure::figureForfettario(profilo, r, rates, adesso, d.saldoPrecedente);
    // A reference, not a copy: the pill is written into m_figure further down and then read
    // through f.
    const DashboardFigure::FigureForfettario &f = m_figure;
    const EsitoFiscale &e = f.esito;
    m_contesto = DashboardFigure::contestoForfettario(profilo, r, f);

    // What was set aside for the previous year, or zero without a balance. With 1200 set aside
    // this year and 300 before, the hero counts 1500, while the fund card receives the 300 in a
    // field of its own.
    const double accantonatoPrima = f.saldo ? f.saldo->accantonato : 0.0;
    // The hero comes before the pill because the pill reads the hero's computed figures. The
    // rateFisse argument is true for every cassa except gestioneSeparata.
    m_hero->metti(new HeroSalvadanaio(f.dovuto, f.calendario, f.ricaviAttesi, f.quota, d.accantonato + accantonatoPrima,
                                      d.f24Anno, adesso, profilo.cassa != CassaInps::gestioneSeparata, f.dovutoFineAnno,
                                      DashboardFigure::testoSaldoPrecedente(f.saldo)));
    // The pill's "all under control" only when nothing waits.
    const DashboardFigure::FigureHero &h = static_cast<HeroSalvadanaio *>(m_hero->contenuto())->figure();
    // Compared by local calendar day, not by the hour. A deadline of 30 June is not overdue at
    // 23:00 on that day, but is from midnight on 1 July.
    const bool scaduta = h.scoperte.ultima && h.scoperte.ultima->toLocalTime().date() < adesso.toLocalTime().date();
    // One cause is enough to make the pill wait: overdue receivables, a passed deadline or a
    // remainder. Remainders up to 0.01 are ignored, so the tail of a floating-point sum does not
    // count: 0.004 passes, 0.02 does not.
    m_figure.pillola = DashboardFigure::pillolaLimite(r, f.limite, d.creditiScaduti > 0 || scaduta || h.residuo > 0.01);
    auto *pillola = new StatusPill(f.pillola.etichetta, f.pillola.colore, vtIcon(f.pillola.icona, f.pillola.colore));
    pillola->setObjectName(QStringLiteral("dashboardPillolaLimite"));
    // Maximum keeps the pill from growing past its natural width, and the stretch added after it
    // takes the rest of the row.
    pillola->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *rigaPillola = new QWidget;
    auto *rp = new QHBoxLayout(rigaPillola);
    rp->setContentsMargins(0, 0, 0, 0);
    rp->addWidget(pillola);
    rp->addStretch(1);
    m_pillola->metti(rigaPillola);

    // The net amount turns red only below zero, so exactly zero is still green. The last number is
    // a percentage such as "27%", or words when the quota is fixed and no percentage would
    // describe it.
    m_numeri->metti(new VtNumeri(
        {VtNumero{QStringLiteral("Incassato ") + QString::number(d.anno), euro(e.ricavi), std::nullopt},
         VtNumero{QStringLiteral("Ti resta"), euro(e.netto), e.netto >= 0 ? dashVerde() : dashRosso()},
         VtNumero{QStringLiteral("Accantoni"),
                  f.quotaFissa ? QStringLiteral("quota fissa") : QString::number(f.percentuale) + QStringLiteral("%"),
                  std::nullopt}}));

    // After the first build the same pointer comes back with its values changed, so metti is
    // skipped. Calling it with the card already in place would delete that card.
    m_soglia = DashboardCarte::sogliaLimite(r, f.limite, m_soglia);
    if (m_soglia && m_postoSoglia->contenuto() != m_soglia)
        m_postoSoglia->metti(m_soglia);

    // With no revenue there is no pace to project from, so the place is emptied, which also
    // removes a projection drawn by an earlier update.
    if (r > 0) {
        auto *corpo = new QWidget;
        auto *cl = new QVBoxLayout(corpo);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(10);
        const QColor colore = f.oltreLimite ? dashRosso() : dashViola();
        auto *testo = vtTesto(QStringLiteral("A questo ritmo chiudi l'anno con circa ") + euro(f.proiezione) +
                                  QStringLiteral(" di ricavi, e ne dovrai versare intorno a ") +
                                  euro(f.esitoProiezione.totale) + QStringLiteral("."),
                              vtFont(14), VtColors::white(0.86));
        testo->setObjectName(QStringLiteral("dashboardProiezioneTesto"));
        auto *riga = new QWidget;
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(10);
        rl->addWidget(vtEtichettaIcona(QStringLiteral("insights"), 22, colore), 0, Qt::AlignTop);
        rl->addWidget(testo, 1);
        cl->addWidget(riga);
        // The warning is added to the projection text, not put in its place, and the same
        // condition has already turned the icon red.
        if (f.oltreLimite) {
            auto *avviso = new VtFascia(vtIcon(QStringLiteral("warning"), dashRosso()),
                                        QStringLiteral("Di questo passo superi il limite di ") + euro(f.limite) +
                                            QStringLiteral(": oltre quella soglia esci dal forfettario e il conto "
                                                           "cambia del tutto."),
                                        dashRosso());
            avviso->setObjectName(QStringLiteral("dashboardOltreLimite"));
            cl->addWidget(avviso);
        }
        m_proiezione->metti(new VtSezione(QStringLiteral("Proiezione fine anno"), nullptr, corpo));
    } else {
        m_proiezione->metti(nullptr);
    }

    // These rows show the outcome on the revenue received so far, not on the projection, and leave
    // out the previous year's balance, which the fund card below adds. With a tax of 900 now and
    // 200 from before, the row says 900 and the card 1100.
    auto *come = new QWidget;
    auto *co = new QVBoxLayout(come);
    co->setContentsMargins(0, 0, 0, 0);
    co->setSpacing(2);
    co->addWidget(DashboardBody::_row(QStringLiteral("Reddito imponibile lordo"), euro(e.redditoLordo)));
    co->addWidget(DashboardBody::_row(QStringLiteral("− ") + f.etichettaContributi, euro(e.contributi)));
    co->addWidget(DashboardBody::_row(QStringLiteral("= Imponibile netto"), euro(e.imponibile)));
    co->addWidget(DashboardBody::_row(QStringLiteral("Imposta sostitutiva"), euro(e.imposta)));
    co->addWidget(dashDivisore());
    co->addWidget(DashboardBody::_row(QStringLiteral("Totale da versare"), euro(e.totale), true));
    m_come->metti(new VtSezione(QStringLiteral("Come ci arrivo"), nullptr, come));

    // Built anew at each update, so the assistant starts from the context of the current figures.
    m_assistente->metti(new AssistenteEntryCard(m_contesto));

    DashboardFondo fondo;
    fondo.dovuto = f.dovuto;
    fondo.imposta = e.imposta + (f.saldo ? f.saldo->imposta : 0.0);
    fondo.contributi = e.contributi + (f.saldo ? f.saldo->inps : 0.0);
    fondo.accantonatoPrecedente = accantonatoPrima;
    fondo.etichettaContributi = f.etichettaContributiCarta;
    // Without a next deadline the three fields stay empty, which is different from an amount of
    // zero.
    if (f.prossima) {
        fondo.prossimaTitolo = f.prossima->titolo;
        fondo.prossimaData = f.prossima->data;
        fondo.prossimaImporto = f.prossima->importo;
    }
    fondo.scadenze = f.calendario;
    // Kept between updates like the threshold card, and placed only when the pointer is new.
    m_fondo = DashboardCarte::fondoTasse(fondo, m_fondo);
    if (m_fondo && m_postoFondo->contenuto() != m_fondo)
        m_postoFondo->metti(m_fondo);
}

// ------------------------------------------------------------------ screen

DashboardScreen::DashboardScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dashboardScreen"));
    setProperty("schermata", QStringLiteral("DashboardScreen"));
    m_anno = Clock::instance().today().year();
    m_dati.anno = m_anno;

    auto *campana = new NotificheBell;
    // As tall as the other pages' actions, so the title sits where theirs does.
    campana->setFixedSize(40, 40);
    auto *testata = new VtTestataPagina(QStringLiteral("Salvadanaio"), QString(), {campana});

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("dashboardCorpo"));
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    m_fasciaErrore = new Posto(QStringLiteral("dashboardErrore"));
    l->addWidget(m_fasciaErrore);
    // The card keeps this callback, so it checks that the page still exists before using it.
    // Trying again from the overdue card restarts all the sources, not just the receivables.
    QPointer<DashboardScreen> self(this);
    m_crediti = new CreditiScadutiCard([self] {
        if (self) {
            self->_ascolta();
            self->_pianifica();
        }
    });
    // The card keeps the space under itself; the column's spacing is enough.
    m_crediti->layout()->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_crediti);
    m_daCompletare = new ScadenzeDaCompletareCard;
    l->addWidget(m_daCompletare);
    m_attesa = new VtSpinner;
    m_attesa->setObjectName(QStringLiteral("dashboardAttesa"));
    l->addWidget(m_attesa, 0, Qt::AlignHCenter);
    m_body = new DashboardBody;
    // Hidden until _ricostruisci finds the figures complete; the spinner above holds the place
    // meanwhile.
    m_body->setVisible(false);
    l->addWidget(m_body);
    l->addStretch(1);
    vtCorniceSchermata(this, testata, corpo);

    // Last, because the listeners write into the cards created above.
    _ascolta();
}

DashboardScreen::~DashboardScreen() = default;

void DashboardScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

int DashboardScreen::scadute() const
{
    return m_crediti->scadute();
}

bool DashboardScreen::completo() const
{
    // Bits 0 to 8 all set: (1 << 9) - 1 = 511. This also waits for the receivables, which
    // kDashFigure leaves out. Errors count as answers, and the revenue may still be waiting to be
    // summed.
    return m_risposte == (1 << kDashFonti) - 1;
}

void DashboardScreen::_consegnato(int fonte)
{
    m_risposte |= 1 << fonte;
    // A value clears an earlier error of the same source, so the next rebuild drops its name from
    // the error strip.
    m_errori.remove(fonte);
    _pianifica();
}

void DashboardScreen::_errore(int fonte, const QString &nome, std::exception_ptr e)
{
    qCWarning(lcCruscotto).noquote() << QStringLiteral("%1 non lette: %2").arg(nome, errorText(e));
    // A failed source counts as answered, otherwise the spinner would never give way. Whatever it
    // delivered in an earlier round stays in the fields and goes on being used.
    m_risposte |= 1 << fonte;
    m_errori.insert(fonte, nome);
    _pianifica();
}

// Starts a new round, at construction and at each retry. Subscriptions, errors and answers are
// cleared, but the lists already received are kept until new ones replace them.
void DashboardScreen::_ascolta()
{
    for (StreamSubscription &s : m_ascolti)
        s.cancel();
    m_ascolti.clear();
    m_errori.clear();
    m_risposte = 0;
    // The queued call for the invoices and the read of the previous year remember the number they
    // started with; raising it makes those of an older round drop out.
    ++m_giro;
    // The figures wait for every source anew.
    m_ricaviSommati = false;
    m_ricaviDaRifare = true;
    // Raised as well, so a sum still running over the old lists is discarded when it returns.
    ++m_giroRicavi;

    // Makes the error handler for one source. The number and the name are captured by value
    // because the handler runs after this function has returned.
    const auto errore = [this](int fonte, QString nome) {
        return [this, fonte, nome](std::exception_ptr e) { _errore(fonte, nome, e); };
    };
    // A source that ends without a value counts as answered (the profile as none).
    m_ascolti << ProfiloService::instance().watch().listen(
        this,
        [this](std::optional<ProfiloFiscale> p) {
            m_dati.profilo = std::move(p);
            m_profiloArrivato = true;
            // The previous year's balance is computed from the profile, so a new profile calls for
            // a new sum.
            m_ricaviDaRifare = true;
            _consegnato(kDashProfilo);
        },
        [this](std::exception_ptr e) {
            m_profiloArrivato = true;
            _errore(kDashProfilo, QStringLiteral("il profilo fiscale"), e);
        },
        [this] {
            m_profiloArrivato = true;
            // Set directly rather than through _consegnato, which would also clear an error this
            // source had already reported.
            m_risposte |= 1 << kDashProfilo;
            _pianifica();
        });
    // One subscription for the overdue card and the strip of missing due dates;
    // asked for before the smaller sources, since it reads the most. Both
    // cards skip settled rows: only the open receivables are read.
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("crediti_aperti"),
                                             [] { return DashboardFonti::creditiAperti(); })
                     .listen(
                         this,
                         [this](QList<ScadenzaFattura> l) {
                             // Only the bit is set, with no rebuild: the two cards update
                             // themselves, and the body's figures do not wait for this source.
                             m_risposte |= 1 << kDashCrediti;
                             m_crediti->mostra(l);
                             m_daCompletare->mostra(l);
                             // The body needs only the number of overdue invoices, for its pill. A
                             // list that changes without changing that number leaves the body
                             // alone.
                             if (m_dati.creditiScaduti != m_crediti->scadute()) {
                                 m_dati.creditiScaduti = m_crediti->scadute();
                                 _pianifica();
                             }
                         },
                         [this](std::exception_ptr e) {
                             // The overdue card tells it, with its own way to try again.
                             m_risposte |= 1 << kDashCrediti;
                             qCWarning(lcCruscotto).noquote()
                                 << QStringLiteral("fatture emesse non lette: ") + errorText(e);
                             m_crediti->mostraErrore(userErrorText(e));
                         });
    // The function that opens the stream captures the year and not the page, so it holds no
    // pointer to a page that may be gone.
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("incassi/%1").arg(m_anno),
                                             [anno = m_anno] { return IncassiService::instance().watchAnno(anno); })
                     .listen(
                         this,
                         [this](QList<Incasso> l) {
                             m_incassi = std::move(l);
                             m_ricaviDaRifare = true;
                             _consegnato(kDashIncassi);
                         },
                         errore(kDashIncassi, QStringLiteral("gli incassi")));
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("pagate_registro/%1").arg(m_anno),
                                             [anno = m_anno] { return pagate_registro::watchAnno(anno); })
                     .listen(
                         this,
                         [this](QList<ScadenzaFattura> l) {
                             m_pagateRegistro = std::move(l);
                             m_ricaviDaRifare = true;
                             _consegnato(kDashPagateRegistro);
                         },
                         errore(kDashPagateRegistro, QStringLiteral("le fatture emesse")));
    // The year's records are asked for one turn later. The receivables'
    // model starts its reads on that turn too, before them: the two are read
    // one after the other, and the receivables, which then take this thread
    // the longest, are on it while the records are read, not after.
    QMetaObject::invokeMethod(
        this,
        [this, giro = m_giro] {
            // If another round began before this turn, that round has queued its own call. Without
            // the check both would subscribe, and the invoices would be listened to twice.
            if (giro == m_giro)
                _ascoltaFatture();
        },
        Qt::QueuedConnection);
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("bilanci"),
                                             [] { return BilancioService::instance().watchAll(); })
                     .listen(
                         this,
                         [this](QList<Bilancio> l) {
                             m_bilanci = std::move(l);
                             m_ricaviDaRifare = true;
                             _consegnato(kDashBilanci);
                         },
                         errore(kDashBilanci, QStringLiteral("i bilanci")));
    // Read once per round rather than followed. The round number goes along so that an answer from
    // an older round can be told apart.
    spawn(_caricaPrecedenti(m_giro), lcCruscotto(), QStringLiteral("[dashboard]"));
    const int annoCorrente = Clock::instance().today().year();
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("f24/%1").arg(annoCorrente),
                                             [annoCorrente] { return F24Service::instance().watchAnno(annoCorrente); })
                     .listen(
                         this,
                         [this](QList<F24Pagamento> l) {
                             // Neither this list nor the total set aside below enters
                             // _sommaRicavi, so they lead to a rebuild without asking for a new
                             // sum.
                             m_dati.f24Anno = std::move(l);
                             _consegnato(kDashF24);
                         },
                         errore(kDashF24, QStringLiteral("gli F24")));
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("accantonato/%1").arg(annoCorrente),
                                             [annoCorrente] { return DashboardCarte::accantonatoAnno(annoCorrente); })
                     .listen(
                         this,
                         [this](double a) {
                             m_dati.accantonato = a;
                             _consegnato(kDashSalvadanaio);
                         },
                         errore(kDashSalvadanaio, QStringLiteral("gli accantonamenti")));
}

QCoro::Task<void> DashboardScreen::_caricaPrecedenti(int giro)
{
    QPointer<DashboardScreen> self(this);
    const int anno = m_anno;
    std::optional<FontiAnnoPrecedente> fonti;
    try {
        fonti = co_await caricaAnnoPrecedente(anno);
    } catch (const std::exception &e) {
        // Without them the year shows only its own taxes, as before a year ends.
        qCWarning(lcCruscotto).noquote() << QStringLiteral("anno precedente non letto: ") + errorText(e);
    }
    // The page may have been destroyed during the wait, so self is tested before any member is
    // read. An answer from an older round is dropped, since the newer round is loading its own.
    if (!self || giro != m_giro)
        co_return;
    // Empty after a failed read. The source still counts as delivered, so the error strip does not
    // name it and the sum simply leaves out the previous balance.
    m_precedenti = std::move(fonti);
    m_ricaviDaRifare = true;
    _consegnato(kDashPrecedente);
}

// Runs from the turn queued in _ascolta. Its subscription joins the same list as the others, so
// the next round cancels it with them.
void DashboardScreen::_ascoltaFatture()
{
    // Converted away from this thread: at every size the page stays free to draw.
    m_ascolti << fonti_trattenute::perUtente(QStringLiteral("fatture_anno/%1").arg(m_anno),
                                             [anno = m_anno] { return DashboardFonti::fattureAnno(anno); })
                     .listen(
                         this,
                         [this](QList<FatturaDoc> l) {
                             m_fatture = std::move(l);
                             m_ricaviDaRifare = true;
                             _consegnato(kDashFatture);
                         },
                         [this](std::exception_ptr e) { _errore(kDashFatture, QStringLiteral("le fatture"), e); });
}

void DashboardScreen::_pianifica()
{
    // Events of one turn of the loop make one rebuild.
    if (m_inAttesa)
        return;
    m_inAttesa = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before the rebuild, so that a change asked for while it runs queues another
            // one instead of being lost.
            m_inAttesa = false;
            _ricostruisci();
        },
        Qt::QueuedConnection);
}

// Sums the year's figures on another thread and brings them back into m_dati. Call it only once
// the sources in kDashFigure have answered, as _ricostruisci does: a list still missing would be
// summed as empty.
QCoro::Task<void> DashboardScreen::_sommaRicavi()
{
    QPointer<DashboardScreen> self(this);
    // Every sum takes a new number, which makes any sum still running an outdated one.
    const int giro = ++m_giroRicavi;
    // The job works on copies because new lists may replace the members while it runs. Qt lists
    // share their data until one side changes, so copying them here does not copy the records.
    const QList<Incasso> incassi = m_incassi;
    const QList<FatturaDoc> fatture = m_fatture;
    const QList<ScadenzaFattura> pagate = m_pagateRegistro;
    const QList<Bilancio> bilanci = m_bilanci;
    const int anno = m_anno;
    const std::optional<ProfiloFiscale> profilo = m_dati.profilo;
    const std::optional<FontiAnnoPrecedente> precedenti = m_precedenti;
    const RatesConfig rates = RatesService::instance().config();
    // Over every record and payment of the year: on the readers' threads, so
    // a large year never holds the window.
    // Named, not a temporary of the co_await (GCC 12 destroys those twice).
    std::function<RicaviDashboard()> somma = [incassi, fatture, pagate, bilanci, anno, profilo, precedenti, rates] {
        RicaviDashboard out;
        out.rc = ricaviCostiAnno(bilanci, fatture, anno);
        out.forfettario = FattureService::ricaviForfettario(incassi, fatture, anno, pagate);
        // Without the previous year's sources there is no balance to compute, and the field stays
        // empty rather than zero.
        if (precedenti)
            out.saldo = saldoAnnoPrecedente(profilo, *precedenti, bilanci, anno, rates);
        return out;
    };
    // The number of records the job goes through: 120 payments, 80 invoices and 60 register rows
    // make 260, plus those of the previous year when it was read.
    qsizetype quanti = incassi.size() + fatture.size() + pagate.size();
    if (precedenti)
        quanti += precedenti->incassi.size() + precedenti->fatture.size() + precedenti->pagateRegistro.size();
    const RicaviDashboard r = co_await in_disparte::esegui<RicaviDashboard>(std::move(somma), quanti);
    // A newer sum (a list changed meanwhile, the sources asked for again) is on its way.
    if (!self || giro != m_giroRicavi)
        co_return;
    // All the results are stored together, after the check, so m_dati never holds half of one sum
    // and half of another.
    m_dati.ricavi = r.rc.ricavi;
    m_dati.costi = r.rc.costi;
    m_dati.fonte = r.rc.fonte;
    m_dati.ricaviForfettario = r.forfettario;
    m_dati.saldoPrecedente = r.saldo;
    m_ricaviSommati = true;
    // This second rebuild is the one that can show the body. It starts no further sum unless a
    // list has changed in the meantime.
    _pianifica();
}

// Brings the whole page in line with the current state: starts a sum if one is due, redraws the
// error strip, then chooses between spinner and body. It may run at any moment, since each part
// checks for itself whether its data are ready.
void DashboardScreen::_ricostruisci()
{
    // Summed once every source of the figures has answered, and again only
    // when one of their lists changed, not for a change of the other sources.
    const bool figureRisposte = m_profiloArrivato && (m_risposte & kDashFigure) == kDashFigure;
    if (m_ricaviDaRifare && figureRisposte) {
        // Lowered before the sum starts, so a list that arrives while it runs raises it again and
        // leads to a newer sum. During a repeated sum m_ricaviSommati stays true, and the body
        // remains visible with the figures it has.
        m_ricaviDaRifare = false;
        spawn(_sommaRicavi(), lcCruscotto(), QStringLiteral("[cruscotto]"));
    }

    if (m_errori.isEmpty()) {
        m_fasciaErrore->metti(nullptr);
    } else {
        auto *riprova = vtBottone(QStringLiteral("Riprova"), VtStileBottone::contorno);
        riprova->setObjectName(QStringLiteral("dashboardRiprova"));
        QPointer<DashboardScreen> self(this);
        // Asks for every source again, not only the failed ones, because _ascolta starts a whole
        // round.
        connect(riprova, &QPushButton::clicked, this, [self] {
            if (self) {
                self->_ascolta();
                self->_pianifica();
            }
        });
        const QStringList nomi = m_errori.values();
        // The first ending is for a profile that failed with none held from before, when the body
        // is not shown. In the other cases the figures stay on the page and the second ending
        // refers to them.
        const QString seguito = m_errori.contains(kDashProfilo) && !m_dati.profilo
                                    ? QStringLiteral("senza il profilo non posso calcolare quanto mettere da parte.")
                                    : QStringLiteral("le cifre qui sotto sono calcolate senza.");
        auto *f = new VtFascia(vtIcon(QStringLiteral("cloud_off"), dashRosso()),
                               QStringLiteral("Non riesco a leggere %1: %2 Controlla la connessione e riprova.")
                                   .arg(nomi.join(QStringLiteral(", ")), seguito),
                               dashRosso(), riprova);
        m_fasciaErrore->metti(f);
    }

    // The body is built once every source of its figures has answered (a
    // value, an error or the end) and the revenue is summed over all of
    // them: a figure drawn earlier would change under the user's eyes. The
    // sources asked for again (Riprova) hide it until they answer again.
    const bool corpoPronto = figureRisposte && m_ricaviSommati;
    // Tells a failed read from a missing profile. With no error and no profile the body is still
    // shown, and invites the user to set one up; a profile held from an earlier round is enough to
    // go on after an error.
    const bool profiloFallito = m_errori.contains(kDashProfilo) && !m_dati.profilo;
    const bool mostra = corpoPronto && !profiloFallito;
    // The spinner stands only for waiting. When the profile has failed it is hidden together with
    // the body, and the error strip is left to explain and offer the retry.
    m_attesa->setVisible(!corpoPronto);
    if (mostra) {
        // The same figures on the same day build the same views: an emission
        // that changed nothing the body reads (the user document rewritten
        // by the fund's own summary, a list read again unchanged) leaves
        // them, and their layout, as they are.
        const QDateTime adesso = Clock::instance().now();
        const QDate oggi = adesso.toLocalTime().date();
        // The day is compared apart from the data because it changes the result by itself: a
        // deadline of the 30th becomes overdue on the 1st without any source sending anything.
        if (!m_costruito || !(*m_costruito == m_dati) || oggi != m_giornoCostruito) {
            m_body->aggiorna(m_dati, adesso);
            // Kept as a copy, since m_dati goes on changing with each delivery and must be
            // compared with what was really drawn.
            m_costruito = m_dati;
            m_giornoCostruito = oggi;
        }
    }
    // Shown after the build: cards made inside a hidden body are shown with
    // it, in one layout pass.
    m_body->setVisible(mostra);
    // Counts every run, including those that left the body as it was.
    ++m_ricostruzioni;
}
