// The company and ordinary-regime views of the dashboard: two amount fields
// prefilled from the year's statement or invoices, and the estimate on them.
#include "screens/cruscotto/dashboard_screen.h"

#include "screens/cassa/conti_incassi_card.h"
#include "screens/commercialista/assistente_entry_card.h"
#include "screens/cruscotto/dashboard_carte.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "clock.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor regimiAmbra()
{
    return QColor(0xFF, 0xB4, 0x50);
}
QColor regimiViola()
{
    return QColor(0x63, 0x5B, 0xFF);
}

// Upper bound handed to ReadableWidth by regimiColonna, so both regime views share one column
// width.
constexpr int kRegimiLarghezza = 900;

// Separates the single amounts from the closing totals in both breakdowns.
QWidget *regimiDivisore()
{
    auto *d = new QFrame;
    d->setObjectName(QStringLiteral("dashboardDivisore"));
    d->setFixedHeight(1);
    d->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.14); border: none;"));
    return d;
}

QWidget *regimiTitolo(const QString &titolo, const QString &riga)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(new VtOcchiello(QStringLiteral("Il tuo salvadanaio")));
    auto *t = vtTesto(titolo, vtFont(22, 800), Qt::white);
    t->setObjectName(QStringLiteral("dashboardTitolo"));
    l->addWidget(t);
    auto *r = vtTesto(riga, vtFont(13.5), VtColors::textDim());
    r->setObjectName(QStringLiteral("dashboardSottotitolo"));
    l->addWidget(r);
    return w;
}

// Stacks the entries top to bottom in list order. Null entries are skipped, so a caller can pass
// an optional card without testing it first. The layout makes each widget a child of the column,
// and the caller only has to place the returned wrapper.
QWidget *regimiColonna(const QList<QWidget *> &voci)
{
    auto *colonna = new QWidget;
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    for (QWidget *v : voci)
        if (v)
            l->addWidget(v);
    return new ReadableWidth(colonna, kRegimiLarghezza);
}

QWidget *regimiInformazione(const QString &testo)
{
    auto *f = new VtFascia(vtIcon(QStringLiteral("info"), regimiAmbra()), testo, regimiAmbra());
    f->setObjectName(QStringLiteral("dashboardNota"));
    return f;
}

// Fills just the two fields that both regimes set the same way. Each ridisegna() then adds its
// own, such as the amount already set aside or, in the ordinary regime, the split between tax and
// contributions.
DashboardFondo regimiFondo(double dovuto, const QList<Scadenza> &scadenze)
{
    DashboardFondo f;
    f.dovuto = dovuto;
    f.scadenze = scadenze;
    return f;
}

} // namespace

// ------------------------------------------------------------------ fields

