// The invoice callables. The e-invoicing intermediary and SdI are reachable
// only from the hosted backend, so this one answers as the intermediary's
// sandbox: it writes the FatturaPA file of the payload, validates it against
// the official schema and keeps it under the caller's own objects; nothing
// is transmitted. Received invoices, signatures and card payments need the
// hosted services: those callables check their input, then answer
// "unavailable". Every id sent by the app is looked up under the caller's
// own user only.
#include "../../auth/local_auth_engine.h"
#include "../../auth/outbox.h"
#include "../../clock.h"
#include "../../objects/backend_objects.h"
#include "../../store/document_store.h"
#include "../callable_args.h"
#include "../fatturapa/controlli_sdi.h"
#include "../fatturapa/fatturapa_xml.h"
#include "../local_functions_engine.h"
#include "../numeri_trasmessi.h"
#include "platform/log_categorie.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <cmath>
#include <exception>
#include <memory>
#include <variant>

namespace {

constexpr qsizetype kMaxFileBytes = 20 * 1024 * 1024;
constexpr int kMaxRighe = 2000;
// The most the device's reader of invoice files takes.
constexpr qsizetype kMaxFileFatturaPa = 16 * 1024 * 1024;
const QString kCartellaSandbox = QStringLiteral("sdi_sandbox");

// ---- input checks ------------------------------------------------------

// An id of one of the caller's documents: one path segment, nothing that
// could climb out of it.
QString idDocumento(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (v.typeId() != QMetaType::QString)
        callable::invalid(QStringLiteral("Il campo %1 deve essere un testo.").arg(chiave));
    const QString id = v.toString();
    static const QRegularExpression ammesso(QStringLiteral("^[^/\\\\\\x00-\\x1f\\x7f]{1,300}$"));
    if (!ammesso.match(id).hasMatch() || id == QLatin1String(".") || id == QLatin1String(".."))
        callable::invalid(QStringLiteral("Il campo %1 non è un identificativo valido.").arg(chiave));
    return id;
}

// A text that may be empty; control characters are refused.
QString testoLibero(const QVariantMap &m, const QString &chiave, int maxLength)
{
    const QVariant v = m.value(chiave);
    if (v.typeId() != QMetaType::QString)
        callable::invalid(QStringLiteral("Il campo %1 deve essere un testo.").arg(chiave));
    const QString t = v.toString().trimmed();
    if (t.size() > maxLength)
        callable::invalid(QStringLiteral("Il campo %1 è troppo lungo.").arg(chiave));
    for (const QChar c : t)
        if (c.category() == QChar::Other_Control)
            callable::invalid(QStringLiteral("Il campo %1 contiene caratteri non validi.").arg(chiave));
    return t;
}

bool booleano(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (v.typeId() != QMetaType::Bool)
        callable::invalid(QStringLiteral("Il campo %1 deve essere vero o falso.").arg(chiave));
    return v.toBool();
}

bool emailValida(const QString &s)
{
    static const QRegularExpression email(
        QStringLiteral("^[^@\\s<>\",;:()\\[\\]]+@[^@\\s<>\",;:()\\[\\]]+\\.[^@\\s<>\",;:()\\[\\]]+$"));
    return s.size() <= 254 && email.match(s).hasMatch();
}

// Base64 of a file of at most 20 MiB: the size is checked on the text
// before anything is decoded.
QByteArray file(const QVariantMap &m, const QString &chiave, const QString &troppoGrande)
{
    const QVariant v = m.value(chiave);
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        callable::invalid(QStringLiteral("Il file è vuoto."));
    const QString b64 = v.toString();
    if (b64.size() > (kMaxFileBytes / 3 + 1) * 4)
        callable::invalid(troppoGrande);
    const auto decodificato = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificato || decodificato.decoded.isEmpty())
        callable::invalid(QStringLiteral("Il file non è codificato correttamente."));
    if (decodificato.decoded.size() > kMaxFileBytes)
        callable::invalid(troppoGrande);
    return decodificato.decoded;
}

QByteArray pdf(const QVariantMap &m)
{
    const QByteArray b = file(m, QStringLiteral("pdfBase64"), QStringLiteral("Il PDF supera i 20 MB."));
    if (!b.startsWith("%PDF-"))
        callable::invalid(QStringLiteral("Il campo pdfBase64 non contiene un PDF."));
    return b;
}

// The caller's own document, or "not-found": another user's id is simply
// not there.
QCoro::Task<DocumentSnapshot> documentoDelChiamante(CallContext ctx, QString raccolta, QString id)
{
    const QString uid = ctx.requireUid();
    const DocumentReference ref = ctx.adminStore().doc(QStringLiteral("users/%1/%2/%3").arg(uid, raccolta, id));
    const DocumentSnapshot snap = co_await ref.get();
    co_return snap;
}

BackendObjects &oggetti(const CallContext &ctx)
{
    if (!ctx.services || !ctx.services->backendObjects)
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    return *ctx.services->backendObjects;
}

// ---- the e-invoicing sandbox ------------------------------------------------

// The kept file's name: series, year and number, as the register's ids are made.
QString chiaveFile(const QString &serie, int anno, const QString &numero)
{
    static const QRegularExpression nonAmmessi(QStringLiteral("[^A-Za-z0-9_-]"));
    QString n = numero.trimmed();
    n.replace(nonAmmessi, QStringLiteral("-"));
    if (n.isEmpty())
        n = QStringLiteral("senza-numero");
    return serie + QLatin1Char('_') + QString::number(anno) + QLatin1Char('_') + n;
}

struct Idempotenza {
    QString serie;
    int anno = 0;
    QString numero;
};

