// The one strict reader of ISO dates stored as text. Qt's own ISO parser
// takes any separator ("2026/03/10", "2026.03.10"), which would read a
// foreign or mistyped text as a date: here only "YYYY-MM-DD" is a date,
// optionally followed by "T" (or a blank) and a time "hh:mm[:ss[.fff]]"
// with an optional zone ("Z", "+01:00"). Everything else is no date.
#pragma once

#include "app_export.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace DataIso {

// Only "YYYY-MM-DD", a real calendar day.
VT_APP_EXPORT std::optional<QDate> giorno(const QString &testo);
// A date (local midnight) or a date-time (in its own zone, or local time
// without one).
VT_APP_EXPORT std::optional<QDateTime> momento(const QString &testo);
// The calendar day as written at the start of a date or a date-time,
// whatever zone follows it.
VT_APP_EXPORT std::optional<QDate> giornoScritto(const QString &testo);

} // namespace DataIso
