/*
 * Words a type mismatch from the key, the expected kind and the kind found; the offending value
 * itself stays out of the message.
 */
#include "type_error.h"

#include "valori.h"

// The base class is built before m_key, so the message reads key before it is moved from. One
// arg() call with three texts keeps a "%2" inside a key from being replaced.
TypeError::TypeError(QString key, const QString &expected, const QVariant &found)
    : PlatformException(
          QStringLiteral("dati"), QStringLiteral("type-error"),
          QStringLiteral("il valore di \"%1\" dovrebbe essere %2, invece è %3").arg(key, expected, kindOf(found))),
      m_key(std::move(key))
{
}

QString TypeError::kindOf(const QVariant &v)
{
    if (valori::nullo(v))
        return QStringLiteral("nullo");
    if (valori::numero(v))
        return QStringLiteral("un numero");
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QStringLiteral("un booleano");
    case QMetaType::QString:
        return QStringLiteral("un testo");
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return QStringLiteral("una data");
    case QMetaType::QByteArray:
        return QStringLiteral("una sequenza di byte");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("una lista");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QStringLiteral("una mappa");
    // Kinds without an Italian name show Qt's own type name.
    default:
        return QStringLiteral("un valore di tipo %1").arg(QString::fromLatin1(v.typeName()));
    }
}
