#include "services/accesso/notifications_service.h"

NotificationsService &NotificationsService::instance()
{
    static NotificationsService s;
    return s;
}

QCoro::Task<void> NotificationsService::rimuoviTokenUtenteCorrente()
{
    // Only the mobile platforms receive push messages; the desktop has no
    // token to remove and leaves fcmTokens untouched.
    co_return;
}
