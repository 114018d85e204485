#pragma once
// Notices the backend leaves for a user in users/{uid}/notifiche: always
// unread (letta false) and stamped with the server time.
#include "local_functions_engine.h"

namespace backend_notices {
QCoro::Task<void> scrivi(CallContext ctx, QString titolo, QString corpo, QString tipo);
}
