// The actions of the invoice detail.
#include "screens/fatture/fattura_dettaglio_screen.h"

#include "models/scadenza_fattura.h"
#include "models/valori.h"
#include "screens/fatture/acconti_card.h"
#include "screens/fatture/email_cortesia.h"
#include "screens/fatture/pdf_anteprima_screen.h"
#include "screens/fatture/solleciti_azioni.h"
#include "screens/schermate.h"
#include "services/backend/fn_call.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fattura_xml_import_service.h"
#include "services/fatture/scadenzario_service.h"
#include "utils/log_categorie.h"
#include "widgets/condivisione.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"

#include "platform/spawn.h"

#include <QDebug>
#include <QVBoxLayout>

namespace {

// Shown by both PDF actions, preview and share, when _payload() has nothing to draw from.
const QString kMsgPdfDati = QStringLiteral("Dati insufficienti per generare il PDF di questa fattura.");

QString testoErroreFatturaDettaglioAzioni(const std::exception &e)
{
    return userErrorText(e);
}

// Whether the payments cover the total, with half a cent of tolerance for the rounding of doubles.
// For a total of 100 the limit is 99.995: three payments of 33.33, 33.33 and 33.34 pass even if
// their sum falls a hair short, while 99.99 does not. A total of zero or less never counts as
// paid, so an invoice without an amount is not marked paid by an empty list.
bool pagataDa(const QList<Acconto> &lista, double totale)
{
    double somma = 0;
    for (const Acconto &a : lista)
        somma += a.importo;
    return totale > 0 && somma >= totale - 0.005;
}

} // namespace

// The new state is shown before it is stored, so the tap has an immediate effect; prima keeps the
// old one for the failure branch, which puts it back and redraws. An invoice without an id cannot
// be stored, so the tap is ignored.
QCoro::Task<void> FatturaDettaglioScreen::_togglePagata()
{
    const std::optional<QString> id = _idTesto();
    if (!id)
        co_return;
    QPointer<FatturaDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const bool prima = _pagata;
    const bool nuovo = !prima;
    _pagata = nuovo;
    _rifaiCard();
    _ricostruisci();
    try {
        // The archive flag goes along with the id, as it does for the download of the original; a
        // detail without the key counts as not archived.
        co_await ScadenzarioService::instance().segnaPagataById(
            *id, nuovo, m_dettaglio.value(QStringLiteral("inArchivio")).toBool());
        m_dettaglio.insert(QStringLiteral("pagata"), nuovo);
        emit dettaglioCambiato(m_dettaglio);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // Back to what is stored.
        _pagata = prima;
        _rifaiCard();
        _ricostruisci();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non salvato: %1").arg(testoErroreFatturaDettaglioAzioni(e)));
    }
}

// The paid flag follows the payments and replaces what was set by hand: with 100 due, 60 and 40
// mark the invoice paid, and removing the 40 opens it again.
void FatturaDettaglioScreen::_accontiCambiati(QList<Acconto> lista)
{
    _acconti = std::move(lista);
    _pagata = pagataDa(_acconti, _dovuto());
    QVariantList mappe;
    for (const Acconto &a : _acconti)
        mappe << a.toMap();
    // Both keys are written before the signal goes out, so its receivers get the payments and the
    // paid flag in agreement.
    m_dettaglio.insert(QStringLiteral("acconti"), mappe);
    m_dettaglio.insert(QStringLiteral("pagata"), _pagata);
    emit dettaglioCambiato(m_dettaglio);
    // The card calls this at the end of its own write: rebuild after it returns.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Called directly from the card's write, _rifaiCard could find salvando() still true
            // and would leave the old card in place. Since the queued call has the screen as its
            // context, it is dropped if the screen is destroyed first.
            _rifaiCard();
            _ricostruisci();
        },
        Qt::QueuedConnection);
}

void FatturaDettaglioScreen::_rifaiCard()
{
    // A card in the middle of a write is left alone, because deleting it would pull the widget
    // from under its own operation. Otherwise it is hidden at once and deleted later: it stays a
    // child widget until the event loop runs, and would remain visible out of the layout. The
    // callers follow with _ricostruisci().
    if (m_card && !m_card->salvando()) {
        m_colonna->removeWidget(m_card);
        m_card->hide();
        m_card->deleteLater();
        m_card = nullptr;
    }
}

