// The profile page: its state, its loading, the page in order, the tools,
// the two switches, the save and the account actions' buttons. The cards
// live in profilo_screen_fiscale.cpp, profilo_screen_emittente.cpp and
// profilo_screen_attivita.cpp; the actions in profilo_screen_azioni.cpp.
#include "screens/profilo/profilo_screen.h"
#include "screens/profilo/assistente_impostazioni_screen.h"
#include "screens/profilo/server_condiviso_screen.h"
#include "utils/data_italiana.h"

#include "screens/comuni/account_header.h"
#include "screens/comuni/intro_slides_screen.h"
#include "screens/profilo/logo_aziendale.h"
#include "screens/profilo/profilo_comuni.h"
#include "screens/profilo/profilo_setup_screen.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/biometric_service.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "services/profilo/ai_consent_service.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/errore_caricamento.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"
#include "widgets/vt_uscita.h"

#include "clock.h"
#include "codici_fiscali.h"
#include "error.h"
#include "spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace profilo_ui;

namespace {

// A centred text button of the bottom actions.
QPushButton *bottoneTesto(const QString &nome, const QString &etichetta, const QString &nomeIcona, bool rosso = false)
{
    auto *b = vtBottone(etichetta, rosso ? VtStileBottone::pericolo : VtStileBottone::testo);
    b->setObjectName(nome);
    b->setIcon(vtIcon(nomeIcona, rosso ? VtColors::error() : VtColors::textDim()));
    return b;
}

} // namespace

namespace {

// Answers whether the page may be left. A page already destroyed or without changes may go without
// a question.
QCoro::Task<bool> confermaUscitaProfilo(QPointer<ProfiloScreen> profilo)
{
    if (!profilo || !profilo->haModifiche())
        co_return true;
    auto *d = new VtDialog(profilo, QStringLiteral("Uscire senza salvare?"));
    d->setObjectName(QStringLiteral("profiloUscita"));
    d->setTesto(QStringLiteral("Hai modificato il profilo ma non l'hai salvato: se esci le modifiche vanno perse."));
    d->aggiungiAzione(QStringLiteral("Resta"), QVariant(false), VtStileBottone::testo, QStringLiteral("uscitaResta"));
    d->aggiungiAzione(QStringLiteral("Esci senza salvare"), QVariant(true), VtStileBottone::pericolo,
                      QStringLiteral("uscitaEsci"));
    const QVariant scelta = co_await d->run();
    // An invalid QVariant reads as false, so an answer without a value counts as staying on the
    // page.
    co_return scelta.toBool();
}

} // namespace

// The order matters: the fields come first, then _pagina() makes the widgets that aggiorna()
// dereferences, such as m_salva and m_cardBlocco, and only then are the signals connected and the
// first refresh run. The loads start last, when there is a complete page for their results to land
// on.
ProfiloScreen::ProfiloScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profiloScreen"));
    ragioneSocialeCtrl = campoTesto(QStringLiteral("profiloRagioneSociale"), QStringLiteral("ROSSI MARIO"));
    ragioneSocialeCtrl->setInputMethodHints(Qt::ImhUppercaseOnly);
    pIvaCtrl = campoTesto(QStringLiteral("profiloPiva"), QStringLiteral("12345678901"));
    pIvaCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    altriRedditiCtrl = campoTesto(QStringLiteral("profiloAltriRedditi"), QStringLiteral("Es. 52000"));
    altriRedditiCtrl->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    codiceFiscaleCtrl = campoTesto(QStringLiteral("profiloCodiceFiscale"), QStringLiteral("RSSMRA80A01H501U"));
    codiceFiscaleCtrl->setInputMethodHints(Qt::ImhUppercaseOnly);
    indirizzoCtrl = campoTesto(QStringLiteral("profiloIndirizzo"), QStringLiteral("Via Roma 1"));
    capCtrl = campoTesto(QStringLiteral("profiloCap"), QStringLiteral("20100"));
    capCtrl->setInputMethodHints(Qt::ImhDigitsOnly);
    comuneCtrl = campoTesto(QStringLiteral("profiloComune"), QStringLiteral("MILANO"));
    comuneCtrl->setInputMethodHints(Qt::ImhUppercaseOnly);
    provinciaCtrl = campoTesto(QStringLiteral("profiloProvincia"), QStringLiteral("MI"));
    provinciaCtrl->setInputMethodHints(Qt::ImhUppercaseOnly);
    provinciaCtrl->setMaxLength(2);
    ricercaCtrl =
        campoTesto(QStringLiteral("profiloRicerca"), QStringLiteral("es. estetista, idraulico, programmatore…"));
    ricercaCtrl->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);

    // The shell's heading names the sidebar entry; the page's own kicker and
    // title follow the account header.
    auto *testata = new VtTestataPagina(QStringLiteral("Profilo"));
    testata->setObjectName(QStringLiteral("profiloTestata"));
    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("profiloCorpo"));
    // One of waiting, error and page is shown; a hidden one takes no room
    // (a stacked layout would size the short ones to the long page).
    m_pila = new QVBoxLayout(corpo);
    // The page's frame already gives the margins, so the column adds none around whichever view is
    // shown.
    m_pila->setContentsMargins(0, 0, 0, 0);

    m_attesa = new QWidget;
    m_attesa->setObjectName(QStringLiteral("profiloAttesa"));
    auto *al = new QVBoxLayout(m_attesa);
    al->setContentsMargins(0, 120, 0, 0);
    al->addWidget(new VtSpinner(36, VtColors::primary()), 0, Qt::AlignHCenter);
    auto *attesaTesto = vtTesto(QStringLiteral("Caricamento del profilo…"), vtFont(14), VtColors::textDim());
    attesaTesto->setAlignment(Qt::AlignHCenter);
    al->addWidget(attesaTesto);
    m_pila->addWidget(m_attesa);

    m_pagina = _pagina();
    m_pila->addWidget(m_pagina);
    vtCorniceSchermata(this, testata, corpo);

    // prendiVoceAteco empties this field under a QSignalBlocker, so taking over a profession does
    // not come back here as a new search.
    connect(ricercaCtrl, &QLineEdit::textChanged, this, [this](const QString &t) { _onSearch(t); });
    // The issuer fields redraw the status strip as the user types.
    for (QLineEdit *e : {ragioneSocialeCtrl, pIvaCtrl, codiceFiscaleCtrl, indirizzoCtrl, capCtrl, comuneCtrl,
                         provinciaCtrl, altriRedditiCtrl})
        connect(e, &QLineEdit::textChanged, this, [this] { aggiorna(); });

    mostraStato();
    aggiorna();
    // The three loads run independently and each redraws the page when its answer arrives, so a
    // slow profile does not hold back the two switches.
    spawn(_caricaBiometria(), lcProfilo());
    spawn(_caricaConsenso(), lcProfilo());
    spawn(_caricaProfilo(), lcProfilo());
    // Opened as a page (from the editor), its back arrow asks before the
    // changes are thrown away.
    QPointer<ProfiloScreen> guardato(this);
    // The guard holds a QPointer because it can be called when the page is already going away;
    // confermaUscitaProfilo tests it before use.
    vtProteggiUscita(this, [guardato] { return confermaUscitaProfilo(guardato); });
}

