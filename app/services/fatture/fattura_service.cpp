/*
 * Talks to the backend callables that validate and issue electronic invoices, fetch the original
 * of a sent document and synchronise received ones. Validation and issuing both go through _call,
 * which sends the operation and turns failures into exceptions whose text can be shown to the
 * user. Issuing first checks the activity against the company's permitted ones, then adds an
 * idempotency key built from series, year and number. A timeout there is reported as an uncertain
 * outcome rather than a failure, because the invoice may already have been transmitted. Downloads
 * and synchronisation call their own functions, and two small queries read the document store
 * directly.
 */
#include "services/fatture/fattura_service.h"
#include "utils/data_iso.h"
#include "utils/numero_italiano.h"

#include "models/valori.h"
#include "services/accesso/auth_service.h"
#include "services/backend/fn_call.h"
#include "services/profilo/oggetto_sociale.h"

#include "clock.h"
#include "error.h"
#include "platform.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "store/document_store.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

namespace {

// Stands in when the server's text is empty once its prefix is removed.
const QString kServizioNonDisponibile =
    QStringLiteral("Il servizio di fatturazione non è disponibile in questo momento.");

// A whole number of a backend result: the fraction dropped, 0 when absent or null.
int interoFattura(const QVariantMap &m, const QString &chiave)
{
    return valori::intOpt(m, chiave).value_or(0);
}

// The server's text without the callable's prefix and the blanks after it.
QString senzaPrefisso(QString testo, const QString &prefisso)
{
    // The prefix counts only at the very start and with the same case: "fatturaOpenapi:  Limite
    // raggiunto" becomes "Limite raggiunto". Other text is just trimmed.
    if (testo.startsWith(prefisso)) {
        qsizetype i = prefisso.size();
        while (i < testo.size() && testo.at(i).isSpace())
            ++i;
        testo = testo.mid(i);
    }
    return testo.trimmed();
}

bool eTimeout(const PlatformException &e)
{
    return e.code() == QLatin1String("deadline-exceeded");
}

} // namespace

// ------------------------------------------------------------------ errors

ErroreServizioFattura::ErroreServizioFattura(const QString &testoServer)
    : m_messaggio(senzaPrefisso(testoServer, QStringLiteral("fatturaOpenapi:"))), m_what(testo().toStdString())
{
}

// The constructor calls this while initialising m_what, so m_messaggio has to be declared before
// m_what in the class.
QString ErroreServizioFattura::testo() const
{
    return m_messaggio.isEmpty() ? kServizioNonDisponibile : m_messaggio;
}

// m_what is built from the member, because the parameter has already been moved from. This too
// relies on m_messaggio being declared first.
FatturaFuoriOggetto::FatturaFuoriOggetto(QString messaggio)
    : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

ErroreOriginaleFattura::ErroreOriginaleFattura(QString messaggio)
    : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

// Only what() carries the "Exception: " prefix; the stored message stays as the user should read
// it.
EsitoIncertoFattura::EsitoIncertoFattura()
    : m_messaggio(FatturaService::testoEsitoIncerto()),
      m_what((QStringLiteral("Exception: ") + m_messaggio).toStdString())
{
}

// ------------------------------------------------------------------ values

QString OriginaleFattura::nomeFile(const std::optional<QString> &numero) const
{
    // Cut like every name part of a file name: 255 bytes is the limit.
    QString pulito = numero.value_or(QString()).left(100);
    // Only ASCII letters, digits, underscore and hyphen survive, so slashes cannot act as path
    // separators and accented letters are replaced too: "12/A" becomes "12_A".
    for (QChar &c : pulito) {
        const char16_t u = c.unicode();
        const bool ammesso =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ammesso)
            c = QLatin1Char('_');
    }
    // XML is the default, also for an empty content type. "application/pkcs7-mime" gives a signed
    // file's xml.p7m, so number "12/A" is saved as fattura_12_A.xml.p7m.
    QString estensione = QStringLiteral("xml");
    if (contentType.contains(QLatin1String("zip")))
        estensione = QStringLiteral("zip");
    else if (contentType.contains(QLatin1String("pkcs7")))
        estensione = QStringLiteral("xml.p7m");
    if (pulito.isEmpty())
        return QStringLiteral("fattura.") + estensione;
    return QStringLiteral("fattura_") + pulito + QLatin1Char('.') + estensione;
}

