// The year query of a store of 20,000 invoices as a user meets it first:
// each measurement runs in a fresh process (this program started again with
// a flag), so no cache of the engine, of SQLite or of the decoder is warm;
// only the operating system's file cache is, for both sides alike.
//
//   year:   the store's one-year query until its result is in hand, then
//           freeing that result, wall-clock time (the query runs on the
//           store's reader thread);
//   raw:    the same rows read straight from SQLite in a fresh process, on
//           a connection set up as the store's reader connection (statement
//           prepared, every row stepped, bytes touched, nothing decoded);
//   field:  the first query ordered on a field no index covers yet, in a
//           fresh process on a fresh copy of the store: the calling (UI)
//           thread's processor time and the wall-clock time to the answer;
//   older:  a copy of the store as an older version left it, without the
//           app's indexes of the collection: the open on the calling thread
//           (the whole-file check included: the file changed since the last
//           close), then the year query's wall-clock time to the answer.
//
// Prints the medians and the ratio year / raw (the goal: under 3; over it
// the program exits with 1). --fatture=N seeds N invoices (20,000 by default);
// --fill DIR only seeds a store there, for profiling the children on it.
#include "bench_support.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"
#include "store/store_reader.h"
#include "store/store_values.h"
#include "store_invoices.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

int kColdDocuments = 20000;
constexpr int kColdFirstYear = 2017;
constexpr int kColdYear = 2025;
constexpr int kColdRounds = 9;
const QString kColdUid = QStringLiteral("u1");
const QString kColdCollection = QStringLiteral("users/u1/fatture_emesse");

// The calling thread's processor time.
double coldThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall-clock time: the store's query runs on its reader thread, which the
// calling thread's processor time leaves out.
double coldWallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename T>
T coldAwait(QCoro::Task<T> task)
{
    return bench::attendi(std::move(task));
}

Query coldYearQuery(const DocumentStore &store)
{
    return store.collection(kColdCollection)
        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, store_bench::yearStart(kColdYear))
        .where(QStringLiteral("data"), FilterOp::Less, store_bench::yearStart(kColdYear + 1))
        .orderBy(QStringLiteral("data"), true);
}

void fillColdStore(const QString &folder)
{
    auto engine = LocalStoreEngine::open(folder);
    engine->setIdentity([] { return kColdUid; });
    DocumentStore store(engine);
    QRandomGenerator rng(20260115u);
    const auto coll = store.collection(kColdCollection);
    int next = 0;
    for (int b = 0; b < kColdDocuments / 500; ++b) {
        auto batch = store.batch();
        for (int i = 0; i < 500; ++i) {
            const int n = next++;
            batch.set(coll.doc(QStringLiteral("f%1").arg(n, 6, 10, QLatin1Char('0'))),
                      store_bench::invoice(rng, n, kColdFirstYear + n % 10));
        }
        coldAwait(batch.commit());
    }
    // The year query's own index ("data" is not one the app declares for
    // this collection): made here, so the children measure a store in use.
    coldAwait(coldYearQuery(store).get());
    engine->close();
}

// Child: the store's year query and the freeing of its result.
int runYear(const QString &folder)
{
    auto engine = LocalStoreEngine::open(folder);
    engine->setIdentity([] { return kColdUid; });
    DocumentStore store(engine);
    const Query q = coldYearQuery(store);
    QElapsedTimer wall;
    wall.start();
    const double start = coldWallMs();
    auto result = std::make_unique<QuerySnapshot>(coldAwait(q.get()));
    const double got = coldWallMs();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const int rows = result->size();
    result.reset();
    const double freed = coldWallMs();
    std::printf("%.3f %.3f %d %.3f\n", got - start, freed - got, rows, wallMs);
    engine->close();
    return 0;
}

// Child: the same rows straight from SQLite, through the same index.
int runRaw(const QString &folder)
{
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/vantoro.db"));
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 2;
    // Set up as the store's reader connection is.
    sqlite3_exec(db, StoreReader::kPragmas, nullptr, nullptr, nullptr);
    const QByteArray low = store_values::sortKey(store_bench::yearStart(kColdYear));
    const QByteArray high = store_values::sortKey(store_bench::yearStart(kColdYear + 1));
    const QByteArray path = kColdCollection.toUtf8();
    const double start = coldWallMs();
    sqlite3_stmt *coll = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM colls WHERE path = ?", -1, &coll, nullptr);
    sqlite3_bind_text(coll, 1, path.constData(), int(path.size()), SQLITE_STATIC);
    const qint64 collId = sqlite3_step(coll) == SQLITE_ROW ? sqlite3_column_int64(coll, 0) : 0;
    sqlite3_finalize(coll);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT d.name, d.version, d.data FROM fidx f0 CROSS JOIN docs d WHERE f0.coll = ? AND "
                       "f0.field = 'data' AND d.id = f0.doc AND f0.key >= ? AND f0.key < ? ORDER BY f0.key DESC, "
                       "f0.name DESC",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, collId);
    sqlite3_bind_blob(s, 2, low.constData(), int(low.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 3, high.constData(), int(high.size()), SQLITE_STATIC);
    int rows = 0;
    qint64 touched = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        touched += sqlite3_column_bytes(s, 0) + sqlite3_column_int64(s, 1);
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(s, 2));
        const int size = sqlite3_column_bytes(s, 2);
        touched += size ? p[0] + p[size - 1] : 0;
        ++rows;
    }
    sqlite3_finalize(s);
    const double ms = coldWallMs() - start;
    sqlite3_close(db);
    std::printf("%.3f %d %lld\n", ms, rows, static_cast<long long>(touched % 7));
    return 0;
}

