// The shared engine on a throwaway PostgreSQL cluster, beside the embedded
// store's benchmark: 20,000 invoice-like documents of one account (ten years
// of 2,000), read and written through the App's store under row-level
// security. The year query also reports how many times the raw SQL of the
// same rows (superuser, no rules, no decoding) it takes (x_raw, goal under
// 5); the live benchmark times a write on a second connection until the
// first one's listener shows it (goal under 50 ms); the batch commits 500
// documents (goal under 300 ms).
//
// Desktops committing at once (desktops x accounts): every desktop saves
// in a loop for VT_BENCH_SECONDS (10 by default) on its own connection,
// each save reading its own record, then writing an invoice and the record
// back in one commit checked against the version read. Reported: p50/p99
// of a save, commit attempts started over, saves given up ("aborted"). Goal:
// none given up between separate accounts, under 1 in 100 on a shared one.
// The slow link adds 10 ms each way (20 ms a round trip) through a proxy in
// this process and counts a save's round trips as its time over a one-
// statement read's on the same link (goal at most 3: the read and a commit
// of two pipelines).
#include "pg_link_proxy.h"
#include "pg_test_cluster.h"

#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"
#include "store/store_values.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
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
            c.superuser(db,
                        QStringLiteral(
                            "SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) "
                            "SELECT 'users/%1/fatture_emesse', 'f' || lpad(i::text, 6, '0'), jsonb_build_object("
                            "'createdAt', jsonb_build_object('$t', (extract(epoch FROM timestamp '2017-01-01' + "
                            "mod(i, 2000) * interval '4 hours' + (i / 2000) * interval '1 year') * 1000000)::bigint), "
                            "'numero', i, 'importo', mod(i, 997) + 0.5, 'cliente', 'Cliente ' || mod(i, 300), "
                            "'righe', repeat('x', 1300)) FROM generate_series(0, %2) i")
                            .arg(QString::fromLatin1(uid))
                            .arg(kPgBenchDocuments - 1));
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
    const QString raw =
        QStringLiteral(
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

// One desktop of the load benchmark and what it saw.
struct PgDesk {
    std::shared_ptr<PgStoreEngine> engine;
    QString uid;
    int index = 0;
    int saves = 0;
    int givenUp = 0;
    int failed = 0;
    QList<double> ms;
};

// One save as the invoice editor makes it: the desktop's own record read,
// then an invoice and the record written, checked against that read.
QCoro::Task<void> pgBenchSave(PgDesk *desk, int n)
{
    const QString record = QStringLiteral("users/%1/postazioni/p%2").arg(desk->uid).arg(desk->index);
    const StoredDocument before = co_await desk->engine->get(record);
    WriteOp invoice;
    invoice.path = QStringLiteral("users/%1/fatture_emesse/p%2-%3").arg(desk->uid).arg(desk->index).arg(n);
    invoice.data = {{QStringLiteral("numero"), n},
                    {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("cliente"), QStringLiteral("Cliente %1").arg(n % 300)},
                    {QStringLiteral("righe"), QString(1000, QLatin1Char('x'))}};
    WriteOp rec;
    rec.path = record;
    rec.data = {{QStringLiteral("ultima"), n}};
    QList<WriteOp> writes{invoice, rec};
    QList<ReadVersion> expected{ReadVersion{record, before.version}};
    co_await desk->engine->commit(std::move(writes), std::move(expected));
}

QCoro::Task<void> pgBenchDesk(PgDesk *desk, qint64 untilMs, int *running)
{
    int n = 0;
    while (QDateTime::currentMSecsSinceEpoch() < untilMs) {
        QElapsedTimer t;
        t.start();
        try {
            co_await pgBenchSave(desk, ++n);
            desk->ms.append(double(t.nsecsElapsed()) / 1e6);
            ++desk->saves;
        } catch (const PlatformException &e) {
            if (e.code() == QLatin1String("aborted"))
                ++desk->givenUp;
            else
                ++desk->failed;
        }
    }
    --*running;
}

double pgBenchPercentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

void BM_PgSavesAtOnce(benchmark::State &state)
{
    const int desktops = int(state.range(0));
    const int accounts = int(state.range(1));
    const int seconds =
        qEnvironmentVariableIsSet("VT_BENCH_SECONDS") ? qEnvironmentVariableIntValue("VT_BENCH_SECONDS") : 10;
    auto &c = PgTestCluster::instance();
    const QString db = c.newDatabase();
    for (int a = 0; a < accounts; ++a)
        c.createAccount(db, QStringLiteral("acc%1").arg(a));
    std::vector<PgDesk> desks(static_cast<size_t>(desktops));
    for (int i = 0; i < desktops; ++i) {
        desks[size_t(i)].uid = QStringLiteral("acc%1").arg(i % accounts);
        desks[size_t(i)].index = i;
        desks[size_t(i)].engine = std::make_shared<PgStoreEngine>(c.connect(db, desks[size_t(i)].uid));
    }
    for (auto _ : state) {
        int running = desktops;
        const qint64 until = QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000;
        std::vector<QCoro::Task<void>> tasks;
        for (PgDesk &d : desks)
            tasks.push_back(pgBenchDesk(&d, until, &running));
        while (running > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QList<double> all;
    int saves = 0, givenUp = 0, failed = 0, retries = 0;
    for (const PgDesk &d : desks) {
        all.append(d.ms);
        saves += d.saves;
        givenUp += d.givenUp;
        failed += d.failed;
        retries += d.engine->commitRetries();
    }
    state.counters["saves"] = saves;
    state.counters["p50_ms"] = pgBenchPercentile(all, 0.50);
    state.counters["p99_ms"] = pgBenchPercentile(all, 0.99);
    state.counters["retries"] = retries;
    state.counters["given_up"] = givenUp;
    state.counters["failed"] = failed;
    // Also on stderr: a failed run prints no counters.
    std::fprintf(stderr, "desktops %d accounts %d: saves %d p50 %.1f ms p99 %.1f ms retries %d given up %d failed %d\n",
                 desktops, accounts, saves, pgBenchPercentile(all, 0.50), pgBenchPercentile(all, 0.99), retries,
                 givenUp, failed);
    const bool separate = accounts == desktops;
    if (failed > 0)
        state.SkipWithError("saves failed with other errors");
    else if (separate && givenUp > 0)
        state.SkipWithError("saves of separate accounts given up");
    else if (givenUp * 100 >= saves + givenUp)
        state.SkipWithError("1 save in 100 or more given up");
}

void BM_PgSaveOverSlowLink(benchmark::State &state)
{
    auto &c = PgTestCluster::instance();
    const QString db = c.newDatabase();
    c.createAccount(db, QStringLiteral("u1"));
    PgLinkProxy link(c.socketDir());
    constexpr int kOneWayMs = 10;
    link.setDelayMs(kOneWayMs);
    PgDesk desk;
    desk.uid = QStringLiteral("u1");
    // Connected without blocking: the proxy runs on this thread's loop.
    desk.engine = std::make_shared<PgStoreEngine>(
        pgBenchAwait(PgConnection::connectTo({{"host", link.socketDir().toLocal8Bit()},
                                              {"dbname", db.toUtf8()},
                                              {"user", PgTestCluster::roleOf(db, desk.uid).toUtf8()},
                                              {"password", PgTestCluster::passwordOf(desk.uid).toUtf8()}})));
    int n = 0;
    QList<double> reads;
    const QString record = QStringLiteral("users/u1/postazioni/p0");
    for (auto _ : state) {
        // One statement over the same link in the same run: one round trip
        // with this machine's overheads, the unit the save is counted in.
        QElapsedTimer r;
        r.start();
        pgBenchAwait(desk.engine->get(record));
        reads.append(double(r.nsecsElapsed()) / 1e6);
        QElapsedTimer t;
        t.start();
        pgBenchAwait(pgBenchSave(&desk, ++n));
        desk.ms.append(double(t.nsecsElapsed()) / 1e6);
    }
    const double p50 = pgBenchPercentile(desk.ms, 0.5);
    const double read = pgBenchPercentile(reads, 0.5);
    const double roundTrips = p50 / read;
    state.counters["p50_ms"] = p50;
    state.counters["read_p50_ms"] = read;
    state.counters["round_trips"] = roundTrips;
    std::fprintf(stderr, "slow link (%d ms a round trip): a save p50 %.1f ms, one read %.1f ms: %.1f round trips\n",
                 2 * kOneWayMs, p50, read, roundTrips);
    if (roundTrips > 3.5)
        state.SkipWithError("a save takes more than 3 round trips");
}

} // namespace

BENCHMARK(BM_PgSavesAtOnce)
    ->Args({2, 2})
    ->Args({8, 8})
    ->Args({32, 32})
    ->Args({32, 2})
    ->Args({32, 1})
    ->ArgNames({"desktops", "accounts"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgSaveOverSlowLink)->Iterations(30)->Unit(benchmark::kMillisecond);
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
    const int esito = bench::esegui();
    return esito;
}