// The signature is the map that a save would store, not a flag raised by edits. Typing a letter
// and deleting it again therefore leaves no change, and neither does a trailing space, which
// _costruisciProfilo trims. Values that the chosen subject type does not store, such as the legal
// form of an ordinario, do not count either.
QVariantMap ProfiloScreen::_firmaProfilo() const
{
    try {
        // Building the profile can throw, for an unknown coefficient or an unreadable amount. This
        // is called from a plain comparison, so the exception must stop here.
        return _costruisciProfilo().toMap();
    } catch (...) {
        // Not readable as a profile (other income not a number): a change.
        return {{QStringLiteral("altriRedditi"), altriRedditiCtrl->text()}};
    }
}

bool ProfiloScreen::haModifiche() const
{
    // While the profile is unread there is nothing of the user's to lose, so the waiting and error
    // views can be left without a question.
    return caricato && _firmaProfilo() != m_firmaSalvata;
}

// ---------------------------------------------------------------- loading

QCoro::Task<void> ProfiloScreen::_caricaBiometria()
{
    // The page can be destroyed during any of the three waits. The answers therefore stay in
    // locals, and the fields are written together only after self has been tested.
    QPointer<ProfiloScreen> self(this);
    BiometricService &bio = BiometricService::instance();
    const bool disponibile = co_await bio.disponibile();
    const bool attivo = co_await bio.lockAttivo();
    const QString etichetta = co_await bio.etichetta();
    if (!self)
        co_return;
    biometriaDisponibile = disponibile;
    bloccoApp = attivo;
    etichettaBiometria = etichetta;
    aggiorna();
}

QCoro::Task<void> ProfiloScreen::_caricaConsenso()
{
    QPointer<ProfiloScreen> self(this);
    const bool concesso = co_await AiConsentService::instance().giaConcesso();
    if (!self)
        co_return;
    // The stored consent sets the switch; until this answer arrives it shows the field's starting
    // value.
    consensoAi = concesso;
    aggiorna();
}

// Reads the stored profile and opens the page on it. Once a read has succeeded, further calls
// return at once. Attempts may overlap: a success of any of them is accepted as long as the page
// is not open yet, while an error counts only if it comes from the latest attempt.
QCoro::Task<void> ProfiloScreen::_caricaProfilo()
{
    if (caricato)
        co_return;
    QPointer<ProfiloScreen> self(this);
    // Each "Riprova" is a new attempt: the older one's time-out no longer counts.
    const int tentativo = ++m_tentativo;
    erroreCaricamento.reset();
    mostraStato();
    // Spawned and not awaited, so the time limit runs beside the read. It does not cancel the
    // read: a profile that arrives after the time-out still replaces the error view with the page.
    spawn(_scadenzaCaricamento(tentativo), lcProfilo());

    std::optional<ProfiloFiscale> profilo;
    try {
        profilo = co_await ProfiloService::instance().loadOrThrow();
    } catch (const std::exception &e) {
        const QString testoErrore = userErrorText(e);
        qCWarning(lcProfilo).noquote() << "profilo non letto:" << testoErrore;
        // If attempt 1 fails while attempt 2 is running, m_tentativo is 2 and tentativo is 1: the
        // failure is logged but does not cover the wait of the newer attempt.
        if (!self || self->caricato || self->m_tentativo != tentativo)
            co_return;
        erroreCaricamento = testoErrore;
        mostraStato();
        co_return;
    }
    // A profile that arrives after the page was shown (an older attempt)
    // never replaces what the user is editing.
    if (!self || self->caricato)
        co_return;
    // With no stored profile the page still opens, on the starting values of its fields, so that a
    // first one can be written.
    if (profilo)
        _applicaProfilo(*profilo);
    caricato = true;
    // Taken from the page after it was filled, not from the profile read. Defaults and number
    // formatting applied on the way in are then part of the reference and do not look like edits
    // of the user.
    m_firmaSalvata = _firmaProfilo();
    erroreCaricamento.reset();
    mostraStato();
    aggiorna();
}