QCoro::Task<void> FatturaDettaglioScreen::_visualizzaPdf()
{
    const std::optional<QVariantMap> payload = _payload();
    if (!payload) {
        VtMessenger::of(this)->showSnackBar(kMsgPdfDati);
        co_return;
    }
    co_await _apriAnteprima(*payload, _titoloSchermo(), _titoloPdf());
}

// Common end of the two preview routes, the invoice's own payload and the downloaded original. The
// payload is taken by value because _vediOriginale passes a member, which could change or vanish
// with the screen during the wait.
QCoro::Task<void> FatturaDettaglioScreen::_apriAnteprima(QVariantMap payload, QString titoloSchermo, QString titoloPdf)
{
    const QString numero = FatturaPdfService::numeroTesto(payload);
    OpzioniPdf opzioni;
    // The status comes from the detail on screen, also when the payload is that of the downloaded
    // original.
    opzioni.stato = valori::comeTesto(m_dettaglio.value(QStringLiteral("sdiStatus")));
    const QString nomeFile = FatturaPdfService::nomeFile(titoloPdf, payload);
    // The result of genera() is handed over without a co_await here, so the preview screen
    // receives it as it is and deals with it.
    co_await PdfAnteprimaScreen::apri(this, titoloSchermo + QLatin1Char(' ') + numero,
                                      FatturaPdfService::instance().genera(payload, titoloPdf, opzioni), nomeFile);
}

// The download shared by the preview of the original and the saving of its file. inCorso points to
// the caller's own busy flag, so the two actions are tracked apart. No value means the screen was
// closed meanwhile; otherwise the result carries either the outcome or a message for the user.
QCoro::Task<std::optional<FatturaDettaglioScreen::Scaricato>>
FatturaDettaglioScreen::_scaricaOriginale(QString id, bool FatturaDettaglioScreen::*inCorso, QString erroreRete)
{
    QPointer<FatturaDettaglioScreen> self(this);
    this->*inCorso = true;
    _ricostruisci();
    Scaricato out;
    try {
        const FonteOriginale fonte = fonteOriginale();
        const EsitoOriginale esito = co_await fonte(id, m_dettaglio.value(QStringLiteral("inArchivio")).toBool());
        out.esito = esito;
    } catch (const ErroreOriginaleFattura &e) {
        // This error brings its own text for the user. Other exceptions get the caller's
        // erroreRete, and their technical detail goes to the log only.
        out.messaggio = e.messaggio();
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[dettaglio] originale non scaricato:" << e.what();
        out.messaggio = erroreRete;
    }
    // Nothing of the screen may be touched before this check. Past it, the flag is cleared after a
    // success and after a handled failure alike, so the action becomes available again.
    if (!self)
        co_return std::nullopt;
    this->*inCorso = false;
    _ricostruisci();
    co_return std::optional<Scaricato>(std::move(out));
}

QCoro::Task<void> FatturaDettaglioScreen::_condividiFile(OriginaleFattura file, QString oggetto)
{
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    try {
        // An empty number is passed on as no number, leaving it to nomeFile() to build a name
        // without one.
        const QString numero = _numeroMappa();
        const SharedFile condiviso{file.bytes, file.contentType,
                                   file.nomeFile(numero.isEmpty() ? std::nullopt : std::optional<QString>(numero))};
        // The trim matters when the number is missing: "Fattura " followed by nothing becomes
        // "Fattura".
        co_await Condivisione::file(this, condiviso, oggetto.trimmed());
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[dettaglio] condivisione non riuscita:" << e.what();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non sono riuscito ad aprire la condivisione del file."));
    }
}

