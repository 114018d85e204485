// The editor's frame: the services seam, the page, the loaders, the issuer
// band, the activity card, the number and date, the SdI switch, the action
// buttons and the footer note.
#include "screens/fatture/fattura_nuova_screen.h"
#include "utils/data_italiana.h"

#include "models/totali_fattura.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fisco/profilo_service.h"
#include "services/profilo/oggetto_sociale.h"
#include "utils/log_categorie.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"
#include "widgets/vt_uscita.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Holds the replacement service set shared by every editor; an empty optional means the defaults
// apply. As a function-local static it is built at first use, so it does not depend on the
// initialisation order of other globals.
std::optional<ServiziFatturaNuova> &sostituti()
{
    static std::optional<ServiziFatturaNuova> s;
    return s;
}

// The back arrow over a form with the user's work in it: leave only when the
// user says so.
QCoro::Task<bool> confermaUscitaEditor(QPointer<FatturaNuovaScreen> editor)
{
    // An editor that is already gone, or one with nothing to lose, lets the navigation go ahead
    // without a dialog. The null test comes first because haModifiche needs a living object.
    if (!editor || !editor->haModifiche())
        co_return true;
    auto *d = new VtDialog(editor, QStringLiteral("Uscire senza salvare?"));
    d->setObjectName(QStringLiteral("fatturaUscita"));
    d->setTesto(QStringLiteral("Cliente e righe che hai scritto non sono stati né emessi né salvati: se esci li "
                               "perdi."));
    d->aggiungiAzione(QStringLiteral("Resta"), QVariant(false), VtStileBottone::testo, QStringLiteral("uscitaResta"));
    d->aggiungiAzione(QStringLiteral("Esci senza salvare"), QVariant(true), VtStileBottone::pericolo,
                      QStringLiteral("uscitaEsci"));
    const QVariant scelta = co_await d->run();
    // Each button carries a bool. A QVariant without a value converts to false, so nothing but an
    // explicit true leaves the page.
    co_return scelta.toBool();
}

QCoro::Task<QVariantMap> validaPredefinita(QVariantMap payload)
{
    // The payload is a by-value parameter, so it lives in this coroutine's frame and stays valid
    // while the call is suspended, whatever the caller does with its own map.
    const QVariantMap r = co_await FatturaService::instance().validaFattura(std::move(payload));
    co_return r;
}

QCoro::Task<QVariantMap> creaPredefinita(QVariantMap payload, QString attivitaId, QStringList ammesse)
{
    // Built before the call: GCC 12 destroys a temporary made by ?: inside a
    // co_await expression twice, which cost the activity id text a reference
    // at every issue (the catalogue's shared text was later freed in use).
    std::optional<QString> attivita;
    // An empty id is passed on as no activity at all, not as an activity whose id is the empty
    // text.
    if (!attivitaId.isEmpty())
        attivita = attivitaId;
    const QVariantMap r =
        co_await FatturaService::instance().creaFattura(std::move(payload), std::move(attivita), std::move(ammesse));
    co_return r;
}

QCoro::Task<std::optional<QString>> generaPredefinita(QVariantMap payload, QString titolo, OpzioniPdf opzioni)
{
    const std::optional<QString> percorso = co_await FatturaPdfService::instance().generaEcondividi(
        std::move(payload), std::move(titolo), std::move(opzioni));
    co_return percorso;
}

QCoro::Task<void> emailPredefinita(QWidget *contesto, QVariantMap payload, QString titolo, OpzioniEmailCortesia opzioni)
{
    co_await inviaEmailCortesia(contesto, std::move(payload), std::move(titolo), std::move(opzioni));
}

QLabel *testoFatturaNuova(const QString &t, qreal px = 13, QColor colore = VtColors::textDim(), int peso = 400)
{
    auto *l = vtEtichetta(t, vtFont(px, peso), colore);
    // QLabel would otherwise guess the format from the content, and text holding something like
    // <b> would be rendered instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Empties a layout so that it can be filled again: items are taken from the front until takeAt
// returns null, nested layouts are emptied first, and l itself stays. l must not be null.
void svuota(QLayout *l)
{
    while (QLayoutItem *it = l->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            // Deletion waits for the event loop because the redraw may have been started by a
            // signal of one of these very widgets. Hiding at once keeps the old content from
            // showing beside the new in the meantime.
            w->hide();
            w->deleteLater();
        } else if (QLayout *sub = it->layout())
            svuota(sub);
        // takeAt hands over ownership of the item. For a widget the item is just its wrapper, so
        // the widget still needs its own deleteLater; for a nested layout the item is the layout
        // itself.
        delete it;
    }
}

} // namespace

// ---------------------------------------------------------------- services

ServiziFatturaNuova ServiziFatturaNuova::predefiniti()
{
    ServiziFatturaNuova s;
    s.validaFattura = validaPredefinita;
    s.creaFattura = creaPredefinita;
    s.generaEcondividi = generaPredefinita;
    s.inviaEmailCortesia = emailPredefinita;
    return s;
}

// Passing an empty optional restores the defaults. Editors already open do not notice the change,
// since each one copies the current set into m_servizi when it is constructed.
void ServiziFatturaNuova::sostituisci(std::optional<ServiziFatturaNuova> servizi)
{
    sostituti() = std::move(servizi);
}

ServiziFatturaNuova ServiziFatturaNuova::correnti()
{
    return sostituti().value_or(predefiniti());
}

// ---------------------------------------------------------------- building

