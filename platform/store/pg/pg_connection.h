#pragma once
// One libpq connection driven by the Qt event loop: statements are sent with
// PQsendQueryParams (every value a bound parameter, in order, one at a time)
// and their results read when the socket says so; notifications arrive as a
// signal. Only open() blocks; connect() does not.
//
//   auto c = PgConnection::open({{"host", dir}, {"dbname", "vantoro"}, {"user", role}});  // throws
//   PgResult r = co_await c->exec("SELECT data FROM vt.docs WHERE parent = $1", {PgParam::text(p)});
//
// Failures are PlatformExceptions of the store: 42501 "permission-denied",
// 23514 "invalid-argument", 40001/40P01 "aborted", 57014 "deadline-exceeded",
// 53xxx "resource-exhausted", a lost connection "unavailable".
//
// A link that died without a word is noticed: TCP keepalives on both sides
// while idle, and a deadline on each request (the injectable clock's): a
// request that hears nothing from the server for that long
// (setRequestDeadline(), kDefaultRequestDeadlineMs) drops the connection,
// fails with "unavailable" and emits lost(), so the reconnection takes over.
//
// A commit's statements go in one pipeline (pipeline()): one round trip
// for all of them.
#include "../../error.h"
#include "../../platform_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>

struct PgParam {
    std::optional<QByteArray> value; // nullopt: SQL NULL
    bool binary = false;             // bytea sent as raw bytes
    static PgParam text(const QString &s) { return PgParam{s.toUtf8(), false}; }
    static PgParam utf8(const QByteArray &s) { return PgParam{s, false}; }
    static PgParam bytes(const QByteArray &b) { return PgParam{b, true}; }
    static PgParam integer(qint64 n) { return PgParam{QByteArray::number(n), false}; }
    static PgParam null() { return PgParam{std::nullopt, false}; }
    // A text[] literal: {"a","b"} with quotes and backslashes escaped.
    static PgParam textArray(const QStringList &items);
};

struct PgResult {
    QList<QList<std::optional<QByteArray>>> rows; // text format
    qint64 affected = 0;                          // INSERT/UPDATE/DELETE row count
    QByteArray value(int row, int column) const { return rows.at(row).at(column).value_or(QByteArray()); }
    bool isNull(int row, int column) const { return !rows.at(row).at(column).has_value(); }
};

// A statement's failure as PostgreSQL reported it, before mapping to a
// store code: what the engine retries on.
struct PgFailure {
    QByteArray sqlstate;
    QString message;
};

// One statement of a pipeline, and what it gave: its rows, its failure, or
// skipped (not run: an earlier statement of the pipeline failed).
struct PgStatement {
    QByteArray sql;
    QList<PgParam> params;
};
struct PgStep {
    PgResult result;
    std::optional<PgFailure> failure;
    bool skipped = false;
};

class VT_PLATFORM_EXPORT PgConnection : public QObject {
    Q_OBJECT
public:
    // Connection keywords as libpq takes them (host, port, dbname, user,
    // password, sslmode, sslrootcert...). Throws "unavailable" or
    // "invalid-credential" with an Italian message.
    static std::shared_ptr<PgConnection> open(const QList<std::pair<QByteArray, QByteArray>> &params);
    // The same without blocking the event loop (what the app uses): gives up
    // after timeoutMs with "unavailable".
    static QCoro::Task<std::shared_ptr<PgConnection>> connectTo(QList<std::pair<QByteArray, QByteArray>> params,
                                                                int timeoutMs = 15000);
    ~PgConnection() override;

    // Runs one statement; throws on failure (see above). A statement sent
    // while another runs waits its turn.
    QCoro::Task<PgResult> exec(QByteArray sql, QList<PgParam> params = {});
    // The same, answering the failure instead of throwing it.
    QCoro::Task<std::optional<PgFailure>> tryExec(QByteArray sql, QList<PgParam> params, PgResult *out);
    // The same with every result column in binary form (bytea as its raw
    // bytes, at half the size of the text form).
    QCoro::Task<std::optional<PgFailure>> tryExecBinary(QByteArray sql, QList<PgParam> params, PgResult *out);

    // Sends every statement at once, in one pipeline ending in one sync:
    // one round trip. After a failure the later statements are skipped by
    // the server; a transaction opened by the pipeline is then left in the
    // failed state for the caller to roll back. A lost connection fails
    // every step with 08006.
    QCoro::Task<QList<PgStep>> pipeline(QList<PgStatement> statements);

    // How long a request may hear nothing from the server before the link
    // is taken for dead. Longer than the server's statement_timeout, so a
    // slow statement ends with the server's own answer first.
    static constexpr qint64 kDefaultRequestDeadlineMs = 40000;

    // A link frozen behind something that keeps acknowledging (a hung
    // tunnel, a stuck NAT) says nothing while the connection is idle: a
    // listening connection asks the server a cheap question every ms while
    // idle, so the request deadline notices such a link within
    // ms + the request deadline. 0 (the default) asks nothing.
    static constexpr qint64 kDefaultIdleCheckMs = 15000;
    void setIdleCheck(qint64 ms);

    bool isOpen() const;
    void close();
    // The database connected to.
    QString database() const;
    // The SCRAM-SHA-256 verifier of a password for a role, computed here so
    // the server never sees the password.
    QByteArray scramVerifier(const QString &password, const QString &role) const;
    // SQL text for an identifier (LISTEN takes no parameter).
    QByteArray quoteIdentifier(const QString &name) const;

    // The store failure for a PostgreSQL one.
    static PlatformException toException(const PgFailure &f);
    // The SQLSTATE in a refusal as libpq words it with verbose errors
    // ("FATAL:  53300: too many connections..."); empty when there is none
    // (no server answered).
    static QByteArray refusalState(const QString &detail);
    // The store failure for a connection the server refused, by its
    // SQLSTATE: 28P01 "invalid-credential" (a wrong password and an unknown
    // account read the same), 28000 "user-disabled" (a closed account, said
    // only after the right password) or, when no pg_hba.conf line admits
    // this computer, "unavailable" telling to ask the server's
    // administrator; 53300 "resource-exhausted"
    // (too many connections: of this role when the refusal names it),
    // 57P03 and the rest "unavailable".
    static PlatformException connectRefusal(const QByteArray &sqlstate, const QString &detail, const QString &role);
    // The message of a refusal by the server's pg_hba.conf: the server
    // answered, and lets this computer in for no account.
    static QString computerRefusedText();

signals:
    void notified(const QString &channel, const QByteArray &payload);
    void lost();

private:
    VT_TESTABLE(PgLinkTest);
    void setRequestDeadline(qint64 ms);
    struct Impl;
    explicit PgConnection(std::unique_ptr<Impl> d);
    void onReadable();
    void onWritable();
    void startNext();
    void fail(const QString &message);
    QCoro::Task<std::optional<PgFailure>> run(QByteArray sql, QList<PgParam> params, PgResult *out, int resultFormat);
    void armDeadline();
    void onDeadline();
    void armIdleCheck();
    void onIdleCheck();
    void dropLink(const QString &why);
    std::unique_ptr<Impl> d;
};
