// A server set up before the applied migrations were recorded, brought to
// the latest schema by scripts/pg/migrate.sh with its data intact.
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

class PgUpgradeTest : public QObject {
    Q_OBJECT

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
    void initTestCase() { VT_RICHIEDE_POSTGRES(); }

    // A server set up before applied migrations were recorded, with the
    // migrations loaded one by one as the set-up script used to: migrate.sh
    // recognises what it holds, applies only the rest, keeps every document
    // and file, and a second run changes nothing.
    void anEarlierServerIsUpgradedWithItsData_data()
    {
        QTest::addColumn<int>("applied"); // migrations loaded before the record existed
        QTest::newRow("the previous schema") << 7;
        QTest::newRow("a server from before the chat") << 5;
    }
    void anEarlierServerIsUpgradedWithItsData()
    {
        QFETCH(int, applied);
        const QString db = cluster().newEmptyDatabase();
        const QStringList files = PgTestCluster::migrationFiles();
        QVERIFY(files.size() > applied);
        for (int i = 0; i < applied; ++i) {
            QFile f(files.at(i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            cluster().superuser(db, QString::fromUtf8(f.readAll()));
        }
        cluster().superuser(db, PgTestCluster::accountSql(db, QStringLiteral("u1")));
        cluster().superuser(db, QStringLiteral("ALTER ROLE vt_anon PASSWORD '%1'").arg(PgTestCluster::signUpKey()));
        cluster().superuser(
            db, QStringLiteral("SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) VALUES "
                               "('users', 'u1', '{\"nome\": \"Anna\"}'), ('users/u1/fatture', 'f1', '{\"totale\": "
                               "12.5, \"numero\": 3}'), "
                               "('app_config', 'forfettario_rates', '{\"aliquota\": 0.15}');"
                               "INSERT INTO vt.objects (path, bytes) VALUES ('users/u1/logo.png', '\\x0001020304')"));
        const QString everything = QStringLiteral("SELECT string_agg(parent || '/' || name || ' ' || version || ' ' || "
                                                  "data::text, E'\\n' ORDER BY parent, name) "
                                                  "FROM vt.docs");
        const QStringList before = cluster().superuser(db, everything);

        const QString out = cluster().migrate(db);
        QVERIFY2(out.contains(QStringLiteral("registro quelle già applicate")), qPrintable(out));
        QStringList recorded;
        for (int i = 0; i < files.size(); ++i) {
            const QString name = QFileInfo(files.at(i)).fileName();
            QCOMPARE(out.contains(QStringLiteral("migrazione ") + name), i >= applied);
            recorded.append(QString::number(name.left(3).toInt()) + QLatin1Char(' ') + name);
        }
        QCOMPARE(cluster().superuser(
                     db, QStringLiteral("SELECT version || ' ' || file FROM vt.migrations ORDER BY version")),
                 recorded);
        QCOMPARE(cluster().superuser(db, everything), before);
        QCOMPARE(cluster().superuser(db, QStringLiteral("SELECT encode(bytes, 'hex') FROM vt.objects")),
                 QStringList{QStringLiteral("0001020304")});
        // The documents already there are counted (with their ids) with the
        // file (with its path twice, its empty content type and 100 for its row).
        const qint64 docs =
            cluster()
                .superuser(db, QStringLiteral("SELECT sum(vt.stored_bytes(parent, name, data)) FROM vt.docs "
                                              "WHERE root = 'users'"))
                .value(0)
                .toLongLong();
        QCOMPARE(usageOf(db, QStringLiteral("u1")), docs + 5 + 100 + 2 * qint64(sizeof("users/u1/logo.png") - 1));

        QVERIFY(!cluster().migrate(db).contains(QLatin1String("migrazione")));

        // This desktop accepts the upgraded server and works on its data.
        auto engine = std::make_shared<PgStoreEngine>(cluster().connect(db, QStringLiteral("u1")));
        vt_test::await(engine->start());
        DocumentStore store(engine);
        QCOMPARE(vt_test::await(store.doc(QStringLiteral("users/u1/fatture/f1")).get()).get(QStringLiteral("totale")),
                 QVariant(12.5));
        vt_test::await(store.doc(QStringLiteral("users/u1/fatture/f2")).set({{QStringLiteral("totale"), 7}}));
        QVERIFY(usageOf(db, QStringLiteral("u1")) > docs + 5);
    }
};

VT_TEST(PgUpgradeTest)
#include "tst_pg_upgrade.moc"
