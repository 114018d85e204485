// Company register, VIES and document reading. The local backend checks each
// request as the hosted one would, then forwards the company lookups and the
// VIES checks to the outside services set for this engine; without them, and
// always for the document reading (which needs the hosted reading service),
// it answers "unavailable".
#include "../../clock.h"
#include "../../store/document_store.h"
#include "../callable_args.h"
#include "../local_functions_engine.h"
#include "../remote_http.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The chosen entry goes into the service's address as it stands, so each one must be a plain path
// segment. IT-search is the only one that takes a text; the rest take an id, and another text
// search would also need its own case in checkCompanyRequest.
const QStringList kCompanyPaths = {QStringLiteral("IT-start"),    QStringLiteral("IT-pec"),
                                   QStringLiteral("IT-sdicode"),  QStringLiteral("IT-search"),
                                   QStringLiteral("IT-advanced"), QStringLiteral("IT-full")};

// Compared after upper-casing. Greece goes by EL here, as in VIES itself, so a request with GR is
// refused.
const QStringList kViesCountries = {
    QStringLiteral("AT"), QStringLiteral("BE"), QStringLiteral("BG"), QStringLiteral("CY"), QStringLiteral("CZ"),
    QStringLiteral("DE"), QStringLiteral("DK"), QStringLiteral("EE"), QStringLiteral("EL"), QStringLiteral("ES"),
    QStringLiteral("FI"), QStringLiteral("FR"), QStringLiteral("HR"), QStringLiteral("HU"), QStringLiteral("IE"),
    QStringLiteral("IT"), QStringLiteral("LT"), QStringLiteral("LU"), QStringLiteral("LV"), QStringLiteral("MT"),
    QStringLiteral("NL"), QStringLiteral("PL"), QStringLiteral("PT"), QStringLiteral("RO"), QStringLiteral("SE"),
    QStringLiteral("SI"), QStringLiteral("SK")};

// Matched exactly, case included: "IMAGE/PNG" or "image/jpg" is refused.
const QStringList kReadableTypes = {QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                                    QStringLiteral("image/webp"), QStringLiteral("image/jpeg")};

// 15,728,640 bytes, counted on the decoded document and not on its Base64 text.
constexpr qsizetype kMaxDocumentBytes = 15 * 1024 * 1024;

// The outside services answer within these waits, well inside the callers'
// own (30 s for company lookups, the client's 60 s for VIES).
constexpr qint64 kCompanyTimeoutMs = 25000;
constexpr qint64 kViesTimeoutMs = 30000;

// Backend-only: the access rules keep App away from it.
const QString kViesChecks = QStringLiteral("verifiche_vies");

// Blanks inside the text go too, not just those at the ends: "0123 456 789" becomes "0123456789".
// The callers run it before their pattern check, so the lengths in those patterns count what is
// left.
QString withoutBlanks(QString s)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return s.remove(blanks);
}

const LocalRemoteServices &remoteOf(const CallContext &ctx)
{
    // Static because a reference to it is returned: it must outlive the call. A context without
    // services thus reads as one with default settings, and callers need no null check.
    static const LocalRemoteServices none;
    return ctx.services ? ctx.services->remote : none;
}

// ---- company register --------------------------------------------------

struct CompanyRequest {
    // One of the names in kCompanyPaths. Of the two fields below exactly one is filled, and
    // companyUrl tells a lookup from a search by which one is empty.
    QString path;
    QString id;    // lookups by VAT number: letters and digits only
    QString query; // text search
};