CampiImporti::CampiImporti(const QString &etichettaRicavi, const QString &suggerimentoRicavi,
                           const QString &etichettaCosti, const QString &suggerimentoCosti, double ricavi, double costi,
                           QWidget *parent)
    : QWidget(parent), m_fascia(new Posto(QStringLiteral("dashboardPrecompilato"))), m_statoRicavi(ricavi),
      m_statoCosti(costi), m_valoreRicavi(ricavi > 0 ? double(DashboardFigure::intero(ricavi)) : 0),
      m_valoreCosti(costi > 0 ? double(DashboardFigure::intero(costi)) : 0)
{
    setObjectName(QStringLiteral("dashboardCampi"));
    // The amounts behind the estimate are already set in the initialiser list: a positive one goes
    // through DashboardFigure::intero, zero or less becomes 0. The text shown comes from the
    // matching state object instead, so the two must be kept in step by digitato() and aggiorna().
    m_ricavi = campo(QStringLiteral("dashboardRicavi"), suggerimentoRicavi, m_statoRicavi.testoIniziale());
    m_costi = campo(QStringLiteral("dashboardCosti"), suggerimentoCosti, m_statoCosti.testoIniziale());
    // The message promises that the last valid amount stays in use. digitato() keeps that promise
    // by leaving the stored value alone when the text can't be read.
    const auto erroreCampo = [](const QString &nome) {
        auto *e = vtTesto(QStringLiteral("Non riesco a leggere questo importo: scrivi ad esempio 120000 o 1234,50. "
                                         "Intanto la stima usa l'ultimo importo valido."),
                          vtFont(12.5, 500), VtColors::error());
        e->setObjectName(nome);
        // Hidden explicitly, so showing the parent later does not bring the label up with it.
        e->setVisible(false);
        return e;
    };
    m_erroreRicavi = erroreCampo(QStringLiteral("dashboardRicaviErrore"));
    m_erroreCosti = erroreCampo(QStringLiteral("dashboardCostiErrore"));

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(new VtOcchiello(etichettaRicavi));
    l->addWidget(m_ricavi);
    l->addWidget(m_erroreRicavi);
    l->addSpacing(6);
    l->addWidget(new VtOcchiello(etichettaCosti));
    l->addWidget(m_costi);
    l->addWidget(m_erroreCosti);
    l->addSpacing(6);
    l->addWidget(m_fascia);

    // textEdited fires for the user's edits and not for setText(), so neither the correction in
    // digitato() nor the refill in aggiorna() comes back here. The value and the state go by
    // reference, which lets one method serve both fields.
    connect(m_ricavi, &QLineEdit::textEdited, this,
            [this] { digitato(m_ricavi, m_erroreRicavi, m_valoreRicavi, m_statoRicavi); });
    connect(m_costi, &QLineEdit::textEdited, this,
            [this] { digitato(m_costi, m_erroreCosti, m_valoreCosti, m_statoCosti); });
    // No source is known at this point, so the band falls back to its generic wording. Both
    // dashboards call aggiorna() right after construction to put the real source in.
    aggiornaFascia(ricavi, costi, std::nullopt);
}

QLineEdit *CampiImporti::campo(const QString &nome, const QString &suggerimento, const QString &testo)
{
    auto *e = new QLineEdit(testo);
    e->setObjectName(nome);
    e->setPlaceholderText(suggerimento);
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Gives the first edit a previous text to be compared with. Every later change of the text, in
    // digitato() or aggiorna(), has to update this entry too.
    m_ultimoTesto.insert(e, testo);
    return e;
}

// Handles one user edit: filters the new text against the previous one, records the outcome, then
// tries to read an amount from it. An unreadable text shows the error and leaves the value as it
// was, so the estimate goes on from the last amount that could be read.
void CampiImporti::digitato(QLineEdit *campo, QLabel *errore, double &valore, DashboardFigure::CampoPrecompilato &stato)
{
    const QString prima = m_ultimoTesto.value(campo);
    const QString dopo = vtApplicaFormatters(prima, campo->text());
    if (dopo != campo->text()) {
        // A refused change leaves the cursor where the text stayed the same.
        const int cursore = std::max(0, int(campo->cursorPosition()) - int(campo->text().size() - dopo.size()));
        // setText() moves the cursor to the end, which is why the position is worked out before
        // and put back after. If "12x3" with the cursor at 3 is cut to "123", the position is 3 -
        // (4 - 3) = 2, just after the 2. The min keeps it inside the new text.
        campo->setText(dopo);
        campo->setCursorPosition(std::min(cursore, int(dopo.size())));
    }
    // Stores the filtered text, not the raw one, so that the next edit is compared with what the
    // field really shows.
    m_ultimoTesto.insert(campo, dopo);
    // The state hears of every edit, even one that the filter undid or that can't be read as an
    // amount. It is the same object that aggiorna() later asks whether the field may be refilled.
    stato.digitato();
    const std::optional<double> v = vtImporto(dopo);
    if (v)
        valore = *v;
    errore->setVisible(!v);
    campo->setProperty("vtErrore", !v);
    // An empty style sheet takes the red border off again once the text can be read.
    campo->setStyleSheet(
        v ? QString() : QStringLiteral("QLineEdit { border: 2px solid %1; }").arg(VtColors::css(VtColors::error())));
    // Emitted for unreadable text as well; the listeners then redraw with the value kept from
    // before.
    emit cambiati();
}

