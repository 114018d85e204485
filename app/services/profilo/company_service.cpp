/*
 * Turns loosely shaped answers of the backend's company lookup into CompanyResult values. Requests
 * go through _call, which sets the time limit and turns failures into a CompanyException carrying
 * Italian text. A record may sit under different wrappers and key spellings, so _sbuccia peels it
 * out and fromMap tries the known keys in turn. perPiva needs its base record first, then adds PEC
 * and SDI code from two side lookups whose errors do not reach it. The service keeps no state
 * between calls.
 */
#include "services/profilo/company_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "clock.h"
#include "error.h"

namespace {

const QString kData = QStringLiteral("data");

// The value as text, trimmed; none when blank.
std::optional<QString> testoPieno(const QVariant &v)
{
    const QString t = valori::comeTesto(v).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// The first key whose value reads as non-blank text.
std::optional<QString> primo(const QVariantMap &m, std::initializer_list<const char *> chiavi)
{
    // The order of the keys is their priority, and a blank value does not stop the search: with
    // "vat" holding spaces and "piva" holding "123", the answer is "123".
    for (const char *k : chiavi)
        if (const auto t = testoPieno(m.value(QString::fromLatin1(k))))
            return t;
    return std::nullopt;
}

QVariantMap mappaDi(const QVariant &v)
{
    return v.toMap();
}

// The member "data" of a map when it holds something.
std::optional<QVariant> dataDi(const QVariant &v)
{
    if (!valori::mappa(v))
        return std::nullopt;
    const QVariant d = mappaDi(v).value(kData);
    if (valori::nullo(d))
        return std::nullopt;
    return d;
}

} // namespace

CompanyException::CompanyException(QString messaggio) : m_messaggio(std::move(messaggio))
{
    // what() hands out a pointer into this string, so the text is built once here and lives as
    // long as the exception.
    m_what = QStringLiteral("CompanyException: %1").arg(m_messaggio).toStdString();
}

CompanyResult CompanyResult::fromMap(const QVariantMap &m)
{
    CompanyResult r;
    r.ragioneSociale =
        primo(m, {"companyName", "denomination", "company_name", "name", "businessName"}).value_or(QString());
    r.piva = primo(m, {"vatCode", "vat", "vat_number", "vatNumber", "pIva", "piva"});
    r.codiceFiscale = primo(m, {"taxCode", "tax_code", "fiscalCode", "cf"});
    r.pec = primo(m, {"pec", "certifiedEmail"});
    r.sdi = primo(m, {"sdiCode", "recipientCode", "sdi", "codiceSdi"});

    const QVariant address = m.value(QStringLiteral("address"));
    if (valori::mappa(address)) {
        QVariantMap a = mappaDi(address);
        const QVariant sede = a.value(QStringLiteral("registeredOffice"));
        // The registered office replaces the whole outer map, so a field missing there stays empty
        // even if the outer address has it.
        if (valori::mappa(sede))
            a = mappaDi(sede);
        r.cap = primo(a, {"zipCode", "zip_code", "cap", "postalCode"}).value_or(QString());
        r.comune = primo(a, {"town", "city", "comune", "municipality"}).value_or(QString());
        r.provincia = primo(a, {"province", "provincia", "provinceCode"}).value_or(QString());
        if (const auto intero = primo(a, {"fullAddress", "address"})) {
            r.indirizzo = *intero;
        } else {
            // Without a ready-made line the address is put together in reading order, leaving out
            // absent parts: toponym "VIA", street "ROMA" and number "10" give "VIA ROMA 10".
            QStringList parti;
            for (const auto &p :
                 {primo(a, {"toponym", "streetName"}), primo(a, {"street"}), primo(a, {"streetNumber", "number"})})
                if (p)
                    parti << *p;
            r.indirizzo = parti.join(QLatin1Char(' '));
        }
    }
    r.raw = m;
    return r;
}

QString CompanyResult::sottotitolo() const
{
    QString id;
    if (piva && !piva->isEmpty())
        id = *piva;
    else if (codiceFiscale && !codiceFiscale->isEmpty())
        id = *codiceFiscale;
    QString luogo;
    // A province is shown only beside a town: "Milano" and "MI" give "Milano (MI)", while "MI"
    // alone gives no place.
    if (!comune.isEmpty() && !provincia.isEmpty())
        luogo = comune + QStringLiteral(" (") + provincia + QLatin1Char(')');
    else if (!comune.isEmpty())
        luogo = comune;
    QStringList parti;
    if (!id.isEmpty())
        parti << QStringLiteral("P.IVA ") + id;
    if (!luogo.isEmpty())
        parti << luogo;
    return parti.join(QStringLiteral(" · "));
}

ClienteAnagrafica CompanyResult::toClienteAnagrafica() const
{
    ClienteAnagrafica c;
    c.denominazione = ragioneSociale;
    c.piva = piva;
    c.codiceFiscale = codiceFiscale;
    c.indirizzo = indirizzo;
    c.cap = cap;
    c.comune = comune;
    c.provincia = provincia;
    c.nazione = QStringLiteral("IT");
    c.codiceDestinatario = sdi && !sdi->isEmpty() ? *sdi : QStringLiteral("0000000");
    c.pec = pec;
    c.fonte = QStringLiteral("company");
    return c;
}

CompanyService &CompanyService::instance()
{
    static CompanyService s;
    return s;
}

QString CompanyService::_messaggio(const QString &e)
{
    // The first match wins and case counts, so the order of the tests is part of the result: an
    // error text with both "404" and "internal" is reported as no company found, not as a register
    // failure. Text that matches nothing gets the closing generic message.
    const auto ha = [&e](const char *t) { return e.contains(QLatin1String(t)); };
    if (ha("TimeoutException"))
        return QStringLiteral("Il registro imprese non ha risposto in tempo. Riprova.");
    if (ha("unauthenticated"))
        return QStringLiteral("Sessione scaduta: rientra.");
    // nonDisponibile() recognises this case by comparing the message, so it must return this very
    // constant and not a rewording.
    if (ha("failed-precondition"))
        return CompanyException::kNonDisponibile;
    if (ha("resource-exhausted") || ha("402"))
        return QStringLiteral("Credito esaurito sul servizio dati imprese.");
    if (ha("permission-denied") || ha("406"))
        return QStringLiteral("Questo servizio non è attivo sul nostro account.");
    if (ha("404") || ha("not found"))
        return QStringLiteral("Nessuna impresa trovata con questi dati. Controlla la P.IVA, o compila i campi a mano.");
    if (ha("unavailable") || ha("SocketException"))
        return QStringLiteral("Connessione assente: non riesco a raggiungere il registro.");
    if (ha("INTERNAL") || ha("internal"))
        return QStringLiteral("Il registro imprese non ha saputo rispondere per questi dati. Se la P.IVA è estera, "
                              "qui non c'è: è il registro italiano.");
    return QStringLiteral("Ricerca non riuscita. Riprova fra poco.");
}

std::optional<QVariantMap> CompanyService::_sbuccia(const QVariant &valore)
{
    // Peels at most one "data" layer, then takes the first map of a list: {"data": [null, {"cf":
    // "X"}]} gives the map with "cf". A list without maps leaves v invalid, and the answer is
    // none.
    QVariant v = dataDi(valore).value_or(valore);
    if (valori::lista(v)) {
        const QVariantList l = v.toList();
        v = QVariant();
        for (const QVariant &e : l)
            if (valori::mappa(e)) {
                v = e;
                break;
            }
    }
    if (!valori::mappa(v))
        return std::nullopt;
    return mappaDi(v);
}

QCoro::Task<QVariantMap> CompanyService::_call(QVariantMap payload) const
{
    QVariant risultato;
    try {
        QCoro::Task<QVariant> chiamata = callFn(QStringLiteral("companyLookup"), payload);
        const QVariant r = co_await withTimeout(std::move(chiamata), kTimeoutMs, QStringLiteral("companyLookup"));
        risultato = r;
    } catch (const std::exception &e) {
        throw CompanyException(_messaggio(errorText(e)));
    }
    // This text matches none of the tests in _messaggio, so an answer that is not a map ends in
    // the generic retry message.
    if (!valori::mappa(risultato))
        throw CompanyException(_messaggio(QStringLiteral("risposta non riconosciuta")));
    co_return mappaDi(risultato);
}

// Reduces an answer of uncertain shape to one text: it unwraps a second "data" layer, takes the
// first non-null list element, then accepts either a plain text or a map holding one of chiavi.
// Failures, timeouts included, become none, which lets perPiva await it without a try block.
QCoro::Task<std::optional<QString>> CompanyService::_campo(QString path, QString piva, QStringList chiavi,
                                                           bool emailLike) const
{
    try {
        const QVariantMap payload{{QStringLiteral("path"), path}, {QStringLiteral("id"), piva}};
        const QVariantMap r = co_await _call(payload);
        QVariant v = r.value(kData);
        v = dataDi(v).value_or(v);
        if (valori::lista(v)) {
            const QVariantList l = v.toList();
            v = QVariant();
            for (const QVariant &e : l)
                if (!valori::nullo(e)) {
                    v = e;
                    break;
                }
        }
        if (valori::testo(v))
            co_return testoPieno(v);
        if (valori::mappa(v)) {
            const QVariantMap m = mappaDi(v);
            for (const QString &k : chiavi)
                if (const auto t = testoPieno(m.value(k)))
                    co_return t;
            // Last resort when none of the keys fits: a value containing '@' is taken as the
            // address. QVariantMap iterates in key order, so with two such values the first key in
            // that order wins.
            if (emailLike)
                for (auto it = m.cbegin(); it != m.cend(); ++it) {
                    const QString t = valori::comeTesto(it.value());
                    if (t.contains(QLatin1Char('@')))
                        co_return t.trimmed();
                }
        }
    } catch (...) {
        // A secondary lookup never fails the main one.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CompanyResult>> CompanyService::perPiva(QString piva) const
{
    const QVariantMap payload{{QStringLiteral("path"), QStringLiteral("IT-start")}, {QStringLiteral("id"), piva}};
    const QVariantMap r = co_await _call(payload);
    std::optional<QVariantMap> record = _sbuccia(r.value(kData));
    // Stops here before the side lookups are sent, so an unknown VAT number costs one request.
    if (!record || record->isEmpty())
        co_return std::nullopt;

    // Both secondary lookups are on their way before either is awaited.
    auto pecTask = _campo(QStringLiteral("IT-pec"), piva,
                          {QStringLiteral("pec"), QStringLiteral("certifiedEmail"), QStringLiteral("digitalAddress"),
                           QStringLiteral("address")},
                          true);
    auto sdiTask = _campo(QStringLiteral("IT-sdicode"), piva,
                          {QStringLiteral("sdiCode"), QStringLiteral("sdi"), QStringLiteral("recipientCode"),
                           QStringLiteral("codiceSdi"), QStringLiteral("code"), QStringLiteral("value")});
    // Awaiting them in turn loses no time, as both are already running; the wait is about that of
    // the slower one. Neither await passes on a lookup error, because _campo swallows it.
    const std::optional<QString> pec = co_await std::move(pecTask);
    const std::optional<QString> sdi = co_await std::move(sdiTask);

    // A value already in the base record wins.
    const std::function<bool(const QString &)> vuoto = [&record](const QString &k) {
        const QVariant v = record->value(k);
        return valori::nullo(v) || (valori::testo(v) && v.toString().isEmpty());
    };
    // "pec" and "sdiCode" are the keys fromMap tries first, so a value inserted here reaches the
    // result's fields as well as raw.
    if (pec && vuoto(QStringLiteral("pec")))
        record->insert(QStringLiteral("pec"), *pec);
    if (sdi && vuoto(QStringLiteral("sdiCode")))
        record->insert(QStringLiteral("sdiCode"), *sdi);
    co_return CompanyResult::fromMap(*record);
}

QCoro::Task<QList<CompanyResult>> CompanyService::cerca(QString testo) const
{
    const QVariantMap payload{{QStringLiteral("path"), QStringLiteral("IT-search")},
                              {QStringLiteral("query"), QVariantMap{{QStringLiteral("query"), testo}}}};
    const QVariantMap r = co_await _call(payload);
    const QVariant d = r.value(kData);
    QVariantList elementi;
    if (valori::lista(d)) {
        elementi = d.toList();
    } else if (valori::mappa(d)) {
        const QVariantMap m = mappaDi(d);
        // The first of these keys with a non-null value ends the search, even if that value is not
        // a list; elementi then stays empty and the search answers no companies.
        for (const QString &k : {kData, QStringLiteral("companies"), QStringLiteral("result")}) {
            const QVariant v = m.value(k);
            if (valori::nullo(v))
                continue;
            if (valori::lista(v))
                elementi = v.toList();
            break;
        }
    }
    QList<CompanyResult> out;
    for (const QVariant &e : elementi)
        if (valori::mappa(e))
            out << CompanyResult::fromMap(mappaDi(e));
    co_return out;
}

QCoro::Task<std::optional<QVariantMap>> CompanyService::datiAttivita(QString piva) const
{
    // Word stems compared with lowercased key names: "activit" fits both "activity" and
    // "activities", and "attivit" does the same for the Italian forms.
    static const QStringList kIndizi = {QStringLiteral("ateco"), QStringLiteral("nace"), QStringLiteral("activit"),
                                        QStringLiteral("attivit"), QStringLiteral("classification")};
    static const QStringList kPercorsi = {QStringLiteral("IT-advanced"), QStringLiteral("IT-full")};
    for (const QString &path : kPercorsi) {
        try {
            const QVariantMap payload{{QStringLiteral("path"), path}, {QStringLiteral("id"), piva}};
            const QVariantMap r = co_await _call(payload);
            const std::optional<QVariantMap> record = _sbuccia(r.value(kData));
            if (!record || record->isEmpty())
                continue;
            // Only top-level names are searched, not values. The space between keys stops a stem
            // from matching across two neighbours.
            const QString chiavi = record->keys().join(QLatin1Char(' ')).toLower();
            for (const QString &indizio : kIndizi)
                if (chiavi.contains(indizio))
                    co_return record;
            // The last path is accepted without a matching key, whereas "IT-advanced" without one
            // leads to a second request.
            if (path == QLatin1String("IT-full"))
                co_return record;
        } catch (...) {
            // This attempt failed; the next path may still answer.
        }
    }
    co_return std::nullopt;
}