CompanyRequest checkCompanyRequest(const QVariant &data)
{
    // The checks below lean on callable::invalid not returning: nothing after a failed check
    // guards against the bad value again.
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("path"), QStringLiteral("id"), QStringLiteral("query")});
    CompanyRequest r;
    r.path = callable::text(m, QStringLiteral("path"), 20);
    if (!kCompanyPaths.contains(r.path))
        callable::invalid(QStringLiteral("Ricerca non prevista: %1.").arg(r.path));
    // The text sits one level down, as in {"path": "IT-search", "query": {"query": "bar roma"}}. A
    // stray id is refused rather than ignored.
    if (r.path == QLatin1String("IT-search")) {
        if (m.contains(QStringLiteral("id")))
            callable::invalid(QStringLiteral("La ricerca per testo non prende il campo id."));
        const QVariant q = m.value(QStringLiteral("query"));
        // Checked before toMap(), which would turn a value of another type into an empty map and
        // hide the real mistake.
        if (q.typeId() != QMetaType::QVariantMap)
            callable::invalid(QStringLiteral("Il campo query deve contenere il testo da cercare."));
        const QVariantMap query = q.toMap();
        callable::onlyKeys(query, {QStringLiteral("query")});
        r.query = callable::text(query, QStringLiteral("query"), 200);
        if (r.query.size() < 2)
            callable::invalid(QStringLiteral("Scrivi almeno due caratteri da cercare."));
        // Control characters such as tab and line feed are refused; an ordinary space is allowed.
        // as_const keeps the loop from detaching the shared string.
        for (const QChar c : std::as_const(r.query))
            if (c.category() == QChar::Other_Control)
                callable::invalid(QStringLiteral("Il testo da cercare contiene caratteri non validi."));
    } else {
        if (m.contains(QStringLiteral("query")))
            callable::invalid(QStringLiteral("La ricerca per partita IVA non prende il campo query."));
        // Up to 64 characters may come in with blanks, but 2 to 32 must remain without them. Only
        // ASCII letters and digits pass, so an id can never add a slash or a dot to the path. With
        // the blanks gone, there is no final line feed for "$" to overlook.
        static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{2,32}$"));
        r.id = withoutBlanks(callable::text(m, QStringLiteral("id"), 64));
        if (!id.match(r.id).hasMatch())
            callable::invalid(QStringLiteral("La partita IVA contiene caratteri non validi."));
    }
    return r;
}

