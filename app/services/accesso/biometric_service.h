#pragma once
// The biometric quick login and the app-lock switch. The e-mail and password
// of the last e-mail sign-in stay in the system keychain, so the login
// screen can sign the same account in again after a biometric check; this
// service knows nothing of the authentication itself (the login screen hands
// it the credentials and signs in with what it gets back).
//
// The keychain entries belong to this machine, not to an account: signing
// out leaves them in place; deleting the account whose credentials they
// hold removes them (dimentica). The app-lock switch is no secret: where no
// keychain can be reached it is kept in the preferences; the credentials
// never are.
//
// Reads never fail towards the caller (false, or "biometria"); the writes
// (abilita, setLock) let the keychain error through; sbloccaECredenziali
// never throws: every failure is failed or unavailable.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class Biometrics;
class Keychain;

enum class UnlockResult {
    ok,          // the check passed and both credentials are stored
    failed,      // the check was refused or failed
    unavailable, // no usable biometrics here, or no stored credentials
};

// "UnlockResult.ok", "UnlockResult.failed", "UnlockResult.unavailable".
VT_APP_EXPORT QString toString(UnlockResult result);

// What sbloccaECredenziali returns; both texts are present only with ok.
struct SbloccoBiometrico {
    std::optional<QString> email;
    std::optional<QString> password;
    UnlockResult result = UnlockResult::unavailable;
};

class VT_APP_EXPORT BiometricService {
public:
    static inline const QString kBioEmail = QStringLiteral("vt_bio_email");
    static inline const QString kBioPwd = QStringLiteral("vt_bio_pwd");
    static inline const QString kBioEnabled = QStringLiteral("vt_bio_enabled");
    static inline const QString kAppLock = QStringLiteral("vt_app_lock");

    static BiometricService &instance();

    // Biometrics can be used now: a supported device that can check them
    // with at least one kind enrolled.
    QCoro::Task<bool> disponibile();
    // Stores the credentials (e-mail, password, then the flag, in this
    // order) and so sets up the quick login.
    QCoro::Task<void> abilita(QString email, QString password);
    // The quick login is set up on this machine.
    QCoro::Task<bool> attiva();
    // The biometric prompt, then the stored credentials.
    QCoro::Task<SbloccoBiometrico> sbloccaECredenziali();
    // "volto" with face only, "impronta" otherwise, "biometria" on error.
    QCoro::Task<QString> etichetta();
    QCoro::Task<void> setLock(bool on);
    // The switch is on and biometrics are available.
    QCoro::Task<bool> lockAttivo();
    // Removes the quick-login credentials and the app-lock switch when the
    // stored credentials are those of this e-mail (a deleted account); the
    // keychain's errors reach the caller.
    QCoro::Task<void> dimentica(QString email);

private:
    BiometricService() = default;
    // The registered engines, read at each call.
    Biometrics &auth() const;
    Keychain &storage() const;
};
