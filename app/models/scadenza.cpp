/*
 * Counts calendar days, not hours, by reducing both moments to local days.
 */
#include "scadenza.h"

int Scadenza::giorniMancanti(QDate oggi) const
{
    return int(oggi.daysTo(data.toLocalTime().date()));
}

int Scadenza::giorniMancanti(const QDateTime &oggi) const
{
    return giorniMancanti(oggi.toLocalTime().date());
}
