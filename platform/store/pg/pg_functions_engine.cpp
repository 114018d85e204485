/*
 * Answers function calls against a PostgreSQL server. Each call takes a connection from the source
 * callback, builds a fresh LocalFunctionsEngine around it and runs the request there. Names in the
 * table are registered on that engine as callables that send the request as one jsonb parameter
 * and turn the JSON reply back into a QVariant; other names are left to the engine itself. The
 * caller's uid is read from the server over the same connection. A failure reaches the caller as a
 * callable error, whether it came as an SQLSTATE or as an "error" object in the reply.
 */
#include "pg_functions_engine.h"

#include "pg_object_storage.h"
#include "pg_store_engine.h"

#include "../../functions/callable_args.h"
#include "../../settings.h"
#include "../../store/document_store.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Name -> the server function answering it. A fixed table: nothing the
// desktop sends ever becomes SQL text.
struct PgServerCallable {
    const char *name;
    // Takes the whole request as its single parameter $1 and answers one JSON value, since
    // pgFnOnServer binds one parameter and reads only row 0, column 0.
    const char *sql;
    // What the desktop adds to the server's answer, if anything.
    QVariant (*completa)(QVariant answer);
};

// The server keeps only the invitation's code; the links to it are this
// build's own.
QVariant pgFnLinkInvito(QVariant answer)
{
    // An answer that is not a map converts to an empty one, so it has no token and goes back
    // unchanged.
    QVariantMap m = answer.toMap();
    const QString code = m.value(QStringLiteral("token")).toString();
    if (code.isEmpty())
        return answer;
    m.insert(QStringLiteral("universalLink"), BuildSettings::inviteLinkBase() + code);
    m.insert(QStringLiteral("deepLink"), BuildSettings::inviteDeepLinkBase() + code);
    return m;
}

constexpr PgServerCallable kPgServerCallables[] = {
    {"assegnaCodiceCliente", "SELECT vt.fn_assegna_codice_cliente($1::jsonb)", nullptr},
    {"deleteMyAccount", "SELECT vt.fn_delete_my_account($1::jsonb)", nullptr},
    {"mintVantoroInvite", "SELECT vt.fn_mint_vantoro_invite($1::jsonb)", pgFnLinkInvito},
    {"claimVantoroInvite", "SELECT vt.fn_claim_vantoro_invite($1::jsonb)", nullptr},
    {"rimuoviCommercialista", "SELECT vt.fn_rimuovi_commercialista($1::jsonb)", nullptr},
};

// A statement's failure as a callable error.
[[noreturn]] void pgFnRaise(const PgFailure &f)
{
    // Only "internal" hides the server's wording: SQLSTATE and message go to the log and the
    // caller sees a bare INTERNAL. Other codes keep the message toException() gave them.
    const PlatformException e = PgConnection::toException(f);
    if (e.code() == QLatin1String("internal")) {
        qCWarning(lcBackend).noquote() << "server condiviso: errore" << f.sqlstate << f.message;
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    }
    callable::error(e.code(), e.message());
}

// JSON text of a request as it crossed the wire; empty for nothing.
QByteArray pgFnJson(const QVariant &request)
{
    if (!request.isValid() || request.isNull())
        return {};
    const QJsonValue v = QJsonValue::fromVariant(request);
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument holds only an object or an array, so a scalar is wrapped in an array and the
    // brackets are cut off again: 5 becomes [5], three bytes, and mid(1, 1) leaves 5.
    const QByteArray one = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return one.mid(1, one.size() - 2);
}

// The parameters are taken by value because the coroutine suspends on the query: its frame must
// own the connection and the SQL until the answer arrives.
QCoro::Task<QVariant> pgFnOnServer(std::shared_ptr<PgConnection> conn, QByteArray sql, QVariant request,
                                   QVariant (*completa)(QVariant))
{
    const QByteArray json = pgFnJson(request);
    // A missing request is sent as SQL NULL, because empty text is not valid jsonb and the cast
    // would fail.
    const QList<PgParam> params{json.isEmpty() ? PgParam::null() : PgParam::utf8(json)};
    PgResult r;
    const std::optional<PgFailure> failure = co_await conn->tryExec(sql, params, &r);
    if (failure)
        pgFnRaise(*failure);
    // No row and SQL NULL both read as JSON null, a valid answer rather than an error.
    const QByteArray out = r.rows.isEmpty() || r.isNull(0, 0) ? QByteArray("null") : r.value(0, 0);
    QJsonParseError parsed;
    // The brackets let a scalar reply parse too: 7 is read as [7] and taken back out with at(0).
    const QJsonDocument doc = QJsonDocument::fromJson('[' + out + ']', &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isArray())
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    const QJsonValue answer = doc.array().at(0);
    // Expected failures come back as {"error": {"code", "message"}}.
    const QJsonObject error = answer.toObject().value(QStringLiteral("error")).toObject();
    // toObject() gives an empty object for anything else, so scalar replies, replies without
    // "error" and an empty "error" all count as success. An error without a code is reported as
    // "internal".
    if (!error.isEmpty())
        callable::error(error.value(QStringLiteral("code")).toString(QStringLiteral("internal")),
                        error.value(QStringLiteral("message")).toString());
    QVariant risposta = answer.toVariant();
    if (completa)
        risposta = completa(std::move(risposta));
    co_return risposta;
}

