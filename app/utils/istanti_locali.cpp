#include "utils/istanti_locali.h"

qint64 IstantiLocali::ms(const QDateTime &t)
{
    if (t.timeSpec() != Qt::LocalTime || !t.isValid())
        return t.toMSecsSinceEpoch();
    // The wall clock's reading is held by the date-time itself: no lock.
    const qint64 giorno = t.date().toJulianDay();
    const qint64 muro = giorno * 86400000LL + t.time().msecsSinceStartOfDay();
    const qint64 chiave = giorno * 2 + (t.isDaylightTime() ? 1 : 0);
    auto it = m_scarti.constFind(chiave);
    if (it == m_scarti.cend())
        it = m_scarti.insert(chiave, muro - t.toMSecsSinceEpoch());
    return muro - *it;
}