EsitoPassive EsitoPassive::fromResult(const QVariant &risultato)
{
    const QVariantMap m = valori::risultatoMappa(risultato, QStringLiteral("fatturePassiveSync"));
    EsitoPassive e;
    e.ricevute = interoFattura(m, QStringLiteral("ricevute"));
    // Without diagnostics both counters read as 0, and messaggio() then falls back to its "nothing
    // new" text.
    e.diagnostica = valori::mappaOpt(m, QStringLiteral("diagnostica")).value_or(QVariantMap());
    // Read now, so a wrong type fails the synchronisation rather than the message.
    e._i();
    e._nonMiei();
    return e;
}

int EsitoPassive::_i() const
{
    return interoFattura(diagnostica, QStringLiteral("ricevutiDaOpenapi"));
}

int EsitoPassive::_nonMiei() const
{
    return interoFattura(diagnostica, QStringLiteral("scartatiNonMiei"));
}

// True when the provider returned documents but none was kept, the same condition under which
// messaggio() points to the VAT number.
bool EsitoPassive::tuttoScartato() const
{
    return ricevute == 0 && _i() >= 1;
}

// Three outcomes, tested in order: 3 received gives the synchronised count; 0 received and 0
// returned gives "nothing new"; 0 received and 5 returned gives the warning with the 5 and the
// number discarded.
QString EsitoPassive::messaggio() const
{
    if (ricevute > 0)
        return NumeroItaliano::conteggio(ricevute, QStringLiteral("fattura ricevuta sincronizzata"),
                                         QStringLiteral("fatture ricevute sincronizzate")) +
               QStringLiteral(" ✓");
    if (ricevute != 0 || _i() < 1)
        return QStringLiteral("Nessuna nuova fattura ricevuta.");
    return QStringLiteral("Openapi ha restituito %1 documenti ma nessuno risulta intestato a te (%2 scartati). "
                          "Controlla la partita IVA nel profilo.")
        .arg(_i())
        .arg(_nonMiei());
}

// ------------------------------------------------------------------ service

const QString &FatturaService::testoEsitoIncerto()
{
    // A function-local static is built on first use and lives until exit, so returning a reference
    // to it is valid.
    static const QString t = QStringLiteral(
        "Il server non ha risposto in tempo: l'esito è INCERTO. La fattura potrebbe essere stata trasmessa comunque. "
        "NON riemetterla adesso: apri l'elenco delle fatture e controlla se c'è già, poi riprova solo se non la "
        "trovi.");
    return t;
}

FatturaService &FatturaService::instance()
{
    static FatturaService s;
    return s;
}

// TD04 is the credit note type of the Italian e-invoice format. Blanks and case are ignored, so "
// td04 " counts, while any other type, or none, falls in the ordinary series.
QString FatturaService::serieDi(const QVariantMap &payload)
{
    const QString tipo = valori::comeTesto(payload.value(QStringLiteral("tipoDocumento"))).trimmed().toUpper();
    return tipo == QLatin1String("TD04") ? QStringLiteral("note_credito") : QStringLiteral("fatture");
}

// Depends only on the series and the payload's date and number, so retrying the same invoice sends
// the same key. Number " 7 " dated 2024-03-05 in series "fatture" gives fatture, 2024, "7"; a date
// that cannot be read gives year 0.
QVariantMap FatturaService::chiaveIdempotenza(const QVariantMap &payload, const QString &serie)
{
    const QString data = valori::comeTesto(payload.value(QStringLiteral("data")));
    const std::optional<QDate> giorno = DataIso::giornoScritto(data);
    QVariantMap chiave;
    chiave.insert(QStringLiteral("serie"), serie);
    chiave.insert(QStringLiteral("anno"), giorno ? giorno->year() : 0);
    chiave.insert(QStringLiteral("numero"), valori::comeTesto(payload.value(QStringLiteral("numero"))).trimmed());
    return chiave;
}

