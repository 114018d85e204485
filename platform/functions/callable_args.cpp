/*
 * Validates the data passed to callables and sends values through JSON so that both sides see what
 * a network would deliver. The checks throw at the first problem, so code after them can rely on
 * the value: map() or none() settles the shape, onlyKeys() rejects unexpected fields and text()
 * reads a single field. throughWire() first looks for values that JSON would alter without notice,
 * then converts. The same bad value is reported as "invalid-argument" in a request and as
 * "internal" otherwise.
 */
#include "callable_args.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

namespace callable {

// Never returns normally. The checks below depend on this and carry on without a return after
// calling it or invalid().
void error(const QString &code, const QString &message)
{
    throw PlatformException(FunctionsClient::plugin(), code, message);
}

void invalid(const QString &message)
{
    error(QStringLiteral("invalid-argument"), message);
}

QVariantMap map(const QVariant &data)
{
    // Absent or null data counts as a call without arguments; a list or a text is refused below.
    if (!data.isValid() || data.isNull())
        return {};
    if (data.typeId() != QMetaType::QVariantMap)
        invalid(QStringLiteral("I dati della richiesta devono essere una mappa."));
    return data.toMap();
}

void none(const QVariant &data)
{
    if (!map(data).isEmpty())
        invalid(QStringLiteral("Questa funzione non accetta dati."));
}

// Rejects unknown keys but does not notice missing ones; text() does that for the fields it reads.
void onlyKeys(const QVariantMap &m, const QStringList &allowed)
{
    // The key comes from the request, so the message quotes at most 40 characters of it.
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        if (!allowed.contains(it.key()))
            invalid(QStringLiteral("Campo non previsto: %1.").arg(it.key().left(40)));
}

QString text(const QVariantMap &m, const QString &key, int maxLength)
{
    const QVariant v = m.value(key);
    // No conversion takes place: the number 12 is refused, not read as "12". A missing key gives
    // an invalid variant and fails here too.
    if (v.typeId() != QMetaType::QString)
        invalid(QStringLiteral("Il campo %1 deve essere un testo.").arg(key));
    const QString t = v.toString().trimmed();
    if (t.isEmpty())
        invalid(QStringLiteral("Il campo %1 è vuoto.").arg(key));
    // Measured after trimming, and the limit itself is allowed: with maxLength 5, " abcde " passes
    // as "abcde".
    if (t.size() > maxLength)
        invalid(QStringLiteral("Il campo %1 è troppo lungo.").arg(key));
    return t;
}

namespace {
// Walks lists and maps to the leaves; one unsuitable value rejects the whole.
bool representable(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &e : v.toList())
            if (!representable(e))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant &e : v.toMap())
            if (!representable(e))
                return false;
        return true;
    case QMetaType::QStringList:
        return true;
    default:
        // Other types, such as QDateTime, pass only when null, since the JSON conversion would
        // quietly turn a date into text.
        return v.isNull();
    }
}
} // namespace

namespace {
// JSON null comes back as QVariant(nullptr); App reads null as an invalid QVariant.
QVariant nullsAsInvalid(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &e : v.toList())
            out << nullsAsInvalid(e);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap m = v.toMap();
        // A key holding null stays in the map with an invalid value, so contains() still finds it.
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), nullsAsInvalid(it.value()));
        return out;
    }
    default:
        return v;
    }
}
} // namespace

namespace {
// Where a number JSON cannot carry (NaN, infinity) sits, as a dotted path;
// none when there is none. JSON would turn it into null on the way.
std::optional<QString> nonFiniteAt(const QVariant &v, const QString &where)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        if (!std::isfinite(v.toDouble()))
            return where;
        return std::nullopt;
    case QMetaType::QVariantList: {
        const QVariantList l = v.toList();
        // Positions count from 1 because the path is shown to the user: a NaN in the "importo" of
        // the first entry of "righe" is reported as "righe[1].importo".
        for (int i = 0; i < l.size(); ++i)
            if (auto p = nonFiniteAt(l[i], where + QLatin1Char('[') + QString::number(i + 1) + QLatin1Char(']')))
                return p;
        return std::nullopt;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (auto p = nonFiniteAt(it.value(), where.isEmpty() ? it.key() : where + QLatin1Char('.') + it.key()))
                return p;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
} // namespace

QVariant throughWire(const QVariant &v, bool request)
{
    if (!v.isValid() || v.isNull())
        return {};
    // The optional tells "nothing found" from "found at the top", where the path is empty and the
    // message says "un campo". This runs before the general check so that the field can be named.
    if (const auto where = nonFiniteAt(v, QString())) {
        if (request)
            invalid(QStringLiteral("Il valore di %1 non è un numero valido (infinito o indefinito): la richiesta non è "
                                   "partita. Controlla importi e quantità.")
                        .arg(where->isEmpty() ? QStringLiteral("un campo") : *where));
        // The bare "INTERNAL" is a form that userErrorText() replaces with a sentence.
        error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    }
    if (!representable(v)) {
        if (request)
            invalid(QStringLiteral("I dati della richiesta contengono valori non trasmissibili."));
        error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    }
    // The receiver gets fresh JSON-shaped values and not the sender's types: a QStringList, for
    // one, arrives as a QVariantList.
    return nullsAsInvalid(QJsonValue::fromVariant(v).toVariant());
}

} // namespace callable
