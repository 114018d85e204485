/*
 * Runs the first set-up of a tax profile, from an empty form to a saved ProfiloFiscale. The
 * choices write plain members and then call aggiorna, which works out from those members and the
 * field texts what is visible. Typing a full VAT number starts a register lookup that fills the
 * blank fields. Continuing waits for a signed-in user, runs the lookup if it is still due, saves
 * with one retry, offers the billing page and finally calls m_onDone. The coroutines check after a
 * wait that the screen still exists before they touch it.
 */
#include "screens/profilo/profilo_setup_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "screens/profilo/profilo_fatturazione_screen.h"
#include "screens/profilo/profilo_fiscale_comuni.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/onboarding_service.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "services/profilo/company_service.h"
#include "services/profilo/oggetto_sociale.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "codici_fiscali.h"
#include "error.h"
#include "spawn.h"

#include <QAbstractButton>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <tuple>

using namespace profilo_ui;

namespace {

// Fills a blank field from a non-empty value of the register record.
void riempiSeVuoto(QLineEdit *campo, const QString &valore)
{
    // Both conditions protect the user's input: typed text is not replaced, and a blank register
    // value does nothing. The profile page's own fill differs, as it overwrites fields on request.
    if (campo->text().trimmed().isEmpty() && !valore.trimmed().isEmpty())
        campo->setText(valore);
}

} // namespace

// The message is built from m_gruppo because the parameter has already been moved from. Members
// are initialised in declaration order, so m_gruppo must stay declared before m_what.
CoefficienteIgnoto::CoefficienteIgnoto(QString gruppo)
    : m_gruppo(std::move(gruppo)),
      m_what(
          QStringLiteral("Coefficiente di redditività sconosciuto per il gruppo \"%1\".").arg(m_gruppo).toStdString())
{
}

// Pairs the key stored in coeffKey with the label on screen. The percentages here are just text:
// the coefficient that is saved comes from the rates configuration in _costruisciProfilo. A key
// that the configuration lacks makes that method throw, so both must change together. The list is
// static, so the returned reference stays valid.
const QList<std::pair<QString, QString>> &ProfiloSetupScreen::gruppiCoefficiente()
{
    static const QList<std::pair<QString, QString>> gruppi{
        {QStringLiteral("professionisti"), QStringLiteral("Professionisti, sanità, istruzione — 78%")},
        {QStringLiteral("commercio_ristorazione"), QStringLiteral("Commercio, ristorazione, alimentari — 40%")},
        {QStringLiteral("ambulante_altri"), QStringLiteral("Commercio ambulante altri prodotti — 54%")},
        {QStringLiteral("intermediari"), QStringLiteral("Intermediari del commercio — 62%")},
        {QStringLiteral("altre_attivita"), QStringLiteral("Altre attività: ICT, manifattura, servizi — 67%")},
        {QStringLiteral("costruzioni_immobiliare"), QStringLiteral("Costruzioni e immobiliare — 86%")},
    };
    return gruppi;
}

// The order matters. The line edits come first because costruisci places them in the layouts; the
// signals are connected after it because aggiorna uses widgets that costruisci creates. The last
// call brings the page into line with the starting values.
ProfiloSetupScreen::ProfiloSetupScreen(std::function<void()> onDone, QWidget *parent)
    : QWidget(parent), m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("profiloSetupScreen"));
    setProperty("schermata", QStringLiteral("ProfiloSetupScreen"));
    ragioneSocialeCtrl = campoTesto(QStringLiteral("setupRagioneSociale"), QStringLiteral("ROSSI MARIO"), true);
    pIvaCtrl = campoTesto(QStringLiteral("setupPiva"), QStringLiteral("12345678901"));
    // An input hint only steers on-screen keyboards and does not refuse letters or spaces, which
    // is why the lookup runs the text through soloCifre.
    pIvaCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    ricercaCtrl =
        campoTesto(QStringLiteral("setupRicerca"), QStringLiteral("es. estetista, idraulico, programmatore…"));
    ricercaCtrl->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);
    indirizzoCtrl = campoTesto(QStringLiteral("setupIndirizzo"), QStringLiteral("Via Roma 1"));
    capCtrl = campoTesto(QStringLiteral("setupCap"), QStringLiteral("20100"));
    capCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    comuneCtrl = campoTesto(QStringLiteral("setupComune"), QStringLiteral("MILANO"), true);
    provinciaCtrl = campoTesto(QStringLiteral("setupProvincia"), QStringLiteral("MI"), true);
    // The limit also holds for text set from code, so a longer province from the register is cut
    // to two characters without extra handling.
    provinciaCtrl->setMaxLength(2);
    costruisci();

    connect(ricercaCtrl, &QLineEdit::textChanged, this, [this](const QString &t) {
        risultati = cercaAteco(t);
        aggiornaRisultati();
    });
    connect(pIvaCtrl, &QLineEdit::textChanged, this, [this] {
        // The refresh comes first so the card and the check-digit message follow each keystroke.
        // The lookup can be started every time because it returns at once until there are enough
        // digits.
        aggiorna();
        spawn(_riempiDaPiva(), lcProfilo(), QStringLiteral("[setup]"));
    });
    // Of the remaining fields only these two are connected, since fatturazioneVisibile reads them.
    // Nothing in aggiorna depends on postcode, town or province.
    for (QLineEdit *e : {ragioneSocialeCtrl, indirizzoCtrl})
        connect(e, &QLineEdit::textChanged, this, [this] { aggiorna(); });
    aggiorna();
}