// The name the sandbox keeps an invoice under: one per exact series, year
// and number. The readable part alone is not enough ("5/A" and "5-A" clean
// to the same text), so a digest of the exact key follows it.
QString chiaveIdempotente(const Idempotenza &k)
{
    const QByteArray impronta =
        QCryptographicHash::hash((k.serie + QChar(0x1f) + QString::number(k.anno) + QChar(0x1f) + k.numero).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return chiaveFile(k.serie, k.anno, k.numero.left(40)) + QLatin1Char('_') + QString::fromLatin1(impronta);
}

// Whether a kept answer is the one of this very invoice.
bool rispostaDellaFattura(const QVariantMap &risposta, const Idempotenza &k)
{
    const QVariantMap dati = risposta.value(QStringLiteral("data")).toMap();
    const QVariantMap chiave = dati.value(QStringLiteral("idempotency")).toMap();
    if (!chiave.isEmpty())
        return chiave.value(QStringLiteral("serie")).toString() == k.serie &&
               chiave.value(QStringLiteral("anno")).toInt() == k.anno &&
               chiave.value(QStringLiteral("numero")).toString() == k.numero;
    return dati.value(QStringLiteral("document_number")).toString().trimmed() == k.numero &&
           dati.value(QStringLiteral("document_date")).toString().left(4) == QString::number(k.anno);
}

// The answer kept under an invoice's key, when it is this invoice's.
QVariantMap rispostaConservata(const QByteArray &json, const Idempotenza &k)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    const QVariantMap risposta = doc.object().toVariantMap();
    if (!rispostaDellaFattura(risposta, k))
        callable::error(QStringLiteral("aborted"),
                        QStringLiteral("Il sandbox conserva un'altra fattura sotto la chiave di %1/%2: la fattura "
                                       "non è stata emessa.")
                            .arg(k.numero)
                            .arg(k.anno));
    return risposta;
}

Idempotenza idempotenza(const QVariantMap &m, const QVariantMap &fattura)
{
    const QVariant v = m.value(QStringLiteral("idempotenza"));
    if (v.typeId() != QMetaType::QVariantMap)
        callable::invalid(
            QStringLiteral("Manca la chiave di idempotenza (serie, anno, numero): la fattura non è stata emessa."));
    const QVariantMap k = v.toMap();
    callable::onlyKeys(k, {QStringLiteral("serie"), QStringLiteral("anno"), QStringLiteral("numero")});
    Idempotenza i;
    i.serie = callable::text(k, QStringLiteral("serie"), 40);
    static const QRegularExpression serie(QStringLiteral("^[a-z_]{1,40}$"));
    if (!serie.match(i.serie).hasMatch())
        callable::invalid(QStringLiteral("Serie di numerazione non valida."));
    const QVariant anno = k.value(QStringLiteral("anno"));
    const bool intero = (anno.typeId() == QMetaType::Int || anno.typeId() == QMetaType::LongLong ||
                         anno.typeId() == QMetaType::Double) &&
                        anno.toDouble() == std::trunc(anno.toDouble());
    if (!intero || anno.toInt() < 1900 || anno.toInt() > 9999)
        callable::invalid(QStringLiteral("Anno della chiave di idempotenza non valido."));
    i.anno = anno.toInt();
    i.numero = callable::text(k, QStringLiteral("numero"), 20);
    // The key must name this very invoice, or a repeat could answer for another.
    const QDate data = QDate::fromString(fattura.value(QStringLiteral("data")).toString().left(10), Qt::ISODate);
    if (!data.isValid() || data.year() != i.anno ||
        fattura.value(QStringLiteral("numero")).toString().trimmed() != i.numero)
        callable::invalid(
            QStringLiteral("La chiave di idempotenza non corrisponde al numero e all'anno della fattura."));
    return i;
}

QVariantMap payloadFattura(const QVariantMap &m)
{
    const QVariant p = m.value(QStringLiteral("payload"));
    if (p.typeId() != QMetaType::QVariantMap)
        callable::invalid(QStringLiteral("Il campo payload deve contenere la fattura."));
    const QVariantMap wrapper = p.toMap();
    callable::onlyKeys(wrapper, {QStringLiteral("fattura")});
    const QVariant f = wrapper.value(QStringLiteral("fattura"));
    if (f.typeId() != QMetaType::QVariantMap)
        callable::invalid(QStringLiteral("Il campo payload.fattura deve essere la fattura."));
    const QVariantMap fattura = f.toMap();
    const QVariant righe = fattura.value(QStringLiteral("righe"));
    if (righe.typeId() == QMetaType::QVariantList && righe.toList().size() > kMaxRighe)
        callable::invalid(QStringLiteral("La fattura ha più di %1 righe.").arg(kMaxRighe));
    return fattura;
}

// SdI refuses a file name it has already received, and the name holds five
// characters of the progressive: each issuer's files are numbered by a
// counter in the sandbox's store, written in base 36 (over 60 million names).
// A number is taken by creating its marker, which names the invoice it went
// to, so two issues at the same moment never share one; "ultimo" only says
// where to start looking. An invoice keeps the first number it was given
// (two desktops sending it at once write the same file).
constexpr qint64 kMaxProgressivoInvio = 36LL * 36 * 36 * 36 * 36 - 1;
constexpr int kMaxTentativiProgressivo = 1000;

QString testoProgressivo(qint64 n)
{
    return QString::number(n, 36).toUpper().rightJustified(5, QLatin1Char('0'));
}