// Offers new figures to the two fields. A state object answers with a text when its field is to be
// refilled, and with nothing when field, last text and value must stay as they are. This does not
// emit cambiati(), so the caller has to redraw by itself, as both dashboards do.
void CampiImporti::aggiorna(double ricavi, double costi, const std::optional<QString> &fonte)
{
    if (const std::optional<QString> t = m_statoRicavi.aggiorna(ricavi)) {
        m_ricavi->setText(*t);
        m_ultimoTesto.insert(m_ricavi, *t);
        // Read back from the text just shown and not copied from the argument, so the estimate
        // matches what the user sees. A text that gives no amount counts as 0.
        m_valoreRicavi = vtImporto(*t).value_or(0);
    }
    // Decided apart from the revenue: one field can take the new figure while the other keeps its
    // own.
    if (const std::optional<QString> t = m_statoCosti.aggiorna(costi)) {
        m_costi->setText(*t);
        m_ultimoTesto.insert(m_costi, *t);
        m_valoreCosti = vtImporto(*t).value_or(0);
    }
    aggiornaFascia(ricavi, costi, fonte);
}

// Goes by the figures passed in, not by what the fields now hold. One positive amount is enough to
// show the band; with both at zero or below its place is emptied.
void CampiImporti::aggiornaFascia(double ricavi, double costi, const std::optional<QString> &fonte)
{
    if (ricavi > 0 || costi > 0) {
        auto *f = new VtFascia(vtIcon(QStringLiteral("cloud_sync"), regimiViola()),
                               QStringLiteral("Precompilato da ") + fonte.value_or(QStringLiteral("i tuoi dati")) +
                                   QStringLiteral(". Puoi correggerlo: da quel momento non lo tocco più."),
                               regimiViola());
        f->setObjectName(QStringLiteral("dashboardPrecompilatoTesto"));
        m_fascia->metti(f);
    } else {
        m_fascia->metti(nullptr);
    }
}

// ------------------------------------------------------------------ company

SocietaDashboard::SocietaDashboard(std::optional<QString> ragioneSociale, std::optional<QString> forma, double ricavi,
                                   double costi, std::optional<QString> fonte, QWidget *parent)
    : QWidget(parent), m_ragioneSociale(std::move(ragioneSociale)), m_forma(std::move(forma)),
      m_campi(new CampiImporti(QStringLiteral("Ricavi annui (€)"), QStringLiteral("es. 120000"),
                               QStringLiteral("Costi annui (€)"), QStringLiteral("es. 80000"), ricavi, costi)),
      m_titolo(new Posto(QStringLiteral("dashboardTitoloRiga"))), m_hero(new Posto(QStringLiteral("dashboardHero"))),
      m_assistente(new Posto(QStringLiteral("dashboardAssistente"))),
      m_come(new Posto(QStringLiteral("dashboardCome"))), m_postoFondo(new Posto(QStringLiteral("dashboardFondo")))
{
    setObjectName(QStringLiteral("societaDashboard"));
    // The fields were built with the amounts alone; this second pass brings in the source named in
    // the band.
    m_campi->aggiorna(ricavi, costi, fonte);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The order on screen is fixed here once. The Posto members are places whose content
    // ridisegna() swaps, so a redraw leaves the column itself, the input fields and the receipts
    // card standing, and the user does not lose the field being typed in.
    l->addWidget(regimiColonna({m_titolo, new VtSezione(QStringLiteral("I tuoi numeri"), nullptr, m_campi), m_hero,
                                m_assistente, m_come, m_postoFondo, DashboardCarte::doveMettere(), new ContiIncassiCard,
                                regimiInformazione(QStringLiteral(
                                    "Stima indicativa. L’IRAP ha una base imponibile propria e l’utile va rettificato "
                                    "con le variazioni fiscali; restano fuori IVA, IRPEF sui dividendi ai soci e "
                                    "contributi amministratori. Verifica col commercialista."))}));
    connect(m_campi, &CampiImporti::cambiati, this, [this] { ridisegna(); });
    ridisegna();
}

double SocietaDashboard::_r() const
{
    return m_campi->ricavi();
}

