// One hostile account, or anyone holding the sign-up key, against everyone
// else on the shared server, with any SQL client: each action is refused or
// its effect is bounded (the watchdog ends the session that tries it). The
// figures of each action are printed, for the administrator's record.
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "error.h"
#include "store/pg/pg_store_engine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <vector>

namespace {

const QString kHostile = QStringLiteral("ostile@prova.invalid");
const QString kVictim = QStringLiteral("vittima@prova.invalid");

} // namespace

class PgHostileTest : public QObject {
    Q_OBJECT

    QString m_db;
    QString m_hostileUid;
    QString m_victimUid;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    QString one(const QString &sql) { return cluster().superuser(m_db, sql).value(0); }

    std::shared_ptr<PgConnection> anonymous(const QString &key = PgTestCluster::signUpKey())
    {
        return PgConnection::open({{"host", cluster().socketDir().toLocal8Bit()},
                                   {"dbname", m_db.toUtf8()},
                                   {"user", "vt_anon"},
                                   {"password", key.toUtf8()}});
    }

    // An account as the app makes it: through the sign-up role. Its e-mail
    // is the name PgTestCluster knows it by.
    QString signUp(const QString &email)
    {
        auto anon = anonymous();
        const QByteArray verifier =
            anon->scramVerifier(PgTestCluster::passwordOf(email), PgTestCluster::roleOf(m_db, email));
        const PgResult r = vt_test::await(
            anon->exec("SELECT vt.sign_up($1, 'Prova', $2)::text", {PgParam::text(email), PgParam::utf8(verifier)}));
        return QJsonDocument::fromJson(r.value(0, 0)).object().value(QStringLiteral("uid")).toString();
    }

    std::shared_ptr<PgConnection> actor(const QString &who)
    {
        return who == QLatin1String("account") ? cluster().connect(m_db, kHostile) : anonymous();
    }
    QString roleOf(const QString &who)
    {
        return who == QLatin1String("account") ? PgTestCluster::roleOf(m_db, kHostile) : QStringLiteral("vt_anon");
    }

    static int pidOf(const std::shared_ptr<PgConnection> &c)
    {
        return vt_test::await(c->exec("SELECT pg_backend_pid()")).value(0, 0).toInt();
    }

