// The shared engine on a throwaway PostgreSQL cluster, beside the embedded
// store's benchmark: 20,000 invoice-like documents of one account (ten years
// of 2,000), read and written through the App's store under row-level
// security. The year query also reports how many times the raw SQL of the
// same rows (superuser, no rules, no decoding) it takes (x_raw, goal under
// 5); the live benchmark times a write on a second connection until the
// first one's listener shows it (goal under 50 ms); the batch commits 500
// documents (goal under 300 ms).
#include "pg_test_cluster.h"

#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"
#include "store/store_values.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace {

constexpr int kPgBenchDocuments = 20000;
const QString kPgBenchCollection = QStringLiteral("users/u1/fatture_emesse");

template <typename T>
T pgBenchAwait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

struct PgBench {
    QString db;
    std::shared_ptr<PgStoreEngine> e1;
    std::shared_ptr<PgStoreEngine> e2;
    std::unique_ptr<DocumentStore> s1;
    std::unique_ptr<DocumentStore> s2;

    PgBench()
    {
        auto &c = PgTestCluster::instance();
        db = c.newDatabase();
        c.createAccount(db, QStringLiteral("u1"));
        c.createAccount(db, QStringLiteral("u2"));
        // Ten years of 2,000 invoices of about 1.5 KB, and as many of another account.
        for (const char *uid : {"u1", "u2"}) {
            c.superuser(db, QStringLiteral(
                "SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) "
                "SELECT 'users/%1/fatture_emesse', 'f' || lpad(i::text, 6, '0'), jsonb_build_object("
                "'createdAt', jsonb_build_object('$t', (extract(epoch FROM timestamp '2017-01-01' + "
                "mod(i, 2000) * interval '4 hours' + (i / 2000) * interval '1 year') * 1000000)::bigint), "
                "'numero', i, 'importo', mod(i, 997) + 0.5, 'cliente', 'Cliente ' || mod(i, 300), "
                "'righe', repeat('x', 1300)) FROM generate_series(0, %2) i")
                .arg(QString::fromLatin1(uid)).arg(kPgBenchDocuments - 1));
        }
        c.superuser(db, QStringLiteral("ANALYZE vt.docs"));
        e1 = std::make_shared<PgStoreEngine>(c.connect(db, QStringLiteral("u1")));
        e2 = std::make_shared<PgStoreEngine>(c.connect(db, QStringLiteral("u1")));
        pgBenchAwait(e1->start());
        pgBenchAwait(e2->start());
        s1 = std::make_unique<DocumentStore>(e1);
        s2 = std::make_unique<DocumentStore>(e2);
    }
    static PgBench &get()
    {
        static PgBench b;
        return b;
    }
};

QDateTime pgBenchYear(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
}

void BM_PgOneYearUnderRules(benchmark::State &state)
{
    PgBench &b = PgBench::get();
    const Query q = b.s1->collection(kPgBenchCollection)
                        .where(QStringLiteral("createdAt"), FilterOp::GreaterOrEqual, pgBenchYear(2022))
                        .where(QStringLiteral("createdAt"), FilterOp::Less, pgBenchYear(2023))
                        .orderBy(QStringLiteral("createdAt"), true);
    qint64 rows = 0;
    double engineMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        rows = pgBenchAwait(q.get()).docs.size();
        engineMs += double(t.nsecsElapsed()) / 1e6;
    }
    // The same rows by raw SQL as the superuser: no rules, nothing decoded.
    const QString raw = QStringLiteral(
        "SELECT name, version, data FROM vt.docs WHERE parent = '%1' "
        "AND vt.key(data, '{createdAt}') >= '\\x%2'::bytea AND vt.key(data, '{createdAt}') < '\\x%3'::bytea "
        "ORDER BY vt.key(data, '{createdAt}') DESC, name DESC")
                            .arg(kPgBenchCollection, QString::fromLatin1(store_values::sortKey(pgBenchYear(2022)).toHex()),
                                 QString::fromLatin1(store_values::sortKey(pgBenchYear(2023)).toHex()));
    auto superuser = PgConnection::open({{"host", PgTestCluster::instance().socketDir().toLocal8Bit()},
                                         {"dbname", b.db.toUtf8()},
                                         {"user", "postgres"}});
    const QByteArray rawSql = raw.toUtf8();
    pgBenchAwait(superuser->exec(rawSql)); // warm, like the engine's runs
    double rawMs = 0;
    constexpr int kRawRuns = 5;
    for (int i = 0; i < kRawRuns; ++i) {
        QElapsedTimer t;
        t.start();
        pgBenchAwait(superuser->exec(rawSql));
        rawMs += double(t.nsecsElapsed()) / 1e6;
    }
    state.counters["rows"] = double(rows);
    state.counters["x_raw"] = (engineMs / double(state.iterations())) / (rawMs / kRawRuns);
}

void BM_PgBatchOf500(benchmark::State &state)
{
    PgBench &b = PgBench::get();
    int round = 0;
    for (auto _ : state) {
        WriteBatch batch = b.s1->batch();
        for (int i = 0; i < 500; ++i)
            batch.set(b.s1->doc(QStringLiteral("users/u1/lotti/l%1_%2").arg(round).arg(i)),
                      {{QStringLiteral("numero"), i}, {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}});
        pgBenchAwait(batch.commit());
        ++round;
    }
}

void BM_PgWriteSeenByTheOtherDesktop(benchmark::State &state)
{
    PgBench &b = PgBench::get();
    int seen = 0;
    QEventLoop loop;
    auto sub = b.s1->doc(QStringLiteral("users/u1/meta/contatore")).snapshots();
    QObject context;
    StreamSubscription s = sub.listen(
        &context,
        [&seen, &loop](DocumentSnapshot) {
            ++seen;
            loop.quit();
        },
        [&loop](std::exception_ptr) { loop.quit(); }, [] {});
    const auto waitFor = [&](int count) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(5000);
        while (seen < count && guard.isActive())
            loop.exec();
        return seen >= count;
    };
    if (!waitFor(1)) {
        state.SkipWithError("no first value");
        return;
    }
    // Each write must change the document (an unchanged one is not written),
    // across the runs the framework makes too.
    static int n = 0;
    for (auto _ : state) {
        const int before = seen;
        QElapsedTimer t;
        t.start();
        pgBenchAwait(b.s2->doc(QStringLiteral("users/u1/meta/contatore")).set({{QStringLiteral("n"), ++n}}));
        if (!waitFor(before + 1)) {
            state.SkipWithError("the change never arrived");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

} // namespace

BENCHMARK(BM_PgOneYearUnderRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgBatchOf500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgWriteSeenByTheOtherDesktop)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString why;
    if (!PgTestCluster::available(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