// ---------------------------------------------------------------- the page

void ProfiloSetupScreen::costruisci()
{
    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("setupContenuto"));
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(20, 28, 20, 20);
    l->setSpacing(14);
    auto *titolo = vtTesto(QStringLiteral("Iniziamo dal tuo profilo"), vtFont(26, 800), Qt::white);
    titolo->setObjectName(QStringLiteral("setupTitolo"));
    l->addWidget(titolo);
    l->addWidget(
        vtTesto(QStringLiteral("Servono per calcolare le tue imposte. Puoi cambiarli quando vuoi dal Profilo."),
                vtFont(14), VtColors::textDim()));

    // The local variable colonna declared further down hides the helper of the same name for the
    // rest of this method, so the helper must be used before that point.
    auto *fiscale = new QWidget;
    auto *fl = colonna(fiscale);
    fl->addWidget(didascalia(QStringLiteral("Tipo soggetto")));
    fl->addWidget(_tipoSelector());
    fl->addWidget(_forfettario());
    fl->addWidget(_societaBlock());
    fl->addWidget(_cassaBlock());
    fl->addWidget(_periodicitaSelector());
    auto *cardFiscale = new GlassCard(fiscale, QMargins(18, 16, 18, 18));
    cardFiscale->setObjectName(QStringLiteral("setupFiscale"));
    l->addWidget(cardFiscale);
    l->addWidget(_bloccoFatturazione());
    l->addStretch(1);

    // Only the content scrolls. The bar is added to the outer column below it, so the continue
    // button and the save error stay in view. Both are limited to the same width of 720 and
    // therefore line up on a wide window.
    auto *scorri = vtScorrevole(new ReadableWidth(contenuto, 720));
    m_scorri = scorri;
    auto *colonna = new QWidget;
    auto *cl = new QVBoxLayout(colonna);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    cl->addWidget(scorri, 1);
    cl->addWidget(new ReadableWidth(_barra(), 720));

    auto *sfondo = new GlassBackground(new SchermoPieno(colonna));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(sfondo);
}

QWidget *ProfiloSetupScreen::_tipoSelector()
{
    return selettoreTipo(QStringLiteral("setup"), m_campi.tessereTipo, [this](TipoSoggetto tipo) { scegliTipo(tipo); });
}

// Keeping the whole struct matters here too, because aggiornaRisultati fills the result rows
// through it.
QWidget *ProfiloSetupScreen::_forfettario()
{
    m_campi.forfettario =
        bloccoForfettario(QStringLiteral("setup"), ricercaCtrl, coeffKey, startup, [this] { aggiorna(); });
    return m_campi.forfettario.blocco;
}

// Leaves an empty layout where the company name belongs. There is just one name field, and
// aggiorna moves it between this slot and the one in _campiDatiFattura.
QWidget *ProfiloSetupScreen::_societaBlock()
{
    auto *l = bloccoSocieta(m_campi, QStringLiteral("setup"), formaSocietaria, [this] { aggiorna(); });
    m_postoRagioneSocieta = new QVBoxLayout;
    m_postoRagioneSocieta->setContentsMargins(0, 0, 0, 0);
    l->addLayout(m_postoRagioneSocieta);
    l->addWidget(nota(QStringLiteral("Le società di capitali non vanno in forfettario: Vantoro stima IRES 24% + IRAP "
                                     "~3,9% sull'utile.")));
    return m_campi.bloccoSocieta;
}

