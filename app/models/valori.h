#pragma once
// The one reader of values taken from stored documents and backend results:
// absent and null read alike, and a value of another type throws TypeError
// (code "type-error") naming the key. Every model and service reads through it.
#include "type_error.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <optional>

namespace valori {

inline bool nullo(const QVariant &v)
{
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

inline bool numero(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

inline bool testo(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

inline bool mappa(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

inline bool lista(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

[[noreturn]] inline void tipoErrato(const QString &key, const QString &expected, const QVariant &found)
{
    throw TypeError(key, expected, found);
}

// A number of any kind as a double; none when absent or null.
inline std::optional<double> doubleOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!numero(v))
        throw TypeError(key, QStringLiteral("un numero"), v);
    return v.toDouble();
}

// A number of any kind with its fraction dropped; none when absent or null.
inline std::optional<int> intOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!numero(v))
        throw TypeError(key, QStringLiteral("un numero"), v);
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0)
        throw TypeError(key, QStringLiteral("un numero intero"), v);
    return int(d);
}

// A number of any kind with its fraction dropped, as 64 bits; none when absent or null.
inline std::optional<qint64> int64Opt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!numero(v))
        throw TypeError(key, QStringLiteral("un numero"), v);
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float)
        return v.toLongLong();
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
        throw TypeError(key, QStringLiteral("un numero intero"), v);
    return qint64(d);
}

inline std::optional<bool> boolOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (v.typeId() != QMetaType::Bool)
        throw TypeError(key, QStringLiteral("un booleano"), v);
    return v.toBool();
}

inline std::optional<QString> testoOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!testo(v))
        throw TypeError(key, QStringLiteral("un testo"), v);
    return v.toString();
}

inline std::optional<QVariantMap> mappaOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!mappa(v))
        throw TypeError(key, QStringLiteral("una mappa"), v);
    return v.toMap();
}

inline std::optional<QVariantList> listaOpt(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    if (nullo(v))
        return std::nullopt;
    if (!lista(v))
        throw TypeError(key, QStringLiteral("una lista"), v);
    return v.toList();
}

// A backend result that must be a map; callable names it in the error.
inline QVariantMap risultatoMappa(const QVariant &v, const QString &callable)
{
    if (!mappa(v))
        throw TypeError(QStringLiteral("risultato di %1").arg(callable), QStringLiteral("una mappa"), v);
    return v.toMap();
}

// Any value as text, the way it is written ("3", "2.5", "true"); a whole
// number stored as a double keeps its plain digits ("1700000000000", never
// "1.7e+12").
inline QString comeTesto(const QVariant &v)
{
    if (nullo(v))
        return {};
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    return v.toString();
}

// Blank: absent, null or only white space.
inline bool vuoto(const std::optional<QString> &s)
{
    return !s || s->trimmed().isEmpty();
}

// Trimmed, none when blank.
inline std::optional<QString> pulito(const std::optional<QString> &s)
{
    if (vuoto(s))
        return std::nullopt;
    return s->trimmed();
}

// A text or none as a value to store: null for none.
inline QVariant valore(const std::optional<QString> &s)
{
    return s ? QVariant(*s) : QVariant::fromValue(nullptr);
}

} // namespace valori