FatturaNuovaScreen::FatturaNuovaScreen(ParametriFatturaNuova parametri, QWidget *parent)
    : QWidget(parent), m_st(std::move(parametri), Clock::instance().now()), m_servizi(ServiziFatturaNuova::correnti())
{
    setObjectName(QStringLiteral("fatturaNuovaScreen"));
    // The prefill must come before the two snapshots below, or the values the editor opens with
    // would count as the user's own work. It must also precede _costruisci, where _campo reads
    // each field's first text from m_st.
    m_st._applicaPrefill();
    m_clienteIniziale = m_st._cliente();
    m_righeIniziali = m_st.righe;
    _costruisci();
    // Needs the containers made by _costruisci, because the redraw functions empty and refill
    // them.
    _ridisegna();
    // The back arrow asks before the form is thrown away.
    QPointer<FatturaNuovaScreen> guardato(this);
    // The guard holds a QPointer, not this, so a question asked after the page is gone finds null
    // and lets the navigation pass.
    vtProteggiUscita(this, [guardato] { return confermaUscitaEditor(guardato); });

    // The loaders run side by side; each applies its own answer.
    if (!m_st._inModifica())
        spawn(_caricaProssimoNumero(), lcFatture(), QStringLiteral("[fattura]"));
    spawn(_leggiAmbiente(), lcFatture(), QStringLiteral("[fattura]"));
    // A document that opens with an activity keeps it. The default is then not read,
    // m_defaultLetto is not set by that loader, and _preselezionaDaProfilo therefore stays out as
    // well.
    if (m_st._fiscale() && !m_st.attivitaId)
        spawn(_caricaAttivitaDefault(), lcFatture(), QStringLiteral("[fattura]"));
    spawn(_caricaDatiPagamento(), lcFatture(), QStringLiteral("[fattura]"));
    spawn(_caricaClienti(), lcFatture(), QStringLiteral("[fattura]"));
    spawn(_caricaProfilo(), lcFatture(), QStringLiteral("[fattura]"));

    // A shared server back after an outage: what failed is read again.
    try {
        Platform::store().linkChanges().listen(this, [this](StoreLink link) {
            if (link.connected && m_daRileggere.any())
                spawn(_rileggiMancanti(), lcFatture(), QStringLiteral("[fattura]"));
        });
    } catch (const PlatformException &e) {
        // Without the link changes the page loses just the automatic second reading, so the
        // failure is logged and the editor opens normally.
        qCWarning(lcFatture).noquote() << QStringLiteral("collegamento non seguito: ") + e.toString();
    }
}

FatturaNuovaScreen::~FatturaNuovaScreen() = default;

// Answers whether leaving would lose work. A form with no name, VAT number, tax code, address or
// lines counts as empty, whatever it opened with; otherwise customer and lines are compared with
// the snapshots taken after the prefill. A prefilled customer left untouched gives false, and the
// same customer with one line added gives true.
bool FatturaNuovaScreen::haModifiche() const
{
    const bool vuoto = m_st.denominazione.trimmed().isEmpty() && m_st.piva.trimmed().isEmpty() &&
                       m_st.codiceFiscale.trimmed().isEmpty() && m_st.indirizzo.trimmed().isEmpty() &&
                       m_st.righe.isEmpty();
    return !vuoto && (m_st._cliente() != m_clienteIniziale || m_st.righe != m_righeIniziali);
}

void FatturaNuovaScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window may change shape or reserve a strip: the actions follow it.
    FoldableContext::seguiFinestra(this, m_finestra);
    // The actions were first drawn in the constructor, possibly before the page stood in its final
    // window, so the shape is compared again here and the redraw is skipped when it still matches.
    if (isDuoClosedView(this) != m_duo)
        _ridisegnaAzioni();
    // A widget can be shown many times, for instance after being hidden behind another page. The
    // flag lets the pending registration be looked up just at the first showing.
    if (m_avviato)
        return;
    m_avviato = true;
    // Once in its window: a retry reports to the window's messenger.
    if (m_st._fiscale() && !m_st._inModifica())
        spawn(_caricaRegistrazioneSospesa(), lcFatture(), QStringLiteral("[fattura]"));
}

// Ties a line edit to one text member of the state: it starts with the member's value and writes
// each user edit back. textEdited is not emitted by setText, so _campiDaStato can fill the field
// without setting off this handler.
QLineEdit *FatturaNuovaScreen::_campo(const QString &nome, QString FatturaNuovaStato::*membro, bool cifre)
{
    auto *e = new QLineEdit(m_st.*membro);
    e->setObjectName(nome);
    // The hint asks for a digit keyboard but refuses nothing; a field that must reject letters
    // needs a validator too.
    if (cifre)
        e->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(e, &QLineEdit::textEdited, this, [this, membro](const QString &t) { m_st.*membro = t; });
    return e;
}

// Creates the page once, from top to bottom in the order of the addWidget calls. Cards with typed
// fields are built here and live as long as the page, so a redraw does not take away focus or
// cursor; the sections made by contenitore are emptied and refilled.
void FatturaNuovaScreen::_costruisci()
{
    auto *radice = new QVBoxLayout(this);
    radice->setContentsMargins(0, 0, 0, 0);
    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("fatturaNuovaContenuto"));
    auto *col = new QVBoxLayout(contenuto);
    col->setContentsMargins(0, 0, 0, 24);
    col->setSpacing(14);
    m_colonna = col;
    radice->addWidget(vtScorrevole(contenuto));

    // Returns the inner layout, which is what the redraw functions fill, and puts the event filter
    // on the widget around it so that eventFilter can hide the section when the layout is empty.
    auto contenitore = [this, col]() {
        auto *w = new QWidget;
        w->installEventFilter(this);
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        col->addWidget(w);
        return l;
    };
    m_caricamento = new QWidget;
    m_caricamento->setObjectName(QStringLiteral("fatturaCaricamento"));
    auto *lc = new QHBoxLayout(m_caricamento);
    lc->setContentsMargins(4, 0, 4, 0);
    lc->setSpacing(10);
    lc->addWidget(new VtSpinner(16, Qt::white, m_caricamento), 0, Qt::AlignVCenter);
    lc->addWidget(vtEtichetta(QStringLiteral("Caricamento dei dati del documento…"), vtFont(12.5), VtColors::textDim(),
                              m_caricamento),
                  1, Qt::AlignVCenter);
    // Starts hidden; the InLettura objects held by the loaders turn it on and off through
    // _mostraLettura.
    m_caricamento->setVisible(false);
    col->addWidget(m_caricamento);
    m_fascia = contenitore();
    m_attivita = contenitore();
    col->addWidget(_cardNumeroData());
    col->addWidget(_cardCliente());
    // For the other document kinds these fields are not created, which is why _campiDaStato tests
    // its widgets for null before writing.
    if (m_st._notaCredito())
        col->addWidget(_cardCollegata());
    m_righe = contenitore();
    m_bollo = contenitore();
    col->addWidget(_cardPagamento());
    m_sdi = contenitore();
    m_azioni = contenitore();
    // "Emetti" and its neighbours stay clear of the field-check snack bar.
    m_azioni->parentWidget()->setProperty(VtMessenger::kSnackLibero, true);
    m_piede = testoFatturaNuova(QString(), 11.5, VtColors::textMut());
    m_piede->setObjectName(QStringLiteral("fatturaPiede"));
    col->addWidget(m_piede);
    // The stretch takes up the spare height, so on a tall window the cards stay together at the
    // top.
    col->addStretch(1);
}

