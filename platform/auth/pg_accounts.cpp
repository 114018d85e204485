/*
 * Creates, opens and changes accounts that are PostgreSQL login roles, by logging in and calling
 * SQL functions of the vt schema. signUp() runs on an open connection of the sign-up role and
 * answers a uid; signIn() opens a connection as the account itself, and changePassword() and
 * setDisplayName() then run on such a connection. signUp(), signIn() and changePassword() all
 * derive the role through roleOf(), so they must be given the same database name and address.
 * Failed connections and statements pass through pgAuthRethrow(), while refusals by the server
 * functions arrive as JSON with an "error" object.
 */
#include "pg_accounts.h"

#include "../error.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

const QString kPgAuthPlugin = QStringLiteral("firebase_auth");

[[noreturn]] void pgAuthFail(const QString &code, const QString &message)
{
    throw PlatformException(kPgAuthPlugin, code, message);
}

QString pgAuthNormalEmail(const QString &email)
{
    // Case and outer blanks must not matter, or the same person would get a different role at the
    // next login.
    return email.trimmed().toLower();
}

void pgAuthCheckEmail(const QString &email)
{
    // Asks for one "@", no white space, and a dot inside the part after the "@". It tests the
    // shape only, not whether the address exists.
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!shape.match(email).hasMatch())
        pgAuthFail(QStringLiteral("invalid-email"), QStringLiteral("L'indirizzo email non è valido."));
}

// The store's failures of a connection, as the auth plugin words them.
[[noreturn]] void pgAuthRethrow(const PlatformException &e)
{
    if (e.code() == QLatin1String("invalid-credential"))
        pgAuthFail(e.code(), QStringLiteral("Email o password non corretti."));
    // Too many connections is no wrong password: said as such, and retried
    // by a reconnection like a lost link.
    if (e.code() == QLatin1String("resource-exhausted"))
        pgAuthFail(e.code(), e.message());
    // A deleted account whose role awaits the administrator's purge.
    if (e.code() == QLatin1String("user-disabled"))
        pgAuthFail(e.code(), e.message());
    // Whatever code is left, a failed SQL statement included, is reported as "unavailable" with
    // the original message when there is one.
    pgAuthFail(QStringLiteral("unavailable"),
               e.message().isEmpty() ? QStringLiteral("Il server condiviso non risponde. Controlla la rete e riprova.")
                                     : e.message());
}

} // namespace