double SocietaDashboard::_c() const
{
    return m_campi->costi();
}

// The fields are updated before the redraw because ridisegna() reads the amounts back from them. A
// figure that the fields decline therefore does not reach the estimate.
void SocietaDashboard::aggiorna(std::optional<QString> ragioneSociale, std::optional<QString> forma, double ricavi,
                                double costi, std::optional<QString> fonte)
{
    m_ragioneSociale = std::move(ragioneSociale);
    m_forma = std::move(forma);
    m_campi->aggiorna(ricavi, costi, fonte);
    ridisegna();
}

void SocietaDashboard::setSaldo(const std::optional<SaldoPrecedente> &saldo)
{
    // An equal balance, including none after none, skips the redraw and the rebuilding of the
    // cards that goes with it.
    if (saldo == m_saldo)
        return;
    m_saldo = saldo;
    ridisegna();
}

// Recomputes the estimate from the two fields and replaces the title, hero, assistant card and
// breakdown with new widgets. It runs on every edit, so nothing the user has to keep may live in
// those widgets. The fund card is the exception: the existing one is handed back to its factory.
void SocietaDashboard::ridisegna()
{
    const double r = _r();
    const double c = _c();
    const QDateTime adesso = Clock::instance().now();
    m_stima = DashboardFigure::stimaSocieta(r, c, RatesService::instance().config(), adesso, m_saldo);
    // Refers into m_stima, so it holds good only until m_stima is assigned again. Keep the
    // estimate above it and don't recompute further down.
    const EsitoSocieta &e = m_stima.esito;
    m_contesto = DashboardFigure::contestoSocieta(m_forma, r, c, e);

    // A name made of blanks counts as missing. A real name is shown as it was given, without
    // trimming.
    const QString nome = m_ragioneSociale && !m_ragioneSociale->trimmed().isEmpty() ? *m_ragioneSociale
                                                                                    : QStringLiteral("La tua società");
    m_titolo->metti(
        regimiTitolo(nome, m_forma.value_or(QStringLiteral("Società")) + QStringLiteral(" · stima IRES + IRAP")));
    // An empty text means there is nothing to say about the previous balance, and the hero's line
    // then ends at the percentage.
    const QString saldo = DashboardFigure::testoSaldoPrecedente(m_saldo);
    m_hero->metti(new VtHero(QStringLiteral("Da accantonare per le imposte"), euro(m_stima.dovuto),
                             QStringLiteral("su un utile di ") + euro(e.utile) + QStringLiteral(" (") +
                                 QString::number(m_stima.percentuale) + QStringLiteral("% dei ricavi)") +
                                 (saldo.isEmpty() ? QString() : QStringLiteral(". ") + saldo)));
    m_assistente->metti(new AssistenteEntryCard(m_contesto));

    // The signs in front of the labels are plain text: costs are passed as they stand in the
    // result, not negated, and nothing is added up here. The headline above shows m_stima.dovuto,
    // while this list ends on the result's own totale.
    auto *come = new QWidget;
    auto *co = new QVBoxLayout(come);
    co->setContentsMargins(0, 0, 0, 0);
    co->setSpacing(2);
    co->addWidget(DashboardBody::_row(QStringLiteral("Ricavi"), euro(e.ricavi)));
    co->addWidget(DashboardBody::_row(QStringLiteral("− Costi"), euro(e.costi)));
    co->addWidget(DashboardBody::_row(QStringLiteral("= Utile (ante imposte)"), euro(e.utile)));
    co->addWidget(DashboardBody::_row(QStringLiteral("IRES (24%)"), euro(e.ires)));
    co->addWidget(DashboardBody::_row(QStringLiteral("IRAP (~3,9%)"), euro(e.irap)));
    co->addWidget(regimiDivisore());
    co->addWidget(DashboardBody::_row(QStringLiteral("Totale imposte"), euro(e.totale), true));
    co->addWidget(DashboardBody::_row(QStringLiteral("Utile netto società"), euro(e.netto), true));
    m_come->metti(new VtSezione(QStringLiteral("Come ci arrivo"), nullptr, come));

    DashboardFondo fondo = regimiFondo(m_stima.dovuto, m_stima.calendario);
    // Without a previous balance nothing counts as already set aside.
    fondo.accantonatoPrecedente = m_saldo ? m_saldo->accantonato : 0.0;
    // The factory gets the current card and answers with the one to show. When that is the card
    // already in place it is left there; a different one is put in, and a null answer leaves the
    // place untouched.
    m_fondo = DashboardCarte::fondoTasse(fondo, m_fondo);
    if (m_fondo && m_postoFondo->contenuto() != m_fondo)
        m_postoFondo->metti(m_fondo);
}

