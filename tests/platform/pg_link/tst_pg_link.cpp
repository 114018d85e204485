// The link to the shared server under real use: a refused connection says
// why by the server's SQLSTATE (too many connections is no wrong password),
// a link that stops answering is dropped at the request deadline, a
// pipeline runs its statements in order and skips the rest after a
// failure, and commits wait only for commits of the same account while a
// document read absent still fails a transaction created meanwhile.
#include "pg_link_proxy.h"
#include "pg_test_cluster.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/pg_accounts.h"
#include "clock.h"
#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A server that answers every connection's start-up with one error, as
// PostgreSQL words a refusal (severity, SQLSTATE, message), then hangs up.
class PgRefusingServer : public QObject {
public:
    PgRefusingServer(QByteArray severity, QByteArray sqlstate, QByteArray message)
        : m_dir(QStringLiteral("/tmp/vtref-XXXXXX"))
    {
        QByteArray body;
        for (const auto &[field, value] : {std::pair<char, QByteArray>{'S', severity},
                                           {'V', QByteArray("FATAL")},
                                           {'C', sqlstate},
                                           {'M', message}}) {
            body += field;
            body += value;
            body += '\0';
        }
        body += '\0';
        m_reply = QByteArray(1, 'E');
        const quint32 length = qToBigEndian<quint32>(quint32(body.size() + 4));
        m_reply += QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
        m_server.listen(m_dir.path() + QStringLiteral("/.s.PGSQL.5432"));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    s->readAll(); // the start-up packet
                    s->write(m_reply);
                    s->flush();
                    s->disconnectFromServer();
                });
            }
        });
    }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
    QByteArray m_reply;
};

QList<std::pair<QByteArray, QByteArray>> pgLinkParams(const QString &host, const QString &db, const QString &uid)
{
    return {{"host", host.toLocal8Bit()},
            {"dbname", db.toUtf8()},
            {"user", PgTestCluster::roleOf(db, uid).toUtf8()},
            {"password", PgTestCluster::passwordOf(uid).toUtf8()}};
}

template <typename T>
struct PgLinkRunning {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    QCoro::Task<void> task;
    explicit PgLinkRunning(QCoro::Task<T> t) : task(vt_test::detail::capture(std::move(t), &value, &error)) {}
    bool finished() const { return value.has_value() || error; }
    QString code() const
    {
        if (!error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(error);
        } catch (const PlatformException &e) {
            return e.code();
        } catch (...) {
            return QStringLiteral("?");
        }
    }
    QString message() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const PlatformException &e) {
            return e.message();
        } catch (...) {
        }
        return {};
    }
};

QCoro::Task<QVariant> pgLinkWriteIfAbsent(Transaction tx, DocumentReference probe, DocumentReference out,
                                          std::shared_ptr<int> runs)
{
    ++*runs;
    const DocumentSnapshot seen = co_await tx.get(probe);
    tx.set(out, {{QStringLiteral("probeVisto"), seen.exists()}});
    co_return QVariant();
}

} // namespace

class PgLinkTest : public QObject {
    Q_OBJECT