QCoro::Task<QString> progressivoInvio(BackendObjects &store, QString uid, QString trasmittente, QString chiave)
{
    const QString suo = kCartellaSandbox + QLatin1Char('/') + chiave + QStringLiteral(".progressivo");
    const std::optional<QByteArray> giaDato = co_await store.get(uid, suo);
    if (giaDato)
        co_return QString::fromLatin1(*giaDato);
    static const QRegularExpression nonAmmessi(QStringLiteral("[^A-Za-z0-9]"));
    trasmittente.remove(nonAmmessi);
    if (trasmittente.isEmpty())
        trasmittente = QStringLiteral("senza-id");
    const QString cartella =
        kCartellaSandbox + QStringLiteral("/progressivi/") + trasmittente.left(40) + QLatin1Char('/');
    const std::optional<QByteArray> ultimo = co_await store.get(uid, cartella + QStringLiteral("ultimo"));
    // (No temporaries inside ?: in a coroutine: GCC 12 destroys them twice.)
    qint64 n = 0;
    if (ultimo)
        n = ultimo->trimmed().toLongLong();
    const QByteArray nostro = chiave.toUtf8();
    for (int tentativi = 0; tentativi < kMaxTentativiProgressivo; ++tentativi) {
        n = n < 0 ? 1 : n + 1;
        if (n > kMaxProgressivoInvio)
            break;
        const QString progressivo = testoProgressivo(n);
        const QByteArray preso = co_await store.putIfAbsent(uid, cartella + progressivo, nostro);
        if (preso == nostro) {
            co_await store.put(uid, cartella + QStringLiteral("ultimo"), QByteArray::number(n));
            const QByteArray tenuto = co_await store.putIfAbsent(uid, suo, progressivo.toLatin1());
            co_return QString::fromLatin1(tenuto);
        }
    }
    callable::error(QStringLiteral("resource-exhausted"),
                    QStringLiteral("fatturaOpenapi: Il sandbox non trova un progressivo d'invio libero per questo "
                                   "emittente: la fattura non è stata emessa."));
    co_return QString();
}

// What SdI would refuse in the file: the writer's rules, then the schema and
// SdI's content controls, which speak only of a file that holds the whole
// invoice.
QStringList erroriDelFile(const fatturapa::FileFattura &f)
{
    QStringList errori = f.errori;
    if (f.completo) {
        errori += fatturapa::validaSchema(f.xml);
        errori += fatturapa::controlliSdi(f.xml, Clock::instance().now().toLocalTime().date());
    }
    return errori;
}

QVariantList erroriComeLista(const QStringList &errori)
{
    QVariantList out;
    for (const QString &e : errori)
        out.append(QVariantMap{{QStringLiteral("message"), e}});
    return out;
}

// The intermediary's own description of an accepted invoice: what the app
// stores as the SdI answer and can turn back into a payload.
QVariantMap datiEmissione(const QVariantMap &fattura, const fatturapa::FileFattura &f, const QString &chiave,
                          const Idempotenza &k)
{
    const QVariantMap cedente = fattura.value(QStringLiteral("cedente")).toMap();
    const QVariantMap cessionario = fattura.value(QStringLiteral("cessionario")).toMap();
    QVariantList linee;
    for (const QVariant &r : fattura.value(QStringLiteral("righe")).toList()) {
        const QVariantMap m = r.toMap();
        QVariantMap l{{QStringLiteral("description"), m.value(QStringLiteral("descrizione")).toString()},
                      {QStringLiteral("quantity"), m.value(QStringLiteral("quantita"), 1.0).toDouble()},
                      {QStringLiteral("unit_price"), m.value(QStringLiteral("prezzoUnitario"), 0.0).toDouble()},
                      {QStringLiteral("tax_rate"), m.value(QStringLiteral("aliquota"), 22.0).toDouble()}};
        if (!m.value(QStringLiteral("codice")).toString().isEmpty())
            l.insert(QStringLiteral("item_code"), m.value(QStringLiteral("codice")).toString());
        linee.append(l);
    }
    QVariantList riepilogo;
    for (const fatturapa::Riepilogo &g : f.totali.gruppi) {
        QVariantMap r{{QStringLiteral("tax_rate"), g.aliquota},
                      {QStringLiteral("taxable_amount"), g.imponibile},
                      {QStringLiteral("tax_amount"), g.imposta}};
        if (!g.natura.isEmpty())
            r.insert(QStringLiteral("nature"), g.natura);
        riepilogo.append(r);
    }
    const auto t = [](const QVariantMap &m, const char *k) {
        return m.value(QString::fromLatin1(k)).toString().trimmed();
    };
    return {
        {QStringLiteral("id"), chiave},
        {QStringLiteral("uuid"), chiave},
        {QStringLiteral("env"), QStringLiteral("sandbox")},
        {QStringLiteral("sdi_status"), QStringLiteral("sandbox")},
        {QStringLiteral("filename"), f.nomeFile},
        {QStringLiteral("format"), f.formato},
        {QStringLiteral("document_number"), fattura.value(QStringLiteral("numero")).toString()},
        {QStringLiteral("document_date"), fattura.value(QStringLiteral("data")).toString()},
        {QStringLiteral("document_type"), fattura.value(QStringLiteral("tipoDocumento")).toString()},
        {QStringLiteral("total_amount"), f.totali.totale},
        {QStringLiteral("sender"), QVariantMap{{QStringLiteral("vat_id"), t(cedente, "piva")},
                                               {QStringLiteral("tax_code"), t(cedente, "codiceFiscale")},
                                               {QStringLiteral("name"), t(cedente, "denominazione")},
                                               {QStringLiteral("street"), t(cedente, "indirizzo")},
                                               {QStringLiteral("zip"), t(cedente, "cap")},
                                               {QStringLiteral("city"), t(cedente, "comune")},
                                               {QStringLiteral("province"), t(cedente, "provincia")},
                                               {QStringLiteral("country_code"), t(cedente, "nazione")}}},
        {QStringLiteral("code_recipient"), t(cessionario, "codiceDestinatario")},
        {QStringLiteral("pec_recipient"), t(cessionario, "pec")},
        {QStringLiteral("invoice_lines"), linee},
        {QStringLiteral("tax_summary"), riepilogo},
        {QStringLiteral("idempotency"), QVariantMap{{QStringLiteral("serie"), k.serie},
                                                    {QStringLiteral("anno"), k.anno},
                                                    {QStringLiteral("numero"), k.numero}}},
        {QStringLiteral("created_at"), Clock::instance().now().toUTC().toString(Qt::ISODateWithMs)},
    };
}