// The uid the server vouches for on this connection; none when nobody is
// signed in or the account was closed.
QCoro::Task<std::optional<QString>> pgFnServerUid(std::shared_ptr<PgConnection> conn)
{
    if (!conn)
        co_return std::nullopt;
    const QByteArray sql("SELECT vt.uid()");
    const QList<PgParam> none;
    PgResult r;
    const std::optional<PgFailure> failure = co_await conn->tryExec(sql, none, &r);
    // A deleted account's session keeps running without any right.
    if (failure && failure->sqlstate == "42501")
        co_return std::nullopt;
    // Other failures are raised, so a lost connection is not mistaken for nobody being signed in.
    if (failure)
        pgFnRaise(*failure);
    if (r.rows.isEmpty() || r.isNull(0, 0))
        co_return std::nullopt;
    co_return QString::fromUtf8(r.value(0, 0));
}

} // namespace

// What outlives a single call: the source asked for a connection each time, and the services
// copied as the starting point of each engine.
struct PgFunctionsEngine::Impl {
    ConnectionSource source;
    LocalBackendServices desktop;
};

namespace {

// One engine per call, holding that call's connection only while it runs:
// nothing stays open for an account that signed out meanwhile.
std::shared_ptr<LocalFunctionsEngine> pgFnEngineFor(const PgFunctionsEngine::Impl &d,
                                                    std::shared_ptr<PgConnection> conn)
{
    // Works on a copy, so the resets below leave the stored services intact for the next call.
    // Without a connection, adminStore and backendObjects stay null instead of falling back to the
    // desktop's own.
    LocalBackendServices s = d.desktop;
    s.authEngine.reset();
    s.authClient.reset();
    s.objects.reset();
    s.adminStore.reset();
    s.backendObjects.reset();
    s.cachesUnderUser = true;
    if (conn) {
        s.adminStore = std::make_shared<DocumentStore>(std::make_shared<PgStoreEngine>(conn));
        s.backendObjects = std::make_shared<PgObjectStorage>(conn);
    }
    // Asks the server whenever it is invoked, so the uid is not remembered between invocations.
    // The captured conn keeps the connection alive as long as the engine holds this function.
    s.callerUid = [conn]() { return pgFnServerUid(conn); };
    auto engine = std::make_shared<LocalFunctionsEngine>(std::move(s));
    for (const PgServerCallable &c : kPgServerCallables) {
        const QByteArray sql(c.sql);
        engine->registerCallable(QString::fromLatin1(c.name),
                                 [conn, sql, completa = c.completa](CallContext ctx, QVariant data) {
                                     // Must come before the query: pgFnOnServer needs a non-null
                                     // conn, and callerUid above yields no uid when there is none.
                                     ctx.requireUid();
                                     return pgFnOnServer(conn, sql, std::move(data), completa);
                                 });
    }
    return engine;
}

// Awaits instead of handing back the engine's task, so that this frame holds the engine until the
// answer is in; otherwise the last reference here would go as soon as the call returned.
QCoro::Task<QVariant> pgFnCall(std::shared_ptr<LocalFunctionsEngine> engine, QString region, QString name,
                               QVariant data, CallableOptions options)
{
    QVariant answer = co_await engine->call(std::move(region), std::move(name), std::move(data), options);
    co_return answer;
}

} // namespace

PgFunctionsEngine::PgFunctionsEngine(ConnectionSource connection, LocalBackendServices desktop)
    : d(std::make_shared<Impl>())
{
    d->source = std::move(connection);
    d->desktop = std::move(desktop);
}

PgFunctionsEngine::~PgFunctionsEngine() = default;

QCoro::Task<QVariant> PgFunctionsEngine::call(QString region, QString name, QVariant data, CallableOptions options)
{
    // Not a coroutine: the connection is chosen at the moment of the call, and a later change in
    // the source does not affect a request under way. The task returned works on its own copies
    // and does not refer back to this object.
    std::shared_ptr<PgConnection> conn = d->source ? d->source() : nullptr;
    return pgFnCall(pgFnEngineFor(*d, std::move(conn)), std::move(region), std::move(name), std::move(data), options);
}
