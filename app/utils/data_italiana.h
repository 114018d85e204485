// Calendar days as the user reads and types them, "dd/MM/yyyy"
// ("05/03/2026"): the one home of that form for every text shown (screens,
// messages, PDF documents). A file format that happens to write days the
// same way (a CSV column, a bank file's cell) keeps its own.
#pragma once

#include "app_export.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace DataItaliana {

// The day as "dd/MM/yyyy"; empty for no date.
VT_APP_EXPORT QString testo(const QDate &giorno);
// The local calendar day of a moment as "dd/MM/yyyy"; empty for no date.
VT_APP_EXPORT QString testoGiorno(const QDateTime &momento);
// The day and the time as "dd/MM/yyyy HH:mm", in the time's own zone.
VT_APP_EXPORT QString testoConOra(const QDateTime &momento);
// The day a text in exactly that form stands for; an invalid date for any
// other text or a day the calendar does not have.
VT_APP_EXPORT QDate daTesto(const QString &testo);

} // namespace DataItaliana
