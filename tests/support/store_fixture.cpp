#include "store_fixture.h"

#include "pg_test_cluster.h"
#include "test_await.h"

#include "platform.h"
#include "services/backend/indici_store.h"
#include "store/pg/pg_connection.h"
#include "store/pg/pg_store_engine.h"

#include <QSet>

#include <cstdio>
#include <cstdlib>

// The App's store on the shared engine: forwards to the engine of whoever is
// signed in, so references taken before a sign-in follow it as they do on
// the embedded engine (which asks for the identity at each operation).
class StoreFixturePgEngine : public StoreEngine {
public:
    std::shared_ptr<PgStoreEngine> current;
    std::shared_ptr<PgConnection> connection; // current's, where its notifications arrive

    QCoro::Task<StoredDocument> get(QString path) override { return current->get(std::move(path)); }
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override { return current->query(std::move(def)); }
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override
    {
        return current->commit(std::move(writes), std::move(expected));
    }
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override
    {
        return current->listenDocument(std::move(path), std::move(sink));
    }
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override
    {
        return current->listenQuery(std::move(def), std::move(sink));
    }
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override
    {
        return current->collectionsUnder(std::move(documentPath));
    }
    qsizetype storedBytes(const QVariantMap &data) const override { return current->storedBytes(data); }
};

namespace {

constexpr int kStoreFixtureSkipped = 77;

// One database per test program, made at the first fixture; the accounts
// made in it so far.
struct StoreFixturePgDatabase {
    QString name;
    QSet<QString> accounts;
};

StoreFixturePgDatabase &storeFixturePgDatabase()
{
    static StoreFixturePgDatabase db;
    if (db.name.isEmpty()) {
        QString why;
        if (!PgTestCluster::available(&why)) {
            // Under CI a server that cannot run fails the program; elsewhere the
            // program ends as skipped (ctest's SKIP_RETURN_CODE).
            std::fprintf(stderr, "VT_TEST_ENGINE=postgres: %s\n", qPrintable(why));
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                std::abort();
            std::exit(kStoreFixtureSkipped);
        }
        db.name = PgTestCluster::instance().newDatabase();
    }
    return db;
}

QCoro::Task<void> storeFixtureRoundTrip(std::shared_ptr<PgConnection> conn)
{
    const QByteArray sql("SELECT 1");
    const QList<PgParam> none;
    co_await conn->exec(sql, none);
}

} // namespace

bool StoreFixture::onPostgres()
{
    return qEnvironmentVariable("VT_TEST_ENGINE") == QLatin1String("postgres");
}

StoreFixture::StoreFixture(const QString &uid) : m_uid(std::make_shared<QString>(uid))
{
    registraIndiciStore();
    if (onPostgres()) {
        // An empty store for each fixture, as a new folder is.
        PgTestCluster::instance().superuser(storeFixturePgDatabase().name, QStringLiteral("TRUNCATE vt.docs"));
        openPg();
    } else {
        open();
    }
}

StoreFixture::~StoreFixture()
{
    close();
}

LocalStoreEngine &StoreFixture::engine()
{
    if (!m_engine)
        qFatal("StoreFixture::engine() is the embedded engine's: mark the case VT_EMBEDDED_ONLY");
    return *m_engine;
}

int StoreFixture::listenerCount() const
{
    return m_pg ? m_pg->current->listenerCount() : m_engine->listenerCount();
}

void StoreFixture::open()
{
    m_engine = LocalStoreEngine::open(m_dir.path() + QStringLiteral("/data"));
    auto uid = m_uid;
    m_engine->setIdentity([uid] { return *uid; });
    m_faults = std::make_shared<FaultInjectingStore>(m_engine);
    m_store = std::make_shared<DocumentStore>(m_faults);
    m_admin = std::make_shared<DocumentStore>(m_engine->elevated());
    Platform::setStore(m_store);
    AdminStore::setInstance(m_admin);
}

