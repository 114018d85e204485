#include "pg_connection.h"

#include "../store_error.h"
#include "platform/log_categorie.h"

#include "../../clock.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>

#include <chrono>

#include <QCoro/QCoroSignal>

#include <libpq-fe.h>
#include <poll.h>

// Signals the end of one statement to the coroutine awaiting it.
class PgPendingSignal : public QObject {
    Q_OBJECT
signals:
    void done();
};

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_pg_connection {
struct PgPending {
    QByteArray sql;
    QList<PgParam> params;
    PgResult result;
    std::optional<PgFailure> failure;
    int resultFormat = 0; // 1: binary
    bool finished = false;
    // A pipeline: its statements and their steps, the one being read.
    bool pipelined = false;
    QList<PgStatement> statements;
    QList<PgStep> steps;
    qsizetype reading = 0;
    PgPendingSignal signal;
};
} // namespace detail_pg_connection
using detail_pg_connection::PgPending;

namespace {

// The server's pg_hba.conf has no line for this computer.
const QString kPgRifiutaComputer =
    QStringLiteral("Il server condiviso non accetta collegamenti da questo computer: chiedi all'amministratore del "
                   "server di abilitarlo.");

QString pgServerSilentText()
{
    return QStringLiteral("Il server condiviso non risponde. Controlla l'indirizzo e la rete, poi riprova.");
}

// The rows or the row count of one result, into out.
void pgTakeRows(PGresult *r, PgResult &out)
{
    if (PQresultStatus(r) == PGRES_COMMAND_OK) {
        out.affected = QByteArray(PQcmdTuples(r)).toLongLong();
        return;
    }
    const int rows = PQntuples(r);
    const int cols = PQnfields(r);
    out.rows.reserve(out.rows.size() + rows);
    for (int i = 0; i < rows; ++i) {
        QList<std::optional<QByteArray>> row;
        row.reserve(cols);
        for (int j = 0; j < cols; ++j) {
            if (PQgetisnull(r, i, j))
                row.append(std::nullopt);
            else
                row.append(QByteArray(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
        }
        out.rows.append(std::move(row));
    }
}

PgFailure pgFailureOf(PGresult *r)
{
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return PgFailure{QByteArray(state ? state : ""), QString::fromUtf8(primary ? primary : "")};
}

QString pgConnectionLostText()
{
    return QStringLiteral("Il collegamento al server condiviso si è interrotto. Controlla la rete e riprova.");
}

} // namespace

PgParam PgParam::textArray(const QStringList &items)
{
    QByteArray out("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (char c : items.at(i).toUtf8()) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return PgParam{out, false};
}

struct PgConnection::Impl {
    PGconn *conn = nullptr;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    std::deque<std::shared_ptr<PgPending>> queue;
    std::shared_ptr<PgPending> current;
    // The request deadline: the last time the server was heard (or the
    // current request sent), and the one timer that checks it.
    qint64 deadlineMs = PgConnection::kDefaultRequestDeadlineMs;
    QDateTime heardAt;
    Clock::TimerId deadlineTimer = 0;
    const Clock *deadlineClock = nullptr; // ids are per clock: a test may swap it
    // The question asked while idle, and its timer.
    qint64 idleCheckMs = 0;
    Clock::TimerId idleTimer = 0;
    const Clock *idleClock = nullptr;
};

PgConnection::PgConnection(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
    const int fd = PQsocket(d->conn);
    d->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    d->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    d->writable->setEnabled(false);
    connect(d->readable.get(), &QSocketNotifier::activated, this, &PgConnection::onReadable);
    connect(d->writable.get(), &QSocketNotifier::activated, this, &PgConnection::onWritable);
}

PgConnection::~PgConnection()
{
    if (d->deadlineTimer && d->deadlineClock == &Clock::instance())
        Clock::instance().cancel(d->deadlineTimer);
    if (d->idleTimer && d->idleClock == &Clock::instance())
        Clock::instance().cancel(d->idleTimer);
    close();
}

namespace detail_pg_connection {
// The keywords as libpq takes them, UTF-8 always. A TCP link is watched by
// keepalives (a silent peer is given up after about a minute) unless the
// caller says otherwise; libpq ignores them on a unix socket.
struct PgConnectParams {
    std::vector<const char *> keys;
    std::vector<const char *> values;
    QByteArray role;
    explicit PgConnectParams(const QList<std::pair<QByteArray, QByteArray>> &params)
    {
        static const std::pair<const char *, const char *> watch[] = {
            {"keepalives", "1"},       {"keepalives_idle", "30"},     {"keepalives_interval", "10"},
            {"keepalives_count", "3"}, {"tcp_user_timeout", "60000"},
        };
        QSet<QByteArray> given;
        for (const auto &[k, v] : params) {
            keys.push_back(k.constData());
            values.push_back(v.constData());
            given.insert(k);
            if (k == "user")
                role = v;
        }
        for (const auto &[k, v] : watch) {
            if (given.contains(QByteArray(k)))
                continue;
            keys.push_back(k);
            values.push_back(v);
        }
        keys.push_back("client_encoding");
        values.push_back("UTF8");
        // What the app's reads and commits rely on, set by the session
        // itself: a role's own settings (ALTER ROLE ... SET, which the
        // server's watchdog takes away) would otherwise follow it.
        if (!given.contains("options")) {
            keys.push_back("options");
            values.push_back("-c default_transaction_read_only=off -c default_transaction_isolation=read\\ committed "
                             "-c default_transaction_deferrable=off -c row_security=on -c bytea_output=hex "
                             "-c extra_float_digits=1 -c DateStyle=ISO,MDY -c IntervalStyle=postgres "
                             "-c standard_conforming_strings=on -c exit_on_error=off -c idle_session_timeout=0");
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
};
} // namespace detail_pg_connection
using detail_pg_connection::PgConnectParams;

namespace {

// Frees a connection that failed and throws what its failure means.
[[noreturn]] void pgConnectFailed(PGconn *conn, const QByteArray &role)
{
    if (!conn)
        store_error::raise(QStringLiteral("resource-exhausted"), QStringLiteral("Memoria esaurita."));
    const QString detail = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    PQfinish(conn);
    qCWarning(lcServer).noquote() << detail;
    throw PgConnection::connectRefusal(PgConnection::refusalState(detail), detail, QString::fromUtf8(role));
}

// Starts a connection whose refusal will carry the server's SQLSTATE.
PGconn *pgStartConnecting(const PgConnectParams &p)
{
    PGconn *conn = PQconnectStartParams(p.keys.data(), p.values.data(), 0);
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        pgConnectFailed(conn, p.role);
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    return conn;
}

} // namespace

QByteArray PgConnection::refusalState(const QString &detail)
{
    // "<severity>:  <SQLSTATE>: <text>", severity possibly translated; the
    // last one wins (the last address tried).
    static const QRegularExpression state(QStringLiteral("\\w+:  ([0-9A-Z]{5}): "));
    QByteArray found;
    for (auto it = state.globalMatch(detail); it.hasNext();)
        found = it.next().captured(1).toLatin1();
    return found;
}

QString PgConnection::computerRefusedText()
{
    return kPgRifiutaComputer;
}

PlatformException PgConnection::connectRefusal(const QByteArray &sqlstate, const QString &detail, const QString &role)
{
    // A wrong password and an unknown account read the same.
    if (sqlstate == "28P01")
        return store_error::make(QStringLiteral("invalid-credential"),
                                 QStringLiteral("Email o password non corretti."));
    if (sqlstate == "28000") {
        // No line of the server's pg_hba.conf lets this computer in (the
        // file's name stays in every language): no wrong password, and the
        // server's administrator alone can change it.
        if (detail.contains(QLatin1String("pg_hba.conf")))
            return store_error::make(QStringLiteral("unavailable"), kPgRifiutaComputer);
        // A closed account: the server says so only after the right password.
        return store_error::make(QStringLiteral("user-disabled"), QStringLiteral("Questo account è stato eliminato."));
    }
    if (sqlstate == "53300") {
        // The role's own limit names the role; the server's (max_connections) does not.
        // The sign-up role's limit is the server's too: every desktop shares it.
        if (!role.isEmpty() && !role.startsWith(QLatin1String("vt_anon")) &&
            detail.contains(QLatin1Char('"') + role + QLatin1Char('"')))
            return store_error::make(QStringLiteral("resource-exhausted"),
                                     QStringLiteral("Troppi collegamenti aperti per questo account: riprova fra poco"));
        return store_error::make(QStringLiteral("resource-exhausted"),
                                 QStringLiteral("Il server condiviso ha troppi collegamenti aperti: riprova fra poco"));
    }
    if (sqlstate.startsWith("53"))
        return store_error::make(QStringLiteral("resource-exhausted"),
                                 QStringLiteral("Il server condiviso ha esaurito le risorse: riprova più tardi."));
    if (sqlstate == "57P03")
        return store_error::make(QStringLiteral("unavailable"),
                                 QStringLiteral("Il server condiviso si sta avviando o fermando: riprova fra poco."));
    if (sqlstate == "3D000")
        return store_error::make(
            QStringLiteral("unavailable"),
            QStringLiteral("Il database indicato non esiste sul server condiviso: controlla le impostazioni."));
    return store_error::make(QStringLiteral("unavailable"), pgServerSilentText());
}

std::shared_ptr<PgConnection> PgConnection::open(const QList<std::pair<QByteArray, QByteArray>> &params)
{
    const PgConnectParams p(params);
    PGconn *conn = pgStartConnecting(p);
    // Blocking: each step waits on the socket as libpq asks.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            pgConnectFailed(conn, p.role);
        pollfd fd{PQsocket(conn), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&fd, 1, 15000) <= 0) {
            PQfinish(conn);
            store_error::raise(QStringLiteral("unavailable"), pgServerSilentText());
        }
        status = PQconnectPoll(conn);
    }
    PQsetnonblocking(conn, 1);
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    return std::shared_ptr<PgConnection>(new PgConnection(std::move(impl)));
}

QCoro::Task<std::shared_ptr<PgConnection>> PgConnection::connectTo(QList<std::pair<QByteArray, QByteArray>> params,
                                                                   int timeoutMs)
{
    const PgConnectParams p(params);
    PGconn *conn = pgStartConnecting(p);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            pgConnectFailed(conn, p.role);
        // The socket may change between steps (another address tried).
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        QSocketNotifier notifier(PQsocket(conn),
                                 status == PGRES_POLLING_READING ? QSocketNotifier::Read : QSocketNotifier::Write);
        // Awaited through a plain signal: QCoro would bind the notifier's
        // private-signal tag to a null reference.
        PgPendingSignal pronto;
        QObject::connect(&notifier, &QSocketNotifier::activated, &pronto, &PgPendingSignal::done);
        const auto ready =
            co_await qCoro(&pronto, &PgPendingSignal::done, std::max(left, std::chrono::milliseconds(1)));
        if (!ready) {
            PQfinish(conn);
            store_error::raise(QStringLiteral("unavailable"), pgServerSilentText());
        }
        status = PQconnectPoll(conn);
    }
    PQsetnonblocking(conn, 1);
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    co_return std::shared_ptr<PgConnection>(new PgConnection(std::move(impl)));
}

void PgConnection::setRequestDeadline(qint64 ms)
{
    d->deadlineMs = ms;
}

bool PgConnection::isOpen() const
{
    return d->conn != nullptr;
}

void PgConnection::close()
{
    if (!d->conn)
        return;
    d->readable.reset();
    d->writable.reset();
    PQfinish(d->conn);
    d->conn = nullptr;
    fail(pgConnectionLostText());
}

QString PgConnection::database() const
{
    return d->conn ? QString::fromUtf8(PQdb(d->conn)) : QString();
}

QByteArray PgConnection::scramVerifier(const QString &password, const QString &role) const
{
    if (!d->conn)
        return {};
    const QByteArray pw = password.toUtf8();
    const QByteArray user = role.toUtf8();
    char *v = PQencryptPasswordConn(d->conn, pw.constData(), user.constData(), "scram-sha-256");
    if (!v)
        return {};
    QByteArray out(v);
    PQfreemem(v);
    return out;
}

QByteArray PgConnection::quoteIdentifier(const QString &name) const
{
    if (!d->conn)
        return {};
    const QByteArray utf8 = name.toUtf8();
    char *q = PQescapeIdentifier(d->conn, utf8.constData(), size_t(utf8.size()));
    if (!q)
        return {};
    QByteArray out(q);
    PQfreemem(q);
    return out;
}

PlatformException PgConnection::toException(const PgFailure &f)
{
    const QByteArray &s = f.sqlstate;
    if (s == "42501")
        return store_error::make(QStringLiteral("permission-denied"),
                                 QStringLiteral("Operazione non permessa su questi dati."));
    if (s == "23514" || s == "22P02" || s == "22023")
        return store_error::make(QStringLiteral("invalid-argument"), QStringLiteral("Dati non validi per il server."));
    if (s == "40001" || s == "40P01" || s == "23505")
        return store_error::make(QStringLiteral("aborted"),
                                 QStringLiteral("Un altro dispositivo ha modificato gli stessi dati: riprova."));
    if (s == "55P03")
        return store_error::make(
            QStringLiteral("aborted"),
            QStringLiteral("Un altro dispositivo sta salvando gli stessi dati: riprova fra poco."));
    if (s == "57014")
        return store_error::make(QStringLiteral("deadline-exceeded"),
                                 QStringLiteral("Il server condiviso ha impiegato troppo tempo a rispondere."));
    if (s.startsWith("53") || s == "54000")
        return store_error::make(QStringLiteral("resource-exhausted"),
                                 QStringLiteral("Il server condiviso ha esaurito le risorse: riprova più tardi."));
    if (s.isEmpty() || s.startsWith("08") || s.startsWith("57P"))
        return store_error::make(QStringLiteral("unavailable"), pgConnectionLostText());
    qCWarning(lcServer).noquote() << "errore" << s << f.message;
    return store_error::make(
        QStringLiteral("internal"),
        QStringLiteral("Il server condiviso ha rifiutato l'operazione (codice %1).").arg(QString::fromLatin1(s)));
}

QCoro::Task<std::optional<PgFailure>> PgConnection::tryExec(QByteArray sql, QList<PgParam> params, PgResult *out)
{
    return run(std::move(sql), std::move(params), out, 0);
}

QCoro::Task<std::optional<PgFailure>> PgConnection::tryExecBinary(QByteArray sql, QList<PgParam> params, PgResult *out)
{
    return run(std::move(sql), std::move(params), out, 1);
}

QCoro::Task<std::optional<PgFailure>> PgConnection::run(QByteArray sql, QList<PgParam> params, PgResult *out,
                                                        int resultFormat)
{
    auto p = std::make_shared<PgPending>();
    p->sql = std::move(sql);
    p->params = std::move(params);
    p->resultFormat = resultFormat;
    if (!d->conn) {
        co_return PgFailure{QByteArray("08006"), pgConnectionLostText()};
    }
    d->queue.push_back(p);
    startNext();
    if (!p->finished)
        co_await qCoro(&p->signal, &PgPendingSignal::done);
    if (out)
        *out = std::move(p->result);
    co_return p->failure;
}

QCoro::Task<QList<PgStep>> PgConnection::pipeline(QList<PgStatement> statements)
{
    auto p = std::make_shared<PgPending>();
    p->pipelined = true;
    p->statements = std::move(statements);
    p->steps.resize(p->statements.size());
    if (!d->conn) {
        for (PgStep &step : p->steps)
            step.failure = PgFailure{QByteArray("08006"), pgConnectionLostText()};
        co_return p->steps;
    }
    d->queue.push_back(p);
    startNext();
    if (!p->finished)
        co_await qCoro(&p->signal, &PgPendingSignal::done);
    co_return std::move(p->steps);
}

QCoro::Task<PgResult> PgConnection::exec(QByteArray sql, QList<PgParam> params)
{
    PgResult result;
    const std::optional<PgFailure> failure = co_await tryExec(std::move(sql), std::move(params), &result);
    if (failure)
        throw toException(*failure);
    co_return result;
}

namespace {

// Sends one statement with its parameters (text, or binary bytea).
bool pgSend(PGconn *conn, const QByteArray &sql, const QList<PgParam> &params, int resultFormat)
{
    const int n = int(params.size());
    std::vector<const char *> values(static_cast<size_t>(n));
    std::vector<int> lengths(static_cast<size_t>(n));
    std::vector<int> formats(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const PgParam &param = params.at(i);
        values[size_t(i)] = param.value ? param.value->constData() : nullptr;
        lengths[size_t(i)] = param.value ? int(param.value->size()) : 0;
        formats[size_t(i)] = param.binary ? 1 : 0;
    }
    return PQsendQueryParams(conn, sql.constData(), n, nullptr, values.data(), lengths.data(), formats.data(),
                             resultFormat) != 0;
}

} // namespace

void PgConnection::startNext()
{
    if (d->current || d->queue.empty() || !d->conn)
        return;
    d->current = d->queue.front();
    d->queue.pop_front();
    const PgPending &p = *d->current;
    // A pipeline that could not be left would swallow the next statement.
    if (PQpipelineStatus(d->conn) != PQ_PIPELINE_OFF && !PQexitPipelineMode(d->conn)) {
        dropLink(QString::fromUtf8(PQerrorMessage(d->conn)).trimmed());
        return;
    }
    bool sent = true;
    if (p.pipelined) {
        sent = PQenterPipelineMode(d->conn) != 0;
        for (qsizetype i = 0; sent && i < p.statements.size(); ++i)
            sent = pgSend(d->conn, p.statements.at(i).sql, p.statements.at(i).params, 0);
        sent = sent && PQpipelineSync(d->conn) != 0;
    } else {
        sent = pgSend(d->conn, p.sql, p.params, p.resultFormat);
    }
    if (!sent) {
        // libpq could not even queue it: the link is gone.
        dropLink(QString::fromUtf8(PQerrorMessage(d->conn)).trimmed());
        return;
    }
    d->heardAt = Clock::instance().now();
    armDeadline();
    if (PQflush(d->conn) == 1)
        d->writable->setEnabled(true);
}

void PgConnection::armDeadline()
{
    if (d->deadlineTimer && d->deadlineClock == &Clock::instance())
        return; // already running
    if (d->deadlineMs <= 0)
        return;
    const qint64 left = std::max<qint64>(1, d->deadlineMs - d->heardAt.msecsTo(Clock::instance().now()));
    QPointer<PgConnection> self(this);
    d->deadlineClock = &Clock::instance();
    d->deadlineTimer = Clock::instance().schedule(left, [self] {
        if (self)
            self->onDeadline();
    });
}

void PgConnection::setIdleCheck(qint64 ms)
{
    d->idleCheckMs = ms;
    armIdleCheck();
}

void PgConnection::armIdleCheck()
{
    if (d->idleTimer && d->idleClock == &Clock::instance())
        return; // already running
    if (d->idleCheckMs <= 0 || !d->conn)
        return;
    QPointer<PgConnection> self(this);
    d->idleClock = &Clock::instance();
    d->idleTimer = Clock::instance().schedule(d->idleCheckMs, [self] {
        if (self)
            self->onIdleCheck();
    });
}

void PgConnection::onIdleCheck()
{
    d->idleTimer = 0;
    if (!d->conn)
        return; // closed or dropped: a new connection watches itself
    // A request running is watched by its deadline already. An idle one
    // sends a statement nobody awaits: unanswered, the deadline drops the
    // link and lost() starts the reconnection.
    if (!d->current && d->queue.empty()) {
        auto probe = std::make_shared<PgPending>();
        probe->sql = QByteArrayLiteral("SELECT 1");
        d->queue.push_back(probe);
        startNext();
    }
    armIdleCheck();
}

void PgConnection::onDeadline()
{
    d->deadlineTimer = 0;
    if (!d->conn || !d->current)
        return; // nothing awaited: the next request arms it again
    if (d->heardAt.msecsTo(Clock::instance().now()) < d->deadlineMs) {
        armDeadline();
        return;
    }
    dropLink(QStringLiteral("nessuna risposta da %1 ms").arg(d->deadlineMs));
}

void PgConnection::dropLink(const QString &why)
{
    qCWarning(lcServer).noquote() << "collegamento chiuso:" << why;
    QPointer<PgConnection> self(this);
    d->readable.reset();
    d->writable.reset();
    if (d->conn)
        PQfinish(d->conn);
    d->conn = nullptr;
    fail(pgConnectionLostText());
    if (self)
        emit lost();
}

void PgConnection::onWritable()
{
    if (!d->conn)
        return;
    const int r = PQflush(d->conn);
    if (r <= 0)
        d->writable->setEnabled(false);
    if (r < 0)
        dropLink(QString::fromUtf8(PQerrorMessage(d->conn)).trimmed());
}

void PgConnection::onReadable()
{
    QPointer<PgConnection> self(this);
    if (!d->conn)
        return;
    if (!PQconsumeInput(d->conn)) {
        dropLink(QString::fromUtf8(PQerrorMessage(d->conn)).trimmed());
        return;
    }
    d->heardAt = Clock::instance().now();
    QList<std::pair<QString, QByteArray>> notes;
    while (PGnotify *n = PQnotifies(d->conn)) {
        notes.append({QString::fromUtf8(n->relname), QByteArray(n->extra)});
        PQfreemem(n);
    }
    std::shared_ptr<PgPending> done;
    while (d->current && !PQisBusy(d->conn)) {
        PGresult *r = PQgetResult(d->conn);
        PgPending &p = *d->current;
        if (p.pipelined) {
            // Each statement's results end with a null; the sync ends the pipeline.
            if (!r) {
                // Past the last statement only the sync may come: anything
                // else would loop here for ever.
                if (++p.reading > p.steps.size()) {
                    done = std::exchange(d->current, nullptr);
                    done->failure = PgFailure{QByteArray("08P01"), QStringLiteral("pipeline senza sync")};
                    break;
                }
                continue;
            }
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                PQexitPipelineMode(d->conn);
                done = std::exchange(d->current, nullptr);
                break;
            }
            if (p.reading < p.steps.size()) {
                PgStep &step = p.steps[p.reading];
                if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
                    pgTakeRows(r, step.result);
                else if (status == PGRES_PIPELINE_ABORTED)
                    step.skipped = true;
                else if (!step.failure)
                    step.failure = pgFailureOf(r);
            }
            PQclear(r);
            continue;
        }
        if (!r) {
            done = std::exchange(d->current, nullptr);
            break;
        }
        switch (PQresultStatus(r)) {
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            pgTakeRows(r, p.result);
            break;
        default:
            if (!p.failure)
                p.failure = pgFailureOf(r);
            break;
        }
        PQclear(r);
    }
    // Notifications read along with the results (a COMMIT's come right
    // after it, before the end of its pipeline).
    while (PGnotify *n = PQnotifies(d->conn)) {
        notes.append({QString::fromUtf8(n->relname), QByteArray(n->extra)});
        PQfreemem(n);
    }
    if (done) {
        startNext();
        done->finished = true;
        emit done->signal.done();
        if (!self)
            return;
    }
    for (const auto &[channel, payload] : notes) {
        emit notified(channel, payload);
        if (!self)
            return;
    }
    // More input may already be buffered for the next statement.
    if (d->conn && d->current && !PQisBusy(d->conn))
        QMetaObject::invokeMethod(this, &PgConnection::onReadable, Qt::QueuedConnection);
}

void PgConnection::fail(const QString &message)
{
    std::deque<std::shared_ptr<PgPending>> all;
    if (d->current)
        all.push_back(std::exchange(d->current, nullptr));
    for (auto &p : d->queue)
        all.push_back(p);
    d->queue.clear();
    for (auto &p : all) {
        p->failure = PgFailure{QByteArray("08006"), message};
        for (PgStep &step : p->steps)
            if (!step.failure)
                step.failure = p->failure;
        p->finished = true;
        emit p->signal.done();
    }
}

#include "pg_connection.moc"