// Turns a wait that lasts too long into the error view with its retry. It belongs to one attempt,
// whose number it carries through the delay.
QCoro::Task<void> ProfiloScreen::_scadenzaCaricamento(int tentativo)
{
    QPointer<ProfiloScreen> self(this);
    co_await Clock::delay(kAttesaProfiloMs);
    // self is tested first because the other names are members of a page that may be gone. After
    // that, nothing happens if the profile has arrived, a newer attempt has begun or this one has
    // already shown its own error.
    if (!self || caricato || m_tentativo != tentativo || erroreCaricamento)
        co_return;
    erroreCaricamento =
        QStringLiteral("TimeoutException: il profilo non è arrivato entro %1 secondi").arg(kAttesaProfiloMs / 1000);
    mostraStato();
}

// Copies a stored profile onto the page's fields and state. It does not redraw: _caricaProfilo
// calls aggiorna() once everything is in place.
void ProfiloScreen::_applicaProfilo(const ProfiloFiscale &p)
{
    const auto metti = [](QLineEdit *e, const std::optional<QString> &v) {
        // Without the blocker each setText would run aggiorna() on a state that is half old and
        // half new.
        const QSignalBlocker b(e);
        e->setText(v.value_or(QString()));
    };
    tipoSoggetto = p.tipoSoggetto;
    // The legal form and the VAT period are stored only for the subject types that use them. For
    // the others they come back empty, and these defaults give the controls a value in case the
    // user changes type.
    formaSocietaria = p.formaSocietaria.value_or(QStringLiteral("SRL"));
    periodicitaIva = p.periodicitaIva.value_or(PeriodicitaIva::trimestrale);
    metti(ragioneSocialeCtrl, p.ragioneSociale);
    metti(pIvaCtrl, p.pIva);
    metti(codiceFiscaleCtrl, p.codiceFiscale);
    metti(indirizzoCtrl, p.indirizzo);
    metti(capCtrl, p.cap);
    metti(comuneCtrl, p.comune);
    metti(provinciaCtrl, p.provincia);
    {
        const QSignalBlocker b(altriRedditiCtrl);
        const double v = p.altriRedditi;
        // Zero, negative and non-finite amounts leave the field empty. A whole amount is written
        // without decimals and any other with two: 52000 gives "52000", while 52000.5 differs from
        // its floor and gives "52000.50".
        if (v > 0 && std::isfinite(v))
            altriRedditiCtrl->setText(v == std::floor(v) ? QString::number(v, 'f', 0) : QString::number(v, 'f', 2));
        else
            altriRedditiCtrl->clear();
    }
    oggettoSociale = p.oggettoSociale;
    coeffKey = p.coeffKey;
    startup = p.startup;
    cassa = p.cassa;
    cassaProfessionaleId = p.cassaProfessionaleId;
    dataNascita = p.dataNascita;
    aliquotaCassaId = p.aliquotaCassaId;
    altraTutela = p.altraTutela;
    riduzione35 = p.riduzione35;
    ivaTrimestralePerOpzione = p.ivaTrimestralePerOpzione;
    codiceAteco = p.codiceAteco;
    // The label of a profession picked in the search is not part of the profile, so after a read
    // none is set and the stored coeffKey stands alone.
    voceImpostata.reset();
}

// Shows one of three views: the page once the profile has been read, otherwise the error if there
// is one, otherwise the wait. It must be called after every change of caricato or
// erroreCaricamento, since nothing else switches the views.
void ProfiloScreen::mostraStato()
{
    const bool errore = !caricato && erroreCaricamento.has_value();
    if (errore) {
        // The error text is given when the view is constructed, so a new error needs a new view.
        // The old one is hidden at once because deleteLater leaves it in the column until the
        // event loop runs, and for that time both would be seen.
        if (m_errore) {
            m_errore->hide();
            m_errore->deleteLater();
        }
        QPointer<ProfiloScreen> self(this);
        auto *e = new ErroreCaricamento(
            QStringLiteral("Non riesco a leggere il tuo profilo"),
            QStringLiteral("Controlla la connessione e riprova: il profilo salvato non è stato toccato."),
            *erroreCaricamento, [self] {
                // A retry goes through the whole of _caricaProfilo again, with a new attempt
                // number and a new time limit.
                if (self)
                    spawn(self->_caricaProfilo(), lcProfilo());
            });
        e->setObjectName(QStringLiteral("profiloErrore"));
        m_errore = e;
        m_pila->addWidget(e);
    } else if (m_errore) {
        // The view is only hidden here, not destroyed: the click on its own retry button leads to
        // this point while that button's handler is still running.
        m_errore->hide();
    }
    m_attesa->setVisible(!caricato && !errore);
    m_pagina->setVisible(caricato);
}

// ---------------------------------------------------------------- the page

