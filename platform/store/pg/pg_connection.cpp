#include "pg_connection.h"

#include "../store_error.h"

#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>

#include <QCoro/QCoroSignal>

#include <libpq-fe.h>

// Signals the end of one statement to the coroutine awaiting it.
class PgPendingSignal : public QObject {
    Q_OBJECT
signals:
    void done();
};

namespace {

struct PgPending {
    QByteArray sql;
    QList<PgParam> params;
    PgResult result;
    std::optional<PgFailure> failure;
    int resultFormat = 0; // 1: binary
    bool finished = false;
    PgPendingSignal signal;
};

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
    close();
}

namespace {

// The keywords as libpq takes them, UTF-8 always.
struct PgConnectParams {
    std::vector<const char *> keys;
    std::vector<const char *> values;
    explicit PgConnectParams(const QList<std::pair<QByteArray, QByteArray>> &params)
    {
        for (const auto &[k, v] : params) {
            keys.push_back(k.constData());
            values.push_back(v.constData());
        }
        keys.push_back("client_encoding");
        values.push_back("UTF8");
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
};

// Frees a connection that failed and throws what its failure means.
[[noreturn]] void pgConnectFailed(PGconn *conn)
{
    if (!conn)
        store_error::raise(QStringLiteral("resource-exhausted"), QStringLiteral("Memoria esaurita."));
    const QString detail = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    PQfinish(conn);
    qWarning().noquote() << "server condiviso:" << detail;
    // A wrong password and an unknown account read the same.
    if (detail.contains(QLatin1String("password authentication failed")) || detail.contains(QLatin1String("role \"")))
        store_error::raise(QStringLiteral("invalid-credential"), QStringLiteral("Email o password non corretti."));
    store_error::raise(QStringLiteral("unavailable"),
                       QStringLiteral("Il server condiviso non risponde. Controlla l'indirizzo e la rete, poi riprova."));
}

} // namespace

std::shared_ptr<PgConnection> PgConnection::open(const QList<std::pair<QByteArray, QByteArray>> &params)
{
    const PgConnectParams p(params);
    PGconn *conn = PQconnectdbParams(p.keys.data(), p.values.data(), 0);
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        pgConnectFailed(conn);
    PQsetnonblocking(conn, 1);
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    return std::shared_ptr<PgConnection>(new PgConnection(std::move(impl)));
}

QCoro::Task<std::shared_ptr<PgConnection>> PgConnection::connectTo(QList<std::pair<QByteArray, QByteArray>> params,
                                                                   int timeoutMs)
{
    const PgConnectParams p(params);
    PGconn *conn = PQconnectStartParams(p.keys.data(), p.values.data(), 0);
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        pgConnectFailed(conn);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            pgConnectFailed(conn);
        // The socket may change between steps (another address tried).
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        QSocketNotifier notifier(PQsocket(conn),
                                 status == PGRES_POLLING_READING ? QSocketNotifier::Read : QSocketNotifier::Write);
        // Awaited through a plain signal: QCoro would bind the notifier's
        // private-signal tag to a null reference.
        PgPendingSignal pronto;
        QObject::connect(&notifier, &QSocketNotifier::activated, &pronto, &PgPendingSignal::done);
        const auto ready = co_await qCoro(&pronto, &PgPendingSignal::done, std::max(left, std::chrono::milliseconds(1)));
        if (!ready) {
            PQfinish(conn);
            store_error::raise(QStringLiteral("unavailable"),
                               QStringLiteral("Il server condiviso non risponde. Controlla l'indirizzo e la rete, poi riprova."));
        }
        status = PQconnectPoll(conn);
    }
    PQsetnonblocking(conn, 1);
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    co_return std::shared_ptr<PgConnection>(new PgConnection(std::move(impl)));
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
    if (s == "57014")
        return store_error::make(QStringLiteral("deadline-exceeded"),
                                 QStringLiteral("Il server condiviso ha impiegato troppo tempo a rispondere."));
    if (s.startsWith("53") || s == "54000")
        return store_error::make(QStringLiteral("resource-exhausted"),
                                 QStringLiteral("Il server condiviso ha esaurito le risorse: riprova più tardi."));
    if (s.isEmpty() || s.startsWith("08") || s.startsWith("57P"))
        return store_error::make(QStringLiteral("unavailable"), pgConnectionLostText());
    qWarning().noquote() << "server condiviso: errore" << s << f.message;
    return store_error::make(QStringLiteral("internal"),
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
        co_return PgFailure{QByteArray(), pgConnectionLostText()};
    }
    d->queue.push_back(p);
    startNext();
    if (!p->finished)
        co_await qCoro(&p->signal, &PgPendingSignal::done);
    if (out)
        *out = std::move(p->result);
    co_return p->failure;
}

