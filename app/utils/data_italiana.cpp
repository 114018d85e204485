/*
 * Writes and reads days through one shared pattern, so that text from testo() can be read back by
 * daTesto().
 */
#include "utils/data_italiana.h"

#include "utils/istanti_locali.h"

namespace DataItaliana {

namespace {
// Digits only: the same text in every locale.
QString formaDataItaliana()
{
    return QStringLiteral("dd/MM/yyyy");
}
} // namespace

QString testo(const QDate &giorno)
{
    return giorno.toString(formaDataItaliana());
}

QString testoGiorno(const QDateTime &momento)
{
    // Converts to the local day first: 23:30 UTC on 5 March gives 06/03 at +01:00.
    return testo(ore_locali::giorno(momento));
}

QString testoConOra(const QDateTime &momento)
{
    return momento.toString(formaDataItaliana() + QStringLiteral(" HH:mm"));
}

QDate daTesto(const QString &testo)
{
    return QDate::fromString(testo, formaDataItaliana());
}

} // namespace DataItaliana
