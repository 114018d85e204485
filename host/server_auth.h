#pragma once
// The accounts of the shared server as the app uses them: PgAuthClient for
// the checks, plus what the desktop needs around it. A sign-in moves the
// store onto the account's own connection before anyone hears of it, and
// a sign-out moves it to a new anonymous one. The password goes to the
// system keychain (never to server.ini or a log), so the next start signs
// in again by itself, as the account, without the sign-up role; without a
// keychain the sign-in lasts one run and the app's sign-in screen asks
// again at the next start. A lost connection is made again by itself
// (waits of 1 to 30 s), with the password kept in memory for the session;
// the live reads wait for it.
//
// The anonymous connection (the sign-up key's) is only for a desktop
// nobody is signed in on: closed at the sign-in, never made again by
// itself. The server keeps the sign-up role's sessions few and short, so
// that nobody holding the key can keep the office's desktops out.
#include "auth/auth_client.h"
#include "auth/pg_accounts.h"
#include "auth/pg_auth_client.h"
#include "store/pg/pg_server_config.h"
#include "store/pg/pg_session.h"

#include <map>
#include <memory>
#include <optional>

// The sign-in kept in the keychain, tried as the account itself.
struct AccessoRicordato {
    std::optional<pg_accounts::Session> sessione; // when it held
    QString email;
    QString password;
    QString motivo; // why a refused one was forgotten, for the sign-in screen
};

// A password the server refuses (changed, or the account closed) is
// forgotten; no kept sign-in, or no keychain, answers an empty one. Other
// failures (no answer, a full server, another schema) are thrown.
QCoro::Task<AccessoRicordato> accessoRicordato(PgServerConfig server);

class AuthServerCondiviso : public AuthClient {
public:
    // The store starts on the anonymous connection (the sign-up key's), or
    // on the account's of the kept sign-in (then connessioneAnonima is null
    // and entratoAllAvvio follows).
    AuthServerCondiviso(PgServerConfig server, QString chiaveRegistrazione, std::shared_ptr<PgSessionStore> store,
                        std::shared_ptr<PgConnection> connessioneAnonima);
    ~AuthServerCondiviso() override;

    // The kept sign-in that held at the start; the store is already on its
    // connection. One that was refused only leaves its reason.
    void entratoAllAvvio(const AccessoRicordato &accesso);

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
