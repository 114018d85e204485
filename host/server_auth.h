#pragma once
// The accounts of the shared server as the app uses them: PgAuthClient for
// the checks, plus what the desktop needs around it. A sign-in moves the
// store onto the account's own connection before anyone hears of it, and
// a sign-out moves it back to the anonymous one. The password goes to the
// system keychain (never to server.ini or a log), so the next start signs
// in again by itself; without a keychain the sign-in lasts one run and the
// app's sign-in screen asks again at the next start. A lost connection is
// made again by itself (waits of 1 to 30 s), with the password kept in
// memory for the session; the live reads wait for it.
#include "auth/auth_client.h"
#include "auth/pg_auth_client.h"
#include "store/pg/pg_server_config.h"
#include "store/pg/pg_session.h"

#include <map>
#include <memory>

class AuthServerCondiviso : public AuthClient {
public:
    // The store starts on the anonymous connection (the sign-up key's).
    AuthServerCondiviso(PgServerConfig server, QString chiaveRegistrazione, std::shared_ptr<PgSessionStore> store,
                        std::shared_ptr<PgConnection> connessioneAnonima);
    ~AuthServerCondiviso() override;

    // The sign-in kept in the keychain, when there is one and it still holds;
    // a password the server refuses is forgotten.
    QCoro::Task<void> ripristina();

    std::optional<AuthUser> currentUser() const override;
    Stream<std::optional<AuthUser>> authStateChanges() const override;

    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<UserCredential> signInWithGoogleCredential(GoogleCredential credential) override;

    QCoro::Task<void> updateDisplayName(QString name) override;
    QCoro::Task<void> sendEmailVerification() override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    bool sendsEmails() const override { return false; }
    bool signsInWithGoogle() const override { return false; }
    QCoro::Task<void> reauthenticateWithPassword(QString email, QString password) override;
    QCoro::Task<void> updatePassword(QString newPassword) override;

    QCoro::Task<QString> idToken(bool forceRefresh = false) override;
    QCoro::Task<void> signOut() override;
    QString takeSignOutReason() override;

    // The signed-in account's connection of the moment; null when signed out.
    std::shared_ptr<PgConnection> connessioneUtente() const;

    struct Stato;

private:
    std::shared_ptr<Stato> d;
};
