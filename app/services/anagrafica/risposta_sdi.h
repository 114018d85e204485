#pragma once
// What the register keeps of the e-invoicing intermediary's answer to an
// issued invoice: only its identifiers and state, never a second copy of
// the lines, so that the entry fits in one stored document.
#include "app_export.h"

#include <QVariantMap>

namespace risposta_sdi {

// The answer as kept: its plain values (ids, state, file name, dates,
// amounts) and the idempotency key; lists, other maps and long texts stay out.
VT_APP_EXPORT QVariantMap daConservare(const QVariantMap &risposta);

} // namespace risposta_sdi
