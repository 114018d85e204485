// The editor's four actions: validate, issue (with its VIES check, revenue
// warning, confirmation and registration), save without transmission and
// save a document; and the retry of a registration left pending.
#include "screens/fatture/fattura_nuova_screen.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "models/fattura_doc.h"
#include "models/totali_fattura.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "services/accesso/auth_service.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/dati_utente.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/ordine_date.h"
#include "services/fatture/registrazioni_sospese.h"
#include "services/fatture/voce_registro.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "services/profilo/oggetto_sociale.h"
#include "services/profilo/vies_service.h"
#include "utils/log_categorie.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include <QDebug>
#include <QLocale>
#include <QPushButton>

namespace {

// The chosen activity is outside the declared company purpose.
class AttivitaNonConsentita : public std::exception {
public:
    // messaggio is declared before m_what, so it is initialised first and m_what can be built from
    // it after m has been moved away. Swapping the two declarations would make m_what read a
    // string not yet constructed.
    explicit AttivitaNonConsentita(QString m) : messaggio(std::move(m)), m_what(messaggio.toStdString()) {}
    // The pointer leads into m_what, so it stays valid as long as the exception object itself.
    const char *what() const noexcept override { return m_what.c_str(); }
    QString messaggio;

private:
    // Keeps the converted bytes alive for what(). Converting inside what() would return a pointer
    // into a temporary.
    std::string m_what;
};

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_fattura_nuova_screen_azioni {
// Outcome of eseguiEmissione, which runs without touching dialogs. _emetti turns fase into the
// dialog to show and, for the two pending outcomes, keeps dati for a retry.
struct EsitoEmissione {
    // bloccata and errore leave nothing to retry from the editor. nonInviata means that no answer
    // is known, nonRegistrata that the invoice was sent but not stored in the archive. Both of
    // these carry the data a retry needs.
    enum class Fase { bloccata, errore, nonInviata, nonRegistrata, ok };
    // Starts as errore, so an outcome that nobody filled in cannot pass for a success.
    Fase fase = Fase::errore;
    // The explanation for the dialog, already worded for the user. It stays empty when fase is ok.
    QString testo;
    // Holds the reserved copy for nonInviata and the data with the answer for nonRegistrata and
    // ok. For bloccata and errore it stays default constructed and must not be read.
    DatiEmissione dati;
    // The registration failed for a lost link (not a full account, a refusal …).
    bool collegamento = false;
};
} // namespace detail_fattura_nuova_screen_azioni
using detail_fattura_nuova_screen_azioni::EsitoEmissione;

namespace {

QString testoErroreFatturaNuovaAzioni(std::exception_ptr e)
{
    return userErrorText(e);
}

// A lost link comes back by itself; a full account or a refusal needs
// something done first, and the retry advice must not promise otherwise.
bool erroreDiCollegamento(std::exception_ptr e)
{
    // The match needs the technical text of errorText, because it looks for the tail of a
    // bracketed code. A text with "/unavailable]" counts whatever stands before the slash, while
    // the bare word "unavailable" does not.
    const QString t = errorText(e);
    return t.contains(QLatin1String("/unavailable]")) || t.contains(QLatin1String("/deadline-exceeded]")) ||
           t.contains(QLatin1String("TimeoutException"));
}

// The counter's number for the series and year (the typed one when higher);
// the editor, while shown, takes it and says so when it differs.
QCoro::Task<int> riservaNumero(QPointer<FatturaNuovaScreen> self, QPointer<VtMessenger> msg, int digitato, int anno,
                               QString serie)
{
    const int n = co_await AnagraficaService::instance().riservaNumero(digitato, anno, serie);
    // The editor may have closed during the reservation. The number is returned all the same,
    // because the save that asked for it goes on without the editor.
    if (self)
        self->_mostraRiservato(n, digitato, msg);
    co_return n;
}

// Gives back the number a first save reserved and then failed to keep, so
// the retry takes it again; a failure here only leaves a gap, and is logged.
// A save whose answer alone was lost (a shared server) did keep the
// document: then the number stays taken, or the retry would repeat it.
QCoro::Task<void> rilasciaNumeroNonSalvato(int numero, int anno, QString serie)
{
    // Nothing may escape from here: the callers still have to show the error that made the save
    // fail, and an exception would take its place.
    try {
        // With 12 reserved, an answer of 11 lets the number go back, while 12 or more keeps it
        // taken. If this query itself fails, the release is skipped too, so a doubtful case leaves
        // a gap and not a duplicate.
        const int salvato = co_await AnagraficaService::instance().numeroPiuAltoEmesso(serie, anno);
        if (salvato >= numero)
            co_return;
        co_await AnagraficaService::instance().rilasciaNumero(numero, anno, serie);
    } catch (...) {
        qCWarning(lcFatture).noquote() << QStringLiteral("numero %1 non restituito: ").arg(numero) +
                                              testoErroreFatturaNuovaAzioni(std::current_exception());
    }
}

// Whether the documents can be reached (a shared server may not be).
bool storeRaggiungibile()
{
    try {
        return Platform::store().link().connected;
    } catch (const PlatformException &) {
        // When the link state cannot be read, the answer is "reachable", so the callers show their
        // general message and do not blame the server without grounds.
        return true;
    }
}

} // namespace

// Common gate of the four actions. It returns true when no action is running, missing data has
// been read again, the fields are valid and the payment data is known. It shows the reason for a
// refusal itself, except when busy or closed, so callers simply return on false. It does not set
// the busy state: that is left to the caller.
QCoro::Task<bool> FatturaNuovaScreen::_puoPartire()
{
    if (_occupato())
        co_return false;
    QPointer<FatturaNuovaScreen> self(this);
    // Data that could not be read earlier is read again before the validation, so that a profile
    // that arrives now counts in the checks below.
    if (m_daRileggere.any()) {
        co_await _rileggiMancanti();
        // The wait gave other actions room to start and the editor time to close, so both
        // conditions are tested a second time.
        if (!self || _occupato())
            co_return false;
    }
    // _validaCampi returns a message when something is wrong and nothing when the form can go on.
    if (const auto msg = m_st._validaCampi()) {
        // Without a profile because the server is out of reach: say that.
        if (!m_st.profilo && !storeRaggiungibile())
            _snack(QStringLiteral("Il server condiviso non è raggiungibile, quindi non riesco a leggere i tuoi dati di "
                                  "fatturazione. Riprovo a collegarmi da solo: riprova fra un istante."));
        else
            _snack(*msg);
        co_return false;
    }
    // The saved payment terms and bank account still unread: an invoice
    // issued now would carry the defaults instead.
    if (m_daRileggere.pagamento) {
        _snack(
            storeRaggiungibile()
                ? QStringLiteral("Non riesco a leggere i tuoi dati di pagamento salvati (termini e conto). Riprova fra "
                                 "un istante.")
                : QStringLiteral("Il server condiviso non è raggiungibile, quindi non riesco a leggere i tuoi dati di "
                                 "pagamento salvati. Riprovo a collegarmi da solo: riprova fra un istante."));
        co_return false;
    }
    co_return true;
}

void FatturaNuovaScreen::_mostraRiservato(int riservato, int digitato, QPointer<VtMessenger> msg)
{
    // A false result means that the form has nothing to change, so neither the fields nor the user
    // are disturbed. Otherwise, with 7 typed and 9 reserved, the form takes 9 and the message
    // names both numbers.
    if (!m_st._applicaNumeroRiservato(riservato, digitato))
        return;
    // The number was changed in the state, not in the widgets. Without this the field would go on
    // showing the typed one.
    _campiDaStato();
    if (msg)
        msg->showSnackBar(QStringLiteral("Il numero ") + QString::number(digitato) +
                          QStringLiteral(" era già stato usato: questo documento prende il n. ") +
                          QString::number(riservato) + QStringLiteral("."));
}

// ---------------------------------------------------------------- validate

QCoro::Task<void> FatturaNuovaScreen::_valida()
{
    // The busy state is set only after this gate. Setting it earlier would make the gate refuse
    // its own action.
    const bool parte = co_await _puoPartire();
    if (!parte)
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    _setBusy(true);
    // The service and the payload are copied into the coroutine before the wait, so the request
    // does not depend on the editor staying open or on later edits to the form.
    const auto valida = m_servizi.validaFattura;
    const QVariantMap payload = m_st._payload();
    QString titolo;
    QString testo;
    // Both ways out only fill titolo and testo. The check on the editor, the release of the busy
    // state and the dialog then stand once, after the block. Reading the reply is inside as well,
    // so an unreadable reply is shown as a validation error.
    try {
        const QVariantMap risposta = co_await valida(payload);
        titolo = QStringLiteral("Validazione");
        testo = FatturaNuovaStato::_leggiEsito(risposta);
    } catch (...) {
        titolo = QStringLiteral("Errore validazione");
        testo = testoErroreFatturaNuovaAzioni(std::current_exception());
    }
    if (!self)
        co_return;
    _setBusy(false);
    _dialog(titolo, testo);
}

// ---------------------------------------------------------------- issue

QCoro::Task<bool> FatturaNuovaScreen::_confermaVies(QString testo, QString prosegui)
{
    QPointer<FatturaNuovaScreen> self(this);
    // The dialog is a child of the editor and can disappear with it, which is why self is tested
    // once run() returns.
    auto *d = new VtDialog(this, QStringLiteral("Controllo VIES"));
    d->setObjectName(QStringLiteral("fatturaControlloVies"));
    d->setTesto(testo);
    d->aggiungiAzione(QStringLiteral("Torna a correggere"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("viesCorreggi"));
    QPushButton *avanti =
        d->aggiungiAzione(prosegui, QVariant(true), VtStileBottone::testo, QStringLiteral("viesProsegui"));
    avanti->setStyleSheet(QStringLiteral("color: #FFB450;"));
    // An invalid QVariant converts to false, so a dialog that ends without a value counts as a
    // choice to go back.
    const QVariant v = co_await d->run();
    // A yes given while the editor was closing is not enough: the caller goes on using its
    // members.
    co_return self &&v.toBool();
}

// Returns true when the issue may go on. A valid registration passes in silence. A country outside
// VIES, a number not registered and a check that could not be made each become a question, so the
// user can still decide to issue.
QCoro::Task<bool> FatturaNuovaScreen::_controlloVies()
{
    const QString nazione = m_st.nazione.trimmed();
    const QString piva = m_st.piva.trimmed();
    // One line with N3.2 is enough to call for the check, even if the others carry a different
    // nature or none.
    bool n32 = false;
    for (const RigaFattura &r : m_st.righe)
        n32 = n32 || (r.natura && r.natura->trimmed() == QLatin1String("N3.2"));
    // The check is skipped for an empty country, for Italy in any letter case, without N3.2 lines
    // and without a VAT number. For example, "it" passes at once, while "DE" with a number and one
    // N3.2 line goes on.
    if (nazione.isEmpty() || nazione.toUpper() == QLatin1String("IT") || !n32 || piva.isEmpty())
        co_return true;
    // Decided before the service is called: for such a country there is no registration to ask
    // about, and the advice is a different one.
    if (!paeseVies(nazione)) {
        const bool avanti = co_await _confermaVies(
            QStringLiteral("Il paese ") + m_st.nazione +
                QStringLiteral(" non fa parte del VIES, quindi la natura N3.2 (cessione intracomunitaria) non si "
                               "applica. Per un cliente fuori UE di solito si usa N3.1 (esportazioni)."),
            QStringLiteral("Emetti comunque"));
        co_return avanti;
    }
    QPointer<FatturaNuovaScreen> self(this);
    _snack(QStringLiteral("Verifico la P.IVA nel VIES…"));
    // The handler only prepares the question, because C++ does not allow co_await inside a catch
    // block. The dialog is therefore opened after it, once for both cases.
    QString domanda;
    QString prosegui = QStringLiteral("Emetti comunque");
    try {
        const EsitoVies e = co_await ViesService::instance().verifica(nazione.toUpper(), piva);
        // A confirmed number needs no question. The result is still false if the editor closed
        // during the check, so that the issue stops.
        if (e.valido)
            co_return bool(self);
        domanda = e.partitaIvaCompleta() +
                  QStringLiteral(" NON risulta iscritta al VIES.\n\nSenza iscrizione la cessione non è "
                                 "intracomunitaria: la natura N3.2 non regge e l'IVA va addebitata. Togli la natura "
                                 "N3.2 dalle righe, oppure fatti confermare dal cliente la sua posizione VIES.");
    } catch (const ViesException &e) {
        // A failed check is not a negative answer: the text says that the registration could not
        // be confirmed, and the button label changes with it.
        domanda = e.messaggio() + QStringLiteral("\n\nNon ho potuto confermare che la P.IVA sia iscritta al VIES. Se "
                                                 "non lo fosse, l'operazione sarebbe imponibile.");
        prosegui = QStringLiteral("Emetti lo stesso");
    }
    if (!self)
        co_return false;
    const bool avanti = co_await _confermaVies(domanda, prosegui);
    co_return avanti;
}

// Asks before an invoice takes a flat-rate taxpayer over the yearly revenue limit. It is a warning
// and not a block: other document types and other regimes pass, and so does an issue whose figures
// cannot be read.
QCoro::Task<bool> FatturaNuovaScreen::_avvisoSoglia85k()
{
    if (m_st._tipo() != QLatin1String("fattura"))
        co_return true;
    QPointer<FatturaNuovaScreen> self(this);
    const int anno = m_st.data.date().year();
    // Expenses paid in the customer's name are no revenue.
    const double totale = m_st._totale() - speseAnticipate(m_st.righe);
    // Declared outside the try block because the comparison and the dialog text below need both
    // values.
    double ricavi = 0;
    double limite = 0;
    try {
        const std::optional<ProfiloFiscale> p = co_await ProfiloService::instance().load();
        // The check on self is repeated after each read, since the editor can close during any of
        // them. A false result then stops _emetti before it goes on.
        if (!self)
            co_return false;
        // A missing profile passes here without a question. eseguiEmissione loads the profile
        // again and refuses to send without it.
        if (!p || p->tipoSoggetto != TipoSoggetto::forfettario)
            co_return true;
        limite = RatesService::instance().config().limiteRicavi;
        // watchAnno gives a stream that follows the year. firstOf takes one value from it, which
        // is enough for a single comparison.
        const QList<Incasso> incassi = co_await firstOf(IncassiService::instance().watchAnno(anno));
        if (!self)
            co_return false;
        const QList<FatturaDoc> fatture = co_await firstOf(FattureService::instance().watchAnno(anno));
        if (!self)
            co_return false;
        const QList<ScadenzaFattura> pagate = co_await firstOf(pagate_registro::watchAnno(anno));
        if (!self)
            co_return false;
        // The year's money received, each invoice once, as the cash journal counts it.
        ricavi = FattureService::ricaviForfettario(incassi, fatture, anno, pagate) + totale;
    } catch (const std::exception &e) {
        // The failure goes to the log only, because a warning that cannot be computed must not
        // prevent an invoice.
        qCWarning(lcFatture).noquote() << QStringLiteral("soglia non verificata: ") + errorText(e);
        co_return bool(self);
    }
    // Reaching the limit exactly is still within it. With 84,000 already received, an invoice of
    // 1,700 that includes 200 of advanced expenses adds 1,500 and gives 85,500: above a limit of
    // 85,000 the question is asked, while at 85,000 it would not be.
    if (ricavi <= limite)
        co_return true;
    auto *d = new VtDialog(this, QStringLiteral("Attenzione: soglia forfettario"));
    d->setObjectName(QStringLiteral("fatturaSoglia"));
    d->setTesto(QStringLiteral("Con questa fattura i tuoi ricavi dell'anno arrivano a circa ") + euro2(ricavi) +
                QStringLiteral(", oltre il limite di ") + euro2(limite) +
                QStringLiteral(" del regime forfettario.\n\nSuperare la soglia ha conseguenze fiscali (uscita dal "
                               "forfettario dall'anno successivo, o subito se superi i 100.000 €). Vuoi emetterla lo "
                               "stesso?"));
    d->aggiungiAzione(QStringLiteral("Rivedo"), QVariant(false), VtStileBottone::testo, QStringLiteral("sogliaRivedo"));
    d->aggiungiAzione(QStringLiteral("Emetti comunque"), QVariant(true), VtStileBottone::pieno,
                      QStringLiteral("sogliaEmetti"));
    const QVariant v = co_await d->run();
    co_return self &&v.toBool();
}

// Asks when an earlier number carries a later date. If n. 7 is dated 10 March and this document is
// n. 8 of 3 March, the dialog names n. 7 and shows both dates. The user may still go on.
QCoro::Task<bool> FatturaNuovaScreen::_avvisoOrdineDate()
{
    // Documents without fiscal numbering have no such order to keep, and number 1 has nothing
    // before it.
    if (!m_st._fiscale() || m_st._progressivo() <= 1)
        co_return true;
    // The order check reads stored documents and may suspend, so self is taken before it and
    // tested before its result is used.
    QPointer<FatturaNuovaScreen> self(this);
    const std::optional<ordine_date::Precedente> prima =
        co_await ordine_date::precedenteDopo(m_st.data, m_st._progressivo(), m_st._notaCredito());
    if (!self)
        co_return false;
    if (!prima)
        co_return true;
    auto *d = new VtDialog(this, QStringLiteral("Data precedente alla numerazione"));
    d->setObjectName(QStringLiteral("fatturaOrdineDate"));
    d->setTesto(QStringLiteral("Il numero ") + prima->numero + QStringLiteral(" è stato emesso il ") +
                DataItaliana::testo(prima->data.date()) + QStringLiteral(", dopo il ") +
                DataItaliana::testo(m_st.data.date()) +
                QStringLiteral(" di questo documento. I numeri devono seguire l'ordine delle date: controlla la data o "
                               "il numero. Vuoi emetterlo lo stesso?"));
    d->aggiungiAzione(QStringLiteral("Correggo"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("ordineDateCorreggo"));
    d->aggiungiAzione(QStringLiteral("Emetti comunque"), QVariant(true), VtStileBottone::pieno,
                      QStringLiteral("ordineDateEmetti"));
    const QVariant v = co_await d->run();
    co_return self &&v.toBool();
}

// The issue runs apart from the screen (it may close meanwhile), with
// the editor's own rules.
struct EmissioneFatturaNuova {
    // Takes the form by value and changes only that copy. It can therefore run once as a trial
    // with the typed number and again with the reserved one, without touching the editor.
    static DatiEmissione datiPerNumero(FatturaNuovaStato st, const ProfiloFiscale &profilo, int riservato,
                                       int digitato);
    // These three let the free functions below follow the form's own rules for number, type and
    // series, so that no second version of them has to be kept in step.
    static qint64 progressivo(const FatturaNuovaStato &st) { return st._progressivo(); }
    static bool notaCredito(const FatturaNuovaStato &st) { return st._notaCredito(); }
    static QString serie(const FatturaNuovaStato &st) { return st._serie(); }
};

// What the register will hold for the form with the reserved number: all
// but the SdI answer, which comes after sending.
DatiEmissione EmissioneFatturaNuova::datiPerNumero(FatturaNuovaStato st, const ProfiloFiscale &profilo, int riservato,
                                                   int digitato)
{
    // This must come before the payload and numero are read. Otherwise the data to send and the
    // register entry would carry the typed number instead of the reserved one.
    st._applicaNumeroRiservato(riservato, digitato);
    DatiEmissione dati;
    const TotaliFattura tot = TotaliFattura::da(st.righe);
    const QVariantMap payload = st._payload();
    const QString numero = st.numero.trimmed();

    // The mirror in the archive follows the profile checked before sending.
    const bool nc = st._notaCredito();
    // For a flat-rate taxpayer recordArchivio and idArchivio keep their default values. Only the
    // other regimes get a mirror record.
    if (profilo.tipoSoggetto != TipoSoggetto::forfettario) {
        // A credit note enters the archive as a negative amount. With 100 taxable and 22 of tax
        // the record holds -100, -22 and -122, against 100, 22 and 122 for an invoice.
        const double segno = nc ? -1 : 1;
        FatturaDoc doc;
        doc.data = st.data;
        doc.imponibile = segno * tot.imponibile;
        doc.iva = segno * tot.imposta;
        // The sum is rounded while positive and takes its sign afterwards, so a credit note
        // mirrors the amount of the same invoice exactly.
        doc.importo = segno * arrotondaCentesimi(tot.imponibile + tot.imposta);
        doc.numero = numero;
        doc.emessa = true;
        const QString nome = st.denominazione.trimmed();
        const QString piva = st.piva.trimmed();
        // A blank name or VAT number becomes an absent value, not an empty string. The two fields
        // are independent of each other.
        doc.controparteNome = nome.isEmpty() ? std::nullopt : std::optional<QString>(nome);
        doc.contropartePiva = piva.isEmpty() ? std::nullopt : std::optional<QString>(piva);
        // The mirror record tells just credit notes from everything else. The type kept in the
        // issue data is set further down, from _tipoDocumentoSdi.
        doc.tipoDocumento = nc ? QStringLiteral("TD04") : QStringLiteral("TD01");
        dati.recordArchivio = doc.toMap();
        // The id is computed from the number after the replacement above, together with the date
        // and the type, so it agrees with the record it belongs to.
        dati.idArchivio = FattureService::idEmessa(st.data, numero, doc.tipoDocumento);
    }
    dati.serie = st._serie();
    dati.numero = numero;
    dati.data = st.data;
    dati.clienteNome = st.denominazione.trimmed();
    // These amounts keep the sign of the line totals for credit notes too. The change of sign
    // concerns the archive record alone.
    dati.imponibile = tot.imponibile;
    dati.imposta = tot.imposta;
    dati.attivitaId = st.attivitaId.value_or(QString());
    dati.tipoDocumento = st._tipoDocumentoSdi();
    dati.payload = payload;
    // The mark counts only while the form offers it. A value left over from a state where the
    // option was shown is ignored.
    dati.pagata = st.giaPagata && st._offrePagata();
    // An invoice marked as already paid takes its own date as the payment date. Without the mark
    // no payment date is set.
    if (dati.pagata)
        dati.dataPagamento = st.data;
    dati.cliente = st._cliente();
    const auto &origine = st.parametri.documentoOrigineId;
    // An empty id counts as no origin. Otherwise exactly one of the two fields is set: a document
    // saved without transmission is to be removed once the real invoice exists, any other origin
    // is to be converted.
    if (origine && !origine->isEmpty()) {
        if (st.parametri.origineNonTrasmessa)
            dati.documentoDaEliminare = origine;
        else
            dati.documentoDaConvertire = origine;
    }
    return dati;
}

namespace {

// Steps 6 to 12 of an issue, on a copy of the form: once confirmed, the
// invoice is sent and registered even if the editor closes meanwhile. The
// number is reserved together with a pending copy of the invoice, so that
// from then on a crash leaves it to be completed at the next start.
QCoro::Task<EsitoEmissione> eseguiEmissione(QPointer<FatturaNuovaScreen> self, QPointer<VtMessenger> msg,
                                            FatturaNuovaStato st, ServiziFatturaNuova servizi, QString uid)
{
    // Every early return below sets fase and testo first. This coroutine reports through out and,
    // apart from showing the reserved number, leaves the screen to _emetti.
    EsitoEmissione out;
    DatiEmissione dati;
    // One profile for the whole issue: the activity check and the archive
    // mirror both follow it. Without it the regime is unknown: stop before sending.
    const std::optional<ProfiloFiscale> letto = co_await ProfiloService::instance().load();
    if (!letto) {
        out.fase = EsitoEmissione::Fase::bloccata;
        // The shared server out of reach is the likely cause: said as such.
        out.testo = storeRaggiungibile()
                        ? QStringLiteral("Non riesco a leggere il tuo regime fiscale: la fattura non è stata inviata. "
                                         "Riprova fra un istante.")
                        : QStringLiteral("Il server condiviso non è raggiungibile, quindi non riesco a leggere il tuo "
                                         "regime fiscale: la fattura non è stata inviata. Riprova quando il "
                                         "collegamento torna.");
        co_return out;
    }
    const ProfiloFiscale profilo = *letto;
    try {
        // The same list serves the check here and the call to invia further down, so both judge
        // the activity by one reading of the profile.
        const QStringList oggetto = profilo.oggettoSociale;
        const EsitoFatturabilita ammessa = OggettoSocialeService::verifica(st.attivitaId, oggetto);
        // Thrown and not returned, so that this refusal ends in the handlers below next to the one
        // raised while sending. Nothing has been reserved yet.
        if (!ammessa.ok)
            throw AttivitaNonConsentita(
                ammessa.messaggio.value_or(QStringLiteral("Attività non consentita dal tuo oggetto sociale.")));

        // The typed number has three uses: it fills the trial data for the size check, it is the
        // starting point of the reservation, and it is compared with the number obtained when the
        // form is updated.
        const int digitato = int(EmissioneFatturaNuova::progressivo(st));
        // An invoice the register could not hold would leave and never
        // reach the books: refused before any number is taken.
        if (!voce_registro::entra(EmissioneFatturaNuova::datiPerNumero(st, profilo, digitato, digitato))) {
            out.fase = EsitoEmissione::Fase::bloccata;
            out.testo = voce_registro::testoTroppoGrande(EmissioneFatturaNuova::notaCredito(st));
            co_return out;
        }
        // A shared integer, because a std::function keeps its own copy of what it captures. With a
        // plain int captured by value, the number set inside prepara would not come back to this
        // function.
        auto riservato = std::make_shared<int>(digitato);
        // prepara builds the data for the number it is given, so the pending copy and the number
        // agree. It captures copies of the form and the profile and does not need the editor. If
        // it runs more than once, riservato holds the last number.
        const std::function<DatiEmissione(int)> prepara = [st, profilo, digitato, riservato](int numero) {
            *riservato = numero;
            return EmissioneFatturaNuova::datiPerNumero(st, profilo, numero, digitato);
        };
        // Nothing is sent before this returns. If it throws, the last handler below reports errore
        // and the editor has no pending invoice to retry.
        const DatiEmissione prenotata = co_await registrazioni_sospese::prenota(
            uid, EmissioneFatturaNuova::serie(st), st.data.date().year(), digitato, prepara);
        // The form takes the number now and not after sending, so it already shows the right one
        // if the sending fails.
        if (self)
            self->_mostraRiservato(*riservato, digitato, msg);

        // The exception is kept in a variable because the refusal has to be followed by an awaited
        // call, and C++ does not allow co_await inside a handler.
        std::exception_ptr erroreInvio;
        try {
            // On success dati holds the reservation completed with the answer. If the call throws,
            // dati stays empty, and the code below uses prenotata instead.
            dati = co_await registrazioni_sospese::invia(prenotata, servizi.creaFattura, oggetto);
        } catch (...) {
            erroreInvio = std::current_exception();
        }
        // A refusal and a missing answer need opposite treatment. The first proves that no invoice
        // exists, the second proves nothing and must keep the number.
        if (erroreInvio && registrazioni_sospese::rifiutata(erroreInvio)) {
            // Refused: nothing kept, nothing to complete later; the number
            // goes back, so the editor offers it again.
            try {
                co_await registrazioni_sospese::scarta(prenotata, uid);
            } catch (const std::exception &e) {
                // A failed removal is only logged, so that the user still sees the refusal and not
                // this secondary error.
                qCWarning(lcFatture).noquote() << QStringLiteral("prenotazione rifiutata non rimossa: ") + errorText(e);
            }
            // Goes to the outer handlers, which report an activity outside the company purpose as
            // bloccata and any other refusal as errore.
            std::rethrow_exception(erroreInvio);
        }
        if (erroreInvio) {
            // No answer known: the invoice may have left. Its pending copy
            // stays, to be sent again with the same key.
            out.fase = EsitoEmissione::Fase::nonInviata;
            // The reserved copy is handed over, not a new one, because a retry has to repeat the
            // same request with the same number.
            out.dati = prenotata;
            out.testo = testoErroreFatturaNuovaAzioni(erroreInvio);
            co_return out;
        }
    } catch (const AttivitaNonConsentita &e) {
        out.fase = EsitoEmissione::Fase::bloccata;
        out.testo = e.messaggio;
        co_return out;
    } catch (const FatturaFuoriOggetto &e) {
        out.fase = EsitoEmissione::Fase::bloccata;
        out.testo = e.messaggio();
        co_return out;
    } catch (...) {
        out.fase = EsitoEmissione::Fase::errore;
        out.testo = testoErroreFatturaNuovaAzioni(std::current_exception());
        co_return out;
    }

    // From here on the invoice has been sent. A failure can no longer be reported as errore, which
    // would invite the user to issue it again. The data is stored first, so both remaining
    // outcomes carry it.
    out.dati = dati;
    // A flag and not a return from the handler, because the failure path has to await the saving
    // of the pending copy.
    bool registrata = false;
    QString dettaglio;
    try {
        co_await registrazioni_sospese::registra(dati, uid);
        registrata = true;
    } catch (...) {
        // Two texts are taken from the same exception: the technical one goes to the log, the
        // user's one to the dialog.
        dettaglio = errorText(std::current_exception());
        out.testo = userErrorText(std::current_exception());
        // Decides which advice testoNonRegistrata gives: wait for the connection, or first remove
        // the cause shown in the detail.
        out.collegamento = erroreDiCollegamento(std::current_exception());
    }
    if (!registrata) {
        qCWarning(lcFatture).noquote() << QStringLiteral("archivio non aggiornato: ") + dettaglio;
        out.fase = EsitoEmissione::Fase::nonRegistrata;
        // The pending copy now holds the answer: a retry only registers.
        co_await registrazioni_sospese::conserva(dati, uid);
        co_return out;
    }
    out.fase = EsitoEmissione::Fase::ok;
    co_return out;
}

// Text for an invoice whose outcome is unknown, used after the first attempt and after a failed
// manual retry. It puts the error first, then says that the number stays reserved and that
// repeating is harmless because the key is the same.
QString testoNonInviata(const DatiEmissione &d, const QString &dettaglio)
{
    // Only TD04 is called a credit note. Any other type is worded as an invoice.
    const bool nc = d.tipoDocumento == QLatin1String("TD04");
    return dettaglio + QStringLiteral("\n\nLa ") +
           (nc ? QStringLiteral("nota di credito") : QStringLiteral("fattura")) +
           QStringLiteral(" resta prenotata con il n. ") + d.numero +
           QStringLiteral(
               ". Premi \"Riprova registrazione\" per chiederne di nuovo l'esito: la richiesta riparte con "
               "la stessa chiave, quindi non può uscire due volte. Viene ritentata anche al prossimo avvio.");
}

// Text for an invoice already sent but missing from the archive. It says so before anything else,
// because issuing it again would produce a second invoice, and it leaves the error detail to the
// end.
QString testoNonRegistrata(const DatiEmissione &d, const QString &dettaglio, bool collegamento)
{
    const bool nc = d.tipoDocumento == QLatin1String("TD04");
    return QStringLiteral("La ") + (nc ? QStringLiteral("nota di credito") : QStringLiteral("fattura")) +
           QStringLiteral(" n. ") + d.numero +
           QStringLiteral(" È STATA TRASMESSA allo SdI.\n\nNon è riuscita solo la registrazione nell'archivio di "
                          "Vantoro. NON riemetterla: uscirebbe una seconda volta. Premi \"Riprova registrazione\" ") +
           (collegamento ? QStringLiteral("quando la connessione è tornata")
                         : QStringLiteral("quando la causa indicata nel dettaglio è risolta")) +
           QStringLiteral(": la registrazione viene ritentata anche al prossimo avvio e alla prossima apertura "
                          "dell'editor.\n\nDettaglio: ") +
           dettaglio;
}

} // namespace

QCoro::Task<void> FatturaNuovaScreen::_emetti()
{
    // While an invoice is pending no new one may start. m_sospesa holds a single entry, and a
    // second failure would overwrite the first.
    if (m_sospesa)
        co_return;
    const bool parte = co_await _puoPartire();
    if (!parte)
        co_return;
    // Who issues is fixed when the action starts.
    const QString uid = AuthService::instance().uid().value_or(QString());
    QPointer<FatturaNuovaScreen> self(this);
    // The three checks and the confirmation run before any number is reserved, so stopping at any
    // of them leaves no gap in the numbering. Each returns false also when the editor has closed.
    const bool vies = co_await _controlloVies();
    if (!self || !vies)
        co_return;
    const bool soglia = co_await _avvisoSoglia85k();
    if (!self || !soglia)
        co_return;
    const bool ordine = co_await _avvisoOrdineDate();
    if (!self || !ordine)
        co_return;
    auto *conferma = new VtDialog(this, QStringLiteral("Emettere ") + m_st._parolaConferma() + QStringLiteral("?"));
    conferma->setObjectName(QStringLiteral("fatturaConferma"));
    // Outside production nothing reaches SdI: the confirmation says what happens instead.
    conferma->setTesto((m_st.produzione
                            ? QStringLiteral("Verrà inviata allo SdI tramite Openapi.")
                            : QStringLiteral("Ambiente sandbox: non verrà trasmessa allo SdI. Vantoro la "
                                             "controlla con lo schema ufficiale FatturaPA e la conserva tra "
                                             "i tuoi file.")) +
                       QStringLiteral("\nTotale: ") + euro2(m_st._totale()));
    conferma->aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                             QStringLiteral("confermaAnnulla"));
    conferma->aggiungiAzione(QStringLiteral("Emetti"), QVariant(true), VtStileBottone::pieno,
                             QStringLiteral("confermaEmetti"));
    // The last point at which the user can stop. Past it the issue goes on even if the editor is
    // closed.
    const QVariant scelta = co_await conferma->run();
    if (!self || !scelta.toBool())
        co_return;

    _setBusy(true);
    // Looked up while the editor surely exists. The messenger is tracked by its own pointer,
    // because it may disappear at a different time.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // The form and the services are passed by value and live in the coroutine's frame, so later
    // edits or the closing of the editor do not reach the invoice being sent.
    const EsitoEmissione esito = co_await eseguiEmissione(self, msg, m_st, m_servizi, uid);
    // With the editor closed the outcome is not shown. An invoice left pending is still found in
    // the store by _caricaRegistrazioneSospesa when an editor opens.
    if (!self)
        co_return;
    _setBusy(false);
    switch (esito.fase) {
    case EsitoEmissione::Fase::bloccata:
        _dialog(QStringLiteral("Bloccata"), esito.testo);
        co_return;
    case EsitoEmissione::Fase::errore:
        _dialog(QStringLiteral("Errore invio"), esito.testo);
        co_return;
    case EsitoEmissione::Fase::nonInviata:
        // Setting m_sospesa blocks _emetti and gives _riprovaRegistrazione its data. The buttons
        // are redrawn because the available action has changed.
        m_sospesa = esito.dati;
        // The retry must act for the user who issued the invoice, even if another one has signed
        // in since.
        m_uidSospesa = uid;
        _ridisegnaAzioni();
        _dialog(QStringLiteral("Errore invio"), testoNonInviata(esito.dati, esito.testo));
        co_return;
    case EsitoEmissione::Fase::nonRegistrata:
        // Same state as for an invoice without an answer. Here, however, dati already holds the
        // answer, so the retry has only the registration left to do.
        m_sospesa = esito.dati;
        m_uidSospesa = uid;
        _ridisegnaAzioni();
        _dialog(QStringLiteral("Fattura trasmessa, archivio non aggiornato"),
                testoNonRegistrata(esito.dati, esito.testo, esito.collegamento));
        co_return;
    case EsitoEmissione::Fase::ok:
        break;
    }
    // Past this point the invoice is sent and registered: nothing below may
    // report it as failed.
    co_await _dopoEmissione(esito.dati.numero, esito.dati.sdiStatus, esito.dati.payload);
}

// Common ending of a successful issue and of a successful manual retry: next number, emptied
// lines, dialog with the optional email, then a new document. Number, state and payload come as
// arguments, because the form is cleared on the way.
QCoro::Task<void> FatturaNuovaScreen::_dopoEmissione(QString numero, QString statoSdi, QVariantMap payload)
{
    QPointer<FatturaNuovaScreen> self(this);
    co_await _caricaProssimoNumero();
    if (!self)
        co_return;
    // The lines go before the dialog opens, so the invoice just issued is no longer in the form
    // while the user decides about the email. The email uses the payload, which this does not
    // touch.
    m_st.righe.clear();
    _ridisegnaRighe();
    _ridisegnaBollo();
    // An error in the dialog or in the email ends in the log. The invoice is already registered,
    // and the form still has to be prepared for the next one.
    try {
        co_await _dialogInviata(numero, statoSdi, payload);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << QStringLiteral("dopo l'invio: ") + errorText(e);
    }
    if (!self)
        co_return;
    // This has to wait for the dialog: _dialogInviata still reads from the form whether the
    // document is a credit note, and the title of its PDF.
    m_st._nuovoDocumento(Clock::instance().now());
    _ridisegna();
    co_await _caricaDatiPagamento();
}

QCoro::Task<void> FatturaNuovaScreen::_dialogInviata(QString numero, QString statoSdi, QVariantMap payload)
{
    QPointer<FatturaNuovaScreen> self(this);
    // Read before the dialog suspends, so the wording belongs to the document just sent.
    const bool nc = m_st._notaCredito();
    auto *d = new VtDialog(this, QStringLiteral("Inviata ✓"));
    d->setObjectName(QStringLiteral("fatturaInviata"));
    d->setTesto((nc ? QStringLiteral("Nota di credito") : QStringLiteral("Fattura elettronica")) +
                QStringLiteral(" n. ") + numero + QStringLiteral(" inviata correttamente") +
                (statoSdi.isEmpty() ? QString() : QStringLiteral(" (stato SdI: ") + statoSdi + QStringLiteral(")")) +
                QStringLiteral(".\n\n") +
                (nc ? QStringLiteral("Vuoi mandare al cliente la nota di credito in PDF via email? È il documento che "
                                     "gli dimostra lo storno.")
                    : QStringLiteral("Vuoi inviare al cliente la copia di cortesia in PDF via email?")));
    d->aggiungiAzione(QStringLiteral("No, grazie"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("inviataNo"));
    d->aggiungiAzione(QStringLiteral("Invia email al cliente"), QVariant(true), VtStileBottone::pieno,
                      QStringLiteral("inviataEmail"));
    const QVariant v = co_await d->run();
    // Declining ends here and loses nothing, since the invoice is already registered.
    if (!self || !v.toBool())
        co_return;
    // These options describe a fiscal document that has been transmitted and pass on its SdI
    // state. _salvaSenzaSdi sets trasmessa to false for the same email service.
    OpzioniEmailCortesia o;
    o.fiscale = true;
    o.trasmessa = true;
    o.stato = statoSdi;
    const auto email = m_servizi.inviaEmailCortesia;
    co_await email(this, payload, m_st._titoloPdf(), o);
}

QCoro::Task<void> FatturaNuovaScreen::_caricaRegistrazioneSospesa()
{
    const auto uid = AuthService::instance().uid();
    // Pending registrations are stored by user, so without a signed-in user there is nothing to
    // look up.
    if (!uid)
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    try {
        const QList<DatiEmissione> sospese = co_await registrazioni_sospese::leggi(*uid, 1);
        // m_sospesa is tested after the read, because an issue that failed in the meantime may
        // have filled it, and that entry must not be replaced.
        if (!self || sospese.isEmpty() || m_sospesa)
            co_return;
        m_sospesa = sospese.first();
        m_uidSospesa = *uid;
        _ridisegnaAzioni();
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << QStringLiteral("registrazioni in sospeso non lette: ") + errorText(e);
        co_return;
    }
    // The automatic attempt stands outside the try block, as it deals with its own errors. The
    // argument true keeps ordinary failures out of the user's way.
    co_await _riprovaRegistrazione(true);
}

// Completes the pending invoice and ends in one of three ways: refused, so the entry is dropped;
// failed, so it stays for another attempt; completed. allApertura changes what is shown, not what
// is done with the invoice.
QCoro::Task<void> FatturaNuovaScreen::_riprovaRegistrazione(bool allApertura)
{
    if (!m_sospesa || m_st.busy)
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Copied out of m_sospesa, so the attempt works on values that stay the same during the wait.
    const DatiEmissione dati = *m_sospesa;
    const QString uid = m_uidSospesa;
    _setBusy(true);
    QString errore;
    bool rifiutata = false;
    bool collegamento = false;
    DatiEmissione completata = dati;
    try {
        completata = co_await registrazioni_sospese::completa(dati, uid, m_servizi.creaFattura);
    } catch (...) {
        // A text in errore also marks the attempt as failed: further down, an empty one means
        // success.
        errore = testoErroreFatturaNuovaAzioni(std::current_exception());
        rifiutata = registrazioni_sospese::rifiutata(std::current_exception());
        collegamento = erroreDiCollegamento(std::current_exception());
    }
    if (!self)
        co_return;
    _setBusy(false);
    // Tested before the general error, because a refusal fills errore as well. Treated as an
    // ordinary failure it would keep m_sospesa set, and _emetti would stay blocked.
    if (rifiutata) {
        // Refused when sent again: it was never issued, its copy is gone.
        m_sospesa.reset();
        _ridisegnaAzioni();
        _dialog(QStringLiteral("Errore invio"), errore);
        co_return;
    }
    if (!errore.isEmpty()) {
        qCWarning(lcFatture).noquote() << QStringLiteral("archivio non aggiornato: ") + errore;
        // Whatever was learnt (the answer) stays for the next retry.
        m_sospesa = completata;
        // At opening a failure is only logged, since the user did not ask for the attempt. The
        // retry remains available from the buttons.
        if (!allApertura) {
            if (dati.trasmessa)
                _dialog(QStringLiteral("Fattura trasmessa, archivio non aggiornato"),
                        testoNonRegistrata(dati, errore, collegamento));
            else
                _dialog(QStringLiteral("Errore invio"), testoNonInviata(dati, errore));
        }
        co_return;
    }
    m_sospesa.reset();
    _ridisegnaAzioni();
    // The automatic attempt ends with a short message. It must not reach _dopoEmissione, which
    // would clear the lines of a form the user may have started to fill in.
    if (allApertura) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Fattura n. ") + dati.numero +
                              QStringLiteral(" registrata nell'archivio ✓"));
        co_return;
    }
    // After a manual retry the ending is the same as after a direct issue, with the number and the
    // SdI state of the completed data.
    co_await _dopoEmissione(completata.numero, completata.sdiStatus, completata.payload);
}

// ---------------------------------------------------------------- saves

QCoro::Task<void> FatturaNuovaScreen::_salvaSenzaSdi()
{
    const bool parte = co_await _puoPartire();
    if (!parte)
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // The save works on a copy of the form taken now. It can finish after the editor has closed
    // and is not affected by edits made meanwhile.
    FatturaNuovaStato st = m_st;
    // The id left by an earlier press, if any. With it the entry is updated and no new number is
    // reserved.
    const std::optional<QString> giaSalvata = m_salvataSenzaSdi;
    const auto email = m_servizi.inviaEmailCortesia;
    _setBusy(true);
    // Already true when the entry exists, so a failed update does not release its number.
    bool salvata = giaSalvata.has_value();
    // Has a value only if this press took a number, which is the condition for giving it back.
    std::optional<int> riservato;
    QString errore;
    try {
        if (!giaSalvata) {
            const int digitato = int(EmissioneFatturaNuova::progressivo(st));
            const int n = co_await riservaNumero(self, msg, digitato, st.data.date().year(), st._serie());
            riservato = n;
            // riservaNumero updates the form of the open editor, not this copy. Without this line
            // the saved entry would keep the typed number.
            st._applicaNumeroRiservato(n, digitato);
        }
        const TotaliFattura tot = TotaliFattura::da(st.righe);
        const QVariantMap payload = st._payload();
        if (giaSalvata) {
            co_await AnagraficaService::instance().aggiornaDocumento(*giaSalvata, st.numero.trimmed(), st.data,
                                                                     st.denominazione.trimmed(), tot.imponibile,
                                                                     tot.imposta, payload);
        } else {
            const QString id = co_await AnagraficaService::instance().salvaDocumento(
                QStringLiteral("fattura_non_trasmessa"), st.numero.trimmed(), st.data, st.denominazione.trimmed(),
                tot.imponibile, tot.imposta, payload);
            // Set straight after the save and before the following steps. If the customer record
            // or the email fails, the number must not go back, because a document already uses it.
            salvata = true;
            // From now on the editor updates this entry instead of saving another.
            if (self)
                self->m_salvataSenzaSdi = id;
        }
        // The customer comes after the document, so an error here leaves the invoice saved and not
        // a customer without one.
        co_await AnagraficaService::instance().upsertDaFattura(st._cliente());
        // The email step needs a window to work from. With the editor closed the save stands and
        // the email is skipped.
        if (!self)
            co_return;
        _setBusy(false);
        OpzioniEmailCortesia o;
        o.fiscale = true;
        o.trasmessa = false;
        co_await email(this, payload, QStringLiteral("FATTURA"), o);
        if (!self)
            co_return;
        if (VtNavigator *nav = VtNavigator::of(this))
            nav->popPage(this, true);
        co_return;
    } catch (...) {
        errore = testoErroreFatturaNuovaAzioni(std::current_exception());
    }
    // Placed after the handler because it has to be awaited. If 12 was reserved and the save
    // threw, 12 can be given back; if only the email failed, salvata is true and 12 stays taken.
    if (riservato && !salvata)
        co_await rilasciaNumeroNonSalvato(*riservato, st.data.date().year(), st._serie());
    if (!self)
        co_return;
    _setBusy(false);
    // The two messages must stay distinct: the first tells the user that the invoice exists and
    // under which number, the second that the save did not succeed.
    if (salvata)
        _snack(QStringLiteral("Fattura salvata (n. ") + st.numero.trimmed() +
               QStringLiteral("), ma non è riuscito l'invio al cliente: ") + errore);
    else
        _snack(QStringLiteral("Salvataggio non riuscito: ") + errore);
}

QCoro::Task<void> FatturaNuovaScreen::_salvaDocumento()
{
    const bool parte = co_await _puoPartire();
    if (!parte)
        co_return;
    QPointer<FatturaNuovaScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    FatturaNuovaStato st = m_st;
    const auto genera = m_servizi.generaEcondividi;
    // Decided once from the copy. The id written to the editor after a first save does not change
    // the path or the wording of this run.
    const bool modifica = st._inModifica();
    _setBusy(true);
    bool salvato = false;
    std::optional<int> riservato;
    QString errore;
    try {
        // A document being edited keeps its number. Only a new one takes the next from the
        // counter, in the series and year of its date.
        if (!modifica) {
            const int digitato = int(EmissioneFatturaNuova::progressivo(st));
            const int n = co_await riservaNumero(self, msg, digitato, st.data.date().year(), st._serie());
            riservato = n;
            st._applicaNumeroRiservato(n, digitato);
        }
        const TotaliFattura tot = TotaliFattura::da(st.righe);
        const QVariantMap payload = st._payload();
        if (modifica) {
            // Reading modificaId without a test relies on _inModifica() being true only when an id
            // is present.
            co_await AnagraficaService::instance().aggiornaDocumento(*st.parametri.modificaId, st.numero.trimmed(),
                                                                     st.data, st.denominazione.trimmed(),
                                                                     tot.imponibile, tot.imposta, payload);
        } else {
            const QString id = co_await AnagraficaService::instance().salvaDocumento(
                st._tipo(), st.numero.trimmed(), st.data, st.denominazione.trimmed(), tot.imponibile, tot.imposta,
                payload);
            // Pressing again updates this entry: no second number, no duplicate.
            if (self) {
                // Written to the live form and not to st, since the next press starts from a new
                // copy of it. The id and the number are set together, so that the editor refers to
                // the entry just stored.
                self->m_st.parametri.modificaId = id;
                self->m_st.parametri.numero = st.numero.trimmed();
            }
        }
        // Set before the customer record, the dialog and the PDF. An error in any of them is then
        // reported as a step after the save, and the number stays taken.
        salvato = true;
        co_await AnagraficaService::instance().upsertDaFattura(st._cliente());
        if (!self)
            co_return;
        // The word agrees with the document: "Proforma salvata", as "Nuova
        // proforma" in the documents' menu; "Preventivo salvato".
        const bool maschile = st._tipo() == QLatin1String("preventivo");
        // Four endings from two choices: a new estimate gives " salvato ✓", an edited one "
        // aggiornato ✓", and the other types take the feminine form of the same words.
        const QString participio = modifica
                                       ? (maschile ? QStringLiteral(" aggiornato ✓") : QStringLiteral(" aggiornata ✓"))
                                       : (maschile ? QStringLiteral(" salvato ✓") : QStringLiteral(" salvata ✓"));
        auto *d = new VtDialog(this, st._parolaSalvato() + participio);
        d->setObjectName(QStringLiteral("fatturaSalvato"));
        d->setTesto(QStringLiteral("Vuoi generare/condividere il PDF ora?"));
        d->aggiungiAzione(QStringLiteral("No"), QVariant(false), VtStileBottone::testo, QStringLiteral("salvatoNo"));
        d->aggiungiAzione(QStringLiteral("Condividi PDF"), QVariant(true), VtStileBottone::pieno,
                          QStringLiteral("salvatoPdf"));
        const QVariant v = co_await d->run();
        // Declining skips the PDF only. The document is already stored, and the editor closes in
        // both cases.
        if (v.toBool()) {
            OpzioniPdf o;
            // An invoice not transmitted is still a fiscal document, and the PDF has to say that
            // it was not sent. The other types are marked as not fiscal.
            if (st._tipo() == QLatin1String("fattura_non_trasmessa")) {
                o.fiscale = true;
                o.trasmessa = false;
            } else {
                o.fiscale = false;
            }
            // Works from the copied payload and title without using the editor, which is why self
            // is tested only afterwards.
            co_await genera(payload, st._titoloPdf(), o);
        }
        if (!self)
            co_return;
        _setBusy(false);
        if (VtNavigator *nav = VtNavigator::of(this))
            nav->popPage(this);
        co_return;
    } catch (...) {
        errore = testoErroreFatturaNuovaAzioni(std::current_exception());
    }
    // Same rule as in _salvaSenzaSdi: the number goes back only if this press took it and no
    // document was stored with it. An edit leaves riservato empty and releases nothing.
    if (riservato && !salvato)
        co_await rilasciaNumeroNonSalvato(*riservato, st.data.date().year(), st._serie());
    if (!self)
        co_return;
    _setBusy(false);
    if (salvato) {
        // The editor now refers to a stored entry, so pressing again updates it. The buttons are
        // redrawn to match.
        _ridisegnaAzioni();
        _dialog(QStringLiteral("Errore"), QStringLiteral("Il documento è salvato (n. ") + st.numero.trimmed() +
                                              QStringLiteral("): premendo di nuovo lo aggiorni, senza crearne un "
                                                             "altro. Non è riuscito il passaggio successivo: ") +
                                              errore);
    } else {
        _dialog(QStringLiteral("Errore"), errore);
    }
}