// aggiorna uses the two switches and the note without checking for null, so this block must be
// built before the first refresh.
QWidget *ProfiloSetupScreen::_cassaBlock()
{
    auto *l = bloccoCassa(m_campi, QStringLiteral("setup"), [this](QString k) { scegliCassa(k); });
    aggiungiInterruttoriCassa(m_campi, l, QStringLiteral("setup"), altraTutela, riduzione35, [this] { aggiorna(); });
    m_notaOrdinario = nota(QStringLiteral("Regime ordinario: stimo IRPEF a scaglioni + addizionali + contributi "
                                          "sull'utile. L'IVA è a parte."));
    m_notaOrdinario->setObjectName(QStringLiteral("setupNotaOrdinario"));
    l->addWidget(m_notaOrdinario);
    return m_campi.bloccoCassa;
}

QWidget *ProfiloSetupScreen::_periodicitaSelector()
{
    bloccoIva(m_campi, QStringLiteral("setup"), [this](PeriodicitaIva p) { scegliPeriodicita(p); });
    return m_campi.bloccoIva;
}

// Builds a header that can be tapped and a body that opens under it. The body starts without a
// fixed state: aggiorna decides on each refresh whether it shows, which text the header carries
// and which way the arrow points.
QWidget *ProfiloSetupScreen::_bloccoFatturazione()
{
    auto *dentro = new QWidget;
    auto *l = colonna(dentro);

    auto *testata = new RigaTocco(dentro);
    testata->setObjectName(QStringLiteral("setupFatturazioneTestata"));
    auto *tl = new QHBoxLayout(testata);
    tl->setContentsMargins(2, 4, 2, 4);
    tl->setSpacing(12);
    tl->addWidget(vtEtichettaIcona(QStringLiteral("badge"), 24, VtColors::primary()), 0, Qt::AlignTop);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    testi->addWidget(vtTesto(QStringLiteral("Devi anche fare fatture?"), vtFont(15, 700), Qt::white));
    m_sottotitoloFatturazione = vtTesto(QString(), vtFont(12.5), VtColors::textDim());
    m_sottotitoloFatturazione->setObjectName(QStringLiteral("setupFatturazioneSottotitolo"));
    testi->addWidget(m_sottotitoloFatturazione);
    tl->addLayout(testi, 1);
    m_frecciaFatturazione = new QLabel;
    m_frecciaFatturazione->setFixedSize(22, 22);
    tl->addWidget(m_frecciaFatturazione, 0, Qt::AlignVCenter);
    testata->rendiTrasparenti();
    connect(testata, &QAbstractButton::clicked, this, [this] {
        // Flips what is visible, not the stored flag. If a VAT number is typed and the flag is
        // false, the card is open; a tap sets the flag to false again and the card stays open,
        // because filled-in data must not disappear from view.
        fatturazioneAperta = !fatturazioneVisibile();
        aggiorna();
        if (!fatturazioneVisibile())
            return;
        // The card opens below the fold on a short window: bring its fields up.
        QPointer<ProfiloSetupScreen> self(this);
        // The zero delay lets the event loop run first, so the body just made visible has its
        // place in the layout. Scrolling at once would work with the old geometry. The margin of
        // 24 leaves some room above and below.
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_scorri)
                self->m_scorri->ensureWidgetVisible(self->m_corpoFatturazione, 0, 24);
        });
    });
    l->addWidget(testata);

    m_corpoFatturazione = new QWidget(dentro);
    m_corpoFatturazione->setObjectName(QStringLiteral("setupFatturazioneCorpo"));
    auto *cl = new QVBoxLayout(m_corpoFatturazione);
    cl->setContentsMargins(0, 4, 0, 0);
    cl->setSpacing(10);
    cl->addWidget(didascalia(QStringLiteral("Partita IVA")));
    cl->addWidget(pIvaCtrl);
    cl->addWidget(_campiDatiFattura());
    l->addWidget(m_corpoFatturazione);

    auto *card = new GlassCard(dentro, QMargins(18, 14, 18, 16));
    card->setObjectName(QStringLiteral("setupFatturazione"));
    return card;
}

