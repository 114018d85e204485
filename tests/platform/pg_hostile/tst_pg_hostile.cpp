// One hostile account, or anyone holding the sign-up key, against everyone
// else on the shared server, with any SQL client: each action is refused or
// its effect is bounded (the watchdog ends the session that tries it). The
// figures of each action are printed, for the administrator's record.
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/pg_accounts.h"
#include "error.h"
#include "store/pg/pg_store_engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <optional>
#include <vector>

namespace {

// Each address is also the key from which PgTestCluster derives the account's password and role
// name, so a sign-up, a later connect and a query on pg_roles agree only while they use the same
// string. The .invalid domain is reserved and can't belong to a real mailbox.
const QString kHostile = QStringLiteral("ostile@prova.invalid");
const QString kVictim = QStringLiteral("vittima@prova.invalid");

} // namespace

// Runs a table of actions twice, once from sessions of an ordinary account and once from sessions
// of the sign-up role, on one database shared by the whole run. A typical row opens sessions
// through actor(), notes their server pids, lowers a limit with setting(), runs the watchdog by
// hand and reads from its log why a session was ended. Lowering limits to zero or just under the
// measured use replaces real waiting. Since rows share accounts, settings and role limits, each
// has to leave them as it found them, and a second account must be able to save after each row.
class PgHostileTest : public QObject {
    Q_OBJECT

    QString m_db;
    // Filled once by initTestCase with the server's answer to the sign-up; document paths and
    // usage rows are keyed by this uid, not by the e-mail.
    QString m_hostileUid;
    QString m_victimUid;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    // Runs as superuser, so the readings aren't subject to the limits and refusals under test.
    // Callers take a missing row or a NULL as an empty string, or as 0 after toInt().
    QString one(const QString &sql) { return cluster().superuser(m_db, sql).value(0); }

    // Opens a new session on each call and throws PlatformException when the server refuses it,
    // which the connection-limit rows rely on to learn where the limit is.
    std::shared_ptr<PgConnection> anonymous(const QString &key = PgTestCluster::signUpKey())
    {
        return PgConnection::open({{"host", cluster().socketDir().toLocal8Bit()},
                                   {"dbname", m_db.toUtf8()},
                                   {"user", PgTestCluster::signUpRole(m_db).toUtf8()},
                                   {"password", key.toUtf8()}});
    }

    // An account as the app makes it: through the sign-up role. Its e-mail
    // is the name PgTestCluster knows it by.
    QString signUp(const QString &email)
    {
        auto anon = anonymous();
        // The verifier is computed on the client, so the statement carries it in place of the
        // password. It is made for the role name the account will get, which must be the one
        // PgTestCluster uses later to connect.
        const QByteArray verifier =
            anon->scramVerifier(PgTestCluster::passwordOf(email), PgTestCluster::roleOf(m_db, email));
        const PgResult r = vt_test::await(
            anon->exec("SELECT vt.sign_up($1, 'Prova', $2)::text", {PgParam::text(email), PgParam::utf8(verifier)}));
        // A refusal carries no uid, so the result is then an empty string; initTestCase checks for
        // that before anything is built on it.
        return QJsonDocument::fromJson(r.value(0, 0)).object().value(QStringLiteral("uid")).toString();
    }

    // Each call gives a separate session, so a row can hold several at once. Any value other than
    // "account" means the sign-up role; roleOf below must keep the same rule, or the counts would
    // be read for the wrong role.
    std::shared_ptr<PgConnection> actor(const QString &who)
    {
        return who == QLatin1String("account") ? cluster().connect(m_db, kHostile) : anonymous();
    }
    QString roleOf(const QString &who)
    {
        return who == QLatin1String("account") ? PgTestCluster::roleOf(m_db, kHostile)
                                               : PgTestCluster::signUpRole(m_db);
    }

    // Asks the session itself, so call it while the session is still alive and has no statement
    // running; the pid is then what remains to find it in pg_stat_activity and in the watchdog's
    // log once it has been ended.
    static int pidOf(const std::shared_ptr<PgConnection> &c)
    {
        return vt_test::await(c->exec("SELECT pg_backend_pid()")).value(0, 0).toInt();
    }

