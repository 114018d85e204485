#pragma once
// How the user said to read a bank's statements, kept per layout among the
// signed-in user's preferences, so the next statement of the same bank is
// read without asking.
#include "app_export.h"

#include "services/cassa/estratto_conto_import_service.h"

namespace letture_ricordate {

// Every layout the user has answered for; none without a user.
VT_APP_EXPORT EstrattoContoImportService::Scelte tutte();
// Keeps the answer for the layout (replacing an earlier one).
VT_APP_EXPORT void ricorda(const QString &chiave, const SceltaLettura &scelta);

} // namespace letture_ricordate