// Whether a store's failure is this computer's disk being full (a full
// account quota on a shared server is not).
bool discoLocalePieno(const PlatformException &e)
{
    return e.code() == QLatin1String("resource-exhausted") &&
           e.message().startsWith(QLatin1String("Spazio su disco esaurito"));
}

// A write failed before any answer was kept: the invoice is not issued, and
// it can be issued again with the same key once the cause is gone.
[[noreturn]] void nonEmessa(const PlatformException &e)
{
    if (discoLocalePieno(e))
        callable::error(QStringLiteral("resource-exhausted"),
                        QStringLiteral("fatturaOpenapi: Spazio su disco esaurito: la fattura non è stata emessa. "
                                       "Libera spazio sul disco e riemettila."));
    if (e.code() == QLatin1String("resource-exhausted"))
        callable::error(QStringLiteral("resource-exhausted"), QStringLiteral("fatturaOpenapi: ") + e.message() +
                                                                  QStringLiteral(" La fattura non è stata emessa."));
    throw e;
}

// A write failed while this invoice's answer is kept: the invoice is issued,
// so this is never a refusal (its number stays taken). The same request
// completes once the cause is gone.
[[noreturn]] void giaEmessaDaCompletare(const PlatformException &e, const Idempotenza &k)
{
    qCWarning(lcBackend).noquote() << "fattura" << k.numero
                                   << "già conservata, scrittura non riuscita:" << e.toString();
    const QString fatto = QStringLiteral(": la fattura n. %1 è già emessa e conservata, ma non è stato possibile "
                                         "completarne il salvataggio. Non riemetterla: ")
                              .arg(k.numero);
    const QString poi = QStringLiteral(" e la registrazione si completa al prossimo tentativo, con lo stesso numero.");
    // A full account on the shared server is no full disk here: the room
    // is made there.
    if (e.code() == QLatin1String("resource-exhausted") && !discoLocalePieno(e))
        callable::error(QStringLiteral("aborted"),
                        QStringLiteral("Lo spazio del tuo account sul server condiviso è esaurito") + fatto +
                            QStringLiteral("chiedi all'amministratore del server di aumentare lo spazio") + poi);
    const QString causa = discoLocalePieno(e) ? QStringLiteral("Spazio su disco esaurito")
                                              : QStringLiteral("Il sandbox non è riuscito a salvare i suoi file");
    callable::error(QStringLiteral("aborted"), causa + fatto + QStringLiteral("libera spazio sul disco") + poi);
}

// Marks the number as kept in the user's own documents, where a release of
// the number looks before giving it back.
QCoro::Task<void> segnaNumeroTrasmesso(DocumentStore *store, QString uid, Idempotenza k, QString chiave)
{
    const qint64 n = numeri_trasmessi::numeroDi(k.numero);
    if (n < 1)
        co_return;
    const DocumentReference ref =
        store->collection(numeri_trasmessi::collezione(uid)).doc(numeri_trasmessi::id(k.serie, k.anno, n));
    // Built before the call: GCC 12 mishandles such a temporary inside a co_await expression.
    QVariantMap dati;
    dati.insert(QStringLiteral("serie"), k.serie);
    dati.insert(QStringLiteral("anno"), k.anno);
    dati.insert(QStringLiteral("numero"), k.numero);
    dati.insert(QStringLiteral("chiave"), chiave);
    co_await ref.set(dati);
}

// The issue of an invoice not yet kept, or the completion of one whose answer
// is kept (prima). conservata turns true as soon as this invoice's answer is
// kept: from then on a failure is not a refusal.
QCoro::Task<QVariantMap> emettiNelSandbox(CallContext ctx, QString uid, QVariantMap fattura, Idempotenza k,
                                          std::shared_ptr<bool> conservata)
{
    const QString chiave = chiaveIdempotente(k);
    BackendObjects &store = oggetti(ctx);
    const QString percorsoRisposta = kCartellaSandbox + QLatin1Char('/') + chiave + QStringLiteral(".json");
    const QString percorsoXml = kCartellaSandbox + QLatin1Char('/') + chiave + QStringLiteral(".xml");
    const std::optional<QByteArray> prima = co_await store.get(uid, percorsoRisposta);
    // An empty or cut answer is what a disk that filled up mid-write left:
    // nothing was issued under it, so this request issues the invoice anew.
    const bool primaLeggibile = prima && QJsonDocument::fromJson(*prima).isObject();
    if (prima && !primaLeggibile)
        qCWarning(lcBackend).noquote() << "risposta conservata illeggibile per" << chiave << ": la fattura si riemette";
    if (primaLeggibile) {
        const QVariantMap risposta = rispostaConservata(*prima, k);
        *conservata = true;
        // The file may be the one the full disk left empty: it is written again.
        const std::optional<QByteArray> file = co_await store.get(uid, percorsoXml);
        if (!file || file->isEmpty()) {
            // Under the progressive this invoice already took.
            const QString progressivo =
                co_await progressivoInvio(store, uid, fatturapa::idTrasmittente(fattura), chiave);
            co_await store.put(uid, percorsoXml, fatturapa::scrivi(fattura, progressivo).xml);
        }
        // Kept by a version that did not mark its numbers.
        co_await segnaNumeroTrasmesso(&ctx.adminStore(), uid, k, chiave);
        co_return risposta;
    }
    // Kept before keys were exact: the same invoice only when its number is.
    const QString legacy =
        kCartellaSandbox + QLatin1Char('/') + chiaveFile(k.serie, k.anno, k.numero) + QStringLiteral(".json");
    const std::optional<QByteArray> primaLegacy = co_await store.get(uid, legacy);
    if (primaLegacy) {
        const QJsonDocument doc = QJsonDocument::fromJson(*primaLegacy);
        if (doc.isObject() && rispostaDellaFattura(doc.object().toVariantMap(), k))
            co_return doc.object().toVariantMap();
    }
    // Checked before a progressive is taken: a refused invoice uses none.
    const QStringList errori = erroriDelFile(fatturapa::scrivi(fattura, QStringLiteral("00000")));
    if (!errori.isEmpty())
        callable::error(QStringLiteral("resource-exhausted"),
                        QStringLiteral("fatturaOpenapi: La fattura non è valida e non è stata emessa:\n- ") +
                            errori.join(QStringLiteral("\n- ")));
    const QString progressivo = co_await progressivoInvio(store, uid, fatturapa::idTrasmittente(fattura), chiave);
    const fatturapa::FileFattura f = fatturapa::scrivi(fattura, progressivo);
    const QVariantMap risposta{
        {QStringLiteral("success"), true},
        {QStringLiteral("message"),
         QStringLiteral("Fattura accettata dal sandbox: il file è conservato ma non è stato trasmesso allo SdI.")},
        {QStringLiteral("data"), datiEmissione(fattura, f, chiave, k)},
    };
    // The file before the answer: a failure in between leaves no answer, so
    // a retry writes both again.
    const QByteArray nostra = QJsonDocument(QJsonObject::fromVariantMap(risposta)).toJson(QJsonDocument::Compact);
    co_await store.put(uid, percorsoXml, f.xml);
    QByteArray tenuta = nostra;
    if (prima)
        co_await store.put(uid, percorsoRisposta, nostra);
    else
        tenuta = co_await store.putIfAbsent(uid, percorsoRisposta, nostra);
    *conservata = true;
    // (No temporaries inside ?: in a coroutine: GCC 12 destroys them twice.)
    QVariantMap data = risposta;
    if (tenuta != nostra)
        data = rispostaConservata(tenuta, k);
    co_await segnaNumeroTrasmesso(&ctx.adminStore(), uid, k, chiave);
    if (tenuta == nostra)
        qCInfo(lcBackend).noquote() << "fattura" << chiave << "conservata nel sandbox (" << f.formato << ")";
    co_return data;
}