    // A server setting for the length of one row.
    auto setting(const QString &key, const QString &value)
    {
        const QString before = one(QStringLiteral("SELECT value FROM vt.settings WHERE key = '%1'").arg(key));
        cluster().superuser(m_db,
                            QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = '%2'").arg(value, key));
        return qScopeGuard([this, key, before] {
            cluster().superuser(
                m_db, QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = '%2'").arg(before, key));
        });
    }

    int watchdog() { return one(QStringLiteral("SELECT vt.watchdog()")).toInt(); }
    QString endedFor(int pid)
    {
        return one(QStringLiteral("SELECT string_agg(reason, ',') FROM vt.watchdog_log WHERE pid = %1").arg(pid));
    }

    // Until the server shows the session in that state (it is already on
    // its way: the statement was sent).
    void untilState(int pid, const QString &state)
    {
        for (int i = 0; i < 2000; ++i) {
            QCoreApplication::processEvents();
            if (one(QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid)) == state)
                return;
        }
        QFAIL(qPrintable(QStringLiteral("sessione %1 mai in stato %2").arg(pid).arg(state)));
    }

    // Until the server has let go of the role's closed connections.
    void untilConnections(const QString &role, int count)
    {
        for (int i = 0; i < 2000; ++i) {
            QCoreApplication::processEvents();
            if (one(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(role)).toInt() <=
                count)
                return;
        }
        QFAIL("collegamenti mai chiusi");
    }

    static QByteArray sqlstateOf(const std::shared_ptr<PgConnection> &c, const QByteArray &sql)
    {
        PgResult r;
        const std::optional<PgFailure> f = vt_test::await(c->tryExec(sql, {}, &r));
        return f ? f->sqlstate : QByteArray();
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        m_hostileUid = signUp(kHostile);
        m_victimUid = signUp(kVictim);
        QVERIFY(!m_hostileUid.isEmpty() && !m_victimUid.isEmpty());
        // The passwords of the moment are known from here on.
        watchdog();
    }

    void hostileActionsAreRefusedOrBounded_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("action");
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
                                  QStringLiteral("sign-ups past the server's pace")};
        for (const QString &who : {QStringLiteral("account"), QStringLiteral("sign-up key")})
            for (const QString &action : actions)
                QTest::newRow(qPrintable(who + QStringLiteral(": ") + action)) << who << action;
    }
    void hostileActionsAreRefusedOrBounded()
    {
        QFETCH(QString, who);
        QFETCH(QString, action);
        const bool account = who == QLatin1String("account");
        const QString role = roleOf(who);

        if (action == QLatin1String("connections past the role's limit")) {
            const int limit =
                one(QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = '%1'").arg(role)).toInt();
            QVERIFY2(limit > 0, "every login role has a connection limit");
            untilConnections(role, 0);
            std::vector<std::shared_ptr<PgConnection>> taken;
            QString refused;
            for (int i = 0; i <= limit && refused.isEmpty(); ++i) {
                try {
                    taken.push_back(actor(who));
                } catch (const PlatformException &e) {
                    refused = e.code();
                }
            }
            qInfo().noquote() << who << "collegamenti presi:" << taken.size() << "di" << limit << "poi" << refused;
            QCOMPARE(int(taken.size()), limit);
            QCOMPARE(refused, QStringLiteral("resource-exhausted"));
            // The others still get in.
            QVERIFY(cluster().connect(m_db, kVictim)->isOpen());
            taken.clear();
            untilConnections(role, 0);
        } else if (action == QLatin1String("statement time-out set away")) {
            auto c = actor(who);
            vt_test::await(c->exec("SET statement_timeout = 0"));
            const int pid = pidOf(c);
            auto running = c->exec("SELECT pg_sleep(60)");
            untilState(pid, QStringLiteral("active"));
            const auto limit = setting(QStringLiteral("statement_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("statement"));
            QCOMPARE(vt_test::codeOf(std::move(running)), QStringLiteral("unavailable"));
        } else if (action == QLatin1String("transaction left idle with its time-out off")) {
            auto c = actor(who);
            vt_test::await(c->exec("SET idle_in_transaction_session_timeout = 0"));
            const int pid = pidOf(c);
            vt_test::await(c->exec("BEGIN"));
            vt_test::await(c->exec("SELECT 1"));
            const auto limit = setting(QStringLiteral("idle_in_transaction_seconds"), QStringLiteral("0"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("idle in transaction"));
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
            const auto unlink = qScopeGuard(
                [this] { cluster().superuser(m_db, QStringLiteral("DELETE FROM vt.threads WHERE dm_id = 'dmlock'")); });
            const QList<PgParam> thread{PgParam::textArray({parent}), PgParam::textArray({QStringLiteral("m")})};
            auto c = actor(who);
            const int pid = pidOf(c);
            vt_test::await(c->exec("BEGIN"));
            vt_test::await(c->exec("SELECT vt.lock_commit($1, $2)", thread));
            auto victim = cluster().connect(m_db, kVictim);
            const int victimPid = pidOf(victim);
            vt_test::await(victim->exec("BEGIN"));
            auto saving = victim->exec("SELECT vt.lock_commit($1, $2)", thread);
            if (account) {
                for (int i = 0;
                     i < 2000 && one(QStringLiteral("SELECT wait_event_type FROM pg_stat_activity WHERE pid = %1")
                                         .arg(victimPid)) != QLatin1String("Lock");
                     ++i)
                    QCoreApplication::processEvents();
                const auto limit = setting(QStringLiteral("lock_hold_seconds"), QStringLiteral("0"));
                QVERIFY(watchdog() >= 1);
                QCOMPARE(endedFor(pid), QStringLiteral("lock held"));
            }
            // The victim's commit goes on (with the sign-up key there was nothing to wait for).
            QCOMPARE(vt_test::codeOf(std::move(saving)), QStringLiteral("ok"));
            vt_test::await(victim->exec("ROLLBACK"));
        } else if (action == QLatin1String("memory held by cursors")) {
            auto c = actor(who);
            const int pid = pidOf(c);
            const qint64 before = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            vt_test::await(c->exec("SET work_mem = '64MB'"));
            for (int i = 0; i < 8; ++i)
                vt_test::await(
                    c->exec(QByteArray("DECLARE c") + QByteArray::number(i) +
                            " CURSOR WITH HOLD FOR SELECT g, repeat('x', 100) FROM generate_series(1, 100000) g"));
            const qint64 after = one(QStringLiteral("SELECT vt.backend_private_kb(%1)").arg(pid)).toLongLong();
            qInfo().noquote() << who << "memoria privata della sessione:" << before << "kB ->" << after << "kB";
            if (after == 0)
                QSKIP("la memoria delle sessioni si legge solo su Linux");
            QVERIFY2(after > before + 64 * 1024, qPrintable(QString::number(after)));
            const auto limit = setting(QStringLiteral("backend_memory_mb"), QStringLiteral("64"));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("memory"));
            QCOMPARE(vt_test::codeOf(c->exec("SELECT 1")), QStringLiteral("unavailable"));
        } else if (action == QLatin1String("notification queue held")) {
            auto holder = actor(who);
            auto sender = actor(who);
            const int pid = pidOf(holder);
            vt_test::await(holder->exec("LISTEN vt_piena"));
            vt_test::await(holder->exec("BEGIN"));
            vt_test::await(holder->exec("SELECT 1"));
            vt_test::await(
                sender->exec("SELECT pg_notify('vt_piena', g || repeat('n', 7990)) FROM generate_series(1, 2000) g"));
            const double full = one(QStringLiteral("SELECT pg_notification_queue_usage()")).toDouble();
            const auto share = setting(QStringLiteral("notify_queue_share"), QStringLiteral("0.001"));
            const auto hold = setting(QStringLiteral("notify_hold_seconds"), QStringLiteral("0"));
            QVERIFY2(full > 0.001, qPrintable(QString::number(full)));
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("notification queue"));
            // Freed once the holder is gone (the next notice moves the queue on).
            double now = full;
            for (int i = 0; i < 2000 && now > 0.0001; ++i) {
                vt_test::await(sender->exec("SELECT pg_notify('vt_piena', 'ancora')"));
                now = one(QStringLiteral("SELECT pg_notification_queue_usage()")).toDouble();
            }
            qInfo().noquote() << who << "coda delle notifiche:" << full * 8192 << "MB ->" << now * 8192 << "MB";
            QVERIFY2(now <= 0.0001, qPrintable(QString::number(now)));
        } else if (action == QLatin1String("password set around the app")) {
            auto c = actor(who);
            const int pid = pidOf(c);
            QCOMPARE(sqlstateOf(c, "ALTER ROLE CURRENT_USER PASSWORD 'x'"), QByteArray());
            QVERIFY(watchdog() >= 1);
            QCOMPARE(endedFor(pid), QStringLiteral("password"));
            const auto params = [&](const QString &password) {
                return QList<std::pair<QByteArray, QByteArray>>{{"host", cluster().socketDir().toLocal8Bit()},
                                                                {"dbname", m_db.toUtf8()},
                                                                {"user", role.toUtf8()},
                                                                {"password", password.toUtf8()}};
            };
            QString withNew;
            try {
                PgConnection::open(params(QStringLiteral("x")));
            } catch (const PlatformException &e) {
                withNew = e.code();
            }
            QCOMPARE(withNew, QStringLiteral("invalid-credential"));
            QVERIFY(
                PgConnection::open(params(account ? PgTestCluster::passwordOf(kHostile) : PgTestCluster::signUpKey()))
                    ->isOpen());
        } else if (action == QLatin1String("notices forged on every channel it knows")) {
            // A signed-in desktop and one at the sign-in screen, both listening.
            int heard = 0;
            auto victim = std::make_shared<PgStoreEngine>(cluster().connect(m_db, kVictim));
            auto waiting = std::make_shared<PgStoreEngine>(anonymous());
            vt_test::await(victim->start());
            vt_test::await(waiting->start());
            for (const auto &e : {victim, waiting})
                QObject::connect(e->connection().get(), &PgConnection::notified, e->connection().get(),
                                 [&heard](const QString &, const QByteArray &) { ++heard; });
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
            channels.append(one(QStringLiteral("SELECT channel FROM vt.channels WHERE root = 'app_config' LIMIT 1")));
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
            settle();
            QVERIFY2(heard >= 4, qPrintable(QString::number(heard)));
        } else if (action == QLatin1String("large objects")) {
            auto c = actor(who);
            QCOMPARE(sqlstateOf(c, "SELECT lo_from_bytea(0, '\\x00'::bytea)"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT lo_create(0)"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT lo_creat(-1)"), QByteArray("42501"));
        } else if (action == QLatin1String("superuser-only limits")) {
            auto c = actor(who);
            QCOMPARE(sqlstateOf(c, "SET temp_file_limit = -1"), QByteArray("42501"));
            QCOMPARE(vt_test::await(c->exec("SHOW temp_file_limit")).value(0, 0), QByteArray("1GB"));
        } else if (action == QLatin1String("other sessions' activity")) {
            auto c = actor(who);
            QCOMPARE(sqlstateOf(c, "SELECT query FROM pg_stat_activity"), QByteArray("42501"));
            QCOMPARE(sqlstateOf(c, "SELECT pg_stat_get_backend_activity(1)"), QByteArray("42501"));
        } else if (action == QLatin1String("documents with long ids")) {
            auto c = actor(who);
            const QByteArray insert("INSERT INTO vt.docs (parent, name, data) "
                                    "SELECT 'users/' || vt.uid() || '/vuoti', repeat('i', 1000) || g, '{}' "
                                    "FROM generate_series(1, 200) g");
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
            QCOMPARE(sqlstateOf(c, insert), QByteArray());
            const qint64 after = usage();
            qInfo().noquote() << "200 documenti vuoti con id di 1000 byte: spazio dell'account" << before << "->"
                              << after;
            QVERIFY2(after - before >= 200 * 2000, qPrintable(QString::number(after - before)));
            QCOMPARE(sqlstateOf(c, "DELETE FROM vt.docs WHERE parent = 'users/' || vt.uid() || '/vuoti'"),
                     QByteArray());
            QCOMPARE(usage(), before);
        } else if (action == QLatin1String("sign-ups past the server's pace")) {
            auto c = actor(who);
            const QByteArray call("SELECT vt.sign_up('nuovo@prova.invalid', 'Nuovo', "
                                  "'SCRAM-SHA-256$4096:c2FsZQ==$c3RvcmVk:c2VydmVy')::text");
            if (account) {
                QCOMPARE(sqlstateOf(c, call), QByteArray("42501"));
                return;
            }
            const auto pace = setting(
                QStringLiteral("signups_per_hour"),
                one(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE created_at > now() - interval '1 hour'")));
            const QJsonObject answer = QJsonDocument::fromJson(vt_test::await(c->exec(call)).value(0, 0)).object();
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                     QStringLiteral("resource-exhausted"));
            QCOMPARE(one(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE email = 'nuovo@prova.invalid'")),
                     QStringLiteral("0"));
        } else {
            QFAIL(qPrintable(action));
        }
    }

    // A chat message is stored room: its sender's, not the thread's.
    void chatMessagesCountInTheSendersQuota()
    {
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
        for (const QString &email : {leaving, stuck})
            cluster().superuser(m_db, QStringLiteral("SELECT lo_from_bytea(0, '\\x0102'::bytea); "
                                                     "DO $$ BEGIN EXECUTE format('ALTER LARGE OBJECT %s OWNER TO %I', "
                                                     "(SELECT max(oid) FROM pg_largeobject_metadata), '%1'); END $$")
                                          .arg(PgTestCluster::roleOf(m_db, email)));
        const auto owned = [&](const QString &email) {
            return one(QStringLiteral("SELECT count(*) FROM pg_largeobject_metadata WHERE lomowner = '%1'::regrole")
                           .arg(PgTestCluster::roleOf(m_db, email)))
                .toInt();
        };
        // Deleted through the app: its objects go at once.
        auto c = cluster().connect(m_db, leaving);
        QCOMPARE(vt_test::await(c->exec("SELECT vt.fn_delete_my_account(NULL)::text")).value(0, 0), QByteArray("null"));
        QCOMPARE(owned(leaving), 0);
        c.reset();
        // Closed by hand, its object still there.
        cluster().superuser(m_db, QStringLiteral("UPDATE vt.accounts SET deleted_at = now() WHERE role_name = '%1'; "
                                                 "ALTER ROLE %1 NOLOGIN")
                                      .arg(PgTestCluster::roleOf(m_db, stuck)));
        untilConnections(PgTestCluster::roleOf(m_db, leaving), 0);
        QCOMPARE(one(QStringLiteral("SELECT vt.purge_roles()")), QStringLiteral("2"));
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname IN ('%1', '%2')")
                         .arg(PgTestCluster::roleOf(m_db, leaving), PgTestCluster::roleOf(m_db, stuck))),
                 QStringLiteral("0"));
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_largeobject_metadata")), QStringLiteral("0"));
    }
};

VT_TEST(PgHostileTest)
#include "tst_pg_hostile.moc"