QWidget *ProfiloScreen::_pagina()
{
    // Builds the whole page once, before the profile is known; mostraStato keeps it hidden until
    // then. The changing parts are kept in members for aggiorna() to update.
    auto *pagina = new QWidget;
    pagina->setObjectName(QStringLiteral("profiloPagina"));
    auto *l = new QVBoxLayout(pagina);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);

    auto *header = new GlassCard(new AccountHeader, QMargins(16, 14, 16, 14));
    header->setObjectName(QStringLiteral("profiloAccount"));
    l->addWidget(header);

    auto *titoli = new QVBoxLayout;
    titoli->setSpacing(4);
    titoli->addWidget(new VtOcchiello(QStringLiteral("Il tuo profilo")));
    auto *titolo = vtTesto(QStringLiteral("Profilo fiscale"), vtFont(26, 800), Qt::white);
    titolo->setObjectName(QStringLiteral("profiloTitolo"));
    titoli->addWidget(titolo);
    l->addLayout(titoli);

    // A column of its own marks the place of the tools, so aggiornaStrumenti can replace the group
    // without knowing its position among the cards.
    m_postoStrumenti = new QVBoxLayout;
    m_postoStrumenti->setContentsMargins(0, 0, 0, 0);
    l->addLayout(m_postoStrumenti);
    aggiornaStrumenti();

    l->addWidget(_cardFiscale());
    l->addWidget(_cardEmittente());
    l->addWidget(_cardAttivita());
    // Kept in a member because aggiorna() hides the whole card on a device without biometrics.
    m_cardBlocco = _cardBlocco();
    l->addWidget(m_cardBlocco);
    l->addWidget(_cardConsensoAi());

    QPointer<ProfiloScreen> self(this);
    m_salva = new VtBusyButton(QStringLiteral("SALVA PROFILO"));
    m_salva->setObjectName(QStringLiteral("profiloSalva"));
    m_salva->setProperty("vtStile", QStringLiteral("filled"));
    m_salva->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_salva, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_save(), lcProfilo());
    });
    l->addWidget(m_salva);
    l->addWidget(_azioniFinali());
    return pagina;
}

// Rebuilds the tools only when the state of the document reading has changed. aggiorna() calls
// this at each keystroke in the issuer fields, and without the test the group would be thrown away
// and made again every time.
void ProfiloScreen::aggiornaStrumenti()
{
    if (m_strumenti && m_strumenti->property("leggendo").toBool() == leggendoVisura)
        return;
    if (m_strumenti) {
        m_strumenti->hide();
        m_strumenti->deleteLater();
    }
    m_strumenti = _strumenti();
    // Records the state the group was built for, which the next call compares with leggendoVisura.
    m_strumenti->setProperty("leggendo", leggendoVisura);
    m_postoStrumenti->addWidget(m_strumenti);
}

QWidget *ProfiloScreen::_strumenti()
{
    QPointer<ProfiloScreen> self(this);
    // Takes a function that creates the page rather than the page itself, so each page is made
    // when its row is clicked and not together with the profile. The row's action checks self
    // first, since the profile is the parent the new page opens from.
    const auto pagina = [self](const QString &titolo, QWidget *(*crea)()) {
        return [self, titolo, crea] {
            if (self)
                spawn(openVtPage(self, titolo, crea()), lcProfilo());
        };
    };
    QList<QWidget *> voci;
    auto *bilancio = new VtVoce(vtIcon(QStringLiteral("description")), QStringLiteral("Bilancio"),
                                QStringLiteral("Ricavi e costi dell'anno, letti dai tuoi documenti."),
                                pagina(QStringLiteral("Bilancio"), &Schermate::bilancio));
    bilancio->setObjectName(QStringLiteral("profiloBilancio"));
    voci << bilancio;
    auto *commercialista = new VtVoce(vtIcon(QStringLiteral("support_agent")), QStringLiteral("Commercialista"),
                                      QStringLiteral("Invita il tuo commercialista e scrivigli da qui."),
                                      pagina(QStringLiteral("Commercialista"), &Schermate::commercialista));
    commercialista->setObjectName(QStringLiteral("profiloCommercialista"));
    voci << commercialista;
    auto *report = new VtVoce(vtIcon(QStringLiteral("picture_as_pdf")), QStringLiteral("Report per il commercialista"),
                              QStringLiteral("Un PDF con incassi, fatture e versamenti dell'anno."), [self] {
                                  if (self)
                                      spawn(self->_generaReport(), lcProfilo());
                              });
    report->setObjectName(QStringLiteral("profiloReport"));
    voci << report;
    auto *logo = new VtVoce(
        vtIcon(QStringLiteral("image")), QStringLiteral("Logo sui documenti"),
        QStringLiteral("Il tuo logo in testata su fatture e preventivi."), [self] {
            if (self)
                spawn(openVtPage(self, QStringLiteral("Logo sui documenti"), new LogoAziendalePagina), lcProfilo());
        });
    logo->setObjectName(QStringLiteral("profiloLogo"));
    voci << logo;
    // The unary plus turns a lambda without captures into the plain function pointer that pagina
    // expects.
    auto *server =
        new VtVoce(vtIcon(QStringLiteral("cloud_sync")), QStringLiteral("Server condiviso"),
                   QStringLiteral("Gli stessi dati su più computer, o solo su questo."),
                   pagina(
                       QStringLiteral("Server condiviso"), +[]() -> QWidget * { return new ServerCondivisoScreen; }));
    server->setObjectName(QStringLiteral("profiloServerCondiviso"));
    voci << server;
    auto *assistente = new VtVoce(
        vtIcon(QStringLiteral("auto_awesome")), QStringLiteral("Assistente fiscale"),
        QStringLiteral("Il servizio di chat a cui l'assistente fa le domande."),
        pagina(
            QStringLiteral("Assistente fiscale"), +[]() -> QWidget * { return new AssistenteImpostazioniScreen; }));
    assistente->setObjectName(QStringLiteral("profiloAssistente"));
    voci << assistente;
    // While a document is being read the row gets an empty action and a spinner, so a second
    // reading cannot be started from it. Both are fixed at construction, which is why
    // aggiornaStrumenti rebuilds the group instead of updating it.
    VtAzione leggi;
    QWidget *attesa = nullptr;
    if (leggendoVisura) {
        attesa = new VtSpinner(18, VtColors::primary());
    } else {
        leggi = [self] {
            if (self)
                spawn(self->_caricaVisura(), lcProfilo());
        };
    }
    auto *visura =
        new VtVoce(vtIcon(QStringLiteral("document_scanner")), QStringLiteral("Carica visura o certificato P.IVA"),
                   leggendoVisura ? QStringLiteral("Sto leggendo il documento…")
                                  : QStringLiteral("Foto o PDF: compilo io i campi che trovo."),
                   leggi, attesa);
    visura->setObjectName(QStringLiteral("profiloVisura"));
    voci << visura;
    auto *gruppo = new VtGruppo(QStringLiteral("Strumenti"), voci);
    gruppo->setObjectName(QStringLiteral("profiloStrumenti"));
    return gruppo;
}