// ------------------------------------------------------------------ ordinary

OrdinarioDashboard::OrdinarioDashboard(ProfiloCalcolo calcolo, RatesConfig rates, double ricavi, double costi,
                                       std::optional<QString> fonte, QWidget *parent)
    : QWidget(parent), m_calcolo(std::move(calcolo)), m_rates(std::move(rates)),
      m_campi(new CampiImporti(QStringLiteral("Ricavi/compensi annui (€)"), QStringLiteral("es. 60000"),
                               QStringLiteral("Costi deducibili annui (€)"), QStringLiteral("es. 15000"), ricavi,
                               costi)),
      m_hero(new Posto(QStringLiteral("dashboardHero"))),
      m_assistente(new Posto(QStringLiteral("dashboardAssistente"))),
      m_come(new Posto(QStringLiteral("dashboardCome"))), m_postoFondo(new Posto(QStringLiteral("dashboardFondo"))),
      m_nota(new Posto(QStringLiteral("dashboardNotaPosto")))
{
    setObjectName(QStringLiteral("ordinarioDashboard"));
    m_campi->aggiorna(ricavi, costi, fonte);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The title never changes in this view, so it is a plain widget. The closing note gets a Posto
    // because its wording depends on the profile, which aggiorna() can replace.
    l->addWidget(regimiColonna({regimiTitolo(QStringLiteral("Regime ordinario"),
                                             QStringLiteral("Stima IRPEF + addizionali + contributi (IVA a parte)")),
                                new VtSezione(QStringLiteral("I tuoi numeri"), nullptr, m_campi), m_hero, m_assistente,
                                m_come, m_postoFondo, DashboardCarte::doveMettere(), new ContiIncassiCard, m_nota}));
    connect(m_campi, &CampiImporti::cambiati, this, [this] { ridisegna(); });
    ridisegna();
}

void OrdinarioDashboard::aggiorna(ProfiloCalcolo calcolo, RatesConfig rates, double ricavi, double costi,
                                  std::optional<QString> fonte)
{
    // Profile and rates have to be stored before the redraw, which takes both from the members.
    m_calcolo = std::move(calcolo);
    m_rates = std::move(rates);
    m_campi->aggiorna(ricavi, costi, fonte);
    ridisegna();
}

void OrdinarioDashboard::setSaldo(const std::optional<SaldoPrecedente> &saldo)
{
    // Same guard as in the company view: an unchanged balance costs no redraw.
    if (saldo == m_saldo)
        return;
    m_saldo = saldo;
    ridisegna();
}

