// The embedded store under a realistic load: 20,000 invoice-like documents
// (~1.5 KB each) in one collection of one user, read and written through
// the App's store (access rules on). Reports time per operation and the
// process's peak memory (VmHWM); the year query also reports how many times
// a raw SQLite read of the same rows (no decoding, on a connection set up as
// the store's reader connection) it takes (x_sqlite), and with the freeing
// of its result (x_sqlite_with_drop, the goal is under 3: over it the
// benchmark fails); medians of 25 runs, each beside a raw read. Wall-clock
// time throughout: the query runs on the store's reader thread.
// These run warm; bench_store_cold measures the same in fresh processes.
#include "bench_support.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"
#include "store/store_reader.h"
#include "store/store_values.h"
#include "store_invoices.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

using store_bench::invoice;
using store_bench::yearStart;

// Ten years of invoices (--fatture=N; 20,000 by default).
int kDocuments = 20000;
constexpr int kFirstYear = 2017; // ten years of 2,000 invoices
const QString kUid = QStringLiteral("u1");
// The register of issued invoices: its creation-time index is one of the app's.
const QString kCollection = QStringLiteral("users/u1/fatture_emesse");

template <typename T>
T await(QCoro::Task<T> task)
{
    return bench::attendi(std::move(task));
}

double statusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Wall-clock time in ms: the store's queries run on its reader thread, so
// the calling thread's processor time would leave most of them out.
double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void reportMemory(benchmark::State &state)
{
    state.counters["peak_MB"] = statusMb("VmHWM:");
    state.counters["rss_MB"] = statusMb("VmRSS:");
}

struct Env {
    QTemporaryDir dir;
    std::shared_ptr<LocalStoreEngine> engine;
    std::shared_ptr<DocumentStore> store;
    QRandomGenerator rng{20260115u};
    int next = 0;
    double fillSeconds = 0;
    qsizetype docBytes = 0;

    static Env &get()
    {
        static Env env;
        return env;
    }

    void open()
    {
        engine = LocalStoreEngine::open(dir.path());
        engine->setIdentity([] { return kUid; });
        store = std::make_shared<DocumentStore>(engine);
    }

    Env()
    {
        open();
        QElapsedTimer t;
        t.start();
        const auto coll = store->collection(kCollection);
        for (int b = 0; b < kDocuments / 500; ++b) {
            auto batch = store->batch();
            for (int i = 0; i < 500; ++i) {
                const int n = next++;
                batch.set(coll.doc(QStringLiteral("f%1").arg(n, 6, 10, QLatin1Char('0'))),
                          invoice(rng, n, kFirstYear + n % 10));
            }
            await(batch.commit());
        }
        fillSeconds = t.elapsed() / 1000.0;
        docBytes = store_values::encode(store_values::normalizeMap(invoice(rng, 0, 2026), QString(), false)).size();
        // The first query on a field builds its index; the figures below are
        // for a store in use, with the index in place.
        await(yearQuery(2025).get());
        await(coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("emessa"))
                  .orderBy(QStringLiteral("data"), true)
                  .limit(50)
                  .get());
    }

    Query yearQuery(int year) const
    {
        return store->collection(kCollection)
            .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, yearStart(year))
            .where(QStringLiteral("data"), FilterOp::Less, yearStart(year + 1))
            .orderBy(QStringLiteral("data"), true);
    }

    DocumentReference randomDoc()
    {
        return store->collection(kCollection)
            .doc(QStringLiteral("f%1").arg(rng.bounded(kDocuments), 6, 10, QLatin1Char('0')));
    }
};

void BM_WriteOneDocument(benchmark::State &state)
{
    Env &env = Env::get();
    for (auto _ : state) {
        state.PauseTiming();
        const int n = env.rng.bounded(kDocuments);
        const QVariantMap data = invoice(env.rng, n, kFirstYear + n % 10);
        const auto ref = env.store->collection(kCollection).doc(QStringLiteral("f%1").arg(n, 6, 10, QLatin1Char('0')));
        state.ResumeTiming();
        await(ref.set(data));
    }
    state.counters["doc_bytes"] = double(env.docBytes);
    reportMemory(state);
}

