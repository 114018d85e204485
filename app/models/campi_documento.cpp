/*
 * Turns loosely typed QVariant values into typed ones under one policy. Each reader first lets
 * assente pick out missing values, then checks the type, and sends a mismatch to tipoErrato, which
 * always throws. risultatoMappa has no absent case, so there a missing value is an error too.
 */
#include "campi_documento.h"

#include "models/valori.h"
#include "platform/error.h"

#include <cmath>

namespace campi {

bool assente(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

bool eNumero(const QVariant &v)
{
    return valori::numero(v);
}

void tipoErrato(const QString &campo, const char *atteso, const QVariant &v)
{
    throw PlatformException(QStringLiteral("dati"), QStringLiteral("type-error"),
                            QStringLiteral("Il campo «%1» contiene un valore di tipo %2 invece di %3.")
                                .arg(campo, QString::fromLatin1(v.typeName()), QString::fromUtf8(atteso)));
}

QString testo(const QVariant &v, const QString &campo, const QString &predefinito)
{
    if (assente(v))
        return predefinito;
    if (v.metaType().id() != QMetaType::QString)
        tipoErrato(campo, "testo", v);
    return v.toString();
}

std::optional<QString> testoOpz(const QVariant &v, const QString &campo)
{
    // Tested here because testo would turn an absent value into an empty text, losing the
    // difference between none and "".
    if (assente(v))
        return std::nullopt;
    return testo(v, campo);
}

qint64 intero(const QVariant &v, const QString &campo)
{
    if (assente(v))
        return 0;
    if (!eNumero(v))
        tipoErrato(campo, "numero", v);
    const QMetaType::Type t = QMetaType::Type(v.metaType().id());
    if (t == QMetaType::Double || t == QMetaType::Float) {
        const double d = v.toDouble();
        // Checked before the cast: converting NaN, an infinity or a double beyond the qint64 range
        // (about 9.22e18) is undefined behaviour.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            tipoErrato(campo, "numero intero", v);
        // Truncation goes towards zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(std::trunc(d));
    }
    return v.toLongLong();
}

double decimale(const QVariant &v, const QString &campo, double predefinito)
{
    if (assente(v))
        return predefinito;
    if (!eNumero(v))
        tipoErrato(campo, "numero", v);
    return v.toDouble();
}

std::optional<QVariantMap> mappaOpz(const QVariant &v, const QString &campo)
{
    if (assente(v))
        return std::nullopt;
    // The type must be exactly QVariantMap; a type that Qt could convert to a map is refused.
    if (v.metaType().id() != QMetaType::QVariantMap)
        tipoErrato(campo, "mappa", v);
    return v.toMap();
}

QVariantMap risultatoMappa(const QVariant &v, const QString &callable)
{
    // An invalid or null value is not a QVariantMap, so it throws here as well, naming the
    // callable in the message.
    if (v.metaType().id() != QMetaType::QVariantMap)
        tipoErrato(QStringLiteral("risultato di %1").arg(callable), "mappa", v);
    return v.toMap();
}

} // namespace campi