QCoro::Task<QVariant> fatturaOpenapi(CallContext ctx, QVariant data)
{
    const QString uid = ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("op"), QStringLiteral("payload"), QStringLiteral("idempotenza")});
    const QString op = callable::text(m, QStringLiteral("op"), 40);
    if (op != QLatin1String("invoice_validate") && op != QLatin1String("invoice_create"))
        callable::invalid(QStringLiteral("Operazione non prevista: %1.").arg(op));
    const QVariantMap fattura = payloadFattura(m);

    if (op == QLatin1String("invoice_validate")) {
        const fatturapa::FileFattura f = fatturapa::scrivi(fattura, QStringLiteral("VALIDA"));
        const QStringList errori = erroriDelFile(f);
        co_return QVariantMap{
            {QStringLiteral("success"), true},
            {QStringLiteral("data"), QVariantMap{{QStringLiteral("valid"), errori.isEmpty()},
                                                 {QStringLiteral("errors"), erroriComeLista(errori)},
                                                 {QStringLiteral("format"), f.formato},
                                                 {QStringLiteral("env"), QStringLiteral("sandbox")}}},
        };
    }

    // The first answer kept for this invoice is the answer: a repeat, or a
    // second desktop sending the same invoice at the same time, gets it.
    const Idempotenza k = idempotenza(m, fattura);
    auto conservata = std::make_shared<bool>(false);
    std::optional<PlatformException> fallita;
    QVariantMap risposta;
    try {
        risposta = co_await emettiNelSandbox(ctx, uid, fattura, k, conservata);
    } catch (const PlatformException &e) {
        // The sandbox's own answers (refusals, checks) go as they are, but
        // never a refusal once the answer is kept.
        if (e.plugin() == FunctionsClient::plugin() &&
            !(*conservata && e.code() == QLatin1String("resource-exhausted")))
            throw;
        fallita = e;
    }
    if (fallita) {
        if (*conservata)
            giaEmessaDaCompletare(*fallita, k);
        nonEmessa(*fallita);
    }
    co_return risposta;
}

QCoro::Task<QVariant> fatturaOriginale(CallContext ctx, QVariant data)
{
    const QString uid = ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("docId"), QStringLiteral("inArchivio")});
    const QString docId = idDocumento(m, QStringLiteral("docId"));
    const bool inArchivio = booleano(m, QStringLiteral("inArchivio"));
    const QString raccolta = inArchivio ? QStringLiteral("fatture") : QStringLiteral("fatture_emesse");
    const DocumentSnapshot voce = co_await documentoDelChiamante(ctx, raccolta, docId);
    if (!voce.exists())
        callable::error(QStringLiteral("not-found"),
                        QStringLiteral("fatturaOriginale: questa fattura non è tra le tue."));

    // The key the sandbox answered with, else the one of its series, year and number.
    static const QRegularExpression chiaveValida(QStringLiteral("^[A-Za-z0-9_-]{1,120}$"));
    QString chiave = voce.get(QStringLiteral("rispostaSdi.uuid")).toString();
    if (!chiaveValida.match(chiave).hasMatch()) {
        const QString tipo = voce.get(QStringLiteral("tipoDocumento")).toString().trimmed().toUpper();
        const QDateTime quando = voce.get(QStringLiteral("data")).toDateTime();
        chiave = quando.isValid() ? chiaveFile(tipo == QLatin1String("TD04") ? QStringLiteral("note_credito")
                                                                             : QStringLiteral("fatture"),
                                               quando.date().year(), voce.get(QStringLiteral("numero")).toString())
                                  : QString();
    }
    std::optional<QByteArray> xml;
    if (!chiave.isEmpty()) {
        const QString percorso = kCartellaSandbox + QLatin1Char('/') + chiave + QStringLiteral(".xml");
        xml = co_await oggetti(ctx).get(uid, percorso);
    }
    if (!xml)
        callable::error(QStringLiteral("failed-precondition"), QString());
    // The file only: a payload beside it would win on the client, which then
    // has no file to save (the app reads the payload from the file itself).
    const QVariantMap risposta{
        {QStringLiteral("origine"), QStringLiteral("sandbox")},
        {QStringLiteral("xmlBase64"), QString::fromLatin1(xml->toBase64())},
        {QStringLiteral("contentType"), QStringLiteral("application/xml")},
    };
    co_return risposta;
}

