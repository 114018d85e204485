/*
 * Stores, reads and deletes an account's files as rows of vt.objects. The public methods pass the
 * shared Impl to coroutines, which first go through pgObjectsOwned to check the path and get the
 * connection, then run their SQL, and hand any failure to pgObjectsRaise to become a
 * PlatformException. upload, download and remove take the full "users/{uid}/..." path; put, get
 * and putIfAbsent build it from a uid and a relative path. The uid is cached in Impl for as long
 * as the connection stays the same.
 */
#include "pg_object_storage.h"

#include "../../error.h"
#include "../../objects/local_object_storage.h"

#include <QDebug>

namespace {

[[noreturn]] void pgObjectsFail(const QString &code, const QString &message)
{
    throw PlatformException(ObjectStorage::plugin(), code, message);
}

QString pgObjectsDeniedText()
{
    return QStringLiteral("Accesso al documento negato dalle regole dell'archivio.");
}

QString pgObjectsTooLargeText()
{
    return QStringLiteral("Il documento supera i 20 MB e non può essere archiviato.");
}

// A statement's failure in the words of the object storage.
[[noreturn]] void pgObjectsRaise(const PgFailure &f)
{
    const QByteArray &s = f.sqlstate;
    // 42501 is PostgreSQL's code for insufficient privilege.
    if (s == "42501")
        pgObjectsFail(QStringLiteral("permission-denied"), pgObjectsDeniedText());
    // Files and documents share the account's quota: said as the store says it.
    if (s == "53400")
        pgObjectsFail(QStringLiteral("resource-exhausted"),
                      QStringLiteral("Lo spazio del tuo account sul server condiviso è esaurito: elimina qualche "
                                     "documento o file, o chiedi all'amministratore del server di aumentarlo."));
    // 23514 is a check violation, raised both for size and for path. Only the constraint name in
    // the message tells them apart, so renaming that constraint would turn "too large" into
    // "invalid path".
    if (s == "23514") {
        if (f.message.contains(QLatin1String("objects_at_most_20_mib")))
            pgObjectsFail(QStringLiteral("invalid-argument"), pgObjectsTooLargeText());
        pgObjectsFail(QStringLiteral("invalid-argument"), QStringLiteral("Percorso dell'oggetto non valido."));
    }
    // The rest as the store words it (unavailable, deadline-exceeded, ...).
    const PlatformException e = PgConnection::toException(f);
    // Only "internal" is renamed; other codes pass unchanged, and the message is kept in both
    // cases.
    const QString code = e.code() == QLatin1String("internal") ? QStringLiteral("unknown") : e.code();
    pgObjectsFail(code, e.message());
}

// The outcome of the ownership check. Holding the connection by shared_ptr keeps it alive until
// the caller's statements have finished, even if the source moves to another one meanwhile.
struct PgOwnedPath {
    std::shared_ptr<PgConnection> conn;
    QString path;
};

} // namespace

struct PgObjectStorage::Impl {
    ConnectionSource source;
    // The uid the server answered for a connection, asked once per connection.
    std::weak_ptr<PgConnection> uidConnection;
    // Valid only while uidConnection still refers to the connection in use. The weak pointer lets
    // the cache remember a connection without keeping it alive.
    QString uid;
};

