#include "services/accesso/biometric_service.h"

#include "device/biometrics.h"
#include "device/keychain.h"
#include "device/machine_flags.h"
#include "error.h"
#include "platform.h"

#include <QStringList>

namespace {

// Platform codes that mean "no usable biometrics here" rather than "the
// check failed".
bool significaNonDisponibile(const QString &code)
{
    static const QStringList codici{
        QStringLiteral("NotAvailable"),         QStringLiteral("NotEnrolled"),
        QStringLiteral("PasscodeNotSet"),       QStringLiteral("BiometricOnlyNotSupported"),
        QStringLiteral("OtherOperatingSystem"), QStringLiteral("no_fragment_activity"),
    };
    return codici.contains(code);
}

} // namespace

QString toString(UnlockResult result)
{
    switch (result) {
    case UnlockResult::ok:
        return QStringLiteral("UnlockResult.ok");
    case UnlockResult::failed:
        return QStringLiteral("UnlockResult.failed");
    case UnlockResult::unavailable:
        break;
    }
    return QStringLiteral("UnlockResult.unavailable");
}

BiometricService &BiometricService::instance()
{
    static BiometricService servizio;
    return servizio;
}

Biometrics &BiometricService::auth() const
{
    return Platform::biometrics();
}

Keychain &BiometricService::storage() const
{
    return Platform::keychain();
}

QCoro::Task<bool> BiometricService::disponibile()
{
    try {
        const bool supportato = co_await auth().isDeviceSupported();
        if (!supportato)
            co_return false;
        const bool verificabile = co_await auth().canCheckBiometrics();
        if (!verificabile)
            co_return false;
        const QList<BiometricKind> tipi = co_await auth().availableBiometrics();
        co_return !tipi.isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> BiometricService::abilita(QString email, QString password)
{
    co_await storage().write(kBioEmail, email);
    co_await storage().write(kBioPwd, password);
    co_await storage().write(kBioEnabled, QStringLiteral("1"));
}

QCoro::Task<bool> BiometricService::attiva()
{
    try {
        const std::optional<QString> v = co_await storage().read(kBioEnabled);
        co_return v == QStringLiteral("1");
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<SbloccoBiometrico> BiometricService::sbloccaECredenziali()
{
    try {
        BiometricPromptOptions opzioni;
        opzioni.useErrorDialogs = true;
        opzioni.stickyAuth = true;
        opzioni.sensitiveTransaction = true;
        opzioni.biometricOnly = true;
        const bool passato = co_await auth().authenticate(QStringLiteral("Accedi a Vantoro"), opzioni);
        if (!passato)
            co_return SbloccoBiometrico{std::nullopt, std::nullopt, UnlockResult::failed};
        // The flag is not consulted: the credentials themselves decide.
        const std::optional<QString> email = co_await storage().read(kBioEmail);
        const std::optional<QString> password = co_await storage().read(kBioPwd);
        if (email && password)
            co_return SbloccoBiometrico{email, password, UnlockResult::ok};
        co_return SbloccoBiometrico{std::nullopt, std::nullopt, UnlockResult::unavailable};
    } catch (const PlatformException &e) {
        co_return SbloccoBiometrico{std::nullopt, std::nullopt,
                                    significaNonDisponibile(e.code()) ? UnlockResult::unavailable
                                                                      : UnlockResult::failed};
    } catch (...) {
        co_return SbloccoBiometrico{std::nullopt, std::nullopt, UnlockResult::failed};
    }
}

QCoro::Task<QString> BiometricService::etichetta()
{
    try {
        const QList<BiometricKind> tipi = co_await auth().availableBiometrics();
        if (tipi.contains(BiometricKind::Face) && !tipi.contains(BiometricKind::Fingerprint))
            co_return QStringLiteral("volto");
        co_return QStringLiteral("impronta");
    } catch (...) {
        co_return QStringLiteral("biometria");
    }
}

QCoro::Task<void> BiometricService::setLock(bool on)
{
    // Built before the wait: GCC 12 mishandles conditional temporaries in co_await.
    const QString valore = on ? QStringLiteral("1") : QStringLiteral("0");
    // A switch, not a secret: without a keychain it is kept in the preferences.
    co_await machine_flags::write(kAppLock, valore);
}

QCoro::Task<void> BiometricService::dimentica(QString email)
{
    const std::optional<QString> salvata = co_await storage().read(kBioEmail);
    if (!salvata || salvata->trimmed().compare(email.trimmed(), Qt::CaseInsensitive) != 0)
        co_return;
    co_await storage().remove(kBioPwd);
    co_await storage().remove(kBioEnabled);
    co_await storage().remove(kAppLock);
    co_await storage().remove(kBioEmail);
}

QCoro::Task<bool> BiometricService::lockAttivo()
{
    try {
        const std::optional<QString> v = co_await machine_flags::read(kAppLock);
        if (v != QStringLiteral("1"))
            co_return false;
        // disponibile() answers false on any error of its own.
        const bool d = co_await disponibile();
        co_return d;
    } catch (...) {
        co_return false;
    }
}
