#pragma once
// Local biometric authentication. Failures throw PlatformException with
// plugin "local_auth" and the codes callers test: "NotAvailable",
// "NotEnrolled", "PasscodeNotSet", "BiometricOnlyNotSupported",
// "OtherOperatingSystem", "LockedOut".
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

enum class BiometricKind { Face, Fingerprint, Iris, Strong, Weak };

struct BiometricPromptOptions {
    bool useErrorDialogs = true;
    bool stickyAuth = false;
    bool sensitiveTransaction = true;
    bool biometricOnly = false;
};

class VT_PLATFORM_EXPORT Biometrics {
public:
    virtual ~Biometrics();
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    virtual QCoro::Task<QList<BiometricKind>> availableBiometrics() = 0;
    // True when the user passed the check, false when refused or cancelled.
    virtual QCoro::Task<bool> authenticate(QString reason, BiometricPromptOptions options) = 0;
};