// The arguments are taken by value because a coroutine outlives the caller's temporaries once it
// suspends.
QCoro::Task<QVariantMap> FatturaService::_call(QString op, QVariantMap payload, QVariantMap idempotenza) const
{
    QVariantMap dati;
    dati.insert(QStringLiteral("op"), op);
    dati.insert(QStringLiteral("payload"), payload);
    // Validation passes an empty map, so its request carries no key at all.
    if (!idempotenza.isEmpty())
        dati.insert(QStringLiteral("idempotenza"), idempotenza);
    const bool emette = op == QLatin1String("invoice_create");

    QVariant risposta;
    try {
        // The call itself is given the extra margin, so the limit awaited below is the shorter one
        // by kMargineClientMs and its TimeoutException is what normally ends a slow call.
        QCoro::Task<QVariant> chiamata =
            callFnConTimeout(QStringLiteral("fatturaOpenapi"), std::move(dati), kTimeoutFatturaMs + kMargineClientMs);
        risposta = co_await withTimeout(std::move(chiamata), kTimeoutFatturaMs, QStringLiteral("fatturaOpenapi"));
    } catch (const TimeoutException &) {
        throw EsitoIncertoFattura();
    } catch (const PlatformException &e) {
        if (e.plugin() == QLatin1String("firebase_functions")) {
            // "unavailable" leaves the outcome uncertain only when issuing, since the request may
            // have got through before the connection failed. For a validation it is rethrown
            // unchanged.
            if (eTimeout(e) || (emette && e.code() == QLatin1String("unavailable")))
                throw EsitoIncertoFattura();
            // Here the server's own text is shown to the user, without the callable's prefix.
            if (e.code() == QLatin1String("resource-exhausted"))
                throw ErroreServizioFattura(e.message());
        }
        // Remaining codes and other plugins' errors reach the caller as they are.
        throw;
    }
    co_return valori::risultatoMappa(risposta, QStringLiteral("fatturaOpenapi"));
}

QCoro::Task<QVariantMap> FatturaService::validaFattura(QVariantMap payload) const
{
    const QVariantMap dati{{QStringLiteral("fattura"), payload}};
    co_return co_await _call(QStringLiteral("invoice_validate"), dati, QVariantMap());
}

QCoro::Task<QVariantMap> FatturaService::creaFattura(QVariantMap payload, std::optional<QString> attivitaId,
                                                     QStringList attivitaConsentite, std::optional<QString> serie) const
{
    // The check comes before the key and the network call, so a refused activity never reaches the
    // server.
    const EsitoFatturabilita esito = OggettoSocialeService::verifica(attivitaId, attivitaConsentite);
    if (!esito.ok)
        throw FatturaFuoriOggetto(
            esito.messaggio.value_or(QStringLiteral("Attività non consentita dal tuo oggetto sociale.")));
    // A series given by the caller wins over the one deduced from the document type.
    const QVariantMap chiave = chiaveIdempotenza(payload, serie.value_or(serieDi(payload)));
    const QVariantMap dati{{QStringLiteral("fattura"), payload}};
    co_return co_await _call(QStringLiteral("invoice_create"), dati, chiave);
}

// The server's text comes first; the code chooses a message only when that text is missing or
// blank, and unlisted codes get the generic one.
QString FatturaService::_messaggioOriginale(const QString &codice, const std::optional<QString> &messaggio)
{
    const QString m = senzaPrefisso(messaggio.value_or(QString()), QStringLiteral("fatturaOriginale:"));
    if (!m.isEmpty())
        return m;
    if (codice == QLatin1String("failed-precondition") || codice == QLatin1String("not-found"))
        return QStringLiteral("L'originale di questo documento non è disponibile.");
    if (codice == QLatin1String("unauthenticated"))
        return QStringLiteral("Sessione scaduta: esci e rientra, poi riprova.");
    return QStringLiteral("Non sono riuscito a scaricare il documento originale. Riprova più tardi.");
}

QCoro::Task<bool> FatturaService::originaleInviato(QString docId, bool inArchivio) const
{
    const std::optional<QString> uid = AuthService::instance().uid();
    // Without a signed-in user there is no path to build, so the answer is no and nothing is read.
    if (!uid)
        co_return false;
    const QString percorso =
        QStringLiteral("%1/%2/%3/%4")
            .arg(dati_utente::collezioneUtenti(), *uid,
                 inArchivio ? FattureService::collezione() : AnagraficaService::collezioneEmesse(), docId);
    const DocumentSnapshot snap = co_await Platform::store().doc(percorso).get();
    if (!snap.exists())
        co_return false;
    const QVariantMap &m = snap.data();
    const QVariant risposta = m.value(QStringLiteral("rispostaSdi"));
    // Either trace is enough: a non-blank openapiId, or a non-blank id inside rispostaSdi. The
    // type check comes first so that only a real map is searched.
    co_return !valori::comeTesto(m.value(QStringLiteral("openapiId"))).trimmed().isEmpty() ||
        (risposta.typeId() == QMetaType::QVariantMap &&
         !valori::comeTesto(risposta.toMap().value(QStringLiteral("id"))).trimmed().isEmpty());
}