QUrl companyUrl(const QUrl &base, const CompanyRequest &r)
{
    // Builds on a copy of the base address, keeping its scheme, host and port. With a base path of
    // "/v1/", a lookup ends in "/v1/IT-start/01234567890" and a search in
    // "/v1/IT-search?query=bar%20roma".
    QUrl url = base;
    // Taken in encoded form because setPath below reads it back in TolerantMode, where percent
    // sequences count as already encoded.
    QString path = base.path(QUrl::FullyEncoded);
    // The base may be set with or without final slashes: "/v1/" and "/v1" give the same address,
    // and a bare "/" becomes empty before the next slash is added.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QLatin1Char('/') + r.path;
    if (!r.id.isEmpty())
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(r.id));
    url.setPath(path, QUrl::TolerantMode);
    // A null string removes the query altogether, so one set on the base address does not carry
    // over to lookups. In a search the text is percent-encoded first: "&" becomes "%26" and cannot
    // begin a second parameter.
    url.setQuery(r.query.isEmpty() ? QString()
                                   : QStringLiteral("query=") + QString::fromLatin1(QUrl::toPercentEncoding(r.query)),
                 QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

// The service's answer as the callable's result: {"data": ...}.
QVariant companyAnswer(const RemoteAnswer &a, const QString &path)
{
    const auto log = [&path](const QString &what) {
        qCWarning(lcBackend).noquote() << "companyLookup" << path << what;
    };
    // The cases that end in callable::error have no break, since that call does not return. Only
    // an actual HTTP answer goes on to the status and body checks.
    switch (a.esito) {
    case RemoteAnswer::Esito::tempo:
        // The wait in the message comes from the constant: 25000 / 1000 gives 25 s.
        callable::error(QStringLiteral("deadline-exceeded"),
                        QStringLiteral("TimeoutException: il servizio dati imprese non ha risposto entro %1 s.")
                            .arg(kCompanyTimeoutMs / 1000));
    case RemoteAnswer::Esito::rete:
        log(QStringLiteral("non raggiungibile: ") + a.dettaglio);
        callable::error(QStringLiteral("unavailable"), QStringLiteral("Il servizio dati imprese non è raggiungibile."));
    case RemoteAnswer::Esito::troppoGrande:
        log(QStringLiteral("risposta troppo grande"));
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL: risposta troppo grande."));
    case RemoteAnswer::Esito::risposta:
        break;
    }
    const int s = a.status;
    // Only 2xx goes on to the body. The codes grouped below give the caller an error it can act
    // on; whatever is left, such as 302 or 500, ends as "internal".
    if (s < 200 || s >= 300) {
        log(QStringLiteral("HTTP %1").arg(s));
        if (s == 401 || s == 403 || s == 406)
            callable::error(QStringLiteral("permission-denied"),
                            QStringLiteral("Il servizio dati imprese rifiuta la richiesta (HTTP %1).").arg(s));
        if (s == 402 || s == 429)
            callable::error(QStringLiteral("resource-exhausted"),
                            QStringLiteral("Credito o limite esaurito sul servizio dati imprese (HTTP %1).").arg(s));
        if (s == 404)
            callable::error(QStringLiteral("not-found"), QStringLiteral("Nessuna impresa trovata (HTTP 404)."));
        if (s == 502 || s == 503 || s == 504)
            callable::error(QStringLiteral("unavailable"),
                            QStringLiteral("Il servizio dati imprese non risponde (HTTP %1).").arg(s));
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL (HTTP %1)").arg(s));
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(a.body, &err);
    // An empty body is not valid JSON, so even a 2xx without content ends here.
    if (err.error != QJsonParseError::NoError || doc.isNull()) {
        log(QStringLiteral("risposta non leggibile"));
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL: risposta non leggibile."));
    }
    // If the service already wraps its answer in "data", only that value is kept and its sibling
    // fields are dropped; this avoids a "data" inside "data". The test is on the key, so {"data":
    // null} counts as wrapped.
    if (doc.isObject() && doc.object().contains(QStringLiteral("data")))
        return QVariantMap{{QStringLiteral("data"), doc.object().value(QStringLiteral("data")).toVariant()}};
    // An unwrapped object or array becomes "data" whole. Both branches are made QVariant because a
    // map and a list have no common type for the conditional.
    return QVariantMap{{QStringLiteral("data"), doc.isObject() ? QVariant(doc.object().toVariantMap())
                                                               : QVariant(doc.array().toVariantList())}};
}

QCoro::Task<QVariant> companyLookup(CallContext ctx, QVariant data)
{
    // Sign-in and request are checked before the settings, so a malformed request gets its own
    // error even where the register is not set up.
    ctx.requireUid();
    const CompanyRequest req = checkCompanyRequest(data);
    // A reference into the context's services, used only before the co_await below; copy what you
    // need if it must be read after the wait.
    const LocalRemoteServices &remote = remoteOf(ctx);
    const QUrl base(remote.companyBaseUrl);
    // Not configured in this build: no connection would help, and the user
    // must be told so rather than to check the network.
    if (remote.companyBaseUrl.isEmpty() || remote.companyToken.isEmpty())
        callable::error(QStringLiteral("failed-precondition"),
                        QStringLiteral("La ricerca nel registro imprese non è attiva in questa versione."));
    // This must stay ahead of the Authorization header: the token is attached only once
    // safeForSecrets has accepted the address.
    if (!base.isValid() || base.host().isEmpty() || !remote_http::safeForSecrets(base)) {
        qCWarning(lcBackend).noquote() << "companyLookup: indirizzo del servizio dati imprese non valido o non cifrato";
        callable::error(QStringLiteral("unavailable"),
                        QStringLiteral("Il registro imprese non è raggiungibile senza il servizio online."));
    }
    QNetworkRequest http(companyUrl(base, req));
    http.setRawHeader("Authorization", "Bearer " + remote.companyToken.toUtf8());
    http.setRawHeader("Accept", "application/json");
    const QByteArray verbo("GET");
    const QByteArray vuoto;
    const RemoteAnswer a = co_await remote_http::send(http, verbo, vuoto, kCompanyTimeoutMs);
    co_return companyAnswer(a, req.path);
}

// ---- VIES --------------------------------------------------------------

struct ViesCheck {
    // Filled either from a fresh VIES answer or from a stored check, so that viesResult gives both
    // the same shape.
    bool valido = false;
    QString denominazione;
    QString paese;
    QString partitaIva;
};

// Being noreturn, it lets the cases in readVies end without a break; that holds only as long as
// callable::error never returns.
[[noreturn]] void viesUnavailable(const QString &message)
{
    callable::error(QStringLiteral("unavailable"), message);
}

// VIES's answer to POST {countryCode, vatNumber}: "valid", "name",
// "countryCode", "vatNumber"; or a list of "errorWrappers" with an error code.
ViesCheck readVies(const RemoteAnswer &a, const QString &paese, const QString &numero)
{
    switch (a.esito) {
    case RemoteAnswer::Esito::tempo:
        viesUnavailable(QStringLiteral("Il servizio VIES non ha risposto in tempo. Riprova fra qualche minuto."));
    case RemoteAnswer::Esito::rete:
        qCWarning(lcBackend).noquote() << "verificaVies non raggiungibile:" << a.dettaglio;
        viesUnavailable(QStringLiteral("Il servizio VIES non è raggiungibile: controlla la connessione."));
    case RemoteAnswer::Esito::troppoGrande:
        viesUnavailable(QStringLiteral("Il servizio VIES ha dato una risposta non leggibile."));
    case RemoteAnswer::Esito::risposta:
        break;
    }
    // The body is parsed before the status is looked at, so that an error code sent with a failing
    // status is still read. A body that is not JSON gives an empty object: a 503 with an HTML page
    // has no errorWrappers and is reported as HTTP 503 further down.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(a.body, &err);
    const QJsonObject o = doc.object();
    const QJsonArray errori = o.value(QStringLiteral("errorWrappers")).toArray();
    if (!errori.isEmpty()) {
        // Only the first wrapper counts. If it has no "error" text the code is empty and the
        // general "unavailable" below applies. INVALID_INPUT is the one code blamed on the
        // caller's number.
        const QString codice = errori.first().toObject().value(QStringLiteral("error")).toString();
        qCWarning(lcBackend).noquote() << "verificaVies:" << paese << codice.left(40);
        if (codice == QLatin1String("INVALID_INPUT"))
            callable::invalid(QStringLiteral("VIES non accetta questo numero: controlla la partita IVA."));
        // Codes such as MS_UNAVAILABLE concern one member state's register, so the message names
        // the country instead of VIES as a whole.
        if (codice.startsWith(QLatin1String("MS_")))
            viesUnavailable(QStringLiteral("Il registro IVA del Paese (%1) non risponde in questo momento. Riprova fra "
                                           "qualche minuto.")
                                .arg(paese));
        viesUnavailable(QStringLiteral("Il servizio VIES non risponde in questo momento. Riprova fra qualche minuto."));
    }
    if (a.status < 200 || a.status >= 300) {
        qCWarning(lcBackend).noquote() << "verificaVies: HTTP" << a.status;
        viesUnavailable(QStringLiteral("Il servizio VIES non risponde in questo momento (HTTP %1).").arg(a.status));
    }
    // "valid" must be a real boolean. toBool() on a missing field or on the text "true" would give
    // false, and an unreadable answer would pass for an invalid VAT number.
    if (err.error != QJsonParseError::NoError || !o.value(QStringLiteral("valid")).isBool())
        viesUnavailable(QStringLiteral("Il servizio VIES ha dato una risposta non leggibile."));

    const auto testo = [&o](const char *k) { return o.value(QLatin1String(k)).toString().trimmed(); };
    ViesCheck c;
    c.valido = o.value(QStringLiteral("valid")).toBool();
    c.denominazione = testo("name");
    // VIES writes "---" where a member state keeps the name to itself.
    if (c.denominazione == QLatin1String("---"))
        c.denominazione.clear();
    // Where VIES leaves out the country or the number, the ones asked for are returned, so the
    // result does not lose them.
    c.paese = testo("countryCode").isEmpty() ? paese : testo("countryCode");
    c.partitaIva = testo("vatNumber").isEmpty() ? numero : testo("vatNumber");
    return c;
}

QVariantMap viesResult(const ViesCheck &c, const QDateTime &when, bool daCache)
{
    // The time goes out as UTC text with milliseconds, whichever time zone `when` carries: 14:30
    // at UTC+2 becomes 12:30 with a final Z.
    return {{QStringLiteral("valido"), c.valido},
            {QStringLiteral("denominazione"), c.denominazione},
            {QStringLiteral("paese"), c.paese},
            {QStringLiteral("partitaIva"), c.partitaIva},
            {QStringLiteral("verificatoIl"), when.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("daCache"), daCache}};
}

QCoro::Task<QVariant> verificaVies(CallContext ctx, QVariant data)
{
    // Order matters here: validate, look for today's stored check, ask VIES, then save. A failed
    // call leaves through readVies before the save, so only real answers, valid or not, are
    // stored.
    const QString uid = ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("paese"), QStringLiteral("partitaIva")});
    const QString paese = callable::text(m, QStringLiteral("paese"), 2).toUpper();
    if (!kViesCountries.contains(paese))
        callable::invalid(QStringLiteral("Paese non presente in VIES: %1.").arg(paese));
    // Tested after blanks are removed and letters upper-cased. It also admits no slash, which
    // keeps country and number together as a single segment of the document path below.
    static const QRegularExpression vat(QStringLiteral("^[A-Z0-9+*]{2,12}$"));
    const QString numero = withoutBlanks(callable::text(m, QStringLiteral("partitaIva"), 30)).toUpper();
    if (!vat.match(numero).hasMatch())
        callable::invalid(QStringLiteral("Partita IVA non valida per la verifica VIES."));
    // Copied, not referenced, because it is used again after the wait on the store. With no
    // address set the call ends here, before today's stored check is even looked for.
    const QString url = remoteOf(ctx).viesUrl;
    if (url.isEmpty())
        callable::error(
            QStringLiteral("unavailable"),
            QStringLiteral("La verifica VIES richiede il servizio online, non disponibile in questa installazione."));

    // The same number checked earlier today by the same user is answered
    // from that user's stored check: another account's check (and its time)
    // is never handed out. With elevated rights it is kept outside
    // users/{uid}, where the app itself could write a forged one; with the
    // user's own rights it can only be the user's own, under users/{uid}.
    // Deleting the account removes them.
    DocumentStore &store = ctx.adminStore();
    // For IT and 01234567890 this gives users/{uid}/verifiche_vies/IT01234567890 or
    // verifiche_vies/{uid}/verifiche/IT01234567890. The key uses the cleaned input, not what VIES
    // returns, so "it" with "0123 4567890" finds the same document.
    const QString percorso =
        ctx.services && ctx.services->cachesUnderUser
            ? QStringLiteral("users/") + uid + QLatin1Char('/') + kViesChecks + QLatin1Char('/') + paese + numero
            : kViesChecks + QLatin1Char('/') + uid + QStringLiteral("/verifiche/") + paese + numero;
    const DocumentReference ref = store.doc(percorso);
    // Read once: the same instant decides what "today" is, is stored with the check and is
    // returned to the caller.
    const QDateTime adesso = Clock::instance().now();
    // Stays empty if the read fails. An unreadable store then costs only a new VIES call, not the
    // whole request.
    std::optional<DocumentSnapshot> salvato;
    try {
        const DocumentSnapshot snap = co_await ref.get();
        salvato = snap;
    } catch (const std::exception &e) {
        qCWarning(lcBackend).noquote() << "verificaVies: verifica salvata non leggibile:" << e.what();
    }
    if (salvato && salvato->exists()) {
        const QDateTime quando = salvato->get(QStringLiteral("verificatoIl")).toDateTime();
        // Same local calendar day, not 24 hours: a check made at 23:50 no longer counts at 00:10,
        // while one from 00:10 still counts at 23:50. A missing or unreadable time makes the
        // stored check count as absent.
        if (quando.isValid() && quando.toLocalTime().date() == adesso.toLocalTime().date()) {
            ViesCheck c;
            // A negative result is reused as well: a number found not valid stays so for this user
            // until the local day ends.
            c.valido = salvato->get(QStringLiteral("valido")).toBool();
            c.denominazione = salvato->get(QStringLiteral("denominazione")).toString();
            c.paese = salvato->get(QStringLiteral("paese")).toString();
            c.partitaIva = salvato->get(QStringLiteral("partitaIva")).toString();
            // Carries the time of the original check, not of this request.
            co_return QVariant(viesResult(c, quando, true));
        }
    }

    // Braces are needed: with round brackets this line would declare a function instead of a
    // request.
    QNetworkRequest http{QUrl(url)};
    http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    http.setRawHeader("Accept", "application/json");
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("countryCode"), paese}, {QStringLiteral("vatNumber"), numero}})
            .toJson(QJsonDocument::Compact);
    const QByteArray verbo("POST");
    const RemoteAnswer a = co_await remote_http::send(http, verbo, body, kViesTimeoutMs);
    const ViesCheck c = readVies(a, paese, numero);

    // Field names and types must match what the stored-check branch above reads back; the time is
    // kept as a date-time, not as the text viesResult produces.
    const QVariantMap verifica{{QStringLiteral("paese"), c.paese},
                               {QStringLiteral("partitaIva"), c.partitaIva},
                               {QStringLiteral("valido"), c.valido},
                               {QStringLiteral("denominazione"), c.denominazione},
                               {QStringLiteral("verificatoIl"), adesso}};
    try {
        co_await ref.set(verifica);
    } catch (const std::exception &e) {
        // The check itself succeeded; only the next one goes back to VIES.
        qCWarning(lcBackend).noquote() << "verificaVies: verifica non salvata:" << e.what();
    }
    co_return QVariant(viesResult(c, adesso, false));
}

