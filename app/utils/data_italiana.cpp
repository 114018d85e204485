#include "utils/data_italiana.h"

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

QString testoConOra(const QDateTime &momento)
{
    return momento.toString(formaDataItaliana() + QStringLiteral(" HH:mm"));
}

QDate daTesto(const QString &testo)
{
    return QDate::fromString(testo, formaDataItaliana());
}

} // namespace DataItaliana
