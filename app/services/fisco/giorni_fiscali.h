#pragma once
// A tax payment due on a Saturday, a Sunday or a fixed national holiday is
// due on the next working day.
#include "app_export.h"

#include <QDate>
#include <QDateTime>

class VT_APP_EXPORT GiorniFiscali {
public:
    // The due date moved forward day by day past weekends and holidays, at
    // most 10 days.
    static QDate slitta(QDate d);
    // The same on the calendar date of dt; the result is the start of that local day.
    static QDateTime slitta(const QDateTime &dt);

    // One of the ten fixed national holidays (Easter Monday and local feasts are not).
    static bool festivo(QDate d);
};
