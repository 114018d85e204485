#pragma once
// Readers of values taken from stored maps: absent and null read alike, and a
// value of another type throws TypeError naming the key.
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

inline bool testo(const QVariant &v) { return v.typeId() == QMetaType::QString; }

inline bool mappa(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

inline bool lista(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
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

// Any value as text, the way it is written ("3", "2.5", "true").
inline QString comeTesto(const QVariant &v)
{
    if (nullo(v))
        return {};
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// Blank: absent, null or only white space.
inline bool vuoto(const std::optional<QString> &s) { return !s || s->trimmed().isEmpty(); }

} // namespace valori