// Child: the first query on a field without an index, on a copy of the store.
int runNewField(const QString &folder)
{
    auto engine = LocalStoreEngine::open(folder);
    engine->setIdentity([] { return kColdUid; });
    DocumentStore store(engine);
    const Query q = store.collection(kColdCollection).orderBy(QStringLiteral("totale"), true).limit(50);
    QElapsedTimer wall;
    wall.start();
    const double start = coldThreadCpuMs();
    const int rows = coldAwait(q.get()).size();
    std::printf("%.3f %.3f %d\n", coldThreadCpuMs() - start, double(wall.nsecsElapsed()) / 1e6, rows);
    engine->close();
    return 0;
}

// Child: the open of a store without the app's indexes of the collection.
int runOlder(const QString &folder)
{
    QElapsedTimer wall;
    wall.start();
    auto engine = LocalStoreEngine::open(folder);
    const double opened = double(wall.nsecsElapsed()) / 1e6;
    engine->setIdentity([] { return kColdUid; });
    DocumentStore store(engine);
    wall.restart();
    const int rows = coldAwait(coldYearQuery(store).get()).size();
    std::printf("%.3f %.3f %d\n", opened, double(wall.nsecsElapsed()) / 1e6, rows);
    engine->close();
    return 0;
}

// Takes the collection's app indexes out of a closed store, as a version
// that did not declare them left it.
bool dropAppIndexes(const QString &folder)
{
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/vantoro.db"));
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    const char *sql = "DELETE FROM fidx WHERE field IN ('createdAt', 'data'); "
                      "DELETE FROM fields WHERE field IN ('createdAt', 'data');";
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QList<double> runChild(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed\n", qPrintable(args.join(QLatin1Char(' '))));
        std::exit(1);
    }
    QList<double> out;
    for (const QByteArray &f : p.readAllStandardOutput().trimmed().split(' '))
        out.append(f.toDouble());
    return out;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

bool copyStore(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files)) {
        if (name.startsWith(QLatin1String("vantoro.db")) || name == QLatin1String("vantoro.chiuso")) {
            if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The zone named as the program names it (its children inherit it).
    Clock::fissaFusoOrario();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--year"))
        return runYear(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--raw"))
        return runRaw(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--new-field"))
        return runNewField(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--older"))
        return runOlder(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--fill")) { // a store to profile the children on
        fillColdStore(args.at(2));
        return 0;
    }

    for (const QString &a : args)
        if (a.startsWith(QLatin1String("--fatture=")))
            kColdDocuments = std::max(500, a.mid(10).toInt() / 500 * 500);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/store");
    QElapsedTimer fill;
    fill.start();
    fillColdStore(folder);
    std::printf("Filled %d documents in %.1f s; %d fresh processes per figure\n", kColdDocuments,
                fill.elapsed() / 1000.0, kColdRounds);

    QList<double> query, drop, total, raw, yearWall;
    int rows = 0, rawRows = 0;
    for (int round = 0; round < kColdRounds; ++round) {
        const QList<double> y = runChild({QStringLiteral("--year"), folder});
        const QList<double> r = runChild({QStringLiteral("--raw"), folder});
        query.append(y.value(0));
        drop.append(y.value(1));
        total.append(y.value(0) + y.value(1));
        yearWall.append(y.value(3));
        rows = int(y.value(2));
        raw.append(r.value(0));
        rawRows = int(r.value(1));
    }
    if (rows != rawRows) {
        std::fprintf(stderr, "the raw read found %d rows, the store %d\n", rawRows, rows);
        return 1;
    }
    const double rawMs = median(raw);
    std::printf("year query, cold: %d rows; query %.2f ms + free %.2f ms = %.2f ms; raw SQLite %.2f ms\n", rows,
                median(query), median(drop), median(total), rawMs);
    std::printf("x_sqlite (query alone) %.2f; x_sqlite_with_free %.2f\n", median(query) / rawMs, median(total) / rawMs);
    std::printf("year query, cold: %.2f ms to the answer\n", median(yearWall));

    QList<double> uiCpu, wall;
    int fieldRows = 0;
    for (int round = 0; round < 3; ++round) {
        const QString copy = dir.path() + QStringLiteral("/copy%1").arg(round);
        if (!copyStore(folder, copy))
            return 1;
        const QList<double> f = runChild({QStringLiteral("--new-field"), copy});
        uiCpu.append(f.value(0));
        wall.append(f.value(1));
        fieldRows = int(f.value(2));
        QDir(copy).removeRecursively();
    }
    std::printf("first query on a new field: %d rows; calling thread %.1f ms of processor, %.1f ms to the answer\n",
                fieldRows, median(uiCpu), median(wall));

    QList<double> olderOpen, olderYear;
    int olderRows = 0;
    for (int round = 0; round < 3; ++round) {
        const QString copy = dir.path() + QStringLiteral("/older%1").arg(round);
        if (!copyStore(folder, copy) || !dropAppIndexes(copy))
            return 1;
        const QList<double> o = runChild({QStringLiteral("--older"), copy});
        olderOpen.append(o.value(0));
        olderYear.append(o.value(1));
        olderRows = int(o.value(2));
        QDir(copy).removeRecursively();
    }
    if (olderRows != rows) {
        std::fprintf(stderr, "the older store's year query found %d rows, not %d\n", olderRows, rows);
        return 1;
    }
    std::printf(
        "older store without the app's indexes: open %.1f ms on the calling thread; year query %.1f ms to the answer\n",
        median(olderOpen), median(olderYear));
    if (median(total) / rawMs > 3) {
        std::printf("over the goal: the cold year query with its freeing takes %.2fx the raw read (goal: under 3)\n",
                    median(total) / rawMs);
        return 1;
    }
    return 0;
}
