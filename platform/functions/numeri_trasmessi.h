#pragma once
// The numbers the e-invoicing service has kept an invoice under: one
// document per series, year and number in users/{uid}/numeri_trasmessi,
// written by the service once it keeps its answer. Such a number is never
// given back, whatever the app heard of the call.
#include <QString>

#include <limits>

namespace numeri_trasmessi {

// The number a number text stands for: its first run of digits ("12" -> 12,
// "FT 12/A" -> 12); 0 when it has none.
inline qint64 numeroDi(const QString &testo)
{
    qint64 n = 0;
    bool trovato = false;
    for (const QChar c : testo) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            trovato = true;
            n = n * 10 + (c.unicode() - '0');
            if (n > std::numeric_limits<int>::max())
                return std::numeric_limits<int>::max();
        } else if (trovato) {
            break;
        }
    }
    return n;
}

inline QString collezione(const QString &uid)
{
    return QStringLiteral("users/%1/numeri_trasmessi").arg(uid);
}

// The document id of a number of a series (series ids are [a-z_]).
inline QString id(const QString &serie, int anno, qint64 numero)
{
    return serie + QLatin1Char('_') + QString::number(anno) + QLatin1Char('_') + QString::number(numero);
}

} // namespace numeri_trasmessi
