#pragma once
// The signed-in user's identity for the whole app, and the one place that
// signs in, registers, changes the password, signs out and deletes the
// account. Who is signed in lives in the authentication client
// (Platform::auth()); this service keeps no state of its own except the
// review addresses. It writes the identity fields of users/{uid}
// (email, displayName, role, appInstalledAt, updatedAt) with merge writes.
//
// authState(): Stream<std::optional<AuthUser>>, emitting the current state
// at once (queued: the sign-in restored at start included) and again at
// every sign-in and sign-out.
#include "app_export.h"
#include "auth/auth_user.h"
#include "platform/testable.h"
#include "stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class AuthClient;
class DocumentStore;

class VT_APP_EXPORT AuthService {
public:
    static AuthService &instance();

    // None when nobody is signed in; read anew from the client at each call.
    std::optional<QString> uid() const;
    std::optional<AuthUser> currentUser() const;
    std::optional<QString> email() const;
    Stream<std::optional<AuthUser>> authState() const;

    QCoro::Task<UserCredential> signIn(QString email, QString password);
    // "register" is a reserved word in C++: the trailing underscore stands in.
    QCoro::Task<UserCredential> register_(QString email, QString password, QString name);
    // Fails with "sign_in_canceled" ("Accesso annullato") when the user gives up.
    QCoro::Task<UserCredential> signInWithGoogle();
    QCoro::Task<void> sendPasswordReset(QString email);
    bool haPassword() const;
    // Fails with "no-current-user" when nobody with an e-mail is signed in.
    QCoro::Task<void> cambiaPassword(QString attuale, QString nuova);
    QCoro::Task<void> signOut();
    // Why the service signed the user out by itself, given once (empty
    // when the user signed out).
    QString takeSignOutReason() const;
    // Checks the signed-in user's password again (before a deletion);
    // fails with the authentication service's error, or "no-current-user".
    QCoro::Task<void> riautentica(QString password);
    // A fresh Google sign-in of the same account (before a deletion): false
    // when the user gives up; fails with "user-mismatch" when another
    // Google account answers.
    QCoro::Task<bool> riautenticaConGoogle();
    // The backend's "deleteMyAccount", then the sign-out.
    QCoro::Task<void> deleteAccount();

private:
    VT_TESTABLE(AuthServiceTest);
    // The review addresses: the setting of the build unless replaced (tests).
    void setReviewAccounts(QStringList emails);
    AuthService();
    AuthClient &_auth() const;
    DocumentStore &_db() const;
    QCoro::Task<void> _ensureUserDoc(std::optional<QString> name);
    bool _isReview(const QString &email) const;

    QStringList m_review;
};