// The name slot starts empty and is filled by aggiorna. Its caption is kept as a member because it
// has to be hidden when the name moves to the company block.
QWidget *ProfiloSetupScreen::_campiDatiFattura()
{
    auto *campi = new QWidget;
    auto *l = colonna(campi);
    auto *etichettaRagione = didascalia(QStringLiteral("Ragione sociale o nome e cognome"));
    m_etichettaRagioneFattura = etichettaRagione;
    l->addWidget(etichettaRagione);
    m_postoRagioneFattura = new QVBoxLayout;
    m_postoRagioneFattura->setContentsMargins(0, 0, 0, 0);
    l->addLayout(m_postoRagioneFattura);
    l->addWidget(didascalia(QStringLiteral("Indirizzo della sede")));
    l->addWidget(indirizzoCtrl);

    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    // The stretch factors divide the row 2:4:1. A row 720 wide loses 20 to the two gaps, and the
    // other 700 become 200, 400 and 100 as long as the fields' minimum sizes allow it.
    riga->addLayout(campoInColonna(QStringLiteral("CAP"), capCtrl), 2);
    riga->addLayout(campoInColonna(QStringLiteral("Comune"), comuneCtrl), 4);
    riga->addLayout(campoInColonna(QStringLiteral("Prov."), provinciaCtrl), 1);
    l->addLayout(riga);

    // Three status lines share this place. The waiting line and the note exclude each other, while
    // the error on the check digit is independent and can appear next to either.
    m_attesaPiva = new QWidget(campi);
    m_attesaPiva->setObjectName(QStringLiteral("setupAttesaPiva"));
    auto *al = new QHBoxLayout(m_attesaPiva);
    al->setContentsMargins(0, 2, 0, 0);
    al->setSpacing(8);
    al->addWidget(new VtSpinner(14, VtColors::primary()));
    al->addWidget(vtTesto(QStringLiteral("Cerco i dati dalla partita IVA…"), vtFont(12), VtColors::textDim()), 1);
    l->addWidget(m_attesaPiva);
    m_notaPiva = vtTesto(QString(), vtFont(12), VtColors::textDim());
    m_notaPiva->setObjectName(QStringLiteral("setupNotaPiva"));
    l->addWidget(m_notaPiva);
    m_errorePiva = vtTesto(QString(), vtFont(12), VtColors::error());
    m_errorePiva->setObjectName(QStringLiteral("setupErrorePiva"));
    l->addWidget(m_errorePiva);
    return campi;
}

QWidget *ProfiloSetupScreen::_barra()
{
    auto *barra = new QWidget;
    barra->setObjectName(QStringLiteral("setupBarra"));
    auto *l = new QVBoxLayout(barra);
    l->setContentsMargins(20, 10, 20, 14);
    l->setSpacing(6);

    QPointer<ProfiloSetupScreen> self(this);
    // The strip sits in a wrapper so that aggiorna can hide message and retry button together. The
    // retry runs the same coroutine as the continue button, so both go through the same guard
    // against a second save.
    auto *errore = new QWidget(barra);
    errore->setObjectName(QStringLiteral("setupErroreSalvataggio"));
    auto *el = new QHBoxLayout(errore);
    el->setContentsMargins(0, 0, 0, 0);
    auto *riprova = vtBottone(QStringLiteral("Riprova"), VtStileBottone::contorno);
    riprova->setObjectName(QStringLiteral("setupRiprova"));
    connect(riprova, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_salvaEProsegui(), lcProfilo(), QStringLiteral("[setup]"));
    });
    auto *fascia =
        new VtFascia(vtIcon(QStringLiteral("cloud_off"), VtColors::error()),
                     QStringLiteral("Non sono riuscito a salvare il profilo. Quello che hai scritto è ancora "
                                    "qui: controlla la connessione e riprova."),
                     VtColors::error(), riprova, errore);
    el->addWidget(fascia);
    m_erroreSalvataggio = errore;
    l->addWidget(errore);

    m_continua = new VtBusyButton(QStringLiteral("Continua"), barra);
    m_continua->setObjectName(QStringLiteral("setupContinua"));
    m_continua->setProperty("vtStile", QStringLiteral("filled"));
    m_continua->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_continua, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_salvaEProsegui(), lcProfilo(), QStringLiteral("[setup]"));
    });
    l->addWidget(m_continua);
    m_esci = vtBottone(QStringLiteral("Esci"), VtStileBottone::testo, barra);
    m_esci->setObjectName(QStringLiteral("setupEsci"));
    // The slot captures nothing from the screen, since signing out only needs the service.
    connect(m_esci, &QPushButton::clicked, this,
            [] { spawn(AuthService::instance().signOut(), lcProfilo(), QStringLiteral("[setup]")); });
    l->addWidget(m_esci, 0, Qt::AlignHCenter);
    return barra;
}

