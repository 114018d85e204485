// The document detail's actions: signature request and state check,
// conversion and edit through the invoice editor, deletion, sending and PDF.
#include "screens/fatture/documento_dettaglio_screen.h"

#include "models/fattura_payload.h"
#include "models/valori.h"
#include "screens/fatture/email_cortesia.h"
#include "screens/schermate.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/firma_service.h"
#include "utils/log_categorie.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/spawn.h"

#include <QDebug>
#include <QVBoxLayout>

namespace {

// Prefix put on the log lines written here and passed to spawn, so that entries from these actions
// can be told apart within the lcFatture category.
constexpr const char *kTagDocumentoDettaglioAzioni = "[documenti]";

// Gives the trimmed text of a value, or none when it is null or only blanks: " 0123 " becomes
// "0123", "   " becomes none. The contact lookup thus gets either a real tax identifier or no
// identifier, not an empty one.
std::optional<QString> testoNonVuoto(const QVariant &v)
{
    if (valori::nullo(v))
        return std::nullopt;
    const QString t = v.toString().trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_documento_dettaglio_screen_azioni {
// What the editor gets from a stored payload; none (and the reason) when
// the payload holds values of the wrong kind.
struct DatiEditor {
    // Customer, lines and notes are read together, so an editor is opened with all three or not at
    // all.
    ClienteFattura cliente;
    QList<RigaFattura> righe;
    QString note;
};
} // namespace detail_documento_dettaglio_screen_azioni
using detail_documento_dettaglio_screen_azioni::DatiEditor;

namespace {

// Both callers, conversion and edit, go through here before they fill the editor's parameters. On
// none, *errore holds the text to show after kDatiIlleggibili; on success it is left untouched.
// errore is written without a check, so it must point to a string.
std::optional<DatiEditor> datiEditor(const QVariantMap &payload, QString *errore)
{
    try {
        DatiEditor d;
        d.cliente = clienteDaPayload(payload);
        d.righe = righeDaPayload(payload);
        // Notes are optional: a missing or null value opens the editor with an empty field and
        // does not count as unreadable data.
        const QVariant note = payload.value(QStringLiteral("note"));
        d.note = valori::nullo(note) ? QString() : note.toString();
        return d;
    } catch (const std::exception &e) {
        *errore = userErrorText(e);
        return std::nullopt;
    }
}

const QString kDatiIlleggibili = QStringLiteral("I dati di questo documento non sono leggibili: ");

} // namespace

// The messenger comes in as a QPointer taken before the caller's first co_await. By the time there
// is something to say it may have been destroyed, and the message is then dropped.
void DocumentoDettaglioScreen::_msg(QPointer<VtMessenger> messenger, const QString &testo)
{
    if (messenger)
        messenger->showSnackBar(testo);
}

// ---- signature -----------------------------------------------------------------

QCoro::Task<void> DocumentoDettaglioScreen::_chiediFirma(QVariantMap payload, QString etichetta)
{
    // Set once the signature level has been chosen and cleared at the end, so a second request for
    // this document is refused while the first is being sent.
    if (_firmaInCorso)
        co_return;
    // Each co_await below can outlive the screen, which the user may close meanwhile. The id and
    // the customer's name are therefore copied now, and self is tested before members are used
    // again.
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const QString idDoc = id();
    const QString nome = _testoDi(documento(), QStringLiteral("clienteNome"));

    std::optional<QString> piva;
    std::optional<QString> codiceFiscale;
    const QVariant cessionario = payload.value(QStringLiteral("cessionario"));
    // A payload whose cessionario is missing or not a map leaves both identifiers empty. The
    // lookup still runs and its result decides whether to go on.
    if (valori::mappa(cessionario)) {
        const QVariantMap c = cessionario.toMap();
        piva = testoNonVuoto(c.value(QStringLiteral("piva")));
        codiceFiscale = testoNonVuoto(c.value(QStringLiteral("codiceFiscale")));
    }
    std::optional<QString> email;
    std::optional<QString> cellulare;
    QString erroreContatti;
    // The two lookups share one try on purpose of the result: if the e-mail is found and the phone
    // lookup throws, email keeps its value and the request goes on with that alone. The error
    // reaches the user only when neither contact is available; otherwise it is just logged.
    try {
        email = co_await AnagraficaService::instance().emailCliente(piva, codiceFiscale);
        cellulare = co_await AnagraficaService::instance().telefonoCliente(piva, codiceFiscale);
    } catch (const std::exception &e) {
        erroreContatti = userErrorText(e);
        qCWarning(lcFatture).noquote() << kTagDocumentoDettaglioAzioni
                                       << "contatti del cliente non letti:" << erroreContatti;
    }
    if (!self)
        co_return;
    // A contact made of blanks counts as missing. Without this it would pass the check below and
    // the request would go out with nowhere to deliver the link.
    if (email && email->trimmed().isEmpty())
        email.reset();
    if (cellulare && cellulare->trimmed().isEmpty())
        cellulare.reset();
    if (!email && !cellulare) {
        // A registry that could not be read is not a customer without contacts.
        _msg(messenger, erroreContatti.isEmpty()
                            ? QStringLiteral("Per far firmare serve l'email o il cellulare del cliente: mettili in "
                                             "anagrafica.")
                            : QStringLiteral("Non riesco a leggere i contatti del cliente: ") + erroreContatti);
        co_return;
    }

    auto *dialogo = new VtDialog(this, QStringLiteral("Come deve firmare?"));
    dialogo->setObjectName(QStringLiteral("dialogoLivelloFirma"));
    auto *scelte = new QWidget;
    auto *sl = new QVBoxLayout(scelte);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(8);
    // The two entries close the dialog through a tracked pointer, because their callbacks may not
    // assume that it still exists when they run.
    QPointer<VtDialog> d(dialogo);
    auto *semplice = new VtVoce(
        vtIcon(QStringLiteral("draw")), QStringLiteral("Firma semplice"),
        QStringLiteral("Il cliente apre il link, riceve un codice via SMS o email e firma. Nessun documento da "
                       "fotografare."),
        [d] {
            // The level travels as an int through the dialog's result and is cast back to
            // LivelloFirma after run(). A new entry here must pass a value of that enum too.
            if (d)
                d->done(int(LivelloFirma::semplice));
        });
    semplice->setObjectName(QStringLiteral("firmaSemplice"));
    sl->addWidget(semplice);
    auto *avanzata = new VtVoce(
        vtIcon(QStringLiteral("verified")), QStringLiteral("Firma avanzata"),
        QStringLiteral("Il cliente verifica l'identità con un documento e riceve il codice via SMS. Più impegnativa "
                       "per lui, ma con valore probatorio maggiore."),
        [d] {
            if (d)
                d->done(int(LivelloFirma::avanzata));
        });
    avanzata->setObjectName(QStringLiteral("firmaAvanzata"));
    sl->addWidget(avanzata);
    dialogo->setContenuto(scelte);
    dialogo->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                            QStringLiteral("firmaAnnulla"));
    // Annulla carries an empty QVariant, so an invalid or null result means that no level was
    // chosen. It has to be told apart before toInt(), which would turn it into 0 and so into a
    // level.
    const QVariant scelta = co_await dialogo->run();
    if (!self || !scelta.isValid() || scelta.isNull())
        co_return;
    const LivelloFirma livello = LivelloFirma(scelta.toInt());

    // Both kinds of failure are caught below, so a screen that is still alive reaches the reset at
    // the end. An exception escaping in between would leave the flag set and refuse every later
    // request.
    _firmaInCorso = true;
    _ricostruisci();
    bool accettata = false;
    try {
        // The title is sent in capitals, in the same form that _titoloPdfDi gives to the PDF and
        // the e-mail.
        co_await FirmaService::instance().chiediFirma(cellulare, idDoc, email, livello, nome, payload,
                                                      etichetta.toUpper());
        accettata = true;
    } catch (const FirmaException &e) {
        _msg(messenger, e.messaggio());
    } catch (const std::exception &e) {
        // The PDF could not be made: nothing was sent.
        _msg(messenger, QStringLiteral("Richiesta di firma non inviata: ") + userErrorText(e));
    }
    if (accettata) {
        // The backend has the request: say so whatever the re-read gives, so
        // that nobody asks twice.
        QString erroreLettura;
        // The re-read has its own try, so its failure is not mistaken for a refused request. In
        // that case the user gets two messages: the request was sent, then the state cannot be
        // shown. When no entry comes back, the one on screen stays.
        std::optional<QVariantMap> letto;
        try {
            letto = co_await AnagraficaService::instance().leggiDocumento(idDoc);
        } catch (const std::exception &e) {
            erroreLettura = userErrorText(e);
        }
        if (self && letto)
            _ricaricato = *letto;
        _msg(messenger, QStringLiteral("Richiesta di firma inviata al cliente."));
        if (!erroreLettura.isEmpty())
            _msg(messenger, QStringLiteral("Non riesco a mostrare lo stato della firma: ") + erroreLettura);
    }
    if (!self)
        co_return;
    _firmaInCorso = false;
    _ricostruisci();
}

// With zitto the check leaves the busy flag alone and says nothing when the service fails or
// nothing has changed. Otherwise it sets _controlloInCorso, reports errors and also tells the user
// that the customer has not signed yet.
QCoro::Task<void> DocumentoDettaglioScreen::_aggiornaStatoFirma(bool zitto)
{
    const QString idDoc = id();
    if (idDoc.isEmpty())
        co_return;
    // Only a check asked for aloud is refused while another such check runs; a silent one neither
    // looks at the flag nor sets it.
    if (!zitto && _controlloInCorso)
        co_return;
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    if (!zitto) {
        _controlloInCorso = true;
        _ricostruisci();
    }
    QString messaggio;
    // Stays false when the service throws, so a failed check does not lead to a re-read.
    bool cambiato = false;
    try {
        cambiato = co_await FirmaService::instance().aggiornaStato(idDoc);
    } catch (const FirmaException &e) {
        if (!zitto)
            messaggio = e.messaggio();
    } catch (const std::exception &e) {
        if (!zitto)
            messaggio = QStringLiteral("Controllo non riuscito: ") + userErrorText(e);
    }
    if (!self)
        co_return;
    if (cambiato) {
        try {
            const std::optional<QVariantMap> letto = co_await AnagraficaService::instance().leggiDocumento(idDoc);
            // documento() prefers _ricaricato to the entry given by the list, so storing the fresh
            // copy here is what makes the new signature state visible after the rebuild.
            if (self && letto)
                _ricaricato = *letto;
        } catch (const std::exception &e) {
            // The state did change: even a silent check says it cannot show it.
            messaggio = QStringLiteral("Controllo non riuscito: ") + userErrorText(e);
        }
    } else if (!zitto && messaggio.isEmpty()) {
        // Reached only when the service answered without a change. After an error messaggio is
        // already filled, and saying that the customer has not signed would be a guess.
        messaggio = QStringLiteral("Il cliente non ha ancora firmato.");
    }
    if (!messaggio.isEmpty())
        _msg(messenger, messaggio);
    if (!self)
        co_return;
    if (!zitto)
        _controlloInCorso = false;
    // A silent check that found nothing new leaves the widgets as they are. One asked for aloud
    // rebuilds in any case, since the flag it set has just been cleared.
    if (!zitto || cambiato)
        _ricostruisci();
}

// ---- editor ----------------------------------------------------------------------

void DocumentoDettaglioScreen::_convertiInFattura()
{
    // One copy of the entry serves payload, date and origin, so they all describe the same version
    // of the document.
    const QVariantMap doc = documento();
    const std::optional<QVariantMap> payload = _payloadDi(doc);
    if (!payload)
        return;
    QString errore;
    const std::optional<DatiEditor> dati = datiEditor(*payload, &errore);
    if (!dati) {
        _msg(VtMessenger::of(this), kDatiIlleggibili + errore);
        return;
    }
    // Opens a new invoice: no number, date or modificaId is set here, unlike in _modifica. The
    // link to the starting document goes in documentoOrigineId.
    ParametriFatturaNuova p;
    p.tipo = QStringLiteral("fattura");
    p.cliente = dati->cliente;
    p.righe = dati->righe;
    p.note = dati->note;
    // The terms agreed in the document go on into the invoice.
    const QVariant pagamento = payload->value(QStringLiteral("pagamento"));
    // The document's own date goes along with the terms, in local time, for
    // pagamentoPerConversione to use. If the stored value is not a timestamp an invalid QDateTime
    // is passed, not today's date.
    if (pagamento.typeId() == QMetaType::QVariantMap) {
        const QVariant data = doc.value(QStringLiteral("data"));
        p.pagamento = FatturaNuovaStato::pagamentoPerConversione(
            pagamento.toMap(), data.typeId() == QMetaType::QDateTime ? data.toDateTime().toLocalTime() : QDateTime());
    }
    const QString idDoc = id();
    // An entry without an id can still be converted; the invoice then just carries no reference to
    // it.
    if (!idDoc.isEmpty())
        p.documentoOrigineId = idDoc;
    p.origineNonTrasmessa = _nonTrasmessaDi(doc);
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        return;
    // This function is not a coroutine, so it cannot await the editor. The task is handed to spawn
    // with the log category, and this screen does nothing more when the editor closes.
    spawn(nav->push(Schermate::fatturaNuova(p)), lcFatture(), QString::fromLatin1(kTagDocumentoDettaglioAzioni));
}

// The arguments are taken by value because the coroutine goes on using them after it has been
// suspended. The caller supplies type, payload and date; the number comes from the current entry.
QCoro::Task<void> DocumentoDettaglioScreen::_modifica(QString tipo, QVariantMap payload, QDateTime data)
{
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    QString errore;
    const std::optional<DatiEditor> dati = datiEditor(payload, &errore);
    if (!dati) {
        _msg(messenger, kDatiIlleggibili + errore);
        co_return;
    }
    const QVariantMap doc = documento();
    const QString idDoc = id();
    ParametriFatturaNuova p;
    p.tipo = tipo;
    p.cliente = dati->cliente;
    p.righe = dati->righe;
    p.note = dati->note;
    p.origineNonTrasmessa = false;
    // modificaId makes the editor work on this document, and number and date are passed so that it
    // keeps its own.
    p.modificaId = idDoc;
    p.numero = _testoDi(doc, QStringLiteral("numero"));
    p.data = data;
    const QVariant pagamento = payload.value(QStringLiteral("pagamento"));
    // The terms go in as stored. Only the conversion passes them through pagamentoPerConversione.
    if (pagamento.typeId() == QMetaType::QVariantMap)
        p.pagamento = pagamento.toMap();
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        co_return;
    // The result of the editor is not looked at: once it has finished the document is read again,
    // whether or not something was saved. If the read gives no entry the old one stays on screen.
    co_await nav->push(Schermate::fatturaNuova(p));
    if (!self || idDoc.isEmpty())
        co_return;
    try {
        const std::optional<QVariantMap> letto = co_await AnagraficaService::instance().leggiDocumento(idDoc);
        if (self && letto) {
            _ricaricato = *letto;
            _ricostruisci();
        }
    } catch (const std::exception &e) {
        _msg(messenger, QStringLiteral("Non riesco a rileggere il documento: ") + userErrorText(e));
    }
}

// ---- deletion ----------------------------------------------------------------------

QCoro::Task<void> DocumentoDettaglioScreen::_elimina(QString etichetta)
{
    // Asks for confirmation, deletes through the service and then leaves the screen. An entry
    // without an id has nothing to delete in the archive and ends here, before the question.
    const QString idDoc = id();
    if (idDoc.isEmpty())
        co_return;
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const QVariantMap doc = documento();
    const QString numero = _testoDi(doc, QStringLiteral("numero"));
    QString testo = QStringLiteral("Il documento sparisce dall'archivio e non si recupera. Il numero non viene "
                                   "riusato: il prossimo continuerà da dove eravamo.");
    if (_nonTrasmessaDi(doc)) {
        // Its PDF is an invoice in its own right: name it and its number.
        const QString cliente = _testoDi(doc, QStringLiteral("clienteNome")).trimmed();
        // With numero 12 and no customer name the text starts "La fattura n. 12 sparisce
        // dall'archivio"; a name adds "intestata a" and the name after the number.
        testo = QStringLiteral("La fattura n. ") + numero +
                (cliente.isEmpty() ? QString() : QStringLiteral(" intestata a ") + cliente) +
                QStringLiteral(" sparisce dall'archivio e non si recupera. Il numero ") + numero +
                QStringLiteral(" non viene riusato: la prossima fattura continuerà da dove eravamo.");
    }
    const bool si = co_await vtConferma(
        this, QStringLiteral("Elimino ") + etichetta.toLower() + QStringLiteral(" n. ") + numero + QLatin1Char('?'),
        testo, QStringLiteral("Elimina"), true);
    if (!self || !si)
        co_return;
    try {
        co_await AnagraficaService::instance().eliminaDocumento(idDoc);
    } catch (const std::exception &e) {
        _msg(messenger, QStringLiteral("Eliminazione non riuscita: ") + userErrorText(e));
        // After a failed deletion the screen stays open on the document, which the user can try to
        // delete again.
        co_return;
    }
    if (!self)
        co_return;
    // The callback may remove this very widget, so the coroutine ends right after it and touches
    // no member. Without a callback the screen is a page of its own and closes itself.
    if (m_onEliminato) {
        m_onEliminato();
        co_return;
    }
    if (VtNavigator *nav = VtNavigator::of(this))
        nav->popPage(this);
}

// ---- sending and PDF --------------------------------------------------------------

QCoro::Task<void> DocumentoDettaglioScreen::_invia()
{
    // Sending and PDF share _occupato: while one runs, the other returns at once, as does a second
    // tap on the same one.
    const QVariantMap doc = documento();
    const std::optional<QVariantMap> payload = _payloadDi(doc);
    if (!payload || _occupato)
        co_return;
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    OpzioniEmailCortesia opzioni;
    // An invoice saved without sending it to SdI is treated as fiscal, other documents are not.
    // trasmessa is false in both cases, since nothing shown here has gone to SdI.
    opzioni.fiscale = _nonTrasmessaDi(doc);
    opzioni.trasmessa = false;
    if (_inAttesaFirmaDi(doc))
        opzioni.linkFirma = StatoFirma::da(doc)->link;
    _setOccupato(true);
    try {
        co_await inviaEmailCortesia(this, *payload, _titoloPdfDi(doc), opzioni);
    } catch (const std::exception &e) {
        _msg(messenger, QStringLiteral("Invio non riuscito: ") + userErrorText(e));
    }
    // Runs after success and failure alike, because the catch above does not return. Leaving early
    // there would keep both actions blocked.
    if (self)
        _setOccupato(false);
}

QCoro::Task<void> DocumentoDettaglioScreen::_pdf()
{
    // Takes the same steps as _invia, with the same busy flag, but the service also handles saving
    // or sharing. The path it returns is not used here, so only an exception leads to a message.
    const QVariantMap doc = documento();
    const std::optional<QVariantMap> payload = _payloadDi(doc);
    if (!payload || _occupato)
        co_return;
    QPointer<DocumentoDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    OpzioniPdf opzioni;
    opzioni.fiscale = _nonTrasmessaDi(doc);
    opzioni.trasmessa = false;
    _setOccupato(true);
    try {
        co_await FatturaPdfService::instance().generaEcondividi(*payload, _titoloPdfDi(doc), opzioni);
    } catch (const std::exception &e) {
        _msg(messenger, QStringLiteral("PDF non generato: ") + userErrorText(e));
    }
    if (self)
        _setOccupato(false);
}
