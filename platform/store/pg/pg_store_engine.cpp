#include "pg_store_engine.h"

#include "pg_json.h"

#include "../query_plan.h"
#include "../store_error.h"
#include "../store_paths.h"
#include "../store_values.h"
#include "../store_writes.h"
#include "platform/log_categorie.h"

#include "../../clock.h"
#include "../../spawn.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <coroutine>

#include <deque>
#include <exception>
#include <map>
#include <optional>

namespace {

constexpr int kPgCommitAttempts = 5;

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_pg_store_engine {
struct PgListener {
    bool isQuery = false;
    QString path;
    QuerySpec def;
    StoreEngine::Sink<DocumentSnapshot> docSink;
    StoreEngine::Sink<QuerySnapshot> querySink;
    bool delivered = false;
    QList<std::pair<QString, qint64>> seen; // what was last emitted: ids and versions
};
} // namespace detail_pg_store_engine
using detail_pg_store_engine::PgListener;

namespace {

QString pgParentOf(const QString &path)
{
    return store_paths::parentOf(path);
}

bool pgRetryable(const QByteArray &sqlstate)
{
    return sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "23505";
}

} // namespace

struct PgStoreEngine::Impl {
    std::shared_ptr<PgConnection> conn;
    std::map<quint64, std::shared_ptr<PgListener>> listeners;
    quint64 nextListener = 1;
    bool listening = false;
    bool refreshing = false;
    bool refreshAgain = false;
    int firstReads = 0; // listeners still waiting for their first value
    // One operation at a time on the connection: another's statements sent
    // while a commit's transaction is open would run inside it (reading its
    // uncommitted rows, or being rolled back with it). Waiters are woken in order.
    bool busyTurn = false;
    std::deque<QTimer *> turnWaiters;
    QSet<QByteArray> endedTransactions;
    // The channels this engine listens on, as the server named them: a
    // notice on any other is none of its business.
    QSet<QString> channels;
    int commitRetries = 0;
    QMetaObject::Connection notifications;
};

namespace {

// Resumes the waiting operation when its timer fires. Connected here rather
// than through qCoro: QTimer::timeout is a private signal, which QCoro's
// signal wait hands on as a null reference.
struct PgTurnAwaiter {
    QTimer *timer;
    QMetaObject::Connection connection;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        connection = QObject::connect(timer, &QTimer::timeout, timer, [h] { h.resume(); });
    }
    void await_resume() { QObject::disconnect(connection); }
};

// Waits for the operations started earlier to end.
QCoro::Task<void> pgTurn(std::shared_ptr<PgStoreEngine::Impl> d)
{
    if (!d->busyTurn) {
        d->busyTurn = true;
        co_return;
    }
    QTimer wake;
    wake.setSingleShot(true);
    d->turnWaiters.push_back(&wake);
    // A wait that is dropped leaves no timer behind in the queue.
    struct Leave {
        PgStoreEngine::Impl *d;
        QTimer *t;
        ~Leave() { std::erase(d->turnWaiters, t); }
    } leave{d.get(), &wake};
    PgTurnAwaiter turno{&wake, {}};
    co_await turno;
}

// Hands the turn to the next waiting operation.
struct PgTurnEnd {
    std::shared_ptr<PgStoreEngine::Impl> d;
    ~PgTurnEnd()
    {
        if (d->turnWaiters.empty()) {
            d->busyTurn = false;
            return;
        }
        QTimer *next = d->turnWaiters.front();
        d->turnWaiters.pop_front();
        next->start(0);
    }
};

QCoro::Task<StoredDocument> pgGet(std::shared_ptr<PgStoreEngine::Impl> d, QString path)
{
    store_paths::checkDocumentPath(path);
    const QString parent = pgParentOf(path);
    const QString name = store_paths::lastSegment(path);
    // The check sits in the select list of a row that always exists, so it
    // runs whether the document does or not (in FROM the planner drops it).
    const QByteArray sql("SELECT d.version, d.data, vt.check_read($1, $2) FROM (SELECT 1) one "
                         "LEFT JOIN vt.docs d ON d.parent = $1 AND d.name = $2");
    const QList<PgParam> params{PgParam::text(parent), PgParam::text(name)};
    co_await pgTurn(d);
    const PgTurnEnd turnEnd{d};
    const PgResult r = co_await d->conn->exec(sql, params);
    StoredDocument out;
    if (r.rows.isEmpty() || r.isNull(0, 0)) {
        out.snapshot = DocumentSnapshot(path, false, {});
        co_return out;
    }
    out.version = r.value(0, 0).toLongLong();
    out.snapshot = DocumentSnapshot(path, true, pg_json::decode(r.value(0, 1)));
    co_return out;
}

struct PgRow {
    QString id;
    qint64 version = 0;
    QVariantMap data;
};

QCoro::Task<QList<PgRow>> pgRun(std::shared_ptr<PgStoreEngine::Impl> d, QuerySpec def)
{
    if (!def.pathError.isEmpty())
        store_error::invalidArgument(def.pathError);
    const QueryPlan plan = QueryPlan::compile(def);
    const QByteArray checkSql("SELECT vt.check_read($1, NULL)");
    const QList<PgParam> checkParams{PgParam::text(plan.collectionPath)};
    co_await pgTurn(d);
    const PgTurnEnd turnEnd{d};
    co_await d->conn->exec(checkSql, checkParams);

    // Fixed fragments only; every value is a parameter.
    QList<PgParam> params{PgParam::text(plan.collectionPath)};
    QList<int> fieldParam;
    for (const QueryPlan::Field &f : plan.fields) {
        params.append(PgParam::textArray(pg_json::escapedSegments(f.segments)));
        fieldParam.append(int(params.size()));
    }
    const auto key = [&fieldParam](int field) {
        return QByteArray("vt.key(data, $") + QByteArray::number(fieldParam.at(field)) + "::text[])";
    };
    QByteArray sql("SELECT name, version, data FROM vt.docs WHERE parent = $1");
    for (qsizetype i = 0; i < plan.fields.size(); ++i)
        sql += " AND " + key(int(i)) + " IS NOT NULL";
    for (const QueryPlan::Bound &b : plan.bounds) {
        params.append(PgParam::bytes(b.low));
        sql += " AND " + key(b.field) + (b.lowInclusive ? " >= $" : " > $") + QByteArray::number(params.size());
        params.append(PgParam::bytes(b.high));
        sql += " AND " + key(b.field) + (b.highInclusive ? " <= $" : " < $") + QByteArray::number(params.size());
    }
    if (!plan.afterId.isEmpty()) {
        params.append(PgParam::text(QString::fromUtf8(plan.afterId)));
        // The column compares in byte order, as the ids are ordered below.
        sql += " AND name > $" + QByteArray::number(params.size());
    }
    sql += " ORDER BY ";
    for (qsizetype i = 0; i < plan.orders.size(); ++i) {
        const QueryPlan::Order &o = plan.orders.at(i);
        if (i)
            sql += ", ";
        sql += o.field < 0 ? QByteArray("name") : key(o.field);
        sql += o.descending ? " DESC" : " ASC";
    }
    params.append(plan.limit >= 0 ? PgParam::integer(plan.limit) : PgParam::null());
    sql += " LIMIT $" + QByteArray::number(params.size());

    const PgResult r = co_await d->conn->exec(sql, params);
    QList<PgRow> rows;
    rows.reserve(r.rows.size());
    for (qsizetype i = 0; i < r.rows.size(); ++i) {
        PgRow row{QString::fromUtf8(r.value(int(i), 0)), r.value(int(i), 1).toLongLong(),
                  pg_json::decode(r.value(int(i), 2))};
        rows.append(std::move(row));
    }
    co_return rows;
}

QCoro::Task<QuerySnapshot> pgQuery(std::shared_ptr<PgStoreEngine::Impl> d, QuerySpec def)
{
    const QString collection = def.collectionPath;
    const QList<PgRow> rows = co_await pgRun(d, def);
    QuerySnapshot out;
    for (const PgRow &row : rows)
        out.docs.append(DocumentSnapshot(collection + QLatin1Char('/') + row.id, true, row.data));
    co_return out;
}

// The server's own refusal of a write past a limit (a document over the size
// cap, an account over its quota) says which limit: its message is shown.
void pgRaiseLimit(const PgFailure &f)
{
    static const QString prefix = QStringLiteral("resource-exhausted: ");
    // The server names the document's internal path between « »: kept for
    // the log, left out of what the user reads.
    static const QRegularExpression path(QStringLiteral(" «[^»]*»"));
    if ((f.sqlstate == "53400" || f.sqlstate == "54000") && f.message.startsWith(prefix)) {
        qCInfo(lcServer).noquote() << "limite:" << f.message;
        store_error::raise(QStringLiteral("resource-exhausted"), f.message.mid(prefix.size()).trimmed().remove(path));
    }
}

struct PgTarget {
    QString parent;
    QString name;
    std::optional<QVariantMap> before;
    qint64 version = 0;
    std::optional<QVariantMap> after;
    bool touched = false;
};

// Whether a write holds a server timestamp: the merges are tried on an
// empty document with a clock that notes being asked.
bool pgNeedsServerTime(const QList<WriteOp> &writes)
{
    bool needs = false;
    const std::function<QDateTime()> probe = [&needs] {
        needs = true;
        return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    };
    for (const WriteOp &op : writes) {
        if (op.kind == WriteOp::Kind::Delete)
            continue;
        try {
            store_writes::apply(op, QVariantMap(), probe);
        } catch (...) {
            // The same failure comes again in the commit, where it counts.
        }
    }
    return needs;
}

// The first failure of a pipeline's steps, if any.
const PgFailure *pgFirstFailure(const QList<PgStep> &steps)
{
    for (const PgStep &step : steps)
        if (step.failure)
            return &*step.failure;
    return nullptr;
}

// A statement that writes rows and fails (42501, nothing committed) unless
// it hit exactly $last of them: a row missing after the rules' check passed
// means the access was lost meanwhile.
QByteArray pgCountedWrite(const QByteArray &write, int countParam)
{
    return "WITH w AS (" + write +
           " RETURNING 1) SELECT vt.deny('scrittura non riuscita') "
           "FROM (SELECT count(*) AS c FROM w) k WHERE k.c <> $" +
           QByteArray::number(countParam);
}

// Ends a failed attempt's open transaction.
QCoro::Task<void> pgRollback(std::shared_ptr<PgConnection> conn)
{
    PgResult ignored;
    co_await conn->tryExec(QByteArray("ROLLBACK"), QList<PgParam>(), &ignored);
}

// One attempt, in two round trips:
//  1. BEGIN; lock the accounts (tenants) touched, in one order for every
//     commit; check the reads; the written documents as they are now, row-
//     locked; the documents only read; the server time when needed.
//  2. here: the read versions checked and the merges applied; then the
//     rules for the writes, at most three writing statements and COMMIT.
// READ COMMITTED: each statement sees what was committed before it, and the
// tenant locks keep every other commit on the same accounts out until this
// one ends, so a version checked stays true (also for a document found
// absent), while commits of unrelated accounts never meet.
// Answers the failure to retry on, or nothing when committed; other
// failures are thrown after the rollback.
QCoro::Task<std::optional<PgFailure>> pgCommitOnce(std::shared_ptr<PgStoreEngine::Impl> d, QList<WriteOp> writes,
                                                   QList<ReadVersion> expected, bool needsTime)
{
    QStringList order;
    QHash<QString, PgTarget> targets;
    const auto add = [&](const QString &path) {
        if (targets.contains(path))
            return;
        order.append(path);
        targets.insert(path, PgTarget{pgParentOf(path), store_paths::lastSegment(path), {}, 0, {}, false});
    };
    for (const ReadVersion &rv : std::as_const(expected))
        add(rv.path);
    for (const WriteOp &op : std::as_const(writes))
        add(op.path);
    // Written documents are row-locked; documents only read are read
    // plainly: FOR UPDATE takes the UPDATE rules, which would hide a
    // readable but unwritable one (app_config). The tenant locks keep them.
    QSet<QString> written;
    for (const WriteOp &op : std::as_const(writes))
        written.insert(op.path);
    QStringList allParents, allNames, parents, names, readParents, readNames, checkParents, checkNames;
    for (const QString &p : std::as_const(order)) {
        allParents.append(targets[p].parent);
        allNames.append(targets[p].name);
        (written.contains(p) ? parents : readParents).append(targets[p].parent);
        (written.contains(p) ? names : readNames).append(targets[p].name);
    }
    for (const ReadVersion &rv : std::as_const(expected)) {
        checkParents.append(pgParentOf(rv.path));
        checkNames.append(store_paths::lastSegment(rv.path));
    }

    QList<PgStatement> first{
        {QByteArray("BEGIN ISOLATION LEVEL READ COMMITTED"), {}},
        // A commit stuck behind another desktop's (one whose link died with
        // its transaction open) gives up before the request deadline.
        {QByteArray("SET LOCAL lock_timeout = '15s'"), {}},
        {QByteArray("SELECT vt.lock_commit($1::text[], $2::text[])"),
         {PgParam::textArray(allParents), PgParam::textArray(allNames)}},
    };
    int lockStep = -1, readStep = -1, timeStep = -1;
    if (!expected.isEmpty()) {
        first.append({QByteArray("SELECT vt.check_read(u.p, u.n) FROM unnest($1::text[], $2::text[]) u(p, n)"),
                      {PgParam::textArray(checkParents), PgParam::textArray(checkNames)}});
    }
    if (!parents.isEmpty()) {
        lockStep = int(first.size());
        first.append({QByteArray("SELECT parent, name, version, data FROM vt.docs WHERE (parent, name) IN "
                                 "(SELECT * FROM unnest($1::text[], $2::text[])) FOR UPDATE"),
                      {PgParam::textArray(parents), PgParam::textArray(names)}});
    }
    if (!readParents.isEmpty()) {
        readStep = int(first.size());
        first.append({QByteArray("SELECT parent, name, version, data FROM vt.docs WHERE (parent, name) IN "
                                 "(SELECT * FROM unnest($1::text[], $2::text[]))"),
                      {PgParam::textArray(readParents), PgParam::textArray(readNames)}});
    }
    if (needsTime) {
        timeStep = int(first.size());
        first.append({QByteArray("SELECT vt.commit_time()"), {}});
    }

    const QList<PgStep> read = co_await d->conn->pipeline(first);
    if (const PgFailure *f = pgFirstFailure(read)) {
        const PgFailure failure = *f;
        if (!failure.sqlstate.startsWith("08"))
            co_await pgRollback(d->conn);
        if (pgRetryable(failure.sqlstate))
            co_return failure;
        throw PgConnection::toException(failure);
    }

    std::exception_ptr failure;
    std::optional<PgStatement> checkFirst;
    QList<PgStatement> second;
    try {
        for (int step : {lockStep, readStep}) {
            if (step < 0)
                continue;
            const PgResult &rows = read.at(step).result;
            for (qsizetype i = 0; i < rows.rows.size(); ++i) {
                const QString path = QString::fromUtf8(rows.value(int(i), 0)) + QLatin1Char('/') +
                                     QString::fromUtf8(rows.value(int(i), 1));
                PgTarget &t = targets[path];
                t.version = rows.value(int(i), 2).toLongLong();
                t.before = pg_json::decode(rows.value(int(i), 3));
                t.after = t.before;
            }
        }
        for (const ReadVersion &rv : std::as_const(expected)) {
            if (targets[rv.path].version != rv.version)
                store_error::raise(QStringLiteral("aborted"),
                                   QStringLiteral("Un documento letto dalla transazione è cambiato."));
        }
        // The rules for what is about to happen, before any row is touched.
        QStringList writeParents, writeNames, ops;
        for (const WriteOp &op : std::as_const(writes)) {
            const PgTarget &t = targets[op.path];
            writeParents.append(t.parent);
            writeNames.append(t.name);
            ops.append(op.kind == WriteOp::Kind::Delete ? QStringLiteral("DELETE")
                       : t.before                       ? QStringLiteral("UPDATE")
                                                        : QStringLiteral("INSERT"));
        }
        const qint64 serverMs = timeStep >= 0 ? read.at(timeStep).result.value(0, 0).toLongLong() : 0;
        const std::function<QDateTime()> commitTime = [serverMs] {
            return store_values::timestampFromMicros(serverMs * 1000);
        };
        try {
            for (const WriteOp &op : std::as_const(writes)) {
                PgTarget &t = targets[op.path];
                t.after = store_writes::apply(op, t.after, commitTime);
                t.touched = true;
            }
        } catch (...) {
            // The rules speak first, as when they ran before the merges: an
            // update of a document hidden by them is "permission-denied",
            // not "not-found". Checked here only on this rare path.
            checkFirst = PgStatement{
                QByteArray("SELECT vt.check_write($1::text[], $2::text[], $3::text[])"),
                {PgParam::textArray(writeParents), PgParam::textArray(writeNames), PgParam::textArray(ops)}};
            throw;
        }
        // Every change of the commit in at most three statements, whatever
        // its size: the rows as parameter arrays, unnested on the server.
        QStringList delParents, delNames, insParents, insNames, insData, updParents, updNames, updData;
        for (const QString &path : std::as_const(order)) {
            const PgTarget &t = targets[path];
            if (!t.touched || t.after == t.before)
                continue;
            if (!t.after) {
                delParents.append(t.parent);
                delNames.append(t.name);
            } else if (!t.before) {
                insParents.append(t.parent);
                insNames.append(t.name);
                insData.append(QString::fromUtf8(pg_json::encode(*t.after)));
            } else {
                updParents.append(t.parent);
                updNames.append(t.name);
                updData.append(QString::fromUtf8(pg_json::encode(*t.after)));
            }
        }
        if (!writes.isEmpty())
            second.append(
                {QByteArray("SELECT vt.check_write($1::text[], $2::text[], $3::text[])"),
                 {PgParam::textArray(writeParents), PgParam::textArray(writeNames), PgParam::textArray(ops)}});
        if (!delParents.isEmpty())
            second.append(
                {pgCountedWrite("DELETE FROM vt.docs d USING unnest($1::text[], $2::text[]) u(p, n) "
                                "WHERE d.parent = u.p AND d.name = u.n",
                                3),
                 {PgParam::textArray(delParents), PgParam::textArray(delNames), PgParam::integer(delParents.size())}});
        if (!updParents.isEmpty())
            second.append({pgCountedWrite("UPDATE vt.docs d SET data = u.j::jsonb "
                                          "FROM unnest($1::text[], $2::text[], $3::text[]) u(p, n, j) "
                                          "WHERE d.parent = u.p AND d.name = u.n",
                                          4),
                           {PgParam::textArray(updParents), PgParam::textArray(updNames), PgParam::textArray(updData),
                            PgParam::integer(updParents.size())}});
        if (!insParents.isEmpty())
            second.append({pgCountedWrite("INSERT INTO vt.docs (parent, name, data) SELECT u.p, u.n, u.j::jsonb "
                                          "FROM unnest($1::text[], $2::text[], $3::text[]) u(p, n, j)",
                                          4),
                           {PgParam::textArray(insParents), PgParam::textArray(insNames), PgParam::textArray(insData),
                            PgParam::integer(insParents.size())}});
        second.append({QByteArray("COMMIT"), {}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (checkFirst) {
            PgResult ignored;
            const std::optional<PgFailure> refused =
                co_await d->conn->tryExec(checkFirst->sql, checkFirst->params, &ignored);
            if (refused && !refused->sqlstate.startsWith("08"))
                failure = std::make_exception_ptr(PgConnection::toException(*refused));
        }
        co_await pgRollback(d->conn);
        std::rethrow_exception(failure);
    }

    const QList<PgStep> wrote = co_await d->conn->pipeline(second);
    const PgFailure *f = pgFirstFailure(wrote);
    if (!f)
        co_return std::nullopt;
    const PgFailure writeFailure = *f;
    // A failed statement leaves the transaction open (the COMMIT skipped); a
    // failed COMMIT has ended it already, and the ROLLBACK only warns.
    if (!writeFailure.sqlstate.startsWith("08"))
        co_await pgRollback(d->conn);
    if (pgRetryable(writeFailure.sqlstate))
        co_return writeFailure;
    pgRaiseLimit(writeFailure);
    throw PgConnection::toException(writeFailure);
}

QCoro::Task<void> pgCommit(std::shared_ptr<PgStoreEngine::Impl> d, QList<WriteOp> writes, QList<ReadVersion> expected)
{
    for (WriteOp &op : writes) {
        if (!op.pathError.isEmpty())
            store_error::invalidArgument(op.pathError);
        store_writes::prepare(op);
    }
    for (const ReadVersion &rv : std::as_const(expected))
        store_paths::checkDocumentPath(rv.path);
    if (writes.isEmpty() && expected.isEmpty())
        co_return;
    const bool needsTime = pgNeedsServerTime(writes);
    co_await pgTurn(d);
    const PgTurnEnd turnEnd{d};
    for (int attempt = 1; attempt <= kPgCommitAttempts; ++attempt) {
        const std::optional<PgFailure> retry = co_await pgCommitOnce(d, writes, expected, needsTime);
        if (!retry)
            co_return;
        ++d->commitRetries;
        // Two desktops that met start again at different moments.
        if (attempt < kPgCommitAttempts)
            co_await Clock::delay(QRandomGenerator::global()->bounded(5 * attempt, 25 * attempt));
    }
    store_error::raise(QStringLiteral("aborted"),
                       QStringLiteral("Un altro dispositivo ha modificato gli stessi dati: riprova."));
}

QCoro::Task<QStringList> pgCollectionsUnder(std::shared_ptr<PgStoreEngine::Impl> d, QString documentPath)
{
    store_paths::checkDocumentPath(documentPath);
    const QByteArray checkSql("SELECT vt.check_read($1, $2)");
    const QList<PgParam> checkParams{PgParam::text(pgParentOf(documentPath)),
                                     PgParam::text(store_paths::lastSegment(documentPath))};
    co_await pgTurn(d);
    const PgTurnEnd turnEnd{d};
    co_await d->conn->exec(checkSql, checkParams);
    const QByteArray sql("SELECT DISTINCT parent FROM vt.docs WHERE starts_with(parent, $1) ORDER BY parent");
    const QList<PgParam> params{PgParam::text(documentPath + QLatin1Char('/'))};
    const PgResult r = co_await d->conn->exec(sql, params);
    QStringList out;
    for (qsizetype i = 0; i < r.rows.size(); ++i)
        out.append(QString::fromUtf8(r.value(int(i), 0)));
    co_return out;
}

// Reads one listener again and emits when what it shows changed.
QCoro::Task<void> pgRefreshOne(std::shared_ptr<PgStoreEngine::Impl> d, quint64 id, std::shared_ptr<PgListener> l)
{
    try {
        if (l->isQuery) {
            const QList<PgRow> rows = co_await pgRun(d, l->def);
            QList<std::pair<QString, qint64>> seen;
            QuerySnapshot snap;
            for (const PgRow &row : rows) {
                seen.append({row.id, row.version});
                snap.docs.append(DocumentSnapshot(l->def.collectionPath + QLatin1Char('/') + row.id, true, row.data));
            }
            if (!d->listeners.count(id) || (l->delivered && seen == l->seen))
                co_return;
            l->delivered = true;
            l->seen = seen;
            l->querySink->add(snap);
        } else {
            const StoredDocument doc = co_await pgGet(d, l->path);
            const QList<std::pair<QString, qint64>> seen{{QString(), doc.version}};
            if (!d->listeners.count(id) || (l->delivered && seen == l->seen))
                co_return;
            l->delivered = true;
            l->seen = seen;
            l->docSink->add(doc.snapshot);
        }
    } catch (...) {
        if (d->listeners.erase(id)) {
            if (l->isQuery)
                l->querySink->fail(std::current_exception());
            else
                l->docSink->fail(std::current_exception());
        }
    }
}

QCoro::Task<void> pgRefreshAll(std::shared_ptr<PgStoreEngine::Impl> d)
{
    if (d->refreshing) {
        d->refreshAgain = true;
        co_return;
    }
    d->refreshing = true;
    do {
        d->refreshAgain = false;
        std::vector<std::pair<quint64, std::shared_ptr<PgListener>>> all(d->listeners.begin(), d->listeners.end());
        for (auto &[id, l] : all) {
            if (d->listeners.count(id))
                co_await pgRefreshOne(d, id, l);
        }
    } while (d->refreshAgain);
    d->refreshing = false;
}

QCoro::Task<void> pgListen(std::shared_ptr<PgStoreEngine::Impl> d)
{
    if (d->listening)
        co_return;
    d->listening = true;
    const QByteArray sql("SELECT channel FROM vt.my_channels()");
    const QList<PgParam> noParams;
    co_await pgTurn(d);
    const PgTurnEnd turnEnd{d};
    const PgResult r = co_await d->conn->exec(sql, noParams);
    for (qsizetype i = 0; i < r.rows.size(); ++i) {
        // LISTEN takes no parameter: the channel comes from the server and is quoted.
        const QString channel = QString::fromUtf8(r.value(int(i), 0));
        const QByteArray listenSql = "LISTEN " + d->conn->quoteIdentifier(channel);
        co_await d->conn->exec(listenSql, noParams);
        d->channels.insert(channel);
    }
    // Idle while listening: a link frozen meanwhile is noticed all the same.
    d->conn->setIdleCheck(PgConnection::kDefaultIdleCheckMs);
}

QCoro::Task<void> pgCheckSchema(std::shared_ptr<PgConnection> conn)
{
    PgResult r;
    const QByteArray sql("SELECT vt.schema_version()");
    const QList<PgParam> noParams;
    const std::optional<PgFailure> failed = co_await conn->tryExec(sql, noParams, &r);
    // A server past the version this desktop needs is accepted: migrations
    // only add to the schema, and what a newer one refuses it refuses itself.
    if (failed || r.rows.isEmpty() || r.value(0, 0).toInt() < PgStoreEngine::kSchemaVersion) {
        if (failed && failed->sqlstate.startsWith("08"))
            throw PgConnection::toException(*failed);
        const QString found = failed || r.rows.isEmpty()
                                  ? QStringLiteral("Il server condiviso non ha la versione dei dati di Vantoro")
                                  : QStringLiteral("Il server condiviso ha la versione dei dati %1")
                                        .arg(QString::fromUtf8(r.value(0, 0)));
        store_error::raise(QStringLiteral("failed-precondition"),
                           found + QStringLiteral(", questa versione di Vantoro richiede almeno la %1: chiedi "
                                                  "all'amministratore di aggiornare il server (rilanciando "
                                                  "vantoro-server-setup.sh).")
                                       .arg(PgStoreEngine::kSchemaVersion));
    }
    // The oldest desktop the server still serves (a server that says
    // nothing serves every one).
    if (r.value(0, 0).toInt() < PgStoreEngine::kDesktopMinSince)
        co_return;
    PgResult m;
    const QByteArray minSql("SELECT vt.desktop_min_version()");
    const std::optional<PgFailure> minFailed = co_await conn->tryExec(minSql, noParams, &m);
    if (minFailed)
        throw PgConnection::toException(*minFailed);
    if (!m.rows.isEmpty() && m.value(0, 0).toInt() > PgStoreEngine::kSchemaVersion)
        store_error::raise(QStringLiteral("failed-precondition"),
                           QStringLiteral("Il server condiviso è stato aggiornato e non accetta più questa versione di "
                                          "Vantoro: aggiorna Vantoro su questo computer."));
}

QCoro::Task<void> pgStart(std::shared_ptr<PgStoreEngine::Impl> d)
{
    co_await pgCheckSchema(d->conn);
    co_await pgListen(d);
}

// The first value of a new listener, once the channels are heard.
QCoro::Task<void> pgFirst(std::shared_ptr<PgStoreEngine::Impl> d, quint64 id, std::shared_ptr<PgListener> l)
{
    ++d->firstReads;
    struct Done {
        PgStoreEngine::Impl *d;
        ~Done() { --d->firstReads; }
    } done{d.get()};
    try {
        co_await pgListen(d);
    } catch (...) {
        if (d->listeners.erase(id)) {
            if (l->isQuery)
                l->querySink->fail(std::current_exception());
            else
                l->docSink->fail(std::current_exception());
        }
        co_return;
    }
    co_await pgRefreshOne(d, id, l);
}

} // namespace

PgStoreEngine::PgStoreEngine(std::shared_ptr<PgConnection> connection) : d(std::make_shared<Impl>())
{
    d->conn = std::move(connection);
    std::weak_ptr<Impl> weak = d;
    d->notifications = QObject::connect(d->conn.get(), &PgConnection::notified, d->conn.get(),
                                        [weak](const QString &channel, const QByteArray &payload) {
                                            auto self = weak.lock();
                                            if (!self || !self->channels.contains(channel))
                                                return;
                                            // Payloads carry no data: only the end of a transaction matters here,
                                            // once per transaction whatever the number of channels.
                                            const QJsonObject o = QJsonDocument::fromJson(payload).object();
                                            if (!o.value(QStringLiteral("end")).toBool())
                                                return;
                                            const QByteArray xid = o.value(QStringLiteral("x")).toString().toUtf8();
                                            if (self->endedTransactions.contains(xid))
                                                return;
                                            if (self->endedTransactions.size() > 1000)
                                                self->endedTransactions.clear();
                                            self->endedTransactions.insert(xid);
                                            spawn(pgRefreshAll(self), lcServer(), QStringLiteral("aggiornamento:"));
                                        });
    QObject::connect(d->conn.get(), &PgConnection::lost, d->conn.get(), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        auto all = std::exchange(self->listeners, {});
        for (auto &[id, l] : all) {
            const auto e = std::make_exception_ptr(PgConnection::toException(PgFailure{QByteArray("08006"), {}}));
            if (l->isQuery)
                l->querySink->fail(e);
            else
                l->docSink->fail(e);
        }
    });
}

PgStoreEngine::~PgStoreEngine()
{
    QObject::disconnect(d->notifications);
    for (auto &[id, l] : std::exchange(d->listeners, {})) {
        if (l->isQuery)
            l->querySink->close();
        else
            l->docSink->close();
    }
}

void PgStoreEngine::close()
{
    for (auto &[id, l] : std::exchange(d->listeners, {})) {
        if (l->isQuery)
            l->querySink->close();
        else
            l->docSink->close();
    }
    d->conn->close();
}

QCoro::Task<void> PgStoreEngine::start()
{
    return pgStart(d);
}

QCoro::Task<void> PgStoreEngine::checkSchema(std::shared_ptr<PgConnection> connection)
{
    return pgCheckSchema(std::move(connection));
}

QCoro::Task<StoredDocument> PgStoreEngine::get(QString path)
{
    return pgGet(d, std::move(path));
}

QCoro::Task<QuerySnapshot> PgStoreEngine::query(QuerySpec def)
{
    return pgQuery(d, std::move(def));
}

QCoro::Task<void> PgStoreEngine::commit(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    return pgCommit(d, std::move(writes), std::move(expected));
}

qsizetype PgStoreEngine::storedBytes(const QVariantMap &data) const
{
    return pg_json::textBytes(data);
}

QCoro::Task<QStringList> PgStoreEngine::collectionsUnder(QString documentPath)
{
    return pgCollectionsUnder(d, std::move(documentPath));
}

StoreEngine::Canceller PgStoreEngine::listenDocument(QString path, Sink<DocumentSnapshot> sink)
{
    auto l = std::make_shared<PgListener>();
    l->path = std::move(path);
    l->docSink = std::move(sink);
    const quint64 id = d->nextListener++;
    d->listeners.emplace(id, l);
    spawn(pgFirst(d, id, l), lcServer(), QStringLiteral("ascolto:"));
    std::weak_ptr<Impl> weak = d;
    return [weak, id] {
        if (auto self = weak.lock())
            self->listeners.erase(id);
    };
}

StoreEngine::Canceller PgStoreEngine::listenQuery(QuerySpec def, Sink<QuerySnapshot> sink)
{
    auto l = std::make_shared<PgListener>();
    l->isQuery = true;
    l->def = std::move(def);
    l->querySink = std::move(sink);
    const quint64 id = d->nextListener++;
    d->listeners.emplace(id, l);
    spawn(pgFirst(d, id, l), lcServer(), QStringLiteral("ascolto:"));
    std::weak_ptr<Impl> weak = d;
    return [weak, id] {
        if (auto self = weak.lock())
            self->listeners.erase(id);
    };
}

std::shared_ptr<PgConnection> PgStoreEngine::connection() const
{
    return d->conn;
}

int PgStoreEngine::listenerCount() const
{
    return int(d->listeners.size());
}

bool PgStoreEngine::busy() const
{
    return d->refreshing || d->firstReads > 0;
}

int PgStoreEngine::commitRetries() const
{
    return d->commitRetries;
}