QWidget *FatturaNuovaScreen::_cardNumeroData()
{
    auto *w = new QWidget;
    auto *riga = new QHBoxLayout(w);
    riga->setContentsMargins(0, 0, 0, 0);
    riga->setSpacing(12);

    m_numero = _campo(QStringLiteral("fatturaNumero"), &FatturaNuovaStato::numero, true);
    // The star also accepts an empty text, so the user can clear the field before typing another
    // number.
    m_numero->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_numero));
    // The "Saldo fattura n." note follows the number typed.
    connect(m_numero, &QLineEdit::textEdited, this, [this](const QString &t) {
        // Qt runs slots in connection order, so _campo's handler has already stored t in
        // m_st.numero here. The notes box is rewritten when _cambiaNumero reports a change and the
        // texts differ, because setPlainText resets the cursor and the undo history.
        if (m_st._cambiaNumero(t) && m_note && m_note->toPlainText() != m_st.note)
            m_note->setPlainText(m_st.note);
    });
    auto *numero = new QWidget;
    auto *ln = new QVBoxLayout(numero);
    ln->setContentsMargins(0, 0, 0, 0);
    ln->setSpacing(4);
    ln->addWidget(new VtCampo(QStringLiteral("Numero"), m_numero));
    ln->addWidget(testoFatturaNuova(QStringLiteral("Solo cifre"), 11, VtColors::textMut()));

    // Created without text: _campiDaStato writes the date on it, both at the first drawing and
    // after each pick.
    m_data = vtBottone(QString(), VtStileBottone::contorno);
    m_data->setObjectName(QStringLiteral("fatturaData"));
    connect(m_data, &QPushButton::clicked, this,
            [this] { spawn(_scegliData(), lcFatture(), QStringLiteral("[fattura]")); });
    auto *data = new QWidget;
    auto *ld = new QVBoxLayout(data);
    ld->setContentsMargins(0, 0, 0, 0);
    ld->addWidget(new VtCampo(QStringLiteral("Data"), m_data));
    ld->addStretch(1);

    riga->addWidget(numero, 1);
    riga->addWidget(data, 1);
    return new GlassCard(w);
}

QWidget *FatturaNuovaScreen::_cardCollegata()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addWidget(new VtOcchiello(QStringLiteral("Fattura da stornare")));
    auto *riga = new QHBoxLayout;
    riga->setSpacing(12);
    // No validator here, unlike the document's own number: the invoice being reversed may carry a
    // number such as 12/A.
    m_collegataNumero = _campo(QStringLiteral("fatturaCollegataNumero"), &FatturaNuovaStato::fatturaCollegataNumero);
    m_collegataData = vtBottone(QString(), VtStileBottone::contorno);
    m_collegataData->setObjectName(QStringLiteral("fatturaCollegataData"));
    connect(m_collegataData, &QPushButton::clicked, this,
            [this] { spawn(_scegliDataCollegata(), lcFatture(), QStringLiteral("[fattura]")); });
    riga->addWidget(new VtCampo(QStringLiteral("Numero fattura"), m_collegataNumero), 1);
    riga->addWidget(new VtCampo(QStringLiteral("Data fattura"), m_collegataData), 1);
    col->addLayout(riga);
    return new GlassCard(w);
}

void FatturaNuovaScreen::_ridisegna()
{
    // Fields first, then each section from the state. After a change it is enough to call the
    // functions of the sections that depend on it, as the loaders do.
    _campiDaStato();
    _ridisegnaFascia();
    _ridisegnaAttivita();
    _ridisegnaSuggerimenti();
    _ridisegnaRighe();
    _ridisegnaBollo();
    _ridisegnaPagamento();
    _ridisegnaSdi();
    _ridisegnaAzioni();
    _ridisegnaPiede();
}

// Serves two kinds of watched object. For the window it follows the shape. For a section container
// it waits for LayoutRequest, which Qt posts after items come or go, so the count is looked at
// once a redraw has finished emptying and refilling.
bool FatturaNuovaScreen::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_finestra) {
        // Resizing sends a stream of events, so the actions are rebuilt just when the closed
        // dual-screen state really flips against m_duo, not at each step of the drag.
        if ((e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange) &&
            isDuoClosedView(this) != m_duo)
            _ridisegnaAzioni();
        // The window is watched, not controlled: returning false lets it handle the event itself.
        return false;
    }
    // An empty section takes no room (no double gap between the cards).
    if (e->type() == QEvent::LayoutRequest)
        if (auto *w = qobject_cast<QWidget *>(o); w && w->layout())
            w->setVisible(w->layout()->count() > 0);
    return QWidget::eventFilter(o, e);
}

