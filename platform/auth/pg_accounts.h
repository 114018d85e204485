#pragma once
// Accounts on the shared server: each one is its own PostgreSQL login role,
// so only PostgreSQL checks passwords and the server knows who is connected
// from the session itself, never from anything the desktop says.
//
// The role of an account is "vtu_" + the first 40 hex digits of
// sha256(database "\n" lower(trim(email))): desktop and server compute it
// alike, with no lookup. Sign-up goes through the anonymous role (whose
// password is the server's sign-up key) and sends a SCRAM verifier computed
// here, never the password. Failures are PlatformExceptions of the auth
// plugin: "invalid-email", "weak-password", "email-already-in-use",
// "invalid-credential" (a wrong password and an unknown account alike),
// "unavailable".
#include "../platform_export.h"
#include "../store/pg/pg_connection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace pg_accounts {

using Params = QList<std::pair<QByteArray, QByteArray>>;

VT_PLATFORM_EXPORT QString roleOf(const QString &database, const QString &email);
// The sign-up role of a database: each database has its own, with its own key.
VT_PLATFORM_EXPORT QString signUpRoleOf(const QString &database);

// Creates the account; answers its uid.
VT_PLATFORM_EXPORT QCoro::Task<QString> signUp(std::shared_ptr<PgConnection> anon, QString email, QString displayName,
                                               QString password);

struct Session {
    std::shared_ptr<PgConnection> connection;
    QString uid;
    QString displayName; // empty when none was given
};

// Connects as the account (server holds host, port, dbname, TLS keywords),
// giving up after timeoutMs.
VT_PLATFORM_EXPORT QCoro::Task<Session> signIn(Params server, QString email, QString password, int timeoutMs = 15000);

// On the account's own connection: a new password (its SCRAM verifier is
// computed here; "weak-password" under 6 characters), a new display name
// (blank clears it).
VT_PLATFORM_EXPORT QCoro::Task<void> changePassword(std::shared_ptr<PgConnection> account, QString email,
                                                    QString newPassword);
VT_PLATFORM_EXPORT QCoro::Task<void> setDisplayName(std::shared_ptr<PgConnection> account, QString name);

} // namespace pg_accounts