    QString m_db;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        cluster().createAccount(m_db, QStringLiteral("u1"));
        cluster().createAccount(m_db, QStringLiteral("u2"));
    }

    void cleanup() { Clock::setInstance(nullptr); }

    // Each refusal by its SQLSTATE, whatever the language of its message.
    void refusalsAreToldApartByTheirSqlstate_data()
    {
        QTest::addColumn<QByteArray>("severity");
        QTest::addColumn<QByteArray>("sqlstate");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("says");
        const QByteArray role = PgTestCluster::roleOf(QStringLiteral("vt_x"), QStringLiteral("u1")).toUtf8();
        QTest::newRow("too many connections of the account")
            << QByteArray("FATAL") << QByteArray("53300") << "too many connections for role \"" + role + "\""
            << "resource-exhausted"
            << "Troppi collegamenti aperti per questo account: riprova fra poco";
        QTest::newRow("too many connections, in another language")
            << QByteArray("FATALE") << QByteArray("53300") << "troppe connessioni per il ruolo \"" + role + "\""
            << "resource-exhausted"
            << "Troppi collegamenti aperti per questo account: riprova fra poco";
        QTest::newRow("too many connections on the server")
            << QByteArray("FATAL") << QByteArray("53300") << QByteArray("sorry, too many clients already")
            << "resource-exhausted"
            << "Il server condiviso ha troppi collegamenti aperti";
        QTest::newRow("server out of memory")
            << QByteArray("FATAL") << QByteArray("53200") << QByteArray("out of memory") << "resource-exhausted"
            << "esaurito le risorse";
        QTest::newRow("wrong password") << QByteArray("FATAL") << QByteArray("28P01")
                                        << "password authentication failed for user \"" + role + "\""
                                        << "invalid-credential"
                                        << "Email o password non corretti.";
        QTest::newRow("closed account") << QByteArray("FATAL") << QByteArray("28000")
                                        << "role \"" + role + "\" is not permitted to log in"
                                        << "user-disabled"
                                        << "Questo account è stato eliminato.";
        QTest::newRow("computer not admitted by the server")
            << QByteArray("FATAL") << QByteArray("28000")
            << "no pg_hba.conf entry for host \"10.0.0.7\", user \"" + role + "\", database \"vt_x\", SSL encryption"
            << "unavailable"
            << "chiedi all'amministratore del server";
        QTest::newRow("computer not admitted, in another language")
            << QByteArray("FATALE") << QByteArray("28000")
            << "nessuna voce in pg_hba.conf per l'host \"10.0.0.7\", utente \"" + role + "\", database \"vt_x\""
            << "unavailable"
            << "non accetta collegamenti da questo computer";
        QTest::newRow("server starting up") << QByteArray("FATAL") << QByteArray("57P03")
                                            << QByteArray("the database system is starting up") << "unavailable"
                                            << "si sta avviando";
        QTest::newRow("server shutting down")
            << QByteArray("FATAL") << QByteArray("57P01")
            << QByteArray("terminating connection due to administrator command") << "unavailable"
            << "non risponde";
        QTest::newRow("database missing") << QByteArray("FATAL") << QByteArray("3D000")
                                          << QByteArray("database \"vt_x\" does not exist") << "unavailable"
                                          << "Il database indicato non esiste";
    }
    void refusalsAreToldApartByTheirSqlstate()
    {
        QFETCH(QByteArray, severity);
        QFETCH(QByteArray, sqlstate);
        QFETCH(QByteArray, message);
        QFETCH(QString, code);
        QFETCH(QString, says);
        PgRefusingServer server(severity, sqlstate, message);
        const auto params = pgLinkParams(server.dir(), QStringLiteral("vt_x"), QStringLiteral("u1"));
        PgLinkRunning<std::shared_ptr<PgConnection>> async(PgConnection::connectTo(params));
        QTRY_VERIFY(async.finished());
        QCOMPARE(async.code(), code);
        QVERIFY2(async.message().contains(says), qPrintable(async.message()));
    }

    // The real server's refusal for an account over its connection limit:
    // said as such, and a sign-in is refused with it, not as a wrong password.
    void anAccountOverItsConnectionLimitIsNoWrongPassword()
    {
        const QString role = PgTestCluster::roleOf(m_db, QStringLiteral("u2"));
        cluster().superuser(m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 1").arg(role));
        const auto restore = qScopeGuard(
            [&] { cluster().superuser(m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT -1").arg(role)); });
        auto held = cluster().connect(m_db, QStringLiteral("u2"));
        const auto params = pgLinkParams(cluster().socketDir(), m_db, QStringLiteral("u2"));
        PgLinkRunning<std::shared_ptr<PgConnection>> more(PgConnection::connectTo(params));
        QTRY_VERIFY(more.finished());
        QCOMPARE(more.code(), QStringLiteral("resource-exhausted"));
        QCOMPARE(more.message(), QStringLiteral("Troppi collegamenti aperti per questo account: riprova fra poco"));
        // The blocking connection reads it alike.
        QString blocking;
        try {
            PgConnection::open(params);
        } catch (const PlatformException &e) {
            blocking = e.code();
        }
        QCOMPARE(blocking, QStringLiteral("resource-exhausted"));
        // And the wrong password next to it still reads as one.
        auto wrong = params;
        wrong.last().second = "sbagliata";
        PgLinkRunning<std::shared_ptr<PgConnection>> refused(PgConnection::connectTo(wrong));
        QTRY_VERIFY(refused.finished());
        QCOMPARE(refused.code(), QStringLiteral("invalid-credential"));
        held.reset();
        QTRY_COMPARE(
            cluster()
                .superuser(m_db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(role))
                .value(0),
            QStringLiteral("0"));
        QVERIFY(vt_test::await(PgConnection::connectTo(params))->isOpen());
    }

    // A link that stops forwarding (no reset, no answer): the request in
    // flight fails at the deadline of the injectable clock with the usual
    // message, the connection is closed and lost() lets the reconnection
    // start; before the deadline nothing happens.
    void aSilentLinkIsDroppedAtTheRequestDeadline()
    {
        ManualClock clock;
        Clock::setInstance(&clock);
        PgLinkProxy link(cluster().socketDir());
        // Connected without blocking: the proxy runs on this thread's loop.
        auto conn = vt_test::await(PgConnection::connectTo(pgLinkParams(link.socketDir(), m_db, QStringLiteral("u1"))));
        conn->setRequestDeadline(5000);
        QCOMPARE(vt_test::await(conn->exec("SELECT 1")).value(0, 0), QByteArray("1"));
        QSignalSpy lost(conn.get(), &PgConnection::lost);

        link.setStalled(true);
        PgLinkRunning<PgResult> waiting(conn->exec("SELECT 2"));
        QTRY_VERIFY(link.heldBytes() > 0); // the request is in the dead link
        clock.advance(4900);
        QCoreApplication::processEvents();
        QVERIFY(!waiting.finished());
        QCOMPARE(lost.count(), 0);
        clock.advance(200);
        QTRY_VERIFY(waiting.finished());
        QCOMPARE(waiting.code(), QStringLiteral("unavailable"));
        QVERIFY2(waiting.message().contains(QStringLiteral("si è interrotto")), qPrintable(waiting.message()));
        QCOMPARE(lost.count(), 1);
        QVERIFY(!conn->isOpen());
        // A later request fails at once instead of waiting for ever.
        QCOMPARE(vt_test::codeOf(conn->exec("SELECT 3")), QStringLiteral("unavailable"));
    }

    // A listening connection whose link freezes while idle, behind a proxy
    // that keeps the socket open: its periodic question goes unanswered and
    // the request deadline drops it, within a minute of the injectable clock.
    void aFrozenIdleLinkIsNoticedWithinAMinute()
    {
        ManualClock clock;
        Clock::setInstance(&clock);
        PgLinkProxy link(cluster().socketDir());
        auto conn = vt_test::await(PgConnection::connectTo(pgLinkParams(link.socketDir(), m_db, QStringLiteral("u1"))));
        QCOMPARE(vt_test::await(conn->exec("SELECT 1")).value(0, 0), QByteArray("1"));
        conn->setIdleCheck(PgConnection::kDefaultIdleCheckMs);
        QSignalSpy lost(conn.get(), &PgConnection::lost);
        // Answered while the link is sound: nothing happens. A request
        // queued behind the periodic question ends only once both are answered.
        clock.advance(PgConnection::kDefaultIdleCheckMs);
        QCOMPARE(vt_test::await(conn->exec("SELECT 2")).value(0, 0), QByteArray("2"));
        clock.advance(PgConnection::kDefaultRequestDeadlineMs);
        QCoreApplication::processEvents();
        QCOMPARE(lost.count(), 0);

        link.setStalled(true);
        for (qint64 passato = 0; passato < 60000 && lost.isEmpty(); passato += 5000) {
            clock.advance(5000);
            QCoreApplication::processEvents();
        }
        QCOMPARE(lost.count(), 1);
        QVERIFY(!conn->isOpen());
    }

    // An idle connection (a desktop listening) has no deadline running.
    void anIdleConnectionIsKept()
    {
        ManualClock clock;
        Clock::setInstance(&clock);
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        conn->setRequestDeadline(5000);
        vt_test::await(conn->exec("SELECT 1"));
        QSignalSpy lost(conn.get(), &PgConnection::lost);
        clock.advance(60000);
        QCoreApplication::processEvents();
        QCOMPARE(lost.count(), 0);
        QCOMPARE(vt_test::await(conn->exec("SELECT 2")).value(0, 0), QByteArray("2"));
    }

    void aPipelineSkipsWhatFollowsAFailure()
    {
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        const QList<PgStep> steps = vt_test::await(conn->pipeline({{"SELECT $1::int + 1", {PgParam::integer(1)}},
                                                                   {"SELECT 1 / $1::int", {PgParam::integer(0)}},
                                                                   {"SELECT 3", {}}}));
        QCOMPARE(steps.size(), 3);
        QVERIFY(!steps.at(0).failure);
        QCOMPARE(steps.at(0).result.value(0, 0), QByteArray("2"));
        QCOMPARE(steps.at(1).failure->sqlstate, QByteArray("22012"));
        QVERIFY(steps.at(2).skipped);
        QVERIFY(!steps.at(2).failure);
        // The connection goes on as before, one statement at a time.
        QCOMPARE(vt_test::await(conn->exec("SELECT 4")).value(0, 0), QByteArray("4"));
        const QList<PgStep> again = vt_test::await(conn->pipeline({{"SELECT 5", {}}, {"SELECT 6", {}}}));
        QCOMPARE(again.at(1).result.value(0, 0), QByteArray("6"));
    }

    // A commit holds its accounts until it ends: another desktop of the same
    // account waits for it, one of another account does not.
    void aCommitWaitsOnlyForCommitsOfTheSameAccount()
    {
        auto holder = cluster().connect(m_db, QStringLiteral("u1"));
        vt_test::await(holder->exec("BEGIN"));
        vt_test::await(holder->exec(
            "SELECT vt.lock_commit($1::text[], $2::text[])",
            {PgParam::textArray({QStringLiteral("users/u1/altro")}), PgParam::textArray({QStringLiteral("x")})}));
        PgStoreEngine sameAccount(cluster().connect(m_db, QStringLiteral("u1")));
        PgStoreEngine otherAccount(cluster().connect(m_db, QStringLiteral("u2")));
        WriteOp mine;
        mine.path = QStringLiteral("users/u1/note/a");
        mine.data = {{QStringLiteral("n"), 1}};
        WriteOp theirs;
        theirs.path = QStringLiteral("users/u2/note/a");
        theirs.data = {{QStringLiteral("n"), 2}};
        PgLinkRunning<void> waits(sameAccount.commit({mine}, {}));
        PgLinkRunning<void> goesOn(otherAccount.commit({theirs}, {}));
        QTRY_VERIFY(goesOn.finished());
        QCOMPARE(goesOn.code(), QStringLiteral("ok"));
        // The same account's commit is queued behind the held lock on the server.
        const QString role = PgTestCluster::roleOf(m_db, QStringLiteral("u1"));
        QTRY_COMPARE(cluster()
                         .superuser(m_db, QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                         "WHERE usename = '%1' AND wait_event_type = 'Lock'")
                                              .arg(role))
                         .value(0),
                     QStringLiteral("1"));
        QVERIFY(!waits.finished());
        vt_test::await(holder->exec("COMMIT"));
        QTRY_VERIFY(waits.finished());
        QCOMPARE(waits.code(), QStringLiteral("ok"));
    }

    // A transaction that read a document absent is run again when another
    // desktop creates it before the commit: no write skew without
    // SERIALIZABLE either.
    void aDocumentReadAbsentAndCreatedMeanwhileRunsTheTransactionAgain()
    {
        auto e1 = std::make_shared<PgStoreEngine>(cluster().connect(m_db, QStringLiteral("u1")));
        auto e1b = std::make_shared<PgStoreEngine>(cluster().connect(m_db, QStringLiteral("u1")));
        DocumentStore s1(e1);
        DocumentStore s1b(e1b);
        const DocumentReference probe = s1.doc(QStringLiteral("users/u1/skew/probe"));
        const DocumentReference out = s1.doc(QStringLiteral("users/u1/skew/out"));
        DocumentStore *other = &s1b;
        e1->setTransactionHook([other](int attempt) {
            if (attempt == 1)
                vt_test::await(other->doc(QStringLiteral("users/u1/skew/probe")).set({{QStringLiteral("n"), 1}}));
        });
        auto runs = std::make_shared<int>(0);
        vt_test::await(s1.runTransaction(
            [probe, out, runs](Transaction tx) { return pgLinkWriteIfAbsent(tx, probe, out, runs); }));
        e1->setTransactionHook({});
        QCOMPARE(*runs, 2);
        QCOMPARE(vt_test::await(out.get()).get(QStringLiteral("probeVisto")).toBool(), true);
    }
};

VT_TEST(PgLinkTest)
#include "tst_pg_link.moc"