// ---- courtesy e-mail ---------------------------------------------------------

QString nomeAllegato(QString titolo, const QString &numero)
{
    static const QRegularExpression nonAmmessi(QStringLiteral("[^A-Za-z0-9_-]"));
    titolo.replace(QLatin1Char(' '), QLatin1Char('_'));
    titolo.replace(nonAmmessi, QStringLiteral("_"));
    QString n = numero;
    n.replace(nonAmmessi, QStringLiteral("_"));
    if (titolo.isEmpty())
        titolo = QStringLiteral("documento");
    n.truncate(100);
    return titolo + (n.isEmpty() ? QString() : QLatin1Char('_') + n) + QStringLiteral(".pdf");
}

QCoro::Task<QVariant> inviaEmailCortesia(CallContext ctx, QVariant data)
{
    const QString uid = ctx.requireUid();
    if (!ctx.services || !ctx.services->remote.courtesyEmailAllowList.contains(uid))
        callable::error(QStringLiteral("permission-denied"),
                        QStringLiteral("L'invio delle email di cortesia non è attivo per questo account."));
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("to"), QStringLiteral("numero"), QStringLiteral("clienteNome"),
                           QStringLiteral("mittenteNome"), QStringLiteral("stato"), QStringLiteral("titolo"),
                           QStringLiteral("fiscale"), QStringLiteral("trasmessa"), QStringLiteral("linkFirma"),
                           QStringLiteral("pdfBase64")});
    const QString to = testoLibero(m, QStringLiteral("to"), 254);
    if (!emailValida(to))
        callable::invalid(QStringLiteral("Indirizzo email del destinatario non valido."));
    const QString numero = testoLibero(m, QStringLiteral("numero"), 40);
    const QString cliente = testoLibero(m, QStringLiteral("clienteNome"), 200);
    const QString mittente = testoLibero(m, QStringLiteral("mittenteNome"), 200);
    const QString stato = testoLibero(m, QStringLiteral("stato"), 60);
    const QString titolo = testoLibero(m, QStringLiteral("titolo"), 60);
    const bool fiscale = booleano(m, QStringLiteral("fiscale"));
    const bool trasmessa = booleano(m, QStringLiteral("trasmessa"));
    const QString link = testoLibero(m, QStringLiteral("linkFirma"), 2000);
    if (!link.isEmpty() && (!link.startsWith(QLatin1String("https://")) || link.contains(QLatin1Char(' '))))
        callable::invalid(QStringLiteral("Il link di firma deve essere un indirizzo https."));
    const QByteArray allegato = pdf(m);
    const QString cartellaOutbox = !ctx.services->outboxFolder.isEmpty() ? ctx.services->outboxFolder
                                   : ctx.services->authEngine            ? ctx.services->authEngine->outboxFolder()
                                                                         : QString();
    if (cartellaOutbox.isEmpty())
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));

    const QString documento = titolo.isEmpty() ? QStringLiteral("documento") : titolo.toLower();
    QString corpo = QStringLiteral("Gentile %1,\n\n").arg(cliente.isEmpty() ? QStringLiteral("cliente") : cliente);
    corpo += QStringLiteral("in allegato trovi la copia di cortesia di %1%2%3.\n")
                 .arg(documento, numero.isEmpty() ? QString() : QStringLiteral(" n. ") + numero,
                      mittente.isEmpty() ? QString() : QStringLiteral(" emessa da ") + mittente);
    if (fiscale && trasmessa)
        corpo += QStringLiteral("\nIl documento fiscale è quello trasmesso dal Sistema di Interscambio (SdI): "
                                "questa copia PDF non sostituisce l'originale.%1\n")
                     .arg(stato.isEmpty() ? QString() : QStringLiteral(" Stato SdI: ") + stato + QLatin1Char('.'));
    if (!fiscale)
        corpo += QStringLiteral("\nQuesto documento non ha valore fiscale.\n");
    if (!link.isEmpty())
        corpo += QStringLiteral("\nPer firmarlo elettronicamente apri questo link:\n%1\n").arg(link);
    corpo += QStringLiteral("\nCordiali saluti\n%1\n").arg(mittente);

    OutgoingMail mail;
    mail.to = to;
    mail.subject = (titolo.isEmpty() ? QStringLiteral("Documento") : titolo) +
                   (numero.isEmpty() ? QString() : QStringLiteral(" n. ") + numero) +
                   (mittente.isEmpty() ? QString() : QStringLiteral(" - ") + mittente);
    mail.body = corpo;
    mail.kind = QStringLiteral("cortesia");
    mail.attachment = allegato;
    mail.attachmentName = nomeAllegato(titolo, numero);
    mail.attachmentType = QStringLiteral("application/pdf");
    mail.account = uid;
    const QString scritto = Outbox(cartellaOutbox).write(mail, Clock::instance().now());
    qCInfo(lcBackend).noquote() << "email di cortesia nella cartella outbox:" << QFileInfo(scritto).fileName();
    co_return QVariantMap{{QStringLiteral("inviata"), true}};
}

// ---- invoice file reading ------------------------------------------------------

const QStringList kTipiFile = {QStringLiteral("text/xml"), QStringLiteral("application/pdf"),
                               QStringLiteral("image/png"), QStringLiteral("image/webp"), QStringLiteral("image/jpeg")};

