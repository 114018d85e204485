#include "utils/istanti_locali.h"

#include "platform/clock.h"

#include <limits>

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

namespace {

constexpr qint64 kMsGiorno = 86400000LL;
constexpr int kCambiaNelGiorno = std::numeric_limits<int>::min();

// The local offset (seconds) of an instant, as Qt's local time gives it.
int scartoDi(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
}

// The local offset of ms, from the offsets of its UTC day kept by this
// thread: one lookup under the lock per day, none on the day's other rows.
// The zone is the one the program fixes at its start.
int scartoLocale(qint64 ms)
{
    thread_local QHash<qint64, int> giorni;
    const qint64 g = ms >= 0 ? ms / kMsGiorno : (ms + 1) / kMsGiorno - 1;
    auto it = giorni.constFind(g);
    if (it == giorni.cend()) {
        const qint64 inizio = g * kMsGiorno;
        const int primo = scartoDi(inizio);
        it = giorni.insert(g, scartoDi(inizio + kMsGiorno - 1) == primo ? primo : kCambiaNelGiorno);
    }
    // The clocks change that day: this instant's own.
    return *it != kCambiaNelGiorno ? *it : scartoDi(ms);
}

} // namespace

namespace ore_locali {

QDateTime daIstante(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, scartoLocale(ms));
}

QDateTime comeLocale(const QDateTime &t)
{
    return t.timeSpec() == Qt::LocalTime || !t.isValid() ? t : daIstante(t.toMSecsSinceEpoch());
}

QDate giorno(const QDateTime &t)
{
    if (!t.isValid())
        return {};
    if (t.timeSpec() == Qt::LocalTime)
        return t.date();
    // Any other zone whose offset at that instant is the local one reads
    // the same wall clock.
    if (t.offsetFromUtc() == scartoLocale(t.toMSecsSinceEpoch()))
        return t.date();
    return t.toLocalTime().date();
}

QDate oggi()
{
    return giorno(Clock::instance().now());
}

int annoCorrente()
{
    return oggi().year();
}

} // namespace ore_locali
