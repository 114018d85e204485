// Italian numbers in and out: the one reader of numbers typed by users
// (amounts, rates, quantities) and the writers of amounts shown to them.
#pragma once

#include "app_export.h"

#include <QString>

#include <optional>

namespace NumeroItaliano {

// Reads "1.234,50", "1234,50", "1234.5", "52.000" (a point before groups of
// three digits separates thousands), "4,5", "-3", "1 234,50 €". Returns
// nothing for blank text and for text it cannot read unambiguously: the
// caller shows its field's error, never 0 or a default.
VT_APP_EXPORT std::optional<double> leggi(const QString &testo);

// Writes a stored number back for editing exactly, in Italian form and
// without thousands points: 4.5 -> "4,5", 22 -> "22", 1234.5 -> "1234,5".
VT_APP_EXPORT QString perModifica(double valore, int maxDecimali = 6);
// An amount of money to edit: whole euros without decimals ("1250"), else
// with both cents ("1250,50", never "1250,5"); no grouping.
VT_APP_EXPORT QString importoPerModifica(double valore);

// The largest amount an e-invoice carries: 11 integer digits, 2 decimals.
constexpr double kMassimoFattura = 99999999999.99;
// Whether an amount, a quantity or a line total fits in an invoice; the
// field that holds one that does not shows testoOltreFattura().
VT_APP_EXPORT bool entroFattura(double valore);
VT_APP_EXPORT QString testoOltreFattura();

} // namespace NumeroItaliano

// Italian currency text with "€" after a no-break space (U+00A0), digits
// grouped by "." and decimals after ",": euro(1234.5) is "1.235 €" (halves
// away from zero), euro2(1234.5) is "1.234,50 €", euro2(-7) is "-7,00 €".
VT_APP_EXPORT QString euro(double importo);
VT_APP_EXPORT QString euro2(double importo);