QCoro::Task<void> FatturaDettaglioScreen::_vediOriginale()
{
    // The payload of an earlier download is kept for the life of the screen, so opening the
    // preview again needs no network.
    if (_payloadOriginale) {
        co_await _apriAnteprima(*_payloadOriginale, _titoloSchermoDa(*_payloadOriginale),
                                _titoloDa(*_payloadOriginale));
        co_return;
    }
    const std::optional<QString> id = _idTesto();
    // The flag set by _scaricaOriginale keeps a second tap from starting the same download twice.
    if (!id || _caricoOriginale)
        co_return;
    QPointer<FatturaDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const std::optional<Scaricato> r = co_await _scaricaOriginale(
        *id, &FatturaDettaglioScreen::_caricoOriginale,
        QStringLiteral("Non sono riuscito a scaricare il documento originale. Controlla la connessione e riprova."));
    if (!self || !r)
        co_return;
    QString messaggio = r->messaggio;
    std::optional<QVariantMap> payload;
    std::optional<OriginaleFattura> daOffrire;
    // Ready data is preferred. Failing that, the file is parsed here, and one that cannot be
    // parsed is kept to be offered as it is. An outcome with neither counts as an empty document.
    if (r->esito) {
        if (r->esito->payload) {
            payload = r->esito->payload;
        } else if (r->esito->file) {
            payload = FatturaXmlImportService::instance().payloadDaBytes(r->esito->file->bytes);
            if (!payload)
                daOffrire = r->esito->file;
        } else {
            messaggio = QStringLiteral("Il documento è arrivato vuoto. Riprova più tardi.");
        }
    }
    // At most one of messaggio, payload and daOffrire is set by now, so the order of these tests
    // does not hide an outcome.
    if (!messaggio.isEmpty()) {
        if (messenger)
            messenger->showSnackBar(messaggio);
        co_return;
    }
    if (payload) {
        // Stored before the preview opens, so that the next tap takes the short way at the top.
        _payloadOriginale = payload;
        co_await _apriAnteprima(*payload, _titoloSchermoDa(*payload), _titoloDa(*payload));
    } else if (daOffrire) {
        co_await _offriFileOriginale(*daOffrire);
    }
}

// The last resort of _vediOriginale, for a file that arrived but gave no payload. The file is held
// by value, so its bytes outlive the time the dialog stays open.
QCoro::Task<void> FatturaDettaglioScreen::_offriFileOriginale(OriginaleFattura file)
{
    QPointer<FatturaDettaglioScreen> self(this);
    auto *dialogo = new VtDialog(this, QStringLiteral("Documento scaricato"));
    dialogo->setObjectName(QStringLiteral("dialogoDocumentoScaricato"));
    dialogo->setTesto(QStringLiteral("Il documento originale è arrivato, ma non riesco a trasformarlo in un'anteprima "
                                     "leggibile. Posso passartelo come file: lo apri con un altro programma o lo giri "
                                     "al commercialista."));
    dialogo->aggiungiAzione(QStringLiteral("Chiudi"), QVariant(false), VtStileBottone::testo,
                            QStringLiteral("documentoChiudi"));
    dialogo->aggiungiAzione(QStringLiteral("Salva il file"), QVariant(true), VtStileBottone::pieno,
                            QStringLiteral("documentoSalva"));
    const QVariant scelta = co_await dialogo->run();
    // A dismissed dialog returns an invalid variant, which reads as false, so it ends like
    // "Chiudi".
    if (!self || !scelta.toBool())
        co_return;
    co_await _condividiFile(file, QStringLiteral("Fattura ") + _numeroMappa());
}

QCoro::Task<void> FatturaDettaglioScreen::_scaricaXmlOriginale()
{
    const std::optional<QString> id = _idTesto();
    if (!id || _scaricoXml)
        co_return;
    QPointer<FatturaDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    const std::optional<Scaricato> r = co_await _scaricaOriginale(
        *id, &FatturaDettaglioScreen::_scaricoXml,
        QStringLiteral("Non sono riuscito a scaricare il file della fattura. Controlla la connessione e riprova."));
    if (!self || !r)
        co_return;
    QString messaggio = r->messaggio;
    // The preview is content with data alone, but here only the file will do: an outcome that
    // holds just a payload ends in this message. A message from the download itself is kept, since
    // it tells the real cause.
    if (messaggio.isEmpty() && !(r->esito && r->esito->file))
        messaggio = QStringLiteral(
            "Il servizio di fatturazione non ci ha consegnato il file originale, ma solo i dati da cui "
            "ricostruirlo: non vale come fattura elettronica. Scarica l'XML dal cassetto fiscale dell'Agenzia "
            "delle Entrate, in Fatture e Corrispettivi.");
    if (!messaggio.isEmpty()) {
        if (messenger)
            messenger->showSnackBar(messaggio);
        co_return;
    }
    // Both dereferences rely on the test above: an empty messaggio at this point means that the
    // outcome and its file are present.
    co_await _condividiFile(*r->esito->file, QStringLiteral("Fattura elettronica n. ") + _numeroMappa());
}

