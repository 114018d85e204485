#pragma once
// Reads an F24 PDF that carries text (the receipt of a home-banking payment,
// the form filled in on a computer) into the keys of the "parseF24" answer:
// "tributi" (one map per debit line: codice, descrizione null, sezione,
// anno, importo), "totale" (the final balance, SALDO FINALE; null when not
// found) and "dataVersamento" (ISO date, or null). The local backend gets it
// from the host, as it gets the FatturaPA reader.
//
// Words are placed by their position on the page: rows are the words on one
// baseline, amounts go to the debit or the credit column by the column
// headings, credits compensated are not lines (the final balance already
// nets them).
#include "app_export.h"

#include <QByteArray>
#include <QVariantMap>

#include <optional>

namespace LettoreF24 {

// None when the PDF holds no text at all (a scan: only the hosted reading
// service can read it). A file that is not a readable PDF throws
// PlatformException "firebase_functions/invalid-argument".
VT_APP_EXPORT std::optional<QVariantMap> leggi(const QByteArray &pdf);

} // namespace LettoreF24