// The switch is made without texts because they contain the name of the biometric method, known
// only after _caricaBiometria. aggiorna() writes them.
QWidget *ProfiloScreen::_cardBlocco()
{
    auto *dentro = new QWidget;
    auto *l = new QHBoxLayout(dentro);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(vtEtichettaIcona(QStringLiteral("lock"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    QPointer<ProfiloScreen> self(this);
    // The request is the opposite of bloccoApp at the time of the click, not of the value the page
    // was built with.
    auto *sw = new Interruttore(QString(), QString(), [self] {
        if (self)
            spawn(self->_cambiaBlocco(!self->bloccoApp), lcProfilo());
    });
    sw->setObjectName(QStringLiteral("profiloBloccoApp"));
    m_bloccoSwitch = sw;
    l->addWidget(sw, 1);
    auto *card = new GlassCard(dentro, QMargins(16, 10, 16, 10));
    card->setObjectName(QStringLiteral("profiloCardBlocco"));
    return card;
}

QWidget *ProfiloScreen::_cardConsensoAi()
{
    auto *dentro = new QWidget;
    auto *l = new QHBoxLayout(dentro);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(vtEtichettaIcona(QStringLiteral("auto_awesome"), 22, VtColors::primary()), 0, Qt::AlignVCenter);
    QPointer<ProfiloScreen> self(this);
    // Works like the lock switch: the click asks _cambiaConsensoAi for the opposite of consensoAi,
    // and that method decides what the field becomes.
    auto *sw = new Interruttore(QStringLiteral("Funzioni con intelligenza artificiale"),
                                QStringLiteral("Consenti l’invio delle tue domande al servizio che imposti in "
                                               "Assistente fiscale. Puoi revocare quando vuoi."),
                                [self] {
                                    if (self)
                                        spawn(self->_cambiaConsensoAi(!self->consensoAi), lcProfilo());
                                });
    sw->setObjectName(QStringLiteral("profiloConsensoAi"));
    m_consensoSwitch = sw;
    l->addWidget(sw, 1);
    auto *card = new GlassCard(dentro, QMargins(16, 10, 16, 10));
    card->setObjectName(QStringLiteral("profiloCardConsensoAi"));
    return card;
}

QWidget *ProfiloScreen::_azioniFinali()
{
    auto *blocco = new QWidget;
    auto *l = new QVBoxLayout(blocco);
    l->setContentsMargins(0, 4, 0, 8);
    l->setSpacing(4);
    QPointer<ProfiloScreen> self(this);

    auto *tutorial = bottoneTesto(QStringLiteral("profiloTutorial"), QStringLiteral("Rivedi il tutorial"),
                                  QStringLiteral("slideshow"));
    connect(tutorial, &QPushButton::clicked, this, [self] {
        // The navigator is looked up at the click, because while this block is being built the
        // page is not yet inside one.
        VtNavigator *nav = self ? VtNavigator::of(self) : nullptr;
        if (!nav)
            return;
        // The closing callback needs the intro page, which does not exist until its constructor
        // returns. The shared holder is captured empty and filled just after. It contains a
        // QPointer, so it neither keeps the page alive nor dangles once the page is destroyed.
        auto pagina = std::make_shared<QPointer<QWidget>>();
        auto *intro = new IntroSlidesScreen([pagina] {
            if (*pagina)
                if (auto *n = VtNavigator::of(*pagina))
                    n->popPage(*pagina);
        });
        *pagina = intro;
        spawn(nav->push(intro), lcProfilo());
    });
    l->addWidget(tutorial, 0, Qt::AlignHCenter);

    auto *password = bottoneTesto(QStringLiteral("profiloCambiaPassword"), QStringLiteral("Cambia password"),
                                  QStringLiteral("lock_reset"));
    connect(password, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_cambiaPassword(), lcProfilo());
    });
    l->addWidget(password, 0, Qt::AlignHCenter);

    auto *esci = bottoneTesto(QStringLiteral("profiloEsci"), QStringLiteral("Esci"), QStringLiteral("logout"), true);
    // No self is needed here: the sign-out belongs to the service and does not use the page.
    connect(esci, &QPushButton::clicked, this, [] { spawn(AuthService::instance().signOut(), lcProfilo()); });
    l->addWidget(esci, 0, Qt::AlignHCenter);

    auto *elimina = new QPushButton(QStringLiteral("Elimina account"));
    elimina->setObjectName(QStringLiteral("profiloEliminaAccount"));
    elimina->setFlat(true);
    elimina->setCursor(Qt::PointingHandCursor);
    elimina->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; "
                                          "background: transparent; font-size: 12px; }")
                               .arg(VtColors::css(VtColors::textMut())));
    connect(elimina, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_eliminaAccount(), lcProfilo());
    });
    l->addWidget(elimina, 0, Qt::AlignHCenter);
    return blocco;
}