void BM_BatchOf500(benchmark::State &state)
{
    Env &env = Env::get();
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = env.store->batch();
        for (int i = 0; i < 500; ++i) {
            const int n = env.rng.bounded(kDocuments);
            batch.set(env.store->collection(kCollection).doc(QStringLiteral("f%1").arg(n, 6, 10, QLatin1Char('0'))),
                      invoice(env.rng, n, kFirstYear + n % 10));
        }
        state.ResumeTiming();
        await(batch.commit());
    }
    reportMemory(state);
}

// The query until its result is in hand; dropping the result afterwards
// (freeing every decoded document) is reported apart as drop_ms. Returns
// the mean wall time of the query alone, in ms.
double timeQuery(benchmark::State &state, const Query &q)
{
    int size = 0;
    double queryMs = 0;
    double dropMs = 0;
    for (auto _ : state) {
        const double start = wallMs();
        QuerySnapshot result = await(q.get());
        queryMs += wallMs() - start;
        state.PauseTiming();
        size = result.size();
        const double dropStart = wallMs();
        result = QuerySnapshot();
        dropMs += wallMs() - dropStart;
        state.ResumeTiming();
    }
    const double n = double(std::max<qint64>(1, state.iterations()));
    state.counters["docs"] = size;
    state.counters["drop_ms"] = dropMs / n;
    reportMemory(state);
    return queryMs / n;
}

