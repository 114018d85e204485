#pragma once
// The cash journal's rows of one invoice: its partial payments, the rest of
// a paid one, or the paid invoice whole. The journal lists them and the
// flat-rate revenue counts their money in the year.
#include "app_export.h"

#include "models/movimento_prima_nota.h"
#include "models/scadenza_fattura.h"

#include <QList>

namespace movimenti_fattura {

// emessa: an invoice issued (money in, a credit note money out), else one
// received (money out).
VT_APP_EXPORT QList<MovimentoPrimaNota> righe(const ScadenzaFattura &f, bool emessa);

} // namespace movimenti_fattura
