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

// A number to read, in Italian form: thousands grouped by ".", at most
// maxDecimali decimals after "," (trailing zeros dropped), halves away from
// zero: numero(1234.5) is "1.234,5", numero(2.0) is "2".
VT_APP_EXPORT QString numero(double valore, int maxDecimali = 2);
// A percentage already multiplied by 100: percentuale(65.5) is "65,5%",
// percentuale(100) is "100%".
VT_APP_EXPORT QString percentuale(double percento, int maxDecimali = 1);
// A count before its noun, singular for one: conteggio(1, "fattura",
// "fatture") is "1 fattura", 0 and 2 take the plural, 1500 is "1.500 fatture".
VT_APP_EXPORT QString conteggio(qint64 n, const QString &singolare, const QString &plurale);
// The preposition "a" before a word, "ad" when the word starts with a vowel:
// preposizioneA("Altro") is "ad Altro", preposizioneA("Bollette") is "a Bollette".
VT_APP_EXPORT QString preposizioneA(const QString &parola);

} // namespace NumeroItaliano

// Italian currency text with "€" after a no-break space (U+00A0), digits
// grouped by "." and decimals after ",": euro(1234.5) is "1.235 €" (halves
// away from zero), euro2(1234.5) is "1.234,50 €", euro2(-7) is "-7,00 €".
VT_APP_EXPORT QString euro(double importo);
VT_APP_EXPORT QString euro2(double importo);
