#pragma once
// The whole register of issued invoices (fatture_emesse) in one read, a page
// at a time: what the archive rebuild needs, where the live list of the
// registry service stops at the newest 300.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariantMap>

namespace registro_emesse {

// Every entry that counts as issued (state absent, empty or "emessa"), as
// maps with their `id`, newest first, read `pagina` entries at a time.
// Empty without a signed-in user.
VT_APP_EXPORT QCoro::Task<QList<QVariantMap>> leggiTutte(int pagina = 300);

} // namespace registro_emesse