// ---- certificate reading -------------------------------------------------

QCoro::Task<QVariant> parseVisura(CallContext ctx, QVariant data)
{
    // The document goes through every check before the final "unavailable", so a wrong type, a
    // broken encoding or an excessive size gets its own message.
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    if (!kReadableTypes.contains(mime))
        callable::invalid(QStringLiteral("Tipo di file non supportato: usa un PDF o un'immagine."));
    const QVariant b64 = m.value(QStringLiteral("dataBase64"));
    // The type is tested first because toString() would also turn a number into text.
    if (b64.typeId() != QMetaType::QString || b64.toString().isEmpty())
        callable::invalid(QStringLiteral("Il documento è vuoto."));
    const QString tooBig = QStringLiteral("Il documento è troppo grande (massimo 15 MB).");
    // Base64 uses 4 characters for 3 bytes, so the bound is (15,728,640 / 3 + 1) * 4 = 20,971,524
    // characters. Testing it here spares decoding a text that is far too long.
    if (b64.toString().size() > (kMaxDocumentBytes / 3 + 1) * 4)
        callable::invalid(tooBig);
    // By default Qt skips characters outside the Base64 alphabet; with this option they make the
    // result test false, so a damaged text is not quietly decoded into other bytes.
    const auto bytes =
        QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.isEmpty())
        callable::invalid(QStringLiteral("Il documento non è codificato correttamente."));
    // The earlier bound leaves room for one extra group, up to 15,728,643 bytes, so the exact
    // limit is applied to the decoded size.
    if (bytes.decoded.size() > kMaxDocumentBytes)
        callable::invalid(tooBig);
    callable::error(
        QStringLiteral("unavailable"),
        QStringLiteral(
            "La lettura dei documenti richiede il servizio online, non disponibile in questa installazione."));
    // Never reached, but it makes this function a coroutine: without it, exceptions raised above
    // would leave the call itself instead of travelling in the Task.
    co_return QVariant();
}

} // namespace

void registerLookupCallables(LocalFunctionsEngine &engine)
{
    // The functions have internal linkage, so they are reached only through these names; renaming
    // one here changes what callers must ask for.
    engine.registerCallable(QStringLiteral("companyLookup"), companyLookup);
    engine.registerCallable(QStringLiteral("verificaVies"), verificaVies);
    engine.registerCallable(QStringLiteral("parseVisura"), parseVisura);
}