QCoro::Task<PgResult> PgConnection::exec(QByteArray sql, QList<PgParam> params)
{
    PgResult result;
    const std::optional<PgFailure> failure = co_await tryExec(std::move(sql), std::move(params), &result);
    if (failure)
        throw toException(*failure);
    co_return result;
}

void PgConnection::startNext()
{
    if (d->current || d->queue.empty() || !d->conn)
        return;
    d->current = d->queue.front();
    d->queue.pop_front();
    const PgPending &p = *d->current;
    const int n = int(p.params.size());
    std::vector<const char *> values(static_cast<size_t>(n));
    std::vector<int> lengths(static_cast<size_t>(n));
    std::vector<int> formats(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const PgParam &param = p.params.at(i);
        values[size_t(i)] = param.value ? param.value->constData() : nullptr;
        lengths[size_t(i)] = param.value ? int(param.value->size()) : 0;
        formats[size_t(i)] = param.binary ? 1 : 0;
    }
    if (!PQsendQueryParams(d->conn, p.sql.constData(), n, nullptr, values.data(), lengths.data(), formats.data(),
                           p.resultFormat)) {
        qWarning().noquote() << "server condiviso:" << QString::fromUtf8(PQerrorMessage(d->conn)).trimmed();
        auto finished = std::exchange(d->current, nullptr);
        finished->failure = PgFailure{QByteArray("08006"), pgConnectionLostText()};
        finished->finished = true;
        emit finished->signal.done();
        return;
    }
    if (PQflush(d->conn) == 1)
        d->writable->setEnabled(true);
}

void PgConnection::onWritable()
{
    if (!d->conn)
        return;
    const int r = PQflush(d->conn);
    if (r <= 0)
        d->writable->setEnabled(false);
    if (r < 0)
        fail(pgConnectionLostText());
}

void PgConnection::onReadable()
{
    QPointer<PgConnection> self(this);
    if (!d->conn)
        return;
    if (!PQconsumeInput(d->conn)) {
        qWarning().noquote() << "server condiviso:" << QString::fromUtf8(PQerrorMessage(d->conn)).trimmed();
        d->readable.reset();
        d->writable.reset();
        PQfinish(d->conn);
        d->conn = nullptr;
        fail(pgConnectionLostText());
        emit lost();
        return;
    }
    QList<std::pair<QString, QByteArray>> notes;
    while (PGnotify *n = PQnotifies(d->conn)) {
        notes.append({QString::fromUtf8(n->relname), QByteArray(n->extra)});
        PQfreemem(n);
    }
    std::shared_ptr<PgPending> done;
    while (d->current && !PQisBusy(d->conn)) {
        PGresult *r = PQgetResult(d->conn);
        if (!r) {
            done = std::exchange(d->current, nullptr);
            break;
        }
        PgPending &p = *d->current;
        switch (PQresultStatus(r)) {
        case PGRES_TUPLES_OK: {
            const int rows = PQntuples(r);
            const int cols = PQnfields(r);
            p.result.rows.reserve(rows);
            for (int i = 0; i < rows; ++i) {
                QList<std::optional<QByteArray>> row;
                row.reserve(cols);
                for (int j = 0; j < cols; ++j) {
                    if (PQgetisnull(r, i, j))
                        row.append(std::nullopt);
                    else
                        row.append(QByteArray(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
                }
                p.result.rows.append(std::move(row));
            }
            break;
        }
        case PGRES_COMMAND_OK:
            p.result.affected = QByteArray(PQcmdTuples(r)).toLongLong();
            break;
        default:
            if (!p.failure) {
                const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
                p.failure = PgFailure{QByteArray(state ? state : ""), QString::fromUtf8(primary ? primary : "")};
            }
            break;
        }
        PQclear(r);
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
        p->finished = true;
        emit p->signal.done();
    }
}

#include "pg_connection.moc"