namespace pg_accounts {

QString roleOf(const QString &database, const QString &email)
{
    // The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // give the same digest. With its prefix the name has 44 characters, below PostgreSQL's limit
    // of 63 bytes.
    const QByteArray digest = QCryptographicHash::hash(
        (database + QLatin1Char('\n') + pgAuthNormalEmail(email)).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vtu_") + QString::fromLatin1(digest.toHex().left(40));
}

QString signUpRoleOf(const QString &database)
{
    return QStringLiteral("vt_anon_") + database;
}

QCoro::Task<QString> signUp(std::shared_ptr<PgConnection> anon, QString email, QString displayName, QString password)
{
    // Normalized before the check, so outer blanks do not fail it and the server receives the same
    // form the role is computed from.
    const QString normal = pgAuthNormalEmail(email);
    pgAuthCheckEmail(normal);
    // The length has to be checked here, because the server receives only the verifier and cannot
    // measure the password.
    if (password.size() < 6)
        pgAuthFail(QStringLiteral("weak-password"), QStringLiteral("La password deve avere almeno 6 caratteri."));
    const QByteArray verifier = anon->scramVerifier(password, roleOf(anon->database(), normal));
    if (verifier.isEmpty())
        pgAuthFail(QStringLiteral("unavailable"),
                   QStringLiteral("Il server condiviso non risponde. Controlla la rete e riprova."));
    const QByteArray sql("SELECT vt.sign_up($1, $2, $3)");
    const QList<PgParam> params{PgParam::text(normal), PgParam::text(displayName.trimmed()), PgParam::utf8(verifier)};
    PgResult r;
    const std::optional<PgFailure> failure = co_await anon->tryExec(sql, params, &r);
    if (failure)
        pgAuthRethrow(PgConnection::toException(*failure));
    // No rows or unreadable JSON give an empty object: no "error" is found, and the missing uid
    // below then ends in "internal-error".
    const QJsonObject answer = QJsonDocument::fromJson(r.rows.isEmpty() ? QByteArray() : r.value(0, 0)).object();
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    if (!error.isEmpty()) {
        const QString code = error.value(QStringLiteral("code")).toString();
        if (code == QLatin1String("email-already-in-use"))
            pgAuthFail(code, QStringLiteral("L'indirizzo email è già usato da un altro account."));
        if (code == QLatin1String("invalid-email"))
            pgAuthFail(code, QStringLiteral("L'indirizzo email non è valido."));
        // Codes other than the two above are not passed on, unlike in pgAccountsRun().
        pgAuthFail(QStringLiteral("internal-error"),
                   QStringLiteral("Il server condiviso ha rifiutato la registrazione."));
    }
    const QString uid = answer.value(QStringLiteral("uid")).toString();
    if (uid.isEmpty())
        pgAuthFail(QStringLiteral("internal-error"),
                   QStringLiteral("Il server condiviso ha rifiutato la registrazione."));
    co_return uid;
}

QCoro::Task<Session> signIn(Params server, QString email, QString password, int timeoutMs)
{
    QByteArray database;
    // The role depends on the database, so its name is taken from the connection parameters; if
    // "dbname" appears twice, the last one counts.
    for (const auto &[k, v] : std::as_const(server)) {
        if (k == "dbname")
            database = v;
    }
    // server is this function's own copy, so the credentials do not end up in the caller's list.
    server.append({QByteArray("user"), roleOf(QString::fromUtf8(database), email).toUtf8()});
    server.append({QByteArray("password"), password.toUtf8()});
    std::shared_ptr<PgConnection> conn;
    try {
        conn = co_await PgConnection::connectTo(server, timeoutMs);
    } catch (const PlatformException &e) {
        // pgAuthRethrow() does not return, so the code below runs only after a successful login.
        pgAuthRethrow(e);
    }
    // The uid comes from the server's view of this session, not from the address typed in.
    const QByteArray sql("SELECT vt.uid(), vt.my_display_name()");
    const QList<PgParam> none;
    PgResult r;
    const std::optional<PgFailure> failure = co_await conn->tryExec(sql, none, &r);
    if (failure)
        pgAuthRethrow(PgConnection::toException(*failure));
    // A closed account keeps its role until purged but has no uid any more.
    if (r.rows.isEmpty() || r.isNull(0, 0))
        pgAuthFail(QStringLiteral("invalid-credential"), QStringLiteral("Email o password non corretti."));
    const QString name = r.isNull(0, 1) ? QString() : QString::fromUtf8(r.value(0, 1));
    co_return Session{conn, QString::fromUtf8(r.value(0, 0)), name};
}

// Runs one of the account's own server functions; its {"error"} answer
// becomes the matching PlatformException.
QCoro::Task<void> pgAccountsRun(std::shared_ptr<PgConnection> account, QByteArray sql, QByteArray argument)
{
    const QList<PgParam> params{PgParam::utf8(argument)};
    PgResult r;
    const std::optional<PgFailure> failure = co_await account->tryExec(sql, params, &r);
    if (failure)
        pgAuthRethrow(PgConnection::toException(*failure));
    // Only a non-empty "error" object counts as a refusal. The rest of the answer is not read, so
    // these functions have no result to hand back.
    const QJsonObject answer = QJsonDocument::fromJson(r.rows.isEmpty() ? QByteArray() : r.value(0, 0)).object();
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    // The server's own code and text reach the caller; a missing code becomes "internal-error".
    if (!error.isEmpty())
        pgAuthFail(error.value(QStringLiteral("code")).toString(QStringLiteral("internal-error")),
                   error.value(QStringLiteral("message")).toString());
}

QCoro::Task<void> changePassword(std::shared_ptr<PgConnection> account, QString email, QString newPassword)
{
    if (newPassword.size() < 6)
        pgAuthFail(QStringLiteral("weak-password"), QStringLiteral("La password deve avere almeno 6 caratteri."));
    // email must be the signed-in account's own address, since the role name given to
    // scramVerifier() is derived from it.
    const QByteArray verifier = account->scramVerifier(newPassword, roleOf(account->database(), email));
    if (verifier.isEmpty())
        pgAuthFail(QStringLiteral("unavailable"),
                   QStringLiteral("Il server condiviso non risponde. Controlla la rete e riprova."));
    co_await pgAccountsRun(account, QByteArray("SELECT vt.fn_change_password($1)"), verifier);
}

QCoro::Task<void> setDisplayName(std::shared_ptr<PgConnection> account, QString name)
{
    // PgAuthClient::updateDisplayName() trims in the same way for its local copy; the two must
    // agree.
    co_await pgAccountsRun(account, QByteArray("SELECT vt.fn_set_display_name($1)"), name.trimmed().toUtf8());
}

} // namespace pg_accounts
