// Pending register entries: their stored form, the retry and the notice.
#include "services/fatture/registrazioni_sospese.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "services/accesso/auth_service.h"
#include "services/anagrafica/risposta_sdi.h"
#include "services/dati_utente.h"
#include "services/fatture/fattura_service.h"
#include "utils/log_categorie.h"

#include <QCryptographicHash>
#include <QDebug>

#include <limits>

namespace {

// Absent is stored as a null value, not as an empty string, so that opzDa can give back an empty
// optional.
QVariant opz(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// A missing key and a stored null both read as absent.
std::optional<QString> opzDa(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

// The keys written here must match those read by registrazioneFromMap, or a pending entry loses
// data between two runs. idSospesa is not among them: it is the document's own id, and leggi sets
// it back from there.
QVariantMap registrazioneToMap(const DatiEmissione &e)
{
    const ClienteFattura &c = e.cliente;
    const QVariantMap cliente{
        {QStringLiteral("denominazione"), c.denominazione},
        {QStringLiteral("piva"), opz(c.piva)},
        {QStringLiteral("codiceFiscale"), opz(c.codiceFiscale)},
        {QStringLiteral("indirizzo"), c.indirizzo},
        {QStringLiteral("cap"), c.cap},
        {QStringLiteral("comune"), c.comune},
        {QStringLiteral("provincia"), c.provincia},
        {QStringLiteral("nazione"), c.nazione},
        {QStringLiteral("codiceDestinatario"), c.codiceDestinatario},
        {QStringLiteral("pec"), opz(c.pec)},
    };
    // The value under "idempotenza" is derived from the payload and the series, which is taken
    // from the payload when the entry has none. Reading the entry back ignores it, so changing the
    // stored text alone has no effect on a retry.
    return QVariantMap{
        {QStringLiteral("serie"), e.serie},
        {QStringLiteral("numero"), e.numero},
        {QStringLiteral("data"), e.data},
        {QStringLiteral("clienteNome"), e.clienteNome},
        {QStringLiteral("imponibile"), e.imponibile},
        {QStringLiteral("imposta"), e.imposta},
        {QStringLiteral("attivitaId"), e.attivitaId},
        {QStringLiteral("sdiStatus"), e.sdiStatus},
        {QStringLiteral("tipoDocumento"), e.tipoDocumento},
        {QStringLiteral("rispostaSdi"), e.rispostaSdi ? QVariant(*e.rispostaSdi) : QVariant()},
        {QStringLiteral("payload"), e.payload},
        {QStringLiteral("pagata"), e.pagata},
        {QStringLiteral("dataPagamento"), e.dataPagamento ? QVariant(*e.dataPagamento) : QVariant()},
        {QStringLiteral("cliente"), cliente},
        {QStringLiteral("recordArchivio"), e.recordArchivio ? QVariant(*e.recordArchivio) : QVariant()},
        {QStringLiteral("idArchivio"), opz(e.idArchivio)},
        {QStringLiteral("documentoDaEliminare"), opz(e.documentoDaEliminare)},
        {QStringLiteral("documentoDaConvertire"), opz(e.documentoDaConvertire)},
        {QStringLiteral("trasmessa"), e.trasmessa},
        {QStringLiteral("idempotenza"),
         FatturaService::chiaveIdempotenza(e.payload,
                                           e.serie.isEmpty() ? FatturaService::serieDi(e.payload) : e.serie)},
    };
}

// Missing plain fields take the defaults of their conversions (empty text, 0, false) and raise no
// error, so an incomplete entry still loads.
DatiEmissione registrazioneFromMap(const QVariantMap &m)
{
    DatiEmissione e;
    e.serie = m.value(QStringLiteral("serie")).toString();
    e.numero = m.value(QStringLiteral("numero")).toString();
    e.data = m.value(QStringLiteral("data")).toDateTime();
    e.clienteNome = m.value(QStringLiteral("clienteNome")).toString();
    e.imponibile = m.value(QStringLiteral("imponibile")).toDouble();
    e.imposta = m.value(QStringLiteral("imposta")).toDouble();
    e.attivitaId = m.value(QStringLiteral("attivitaId")).toString();
    e.sdiStatus = m.value(QStringLiteral("sdiStatus")).toString();
    e.tipoDocumento = m.value(QStringLiteral("tipoDocumento")).toString();
    const QVariant risposta = m.value(QStringLiteral("rispostaSdi"));
    // Only a map counts as an answer; the null stored for "no answer" leaves the optional empty.
    if (risposta.typeId() == QMetaType::QVariantMap)
        e.rispostaSdi = risposta.toMap();
    e.payload = m.value(QStringLiteral("payload")).toMap();
    e.pagata = m.value(QStringLiteral("pagata")).toBool();
    const QVariant dp = m.value(QStringLiteral("dataPagamento"));
    if (dp.isValid() && !dp.isNull())
        e.dataPagamento = dp.toDateTime();
    const QVariantMap c = m.value(QStringLiteral("cliente")).toMap();
    e.cliente.denominazione = c.value(QStringLiteral("denominazione")).toString();
    e.cliente.piva = opzDa(c.value(QStringLiteral("piva")));
    e.cliente.codiceFiscale = opzDa(c.value(QStringLiteral("codiceFiscale")));
    e.cliente.indirizzo = c.value(QStringLiteral("indirizzo")).toString();
    e.cliente.cap = c.value(QStringLiteral("cap")).toString();
    e.cliente.comune = c.value(QStringLiteral("comune")).toString();
    e.cliente.provincia = c.value(QStringLiteral("provincia")).toString();
    e.cliente.nazione = c.value(QStringLiteral("nazione")).toString();
    e.cliente.codiceDestinatario = c.value(QStringLiteral("codiceDestinatario")).toString();
    e.cliente.pec = opzDa(c.value(QStringLiteral("pec")));
    const QVariant rec = m.value(QStringLiteral("recordArchivio"));
    if (rec.typeId() == QMetaType::QVariantMap)
        e.recordArchivio = rec.toMap();
    e.idArchivio = opzDa(m.value(QStringLiteral("idArchivio")));
    e.documentoDaEliminare = opzDa(m.value(QStringLiteral("documentoDaEliminare")));
    e.documentoDaConvertire = opzDa(m.value(QStringLiteral("documentoDaConvertire")));
    // Entries kept before reservations were kept had always been transmitted.
    const QVariant trasmessa = m.value(QStringLiteral("trasmessa"));
    // Only a stored boolean false means "not transmitted". A missing value gives true, and
    // completa then registers the entry without sending it again.
    e.trasmessa = trasmessa.typeId() != QMetaType::Bool || trasmessa.toBool();
    return e;
}

namespace registrazioni_sospese {

namespace {

CollectionReference collezione(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/registrazioni_sospese").arg(uid));
}

QString nomeDoc(const DatiEmissione &d)
{
    return d.tipoDocumento == QLatin1String("TD04") ? QStringLiteral("nota di credito") : QStringLiteral("fattura");
}

// How many numbers held by pending entries a reservation steps over before
// it gives up (only a counter set back by hand leads there).
constexpr int kSospeseSaltabili = 50;

// Throws when nobody is signed in, when another user is, or when uid is empty. The error carries
// "firebase_auth", so rifiutata does not take it for a refusal by the backend, although its code
// is "unauthenticated", and the pending copy is kept.
void richiediUtenteSospesa(const QString &uid)
{
    if (uid.isEmpty() || AuthService::instance().uid() != uid)
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("unauthenticated"),
                                QStringLiteral("La sessione è cambiata durante l'invio: accedi di nuovo con lo stesso "
                                               "account e premi \"Riprova registrazione\"."));
}

// One attempt of the reservation: the counter and the pending entry of the
// number it gives commit together.
QCoro::Task<QVariant> prenotaInTransazione(Transaction tx, DocumentReference contatore, CollectionReference sospese,
                                           qint64 ripiego, qint64 minimo, int anno,
                                           std::function<DatiEmissione(int)> prepara,
                                           std::shared_ptr<DatiEmissione> esito)
{
    // The counter and every candidate entry are read before the two writes at the end, the order
    // that Firestore transactions require.
    const DocumentSnapshot snap = co_await tx.get(contatore);
    const qint64 ultimo = AnagraficaService::ultimoNumeroLetto(snap, ripiego, anno);
    qint64 numero = ultimo + 1;
    // With a last number of 7, a minimum of 5 still gives 8, while a minimum of 20 jumps to 20.
    if (numero < minimo)
        numero = minimo;
    DatiEmissione dati;
    for (int saltati = 0;; ++saltati) {
        // The upper limit protects the cast to int on the next line. The first number is tried
        // with saltati at 0, so 51 numbers are tried in all: after a last number of 10, and with
        // no higher minimum, 11 to 61, then it throws.
        if (numero > std::numeric_limits<int>::max() || saltati > kSospeseSaltabili)
            throw PlatformException(
                QStringLiteral("cloud_firestore"), QStringLiteral("out-of-range"),
                QStringLiteral("Nessun numero libero dopo il %1: controlla la numerazione.").arg(ultimo));
        // prepara builds a new entry for each candidate because the id depends on the number
        // inside it. It can run several times for one reservation, so it should do nothing but
        // build the entry.
        dati = prepara(int(numero));
        const DocumentSnapshot occupato = co_await tx.get(dati_utente::docConId(sospese, idDi(dati)));
        if (!occupato.exists())
            break;
        ++numero;
    }
    dati.trasmessa = false;
    dati.idSospesa = idDi(dati);
    // The counter takes the number finally chosen, skipped ones included, so the next reservation
    // starts after it. Written apart from the pending entry, a crash between the two could use up
    // a number with no trace of its invoice.
    AnagraficaService::scriviContatore(tx, contatore, numero, anno);
    tx.set(dati_utente::docConId(sospese, *dati.idSospesa), registrazioneToMap(dati));
    *esito = dati;
    co_return QVariant(numero);
}

QCoro::Task<QVariantMap> creaSospesaConServizio(QVariantMap payload, QString attivitaId, QStringList ammesse)
{
    // Built before the call: GCC 12 destroys a ?: temporary inside a
    // co_await expression twice.
    std::optional<QString> attivita;
    // An empty activity id is passed on as "none", not as an id made of empty text.
    if (!attivitaId.isEmpty())
        attivita = attivitaId;
    const QVariantMap r =
        co_await FatturaService::instance().creaFattura(std::move(payload), std::move(attivita), std::move(ammesse));
    co_return r;
}

} // namespace

QString idDi(const DatiEmissione &d)
{
    // Readable part first, then a digest of the exact number: two numbers
    // that clean to the same text still get two ids.
    const int anno = d.data.date().year();
    // The separator keeps the parts distinct: in 2025, series "A2025" with number "1" and series
    // "A" with number "20251" would otherwise both join to "A202520251". Any change to this recipe
    // changes the ids, and prenota would no longer recognise entries kept under the old ones.
    const QByteArray impronta =
        QCryptographicHash::hash(
            (d.serie + QChar(0x1f) + QString::number(anno) + QChar(0x1f) + d.numero.trimmed()).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    // The readable part is cut at 40 characters of the number; the digest covers the whole number,
    // so longer ones that share a beginning stay apart.
    return AnagraficaService::idRegistro(d.serie, anno, d.numero.left(40)) + QLatin1Char('_') +
           QString::fromLatin1(impronta);
}

QCoro::Task<DatiEmissione> prenota(QString uid, QString serie, int anno, int minimo,
                                   std::function<DatiEmissione(int numero)> prepara)
{
    richiediUtenteSospesa(uid);
    // A zero or negative minimum counts as 1, the lowest number ever given.
    const qint64 base = minimo > 0 ? minimo : 1;
    // Only used while the per-year counter does not exist yet.
    const qint64 ripiego = co_await AnagraficaService::instance().ultimoNumero(uid, serie, anno);
    const DocumentReference contatore = AnagraficaService::contatore(uid, serie, anno);
    const CollectionReference sospese = collezione(uid);
    // The transaction itself answers only the number, so the full entry comes out through this
    // shared object. If the body runs again, the new attempt overwrites the old one, and what is
    // left belongs to the attempt that committed.
    auto esito = std::make_shared<DatiEmissione>();
    // A named function object: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [contatore, sospese, ripiego, base, anno, prepara,
                                                               esito](Transaction tx) {
        return prenotaInTransazione(tx, contatore, sospese, ripiego, base, anno, prepara, esito);
    };
    co_await Platform::store().runTransaction(std::move(corpo), Durability::Full);
    co_return *esito;
}

Crea creaPredefinita()
{
    return creaSospesaConServizio;
}

// Works on its own copy of the entry. When crea throws, the exception passes straight through and
// the caller's entry stays as it was, still marked as not transmitted.
QCoro::Task<DatiEmissione> invia(DatiEmissione dati, Crea crea, QStringList ammesse)
{
    if (!crea)
        crea = creaPredefinita();
    const QVariantMap risposta = co_await crea(dati.payload, dati.attivitaId, ammesse);
    // Cleared only once crea has answered, so a state left from before cannot pass for part of the
    // new answer when that has no "sdi_status".
    dati.sdiStatus.clear();
    dati.rispostaSdi.reset();
    const QVariant data = risposta.value(QStringLiteral("data"));
    if (data.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = data.toMap();
        // Its ids and state: the lines are in the payload already.
        dati.rispostaSdi = risposta_sdi::daConservare(m);
        const QVariant s = m.value(QStringLiteral("sdi_status"));
        if (s.isValid() && !s.isNull())
            dati.sdiStatus = s.toString();
    }
    // Set even when the answer holds no data map: that the call returned is what counts, and from
    // here on a retry only registers.
    dati.trasmessa = true;
    co_return dati;
}

// Rethrows the stored exception to sort it by type, so e must not be null. Whatever is not
// recognised answers false, because completa drops the pending copy on true, and for an uncertain
// failure that copy is the trace of an invoice that may exist.
bool rifiutata(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const ErroreServizioFattura &) {
        return true;
    } catch (const FatturaFuoriOggetto &) {
        return true;
    } catch (const PlatformException &p) {
        // What the backend checked and refused before issuing anything.
        // Time-outs and lost connections are uncertain.
        static const QStringList codiciRifiuto{QStringLiteral("invalid-argument"),
                                               QStringLiteral("failed-precondition"),
                                               QStringLiteral("permission-denied"), QStringLiteral("unauthenticated")};
        // Both the source and the code must match: "invalid-argument" from "firebase_functions" is
        // a refusal, the same code from the store is not, and neither is "deadline-exceeded" from
        // the functions.
        return p.plugin() == QLatin1String("firebase_functions") && codiciRifiuto.contains(p.code());
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> scarta(DatiEmissione dati, QString uid)
{
    // An entry that came from neither prenota nor leggi may have no id yet; idDi computes the one
    // it would be kept under.
    const QString id = dati.idSospesa.value_or(idDi(dati));
    const DocumentReference sospesa = dati_utente::docConId(collezione(uid), id);
    // The pending copy goes and the number comes back in one transaction,
    // the number only while the counter still holds it.
    co_await AnagraficaService::instance().rilasciaNumero(AnagraficaService::numeroDaTesto(dati.numero),
                                                          dati.data.date().year(), dati.serie, sospesa);
}

QCoro::Task<void> registra(DatiEmissione dati, QString uid)
{
    // Checked again here even when completa has just done so: sending can suspend for a long time,
    // and the session may have changed meanwhile.
    richiediUtenteSospesa(uid);
    // The id must be set before the call, since it is what ties the register entry to the pending
    // copy to be dropped.
    if (!dati.idSospesa)
        dati.idSospesa = idDi(dati);
    co_await AnagraficaService::instance().registraEmissione(dati);
}

// Runs in two stages, sending and then registering, and an entry already transmitted starts at the
// second. Each stage treats its failure differently: a refused sending removes the reservation, an
// uncertain one leaves the pending copy untouched, and a failed registration stores the answer
// before throwing.
QCoro::Task<DatiEmissione> completa(DatiEmissione dati, QString uid, Crea crea)
{
    richiediUtenteSospesa(uid);
    if (!dati.trasmessa) {
        // The exception is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the clean-up below has to await.
        std::exception_ptr errore;
        try {
            dati = co_await invia(dati, crea);
        } catch (...) {
            errore = std::current_exception();
        }
        if (errore) {
            if (rifiutata(errore)) {
                // A failure to drop the copy is only logged, so that the caller still receives the
                // refusal itself and not this secondary error.
                try {
                    co_await scarta(dati, uid);
                } catch (const std::exception &e) {
                    qCWarning(lcFatture).noquote()
                        << QStringLiteral("prenotazione rifiutata non rimossa: ") + errorText(e);
                }
            }
            std::rethrow_exception(errore);
        }
    }
    std::exception_ptr errore;
    try {
        co_await registra(dati, uid);
    } catch (...) {
        errore = std::current_exception();
    }
    // At this point dati holds the answer and is marked as transmitted, while the stored copy may
    // still say it is not. conserva only logs a failed write, so the registration error is what
    // the caller gets.
    if (errore) {
        // Keeps the answer: the next retry only registers.
        co_await conserva(dati, uid);
        std::rethrow_exception(errore);
    }
    co_return dati;
}

QCoro::Task<void> conserva(DatiEmissione dati, QString uid)
{
    try {
        // Uses the id of the reservation, so the answered entry takes the place of the unanswered
        // one and does not become a second entry.
        const QString id = dati.idSospesa.value_or(idDi(dati));
        WriteBatch b = Platform::store().batch();
        b.set(dati_utente::docConId(collezione(uid), id), registrazioneToMap(dati));
        co_await b.commit(Durability::Full);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << QStringLiteral("registrazione in sospeso non salvata: ") + errorText(e);
    }
}

QCoro::Task<QList<DatiEmissione>> leggi(QString uid, int limite)
{
    Query q = collezione(uid);
    // Zero or a negative limit reads them all.
    if (limite > 0)
        q = q.limit(limite);
    const QuerySnapshot snap = co_await q.get();
    QList<DatiEmissione> out;
    for (const DocumentSnapshot &d : snap.docs) {
        DatiEmissione e = registrazioneFromMap(d.data());
        // Taken from the document and not computed again, so that scarta, conserva and registra
        // act on the very copy that was read.
        e.idSospesa = d.id();
        out << e;
    }
    co_return out;
}

QCoro::Task<EsitoRiprova> riprovaTutte(QString uid)
{
    // Outside the try block on purpose: a failed read is not the failure of one entry and goes to
    // the caller.
    const QList<DatiEmissione> sospese = co_await leggi(uid);
    EsitoRiprova esito;
    for (const DatiEmissione &d : sospese) {
        try {
            co_await completa(d, uid);
            ++esito.registrate;
            // completa works on its own copy, so d still shows the state before this retry. An
            // entry that had been transmitted earlier is counted in registrate but not listed as
            // issued now.
            if (!d.trasmessa)
                esito.emesseOra << d.numero;
        } catch (...) {
            // One failure does not stop the loop. Its text and its kind are taken here, while the
            // exception is still the current one.
            esito.fallite << Fallita{d, errorText(std::current_exception()), rifiutata(std::current_exception())};
        }
    }
    co_return esito;
}

namespace {

// Gives one line per entry, with opposite advice: a refused invoice is to be corrected and issued
// again, an unanswered one must not be, since it may already exist.
QString avvisoNonTrasmesse(const QList<Fallita> &fallite)
{
    QStringList parti;
    for (const Fallita &f : fallite) {
        const QString nome = nomeDoc(f.dati);
        if (f.rifiutata)
            parti << QStringLiteral("La ") + nome + QStringLiteral(" n. ") + f.dati.numero +
                         QStringLiteral(" non è stata emessa: il servizio di fatturazione l'ha rifiutata. Correggila e "
                                        "riemettila. Dettaglio: ") +
                         userErrorText(f.errore);
        else
            parti << QStringLiteral("La ") + nome + QStringLiteral(" n. ") + f.dati.numero +
                         QStringLiteral(" aspetta ancora la risposta del servizio di fatturazione: non riemetterla. "
                                        "Riprovo al prossimo avvio con la stessa chiave, oppure premi \"Riprova "
                                        "registrazione\" in Nuova fattura. Dettaglio: ") +
                         userErrorText(f.errore);
    }
    return parti.join(QLatin1Char('\n'));
}

} // namespace

QString avviso(const QList<Fallita> &tutte)
{
    QList<Fallita> fallite;
    QList<Fallita> altre;
    // Separates the entries that were transmitted and only lack registration from all the others.
    // The local fallite is therefore narrower than the list passed in.
    for (const Fallita &f : tutte)
        (f.dati.trasmessa && !f.rifiutata ? fallite : altre) << f;
    QStringList parti;
    if (!altre.isEmpty())
        parti << avvisoNonTrasmesse(altre);
    if (fallite.isEmpty())
        return parti.join(QLatin1Char('\n'));
    // The text for transmitted entries is put in front of the lines already collected, so it opens
    // the notice although it is built last.
    if (fallite.size() == 1) {
        const Fallita &f = fallite.first();
        parti.prepend(
            QStringLiteral("La ") + nomeDoc(f.dati) + QStringLiteral(" n. ") + f.dati.numero +
            QStringLiteral(" è stata trasmessa allo SdI ma non è ancora registrata nell'archivio di Vantoro. Non "
                           "riemetterla. Riprovo al prossimo avvio, oppure premi \"Riprova registrazione\" in "
                           "Nuova fattura. Dettaglio: ") +
            userErrorText(f.errore));
        return parti.join(QLatin1Char('\n'));
    }
    // Several entries share one sentence that lists every number but only the first error: for 12
    // and 14 it begins "2 documenti trasmessi allo SdI (n. 12, 14)".
    QStringList numeri;
    for (const Fallita &f : fallite)
        numeri << f.dati.numero;
    parti.prepend(QString::number(fallite.size()) + QStringLiteral(" documenti trasmessi allo SdI (n. ") +
                  numeri.join(QStringLiteral(", ")) +
                  QStringLiteral(") non sono ancora registrati nell'archivio di Vantoro. Non riemetterli. Riprovo al "
                                 "prossimo avvio, oppure premi \"Riprova registrazione\" in Nuova fattura. "
                                 "Dettaglio: ") +
                  userErrorText(fallite.first().errore));
    return parti.join(QLatin1Char('\n'));
}

QCoro::Task<QString> avvisoAllAvvio()
{
    const std::optional<QString> uid = AuthService::instance().uid();
    if (!uid)
        co_return QString();
    QList<Fallita> fallite;
    QStringList emesseOra;
    try {
        const EsitoRiprova esito = co_await riprovaTutte(*uid);
        fallite = esito.fallite;
        emesseOra = esito.emesseOra;
    } catch (const std::exception &e) {
        // Nothing known to be pending: the next start reads again.
        qCWarning(lcFatture).noquote() << QStringLiteral("registrazioni in sospeso non lette: ") + errorText(e);
        co_return QString();
    }
    // The log gets the error text as collected for every entry; the notice passes it through
    // userErrorText first.
    for (const Fallita &f : fallite)
        qCWarning(lcFatture).noquote() << QStringLiteral("archivio non aggiornato: n. ") + f.dati.numero +
                                              QStringLiteral(": ") + f.errore;
    // Failures take precedence: when some entries fail and others are issued in the same run, only
    // the failures are told.
    if (!fallite.isEmpty())
        co_return avviso(fallite);
    // Entries that only needed registering end here without a message, as the user already knew
    // they had been transmitted.
    if (emesseOra.isEmpty())
        co_return QString();
    co_return emesseOra.size() == 1 ? QStringLiteral("La fattura n. ") + emesseOra.first() +
                                          QStringLiteral(" rimasta in sospeso è stata emessa e registrata ✓")
                                    : QStringLiteral("Le fatture n. ") + emesseOra.join(QStringLiteral(", ")) +
                                          QStringLiteral(" rimaste in sospeso sono state emesse e registrate ✓");
}

} // namespace registrazioni_sospese
