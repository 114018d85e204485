#pragma once
// Secure key-value storage in the system keychain, shared by every account
// on this machine. Failures throw PlatformException with plugin
// "secure_storage": "unavailable" when no keychain can be reached (there is
// never a fallback to plain text), "permission-denied", "unknown".
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class VT_PLATFORM_EXPORT Keychain {
public:
    virtual ~Keychain();
    // Nothing when the entry does not exist.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing a missing entry is no error.
    virtual QCoro::Task<void> remove(QString key) = 0;
};