QCoro::Task<void> FatturaDettaglioScreen::_condividiPdf()
{
    const std::optional<QVariantMap> payload = _payload();
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    if (!payload) {
        messenger->showSnackBar(kMsgPdfDati);
        co_return;
    }
    // _occupato is shared with _pagaOraLink, so a PDF and a payment link are not prepared at the
    // same time; _inviaCortesia also steps aside while it is set.
    if (_occupato)
        co_return;
    QPointer<FatturaDettaglioScreen> self(this);
    _occupato = true;
    _ricostruisci();
    OpzioniPdf opzioni;
    opzioni.stato = valori::comeTesto(m_dettaglio.value(QStringLiteral("sdiStatus")));
    try {
        const std::optional<QString> percorso =
            co_await FatturaPdfService::instance().generaEcondividi(*payload, _titoloPdf(), opzioni);
        // No path means nothing to announce, and the action ends without a message.
        if (self && percorso && messenger)
            messenger->showSnackBar(QStringLiteral("Salvato in %1").arg(*percorso));
    } catch (const std::exception &e) {
        if (self && messenger)
            messenger->showSnackBar(QStringLiteral("PDF non generato: %1").arg(testoErroreFatturaDettaglioAzioni(e)));
    }
    if (!self)
        co_return;
    // Success and handled failure both come through here; without this reset the actions that test
    // the flag would stay blocked.
    _occupato = false;
    _ricostruisci();
}

QCoro::Task<void> FatturaDettaglioScreen::_inviaCortesia()
{
    const std::optional<QVariantMap> payload = _payload();
    if (!payload || _occupato)
        co_return;
    // Only the status is filled in; the other options keep their defaults, so the document is
    // treated as fiscal and transmitted, with no signature link.
    OpzioniEmailCortesia opzioni;
    opzioni.stato = valori::comeTesto(m_dettaglio.value(QStringLiteral("sdiStatus")));
    co_await inviaEmailCortesia(this, *payload, _titoloPdf(), opzioni);
}

QCoro::Task<void> FatturaDettaglioScreen::_pagaOraLink()
{
    const std::optional<QString> id = _idTesto();
    if (!id || _occupato)
        co_return;
    QPointer<FatturaDettaglioScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    _occupato = true;
    _ricostruisci();
    try {
        QVariantMap dati;
        dati.insert(QStringLiteral("fatturaId"), *id);
        const QVariant risultato = co_await callFn(QStringLiteral("avviaPagamentoFatturaMypos"), dati);
        // A reply that is not a map gives an empty link and so ends in the same message as one
        // without a usable checkoutUrl.
        const QString link = risultato.typeId() == QMetaType::QVariantMap
                                 ? valori::comeTesto(risultato.toMap().value(QStringLiteral("checkoutUrl")))
                                 : QString();
        if (link.isEmpty()) {
            if (self && messenger)
                messenger->showSnackBar(QStringLiteral("Non sono riuscito a generare il link."));
        } else {
            const QString numero = _numeroMappa();
            // Number and link go in through a single arg() call, which does not scan inserted text
            // again: a number containing "%2" would stay as written instead of being taken for the
            // link's place.
            const QString testo =
                numero.isEmpty() ? QStringLiteral("Puoi pagare la fattura con carta qui: %1").arg(link)
                                 : QStringLiteral("Puoi pagare la fattura n. %1 con carta qui: %2").arg(numero, link);
            co_await Condivisione::testo(self.data(), testo, QStringLiteral("Pagamento fattura"));
        }
    } catch (const std::exception &e) {
        if (self && messenger)
            messenger->showSnackBar(QStringLiteral("Errore: %1").arg(testoErroreFatturaDettaglioAzioni(e)));
    }
    if (!self)
        co_return;
    _occupato = false;
    _ricostruisci();
}

QCoro::Task<void> FatturaDettaglioScreen::_sollecita()
{
    // Built at the moment of the tap from m_dettaglio, where the paid toggle and the payments card
    // store their changes, so the reminder does not start from the state the screen was opened
    // with.
    const ScadenzaFattura s =
        ScadenzaFattura::fromEmessaRaw(valori::comeTesto(m_dettaglio.value(QStringLiteral("id"))), m_dettaglio);
    co_await sollecitaPagamento(this, s);
}

QCoro::Task<void> FatturaDettaglioScreen::_ricevuta()
{
    // Rebuilt from the current detail in the same way as for the reminder.
    const ScadenzaFattura s =
        ScadenzaFattura::fromEmessaRaw(valori::comeTesto(m_dettaglio.value(QStringLiteral("id"))), m_dettaglio);
    co_await ringraziaPagamento(this, s);
}