QCoro::Task<bool> FatturaService::inProduzione() const
{
    const DocumentSnapshot cfg = co_await Platform::store().doc(QStringLiteral("app_config/openapi")).get();
    const QString env = cfg.data().value(QStringLiteral("env")).toString().trimmed().toLower();
    bool sandbox = false;
    if (const auto uid = AuthService::instance().uid()) {
        const DocumentSnapshot u = co_await Platform::store().doc(QStringLiteral("users/") + *uid).get();
        const QVariant flag = u.data().value(QStringLiteral("openapiSandbox"));
        // Only a stored boolean true turns the sandbox on; a text "true" or a missing field does
        // not.
        sandbox = flag.typeId() == QMetaType::Bool && flag.toBool();
    }
    // Both conditions must hold: a shared env equal to "prod", after trimming and lowercasing, and
    // no sandbox flag on the user. With nobody signed in, env alone decides.
    co_return env == QLatin1String("prod") && !sandbox;
}

QCoro::Task<EsitoOriginale> FatturaService::originale(QString docId, bool inArchivio) const
{
    const QString troppoLento =
        QStringLiteral("Il download dell'originale è andato troppo per le lunghe. Riprova fra un minuto.");
    QVariantMap dati;
    dati.insert(QStringLiteral("docId"), docId);
    dati.insert(QStringLiteral("inArchivio"), inArchivio);
    QVariant risposta;
    try {
        QCoro::Task<QVariant> chiamata = callFnConTimeout(QStringLiteral("fatturaOriginale"), std::move(dati),
                                                          kTimeoutOriginaleMs + kMargineClientMs);
        risposta = co_await withTimeout(std::move(chiamata), kTimeoutOriginaleMs, QStringLiteral("fatturaOriginale"));
    } catch (const TimeoutException &) {
        throw ErroreOriginaleFattura(troppoLento);
    } catch (const PlatformException &e) {
        // Unlike _call, every error of the callable becomes a readable ErroreOriginaleFattura;
        // only other plugins' errors pass through untouched.
        if (e.plugin() != QLatin1String("firebase_functions"))
            throw;
        if (eTimeout(e))
            throw ErroreOriginaleFattura(troppoLento);
        throw ErroreOriginaleFattura(_messaggioOriginale(e.code(), e.message()));
    }
    const QVariantMap m = valori::risultatoMappa(risposta, QStringLiteral("fatturaOriginale"));

    EsitoOriginale esito;
    const QVariant payload = m.value(QStringLiteral("payload"));
    // A structured payload takes precedence over the file, and xmlBase64 is not even read when
    // there is one. It must have at least one line, otherwise there would be nothing to show.
    if (valori::mappa(payload)) {
        const QVariantMap p = payload.toMap();
        if (valori::listaOpt(p, QStringLiteral("righe")).value_or(QVariantList()).isEmpty())
            throw ErroreOriginaleFattura(
                QStringLiteral("Il documento è arrivato senza le righe di dettaglio: non c'è niente da mostrare."));
        esito.payload = p;
        co_return esito;
    }
    const QString b64 = valori::testoOpt(m, QStringLiteral("xmlBase64")).value_or(QString());
    if (b64.isEmpty())
        throw ErroreOriginaleFattura(QStringLiteral("Il documento originale è arrivato vuoto. Riprova più tardi."));
    // Strict decoding: an invalid character makes the whole text fail instead of being skipped,
    // which would yield a corrupted file. The error quotes at most the first 40 characters.
    const auto decodificato = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificato)
        throw TypeError(QStringLiteral("xmlBase64"), QStringLiteral("un testo base64"), b64.left(40));
    OriginaleFattura file;
    file.bytes = decodificato.decoded;
    file.contentType = valori::testoOpt(m, QStringLiteral("contentType")).value_or(QString());
    esito.file = file;
    co_return esito;
}

// Nothing is caught here, so timeouts, platform errors and wrongly typed results all reach the
// caller.
QCoro::Task<EsitoPassive> FatturaService::sincronizzaPassive() const
{
    QCoro::Task<QVariant> chiamata =
        callFnConTimeout(QStringLiteral("fatturePassiveSync"), QVariantMap{}, kTimeoutPassiveMs + kMargineClientMs);
    const QVariant risultato =
        co_await withTimeout(std::move(chiamata), kTimeoutPassiveMs, QStringLiteral("fatturePassiveSync"));
    co_return EsitoPassive::fromResult(risultato);
}