void FatturaNuovaScreen::_campiDaStato()
{
    // Writes a field when it exists and its text differs. Setting an equal text would still move
    // the cursor to the end, in the middle of the user's typing if a loader happens to answer
    // then.
    auto metti = [](QLineEdit *e, const QString &t) {
        if (e && e->text() != t)
            e->setText(t);
    };
    metti(m_numero, m_st.numero);
    metti(m_denominazione, m_st.denominazione);
    metti(m_piva, m_st.piva);
    metti(m_codiceFiscale, m_st.codiceFiscale);
    metti(m_indirizzo, m_st.indirizzo);
    metti(m_cap, m_st.cap);
    metti(m_comune, m_st.comune);
    metti(m_provincia, m_st.provincia);
    metti(m_codiceDestinatario, m_st.codiceDestinatario);
    metti(m_pec, m_st.pec);
    metti(m_collegataNumero, m_st.fatturaCollegataNumero);
    metti(m_iban, m_st.iban);
    metti(m_beneficiario, m_st.beneficiario);
    metti(m_nRate, m_st.nRate);
    metti(m_ogniGiorni, m_st.ogniGiorni);
    if (m_note && m_note->toPlainText() != m_st.note)
        m_note->setPlainText(m_st.note);
    if (m_data)
        m_data->setText(DataItaliana::testo(m_st.data.date()));
    if (m_collegataData)
        m_collegataData->setText(DataItaliana::testo(m_st.fatturaCollegataData.date()));
}

void FatturaNuovaScreen::_ridisegnaFascia()
{
    svuota(m_fascia);
    // The button went away with the band it stood in. Clearing the pointer keeps _mostraOccupato
    // from touching it when no new band is drawn.
    m_compila = nullptr;
    // Until a profile has arrived nothing is known to be missing, so no request is shown;
    // _caricaProfilo draws the band again with its answer.
    if (!m_st.profilo)
        return;
    const QStringList mancanti = m_st.profilo->datiEmittenteMancanti();
    if (mancanti.isEmpty())
        return;
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto *fascia = new VtFascia(
        vtIcon(QStringLiteral("badge"), VtColors::amber()),
        QStringLiteral("Manca un passaggio, si fa una volta sola: i dati di chi emette la fattura (") +
            mancanti.join(QStringLiteral(", ")) + QStringLiteral("). Se hai la partita IVA li compilo io."),
        VtColors::amber());
    fascia->setObjectName(QStringLiteral("fatturaFasciaEmittente"));
    col->addWidget(fascia);
    m_compila = vtBottone(QStringLiteral("Compila i miei dati"), VtStileBottone::contorno);
    m_compila->setObjectName(QStringLiteral("fatturaCompilaDati"));
    m_compila->setIcon(vtIcon(QStringLiteral("edit")));
    // The band can be rebuilt in the middle of a second reading, when _mostraOccupato has already
    // run, so a new button must take the current state at birth.
    m_compila->setEnabled(!_occupato());
    connect(m_compila, &QPushButton::clicked, this,
            [this] { spawn(_completaDatiEmittente(), lcFatture(), QStringLiteral("[fattura]")); });
    col->addWidget(m_compila);
    m_fascia->addWidget(w);
}

void FatturaNuovaScreen::_ridisegnaAttivita()
{
    svuota(m_attivita);
    if (!m_st._fiscale())
        return;
    // An empty company purpose still gives a list to choose from, but the heading then leaves out
    // the remark that the activity must belong to it.
    const QStringList oggetto = m_st._oggettoSociale();
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(new VtOcchiello(oggetto.isEmpty()
                                       ? QStringLiteral("Attività")
                                       : QStringLiteral("Attività (dev'essere nel tuo oggetto sociale)")));
    std::vector<std::pair<QString, QString>> voci;
    for (const AttivitaFatturabile &a : OggettoSocialeService::attivitaSelezionabili(oggetto))
        voci.emplace_back(a.id, a.etichetta);
    // The user's pick goes into the document and, unless it is empty, is also stored as the
    // default that _caricaAttivitaDefault reads for later documents. The automatic choices write
    // m_st.attivitaId directly.
    auto *scelta = new VtScelta<QString>(m_st.attivitaId.value_or(QString()), voci, [this](QString id) {
        m_st.attivitaId = id;
        if (!id.isEmpty())
            spawn(AnagraficaService::instance().setAttivitaDefault(id), lcFatture(), QStringLiteral("[fattura]"));
    });
    scelta->setObjectName(QStringLiteral("fatturaAttivita"));
    scelta->setPlaceholderText(QStringLiteral("Scegli attività"));
    // With index -1 the box shows its placeholder; otherwise the first entry could look chosen
    // while the state still holds no activity.
    if (!m_st.attivitaId)
        scelta->setCurrentIndex(-1);
    col->addWidget(scelta);
    m_attivita->addWidget(new GlassCard(w));
}

void FatturaNuovaScreen::_ridisegnaSdi()
{
    svuota(m_sdi);
    if (m_st._tipo() != QLatin1String("fattura"))
        return;
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *sw = new QCheckBox(QStringLiteral("Trasmetti allo SdI"));
    sw->setObjectName(QStringLiteral("fatturaTrasmettiSdi"));
    sw->setChecked(m_st.trasmettiSdi);
    connect(sw, &QCheckBox::toggled, this, [this](bool on) {
        m_st.trasmettiSdi = on;
        // _ridisegnaSdi discards the check box that is emitting this signal, so the redraw waits
        // for the next turn of the event loop. With this as context the call is dropped if the
        // page goes away first. Buttons and footer are redrawn too, since they depend on the same
        // choice.
        QTimer::singleShot(0, this, [this] {
            _ridisegnaSdi();
            _ridisegnaAzioni();
            _ridisegnaPiede();
        });
    });
    col->addWidget(sw);
    col->addWidget(testoFatturaNuova(m_st.trasmettiSdi
                                         ? QStringLiteral("Fattura elettronica: viene inviata all'Agenzia delle "
                                                          "Entrate.")
                                         : QStringLiteral("Solo PDF al cliente: nessun invio all'Agenzia."),
                                     12, VtColors::textMut()));
    m_sdi->addWidget(new GlassCard(w));
    if (!m_st.trasmettiSdi) {
        auto *nota = new VtFascia(
            vtIcon(QStringLiteral("info"), VtColors::amber()),
            QStringLiteral("Verso soggetti italiani la fattura elettronica è obbligatoria. Si può non trasmettere "
                           "solo in casi precisi — per esempio le prestazioni sanitarie verso privati, dove l'invio è "
                           "addirittura vietato, o i clienti esteri. Nel dubbio chiedi al commercialista: una fattura "
                           "non trasmessa quando andava trasmessa resta non emessa."),
            VtColors::amber());
        nota->setObjectName(QStringLiteral("fatturaNotaNonTrasmessa"));
        m_sdi->addWidget(nota);
    }
}