// Collects what a new invoice can take over from an old one. It depends on its arguments alone;
// dettaglio serves only for the customer's name when the payload has none. A buyer that is not a
// map counts as empty, which leaves the defaults below.
DatiDuplica FatturaDettaglioScreen::_datiDuplica(const QVariantMap &payload, const QVariantMap &dettaglio)
{
    DatiDuplica d;
    const QVariant c = payload.value(QStringLiteral("cessionario"));
    const QVariantMap ces = c.typeId() == QMetaType::QVariantMap ? c.toMap() : QVariantMap{};
    const auto testo = [&](const char *k) { return valori::comeTesto(ces.value(QLatin1String(k))); };
    // Keeps a missing value apart from an empty one, for the fields that are optional in the
    // customer record.
    const auto opzionale = [&](const char *k) -> std::optional<QString> {
        const QVariant v = ces.value(QLatin1String(k));
        return valori::nullo(v) ? std::nullopt : std::optional<QString>(valori::comeTesto(v));
    };
    d.cliente.denominazione = !valori::nullo(ces.value(QStringLiteral("denominazione")))
                                  ? testo("denominazione")
                                  : valori::comeTesto(dettaglio.value(QStringLiteral("clienteNome")));
    d.cliente.piva = opzionale("piva");
    d.cliente.codiceFiscale = opzionale("codiceFiscale");
    d.cliente.pec = opzionale("pec");
    d.cliente.indirizzo = testo("indirizzo");
    d.cliente.cap = testo("cap");
    d.cliente.comune = testo("comune");
    d.cliente.provincia = testo("provincia");
    // The defaults here and for the recipient code replace only a null value.
    d.cliente.nazione = valori::nullo(ces.value(QStringLiteral("nazione"))) ? QStringLiteral("IT") : testo("nazione");
    d.cliente.codiceDestinatario = valori::nullo(ces.value(QStringLiteral("codiceDestinatario")))
                                       ? QStringLiteral("0000000")
                                       : testo("codiceDestinatario");
    const QVariant righe = payload.value(QStringLiteral("righe"));
    if (righe.typeId() == QMetaType::QVariantList) {
        for (const QVariant &r : righe.toList()) {
            // An entry that is not a map is skipped and the rest are kept: a map, a string and a
            // map give two lines.
            if (r.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap m = r.toMap();
            RigaFattura riga;
            riga.descrizione = valori::comeTesto(m.value(QStringLiteral("descrizione")));
            // Each figure has its own fallback, so a line that holds only a description becomes
            // quantity 1 at price 0 with rate 22.
            riga.quantita = valori::numero(m.value(QStringLiteral("quantita")))
                                ? m.value(QStringLiteral("quantita")).toDouble()
                                : 1;
            riga.prezzoUnitario = valori::numero(m.value(QStringLiteral("prezzoUnitario")))
                                      ? m.value(QStringLiteral("prezzoUnitario")).toDouble()
                                      : 0;
            riga.aliquota = valori::numero(m.value(QStringLiteral("aliquota")))
                                ? m.value(QStringLiteral("aliquota")).toDouble()
                                : 22;
            // Code and nature are set only when present; otherwise the line keeps the defaults of
            // its type.
            if (!valori::nullo(m.value(QStringLiteral("codice"))))
                riga.codice = valori::comeTesto(m.value(QStringLiteral("codice")));
            if (!valori::nullo(m.value(QStringLiteral("natura"))))
                riga.natura = valori::comeTesto(m.value(QStringLiteral("natura")));
            d.righe << riga;
        }
    }
    // Nothing else is copied, so the number and date of the source invoice do not reach the new
    // one.
    d.note = valori::comeTesto(payload.value(QStringLiteral("note")));
    return d;
}

void FatturaDettaglioScreen::_duplica()
{
    const std::optional<QVariantMap> payload = _payload();
    // Without a payload d stays empty and is not used. The second half of the test below also
    // refuses a payload that gave no usable line, as the editor would open with nothing to
    // invoice.
    const DatiDuplica d = payload ? _datiDuplica(*payload, m_dettaglio) : DatiDuplica{};
    if (!payload || d.righe.isEmpty()) {
        VtMessenger::of(this)->showSnackBar(QStringLiteral("Dati insufficienti per duplicare questa fattura."));
        return;
    }
    ParametriFatturaNuova parametri;
    parametri.cliente = d.cliente;
    parametri.righe = d.righe;
    parametri.note = d.note;
    // Nothing is saved here: the user gets an editor filled with the copied data. With no
    // navigator to show it, the editor is disposed of instead of being left behind.
    QWidget *editor = Schermate::fatturaNuova(parametri);
    if (VtNavigator *nav = VtNavigator::of(this))
        spawn(nav->push(editor), lcFatture(), QStringLiteral("[dettaglio]"));
    else
        editor->deleteLater();
}