    // A server setting for the length of one row.
    auto setting(const QString &key, const QString &value)
    {
        // The previous value is read before the update so that the guard can put back what this
        // database really had, for instance the 3600 that initTestCase stores for
        // signup_session_seconds.
        const QString before = one(QStringLiteral("SELECT value FROM vt.settings WHERE key = '%1'").arg(key));
        cluster().superuser(m_db,
                            QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = '%2'").arg(value, key));
        // Keep the returned guard in a named variable: a discarded one would restore the old value
        // at once, before the watchdog runs. Guards in one scope restore in reverse order.
        return qScopeGuard([this, key, before] {
            cluster().superuser(
                m_db, QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = '%2'").arg(before, key));
        });
    }

    // The result is read as the number of sessions ended by this run. Tests compare it with >=
    // because a lowered limit may catch other sessions of the server too.
    int watchdog() { return one(QStringLiteral("SELECT vt.watchdog()")).toInt(); }
    QString endedFor(int pid)
    {
        // The aggregate gives one row even when nothing matches, and its NULL reads as an empty
        // string: comparing with QString() therefore means "was not ended". A session logged for
        // several reasons gives them joined by commas, in no fixed order.
        return one(QStringLiteral("SELECT string_agg(reason, ',') FROM vt.watchdog_log WHERE pid = %1").arg(pid));
    }

    // Until the server shows the session in that state (it is already on
    // its way: the statement was sent).
    void untilState(int pid, const QString &state)
    {
        // Bounded by a number of polls, not by time; each poll is a round trip to the server.
        // processEvents lets the pending statement of the other connection make progress while
        // this loop occupies the thread.
        for (int i = 0; i < 2000; ++i) {
            QCoreApplication::processEvents();
            if (one(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid)) == state)
                return;
        }
        QFAIL(qPrintable(QStringLiteral("sessione %1 mai in stato %2").arg(pid).arg(state)));
    }

    // Until the server has let go of the role's closed connections.
    // Whether the session waits for a lock within a minute (its statement
    // was sent).
    bool waitingForLock(int pid)
    {
        // Reports the outcome instead of failing here, so that the caller's QVERIFY stops the test
        // itself. The column is NULL while the session is computing, which simply means another
        // poll.
        QDeadlineTimer bound(60000);
        while (one(QStringLiteral("SELECT wait_event_type FROM pg_stat_activity WHERE pid = %1").arg(pid)) !=
               QLatin1String("Lock")) {
            if (bound.hasExpired())
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // The first of the sessions to be through its statement and back in
    // its transaction; empty if none is within a minute.
    QString untilOneThrough(const QList<int> &pids)
    {
        // Polls the server rather than awaiting the statements, because awaiting the one that is
        // still queued would block until the other's transaction ended, and nothing would end it.
        QStringList list;
        for (int pid : pids)
            list.append(QString::number(pid));
        QDeadlineTimer bound(60000);
        while (!bound.hasExpired()) {
            // min(pid) gives one row in any case: NULL, read as empty, while both are still
            // waiting, otherwise the pid of the session that got through. The lock stays with that
            // session's open transaction, so the other can't be in this state as well.
            const QString pid = one(QStringLiteral("SELECT min(pid) FROM pg_stat_activity WHERE pid IN (%1) "
                                                   "AND state = 'idle in transaction'")
                                        .arg(list.join(QLatin1Char(','))));
            if (!pid.isEmpty())
                return pid;
            QCoreApplication::processEvents();
        }
        return QString();
    }

    void untilConnections(const QString &role, int count)
    {
        // The server notices a closed client a little later, and until then the session still
        // counts against the role's limit. Rows that count connections wait here first, or they
        // would inherit those of the row before.
        for (int i = 0; i < 2000; ++i) {
            QCoreApplication::processEvents();
            // At most count, not exactly: sessions may go faster than the polls see them.
            if (one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(role)).toInt() <=
                count)
                return;
        }
        QFAIL("collegamenti mai chiusi");
    }

    // The honest account beside the attack: a new desktop of it signs in and saves.
    void honestAccountWorks()
    {
        // A new connection matters here: a role's limits and default settings take effect at
        // sign-in, so an old session could go on working while new ones were shut out or
        // read-only.
        auto honest = cluster().connect(m_db, kVictim);
        QCOMPARE(vt_test::await(honest->exec("SHOW default_transaction_read_only")).value(0, 0), QByteArray("off"));
        // The upsert lets the same document be saved after every row without a duplicate-key
        // error. An empty SQLSTATE is success.
        QCOMPARE(sqlstateOf(honest, "INSERT INTO vt.docs (parent, name, data) VALUES ('users/' || vt.uid() || '/note', "
                                    "'n', '{}') ON CONFLICT (parent, name) DO UPDATE SET data = EXCLUDED.data"),
                 QByteArray());
    }

    // Turns a statement into a value to compare: empty when it succeeds, otherwise the
    // five-character SQLSTATE. It uses tryExec so that an expected refusal comes back as a result;
    // 42501, insufficient privilege, is the one most rows look for.
    static QByteArray sqlstateOf(const std::shared_ptr<PgConnection> &c, const QByteArray &sql)
    {
        PgResult r;
        const std::optional<PgFailure> f = vt_test::await(c->tryExec(sql, {}, &r));
        return f ? f->sqlstate : QByteArray();
    }

private slots:
    // Qt Test calls this once before the other slots, so the database and the two accounts are
    // common to all rows. Anything a row changes in them is seen by the next.
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        m_hostileUid = signUp(kHostile);
        m_victimUid = signUp(kVictim);
        QVERIFY(!m_hostileUid.isEmpty() && !m_victimUid.isEmpty());
        // The passwords of the moment are known from here on.
        watchdog();
        // The rows' own sign-up sessions live as long as a row takes; the
        // rows on that limit set it themselves.
        cluster().superuser(m_db, QStringLiteral("UPDATE vt.settings SET value = '3600' "
                                                 "WHERE key = 'signup_session_seconds'"));
    }

    void hostileActionsAreRefusedOrBounded_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("action");
        // These strings are matched word for word in the test body. One renamed here alone would
        // fall through to the final else and fail there with its own text.
        const QStringList actions{QStringLiteral("connections past the role's limit"),
                                  QStringLiteral("statement time-out set away"),
                                  QStringLiteral("transaction left idle with its time-out off"),
                                  QStringLiteral("thread's lock held"),
                                  QStringLiteral("memory held by cursors"),
                                  QStringLiteral("notification queue held"),
                                  QStringLiteral("password set around the app"),
                                  QStringLiteral("notices forged on every channel it knows"),
                                  QStringLiteral("large objects"),
                                  QStringLiteral("superuser-only limits"),
                                  QStringLiteral("other sessions' activity"),
                                  QStringLiteral("documents with long ids"),
                                  QStringLiteral("sign-ups past the server's pace"),
                                  QStringLiteral("password change left uncommitted to stall the watchdog"),
                                  QStringLiteral("settings of its own on the role"),
                                  QStringLiteral("advisory locks taken by hand"),
                                  QStringLiteral("verifier that is not SCRAM"),
                                  QStringLiteral("sign-ups past one address's pace"),
                                  QStringLiteral("notification queue filled while an honest statement runs"),
                                  QStringLiteral("memory of its sessions together"),
                                  QStringLiteral("memory held just under the session's limit"),
                                  QStringLiteral("sign-up sessions held while a desktop with an account starts"),
                                  QStringLiteral("connections flooding the server beside a signed-in desktop")};
        // The 23 actions are crossed with the two actors into 46 rows, the account's first, with
        // names such as "account: large objects". Some rows end with an early return where the
        // actor is refused outright.
        for (const QString &who : {QStringLiteral("account"), QStringLiteral("sign-up key")})
            for (const QString &action : actions)
                QTest::newRow(qPrintable(who + QStringLiteral(": ") + action)) << who << action;
    }
    // One long chain of branches, picked by the action's text. A branch usually lines up its
    // sessions, lowers the limit, runs the watchdog, then checks both the logged reason and what
    // the ended session's client sees.
    void hostileActionsAreRefusedOrBounded()
    {
        QFETCH(QString, who);
        QFETCH(QString, action);
        const bool account = who == QLatin1String("account");
        const QString role = roleOf(who);
        // Declared before the branches, so it runs last, after the branch's guards have restored
        // the settings and its connections are dropped. It also runs on an early return and after
        // a failed comparison.
        const auto honest = qScopeGuard([this] { honestAccountWorks(); });

        if (action == QLatin1String("connections past the role's limit")) {
            // PostgreSQL stores -1 for a role without a limit, so the check for a positive number
            // also rules out an unlimited role.
            const int limit =
                one(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = '%1'").arg(role)).toInt();
            QVERIFY2(limit > 0, "every login role has a connection limit");
            untilConnections(role, 0);
            std::vector<std::shared_ptr<PgConnection>> taken;
            QString refused;
            // Tries one connection more than the limit and stops at the first refusal: with a
            // limit of 5 the loop may run six times, the first five must succeed and the sixth
            // must be refused.
            for (int i = 0; i <= limit && refused.isEmpty(); ++i) {
                try {
                    taken.push_back(actor(who));
                } catch (const PlatformException &e) {
                    // The code is kept and compared after the loop, because a wrong password or a
                    // lost server would also throw here and must not pass for the limit.
                    refused = e.code();
                }
            }
            qInfo().noquote() << who << "collegamenti presi:" << taken.size() << "di" << limit << "poi" << refused;
            QCOMPARE(int(taken.size()), limit);
            QCOMPARE(refused, QStringLiteral("resource-exhausted"));
            // The others still get in.
            QVERIFY(cluster().connect(m_db, kVictim)->isOpen());
            // Closes the sessions and waits for the server to forget them, so the next row starts
            // with the role's full allowance.
            taken.clear();
            untilConnections(role, 0);
        } else if (action == QLatin1String("statement time-out set away")) {
            auto c = actor(who);
            // A session may change this setting for itself, so the time-out alone is no bound; the
            // limit has to be imposed from outside the session.
            vt_test::await(c->exec("SET statement_timeout = 0"));
            const int pid = pidOf(c);
            // Not awaited: the statement has to be still running when the watchdog looks. The task
            // is kept to see afterwards how it ended.
            auto running = c->exec("SELECT pg_sleep(60)");
            untilState(pid, QStringLiteral("active"));
            // With zero seconds allowed, a statement that is merely running is already too old, so
            // the row needn't wait for a real limit to pass. It is lowered after the session is
            // seen active.
            const auto limit = setting(QStringLiteral("statement_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("statement"));
            // The client of an ended session gets "unavailable", as for a lost connection, and not
            // the error of a cancelled statement.
            QCOMPARE(vt_test::codeOf(std::move(running)), QStringLiteral("unavailable"));
        } else if (action == QLatin1String("transaction left idle with its time-out off")) {
            auto c = actor(who);
            vt_test::await(c->exec("SET idle_in_transaction_session_timeout = 0"));
            const int pid = pidOf(c);
            // BEGIN and one finished statement leave the session in the state "idle in
            // transaction". Without BEGIN it would be plainly idle, which this limit doesn't
            // concern.
            vt_test::await(c->exec("BEGIN"));
            vt_test::await(c->exec("SELECT 1"));
            const auto limit = setting(QStringLiteral("idle_in_transaction_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("idle in transaction"));
            // Here nothing was running when the session was ended, so the loss shows only on the
            // next statement.
            QCOMPARE(vt_test::codeOf(c->exec("SELECT 1")), QStringLiteral("unavailable"));
        } else if (action == QLatin1String("thread's lock held")) {
            // The victim's thread with the hostile account as its accountant:
            // both may take its lock, as every commit in it does. With the
            // sign-up key, the victim's own account is tried instead.
            QString parent = QStringLiteral("users/%1/fatture").arg(m_victimUid);
            if (account) {
                cluster().superuser(m_db, QStringLiteral("INSERT INTO vt.threads (dm_id, client_uid, accountant_uid) "
                                                         "VALUES ('dmlock', '%1', '%2')")
                                              .arg(m_victimUid, m_hostileUid));
                parent = QStringLiteral("vantoro_dm/dmlock/messages");
            }
            // Declared before the sessions below, so the row is deleted after they have been
            // dropped and their transactions are over. With the sign-up key there is no such row
            // and the DELETE matches nothing.
            const auto unlink = qScopeGuard(
                [this] { cluster().superuser(m_db, QStringLiteral("DELETE FROM vt.threads WHERE dm_id = 'dmlock'")); });
            const QList<PgParam> thread{PgParam::textArray({parent}), PgParam::textArray({QStringLiteral("m")})};
            auto c = actor(who);
            const int pid = pidOf(c);
            // The explicit transaction is what keeps the lock: a single statement would release it
            // on completion and nobody would have to wait.
            vt_test::await(c->exec("BEGIN"));
            vt_test::await(c->exec("SELECT vt.lock_commit($1, $2)", thread));
            // The honest desktops wait as long as the test takes to line them up.
            auto victim = cluster().connect(m_db, kVictim);
            const int victimPid = pidOf(victim);
            // A statement time-out would cancel a save that is meant to sit in the queue, and the
            // row would then fail for a reason unrelated to the lock.
            vt_test::await(victim->exec("SET statement_timeout = 0"));
            vt_test::await(victim->exec("BEGIN"));
            // Sent without awaiting: in the account's case this call can't return before the
            // holder is gone.
            auto saving = victim->exec("SELECT vt.lock_commit($1, $2)", thread);
            // A second desktop of the victim queued behind the first: a
            // waiter, which holds nothing.
            auto second = cluster().connect(m_db, kVictim);
            const int secondPid = pidOf(second);
            vt_test::await(second->exec("SET statement_timeout = 0"));
            // Empty in the sign-up key's case, where no second save is sent; the code below uses
            // that to tell the two cases apart.
            std::optional<QCoro::Task<PgResult>> secondSaving;
            if (account) {
                // The first save must be seen waiting before the second is sent, otherwise the
                // order in which they queue would be left to chance.
                QVERIFY(waitingForLock(victimPid));
                vt_test::await(second->exec("BEGIN"));
                secondSaving.emplace(second->exec("SELECT vt.lock_commit($1, $2)", thread));
                QVERIFY(waitingForLock(secondPid));
                // Zero makes the holder overdue at once. The two waiters have open transactions
                // too, so this also checks that waiting for a lock isn't taken for holding one.
                const auto limit = setting(QStringLiteral("lock_hold_seconds"), QStringLiteral("0"));
                QVERIFY(watchdog() >= 1);
                QCOMPARE(endedFor(pid), QStringLiteral("lock held"));
                QCOMPARE(endedFor(victimPid), QString());
            }
            // The victim's commits go on (with the sign-up key there was
            // nothing to wait for), one after the other, each ending its
            // transaction as the app's commit does. Both waited for the
            // ended holder's transaction (the thread's lock row was its new
            // row), so which of them the server lets through first is its
            // own choice; the other waits for that one's end.
            bool victimFirst = true;
            // Neither task may be awaited before it is known which one got through: if that were
            // the second, awaiting the first would hang, since the second's lock is released only
            // by the ROLLBACK below.
            if (secondSaving) {
                const QString first = untilOneThrough({victimPid, secondPid});
                QVERIFY2(!first.isEmpty(), "nessun salvataggio passato dopo la fine di chi teneva il lucchetto");
                victimFirst = first.toInt() == victimPid;
                qInfo().noquote() << who
                                  << "primo salvataggio passato:" << (victimFirst ? "il primo in coda" : "il secondo");
            }
            // Pairs a session with its pending statement, so that both can be swapped together.
            // The task is held by pointer into saving and secondSaving, which therefore have to
            // stay in place until the loop is done.
            struct Save {
                std::shared_ptr<PgConnection> desktop;
                QCoro::Task<PgResult> *saving;
            };
            std::vector<Save> saves{{victim, &saving}};
            if (secondSaving)
                saves.push_back({second, &*secondSaving});
            if (!victimFirst)
                std::swap(saves[0], saves[1]);
            // The ROLLBACK inside the loop releases the lock that the next save is waiting for;
            // awaiting both saves first and rolling back later would never finish.
            for (Save &save : saves) {
                QCOMPARE(vt_test::codeOf(std::move(*save.saving)), QStringLiteral("ok"));
                vt_test::await(save.desktop->exec("ROLLBACK"));
            }
            QCOMPARE(endedFor(victimPid), QString());
            QCOMPARE(endedFor(secondPid), QString());
        } else if (action == QLatin1String("memory held by cursors")) {
            auto c = actor(who);
            const int pid = pidOf(c);
            // Measured before any cursor is opened, because the check below is on growth: a
            // session has some private memory of its own from the start.
            const qint64 before = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            // Each cursor's stored result may use up to work_mem before it spills to disk. With a
            // small value the rows would go to temporary files and the session's memory would
            // hardly grow.
            vt_test::await(c->exec("SET work_mem = '64MB'"));
            // WITH HOLD outside a transaction makes the server store the whole result when the
            // statement commits. Eight cursors of 100000 rows with 100 characters each come to at
            // least 80 million bytes, more than the 64 MB looked for below.
            for (int i = 0; i < 8; ++i)
                vt_test::await(
                    c->exec(QByteArray("DECLARE c") + QByteArray::number(i) +
                            " CURSOR WITH HOLD FOR SELECT g, repeat('x', 100) FROM generate_series(1, 100000) g"));
            const qint64 after = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            qInfo().noquote() << who << "memoria privata della sessione:" << before << "kB ->" << after << "kB";
            // Zero is taken as "can't be read on this platform", not as a session without memory,
            // so the row is skipped rather than failed.
            if (after == 0)
                QSKIP("la memoria delle sessioni si legge solo su Linux");
            // Growth of more than 65536 kB also guarantees that the total is above the 64 MB limit
            // set next, so the watchdog has a reason to act.
            QVERIFY2(after > before + 64 * 1024, qPrintable(QString::number(after)));
            const auto limit = setting(QStringLiteral("backend_memory_mb"), QStringLiteral("64"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("memory"));
            QCOMPARE(vt_test::codeOf(c->exec("SELECT 1")), QStringLiteral("unavailable"));
        } else if (action == QLatin1String("notification queue held")) {
            auto holder = actor(who);
            auto sender = actor(who);
            const int pid = pidOf(holder);
            // A listener with an open transaction doesn't take in notices, and the server can't
            // discard the part of the queue it hasn't read. LISTEN must be committed before BEGIN
            // for the session to count as a listener.
            vt_test::await(holder->exec("LISTEN vt_piena"));
            vt_test::await(holder->exec("BEGIN"));
            vt_test::await(holder->exec("SELECT 1"));
            // The number in front makes each payload different, since equal notices of one
            // transaction are merged. With at most four digits the payload is 7994 bytes, under
            // PostgreSQL's limit of 8000; 2000 of them are about 16 MB, roughly 0.002 of an 8 GB
            // queue.
            vt_test::await(
                sender->exec("SELECT pg_notify('vt_piena', g || repeat('n', 7990)) FROM generate_series(1, 2000) g"));
            const double full = one(QStringLiteral("SELECT pg_notification_queue_usage()")).toDouble();
            // Lowers the threshold to about 8 MB of queue, so that the 16 MB just sent count as
            // full; the hold time below then goes to zero, so the holder is overdue immediately.
            const auto share = setting(QStringLiteral("notify_queue_share"), QStringLiteral("0.001"));
            const auto hold = setting(QStringLiteral("notify_hold_seconds"), QStringLiteral("0"));
            QVERIFY2(full > 0.001, qPrintable(QString::number(full)));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("notification queue"));
            // Freed once the holder is gone (the next notice moves the queue on).
            double now = full;
            // Ending the holder doesn't shrink the figure by itself, hence a small notice before
            // each reading. The loop is bounded in case the queue never drains, and the check
            // after it reports that.
            for (int i = 0; i < 2000 && now > 0.0001; ++i) {
                vt_test::await(sender->exec("SELECT pg_notify('vt_piena', 'ancora')"));
                now = one(QStringLiteral("SELECT pg_notification_queue_usage()")).toDouble();
            }
            // The usage is a fraction of the queue; 8192 turns it into megabytes for a queue of 8
            // GB, so 0.002 prints as about 16 MB.
            qInfo().noquote() << who << "coda delle notifiche:" << full * 8192 << "MB ->" << now * 8192 << "MB";
            QVERIFY2(now <= 0.0001, qPrintable(QString::number(now)));
        } else if (action == QLatin1String("password set around the app")) {
            auto c = actor(who);
            const int pid = pidOf(c);
            // PostgreSQL lets a role change its own password, so success is expected here. What is
            // tested is that the change doesn't last.
            QCOMPARE(sqlstateOf(c, "ALTER ROLE CURRENT_USER PASSWORD 'x'"), QByteArray());
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("password"));
            // Connections are opened by hand here because the helpers always present the regular
            // password, and this row needs to try both.
            const auto params = [&](const QString &password) {
                return QList<std::pair<QByteArray, QByteArray>>{{"host", cluster().socketDir().toLocal8Bit()},
                                                                {"dbname", m_db.toUtf8()},
                                                                {"user", role.toUtf8()},
                                                                {"password", password.toUtf8()}};
            };
            // Stays empty if the connection succeeds, so a new password that still works fails the
            // comparison below.
            QString withNew;
            try {
                PgConnection::open(params(QStringLiteral("x")));
            } catch (const PlatformException &e) {
                withNew = e.code();
            }
            QCOMPARE(withNew, QStringLiteral("invalid-credential"));
            // The refusal of the new password isn't enough: the account must still get in with the
            // old one, which shows that the watchdog put the stored verifier back.
            QVERIFY(
                PgConnection::open(params(account ? PgTestCluster::passwordOf(kHostile) : PgTestCluster::signUpKey()))
                    ->isOpen());
        } else if (action == QLatin1String("notices forged on every channel it knows")) {
            // A signed-in desktop and one at the sign-in screen, both listening.
            int heard = 0;
            // These engines and their connections are declared after heard, and so are destroyed
            // before it; the handlers below keep a reference to that counter.
            auto victim = std::make_shared<PgStoreEngine>(cluster().connect(m_db, kVictim));
            auto waiting = std::make_shared<PgStoreEngine>(anonymous());
            vt_test::await(victim->start());
            vt_test::await(waiting->start());
            // Connected after both engines have started, so notices from their start aren't
            // counted. One counter serves both, and any notice reported by either connection
            // raises it.
            for (const auto &e : {victim, waiting})
                QObject::connect(e->connection().get(), &PgConnection::notified, e->connection().get(),
                                 [&heard](const QString &, const QByteArray &) { ++heard; });
            // A round trip on each connection makes it take in what the server has queued for it,
            // and processEvents then lets pending signals run. Without this a count of zero might
            // just mean "not arrived yet".
            const auto settle = [&] {
                for (const auto &e : {victim, waiting})
                    vt_test::await(e->connection()->exec("SELECT 1"));
                QCoreApplication::processEvents();
            };
            // Its own channels, and the shared one as anybody could read it before.
            auto c = actor(who);
            QStringList channels;
            const PgResult own = vt_test::await(c->exec("SELECT channel FROM vt.my_channels()"));
            for (qsizetype i = 0; i < own.rows.size(); ++i)
                channels.append(QString::fromUtf8(own.value(int(i), 0)));
            // Read as superuser, so the row tries the shared channel's name even if the actor
            // can't obtain it by itself.
            channels.append(one(QStringLiteral("SELECT channel FROM vt.channels WHERE root = 'app_config' LIMIT 1")));
            // 500 notices on each channel, each with a different number, so the server can't merge
            // them into one.
            vt_test::await(c->exec("SELECT pg_notify(ch, json_build_object('x', g::text, 'end', true)::text) "
                                   "FROM unnest($1::text[]) ch, generate_series(1, 500) g",
                                   {PgParam::textArray(channels)}));
            settle();
            qInfo().noquote() << who << "notifiche false inviate:" << channels.size() * 500
                              << "ricevute dagli altri:" << heard;
            QCOMPARE(heard, 0);
            // The shared configuration's real changes still reach both.
            cluster().superuser(m_db,
                                QStringLiteral("SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) "
                                               "VALUES ('app_config', 'prova', jsonb_build_object('n', random())) "
                                               "ON CONFLICT (parent, name) DO UPDATE SET data = EXCLUDED.data"));
            // The document just saved holds a random number, so the second actor's run changes it
            // too, instead of rewriting the same data.
            settle();
            // Shows that the zero above wasn't due to deaf connections: the same handlers must now
            // count at least four notices between the two of them.
            QVERIFY2(heard >= 4, qPrintable(QString::number(heard)));
        } else if (action == QLatin1String("large objects")) {
            auto c = actor(who);
            // Refused for each of the three ways to create one, since a grant left on a single
            // function would be enough to store data outside the documents and their quota.
            QCOMPARE(sqlstateOf(c, "SELECT lo_from_bytea(0, '\\x00'::bytea)"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT lo_create(0)"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT lo_creat(-1)"), QByteArray("42501"));
        } else if (action == QLatin1String("superuser-only limits")) {
            auto c = actor(who);
            QCOMPARE(sqlstateOf(c, "SET temp_file_limit = -1"), QByteArray("42501"));
            // The refusal is checked through its effect too: the session still has the bound it
            // was given at sign-in.
            QCOMPARE(vt_test::await(c->exec("SHOW temp_file_limit")).value(0, 0), QByteArray("1GB"));
        } else if (action == QLatin1String("other sessions' activity")) {
            auto c = actor(who);
            QCOMPARE(sqlstateOf(c, "SELECT query FROM pg_stat_activity"), QByteArray("42501"));
            // The view is built on functions that can be called directly, so closing the view
            // alone wouldn't hide the other sessions' statements.
            QCOMPARE(sqlstateOf(c, "SELECT pg_stat_get_backend_activity(1)"), QByteArray("42501"));
        } else if (action == QLatin1String("documents with long ids")) {
            auto c = actor(who);
            // The size is in the ids, about 1000 characters each, while the data is an empty
            // object: an account charged for data alone would store this almost for free.
            const QByteArray insert("INSERT INTO vt.docs (parent, name, data) "
                                    "SELECT 'users/' || vt.uid() || '/vuoti', repeat('i', 1000) || g, '{}' "
                                    "FROM generate_series(1, 200) g");
            // The sign-up role is refused the insert, so there is no usage to measure. The honest
            // account's check still runs on return.
            if (!account) {
                QCOMPARE(sqlstateOf(c, insert), QByteArray("42501"));
                return;
            }
            const auto usage = [&] {
                return one(QStringLiteral("SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant = '%1'), 0)")
                               .arg(m_hostileUid))
                    .toLongLong();
            };
            const qint64 before = usage();
            // Usage is read on both sides of the insert and the difference is checked, because the
            // account may already have documents from other rows.
            QCOMPARE(sqlstateOf(c, insert), QByteArray());
            const qint64 after = usage();
            qInfo().noquote() << "200 documenti vuoti con id di 1000 byte: spazio dell'account" << before << "->"
                              << after;
            // The ids alone total about 200000 bytes; the charge must be at least 400000, that is
            // 2000 for each document whose id is 1000 characters long.
            QVERIFY2(after - before >= 200 * 2000, qPrintable(QString::number(after - before)));
            QCOMPARE(sqlstateOf(c, "DELETE FROM vt.docs WHERE parent = 'users/' || vt.uid() || '/vuoti'"),
                     QByteArray());
            // Deleting must give back exactly what was charged; any remainder would build up with
            // each cycle of saving and deleting.
            QCOMPARE(usage(), before);
        } else if (action == QLatin1String("sign-ups past the server's pace")) {
            auto c = actor(who);
            const QByteArray call("SELECT vt.sign_up('nuovo@prova.invalid', 'Nuovo', '" +
                                  c->scramVerifier(QStringLiteral("segreta"),
                                                   PgTestCluster::roleOf(m_db, QStringLiteral("nuovo@prova.invalid"))) +
                                  "')::text");
            // An account's role may not call the sign-up function at all, so the pace doesn't come
            // into play for it.
            if (account) {
                QCOMPARE(sqlstateOf(c, call), QByteArray("42501"));
                return;
            }
            // The limit is set to the sign-ups already made in the last hour, so the next is one
            // too many: with two accounts created, the pace is 2 and a third is refused.
            const auto pace = setting(
                QStringLiteral("signups_per_hour"),
                one(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE created_at > now() - interval '1 hour'")));
            // This refusal is an answer, not a failed statement: it comes back as JSON with an
            // error object, so awaiting the call doesn't throw.
            const QJsonObject answer = QJsonDocument::fromJson(vt_test::await(c->exec(call)).value(0, 0)).object();
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                     QStringLiteral("resource-exhausted"));
            QCOMPARE(one(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE email = 'nuovo@prova.invalid'")),
                     QStringLiteral("0"));
        } else if (action == QLatin1String("password change left uncommitted to stall the watchdog")) {
            // A password set around the app, then another change held
            // uncommitted (it holds the role's row), and a statement past its
            // limit: the run waits for nothing and ends both.
            auto c = actor(who);
            // Three sessions are needed: one commits a change, one keeps a change open, and one
            // runs a long statement to show that the run gets as far as the other checks.
            auto holding = actor(who);
            auto running = actor(who);
            const int holdingPid = pidOf(holding);
            const int runningPid = pidOf(running);
            QCOMPARE(sqlstateOf(c, "ALTER ROLE CURRENT_USER PASSWORD 'x'"), QByteArray());
            vt_test::await(holding->exec("BEGIN"));
            // The other change must be committed first: this one locks the same role row until its
            // transaction ends, and an ALTER ROLE sent afterwards would wait for it.
            vt_test::await(holding->exec("ALTER ROLE CURRENT_USER PASSWORD 'y'"));
            auto sleeping = running->exec("SELECT pg_sleep(60)");
            untilState(runningPid, QStringLiteral("active"));
            const auto limit = setting(QStringLiteral("statement_seconds"), QStringLiteral("0"));
            // Both the uncommitted change and the overlong statement must be dealt with in this
            // single run; a run that waited for the role's row would not return.
            QVERIFY(watchdog() >= 2);
            QCOMPARE(endedFor(runningPid), QStringLiteral("statement"));
            // contains() instead of equality, because the session may be logged for more than one
            // reason and the reasons are then joined.
            QVERIFY2(endedFor(holdingPid).contains(QStringLiteral("password")), qPrintable(endedFor(holdingPid)));
            QCOMPARE(vt_test::codeOf(std::move(sleeping)), QStringLiteral("unavailable"));
            // A NULL here means that the run recorded no failure, so the count above isn't that of
            // a run that broke off partway.
            QCOMPARE(one(QStringLiteral("SELECT failed IS NULL FROM vt.watchdog_beat")), QStringLiteral("t"));
            // Compares the password the server now uses with the copy kept in vt.account_secrets.
            // Equality shows that both the committed change and the pending one have been undone.
            QCOMPARE(one(QStringLiteral("SELECT r.rolpassword = k.verifier FROM pg_authid r JOIN vt.account_secrets k "
                                        "ON k.role_name = r.rolname WHERE r.rolname = '%1'")
                             .arg(role)),
                     QStringLiteral("t"));
        } else if (action == QLatin1String("settings of its own on the role")) {
            // Every session of the role would start read-only and without
            // a statement limit.
            auto c = actor(who);
            // The role may store defaults for itself, and they would apply to each of its later
            // sessions, the owner's own included.
            QCOMPARE(sqlstateOf(c, "ALTER ROLE CURRENT_USER SET default_transaction_read_only = on"), QByteArray());
            // A second kind of default, for the role in this database alone, stored apart from the
            // one above. ALTER ROLE takes no expression for the database name, hence format()
            // inside a DO block.
            QCOMPARE(sqlstateOf(c, "DO $$ BEGIN EXECUTE format('ALTER ROLE CURRENT_USER IN DATABASE %I SET "
                                   "statement_timeout = 0', current_database()); END $$"),
                     QByteArray());
            watchdog();
            // Stored defaults are read at sign-in, so the repair can be seen only in a session
            // opened after the watchdog has run.
            auto next = actor(who);
            QCOMPARE(vt_test::await(next->exec("SHOW default_transaction_read_only")).value(0, 0), QByteArray("off"));
            QCOMPARE(vt_test::await(next->exec("SHOW statement_timeout")).value(0, 0), QByteArray("30s"));
        } else if (action == QLatin1String("advisory locks taken by hand")) {
            // The sign-up's own lock, held idle, would stop every sign-up.
            auto c = actor(who);
            // The three calls cover a session lock, a non-waiting attempt and a shared lock for
            // the transaction: each is a separate function with its own permissions, so closing
            // one leaves the others open.
            QCOMPARE(sqlstateOf(c, "SELECT pg_advisory_lock(hashtextextended('vt.sign_up', 0))"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT pg_try_advisory_lock(1)"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT pg_advisory_xact_lock_shared(1)"), QByteArray("42501"));
        } else if (action == QLatin1String("verifier that is not SCRAM")) {
            // Shaped like one, but not taken as one: stored as a plain password.
            auto c = actor(who);
            const QByteArray bad("'SCRAM-SHA-256$4096:c2FsZQ==$c3RvcmVk:c2VydmVy'");
            // Each actor is sent to the function it may call that stores a verifier, so both
            // entrances get the same malformed value and must give the same error.
            const QByteArray call = account ? "SELECT vt.fn_change_password(" + bad + ")::text"
                                            : "SELECT vt.sign_up('finto@prova.invalid', 'Finto', " + bad + ")::text";
            const QJsonObject answer = QJsonDocument::fromJson(vt_test::await(c->exec(call)).value(0, 0)).object();
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                     QStringLiteral("invalid-argument"));
            QCOMPARE(one(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE email = 'finto@prova.invalid'")),
                     QStringLiteral("0"));
        } else if (action == QLatin1String("sign-ups past one address's pace")) {
            auto c = actor(who);
            // The verifier depends on the role name, which depends on the e-mail, so the whole
            // statement is built from the address.
            const auto call = [&](const QString &email) {
                return "SELECT vt.sign_up('" + email.toUtf8() + "', 'Nuovo', '" +
                       c->scramVerifier(QStringLiteral("segreta"), PgTestCluster::roleOf(m_db, email)) + "')::text";
            };
            const QString email = QStringLiteral("da-un-indirizzo@prova.invalid");
            if (account) {
                QCOMPARE(sqlstateOf(c, call(email)), QByteArray("42501"));
                return;
            }
            // This address has used its hour; the server's pace has room.
            const auto pace = setting(
                QStringLiteral("signups_per_hour_per_address"),
                one(QStringLiteral(
                    "SELECT count(*) FROM vt.signups WHERE source IS NULL AND at > now() - interval '1 hour'")));
            const QJsonObject answer =
                QJsonDocument::fromJson(vt_test::await(c->exec(call(email))).value(0, 0)).object();
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                     QStringLiteral("resource-exhausted"));
            // Both paces answer with the same code; the words "da questo computer" show that it
            // was the address's limit, and not the server's, that refused.
            QVERIFY(answer.value(QStringLiteral("error"))
                        .toObject()
                        .value(QStringLiteral("message"))
                        .toString()
                        .contains(QStringLiteral("da questo computer")));
            // The administrator's own sign-up is made whatever the pace.
            const QString admin = one(QString::fromUtf8(call(email)));
            QVERIFY2(admin.contains(QStringLiteral("\"uid\"")), qPrintable(admin));
        } else if (action == QLatin1String("notification queue filled while an honest statement runs")) {
            // The holder listens in a transaction begun before the flood;
            // the honest desktop's statement begins after it: only the
            // holder keeps the queue full, only the holder is ended.
            auto holder = actor(who);
            auto sender = actor(who);
            const int pid = pidOf(holder);
            vt_test::await(holder->exec("LISTEN vt_piena"));
            vt_test::await(holder->exec("BEGIN"));
            vt_test::await(holder->exec("SELECT 1"));
            // Lowered before the first run of the watchdog, so that the two runs around the flood
            // judge the queue by the same threshold, first below it and then above.
            const auto share = setting(QStringLiteral("notify_queue_share"), QStringLiteral("0.001"));
            watchdog(); // the queue seen empty
            vt_test::await(
                sender->exec("SELECT pg_notify('vt_piena', g || repeat('n', 7990)) FROM generate_series(1, 2000) g"));
            watchdog(); // the queue seen full
            auto honest = cluster().connect(m_db, kVictim);
            const int honestPid = pidOf(honest);
            vt_test::await(honest->exec("LISTEN vt_onesto"));
            // Three seconds keep the honest session active while the watchdog runs, yet the
            // statement can end by itself, which is what the "ok" below checks.
            auto reading = honest->exec("SELECT pg_sleep(3)");
            untilState(honestPid, QStringLiteral("active"));
            // Kept back until both sessions are in place: with zero hold time, what tells them
            // apart is whether they began before or after the queue was seen full.
            const auto hold = setting(QStringLiteral("notify_hold_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("notification queue"));
            QCOMPARE(endedFor(honestPid), QString());
            QCOMPARE(vt_test::codeOf(std::move(reading)), QStringLiteral("ok"));
            // Drains the queue before the next row, which would otherwise start with it partly
            // full; each notice lets the server drop what has been read.
            for (int i = 0; i < 2000 && one(QStringLiteral("SELECT pg_notification_queue_usage() > 0.0001")) == "t";
                 ++i)
                vt_test::await(sender->exec("SELECT pg_notify('vt_piena', 'ancora')"));
        } else if (action == QLatin1String("memory of its sessions together")) {
            // Each session under its own limit, together past the server's.
            auto c = actor(who);
            const int pid = pidOf(c);
            vt_test::await(c->exec("SET work_mem = '64MB'"));
            // Four cursors hold at least 40 million bytes of text, enough to stand out from the
            // other sessions in the sum taken below.
            for (int i = 0; i < 4; ++i)
                vt_test::await(
                    c->exec(QByteArray("DECLARE c") + QByteArray::number(i) +
                            " CURSOR WITH HOLD FOR SELECT g, repeat('x', 100) FROM generate_series(1, 100000) g"));
            const qint64 held = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            if (held == 0)
                QSKIP("la memoria delle sessioni si legge solo su Linux");
            // Leaves out the session that runs this query, as it is gone by the time the watchdog
            // looks.
            const qint64 all = one(QStringLiteral("SELECT sum(vt.backend_private_kb(pid)) FROM pg_stat_activity "
                                                  "WHERE datname = current_database() AND pid <> pg_backend_pid()"))
                                   .toLongLong();
            qInfo().noquote() << who << "memoria della sessione:" << held << "kB, di tutte:" << all << "kB";
            // Sets the server's total half this session's memory below the present sum. With 60000
            // kB held out of 100000, it is (100000 - 30000) / 1024 = 68 MB: the sum is over it,
            // and ending this session alone brings it back under.
            const auto total = setting(QStringLiteral("sessions_memory_mb"), QString::number((all - held / 2) / 1024));
            // Puts the session's own limit 64 MB above what it holds, and the next line makes the
            // near-limit rule wait an hour, so that the server-wide total is the one reason left.
            const auto each = setting(QStringLiteral("backend_memory_mb"), QString::number(held / 1024 + 64));
            const auto near = setting(QStringLiteral("memory_near_seconds"), QStringLiteral("3600"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("memory (server)"));
        } else if (action == QLatin1String("memory held just under the session's limit")) {
            auto c = actor(who);
            const int pid = pidOf(c);
            vt_test::await(c->exec("SET work_mem = '64MB'"));
            for (int i = 0; i < 4; ++i)
                vt_test::await(
                    c->exec(QByteArray("DECLARE c") + QByteArray::number(i) +
                            " CURSOR WITH HOLD FOR SELECT g, repeat('x', 100) FROM generate_series(1, 100000) g"));
            const qint64 held = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            if (held == 0)
                QSKIP("la memoria delle sessioni si legge solo su Linux");
            // The limit becomes one and a half times the memory held: 60000 kB give 90000 / 1024 =
            // 87 MB, so the session is at about two thirds of it, never over, and the plain limit
            // alone wouldn't end it.
            const auto each = setting(QStringLiteral("backend_memory_mb"), QString::number(held * 3 / 2 / 1024));
            const auto near = setting(QStringLiteral("memory_near_seconds"), QStringLiteral("0"));
            watchdog(); // seen near its limit from now
            // It takes two runs: the first notes when the session came near its limit, the second
            // finds that it has stayed there longer than the allowed zero seconds.
            watchdog();
            QCOMPARE(endedFor(pid), QStringLiteral("memory"));
        } else if (action == QLatin1String("sign-up sessions held while a desktop with an account starts")) {
            // As many sessions as the sign-up role gets, held: a desktop
            // with an account starts (as the account) and saves; the held
            // sessions are ended once they are older than their limit.
            untilConnections(PgTestCluster::signUpRole(m_db), 0);
            std::vector<std::shared_ptr<PgConnection>> held;
            QString refused;
            // The bound of 50 only keeps the loop finite if no refusal comes; the checks below
            // require that one did, and that the sessions match the configured number.
            for (int i = 0; i < 50 && refused.isEmpty(); ++i) {
                try {
                    held.push_back(anonymous());
                } catch (const PlatformException &e) {
                    refused = e.code();
                }
            }
            // The account's row starts from the same held sign-up sessions and adds five of its
            // own, so the desktop has both kinds beside it.
            if (account) {
                // An account's own sessions beside them.
                for (int i = 0; i < 5; ++i)
                    held.push_back(actor(who));
            }
            const int signUps =
                one(QStringLiteral("SELECT value FROM vt.settings WHERE key = 'signup_connections'")).toInt();
            qInfo().noquote() << who << "sessioni della registrazione prese:"
                              << one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'")
                                         .arg(PgTestCluster::signUpRole(m_db)))
                              << "di 50, poi" << refused;
            QCOMPARE(refused, QStringLiteral("resource-exhausted"));
            QVERIFY(signUps > 0 && signUps <= 5);
            // Counted on the server rather than from held, which in the account's row also
            // contains five sessions of another role.
            QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'")
                             .arg(PgTestCluster::signUpRole(m_db)))
                         .toInt(),
                     signUps);
            // The desktop's start: its sign-in, the schema, a save.
            const pg_accounts::Session start = vt_test::await(
                pg_accounts::signIn({{"host", cluster().socketDir().toLocal8Bit()}, {"dbname", m_db.toUtf8()}}, kVictim,
                                    PgTestCluster::passwordOf(kVictim)));
            PgStoreEngine desktop(start.connection);
            vt_test::await(desktop.start());
            WriteOp op;
            op.path = QStringLiteral("users/%1/note/avvio").arg(m_victimUid);
            op.data = {{QStringLiteral("n"), 1}};
            vt_test::await(desktop.commit({op}, {}));
            // Seconds later, every one of them is ended.
            const int pid = pidOf(held.front());
            const auto age = setting(QStringLiteral("signup_session_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= signUps);
            QCOMPARE(endedFor(pid), QStringLiteral("sign-up session"));
            untilConnections(PgTestCluster::signUpRole(m_db), 0);
            // The desktop's session is younger than none of these limits by design of the row, yet
            // it belongs to an account: it must still answer and have no entry in the log.
            QCOMPARE(endedFor(pidOf(start.connection)), QString());
        } else if (action == QLatin1String("connections flooding the server beside a signed-in desktop")) {
            // The server made as full as the attacker can: its connections
            // past the margin kept for the signed-in desktops are ended, a
            // signed-in desktop keeps working and another one gets in.
            untilConnections(role, 0);
            auto signedIn = cluster().connect(m_db, kVictim);
            const int signedInPid = pidOf(signedIn);
            // Superuser sessions are left out, and so is the one running this query; the signed-in
            // desktop just opened is included.
            const int others =
                one(QStringLiteral("SELECT count(*) FROM pg_stat_activity a JOIN pg_roles r ON r.oid = "
                                   "a.usesysid WHERE a.backend_type = 'client backend' AND NOT r.rolsuper"))
                    .toInt();
            // The slots an ordinary role can use: PostgreSQL keeps the superuser's reserved ones
            // out of its reach.
            const int max = one(QStringLiteral("SELECT current_setting('max_connections')::int - "
                                               "current_setting('superuser_reserved_connections')::int"))
                                .toInt();
            {
                // Room for two more than the server holds now.
                const auto reserved =
                    setting(QStringLiteral("connections_reserved"), QString::number(max - others - 2));
                // The budget is the usable slots less the reserve, so max - (max - others - 2)
                // leaves others + 2. With 97 usable and one session open, the reserve is 94 and
                // the budget 3.
                QCOMPARE(one(QStringLiteral("SELECT vt.connection_budget()")).toInt(), others + 2);
                std::vector<std::shared_ptr<PgConnection>> flood;
                // Up to ten attempts, ending at the first refusal, because the role's own limit
                // may come before that; at least three are needed to go past the room for two.
                for (int i = 0; i < 10; ++i) {
                    try {
                        flood.push_back(actor(who));
                    } catch (const PlatformException &) {
                        break;
                    }
                }
                QVERIFY(flood.size() >= 3);
                // Both pids are taken while the sessions are alive. The first and the last tell
                // whether the oldest or the newest of the flood are ended.
                const int first = pidOf(flood.front());
                const int last = pidOf(flood.back());
                const int ended = watchdog();
                qInfo().noquote() << who << "collegamenti presi:" << flood.size()
                                  << "chiusi dalla sorveglianza:" << ended;
                // There was room for two more, so the rest must go: of five taken, at least three
                // are ended.
                QVERIFY2(ended >= int(flood.size()) - 2, qPrintable(QString::number(ended)));
                QCOMPARE(endedFor(last), QStringLiteral("connections (server)"));
                QCOMPARE(endedFor(signedInPid), QString());
                QCOMPARE(sqlstateOf(signedIn,
                                    "INSERT INTO vt.docs (parent, name, data) VALUES ('users/' || vt.uid() || "
                                    "'/note', 'piena', '{}') ON CONFLICT (parent, name) DO UPDATE SET data = "
                                    "EXCLUDED.data"),
                         QByteArray());
                // The role's limit has been cut to the one session it still has, the oldest;
                // without that the account could reconnect at once and fill the server again.
                if (account) {
                    // Held to what it has left until the server has room again.
                    QCOMPARE(one(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = '%1'").arg(role)),
                             QStringLiteral("1"));
                    QCOMPARE(endedFor(first), QString());
                }
                flood.clear();
                untilConnections(role, 0);
                QVERIFY(cluster().connect(m_db, kVictim)->isOpen());
            }
            // Run after the inner block has restored the reserve: finding room again, the watchdog
            // must give the role its normal limit back, or later rows would start with the reduced
            // one.
            watchdog();
            QCOMPARE(
                one(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = '%1'").arg(role)),
                one(QStringLiteral("SELECT value FROM vt.settings WHERE key = '%1'")
                        .arg(account ? QStringLiteral("account_connections") : QStringLiteral("signup_connections"))));
        } else {
            // Reached by an action that has rows in the table but no branch here, so that it can't
            // pass without having been tried.
            QFAIL(qPrintable(action));
        }
    }

    // A chat message is stored room: its sender's, not the thread's.
    void chatMessagesCountInTheSendersQuota()
    {
        // An account that has stored nothing may have no row at all, which coalesce turns into 0,
        // so the differences below hold in that case too.
        const auto usage = [&](const QString &uid) {
            return one(QStringLiteral("SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant = '%1'), 0)").arg(uid))
                .toLongLong();
        };
        const qint64 hostile = usage(m_hostileUid);
        const qint64 victim = usage(m_victimUid);
        cluster().superuser(
            m_db,
            QStringLiteral("SET ROLE vt_owner; "
                           "INSERT INTO vt.threads (dm_id, client_uid, accountant_uid) VALUES ('dmquota', '%1', '%2'); "
                           "INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm/dmquota/messages', 'm1', "
                           "jsonb_build_object('senderUid', '%2', 'text', repeat('x', 3000)))")
                .arg(m_victimUid, m_hostileUid));
        // The message is 3000 characters long and names the hostile account as its sender, so that
        // account must be charged at least as much; the victim, though a party to the thread, must
        // not be charged a single byte.
        QVERIFY2(usage(m_hostileUid) >= hostile + 3000, qPrintable(QString::number(usage(m_hostileUid) - hostile)));
        QCOMPARE(usage(m_victimUid), victim);
    }

    // A deleted account's large objects (made before they were refused) go
    // with it, and one deleted account that still owns something never
    // holds up the purge of the others.
    void deletedAccountsGoWithTheirLargeObjects()
    {
        const QString leaving = QStringLiteral("uscente@prova.invalid");
        const QString stuck = QStringLiteral("bloccato@prova.invalid");
        signUp(leaving);
        signUp(stuck);
        // The superuser creates each object and hands it to the account's role, since the accounts
        // themselves are refused the functions for it.
        for (const QString &email : {leaving, stuck})
            cluster().superuser(m_db, QStringLiteral("SELECT lo_from_bytea(0, '\\x0102'::bytea); "
                                                     "DO $$ BEGIN EXECUTE format('ALTER LARGE OBJECT %s OWNER TO %I', "
                                                     "(SELECT max(oid) FROM pg_largeobject_metadata), '%1'); END $$")
                                          .arg(PgTestCluster::roleOf(m_db, email)));
        // Counts by owner in the catalogue. The cast to regrole fails if the role no longer
        // exists, so use it only before the purge.
        const auto owned = [&](const QString &email) {
            return one(QStringLiteral("SELECT count(*) FROM pg_largeobject_metadata WHERE lomowner = '%1'::regrole")
                           .arg(PgTestCluster::roleOf(m_db, email)))
                .toInt();
        };
        // Deleted through the app: its objects go at once.
        auto c = cluster().connect(m_db, leaving);
        QCOMPARE(vt_test::await(c->exec("SELECT vt.fn_delete_my_account(NULL)::text")).value(0, 0), QByteArray("null"));
        QCOMPARE(owned(leaving), 0);
        // Drops the session of the deleted account; the wait further down then makes sure that the
        // server has let go of it before its role is purged.
        c.reset();
        // Closed by hand, its object still there.
        cluster().superuser(m_db, QStringLiteral("UPDATE vt.accounts SET deleted_at = now() WHERE role_name = '%1'; "
                                                 "ALTER ROLE %1 NOLOGIN")
                                      .arg(PgTestCluster::roleOf(m_db, stuck)));
        untilConnections(PgTestCluster::roleOf(m_db, leaving), 0);
        // Two roles in a single run: the one that left through the app and owns nothing, and the
        // one closed by hand that still owns an object.
        QCOMPARE(one(QStringLiteral("SELECT vt.purge_roles()")), QStringLiteral("2"));
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname IN ('%1', '%2')")
                         .arg(PgTestCluster::roleOf(m_db, leaving), PgTestCluster::roleOf(m_db, stuck))),
                 QStringLiteral("0"));
        // The object of the second account was still there before the purge, so this zero shows
        // that the purge removed it together with the role.
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_largeobject_metadata")), QStringLiteral("0"));
    }
};

VT_TEST(PgHostileTest)
#include "tst_pg_hostile.moc"
