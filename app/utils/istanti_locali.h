// The instants (milliseconds since the epoch) of many local date-times, for
// sorting them. A local date-time's own toMSecsSinceEpoch() works its zone's
// offset out again at every call, under a lock the whole program shares:
// hundreds of thousands of rows take most of a second. Here the offset is
// worked out once per calendar day and daylight-saving state, which fixes
// it in every zone whose standard offset does not change in the middle of
// that day.
#pragma once

#include "app_export.h"

#include <QDateTime>
#include <QHash>

class VT_APP_EXPORT IstantiLocali {
public:
    qint64 ms(const QDateTime &t);

private:
    QHash<qint64, qint64> m_scarti; // 2 * Julian day + daylight saving -> offset (ms)
};
