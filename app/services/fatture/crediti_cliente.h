#pragma once
// One customer's receivables, read through the receivables view's buyer
// keys (crediti_vista::kCampoPiva, kCampoCf) instead of the whole register:
// the rows whose key is the customer's, of the register and of the archive,
// merged as ScadenzarioService::watchEmesse merges them (an invoice in both
// listed once, with the register's values; credit notes and reversed
// invoices left out).
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/stream.h"

#include <QList>
#include <QString>

#include <optional>

namespace crediti_cliente {

// The receivables that may be the customer's, live: a key matches more
// loosely than the statement's own check (EstrattoClienteScreen::_appartiene),
// which decides on them; every receivable that check accepts is among them.
// Ordered as in watchEmesse's list. One empty list, then the end, without a
// signed-in user or without a VAT number and a tax code; an error of a
// query is an error of the stream, then its end. A store whose view is
// missing or older gets it rebuilt first.
VT_APP_EXPORT Stream<QList<ScadenzaFattura>> watchEmesseCliente(std::optional<QString> piva,
                                                                std::optional<QString> codiceFiscale);

} // namespace crediti_cliente
