/*
 * Keeps accounts, one-time codes and the current sign-in in three SQLite tables behind one named
 * Qt connection. The constructor opens the file and creates the schema. The query methods look
 * that connection up by name through prepare(), bind positional values in the order of the
 * placeholders, and run the statement through exec(). Both helpers turn an SQL failure into a
 * PlatformException, so code after them can assume success. Accounts cross between struct and row
 * in bindFields() and readAccount(), which must stay in step with kColumns.
 */
#include "account_store.h"

#include "../error.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// [[noreturn]] lets callers go on after the failure check without an else branch. The driver's own
// text ends up in the message, in brackets after the Italian description.
[[noreturn]] void failAccountStore(const QString &what, const QSqlError &e)
{
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                            QStringLiteral("Archivio account: %1 (%2)").arg(what, e.text()));
}

QSqlQuery prepare(const QString &connection, const QString &sql)
{
    // The false asks for the connection as it stands, without trying to open it: opening belongs
    // to the constructor.
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.prepare(sql))
        failAccountStore(QStringLiteral("istruzione non valida"), q.lastError());
    return q;
}

void exec(QSqlQuery &q)
{
    if (!q.exec())
        failAccountStore(QStringLiteral("scrittura non riuscita"), q.lastError());
}

QVariant opt(const std::optional<QString> &s)
{
    // An absent value is bound as a NULL of string type, which optText() reads back as nullopt.
    return s ? QVariant(*s) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> optText(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

// The order is a contract: readAccount() reads by position, and insert() binds uid, then the eight
// values of bindFields(), then created_at. A new column has to be added in all of these places, in
// the schema and in update().
const char *kColumns = "uid, email, password_hash, display_name, email_verified, google_sub, disabled, "
                       "failed_attempts, locked_until, created_at";

// Binds the columns an insert and an update both write, email to
// locked_until, in that order.
void bindFields(QSqlQuery &q, const Account &a)
{
    q.addBindValue(a.email ? QVariant(a.email->toLower()) : QVariant(QMetaType(QMetaType::QString)));
    q.addBindValue(a.passwordHash.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                            : QVariant(QString::fromLatin1(a.passwordHash)));
    q.addBindValue(opt(a.displayName));
    q.addBindValue(a.emailVerified ? 1 : 0);
    // NULL rather than an empty string: google_sub is UNIQUE, and SQLite accepts many NULLs in
    // such a column but just one empty string, so a second account without Google would be
    // refused.
    q.addBindValue(a.googleSub.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(a.googleSub));
    q.addBindValue(a.disabled ? 1 : 0);
    q.addBindValue(a.failedAttempts);
    q.addBindValue(a.lockedUntilMs);
}

Account readAccount(const QSqlQuery &q)
{
    Account a;
    a.uid = q.value(0).toString();
    a.email = optText(q.value(1));
    // A NULL hash reads as an empty string, so the account comes back with the empty passwordHash
    // that means no password provider.
    a.passwordHash = q.value(2).toString().toLatin1();
    a.displayName = optText(q.value(3));
    a.emailVerified = q.value(4).toBool();
    a.googleSub = q.value(5).toString();
    a.disabled = q.value(6).toBool();
    a.failedAttempts = q.value(7).toInt();
    a.lockedUntilMs = q.value(8).toLongLong();
    a.createdAtMs = q.value(9).toLongLong();
    return a;
}

} // namespace

// The random suffix keeps connection names apart, since Qt's registry is shared by the whole
// process and adding a name again replaces the earlier connection.
AccountStore::AccountStore(const QString &file)
    : m_connection(QStringLiteral("vt_accounts_") + QUuid::createUuid().toString(QUuid::Id128))
{
    // SQLite creates a missing file but not its missing folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(file);
    if (!db.open())
        failAccountStore(QStringLiteral("apertura non riuscita"), db.lastError());
    // Done before the schema runs, so a new file is restricted to its owner before it holds an
    // account.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const char *schema[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        // A deleted account's e-mail and hash are overwritten, not left in free pages.
        "PRAGMA secure_delete=ON",
        "CREATE TABLE IF NOT EXISTS accounts("
        " uid TEXT PRIMARY KEY, email TEXT UNIQUE, password_hash TEXT, display_name TEXT,"
        " email_verified INTEGER NOT NULL DEFAULT 0, google_sub TEXT UNIQUE,"
        " disabled INTEGER NOT NULL DEFAULT 0, failed_attempts INTEGER NOT NULL DEFAULT 0,"
        " locked_until INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS action_codes("
        " code_hash BLOB PRIMARY KEY, uid TEXT NOT NULL, mode TEXT NOT NULL, email TEXT,"
        " expires_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS session("
        " id INTEGER PRIMARY KEY CHECK (id = 1), uid TEXT NOT NULL, auth_time INTEGER NOT NULL)",
    };
    // Runs at every opening: IF NOT EXISTS leaves existing tables alone, while synchronous and
    // secure_delete last just as long as the connection and must be set again.
    for (const char *sql : schema) {
        QSqlQuery q(db);
        if (!q.exec(QString::fromLatin1(sql)))
            failAccountStore(QStringLiteral("schema non creato"), q.lastError());
    }
}