// ---------------------------------------------------------------- the switches

QCoro::Task<void> ProfiloScreen::_cambiaBlocco(bool on)
{
    QPointer<ProfiloScreen> self(this);
    // Fetched before the wait, while the page certainly exists, and held in a QPointer because it
    // too can be destroyed in the meantime.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        // The setting is changed first and bloccoApp follows only on success, so after a failure
        // the field still says what was in force before.
        co_await BiometricService::instance().setLock(on);
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << "blocco non cambiato:" << errorText(e);
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Impossibile cambiare il blocco. Riprova. (") + userErrorText(e) +
                              QLatin1Char(')'));
        co_return;
    }
    if (!self)
        co_return;
    bloccoApp = on;
    aggiorna();
}

QCoro::Task<void> ProfiloScreen::_cambiaConsensoAi(bool on)
{
    // Turning the consent on takes two steps, a configured service and then the user's agreement;
    // turning it off is a single revocation. Each wait is followed by a test of self before the
    // page is touched.
    QPointer<ProfiloScreen> self(this);
    if (on) {
        const std::optional<QString> servizio = co_await AiConsentService::instance().servizioConfigurato();
        if (!self)
            co_return;
        if (!servizio) {
            // Nothing to send anything to: nothing to agree to.
            if (auto *msg = VtMessenger::of(self))
                msg->showSnackBar(QStringLiteral("L'assistente fiscale non è configurato su questa installazione: "
                                                 "impostalo in Profilo › Assistente fiscale."));
            consensoAi = false;
            aggiorna();
            co_return;
        }
        const bool dato = co_await AiConsentService::instance().assicuraConsenso(this);
        if (!self)
            co_return;
        // The answer is stored and not the requested value, because the user can refuse: on is
        // true here while dato may be false.
        consensoAi = dato;
        aggiorna();
        co_return;
    }
    try {
        // If the revocation fails, the catch returns before consensoAi is changed, so the consent
        // goes on being shown as given.
        co_await AiConsentService::instance().revoca();
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << "consenso non revocato:" << errorText(e);
        if (self)
            if (auto *msg = VtMessenger::of(self))
                msg->showSnackBar(QStringLiteral("Impossibile revocare il consenso. Riprova. (") + userErrorText(e) +
                                  QLatin1Char(')'));
        co_return;
    }
    if (!self)
        co_return;
    consensoAi = false;
    aggiorna();
}

// ---------------------------------------------------------------- refresh