// Derived on every call from the texts and the flag, so the card opens by itself when the lookup
// or the user fills one of the three fields. The flag alone decides only while all three are
// blank.
bool ProfiloSetupScreen::fatturazioneVisibile() const
{
    return !pIvaCtrl->text().trimmed().isEmpty() || !ragioneSocialeCtrl->text().trimmed().isEmpty() ||
           !indirizzoCtrl->text().trimmed().isEmpty() || fatturazioneAperta;
}

// Brings the widgets into line with the members. Changes made here can emit signals that lead back
// to this method, and m_aggiornando stops that recursion. The flag is cleared only at the end, so
// an early return added in between would block all later refreshes.
void ProfiloSetupScreen::aggiorna()
{
    if (m_aggiornando)
        return;
    m_aggiornando = true;
    const bool societa = tipoSoggetto == TipoSoggetto::societa;
    aggiornaCampiFiscali(m_campi, statoFiscale(*this));
    // The two switches take turns: altraTutela for the separate scheme and the professional funds,
    // riduzione35 for craftsmen and traders. Hiding a switch does not reset the member behind it.
    // These calls come after aggiornaCampiFiscali so that they have the last word on visibility.
    const bool tutela = cassa == CassaInps::gestioneSeparata || cassa == CassaInps::cassaProfessionale;
    m_campi.altraTutela->setVisible(tutela);
    m_campi.riduzione35->setVisible(!tutela);
    m_notaOrdinario->setVisible(tipoSoggetto == TipoSoggetto::ordinario);

    // One name field: in the company block for a company, else in the invoicing card.
    QVBoxLayout *posto = societa ? m_postoRagioneSocieta : m_postoRagioneFattura;
    // The field moves only when it is not yet in the right slot. aggiorna also runs on each letter
    // typed into it, and moving it every time would disturb the typing. A widget that changes
    // parent is hidden and loses the focus, hence show and the restored focus.
    if (ragioneSocialeCtrl->parentWidget() == nullptr || posto->indexOf(ragioneSocialeCtrl) < 0) {
        const bool aveva = ragioneSocialeCtrl->hasFocus();
        posto->addWidget(ragioneSocialeCtrl);
        ragioneSocialeCtrl->show();
        if (aveva)
            ragioneSocialeCtrl->setFocus();
    }
    ragioneSocialeCtrl->setPlaceholderText(societa ? QStringLiteral("Es. Rossi Impianti SRL")
                                                   : QStringLiteral("ROSSI MARIO"));
    m_etichettaRagioneFattura->setVisible(!societa);

    const bool aperta = fatturazioneVisibile();
    m_corpoFatturazione->setVisible(aperta);
    m_sottotitoloFatturazione->setText(
        aperta ? QStringLiteral("Partita IVA e dati della sede. Puoi lasciarli vuoti e compilarli quando ti servono.")
               : QStringLiteral("Tocca se vuoi impostarli adesso. Altrimenti si fa alla prima fattura."));
    // The arrow is drawn for the pixel ratio of the current screen, so it stays sharp on scaled
    // displays.
    m_frecciaFatturazione->setPixmap(
        vtTinta(vtIcon(aperta ? QStringLiteral("expand_less") : QStringLiteral("expand_more")), QSize(22, 22),
                VtColors::textDim(), devicePixelRatioF()));
    m_attesaPiva->setVisible(cercandoPiva);
    m_notaPiva->setVisible(!cercandoPiva && notaPiva.has_value());
    m_notaPiva->setText(notaPiva.value_or(QString()));
    // A number whose check digit is wrong would be refused at the first
    // invoice: said as soon as all its digits are typed.
    std::optional<QString> errorePiva;
    // The threshold keeps a half-typed number free of errors: ten digits show nothing, the
    // eleventh triggers the check. The result is worked out anew each time, so the message goes
    // away as soon as the number is corrected.
    if (codici_fiscali::normalizzaPartitaIva(pIvaCtrl->text()).size() >= 11)
        errorePiva = codici_fiscali::errorePartitaIva(pIvaCtrl->text());
    m_errorePiva->setVisible(errorePiva.has_value());
    m_errorePiva->setText(errorePiva.value_or(QString()));

    m_continua->setBusy(salvando);
    m_esci->setEnabled(!salvando);
    // A failure from an earlier try is hidden while a new save is running and comes back only if
    // that one fails as well.
    m_erroreSalvataggio->setVisible(salvataggioFallito && !salvando);
    // Cleared before the signal is emitted, so a slot that calls aggiorna gets a real refresh
    // instead of being turned away.
    m_aggiornando = false;
    emit cambiato();
}

