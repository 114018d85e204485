#pragma once
// Push notifications of this device. The desktop receives none: the
// backend's notices reach the user only through the in-app list.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class VT_APP_EXPORT NotificationsService {
public:
    static NotificationsService &instance();

    // Removes this device's push token from the user document at sign-out.
    // On the desktop there is no token: it returns at once. Never fails.
    QCoro::Task<void> rimuoviTokenUtenteCorrente();

private:
    NotificationsService() = default;
    // The device's push token once obtained; never on the desktop.
    std::optional<QString> m_token;
};