// The figures "parseFattura" answers for one invoice body.
QVariantMap figureFattura(const QVariantMap &payload)
{
    const QVariantMap cedente = payload.value(QStringLiteral("cedente")).toMap();
    const QVariantMap cessionario = payload.value(QStringLiteral("cessionario")).toMap();
    const fatturapa::Totali t = fatturapa::totali(payload.value(QStringLiteral("righe")).toList(),
                                                  cedente.value(QStringLiteral("regimeFiscale")).toString());
    QVariantMap r{
        {QStringLiteral("importo"), t.totale},
        {QStringLiteral("imponibile"), t.imponibile},
        {QStringLiteral("iva"), t.imposta},
        {QStringLiteral("data"), payload.value(QStringLiteral("data"))},
        {QStringLiteral("numero"), payload.value(QStringLiteral("numero"))},
        {QStringLiteral("cedentePiva"), cedente.value(QStringLiteral("piva"))},
        {QStringLiteral("cedenteNome"), cedente.value(QStringLiteral("denominazione"))},
        {QStringLiteral("cessionarioPiva"), cessionario.value(QStringLiteral("piva"))},
        {QStringLiteral("cessionarioNome"), cessionario.value(QStringLiteral("denominazione"))},
        // A credit note (TD04) carries positive amounts like an invoice: only the type tells them apart.
        {QStringLiteral("tipoDocumento"), payload.value(QStringLiteral("tipoDocumento"))},
    };
    if (!t.gruppi.isEmpty())
        r.insert(QStringLiteral("aliquotaIva"), t.gruppi.first().aliquota);
    // What the buyer pays and by when: the file's payment terms (net of a
    // withholding the buyer pays to the tax office itself).
    const double ritenuta = payload.value(QStringLiteral("ritenuta")).toDouble();
    if (ritenuta > 0)
        r.insert(QStringLiteral("ritenuta"), ritenuta);
    double daPagare = 0;
    bool conImporto = false;
    QString scadenza;
    for (const QVariant &v :
         payload.value(QStringLiteral("pagamento")).toMap().value(QStringLiteral("rate")).toList()) {
        const QVariantMap rata = v.toMap();
        if (rata.contains(QStringLiteral("importo"))) {
            daPagare += rata.value(QStringLiteral("importo")).toDouble();
            conImporto = true;
        }
        const QString quando = rata.value(QStringLiteral("scadenza")).toString();
        if (!quando.isEmpty() && (scadenza.isEmpty() || quando < scadenza))
            scadenza = quando;
    }
    if (conImporto && daPagare > 0)
        r.insert(QStringLiteral("importoPagamento"), daPagare);
    else if (ritenuta > 0)
        r.insert(QStringLiteral("importoPagamento"), t.totale - ritenuta);
    if (!scadenza.isEmpty())
        r.insert(QStringLiteral("scadenzaPagamento"), scadenza);
    return r;
}

using LettoreCorpi = std::function<CorpiFatturaPa(const QByteArray &)>;
using EsitoCorpi = std::variant<QVariantMap, std::exception_ptr>;

// Decoding and reading a file of thousands of invoices takes seconds: done
// on a worker thread, so the caller's event loop (the window) keeps going.
QCoro::Task<QVariantMap> figureInDisparte(LettoreCorpi lettore, QVariantMap richiesta)
{
    auto promessa = std::make_shared<QPromise<EsitoCorpi>>();
    QFuture<EsitoCorpi> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, lettore, richiesta] {
        try {
            const QByteArray bytes =
                file(richiesta, QStringLiteral("dataBase64"),
                     QStringLiteral("Il file supera i 20 MB: non lo leggo. Scegli un file più leggero."));
            const CorpiFatturaPa letti = lettore(bytes);
            const QList<QVariantMap> &corpi = letti.corpi;
            if (corpi.isEmpty()) {
                if (bytes.size() > kMaxFileFatturaPa)
                    callable::invalid(QStringLiteral("Il file supera i 16 MB: è troppo grande per una fattura "
                                                     "elettronica e non l'ho letto. Scegli un file più leggero."));
                // Every file of an archive named with its reason.
                if (!letti.nonLetti.isEmpty())
                    callable::invalid(QStringLiteral("Nel file non c'è nessuna fattura leggibile: ") +
                                      letti.nonLetti.join(QStringLiteral("; ")) + QLatin1Char('.'));
                if (!letti.motivo.isEmpty())
                    callable::invalid(letti.motivo.front().isUpper() ? letti.motivo
                                                                     : QStringLiteral("Fattura non leggibile: ") +
                                                                           letti.motivo + QLatin1Char('.'));
                callable::invalid(QStringLiteral("Il file non contiene una fattura elettronica leggibile."));
            }
            // The first invoice's figures at the top, as for a file of one;
            // every invoice of the file, the first included, under "fatture".
            QVariantMap r = figureFattura(corpi.first());
            QVariantList fatture;
            fatture.reserve(corpi.size());
            for (const QVariantMap &corpo : std::as_const(corpi))
                fatture.append(figureFattura(corpo));
            r.insert(QStringLiteral("fatture"), fatture);
            if (!letti.nonLetti.isEmpty())
                r.insert(QStringLiteral("nonLette"), QVariant(letti.nonLetti));
            promessa->addResult(EsitoCorpi(std::move(r)));
        } catch (...) {
            promessa->addResult(EsitoCorpi(std::current_exception()));
        }
        promessa->finish();
    });
    const EsitoCorpi esito = co_await futuro;
    if (const auto *errore = std::get_if<std::exception_ptr>(&esito))
        std::rethrow_exception(*errore);
    co_return std::get<QVariantMap>(esito);
}

