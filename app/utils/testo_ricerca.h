#pragma once
// Text as a search compares it: case and accents set aside, so "mull"
// finds "Müller" and "citta" finds "Città".
#include "app_export.h"

#include <QString>

namespace testo_ricerca {

// The text folded: letters without their accents, in lower case.
VT_APP_EXPORT QString chiave(const QString &testo);
// Whether testo holds cercato, both folded.
VT_APP_EXPORT bool contiene(const QString &testo, const QString &cercato);

} // namespace testo_ricerca
