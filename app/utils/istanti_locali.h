// Local date-times in bulk, without Qt's process-wide lock. A local
// date-time's own conversions (made from an instant, toMSecsSinceEpoch(),
// toLocalTime()) work its zone's offset out again at every call, under a
// lock the whole program shares: hundreds of thousands of rows, read on
// several threads at once, take most of a second waiting on each other.
// Here the offset is worked out once per calendar day, which fixes it in
// every zone whose offset does not change in the middle of that day.
#pragma once

#include "app_export.h"

#include <QDate>
#include <QDateTime>
#include <QHash>

// The instants (milliseconds since the epoch) of many local date-times, for
// sorting them.
class VT_APP_EXPORT IstantiLocali {
public:
    qint64 ms(const QDateTime &t);

private:
    QHash<qint64, qint64> m_scarti; // 2 * Julian day + daylight saving -> offset (ms)
};

namespace ore_locali {
// The instant ms as it reads on the local clock (date(), time(), formats),
// made without the lock: it carries the local offset of that instant as a
// fixed offset from UTC. Safe on any thread.
VT_APP_EXPORT QDateTime daIstante(qint64 ms);
// The instant of t on the local clock: t itself when it is local time, else
// as daIstante makes it.
VT_APP_EXPORT QDateTime comeLocale(const QDateTime &t);
// The local calendar day of t; without the lock when t is local time or
// its offset is the local one at its instant (as daIstante makes it, and
// as the store's timestamps come).
VT_APP_EXPORT QDate giorno(const QDateTime &t);
// The local calendar day now, on the program's clock (a test's own).
VT_APP_EXPORT QDate oggi();
// The year of that day.
VT_APP_EXPORT int annoCorrente();
} // namespace ore_locali