void FatturaNuovaScreen::_ridisegnaAzioni()
{
    svuota(m_azioni);
    // The listed buttons were just scheduled for deletion by svuota; the list is filled again with
    // the ones created below and stays empty when the rail is used.
    m_bottoniAzione.clear();
    // Records the shape the actions are drawn for. showEvent and eventFilter compare the window
    // with this value to decide whether to draw again, so it must be updated before the drawing
    // starts.
    m_duo = isDuoClosedView(this);
    // On the rail the page keeps clear of it on the right.
    if (m_colonna)
        m_colonna->setContentsMargins(0, 0, m_duo ? SchermoPieno::kRiservaRail : 0, 24);
    // Called in both shapes: on the way back to a normal view it removes the old rail, which
    // stands outside m_azioni and is not reached by svuota.
    _railAzioni();
    if (m_duo)
        return;
    auto *riga = new QHBoxLayout;
    riga->setSpacing(12);
    // Takes the action as a function, not as a started task: the coroutine is created at each
    // click, not while the button is being drawn.
    auto principale = [this](const QString &etichetta, const QString &nome, const QString &icona,
                             std::function<QCoro::Task<void>()> azione) {
        auto *b = new VtBusyButton(etichetta);
        b->setObjectName(nome);
        if (!icona.isEmpty())
            b->setIcon(vtIcon(icona));
        b->setMinimumHeight(46);
        b->setBusy(_occupato());
        connect(b, &QPushButton::clicked, this,
                [azione] { spawn(azione(), lcFatture(), QStringLiteral("[fattura]")); });
        m_bottoniAzione << b;
        return b;
    };
    // The same choice is made in _railAzioni for the closed dual-screen view. A new case or a
    // changed action has to be entered in both places, or the two shapes will offer different
    // things.
    switch (m_st._azioni(m_sospesa.has_value())) {
    case FatturaNuovaStato::Azioni::riprova:
        // Transmitted but not registered: issuing again would send it twice.
        riga->addWidget(principale(QStringLiteral("Riprova registrazione"), QStringLiteral("fatturaRiprova"),
                                   QStringLiteral("sync"), [this] { return _riprovaRegistrazione(); }),
                        1);
        break;
    case FatturaNuovaStato::Azioni::emetti: {
        auto *valida = new VtBottoneTenue(vtIcon(QStringLiteral("checklist")), QStringLiteral("Valida"),
                                          [this] { spawn(_valida(), lcFatture(), QStringLiteral("[fattura]")); });
        valida->setObjectName(QStringLiteral("fatturaValida"));
        valida->setEnabled(!_occupato());
        // Listed with the others so that _mostraOccupato reaches it; this button is simply
        // disabled while an action runs, where those from principale show the busy state.
        m_bottoniAzione << valida;
        riga->addWidget(valida);
        riga->addWidget(principale(QStringLiteral("Emetti"), QStringLiteral("fatturaEmetti"), QString(),
                                   [this] { return _emetti(); }),
                        1);
        break;
    }
    case FatturaNuovaStato::Azioni::salvaInvia:
        riga->addWidget(principale(QStringLiteral("Salva e invia al cliente"), QStringLiteral("fatturaSalvaInvia"),
                                   QStringLiteral("mark_email_read"), [this] { return _salvaSenzaSdi(); }),
                        1);
        break;
    case FatturaNuovaStato::Azioni::salva:
        riga->addWidget(principale(m_st._etichettaSalva(), QStringLiteral("fatturaSalva"), QStringLiteral("save"),
                                   [this] { return _salvaDocumento(); }),
                        1);
        break;
    }
    m_azioni->addLayout(riga);
}