AccountStore::~AccountStore()
{
    {
        // The inner scope destroys this handle before removeDatabase(), which warns and
        // invalidates queries if the connection is still in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::optional<Account> AccountStore::byUid(const QString &uid) const
{
    QSqlQuery q =
        prepare(m_connection, QStringLiteral("SELECT %1 FROM accounts WHERE uid = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(uid);
    exec(q);
    return q.next() ? std::optional<Account>(readAccount(q)) : std::nullopt;
}

QStringList AccountStore::uids() const
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("SELECT uid FROM accounts ORDER BY uid"));
    exec(q);
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

std::optional<Account> AccountStore::byEmail(const QString &email) const
{
    QSqlQuery q =
        prepare(m_connection, QStringLiteral("SELECT %1 FROM accounts WHERE email = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(email.toLower());
    exec(q);
    return q.next() ? std::optional<Account>(readAccount(q)) : std::nullopt;
}

std::optional<Account> AccountStore::byGoogleSub(const QString &sub) const
{
    if (sub.isEmpty())
        return std::nullopt;
    QSqlQuery q = prepare(m_connection,
                          QStringLiteral("SELECT %1 FROM accounts WHERE google_sub = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(sub);
    exec(q);
    return q.next() ? std::optional<Account>(readAccount(q)) : std::nullopt;
}

void AccountStore::insert(const Account &a)
{
    // Checked ahead of the insert so that a taken address gives its own error code. A repeated uid
    // or google_sub is stopped by the table's constraints and surfaces as "internal-error".
    if (a.email && byEmail(*a.email))
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("email-already-in-use"),
                                QStringLiteral("L'indirizzo email è già usato da un altro account."));
    QSqlQuery q =
        prepare(m_connection,
                QStringLiteral("INSERT INTO accounts(%1) VALUES (?,?,?,?,?,?,?,?,?,?)").arg(QLatin1String(kColumns)));
    q.addBindValue(a.uid);
    bindFields(q, a);
    q.addBindValue(a.createdAtMs);
    exec(q);
}

// An unknown uid changes no row and raises no error. An address held by another account breaks the
// UNIQUE rule and throws "internal-error", as there is no check like insert()'s.
void AccountStore::update(const Account &a)
{
    QSqlQuery q =
        prepare(m_connection, QStringLiteral("UPDATE accounts SET email = ?, password_hash = ?, display_name = ?,"
                                             " email_verified = ?, google_sub = ?, disabled = ?, failed_attempts = ?,"
                                             " locked_until = ? WHERE uid = ?"));
    bindFields(q, a);
    q.addBindValue(a.uid);
    exec(q);
}

void AccountStore::remove(const QString &uid)
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("DELETE FROM accounts WHERE uid = ?"));
    q.addBindValue(uid);
    exec(q);
    // Codes are tied to the account by uid alone, with no foreign key, so they need their own
    // delete. The session row is left as it is; setSession() clears it.
    QSqlQuery c = prepare(m_connection, QStringLiteral("DELETE FROM action_codes WHERE uid = ?"));
    c.addBindValue(uid);
    exec(c);
}

void AccountStore::checkpoint()
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    exec(q);
    if (q.next() && q.value(0).toInt() != 0)
        qCWarning(lcAuth).noquote() << "registro WAL degli account non svuotato: in uso";
}

void AccountStore::putCode(const QByteArray &codeHash, const ActionCode &code)
{
    QSqlQuery q =
        prepare(m_connection, QStringLiteral("INSERT OR REPLACE INTO action_codes(code_hash, uid, mode, email,"
                                             " expires_at) VALUES (?,?,?,?,?)"));
    q.addBindValue(codeHash);
    q.addBindValue(code.uid);
    q.addBindValue(code.mode);
    q.addBindValue(code.email);
    q.addBindValue(code.expiresAtMs);
    exec(q);
}

// Neither checks the expiry nor uses the code up: the caller compares expiresAtMs and calls
// removeCode().
std::optional<ActionCode> AccountStore::code(const QByteArray &codeHash) const
{
    QSqlQuery q = prepare(m_connection,
                          QStringLiteral("SELECT uid, mode, email, expires_at FROM action_codes WHERE code_hash = ?"));
    q.addBindValue(codeHash);
    exec(q);
    if (!q.next())
        return std::nullopt;
    return ActionCode{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong()};
}

void AccountStore::removeCode(const QByteArray &codeHash)
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("DELETE FROM action_codes WHERE code_hash = ?"));
    q.addBindValue(codeHash);
    exec(q);
}

void AccountStore::removeCodes(const QString &uid, const QString &mode)
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("DELETE FROM action_codes WHERE uid = ? AND mode = ?"));
    q.addBindValue(uid);
    q.addBindValue(mode);
    exec(q);
}

void AccountStore::removeExpiredCodes(qint64 nowMs)
{
    // A code is already expired at its very instant: with nowMs 5000, one expiring at 5000 goes
    // and one at 5001 stays.
    QSqlQuery q = prepare(m_connection, QStringLiteral("DELETE FROM action_codes WHERE expires_at <= ?"));
    q.addBindValue(nowMs);
    exec(q);
}

std::optional<Session> AccountStore::session() const
{
    QSqlQuery q = prepare(m_connection, QStringLiteral("SELECT uid, auth_time FROM session WHERE id = 1"));
    exec(q);
    if (!q.next())
        return std::nullopt;
    return Session{q.value(0).toString(), q.value(1).toLongLong()};
}

void AccountStore::setSession(const std::optional<Session> &s)
{
    if (!s) {
        QSqlQuery q = prepare(m_connection, QStringLiteral("DELETE FROM session"));
        exec(q);
        return;
    }
    // The fixed id 1, enforced by the table's CHECK, means a new sign-in replaces the previous one
    // instead of adding a row.
    QSqlQuery q =
        prepare(m_connection, QStringLiteral("INSERT OR REPLACE INTO session(id, uid, auth_time) VALUES (1, ?, ?)"));
    q.addBindValue(s->uid);
    q.addBindValue(s->authTimeMs);
    exec(q);
}