namespace {

// The signed-in account's connection and uid; "unauthenticated" without one.
QCoro::Task<std::pair<std::shared_ptr<PgConnection>, QString>>
pgObjectsAccount(std::shared_ptr<PgObjectStorage::Impl> d)
{
    // The source is asked on each call, so a change of account is noticed. An empty source counts
    // as nobody signed in.
    std::shared_ptr<PgConnection> conn = d->source ? d->source() : nullptr;
    if (!conn || !conn->isOpen())
        pgObjectsFail(QStringLiteral("unauthenticated"), QStringLiteral("Accedi per usare l'archivio dei documenti."));
    // An expired weak pointer locks to null, which differs from the non-null conn, so a new
    // connection always leads to a new question to the server.
    if (d->uidConnection.lock() != conn) {
        PgResult r;
        const QByteArray sql("SELECT vt.uid()");
        const QList<PgParam> none;
        const std::optional<PgFailure> failure = co_await conn->tryExec(sql, none, &r);
        // Being denied vt.uid() is handled below as not signed in. Other failures keep their own
        // code, so an unreachable server is not reported as a missing sign-in.
        if (failure && failure->sqlstate != "42501")
            pgObjectsRaise(*failure);
        // A closed account has no uid, nor any right, any more.
        if (failure || r.rows.isEmpty() || r.isNull(0, 0))
            pgObjectsFail(QStringLiteral("unauthenticated"),
                          QStringLiteral("Accedi per usare l'archivio dei documenti."));
        // Stored only after a good answer, so a failed lookup is repeated next time. Nothing is
        // awaited between here and the return, so the uid returned belongs to conn.
        d->uid = QString::fromUtf8(r.value(0, 0));
        d->uidConnection = conn;
    }
    co_return std::pair{conn, d->uid};
}

// The path checked as the embedded storage checks it, and the account's own:
// refused here with the same codes; the server refuses the same again.
QCoro::Task<PgOwnedPath> pgObjectsOwned(std::shared_ptr<PgObjectStorage::Impl> d, QString path)
{
    const QStringList segments = LocalObjectStorage::checkedSegments(path);
    auto [conn, uid] = co_await pgObjectsAccount(d);
    // For the uid u1, "users/u1/a.pdf" passes, "users/u1" is too short and "users/u2/a.pdf"
    // belongs to another account. The size is tested first because the other two tests index the
    // list.
    if (segments.size() < 3 || segments[0] != QLatin1String("users") || segments[1] != uid)
        pgObjectsFail(QStringLiteral("permission-denied"), pgObjectsDeniedText());
    co_return PgOwnedPath{conn, path};
}

// A slash in the uid would shift the segments: "u1/x" with the path "a" would give "users/u1/x/a",
// which passes as a file of u1. This runs before the coroutine is called, so its exception leaves
// put, get or putIfAbsent directly.
QString pgObjectsBackendPath(const QString &uid, const QString &path)
{
    if (uid.isEmpty() || uid.contains(QLatin1Char('/')))
        pgObjectsFail(QStringLiteral("invalid-argument"), QStringLiteral("Utente non valido."));
    return QStringLiteral("users/") + uid + QLatin1Char('/') + path;
}

// The arguments are taken by value because they must survive in the coroutine's frame while it is
// suspended, after the caller's own variables may be gone.
QCoro::Task<void> pgObjectsUpload(std::shared_ptr<PgObjectStorage::Impl> d, QString path, QByteArray bytes,
                                  QString contentType)
{
    // Refused before the bytes travel; the server checks the same.
    if (bytes.size() > PgObjectStorage::kMaxBytes)
        pgObjectsFail(QStringLiteral("invalid-argument"), pgObjectsTooLargeText());
    const PgOwnedPath o = co_await pgObjectsOwned(d, path);
    // An upload to an existing path replaces content, type and creation time in one statement, so
    // a reader sees either the old file or the new one.
    const QByteArray sql("INSERT INTO vt.objects (path, content_type, bytes) VALUES ($1, $2, $3) "
                         "ON CONFLICT (path) DO UPDATE SET content_type = EXCLUDED.content_type, "
                         "bytes = EXCLUDED.bytes, created_at = now()");
    const QList<PgParam> params{PgParam::text(o.path), PgParam::text(contentType.left(255)), PgParam::bytes(bytes)};
    const std::optional<PgFailure> failure = co_await o.conn->tryExec(sql, params, nullptr);
    if (failure)
        pgObjectsRaise(*failure);
}

// None when the object does not exist.
QCoro::Task<std::optional<QByteArray>> pgObjectsRead(std::shared_ptr<PgObjectStorage::Impl> d, QString path)
{
    const PgOwnedPath o = co_await pgObjectsOwned(d, path);
    const QByteArray sql("SELECT bytes FROM vt.objects WHERE path = $1");
    const QList<PgParam> params{PgParam::text(o.path)};
    PgResult r;
    // Asked for in binary, the bytes arrive as stored; in text form a bytea comes encoded and
    // would need decoding.
    const std::optional<PgFailure> failure = co_await o.conn->tryExecBinary(sql, params, &r);
    if (failure)
        pgObjectsRaise(*failure);
    // An empty file is still a row and returns an engaged optional with no bytes, distinct from a
    // missing object.
    if (r.rows.isEmpty())
        co_return std::nullopt;
    co_return r.value(0, 0);
}

// Unlike get, which passes the empty optional on, a download treats a missing object as an error.
QCoro::Task<QByteArray> pgObjectsDownload(std::shared_ptr<PgObjectStorage::Impl> d, QString path)
{
    const std::optional<QByteArray> bytes = co_await pgObjectsRead(d, path);
    if (!bytes)
        pgObjectsFail(QStringLiteral("object-not-found"), QStringLiteral("Il documento non è più in archivio."));
    co_return *bytes;
}

QCoro::Task<void> pgObjectsRemove(std::shared_ptr<PgObjectStorage::Impl> d, QString path)
{
    const PgOwnedPath o = co_await pgObjectsOwned(d, path);
    const QByteArray sql("DELETE FROM vt.objects WHERE path = $1");
    const QList<PgParam> params{PgParam::text(o.path)};
    PgResult r;
    const std::optional<PgFailure> failure = co_await o.conn->tryExec(sql, params, &r);
    if (failure)
        pgObjectsRaise(*failure);
    // Deleting a missing row is no SQL error, so the affected count is what reveals it.
    if (r.affected == 0)
        pgObjectsFail(QStringLiteral("object-not-found"), QStringLiteral("Il documento non è più in archivio."));
}

// The first writer's bytes win: INSERT ... DO NOTHING, and on a conflict the
// kept row is read back in a statement of its own, whose snapshot sees the
// other writer's commit the conflict waited for.
QCoro::Task<QByteArray> pgObjectsPutIfAbsent(std::shared_ptr<PgObjectStorage::Impl> d, QString path, QByteArray bytes)
{
    // The limit itself is allowed: 20 * 1024 * 1024 = 20971520 bytes pass, one more is refused.
    if (bytes.size() > PgObjectStorage::kMaxBytes)
        pgObjectsFail(QStringLiteral("invalid-argument"), pgObjectsTooLargeText());
    const PgOwnedPath o = co_await pgObjectsOwned(d, path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray insert("INSERT INTO vt.objects (path, bytes) VALUES ($1, $2) "
                                "ON CONFLICT (path) DO NOTHING RETURNING true");
        const QList<PgParam> params{PgParam::text(o.path), PgParam::bytes(bytes)};
        PgResult r;
        std::optional<PgFailure> failure = co_await o.conn->tryExec(insert, params, &r);
        if (failure)
            pgObjectsRaise(*failure);
        // RETURNING gives a row only if this insert took place; after a conflict the result is
        // empty.
        if (!r.rows.isEmpty())
            co_return bytes;
        const QByteArray select("SELECT bytes FROM vt.objects WHERE path = $1");
        const QList<PgParam> key{PgParam::text(o.path)};
        PgResult kept;
        failure = co_await o.conn->tryExecBinary(select, key, &kept);
        if (failure)
            pgObjectsRaise(*failure);
        // These may differ from the bytes passed in, so the caller has to go on with the returned
        // ones.
        if (!kept.rows.isEmpty())
            co_return kept.value(0, 0);
        // Removed in between: try again.
    }
    // Reached after three rounds in which the insert met an existing row that was gone by the time
    // of the select.
    pgObjectsFail(QStringLiteral("unknown"),
                  QStringLiteral("Il documento è cambiato durante il salvataggio: riprova."));
}

} // namespace