void FatturaNuovaScreen::_railAzioni()
{
    if (m_rail) {
        // Deletion waits for the event loop, so the old rail is hidden at once; otherwise it could
        // appear together with its replacement.
        m_rail->hide();
        m_rail->deleteLater();
        m_rail = nullptr;
    }
    if (!m_duo)
        return;
    // Busy: every action shows without a handler, that is disabled.
    const bool libero = !_occupato();
    QPointer<FatturaNuovaScreen> self(this);
    auto azione = [self, libero](QCoro::Task<void> (FatturaNuovaScreen::*fn)()) -> std::function<void()> {
        if (!libero)
            return {};
        // The page is checked again at the tap, because the rail's handler may be called after the
        // page has been destroyed.
        return [self, fn] {
            if (self)
                spawn(((*self).*fn)(), lcFatture(), QStringLiteral("[fattura]"));
        };
    };
    QList<DuoRailAction> azioni;
    switch (m_st._azioni(m_sospesa.has_value())) {
    case FatturaNuovaStato::Azioni::riprova: {
        DuoRailAction riprova{vtIcon(QStringLiteral("sync")), QStringLiteral("Riprova registrazione"), {}, true, {}};
        if (libero)
            riprova.onTap = [self] {
                if (self)
                    spawn(self->_riprovaRegistrazione(), lcFatture(), QStringLiteral("[fattura]"));
            };
        azioni << riprova;
        break;
    }
    case FatturaNuovaStato::Azioni::emetti:
        azioni << DuoRailAction{vtIcon(QStringLiteral("send")),
                                libero ? QStringLiteral("Emetti") : QStringLiteral("Invio in corso…"),
                                azione(&FatturaNuovaScreen::_emetti),
                                true,
                                {}}
               << DuoRailAction{vtIcon(QStringLiteral("checklist")),
                                QStringLiteral("Valida"),
                                azione(&FatturaNuovaScreen::_valida),
                                false,
                                {}};
        break;
    case FatturaNuovaStato::Azioni::salvaInvia:
        azioni << DuoRailAction{vtIcon(QStringLiteral("mark_email_read")),
                                QStringLiteral("Salva e invia al cliente"),
                                azione(&FatturaNuovaScreen::_salvaSenzaSdi),
                                true,
                                {}};
        break;
    case FatturaNuovaStato::Azioni::salva:
        azioni << DuoRailAction{vtIcon(QStringLiteral("save")),
                                m_st._etichettaSalva(),
                                azione(&FatturaNuovaScreen::_salvaDocumento),
                                true,
                                {}};
        break;
    }
    m_rail = new DuoActionRail(azioni);
    m_rail->setObjectName(QStringLiteral("fatturaRail"));
    DuoRailFabLocation::applica(m_rail, this);
}

void FatturaNuovaScreen::_ridisegnaPiede()
{
    // The first matching case wins: an archived untransmitted invoice, then a document that goes
    // to the SdI, then the remaining fiscal ones, then everything else. Amber is kept for
    // production, where issuing has a real effect.
    QString t;
    QColor c = VtColors::textMut();
    if (m_st._tipo() == QLatin1String("fattura_non_trasmessa")) {
        t = QStringLiteral("Fattura non trasmessa allo SdI: le modifiche restano in archivio. Per depositarla "
                           "all'Agenzia va trasformata in fattura elettronica dal dettaglio.");
    } else if (m_st._trasmette()) {
        if (m_st.produzione) {
            t = QStringLiteral("Produzione: le fatture vengono inviate realmente allo SdI.");
            c = VtColors::amber();
        } else {
            t = QStringLiteral("Ambiente sandbox: nessun invio reale allo SdI finché non passiamo a produzione.");
        }
    } else if (m_st._fiscale()) {
        t = QStringLiteral("Questo documento NON viene trasmesso allo SdI: resta un PDF che mandi tu al cliente.");
    } else {
        t = QStringLiteral("Documento non fiscale: non viene inviato allo SdI. Se accettato/pagato, potrai "
                           "convertirlo in fattura.");
    }
    m_piede->setText(t);
    vtColoreTesto(m_piede, c);
}

void FatturaNuovaScreen::_setBusy(bool busy)
{
    m_st.busy = busy;
    _mostraOccupato();
}

void FatturaNuovaScreen::_mostraOccupato()
{
    const bool busy = _occupato();
    // A pressed button that goes disabled would hand its focus to the next
    // field, wrapping to the top of the page, and the page would jump there.
    if (busy)
        if (QWidget *f = QApplication::focusWidget())
            for (const QPointer<QWidget> &b : std::as_const(m_bottoniAzione))
                if (b && (b == f || b->isAncestorOf(f))) {
                    // Must happen before the loops below disable anything, because by then Qt
                    // would already have passed the focus on.
                    f->clearFocus();
                    break;
                }
    // The rail's actions carry their handler and label: drawn anew.
    if (m_duo)
        _railAzioni();
    // On the rail this list is empty, since _ridisegnaAzioni clears it and returns before creating
    // buttons. The pointers are guarded because a redraw may have deleted a button.
    for (const QPointer<QWidget> &b : m_bottoniAzione) {
        if (!b)
            continue;
        if (auto *bb = qobject_cast<VtBusyButton *>(b.data()))
            bb->setBusy(busy);
        else
            b->setEnabled(!busy);
    }
    if (m_compila)
        m_compila->setEnabled(!busy);
}

void FatturaNuovaScreen::_snack(const QString &t)
{
    // When the page finds no messenger the message is dropped, so a caller cannot count on it
    // having been seen.
    if (VtMessenger *m = VtMessenger::of(this))
        m->showSnackBar(t);
}

void FatturaNuovaScreen::_dialog(const QString &titolo, const QString &t)
{
    // The dialog runs on its own: this returns at once, before the user has closed it, and code
    // after the call must not assume an answer.
    spawn(vtMessaggio(this, titolo, t), lcFatture(), QStringLiteral("[fattura]"));
}

// ---------------------------------------------------------------- loaders

struct FatturaNuovaScreen::InLettura {
    // Counts one reading for as long as the object lives. Kept as a local of a loader's coroutine,
    // it is released on each way out, be it the end, an early co_return or an exception, so the
    // loading row cannot stay on after a failed read.
    explicit InLettura(FatturaNuovaScreen *schermo) : s(schermo)
    {
        ++s->m_letture;
        s->_mostraLettura();
    }
    ~InLettura()
    {
        // The page can be destroyed while a loader is suspended; the guarded pointer is then null
        // and there is no counter left to lower.
        if (!s)
            return;
        --s->m_letture;
        s->_mostraLettura();
    }
    // A copy would lower the counter a second time for a single reading.
    InLettura(const InLettura &) = delete;
    InLettura &operator=(const InLettura &) = delete;
    QPointer<FatturaNuovaScreen> s;
};

void FatturaNuovaScreen::_mostraLettura()
{
    // A counter and not a flag, because the loaders overlap: with three started and two finished
    // it stands at 1 and the row remains visible until the last one ends.
    if (m_caricamento)
        m_caricamento->setVisible(m_letture > 0);
}