// Works like the company redraw, except that the rates come from m_rates and not from
// RatesService. New rates reach this view only through aggiorna().
void OrdinarioDashboard::ridisegna()
{
    const double r = m_campi->ricavi();
    const double c = m_campi->costi();
    m_stima = DashboardFigure::stimaOrdinario(m_calcolo, m_rates, r, c, Clock::instance().now(), m_saldo);
    const EsitoOrdinario &e = m_stima.esito;
    m_contesto = DashboardFigure::contestoOrdinario(r, c, e);

    const QString saldo = DashboardFigure::testoSaldoPrecedente(m_saldo);
    m_hero->metti(new VtHero(QStringLiteral("Da accantonare per le imposte"), euro(m_stima.dovuto),
                             QStringLiteral("su un reddito di ") + euro(e.utile) + QStringLiteral(" (") +
                                 QString::number(m_stima.percentuale) + QStringLiteral("% dei ricavi)") +
                                 (saldo.isEmpty() ? QString() : QStringLiteral(". ") + saldo)));
    m_assistente->metti(new AssistenteEntryCard(m_contesto));

    auto *come = new QWidget;
    auto *co = new QVBoxLayout(come);
    co->setContentsMargins(0, 0, 0, 0);
    co->setSpacing(2);
    co->addWidget(DashboardBody::_row(QStringLiteral("Reddito (ricavi − costi)"), euro(e.utile)));
    // The wording comes with the estimate, since it is not the same for every profile. The fund
    // card below takes a separate label, etichettaContributiCarta.
    co->addWidget(DashboardBody::_row(QStringLiteral("− ") + m_stima.etichettaContributi, euro(e.contributi)));
    co->addWidget(DashboardBody::_row(QStringLiteral("= Imponibile IRPEF"), euro(e.imponibile)));
    // The same test on altriRedditi picks this row, the IRPEF label below and the closing note.
    // Change all three together, or the list and the note will tell different stories.
    if (m_calcolo.altriRedditi > 0)
        co->addWidget(DashboardBody::_row(QStringLiteral("Altri redditi già tassati"), euro(m_calcolo.altriRedditi)));
    co->addWidget(DashboardBody::_row(m_calcolo.altriRedditi > 0 ? QStringLiteral("IRPEF sulla partita IVA")
                                                                 : QStringLiteral("IRPEF (scaglioni)"),
                                      euro(e.irpef)));
    co->addWidget(DashboardBody::_row(QStringLiteral("Addizionali (stima)"), euro(e.addizionali)));
    co->addWidget(regimiDivisore());
    co->addWidget(DashboardBody::_row(QStringLiteral("Totale da versare"), euro(e.totale), true));
    co->addWidget(DashboardBody::_row(QStringLiteral("Ti resta"), euro(e.netto), true));
    m_come->metti(new VtSezione(QStringLiteral("Come ci arrivo"), nullptr, come));

    DashboardFondo fondo = regimiFondo(m_stima.dovuto, m_stima.calendario);
    // Both shares include what the previous balance still adds. With IRPEF 5000, surcharges 500
    // and a previous tax of 300 the tax share is 5800; contributions of 4000 plus 200 give 4200.
    // Without a balance the added part is 0.
    fondo.imposta = e.irpef + e.addizionali + (m_saldo ? m_saldo->imposta : 0.0);
    fondo.contributi = e.contributi + (m_saldo ? m_saldo->inps : 0.0);
    fondo.accantonatoPrecedente = m_saldo ? m_saldo->accantonato : 0.0;
    fondo.etichettaContributi = m_stima.etichettaContributiCarta;
    // With no next deadline the three fields keep the defaults of DashboardFondo.
    if (m_stima.prossima) {
        fondo.prossimaTitolo = m_stima.prossima->titolo;
        fondo.prossimaData = m_stima.prossima->data;
        fondo.prossimaImporto = m_stima.prossima->importo;
    }
    // Reuses the card in the same way as the company view.
    m_fondo = DashboardCarte::fondoTasse(fondo, m_fondo);
    if (m_fondo && m_postoFondo->contenuto() != m_fondo)
        m_postoFondo->metti(m_fondo);

    // With other income the amounts cover the VAT activity's share alone, so the note has to say
    // so; otherwise the shorter text is enough.
    m_nota->metti(regimiInformazione(
        m_calcolo.altriRedditi > 0
            ? QStringLiteral("Gli importi sono la sola quota della tua partita IVA: gli altri redditi servono a "
                             "individuare lo scaglione, e le imposte su quelli le versa già chi te li paga. Stima con "
                             "scaglioni 23/35/43%, addizionali ~2,5% e contributi sulla tua cassa: restano fuori "
                             "detrazioni e deduzioni personali e l’IVA. Verifica col commercialista.")
            : QStringLiteral("Stima: IRPEF a scaglioni 23/35/43%, addizionali ~2,5%, contributi sulla tua cassa. "
                             "Restano fuori detrazioni e deduzioni personali e l’IVA. Verifica col commercialista.")));
}
