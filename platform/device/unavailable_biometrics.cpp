/*
 * Stands in where biometrics do not exist: the queries answer false or an empty list, and
 * authenticate() throws so that a missing sensor is not mistaken for a failed check.
 */
#include "desktop_devices.h"

#include "../error.h"

QCoro::Task<bool> UnavailableBiometrics::isDeviceSupported()
{
    co_return false;
}

QCoro::Task<bool> UnavailableBiometrics::canCheckBiometrics()
{
    co_return false;
}

QCoro::Task<QList<BiometricKind>> UnavailableBiometrics::availableBiometrics()
{
    co_return QList<BiometricKind>{};
}

QCoro::Task<bool> UnavailableBiometrics::authenticate(QString reason, BiometricPromptOptions options)
{
    Q_UNUSED(reason);
    Q_UNUSED(options);
    throw PlatformException(QStringLiteral("local_auth"), QStringLiteral("NotAvailable"),
                            QStringLiteral("Biometria non disponibile su questo computer."));
    // Never reached, but it makes this function a coroutine; without it the exception would leave
    // the call itself instead of the awaited task.
    co_return false;
}