// The same rows as the year query straight from SQLite on its own
// connection, set up as the store's reader connection is: the rows the
// engine reads, through the same index and in the same order, with their
// bytes touched but not decoded.
class RawYearRead {
public:
    RawYearRead(const QString &dataFile, int year)
    {
        sqlite3_open_v2(QFile::encodeName(dataFile).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(m_db, StoreReader::kPragmas, nullptr, nullptr, nullptr);
        sqlite3_stmt *coll = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id FROM colls WHERE path = ?", -1, &coll, nullptr);
        const QByteArray path = kCollection.toUtf8();
        sqlite3_bind_text(coll, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        m_coll = sqlite3_step(coll) == SQLITE_ROW ? sqlite3_column_int64(coll, 0) : 0;
        sqlite3_finalize(coll);
        sqlite3_prepare_v2(m_db,
                           "SELECT d.name, d.version, d.data FROM fidx f0 CROSS JOIN docs d WHERE f0.coll = ? AND "
                           "f0.field = 'data' AND d.id = f0.doc AND f0.key >= ? AND f0.key < ? ORDER BY f0.key DESC, "
                           "f0.name DESC",
                           -1, &m_stmt, nullptr);
        m_low = store_values::sortKey(yearStart(year));
        m_high = store_values::sortKey(yearStart(year + 1));
    }
    ~RawYearRead()
    {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }

    // One read in a read transaction, as the store's; its wall time in ms.
    double run(int *rows)
    {
        const double start = wallMs();
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(m_stmt, 1, m_coll);
        sqlite3_bind_blob(m_stmt, 2, m_low.constData(), int(m_low.size()), SQLITE_STATIC);
        sqlite3_bind_blob(m_stmt, 3, m_high.constData(), int(m_high.size()), SQLITE_STATIC);
        int n = 0;
        qint64 bytes = 0;
        while (sqlite3_step(m_stmt) == SQLITE_ROW) {
            bytes += sqlite3_column_bytes(m_stmt, 0) + sqlite3_column_int64(m_stmt, 1);
            const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(m_stmt, 2));
            const int size = sqlite3_column_bytes(m_stmt, 2);
            bytes += size ? p[0] + p[size - 1] : 0;
            ++n;
        }
        sqlite3_reset(m_stmt);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(bytes);
        *rows = n;
        return wallMs() - start;
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    qint64 m_coll = 0;
    QByteArray m_low;
    QByteArray m_high;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.at(v.size() / 2);
}

// Each iteration: the store's year query until its result is in hand on
// this thread, the freeing of that result, and (timer paused) one raw read
// of the same rows, so that both sides meet the same load of the machine.
// The goal compares the medians of the iterations.
void BM_OneYearDescending(benchmark::State &state)
{
    Env &env = Env::get();
    const Query q = env.yearQuery(2025);
    RawYearRead raw(env.engine->dataFile(), 2025);
    std::vector<double> query, drop, total, rawMs;
    int size = 0;
    int rows = 0;
    for (auto _ : state) {
        const double start = wallMs();
        QuerySnapshot result = await(q.get());
        const double got = wallMs();
        size = result.size();
        result = QuerySnapshot();
        const double freed = wallMs();
        query.push_back(got - start);
        drop.push_back(freed - got);
        total.push_back(freed - start);
        state.PauseTiming();
        rawMs.push_back(raw.run(&rows));
        state.ResumeTiming();
    }
    state.counters["docs"] = size;
    state.counters["query_ms"] = median(query);
    state.counters["drop_ms"] = median(drop);
    state.counters["best_ms"] = *std::min_element(total.begin(), total.end());
    state.counters["sqlite_ms"] = median(rawMs);
    state.counters["sqlite_best_ms"] = *std::min_element(rawMs.begin(), rawMs.end());
    state.counters["x_sqlite"] = median(query) / median(rawMs);
    state.counters["x_sqlite_with_drop"] = median(total) / median(rawMs);
    reportMemory(state);
    if (rows != size)
        state.SkipWithError("the raw read found other rows");
    else if (state.counters["x_sqlite_with_drop"] > 3)
        state.SkipWithError(QStringLiteral("over the goal: the query with its freeing takes %1x the raw read "
                                           "(%2 ms + %3 ms freeing against %4 ms, medians of %5; goal: under 3x)")
                                .arg(double(state.counters["x_sqlite_with_drop"]), 0, 'f', 2)
                                .arg(median(query), 0, 'f', 1)
                                .arg(median(drop), 0, 'f', 1)
                                .arg(median(rawMs), 0, 'f', 1)
                                .arg(total.size())
                                .toUtf8()
                                .constData());
}

// What an unpaid-invoices list asks: an equality filter ordered on another
// field, the newest 50.
void BM_EqualityOrderedLimit50(benchmark::State &state)
{
    Env &env = Env::get();
    timeQuery(state, env.store->collection(kCollection)
                         .whereEqualTo(QStringLiteral("stato"), QStringLiteral("emessa"))
                         .orderBy(QStringLiteral("data"), true)
                         .limit(50));
    state.counters["sorted"] = env.engine->lastQueryCost().sorted ? 1 : 0;
}

void BM_OrderedLimit300(benchmark::State &state)
{
    Env &env = Env::get();
    timeQuery(state, env.store->collection(kCollection).orderBy(QStringLiteral("data"), true).limit(300));
}

void BM_ReemissionWith20LiveQueries(benchmark::State &state)
{
    Env &env = Env::get();
    const auto coll = env.store->collection(kCollection);
    // What open screens typically watch: this year's archive (several
    // views), last year's, the latest 300, the latest unpaid.
    QList<Query> queries;
    for (int i = 0; i < 8; ++i)
        queries.append(env.yearQuery(2026));
    for (int i = 0; i < 4; ++i)
        queries.append(env.yearQuery(2025));
    for (int i = 0; i < 4; ++i)
        queries.append(coll.orderBy(QStringLiteral("data"), true).limit(300));
    for (int i = 0; i < 4; ++i)
        queries.append(coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("emessa"))
                           .orderBy(QStringLiteral("data"), true)
                           .limit(50));
    QObject context;
    int emissions = 0;
    for (const Query &q : queries)
        q.snapshots().listen(&context, [&emissions](const QuerySnapshot &) { ++emissions; });
    // Every first value in (the large ones are read on the reader thread),
    // so each write below reaches all twenty listeners.
    QElapsedTimer waited;
    waited.start();
    while (emissions < queries.size() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (emissions < queries.size()) {
        state.SkipWithError("not every live query answered within 60 s");
        return;
    }
    emissions = 0;

    // One of this year's newest invoices changes its amount: it sits in the
    // year, the latest 300 and the latest unpaid results.
    const auto latest = await(coll.orderBy(QStringLiteral("data"), true).limit(1).get()).docs.first().reference();
    QVariantMap data = await(latest.get()).data();
    data.insert(QStringLiteral("stato"), QStringLiteral("emessa"));
    int changed = 0;
    for (auto _ : state) {
        data.insert(QStringLiteral("totale"), 100.0 + (++changed));
        await(latest.set(data));
        QCoreApplication::sendPostedEvents();
    }
    state.counters["emissions_per_write"] = double(emissions) / double(std::max<qint64>(1, state.iterations()));
    reportMemory(state);
}

void BM_ColdOpen(benchmark::State &state)
{
    Env &env = Env::get();
    for (auto _ : state) {
        env.engine->close();
        env.store.reset();
        env.engine.reset();
        env.open();
        benchmark::DoNotOptimize(await(env.store->doc(kCollection + QStringLiteral("/f000001")).get()).exists());
    }
    reportMemory(state);
}

// The same after an unclean shutdown: the marker left open makes the open
// run the whole-file check (what every open did before).
void BM_ColdOpenAfterCrash(benchmark::State &state)
{
    Env &env = Env::get();
    for (auto _ : state) {
        env.engine->close();
        env.store.reset();
        env.engine.reset();
        {
            QFile marker(env.dir.path() + QStringLiteral("/vantoro.aperto"));
            marker.open(QIODevice::WriteOnly);
        }
        env.open();
        benchmark::DoNotOptimize(await(env.store->doc(kCollection + QStringLiteral("/f000001")).get()).exists());
    }
    reportMemory(state);
}

// A fresh start and the register's first page: the app's index on the
// creation time is there already, nothing is built on the UI thread.
void BM_ColdOpenAndFirstRegisterPage(benchmark::State &state)
{
    Env &env = Env::get();
    for (auto _ : state) {
        env.engine->close();
        env.store.reset();
        env.engine.reset();
        env.open();
        benchmark::DoNotOptimize(
            await(env.store->collection(kCollection).orderBy(QStringLiteral("createdAt"), true).limit(300).get())
                .size());
    }
    reportMemory(state);
}

} // namespace

BENCHMARK(BM_WriteOneDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchOf500)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed number of runs: the library would stop at its first, single run
// when that one is over the goal. A hundred and one: on a shared machine a
// spell of other work moved the median of 25 runs past the goal about one
// time in five.
BENCHMARK(BM_OneYearDescending)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(101);
BENCHMARK(BM_OrderedLimit300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EqualityOrderedLimit50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReemissionWith20LiveQueries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdOpenAfterCrash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdOpenAndFirstRegisterPage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The zone named as the program names it (its children inherit it).
    Clock::fissaFusoOrario();
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (qstrncmp(argv[i], "--fatture=", 10) == 0) {
            kDocuments = std::max(500, QByteArray(argv[i] + 10).toInt() / 500 * 500);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    Env &env = Env::get();
    std::printf("Loaded %d documents of %lld bytes (stored form) in %.1f s; peak memory %.1f MB\n", kDocuments,
                static_cast<long long>(env.docBytes), env.fillSeconds, statusMb("VmHWM:"));
    const int esito = bench::esegui();
    std::printf("Peak memory (VmHWM): %.1f MB; data file %.1f MB\n", statusMb("VmHWM:"),
                QFileInfo(env.engine->dataFile()).size() / 1048576.0);
    return esito;
}