PgObjectStorage::PgObjectStorage(ConnectionSource connection) : d(std::make_shared<Impl>())
{
    d->source = std::move(connection);
}

// The lambda holds its own shared_ptr, so the connection lives at least as long as Impl.
PgObjectStorage::PgObjectStorage(std::shared_ptr<PgConnection> connection)
    : PgObjectStorage(ConnectionSource([connection] { return connection; }))
{
}

// A running coroutine has its own shared_ptr to Impl, so destroying this object does not pull the
// state from under it.
PgObjectStorage::~PgObjectStorage() = default;

QCoro::Task<void> PgObjectStorage::upload(QString path, QByteArray bytes, QString contentType)
{
    return pgObjectsUpload(d, std::move(path), std::move(bytes), std::move(contentType));
}

QCoro::Task<QByteArray> PgObjectStorage::download(QString path)
{
    return pgObjectsDownload(d, std::move(path));
}

QCoro::Task<void> PgObjectStorage::remove(QString path)
{
    return pgObjectsRemove(d, std::move(path));
}

// Replaces an existing file, with an empty content type. A uid other than the account's ends as
// permission-denied in pgObjectsOwned.
QCoro::Task<void> PgObjectStorage::put(QString uid, QString path, QByteArray bytes)
{
    return pgObjectsUpload(d, pgObjectsBackendPath(uid, path), std::move(bytes), QString());
}

QCoro::Task<std::optional<QByteArray>> PgObjectStorage::get(QString uid, QString path)
{
    return pgObjectsRead(d, pgObjectsBackendPath(uid, path));
}

QCoro::Task<QByteArray> PgObjectStorage::putIfAbsent(QString uid, QString path, QByteArray bytes)
{
    return pgObjectsPutIfAbsent(d, pgObjectsBackendPath(uid, path), std::move(bytes));
}