void ProfiloScreen::aggiorna()
{
    // Redraws everything from the page's state. Setting a widget can emit signals that lead back
    // here, and the flag makes such a nested call return at once instead of recursing. The flag is
    // cleared at the end, so the body must not return early.
    if (m_aggiornando)
        return;
    m_aggiornando = true;
    const bool forfettario = tipoSoggetto == TipoSoggetto::forfettario;

    // Tools and switches.
    aggiornaStrumenti();
    m_cardBlocco->setVisible(biometriaDisponibile);
    // m_bloccoSwitch is declared with a more general type; the cast relies on _cardBlocco having
    // put an Interruttore there.
    auto *blocco = static_cast<Interruttore *>(m_bloccoSwitch);
    blocco->setTitolo(QStringLiteral("Blocco con ") + etichettaBiometria);
    blocco->setSottotitolo(QStringLiteral("Richiede ") + etichettaBiometria +
                               QStringLiteral(" o codice ogni volta che apri l’app"),
                           VtColors::textMut());
    blocco->setAcceso(bloccoApp);
    static_cast<Interruttore *>(m_consensoSwitch)->setAcceso(consensoAi);

    // Fiscal card.
    m_fasciaVisura->setVisible(!modificheVisura.isEmpty());
    m_fasciaVisura->setTesto(QStringLiteral("Dalla visura ho cambiato: ") + modificheVisura.join(QStringLiteral("; ")) +
                             QStringLiteral(". Controlla e salva il profilo."));
    // The shared fields are refreshed first, and the fund they answer drives the birth date, rate
    // and switch parts below.
    const std::optional<CassaProfessionale> fondo = aggiornaCampiFiscali(m_campi, statoFiscale(*this));
    // The divider belongs to this page and has no place in CampiFiscali, so it is looked up by
    // object name. Renaming it where it is created would silently stop this line from working.
    if (auto *d = m_campi.bloccoCassa->findChild<QWidget *>(QStringLiteral("profiloDivisoreCassa")))
        d->setVisible(forfettario);
    m_bloccoOrdinario->setVisible(tipoSoggetto == TipoSoggetto::ordinario);

    // The birth date is asked for only when the fund has an allowance for younger or adult
    // members. conNascita implies a fund, which makes the *fondo below valid.
    const bool conNascita = fondo && (fondo->franchigiaGiovani > 0 || fondo->franchigiaAdulti > 0);
    m_bloccoNascita->setVisible(conNascita);
    if (conNascita) {
        m_dataNascita->setText(dataNascita ? DataItaliana::testo(*dataNascita) : QStringLiteral("Tocca per indicarla"));
        m_dataNascita->setProperty("vuota", !dataNascita.has_value());
        m_notaFranchigia->setText(notaFranchigiaCassa(*fondo, dataNascita));
    }
    // The block below dereferences fondo on the strength of this list alone, so vociAliquota must
    // answer an empty list when there is no fund.
    const QList<AliquotaCassa> aliquote = vociAliquota(fondo);
    const bool conAliquote = !aliquote.isEmpty();
    m_bloccoAliquota->setVisible(conAliquote);
    if (conAliquote) {
        // The drop-down is rebuilt only when the fund changes.
        const QString chiave = cassaProfessionaleId.value_or(QString());
        // aggiorna() runs at each keystroke, and a new drop-down every time would close one the
        // user has open. The fund's id says which fund the present entries belong to.
        if (chiave != m_chiaveAliquote || !m_sceltaAliquota) {
            m_chiaveAliquote = chiave;
            std::vector<std::pair<QString, QString>> voci;
            for (const AliquotaCassa &a : aliquote)
                voci.emplace_back(a.id, a.nome);
            auto *scelta = new VtScelta<QString>(QString(), voci, [this](QString id) { scegliAliquota(id); });
            scelta->setObjectName(QStringLiteral("profiloAliquota"));
            if (m_sceltaAliquota) {
                // replaceWidget keeps the new drop-down in the old one's position in the block;
                // the old one is destroyed later, from the event loop.
                m_bloccoAliquota->layout()->replaceWidget(m_sceltaAliquota, scelta);
                m_sceltaAliquota->deleteLater();
            }
            m_sceltaAliquota = scelta;
        }
        // The rate shown is worked out from the stored id and the altraTutela switch together. It
        // may be none, and then the drop-down receives an empty key, while the note and the
        // warning below stay hidden.
        const std::optional<QString> corrente = aliquotaCorrente(fondo, aliquotaCassaId, altraTutela);
        static_cast<VtScelta<QString> *>(m_sceltaAliquota)->setValore(corrente.value_or(QString()));
        const std::optional<AliquotaCassa> scelta = fondo->aliquotaPerId(corrente);
        m_chiSpetta->setVisible(scelta && !scelta->chiSpetta.isEmpty());
        m_chiSpetta->setText(scelta ? scelta->chiSpetta : QString());
        m_avvisoAliquota->setVisible(scelta && scelta->daRichiedere);
    }
    // At most one of the two pension switches shows. Under gestioneSeparata tutela is true, so
    // altraTutela appears and riduzione35 is hidden; under a scheme that is neither of these two
    // it is the reverse. When the fund has its own list of rates both are hidden, because the
    // drop-down takes their place.
    const bool tutela = cassa == CassaInps::gestioneSeparata || cassa == CassaInps::cassaProfessionale;
    m_campi.altraTutela->setVisible(!conAliquote && tutela);
    // The warning needs both a fund and the switch turned on; otherwise an empty subtitle removes
    // the earlier one.
    m_campi.altraTutela->setSottotitolo(fondo && altraTutela ? kAvvisoRidotta : QString(), VtColors::amber());
    m_campi.riduzione35->setVisible(!conAliquote && !tutela);
    // The same condition makes _costruisciProfilo throw, so the user sees here, while typing, why
    // a save would be refused.
    m_erroreAltriRedditi->setVisible(tipoSoggetto == TipoSoggetto::ordinario && !_altriRedditiVal().has_value());

    // Issuer card.
    m_compila->setBusy(cercandoPiva);
    m_compila->setText(cercandoPiva ? QStringLiteral("Cerco…") : QStringLiteral("Compila dalla partita IVA"));
    const QStringList mancanti = datiMancanti();
    // A code whose check character is wrong is refused at issue: said here, as it is typed.
    std::optional<QString> erroreCodici = codici_fiscali::errorePartitaIva(pIvaCtrl->text());
    // The tax code is checked only if the VAT number has no error, so the strip reports one
    // problem at a time.
    if (!erroreCodici)
        erroreCodici = codici_fiscali::erroreCodiceFiscale(codiceFiscaleCtrl->text());
    // A wrong code takes precedence over the list of missing data. This condition and the one of
    // m_strisciaOk are exact opposites, so one of the two strips is always shown.
    m_striscia->setVisible(!mancanti.isEmpty() || erroreCodici);
    m_striscia->setTesto(erroreCodici ? *erroreCodici
                                      : QStringLiteral("Per emettere fatture manca: ") +
                                            mancanti.join(QStringLiteral(", ")) + QLatin1Char('.'));
    m_strisciaOk->setVisible(mancanti.isEmpty() && !erroreCodici);

    // Activities card.
    m_leggiVisura->setBusy(leggendoVisura);
    m_leggiVisura->setText(leggendoVisura ? QStringLiteral("Sto leggendo…") : QStringLiteral("Leggi dalla visura"));
    m_cercaRegistro->setEnabled(!cercandoAttivita);
    m_cercaRegistro->setText(cercandoAttivita ? QStringLiteral("Cerco nel registro imprese…")
                                              : QStringLiteral("Oppure cerca nel registro imprese"));
    // Each chip carries the id of its activity as a property. The selection is derived from
    // oggettoSociale every time, so changing that list and refreshing is enough to update the
    // chips.
    for (VtInterruttore *chip : std::as_const(m_chip))
        chip->setSelezionato(oggettoSociale.contains(chip->property("id").toString()));
    m_contoAttivita->setText(oggettoSociale.isEmpty()
                                 ? QStringLiteral("Nessuna attività segnata: nessun controllo in emissione.")
                                 : NumeroItaliano::conteggio(oggettoSociale.size(), QStringLiteral("attività segnata"),
                                                             QStringLiteral("attività segnate")) +
                                       QStringLiteral(": in fattura potrai scegliere solo queste."));

    m_salva->setBusy(salvando);
    // Disabled until the profile has been read and during a save, the same two conditions _save()
    // tests on entry.
    m_salva->setEnabled(caricato && !salvando);
    // Cleared before the signal, so that a listener of cambiato may change the state and call
    // aggiorna() again with effect.
    m_aggiornando = false;
    emit cambiato();
}

