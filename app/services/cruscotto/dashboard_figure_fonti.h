#pragma once
// The dashboard's two large sources, read for what the dashboard shows: the
// archive records of the year (for its revenue and costs) and the open
// receivables (for the overdue card and the strip of missing due dates).
// Each answer of their live queries is converted away from the UI thread, in
// blocks of rows side by side, and handed over whole; an answer that a newer
// one overtakes while converting is dropped. Every list is the one the
// archive's and the receivables' own readers give for the same documents.
#include "app_export.h"

#include "models/fattura_doc.h"
#include "models/scadenza_fattura.h"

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
// list. A record that cannot be read is left out and logged.
VT_APP_EXPORT Stream<QList<FatturaDoc>> fattureAnno(int anno);

// The receivables not settled, from the register and the archive merged as
// ScadenzarioService::watchEmesse merges them (one row per invoice, the
// register's values, whatever the year), in its order. One list once both
// sources have answered, then one per change. Empty, and ended, without a
// signed-in user.
VT_APP_EXPORT Stream<QList<ScadenzaFattura>> creditiAperti();

// ---- internals shared with the tests ----------------------------------------

// One receivable as the merge needs it: its key, and the row itself only
// when it is not settled (a settled row still hides the rows of its key
// that come before it).
struct VoceCredito {
    QString chiave;
    std::optional<ScadenzaFattura> aperta;
};
VT_APP_EXPORT VoceCredito _voce(const ScadenzaFattura &s);
// The open rows of archive then register, one per key: a later row of a key
// takes the value of the earlier, in the earlier's place.
VT_APP_EXPORT QList<ScadenzaFattura> _aperti(QList<VoceCredito> archivio, QList<VoceCredito> registro);

} // namespace DashboardFonti
