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
#include <QDeadlineTimer>
#include <QVariantMap>

#include <optional>

namespace LettoreF24 {

// How long one reading may take. The words of a page come in one pass, so a
// real form takes a few milliseconds; this only stops a hostile file.
constexpr qint64 kTempoMassimoMs = 20'000;

// None when the PDF holds no text at all (a scan: only the hosted reading
// service can read it). A file that is not a readable PDF throws
// PlatformException "firebase_functions/invalid-argument"; a reading still
// running after kTempoMassimoMs stops with "deadline-exceeded". Safe on a worker
// thread: it touches nothing shared.
VT_APP_EXPORT std::optional<QVariantMap> leggi(const QByteArray &pdf);
// The same within a deadline of the caller's.
VT_APP_EXPORT std::optional<QVariantMap> leggiEntro(const QByteArray &pdf, QDeadlineTimer scadenza);

} // namespace LettoreF24
