/*
 * Signs users in to the shared server and holds the current session: the user, the open connection
 * and the hub that informs listeners. A sign-in runs pg_accounts::signIn() and then adopt(), which
 * replaces that state and publishes it; signOut() clears it. Registration works over a separate
 * connection of the sign-up role and then signs in the normal way. Re-authentication leaves a
 * second connection in m_recent, which the next updatePassword() takes. E-mails, Google sign-in
 * and ID tokens end in "unavailable".
 */
#include "pg_auth_client.h"

#include "../error.h"
#include "pg_accounts.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>

namespace {

const QString kPgAuthClientPlugin = QStringLiteral("firebase_auth");

[[noreturn]] void pgAuthClientUnavailable(const QString &message)
{
    throw PlatformException(kPgAuthClientPlugin, QStringLiteral("unavailable"), message);
}

[[noreturn]] void pgAuthClientNoUser()
{
    throw PlatformException(kPgAuthClientPlugin, QStringLiteral("no-current-user"),
                            QStringLiteral("Nessun utente collegato."));
}

} // namespace

PgAuthClient::PgAuthClient(QList<std::pair<QByteArray, QByteArray>> server, QString signUpKey)
    : m_server(std::move(server)), m_signUpKey(std::move(signUpKey)), m_hub(std::make_shared<AuthStateHub>())
{
}

PgAuthClient::~PgAuthClient() = default;

std::shared_ptr<PgConnection> PgAuthClient::connection() const
{
    // Ownership is shared: a caller that keeps this pointer keeps the connection object alive
    // after signOut(), which drops only the client's own references.
    return m_connection;
}

std::optional<AuthUser> PgAuthClient::currentUser() const
{
    return m_current;
}

Stream<std::optional<AuthUser>> PgAuthClient::authStateChanges() const
{
    return AuthStateHub::stream(m_hub);
}

QCoro::Task<UserCredential> PgAuthClient::signInWithEmailAndPassword(QString email, QString password)
{
    // A failed login throws here, before adopt(), so an earlier session stays as it was.
    const pg_accounts::Session s = co_await pg_accounts::signIn(m_server, email, password);
    co_return adopt(s, email);
}

UserCredential PgAuthClient::adopt(const pg_accounts::Session &s, const QString &email)
{
    // Signing in again, as the same or another account, replaces the session.
    m_connection = s.connection;
    // A connection kept from an earlier re-authentication may belong to another account; left in
    // place, the next updatePassword() would run on it.
    m_recent.reset();
    AuthUser user;
    user.uid = s.uid;
    // The same normal form roleOf() uses; reauthenticateWithPassword() compares against it.
    user.email = email.trimmed().toLower();
    if (!s.displayName.isEmpty())
        user.displayName = s.displayName;
    user.providerIds << AuthProviders::password;
    m_current = user;
    // Published last, so a listener that calls currentUser() or connection() already gets the new
    // session.
    m_hub->publish(m_current);
    return UserCredential{user, AuthProviders::password, false};
}

QCoro::Task<UserCredential> PgAuthClient::createUserWithEmailAndPassword(QString email, QString password)
{
    // Works on a copy: m_server must stay without "user" and "password", because
    // pg_accounts::signIn() appends its own pair at each login.
    QList<std::pair<QByteArray, QByteArray>> anon = m_server;
    QByteArray database;
    for (const auto &[k, v] : std::as_const(m_server)) {
        if (k == "dbname")
            database = v;
    }
    anon.append({QByteArray("user"), pg_accounts::signUpRoleOf(QString::fromUtf8(database)).toUtf8()});
    anon.append({QByteArray("password"), m_signUpKey.toUtf8()});
    std::shared_ptr<PgConnection> conn;
    try {
        conn = co_await PgConnection::connectTo(anon);
    } catch (const PlatformException &e) {
        // A wrong sign-up key looks like a refused login: say which it is.
        if (e.code() == QLatin1String("invalid-credential"))
            pgAuthClientUnavailable(
                QStringLiteral("Il server condiviso non accetta nuove registrazioni da questo computer: "
                               "controlla la chiave di registrazione o la rete."));
        throw PlatformException(kPgAuthClientPlugin, e.code(), e.message());
    }
    // The uid it answers is not needed, since the sign-in below asks the server for it again.
    co_await pg_accounts::signUp(conn, email, QString(), password);
    conn.reset();
    // The account exists by now. If this login fails, the registration is not undone: a second
    // attempt gets "email-already-in-use", and a plain sign-in is the way on.
    UserCredential credential = co_await signInWithEmailAndPassword(email, password);
    credential.isNewUser = true;
    co_return credential;
}

