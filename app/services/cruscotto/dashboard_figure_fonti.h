#pragma once
// The dashboard's large sources, read for what the dashboard shows: the
// archive records of the year (for its revenue and costs) and the open
// receivables. Both are converted away from the UI thread, in blocks of
// rows side by side, and handed over whole; an answer that a newer one
// overtakes while converting is dropped. The open receivables are read from
// the invoices by key (crediti_aperti), never every receivable: the pages
// that show only those (the dashboard, the invoices' overview, the overdue
// card) listen here, and the list of issued invoices reads its pages here.
#include "app_export.h"

#include "models/fattura_doc.h"
#include "models/scadenza_fattura.h"
#include "services/fatture/scadenze_aperte.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"

#include <QList>
#include <QString>

#include <optional>

namespace DashboardFonti {

// Rows one block of work converts.
constexpr int kRigheBlocco = 4096;

// The archive records (users/{uid}/fatture) whose invoice date lies in the
// calendar year anno, local time, newest first: FattureService::watchAnno's
// list, with each `data` the same instant in UTC (only the fields a record
// is read from are decoded). A record that cannot be read is left out and
// logged.
VT_APP_EXPORT Stream<QList<FatturaDoc>> fattureAnno(int anno);

// The receivables not settled: ScadenzarioService::watchEmesse's rows (one
// per invoice, the register's values, whatever the year) that are not
// settled, in its order.
VT_APP_EXPORT Stream<QList<ScadenzaFattura>> creditiAperti();

// The first `quante` of watchEmesse's rows as a list by invoice date,
// newest first, shows them (rows of one date in watchEmesse's order), read
// alone; and whether more may follow (the page is full). Live: each change
// of the page gives it again.
struct PaginaCrediti {
    QList<ScadenzaFattura> righe;
    bool altre = false;
};
VT_APP_EXPORT Stream<PaginaCrediti> creditiRecenti(int quante);

// How many of watchEmesse's rows are settled, counted where they are
// written: now and at each change.
VT_APP_EXPORT Stream<int> creditiSaldati();

// The open invoices counted by due date where they are written
// (scadenze_aperte): the receivables watchEmesse lists, and the received
// invoices ScadenzarioService::watchPassive lists. Now and at each change.
VT_APP_EXPORT Stream<scadenze_aperte::Scadenze> scadenzeEmesse();
VT_APP_EXPORT Stream<scadenze_aperte::Scadenze> scadenzePassive();

} // namespace DashboardFonti