void StoreFixture::openPg()
{
    StoreFixturePgDatabase &db = storeFixturePgDatabase();
    auto &cluster = PgTestCluster::instance();
    // The administrator: the superuser acting as the owner of the data, which
    // neither the rules nor the guard bind.
    auto adminConn = PgConnection::open(
        {{"host", cluster.socketDir().toLocal8Bit()}, {"dbname", db.name.toUtf8()}, {"user", "postgres"}});
    vt_test::await(adminConn->exec(QByteArray("SET ROLE vt_owner")));
    m_pgAdmin = std::make_shared<PgStoreEngine>(adminConn);
    vt_test::await(m_pgAdmin->start());
    m_pg = std::make_shared<StoreFixturePgEngine>();
    connectPg();
    m_faults = std::make_shared<FaultInjectingStore>(m_pg);
    m_store = std::make_shared<DocumentStore>(m_faults);
    m_admin = std::make_shared<DocumentStore>(m_pgAdmin);
    Platform::setStore(m_store);
    AdminStore::setInstance(m_admin);
    StoreFixturePgEngine *pg = m_pg.get();
    vt_test::storeSettleHook() = [pg] {
        for (int round = 0; round < 100; ++round) {
            std::shared_ptr<PgStoreEngine> engine = pg->current;
            vt_test::await(storeFixtureRoundTrip(pg->connection));
            const bool idle = !engine->busy();
            // What the last reads gave is delivered queued.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            if (idle)
                return;
        }
    };
}

// Connects as the current uid's account (made at first use), or as the
// anonymous role when signed out.
void StoreFixture::connectPg()
{
    StoreFixturePgDatabase &db = storeFixturePgDatabase();
    auto &cluster = PgTestCluster::instance();
    std::shared_ptr<PgConnection> conn;
    if (m_uid->isEmpty()) {
        conn = PgConnection::open({{"host", cluster.socketDir().toLocal8Bit()},
                                   {"dbname", db.name.toUtf8()},
                                   {"user", PgTestCluster::signUpRole(db.name).toUtf8()},
                                   {"password", PgTestCluster::signUpKey().toUtf8()}});
    } else {
        if (!db.accounts.contains(*m_uid)) {
            cluster.createAccount(db.name, *m_uid);
            db.accounts.insert(*m_uid);
        }
        conn = cluster.connect(db.name, *m_uid);
    }
    auto engine = std::make_shared<PgStoreEngine>(conn);
    vt_test::await(engine->start());
    if (m_pg->current)
        m_pgRetired.append(m_pg->current);
    m_pg->current = engine;
    m_pg->connection = conn;
}

DocumentStore StoreFixture::otherDesktop()
{
    if (!m_pg)
        return DocumentStore(m_engine);
    auto engine =
        std::make_shared<PgStoreEngine>(PgTestCluster::instance().connect(storeFixturePgDatabase().name, *m_uid));
    vt_test::await(engine->start());
    m_pgRetired.append(engine);
    return DocumentStore(engine);
}

void StoreFixture::signIn(const QString &uid)
{
    *m_uid = uid;
    if (m_pg)
        connectPg();
}

void StoreFixture::close()
{
    Platform::setStore(nullptr);
    AdminStore::setInstance(nullptr);
    vt_test::storeSettleHook() = nullptr;
    m_admin.reset();
    m_store.reset();
    m_faults.reset();
    if (m_engine)
        m_engine->close(); // references kept by a test must not hold the folder
    m_engine.reset();
    // Live reads end with the store, as the embedded engine's do.
    if (m_pg)
        m_pg->current->close();
    for (const auto &e : std::as_const(m_pgRetired))
        e->close();
    if (m_pgAdmin)
        m_pgAdmin->close();
    m_pg.reset();
    m_pgAdmin.reset();
    m_pgRetired.clear();
}

void StoreFixture::reopen()
{
    close();
    if (onPostgres())
        openPg();
    else
        open();
}

void StoreFixture::put(const QString &path, const QVariantMap &data)
{
    vt_test::await(m_admin->doc(path).set(data));
}

void StoreFixture::remove(const QString &path)
{
    vt_test::await(m_admin->doc(path).remove());
}

DocumentSnapshot StoreFixture::read(const QString &path)
{
    return vt_test::await(m_admin->doc(path).get());
}
