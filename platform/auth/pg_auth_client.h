#pragma once
// The authentication service of the shared server: sign-up, sign-in and
// sign-out against the server's login roles (see pg_accounts.h). A signed-in
// account holds its own connection, made as its role, which the store engine
// of that account reads and writes through.
//
// The password never stays on this machine, so a sign-in lasts one run. The
// server sends no e-mails and knows no Google accounts: those calls and the
// ID token answer "unavailable" with an Italian message.
#include "../platform_export.h"
#include "../store/pg/pg_connection.h"
#include "auth_client.h"
#include "auth_state_hub.h"
#include "pg_accounts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class VT_PLATFORM_EXPORT PgAuthClient : public AuthClient {
public:
    // server: libpq keywords without user and password (PgServerConfig::params);
    // signUpKey: the password of the server's anonymous role.
    PgAuthClient(QList<std::pair<QByteArray, QByteArray>> server, QString signUpKey);
    ~PgAuthClient() override;

    // The signed-in account's connection; null when nobody is signed in.
    std::shared_ptr<PgConnection> connection() const;

    std::optional<AuthUser> currentUser() const override;
    Stream<std::optional<AuthUser>> authStateChanges() const override;

    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override;
    // A session already made as the account (the start-up's own sign-in)
    // becomes the signed-in one.
    UserCredential adopt(const pg_accounts::Session &session, const QString &email);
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

private:
    QList<std::pair<QByteArray, QByteArray>> m_server;
    QString m_signUpKey;
    std::shared_ptr<AuthStateHub> m_hub;
    std::shared_ptr<PgConnection> m_connection;
    // The fresh session of the last re-authentication: the server lets only
    // a session opened minutes ago change the password.
    std::shared_ptr<PgConnection> m_recent;
    std::optional<AuthUser> m_current;
};
