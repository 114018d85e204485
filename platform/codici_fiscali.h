#pragma once
// The check characters of Italian tax identifiers, as the tax agency computes
// them: the partita IVA (11 digits, the last one a Luhn-style check digit) and
// the codice fiscale of a person (16 characters, the last one a check letter
// from the odd/even tables; digits may be replaced by letters for homonyms) or
// of a company (11 digits, the partita IVA rule). Shared by the app's forms and
// the e-invoicing sandbox, which refuses what SdI would refuse.
#include "platform_export.h"

#include <QString>

#include <optional>

namespace codici_fiscali {

// Without blanks, dots and hyphens, upper-cased; a partita IVA also loses a
// leading "IT".
VT_PLATFORM_EXPORT QString normalizzaCodice(const QString &testo);
VT_PLATFORM_EXPORT QString normalizzaPartitaIva(const QString &testo);

VT_PLATFORM_EXPORT bool partitaIvaValida(const QString &normalizzata);
VT_PLATFORM_EXPORT bool codiceFiscaleValido(const QString &normalizzato);

// The Italian message for a typed Italian partita IVA or codice fiscale, or
// none when it is acceptable (an empty text included: each is optional alone).
VT_PLATFORM_EXPORT std::optional<QString> errorePartitaIva(const QString &testo);
VT_PLATFORM_EXPORT std::optional<QString> erroreCodiceFiscale(const QString &testo);

// The check character of the first 15 characters of a personal codice
// fiscale, or none when they are not letters and digits.
VT_PLATFORM_EXPORT std::optional<QChar> carattereDiControllo(const QString &primi15);

} // namespace codici_fiscali