QCoro::Task<void> FatturaNuovaScreen::_caricaProssimoNumero()
{
    // The pattern of all the loaders: the page may be destroyed during a co_await, so self is
    // tested after each wait, before any member is touched.
    QPointer<FatturaNuovaScreen> self(this);
    const InLettura lettura(this);
    // Year and series are taken before the wait: the proposal belongs to the date the document had
    // when the question was asked.
    const int anno = m_st.data.date().year();
    const QString serie = m_st._serie();
    try {
        const int proposto = co_await AnagraficaService::instance().prossimoNumeroProposto(anno, serie);
        if (!self)
            co_return;
        m_daRileggere.numero = false;
        m_st._applicaNumeroProposto(proposto);
        _campiDaStato();
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << QStringLiteral("numero non proposto: ") + errorText(e);
        // The field keeps what it has and the flag asks _rileggiMancanti to try again when the
        // link returns.
        if (self)
            m_daRileggere.numero = true;
    }
}

QCoro::Task<void> FatturaNuovaScreen::_leggiAmbiente()
{
    // Holds no InLettura and sets no flag for a second reading: this answer neither shows the
    // loading row nor delays the buttons.
    QPointer<FatturaNuovaScreen> self(this);
    try {
        const bool produzione = co_await FatturaService::instance().inProduzione();
        if (!self)
            co_return;
        m_st.produzione = produzione;
        _ridisegnaPiede();
    } catch (const std::exception &) {
        // Unreadable: the footer keeps saying sandbox.
    }
}

QCoro::Task<void> FatturaNuovaScreen::_caricaAttivitaDefault()
{
    // Called only when the default is wanted: the frame has one straight path
    // to its wait (GCC 12 mishandles locals of branches a coroutine skips).
    QPointer<FatturaNuovaScreen> self(this);
    const InLettura lettura(this);
    std::optional<QString> id;
    bool letto = true;
    try {
        id = co_await AnagraficaService::instance().attivitaDefault();
    } catch (const std::exception &) {
        // The handler just notes the failure; the decision is taken below, after the check that
        // the page still exists.
        letto = false;
    }
    if (!self)
        co_return;
    // Unread is not "none stored": the profile's activity is not offered
    // in its place, the default is read again later.
    m_daRileggere.attivita = !letto;
    if (!letto)
        co_return;
    // From here the profile may suggest an activity, but just when nothing is stored. A stored id
    // that is not selectable still sets m_attivitaDefault, and that keeps the suggestion out.
    m_defaultLetto = true;
    if (id)
        _applicaAttivitaDefault(*id);
    else
        _preselezionaDaProfilo();
}

void FatturaNuovaScreen::_preselezionaDaProfilo()
{
    // Both the default's loader and the profile's call this, since either may finish last. If the
    // profile comes first, m_defaultLetto is still false and nothing happens; the later call finds
    // both answers and chooses. An activity already set is not replaced.
    if (!m_defaultLetto || m_attivitaDefault || m_st.attivitaId || !m_st.profilo || !m_st._fiscale())
        return;
    const QList<AttivitaFatturabile> ammesse = OggettoSocialeService::attivitaSelezionabili(m_st._oggettoSociale());
    std::optional<QString> scelta;
    // The company purpose's first activity, else the one of the profile's ATECO code.
    if (!m_st._oggettoSociale().isEmpty() && !ammesse.isEmpty()) {
        scelta = ammesse.first().id;
    } else if (m_st.profilo->codiceAteco) {
        // Code and prefixes are compared by their digits alone, so punctuation does not matter: a
        // code 62.01 becomes 6201, a prefix 62.0 becomes 620, and the first starts with the
        // second.
        QString cifre;
        for (const QChar c : *m_st.profilo->codiceAteco)
            if (c.isDigit())
                cifre += c;
        for (const AttivitaFatturabile &a : ammesse) {
            for (const QString &prefisso : a.prefissiAteco) {
                QString p;
                for (const QChar c : prefisso)
                    if (c.isDigit())
                        p += c;
                // Any text starts with the empty one, so a prefix without digits has to be skipped
                // or it would match every code.
                if (!p.isEmpty() && cifre.startsWith(p)) {
                    scelta = a.id;
                    break;
                }
            }
            // The inner break leaves just the prefix loop. This one ends the search, so the first
            // matching activity in list order wins.
            if (scelta)
                break;
        }
    }
    if (!scelta)
        return;
    // Set in this document alone; a suggestion is not saved as the user's default.
    m_st.attivitaId = scelta;
    _ridisegnaAttivita();
}

void FatturaNuovaScreen::_applicaAttivitaDefault(const QString &id)
{
    // Kept: when it comes before the profile, the profile's loader applies it.
    m_attivitaDefault = id;
    if (m_st.attivitaId)
        return;
    // The default is used when it is among the activities allowed now. If it is not found nothing
    // is selected, and _caricaProfilo tries the kept id again with the list its profile gives.
    for (const AttivitaFatturabile &a : OggettoSocialeService::attivitaSelezionabili(m_st._oggettoSociale()))
        if (a.id == id) {
            m_st.attivitaId = id;
            _ridisegnaAttivita();
            return;
        }
}

QCoro::Task<void> FatturaNuovaScreen::_caricaDatiPagamento()
{
    QPointer<FatturaNuovaScreen> self(this);
    const InLettura lettura(this);
    try {
        const std::optional<QVariantMap> dati = co_await AnagraficaService::instance().datiPagamento();
        if (!self)
            co_return;
        // Lowered after the first read, but the second is inside the same try: if the accounts
        // fail, the handler raises the flag again and both are read anew.
        m_daRileggere.pagamento = false;
        if (!dati)
            co_return;
        // A stored document being edited keeps its own payment terms. The accounts are still
        // loaded below, so another one can be chosen.
        if (!m_st._inModifica()) {
            m_st._applicaDatiPagamento(*dati);
            _campiDaStato();
            _ridisegnaPagamento();
        }
        const QList<ContoPagamento> conti = co_await AnagraficaService::instance().conti();
        if (!self)
            co_return;
        m_st.conti = conti;
        _ridisegnaPagamento();
    } catch (const std::exception &e) {
        // Unread is not "none saved": an invoice issued now would go out
        // with the default terms and no bank account. Read again first.
        qCWarning(lcFatture).noquote() << QStringLiteral("dati di pagamento non letti: ") + errorText(e);
        if (self)
            m_daRileggere.pagamento = true;
    }
}