QCoro::Task<QVariant> parseFattura(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    if (!kTipiFile.contains(mime))
        callable::invalid(QStringLiteral("Tipo di file non supportato: usa un XML, un .p7m, un PDF o una foto."));
    if (mime != QLatin1String("text/xml")) {
        // Only the size and the encoding are checked: nothing is read here.
        file(m, QStringLiteral("dataBase64"),
             QStringLiteral("Il file supera i 20 MB: non lo leggo. Scegli un file più leggero."));
        callable::error(
            QStringLiteral("unavailable"),
            QStringLiteral("La lettura di PDF e foto richiede il servizio online, non disponibile in "
                           "questa installazione. Le fatture elettroniche XML e .p7m si leggono anche qui."));
    }
    if (!ctx.services || (!ctx.services->lettoreFatturaPa && !ctx.services->lettoreCorpiFatturaPa))
        callable::error(QStringLiteral("unavailable"),
                        QStringLiteral("La lettura delle fatture non è disponibile in questa installazione."));
    LettoreCorpi lettore = ctx.services->lettoreCorpiFatturaPa;
    if (!lettore) {
        const auto uno = ctx.services->lettoreFatturaPa;
        lettore = [uno](const QByteArray &b) {
            CorpiFatturaPa out;
            if (const std::optional<QVariantMap> p = uno(b))
                out.corpi.append(*p);
            return out;
        };
    }
    const QVariantMap r = co_await figureInDisparte(std::move(lettore), m);
    co_return r;
}

// ---- services of the hosted backend only -------------------------------------------

QCoro::Task<QVariant> richiediFirmaDocumento(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("documentoId"), QStringLiteral("livello"), QStringLiteral("titolo"),
                           QStringLiteral("pdfBase64"), QStringLiteral("email"), QStringLiteral("cellulare"),
                           QStringLiteral("nome"), QStringLiteral("cognome")});
    const QString id = idDocumento(m, QStringLiteral("documentoId"));
    const QString livello = callable::text(m, QStringLiteral("livello"), 20);
    if (livello != QLatin1String("semplice") && livello != QLatin1String("avanzata"))
        callable::invalid(QStringLiteral("Livello di firma non previsto: %1.").arg(livello));
    testoLibero(m, QStringLiteral("titolo"), 60);
    testoLibero(m, QStringLiteral("nome"), 200);
    testoLibero(m, QStringLiteral("cognome"), 200);
    const QString email = testoLibero(m, QStringLiteral("email"), 254);
    const QString cellulare = testoLibero(m, QStringLiteral("cellulare"), 30);
    if (!email.isEmpty() && !emailValida(email))
        callable::invalid(QStringLiteral("Indirizzo email del firmatario non valido."));
    static const QRegularExpression telefono(QStringLiteral("^\\+?[0-9 ]{6,20}$"));
    if (!cellulare.isEmpty() && !telefono.match(cellulare).hasMatch())
        callable::invalid(QStringLiteral("Numero di cellulare del firmatario non valido."));
    if (email.isEmpty() && cellulare.isEmpty())
        callable::invalid(QStringLiteral("Indica l'email o il cellulare di chi deve firmare."));
    pdf(m);
    const DocumentSnapshot doc = co_await documentoDelChiamante(ctx, QStringLiteral("documenti"), id);
    if (!doc.exists())
        callable::error(QStringLiteral("not-found"), QStringLiteral("Questo documento non è tra i tuoi."));
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("La firma elettronica richiede il servizio online, non disponibile in questa "
                                   "installazione: la richiesta non è stata inviata."));
    co_return QVariant();
}

QCoro::Task<QVariant> aggiornaStatoFirma(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("documentoId")});
    const QString id = idDocumento(m, QStringLiteral("documentoId"));
    const DocumentSnapshot doc = co_await documentoDelChiamante(ctx, QStringLiteral("documenti"), id);
    if (!doc.exists())
        callable::error(QStringLiteral("not-found"), QStringLiteral("Questo documento non è tra i tuoi."));
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("Il controllo della firma richiede il servizio online, non disponibile in questa "
                                   "installazione."));
    co_return QVariant();
}

QCoro::Task<QVariant> avviaPagamentoFatturaMypos(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("fatturaId")});
    const QString id = idDocumento(m, QStringLiteral("fatturaId"));
    const DocumentSnapshot emessa = co_await documentoDelChiamante(ctx, QStringLiteral("fatture_emesse"), id);
    bool trovata = emessa.exists();
    if (!trovata) {
        const DocumentSnapshot archivio = co_await documentoDelChiamante(ctx, QStringLiteral("fatture"), id);
        trovata = archivio.exists();
    }
    if (!trovata)
        callable::error(QStringLiteral("not-found"), QStringLiteral("Questa fattura non è tra le tue."));
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("Il pagamento con carta richiede il servizio online, non disponibile in questa "
                                   "installazione."));
    co_return QVariant();
}

// Received invoices come from the intermediary: offline there is never anything new.
QCoro::Task<QVariant> fatturePassiveSync(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    callable::none(data);
    co_return QVariantMap{
        {QStringLiteral("ricevute"), 0},
        {QStringLiteral("diagnostica"),
         QVariantMap{{QStringLiteral("ricevutiDaOpenapi"), 0}, {QStringLiteral("scartatiNonMiei"), 0}}},
    };
}

} // namespace

void registerInvoiceCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("fatturePassiveSync"), fatturePassiveSync);
    engine.registerCallable(QStringLiteral("fatturaOpenapi"), fatturaOpenapi);
    engine.registerCallable(QStringLiteral("fatturaOriginale"), fatturaOriginale);
    engine.registerCallable(QStringLiteral("inviaEmailCortesia"), inviaEmailCortesia);
    engine.registerCallable(QStringLiteral("parseFattura"), parseFattura);
    engine.registerCallable(QStringLiteral("richiediFirmaDocumento"), richiediFirmaDocumento);
    engine.registerCallable(QStringLiteral("aggiornaStatoFirma"), aggiornaStatoFirma);
    engine.registerCallable(QStringLiteral("avviaPagamentoFatturaMypos"), avviaPagamentoFatturaMypos);
}