// ---------------------------------------------------------------- the save

ProfiloFiscale ProfiloScreen::_costruisciProfilo() const
{
    // Turns the page into the profile to store, for both _save() and _firmaProfilo(). It changes
    // nothing on the page, and it throws rather than answer a profile with a guessed coefficient
    // or amount.
    const std::optional<double> coefficiente = RatesService::instance().config().coefficientePer(coeffKey);
    if (!coefficiente)
        throw CoefficienteIgnoto(coeffKey);
    const bool forfettario = tipoSoggetto == TipoSoggetto::forfettario;
    // Other income counts only for an ordinario. For the other types 0 is stored whatever the
    // hidden field contains, and unreadable text in it does not block the save.
    double altri = 0;
    if (tipoSoggetto == TipoSoggetto::ordinario) {
        const std::optional<double> v = _altriRedditiVal();
        if (!v)
            throw std::invalid_argument("Altri redditi già tassati: scrivi un importo, ad esempio 52.000 o 52000,50");
        altri = *v;
    }
    // A blank field becomes an absent value, not an empty string: " 20100 " is stored as "20100",
    // while three spaces give nullopt.
    const auto pieno = [](const QLineEdit *e) -> std::optional<QString> {
        const QString t = e->text().trimmed();
        if (t.isEmpty())
            return std::nullopt;
        return t;
    };
    // The fund and rate ids can stay in the page's state after a change of scheme. They are stored
    // only under cassaProfessionale, so a leftover id never accompanies another scheme.
    const bool professionale = cassa == CassaInps::cassaProfessionale;
    ProfiloFiscale p;
    p.tipoSoggetto = tipoSoggetto;
    p.coeffKey = coeffKey;
    p.coefficiente = *coefficiente;
    p.startup = startup;
    p.cassa = cassa;
    p.cassaProfessionaleId = professionale ? cassaProfessionaleId : std::nullopt;
    p.dataNascita = dataNascita;
    p.aliquotaCassaId = professionale ? aliquotaCassaId : std::nullopt;
    p.altriRedditi = altri;
    p.altraTutela = altraTutela;
    p.riduzione35 = riduzione35;
    p.formaSocietaria = tipoSoggetto == TipoSoggetto::societa ? std::optional<QString>(formaSocietaria) : std::nullopt;
    p.ragioneSociale = pieno(ragioneSocialeCtrl);
    // A forfettario stores no VAT period, although the page keeps the last one chosen in
    // periodicitaIva.
    p.periodicitaIva = forfettario ? std::nullopt : std::optional<PeriodicitaIva>(periodicitaIva);
    // The option has a meaning only with quarterly periods. With ivaTrimestralePerOpzione true but
    // monthly periods chosen, false is stored.
    p.ivaTrimestralePerOpzione =
        !forfettario && periodicitaIva == PeriodicitaIva::trimestrale && ivaTrimestralePerOpzione;
    p.pIva = pieno(pIvaCtrl);
    p.codiceAteco = codiceAteco;
    p.codiceFiscale = pieno(codiceFiscaleCtrl);
    p.indirizzo = pieno(indirizzoCtrl);
    p.cap = pieno(capCtrl);
    p.comune = pieno(comuneCtrl);
    p.provincia = pieno(provinciaCtrl);
    // The ids pass through attivitaAmmesse, so an id on the page that it does not answer is left
    // out of the stored profile.
    for (const AttivitaFatturabile &a : OggettoSocialeService::attivitaAmmesse(oggettoSociale))
        p.oggettoSociale << a.id;
    return p;
}

// Builds the profile from the page, stores it and reports the result in a snack bar. Failures of
// either step are turned into a text inside the coroutine, so the busy state is always released
// while the page exists.
QCoro::Task<void> ProfiloScreen::_save()
{
    // Never before the stored profile was read: defaults would overwrite it.
    if (salvando || !caricato)
        co_return;
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Set before the first wait, so a second click during the save stops at the test above;
    // aggiorna() then shows the button busy.
    salvando = true;
    aggiorna();
    std::optional<QString> errore;
    try {
        // Built inside the try because an unreadable amount or an unknown coefficient throws here,
        // before anything is sent to the service.
        const ProfiloFiscale p = _costruisciProfilo();
        // The keys this page does not edit keep their stored values.
        const QStringList intatte{QStringLiteral("codiceDestinatario"), QStringLiteral("pec")};
        co_await ProfiloService::instance().save(p, intatte);
    } catch (const CoefficienteIgnoto &) {
        // The specific exceptions are caught before std::exception, since the first handler that
        // matches wins. This one replaces the technical text with what the user can do about it.
        errore =
            QStringLiteral("Non riesco a determinare il coefficiente per l'attività scelta. Riseleziona il tipo di "
                           "attività e riprova.");
    } catch (const std::invalid_argument &e) {
        // The message thrown by _costruisciProfilo is already written for the user, so it is shown
        // as it is and not passed through userErrorText.
        errore = QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // After a failure the saved signature and the list of changes taken from the document stay as
    // they were, so the page still asks before being left.
    if (errore) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Impossibile salvare il profilo. Riprova. (") + *errore +
                              QLatin1Char(')'));
    } else {
        // The strip listing these changes asks the user to check and save; with the save done it
        // has to disappear at the refresh below.
        modificheVisura.clear();
        m_firmaSalvata = _firmaProfilo();
        if (msg)
            msg->showSnackBar(QStringLiteral("Profilo salvato"), 4000);
    }
    // Reached after success and failure alike, so the button can be used again and a failed save
    // can be retried.
    salvando = false;
    aggiorna();
}