QCoro::Task<void> FatturaNuovaScreen::_caricaClienti()
{
    QPointer<FatturaNuovaScreen> self(this);
    const InLettura lettura(this);
    try {
        // Takes a single list from the stream: customers added elsewhere afterwards do not appear
        // in this open editor.
        const QList<ClienteAnagrafica> clienti = co_await firstOf(AnagraficaService::instance().streamClienti());
        if (!self)
            co_return;
        m_st.clienti = clienti;
        m_daRileggere.clienti = false;
    } catch (const std::exception &) {
        if (self)
            m_daRileggere.clienti = true;
    }
}

QCoro::Task<void> FatturaNuovaScreen::_caricaProfilo()
{
    QPointer<FatturaNuovaScreen> self(this);
    const InLettura lettura(this);
    try {
        const std::optional<ProfiloFiscale> p = co_await ProfiloService::instance().load();
        if (!self)
            co_return;
        // None also when it could not be read: asked again before an issue.
        m_daRileggere.profilo = !p;
        m_st.profilo = p;
        const QStringList oggetto = m_st._oggettoSociale();
        // An activity chosen before the profile was known may lie outside the company purpose:
        // with A selected and a purpose of B and C, it is cleared. An empty purpose sets no limit,
        // so the choice stays.
        if (m_st.attivitaId && !oggetto.isEmpty() && !oggetto.contains(*m_st.attivitaId))
            m_st.attivitaId.reset();
        // The stored default goes before the suggestion below. It is tried again here because it
        // may have arrived first, when the purpose was still unknown.
        if (m_attivitaDefault && m_st._fiscale())
            _applicaAttivitaDefault(*m_attivitaDefault);
        _preselezionaDaProfilo();
        _ridisegnaFascia();
        _ridisegnaAttivita();
        _ridisegnaBollo();
    } catch (const std::exception &) {
        if (self)
            m_daRileggere.profilo = true;
    }
}

QCoro::Task<void> FatturaNuovaScreen::_rileggiMancanti()
{
    QPointer<FatturaNuovaScreen> self(this);
    // Not under a running action, whose number and profile are taken.
    if (m_st.busy || m_rileggendo || !m_daRileggere.any())
        co_return;
    // The flags are taken and lowered together, and each loader raises its own again if it fails.
    // With profile and number missing, both are tried; if the number fails once more, that flag
    // alone is up at the end.
    const DaRileggere mancanti = std::exchange(m_daRileggere, DaRileggere{});
    // The action buttons wait: an action started now would miss what is being read.
    m_rileggendo = true;
    _mostraOccupato();
    // One after the other, unlike in the constructor, with the profile first: its company purpose
    // decides whether the default activity read next can be selected.
    if (mancanti.profilo)
        co_await _caricaProfilo();
    // The conditions are tested again at this point: if the user has meanwhile picked an activity,
    // the default is no longer needed and is not read.
    if (self && mancanti.attivita && m_st._fiscale() && !m_st.attivitaId)
        co_await _caricaAttivitaDefault();
    if (self && mancanti.numero && !m_st._inModifica())
        co_await _caricaProssimoNumero();
    if (self && mancanti.clienti)
        co_await _caricaClienti();
    if (self && mancanti.pagamento)
        co_await _caricaDatiPagamento();
    if (!self)
        co_return;
    // The loaders catch their own standard exceptions, so a failed reading still arrives here and
    // frees the buttons.
    m_rileggendo = false;
    _mostraOccupato();
}

QCoro::Task<void> FatturaNuovaScreen::_scegliData()
{
    QPointer<FatturaNuovaScreen> self(this);
    const QDate d = m_st.data.date();
    const std::optional<QDate> scelta =
        co_await vtScegliData(this, d, QDate(d.year() - 1, 1, 1), QDate(d.year() + 1, 12, 31));
    if (!self || !scelta)
        co_return;
    // Just the day is replaced; the time of day stays as it was. pianoCambiato follows, before the
    // payment section is drawn from the state.
    m_st.data = QDateTime(*scelta, m_st.data.time());
    m_st.pianoCambiato();
    _campiDaStato();
    _ridisegnaPagamento();
    // The proposed number depends on year and series, so moving a new document from December to
    // January asks for the other year's number. A stored document keeps its own.
    if (!m_st._inModifica())
        co_await _caricaProssimoNumero();
}

QCoro::Task<void> FatturaNuovaScreen::_scegliDataCollegata()
{
    QPointer<FatturaNuovaScreen> self(this);
    const int anno = m_st.data.date().year();
    // The limits follow the year of the credit note, not the date now shown: for a note of 2025
    // the invoice can be dated from 1 January 2022 to 31 December 2026.
    const std::optional<QDate> scelta =
        co_await vtScegliData(this, m_st.fatturaCollegataData.date(), QDate(anno - 3, 1, 1), QDate(anno + 1, 12, 31));
    if (!self || !scelta)
        co_return;
    m_st.fatturaCollegataData = QDateTime(*scelta, m_st.fatturaCollegataData.time());
    _campiDaStato();
}

QCoro::Task<void> FatturaNuovaScreen::_completaDatiEmittente()
{
    QPointer<FatturaNuovaScreen> self(this);
    co_await openVtPage(this, QStringLiteral("Profilo"), Schermate::profilo());
    if (!self)
        co_return;
    // Read again whatever happened on the profile page, since no result comes back from it. The
    // loader redraws the band, which disappears once nothing is missing.
    co_await _caricaProfilo();
}