QCoro::Task<UserCredential> PgAuthClient::signInWithGoogleCredential(GoogleCredential credential)
{
    Q_UNUSED(credential);
    // The co_return after this call is not reached, but it makes the function a coroutine, so the
    // exception travels in the Task and appears when that is awaited.
    pgAuthClientUnavailable(QStringLiteral("L'accesso con Google non è disponibile sul server condiviso."));
    co_return UserCredential{};
}

QCoro::Task<void> PgAuthClient::updateDisplayName(QString name)
{
    if (!m_current || !m_connection)
        pgAuthClientNoUser();
    // The server goes first: if it refuses, the exception leaves the local name unchanged and
    // nothing is published.
    co_await pg_accounts::setDisplayName(m_connection, name);
    const QString nome = name.trimmed();
    m_current->displayName = nome.isEmpty() ? std::nullopt : std::optional<QString>(nome);
    m_hub->publish(m_current);
}

QCoro::Task<void> PgAuthClient::sendEmailVerification()
{
    pgAuthClientUnavailable(QStringLiteral("Il server condiviso non invia email."));
    co_return;
}

QCoro::Task<void> PgAuthClient::sendPasswordResetEmail(QString email)
{
    Q_UNUSED(email);
    pgAuthClientUnavailable(QStringLiteral(
        "Il server condiviso non invia email: chiedi all'amministratore del server di reimpostare la password."));
    co_return;
}

QCoro::Task<void> PgAuthClient::reauthenticateWithPassword(QString email, QString password)
{
    if (!m_current)
        pgAuthClientNoUser();
    // Stops a valid login of a different account from being kept in m_recent. The typed address is
    // normalized first, so a difference in case is no mismatch.
    if (email.trimmed().toLower() != m_current->email.value_or(QString()))
        throw PlatformException(kPgAuthClientPlugin, QStringLiteral("user-mismatch"),
                                QStringLiteral("L'email non è quella dell'utente collegato."));
    // A second login as the role is the password check; the session stays,
    // and the new one is kept for a password change that follows.
    const pg_accounts::Session check = co_await pg_accounts::signIn(m_server, email, password);
    m_recent = check.connection;
}

QCoro::Task<void> PgAuthClient::updatePassword(QString newPassword)
{
    if (!m_current || !m_connection)
        pgAuthClientNoUser();
    // The server checks the session is recent: the re-authentication's own
    // when there is one (used once), else the signed-in one.
    std::shared_ptr<PgConnection> session = std::exchange(m_recent, nullptr);
    if (!session)
        session = m_connection;
    // m_recent is already empty at this point, so a failed change, even one refused for a short
    // password, uses it up as well. The next try runs on the signed-in connection unless the user
    // re-authenticates again.
    co_await pg_accounts::changePassword(session, m_current->email.value_or(QString()), newPassword);
}

QCoro::Task<QString> PgAuthClient::idToken(bool forceRefresh)
{
    Q_UNUSED(forceRefresh);
    // The server knows the account from its login; there is no token to show it.
    pgAuthClientUnavailable(QStringLiteral("Il server condiviso non rilascia token di accesso."));
    co_return QString();
}

QCoro::Task<void> PgAuthClient::signOut()
{
    m_connection.reset();
    m_recent.reset();
    // A repeated sign-out publishes nothing. The connections are dropped before this, so listeners
    // told of the sign-out find connection() empty.
    if (m_current) {
        m_current.reset();
        m_hub->publish(m_current);
    }
    co_return;
}
