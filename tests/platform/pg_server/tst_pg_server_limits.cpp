// The shared server's limits: the schema version a desktop accepts,
// documents counted in the account's quota and capped in size by the server
// itself, document ids of one segment, a password changed only from a recent
// session, and accounts kept to their own database.
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

class PgServerLimitsTest : public QObject {
    Q_OBJECT

    QString m_db;
    std::shared_ptr<PgStoreEngine> m_engine; // u1
    std::unique_ptr<DocumentStore> m_store;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    qint64 usageOf(const QString &db, const QString &uid)
    {
        return cluster()
            .superuser(db,
                       QStringLiteral("SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant = '%1'), 0)").arg(uid))
            .value(0)
            .toLongLong();
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        cluster().createAccount(m_db, QStringLiteral("u1"));
        cluster().createAccount(m_db, QStringLiteral("u2"));
        m_engine = std::make_shared<PgStoreEngine>(cluster().connect(m_db, QStringLiteral("u1")));
        vt_test::await(m_engine->start());
        m_store = std::make_unique<DocumentStore>(m_engine);
    }

    void cleanupTestCase()
    {
        m_store.reset();
        m_engine.reset();
    }

    // The desktop needs the server at its own schema version or past it: a
    // server with later migrations (another desktop updated first) is used,
    // an older one refused with the reason.
    void theSchemaVersionIsAtLeastTheOneNeeded_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("code");
        QTest::newRow("later migrations") << PgStoreEngine::kSchemaVersion + 3 << "";
        QTest::newRow("the one needed") << PgStoreEngine::kSchemaVersion << "";
        QTest::newRow("an older server") << PgStoreEngine::kSchemaVersion - 1 << "failed-precondition";
    }
    void theSchemaVersionIsAtLeastTheOneNeeded()
    {
        QFETCH(int, version);
        QFETCH(QString, code);
        const QString db = cluster().newDatabase();
        cluster().createAccount(db, QStringLiteral("u1"));
        cluster().superuser(db, QStringLiteral("DELETE FROM vt.migrations WHERE version > %1; "
                                               "INSERT INTO vt.migrations (version, file) VALUES (%1, 'prova.sql') "
                                               "ON CONFLICT (version) DO NOTHING")
                                    .arg(version));
        PgStoreEngine engine(cluster().connect(db, QStringLiteral("u1")));
        QString got;
        try {
            vt_test::await(engine.start());
        } catch (const PlatformException &e) {
            got = e.code();
            QVERIFY2(e.message().contains(QLatin1String("aggiornare il server")), qPrintable(e.message()));
        }
        QCOMPARE(got, code);
    }

    // A document's id is one path segment, whoever writes it.
    void documentIdsAreOneSegment_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("sqlstate"); // empty: accepted
        QTest::newRow("ordinary id") << "users/u1/fatture"
                                     << "f-9" << QByteArray();
        QTest::newRow("empty id") << "users/u1/fatture"
                                  << "" << QByteArray("23514");
        QTest::newRow("dot") << "users/u1/fatture"
                             << "." << QByteArray("23514");
        QTest::newRow("dot dot") << "users/u1/fatture"
                                 << ".." << QByteArray("23514");
        QTest::newRow("id holding a slash") << "users/u1/fatture"
                                            << "a/b" << QByteArray("23514");
        QTest::newRow("dot dot in the collection") << "users/u1/../fatture"
                                                   << "f" << QByteArray("23514");
    }
    void documentIdsAreOneSegment()
    {
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QFETCH(QByteArray, sqlstate);
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        PgResult r;
        const std::optional<PgFailure> failure =
            vt_test::await(conn->tryExec("INSERT INTO vt.docs (parent, name, data) VALUES ($1, $2, '{}')",
                                         {PgParam::text(parent), PgParam::text(name)}, &r));
        QCOMPARE(failure ? failure->sqlstate : QByteArray(), sqlstate);
    }

    // The server's own cap, for a client that skips the desktop's check.
    void theServerRefusesADocumentOverTheCap()
    {
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        PgResult r;
        const std::optional<PgFailure> failure =
            vt_test::await(conn->tryExec("INSERT INTO vt.docs (parent, name, data) VALUES ('users/u1/note', 'grande', "
                                         "jsonb_build_object('t', repeat('x', 1100000)))",
                                         {}, &r));
        QVERIFY(failure.has_value());
        QCOMPARE(failure->sqlstate, QByteArray("54000"));
        QVERIFY2(failure->message.contains(QLatin1String("1 MB")), qPrintable(failure->message));
    }

    // Documents take room in the account's quota as its files do: past the
    // quota a write is refused, saying why, and deleting makes room again.
    void documentsCountInTheAccountsQuota()
    {
        const qint64 start = usageOf(m_db, QStringLiteral("u1"));
        const QString text(10000, QLatin1Char('a'));
        vt_test::await(m_store->doc(QStringLiteral("users/u1/note/n1")).set({{QStringLiteral("t"), text}}));
        const qint64 afterOne = usageOf(m_db, QStringLiteral("u1"));
        QVERIFY2(afterOne >= start + 10000, qPrintable(QStringLiteral("%1 -> %2").arg(start).arg(afterOne)));
        QCOMPARE(usageOf(m_db, QStringLiteral("u2")), qint64(0));

        cluster().superuser(m_db, QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = 'object_quota_bytes'")
                                      .arg(afterOne + 5000));
        const auto restore = qScopeGuard([this] {
            cluster().superuser(
                m_db, QStringLiteral("UPDATE vt.settings SET value = '1073741824' WHERE key = 'object_quota_bytes'"));
        });
        QString code;
        QString message;
        try {
            vt_test::await(m_store->doc(QStringLiteral("users/u1/note/n2")).set({{QStringLiteral("t"), text}}));
        } catch (const PlatformException &e) {
            code = e.code();
            message = e.message();
        }
        QCOMPARE(code, QStringLiteral("resource-exhausted"));
        QVERIFY2(message.contains(QLatin1String("spazio del tuo account")), qPrintable(message));
        QVERIFY(!vt_test::await(m_store->doc(QStringLiteral("users/u1/note/n2")).get()).exists());
        QCOMPARE(usageOf(m_db, QStringLiteral("u1")), afterOne);

        vt_test::await(m_store->doc(QStringLiteral("users/u1/note/n1")).remove());
        QCOMPARE(usageOf(m_db, QStringLiteral("u1")), start);
        vt_test::await(m_store->doc(QStringLiteral("users/u1/note/n2")).set({{QStringLiteral("t"), text}}));
    }

    // The server changes a password only from a session opened minutes ago
    // (the desktop signs in again just before), only to a SCRAM verifier it
    // takes as one; the change ends the account's other sessions (another
    // desktop), but for the one the caller names (its own main session).
    void aPasswordChangeNeedsARecentSession_data()
    {
        QTest::addColumn<int>("recentSeconds");
        QTest::addColumn<bool>("scram");
        QTest::addColumn<QString>("code"); // empty: changed
        QTest::newRow("session within the limit") << 300 << true << "";
        QTest::newRow("session older than the limit") << 0 << true << "requires-recent-login";
        QTest::newRow("verifier not taken as SCRAM") << 300 << false << "invalid-argument";
    }
    void aPasswordChangeNeedsARecentSession()
    {
        QFETCH(int, recentSeconds);
        QFETCH(bool, scram);
        QFETCH(QString, code);
        const QString uid = QStringLiteral("pw%1%2").arg(recentSeconds).arg(scram);
        cluster().createAccount(m_db, uid);
        auto conn = cluster().connect(m_db, uid);
        auto main = cluster().connect(m_db, uid);
        auto other = cluster().connect(m_db, uid);
        const int mainPid = vt_test::await(main->exec("SELECT pg_backend_pid()")).value(0, 0).toInt();
        cluster().superuser(m_db,
                            QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = 'recent_sign_in_seconds'")
                                .arg(recentSeconds));
        const auto restore = qScopeGuard([this] {
            cluster().superuser(
                m_db, QStringLiteral("UPDATE vt.settings SET value = '300' WHERE key = 'recent_sign_in_seconds'"));
        });
        // A salt and keys of the wrong length: PostgreSQL would store it as a plain password.
        const QByteArray verifier =
            scram ? conn->scramVerifier(QStringLiteral("nuova-password"), PgTestCluster::roleOf(m_db, uid))
                  : QByteArray("SCRAM-SHA-256$4096:c2FsZQ==$c3RvcmVk:c2VydmVy");
        const PgResult r = vt_test::await(
            conn->exec("SELECT vt.fn_change_password($1, $2)", {PgParam::utf8(verifier), PgParam::integer(mainPid)}));
        const QJsonObject answer = QJsonDocument::fromJson(r.value(0, 0)).object();
        QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(), code);
        QCOMPARE(vt_test::codeOf(main->exec("SELECT 1")), QStringLiteral("ok"));
        QCOMPARE(vt_test::codeOf(conn->exec("SELECT 1")), QStringLiteral("ok"));
        QCOMPARE(vt_test::codeOf(other->exec("SELECT 1")),
                 code.isEmpty() ? QStringLiteral("unavailable") : QStringLiteral("ok"));
    }

    // Accounts reach the Vantoro database only, not the cluster's own ones.
    void accountsConnectToTheirDatabaseOnly_data()
    {
        QTest::addColumn<QString>("db");
        QTest::newRow("postgres") << "postgres";
        QTest::newRow("template1") << "template1";
    }
    void accountsConnectToTheirDatabaseOnly()
    {
        QFETCH(QString, db);
        bool refused = false;
        try {
            PgConnection::open({{"host", cluster().socketDir().toLocal8Bit()},
                                {"dbname", db.toUtf8()},
                                {"user", PgTestCluster::roleOf(m_db, QStringLiteral("u1")).toUtf8()},
                                {"password", PgTestCluster::passwordOf(QStringLiteral("u1")).toUtf8()}});
        } catch (const PlatformException &) {
            refused = true;
        }
        QVERIFY(refused);
    }
};

VT_TEST(PgServerLimitsTest)
#include "tst_pg_server_limits.moc"