// Passes no label callback, unlike the profile page, which names the fund of each row. The entry
// is taken by value for the same reason as there: the pick redraws the rows.
void ProfiloSetupScreen::aggiornaRisultati()
{
    mostraRisultati(m_campi.forfettario, QStringLiteral("setupRisultato"), risultati, {},
                    [this](AtecoVoce voce) { _pickVoce(voce); });
    emit cambiato();
}

// ---------------------------------------------------------------- choices

void ProfiloSetupScreen::scegliTipo(TipoSoggetto tipo)
{
    // Choices made for another regime are not cleared here, so they are still there when the user
    // switches back. _costruisciProfilo leaves out the company form and the VAT period where they
    // do not apply.
    tipoSoggetto = tipo;
    aggiorna();
}

void ProfiloSetupScreen::scegliPeriodicita(PeriodicitaIva periodicita)
{
    periodicitaIva = periodicita;
    aggiorna();
}

void ProfiloSetupScreen::scegliCassa(const QString &chiave)
{
    prendiCassa(*this, chiave);
    aggiorna();
}

void ProfiloSetupScreen::_pickVoce(const AtecoVoce &voce)
{
    // Takes over what the entry implies for the members of this screen. The redraw of the rows and
    // the refresh of the fields follow, because both read those members.
    prendiVoceAteco(*this, voce);
    aggiornaRisultati();
    aggiorna();
}

// ---------------------------------------------------------------- lookup and save

