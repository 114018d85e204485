#pragma once
// The authentication service. One user at most is signed in; the sign-in is
// kept across runs and restored when the engine starts. Failures throw
// PlatformException with plugin "firebase_auth" and one of these codes:
// "invalid-email", "wrong-password", "user-not-found", "email-already-in-use",
// "weak-password", "too-many-requests", "user-disabled", "no-current-user",
// "requires-recent-login", "invalid-credential", "user-mismatch",
// "network-request-failed", "unavailable".
#include "../platform_export.h"
#include "../stream.h"
#include "auth_user.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

class VT_PLATFORM_EXPORT AuthClient {
public:
    virtual ~AuthClient();

    virtual std::optional<AuthUser> currentUser() const = 0;
    // Emits the current state at once (queued), then at every sign-in and sign-out.
    virtual Stream<std::optional<AuthUser>> authStateChanges() const = 0;

    virtual QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) = 0;
    // Creates the account and signs it in.
    virtual QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<UserCredential> signInWithGoogleCredential(GoogleCredential credential) = 0;

    virtual QCoro::Task<void> updateDisplayName(QString name) = 0;
    virtual QCoro::Task<void> sendEmailVerification() = 0;
    virtual QCoro::Task<void> sendPasswordResetEmail(QString email) = 0;
    // Whether this engine sends (or writes to the outbox) the verification
    // and password-reset e-mails; where it does not, an administrator resets
    // passwords, and the sign-in screen says so before asking anything.
    virtual bool sendsEmails() const { return true; }
    // Whether a Google account can sign in here; where it cannot, the
    // sign-in screen does not offer it.
    virtual bool signsInWithGoogle() const { return true; }
    // Checks the password of the signed-in user again (needed before updatePassword).
    virtual QCoro::Task<void> reauthenticateWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<void> updatePassword(QString newPassword) = 0;

    // The signed-in user's ID token; a fresh one when forced or expired.
    virtual QCoro::Task<QString> idToken(bool forceRefresh = false) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    // Why the service itself ended the last sign-in (the account deleted,
    // or its password changed, on another computer): a sentence for the
    // user, given once, then empty. Empty after the user's own sign-out.
    virtual QString takeSignOutReason() { return {}; }
    // The uids of every account this engine keeps on this computer (each
    // signed in here when it was created); none when the accounts live
    // elsewhere and this computer cannot tell who has signed in on it.
    virtual std::optional<QStringList> accountsOnThisComputer() const { return std::nullopt; }
};

// Google sign-in for the desktop: the browser, a loopback redirect and PKCE.
// Answers nothing when the user gives up (refuses, or lets the browser page
// lie unanswered). Throws PlatformException with plugin "google_sign_in":
// "unavailable" when no client identity is configured, "sign_in_failed"
// when the exchange with Google fails, "network-request-failed".
class VT_PLATFORM_EXPORT GoogleSignIn {
public:
    virtual ~GoogleSignIn();
    virtual QCoro::Task<std::optional<GoogleCredential>> signIn() = 0;
    virtual QCoro::Task<void> signOut() = 0;
};
