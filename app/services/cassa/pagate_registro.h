#pragma once
// The register's documents (fatture_emesse) that bring money in or out in a
// calendar year, as the cash journal reads them: what a flat-rate year's
// revenue (FattureService::ricaviForfettario) takes from the register, where
// a flat-rate user's issued invoices live.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/stream.h"

#include <QList>

namespace pagate_registro {

// The issued invoices and credit notes of the register that give a cash-
// journal row dated in the year anno (local calendar): a partial payment,
// the rest, or the payment in full. Each once, whatever the year of the
// invoice. Live: given again at each change; one empty list without a
// signed-in user. A row that cannot be read is left out and logged.
VT_APP_EXPORT Stream<QList<ScadenzaFattura>> watchAnno(int anno);

} // namespace pagate_registro