std::optional<QString> ProfiloSetupScreen::_vuotoNull(const QLineEdit *ctrl)
{
    // A null pointer is treated like a blank field. Surrounding spaces are removed, so "  " gives
    // nullopt and " Via Roma 1 " gives "Via Roma 1".
    const QString t = ctrl ? ctrl->text().trimmed() : QString();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Turns the state of the screen into a profile without changing anything. The coefficient is
// looked up first, and an unknown group throws before a half-filled profile exists;
// _salvaEProsegui catches that as a case of its own.
ProfiloFiscale ProfiloSetupScreen::_costruisciProfilo() const
{
    const std::optional<double> coefficiente = RatesService::instance().config().coefficientePer(coeffKey);
    if (!coefficiente)
        throw CoefficienteIgnoto(coeffKey);
    ProfiloFiscale p;
    p.tipoSoggetto = tipoSoggetto;
    p.coeffKey = coeffKey;
    p.coefficiente = *coefficiente;
    p.startup = startup;
    p.cassa = cassa;
    // The id can be left over from a fund chosen earlier, so it is saved only while a professional
    // fund is selected.
    p.cassaProfessionaleId = cassa == CassaInps::cassaProfessionale ? cassaProfessionaleId : std::nullopt;
    // This and the other fixed values below belong to questions the wizard does not ask, so they
    // are stored as not given.
    p.dataNascita = std::nullopt;
    p.aliquotaCassaId = std::nullopt;
    p.altriRedditi = 0;
    p.altraTutela = altraTutela;
    p.riduzione35 = riduzione35;
    p.formaSocietaria = tipoSoggetto == TipoSoggetto::societa ? std::optional<QString>(formaSocietaria) : std::nullopt;
    p.ragioneSociale = ragioneSocialeCtrl->text().trimmed();
    // A flat-rate profile carries no VAT period, even though the member still holds one.
    p.periodicitaIva =
        tipoSoggetto == TipoSoggetto::forfettario ? std::nullopt : std::optional<PeriodicitaIva>(periodicitaIva);
    p.ivaTrimestralePerOpzione = false;
    p.pIva = pIvaCtrl->text().trimmed();
    p.codiceAteco = codiceAteco;
    // There is no input for the tax code on this screen; _riempiDaPiva takes it from the register
    // record.
    p.codiceFiscale = codiceFiscale;
    p.indirizzo = _vuotoNull(indirizzoCtrl);
    p.cap = _vuotoNull(capCtrl);
    p.comune = _vuotoNull(comuneCtrl);
    p.provincia = _vuotoNull(provinciaCtrl);
    p.codiceDestinatario = std::nullopt;
    p.pec = std::nullopt;
    p.oggettoSociale = {};
    return p;
}

// Called on each change of the number and again before saving, so it has to decide by itself
// whether there is work. It returns at once with ten digits or fewer, while a search is running,
// or when this number was the last one searched.
QCoro::Task<void> ProfiloSetupScreen::_riempiDaPiva()
{
    QPointer<ProfiloSetupScreen> self(this);
    const QString cifre = soloCifre(pIvaCtrl->text());
    if (cifre.size() <= 10 || cercandoPiva || cifre == ultimaPivaCercata)
        co_return;
    // Number and flag are both set before the first suspension. The refresh below and any later
    // keystroke then find the search already registered and do not start a second one.
    ultimaPivaCercata = cifre;
    cercandoPiva = true;
    notaPiva.reset();
    aggiorna();

    std::optional<CompanyResult> record;
    bool fallita = false;
    try {
        record = co_await CompanyService::instance().perPiva(cifre);
    } catch (const std::exception &e) {
        // The exception is only noted here and turned into a message further down, after the check
        // that the screen still exists.
        fallita = true;
        qCWarning(lcProfilo).noquote() << "[setup] ricerca partita IVA non riuscita:" << errorText(e);
    }
    if (!self)
        co_return;
    if (fallita) {
        // Forgetting the number allows another try, for instance when the user continues. A number
        // that was looked up but not found stays remembered, since asking again would bring the
        // same answer.
        ultimaPivaCercata.clear();
        notaPiva = QStringLiteral("Non riesco a cercare i dati adesso: compilali a mano.");
    } else if (!record) {
        notaPiva = QStringLiteral("Non ho trovato i dati da questa partita IVA: compilali a mano.");
    } else {
        riempiSeVuoto(indirizzoCtrl, record->indirizzo);
        riempiSeVuoto(capCtrl, record->cap);
        riempiSeVuoto(comuneCtrl, record->comune);
        riempiSeVuoto(provinciaCtrl, record->provincia);
        // The register's tax code is taken only when none is held yet, and a blank one is ignored.
        if ((!codiceFiscale || codiceFiscale->isEmpty()) && record->codiceFiscale &&
            !record->codiceFiscale->trimmed().isEmpty())
            codiceFiscale = record->codiceFiscale;
        riempiSeVuoto(ragioneSocialeCtrl, record->ragioneSociale);
        QString nota = QStringLiteral("Dati compilati dalla partita IVA: controllali.");
        // The activities recognised in the record are only named in the note. The profile is saved
        // with an empty oggettoSociale, and the user confirms the activities later on the profile
        // page.
        const DeduzioneOggettoSociale deduzione = OggettoSocialeService::deduciDaVisura(record->raw);
        if (!deduzione.vuota()) {
            QStringList etichette;
            for (const QString &id : deduzione.ids) {
                const auto a = OggettoSocialeService::attivitaById(id);
                // An id without a matching activity is listed as it is, so nothing that was
                // recognised drops out of the note.
                if (a)
                    etichette << a->etichetta;
                else
                    etichette << id;
            }
            nota += QStringLiteral(" Attività riconosciute: ") + etichette.join(QStringLiteral(", ")) +
                    QStringLiteral(". Le confermi in Profilo, sezione \"Le tue attività\".");
        }
        notaPiva = nota;
    }
    cercandoPiva = false;
    aggiorna();
}

// Not local to the coroutine below: its frame holds one, and a frame built in
// a unity batch may not hold a type without linkage.
namespace detail_profilo_setup_screen {
enum class Esito { salvato, coefficiente, errore };
} // namespace detail_profilo_setup_screen

QCoro::Task<void> ProfiloSetupScreen::_salvaEProsegui()
{
    // The continue and retry buttons both lead here, and this check keeps a second click from
    // starting a parallel save.
    if (salvando)
        co_return;
    QPointer<ProfiloSetupScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    salvando = true;
    salvataggioFallito = false;
    aggiorna();

    // A sign-up may not have reached the client yet.
    for (int i = 0;; ++i) {
        bool presente = true;
        try {
            presente = AuthService::instance().currentUser().has_value();
        } catch (const std::exception &) {
            presente = true; // an error while looking ends the wait
        }
        // The wait is limited. If kAttesaUtenteVolte were 3, the user would be looked up four
        // times with three pauses in between, and then the save would be tried regardless.
        if (presente || i >= kAttesaUtenteVolte)
            break;
        co_await Clock::delay(kAttesaUtenteMs);
        if (!self)
            co_return;
    }

    // Gives a number whose search failed one more chance before the profile is built, so that the
    // fields it fills are part of the save. It costs nothing when the number has already been
    // searched.
    co_await _riempiDaPiva();
    if (!self)
        co_return;

    using detail_profilo_setup_screen::Esito;
    Esito esito = Esito::errore;
    // The first attempt runs at once, the second after kAttesaRiprovaMs, and only after an
    // ordinary error. Success ends the loop, and so does an unknown coefficient, because the same
    // key would fail again.
    for (int tentativo = 0; tentativo < 2; ++tentativo) {
        if (tentativo == 1) {
            co_await Clock::delay(kAttesaRiprovaMs);
            if (!self)
                co_return;
        }
        try {
            // Built inside the try because it can throw, and built again for each attempt so that
            // the second one uses what the fields hold after the pause.
            const ProfiloFiscale profilo = _costruisciProfilo();
            co_await ProfiloService::instance().save(profilo);
            esito = Esito::salvato;
        } catch (const CoefficienteIgnoto &) {
            esito = Esito::coefficiente;
        } catch (const std::exception &e) {
            esito = Esito::errore;
            qCWarning(lcProfilo).noquote()
                << "[setup] profilo non salvato, tentativo" << (tentativo + 1) << ":" << errorText(e);
        }
        if (!self)
            co_return;
        if (esito != Esito::errore)
            break;
    }

    if (esito == Esito::salvato) {
        // The billing page is offered only once the profile is stored. The user may spend any
        // length of time there, so the screen is checked again before m_onDone.
        co_await _passoFatturazione();
        if (!self)
            co_return;
        // The callback can close and delete this screen. That is why self is tested once more
        // below, before salvando is written.
        if (m_onDone)
            m_onDone();
    } else if (esito == Esito::coefficiente) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Riseleziona il tipo di attività: quella scelta non ha un coefficiente "
                                             "valido."),
                              5000);
    } else {
        // Nothing was saved: the gate would only show a fresh, empty wizard.
        salvataggioFallito = true;
    }
    if (!self)
        co_return;
    // Reached after success, a rejected coefficient and a failed save alike, so the buttons work
    // again in every case. The exits above skip it only when the screen no longer exists.
    salvando = false;
    aggiorna();
}

// Without a navigator there is nowhere to show the page, so the step ends without marking it as
// offered.
QCoro::Task<void> ProfiloSetupScreen::_passoFatturazione()
{
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        co_return;
    // The page's constructor wants the closing callback before the page itself exists. The
    // callback therefore captures a shared holder that is filled right afterwards, and the
    // QPointer inside reads as null if the page has been deleted.
    auto pagina = std::make_shared<QPointer<QWidget>>();
    auto *schermo = new ProfiloFatturazioneScreen([pagina] {
        if (*pagina)
            if (auto *n = VtNavigator::of(*pagina))
                n->popPage(*pagina);
    });
    *pagina = schermo;
    co_await nav->push(schermo);
    // The billing page was just offered: the start-up gate must not offer it again.
    try {
        // A failure here is only logged, because the profile is already saved and the wizard can
        // finish. Nothing after the push uses a member of the screen, so this method needs no
        // guard pointer; the caller makes that check.
        co_await OnboardingService::instance().segnaFatturazioneGuidata();
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << "[setup] profilo di fatturazione guidato non segnato:" << e.what();
    }
}
