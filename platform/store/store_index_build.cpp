/*
 * Computes the index keys of a collection on a pool thread and writes them to fidx. start() passes
 * the job to buildOnWorker() and returns a future; the worker collects keys through keysOf() in
 * memory during a read transaction, then stores them block by block. Errors and cancellation come
 * back as an Outcome in that future, not as exceptions. The mutex, flag and counter below are
 * shared by the workers of the process, so that hold() can park them between the two phases.
 */
#include "store_index_build.h"

#include "sqlite_db.h"
#include "store_cbor.h"
#include "store_error.h"
#include "store_values.h"

#include <QPromise>
#include <QThreadPool>

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace store_index_build {

namespace {

// Keys written per write transaction: a few milliseconds of holding the
// write lock, which a commit of the engine may be waiting for.
constexpr size_t kKeysPerBlock = 2000;
// How long the worker waits for the engine's commits to let go of the lock.
constexpr int kWorkerBusyMs = 30000;

struct BuildEntry {
    int field = 0;
    QByteArray key;
    QByteArray name;
    qint64 doc = 0;
};

std::mutex g_indexWorkersMutex;
std::condition_variable g_indexWorkersCv;
bool g_indexWorkersHeld = false;
// Raised even when nothing is held, but then the wait returns without letting go of the mutex, so
// held() does not see that worker.
int g_indexWorkersWaiting = 0;

void waitWhileHeld(const Job &job)
{
    std::unique_lock lock(g_indexWorkersMutex);
    ++g_indexWorkersWaiting;
    // Setting job.cancelled does not notify: a parked worker rereads it once wake() or hold()
    // signals.
    g_indexWorkersCv.wait(lock, [&job] { return !g_indexWorkersHeld || job.cancelled.load(); });
    --g_indexWorkersWaiting;
}

Outcome cancelledOutcome()
{
    return Outcome{QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso.")};
}

Outcome buildOnWorker(const QString &dataFile, const Job &job, std::optional<qint64> pageLimit)
{
    try {
        SqliteDb db(dataFile, SqliteDb::Mode::ReadWrite);
        sqlite3_busy_timeout(db.handle(), kWorkerBusyMs);
        db.exec("PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16000; "
                "PRAGMA secure_delete = ON;");
        // SQLite keeps this limit per connection, so the worker has to set it on its own.
        if (pageLimit)
            db.exec(QByteArray("PRAGMA max_page_count = " + QByteArray::number(*pageLimit)).constData());

        // Keys stay in memory until the read transaction is over, so no write lock is wanted while
        // the documents are being read.
        std::vector<BuildEntry> entries;
        db.exec("BEGIN");
        try {
            auto &rows = db.statement("SELECT id, name, data FROM docs WHERE coll = ?");
            rows.bind(1, job.coll);
            while (rows.step()) {
                if (job.cancelled.load(std::memory_order_relaxed)) {
                    // A SELECT still in progress would keep its read lock past the COMMIT.
                    rows.reset();
                    db.exec("COMMIT");
                    return cancelledOutcome();
                }
                qsizetype n = 0;
                const char *p = rows.blob(2, &n);
                for (auto &[field, key] : keysOf(p, n, job.fields))
                    entries.push_back(BuildEntry{field, std::move(key), rows.textUtf8(1), rows.int64(0)});
            }
            rows.reset();
            db.exec("COMMIT");
        } catch (...) {
            // The raw call's result is ignored, so a failing rollback cannot replace the error
            // being rethrown.
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }

        waitWhileHeld(job);
        size_t at = 0;
        // Makes the loop run once even without entries, so old keys are cleared for an empty
        // collection too. With 4500 entries it runs three times, writing 2000, 2000 and 500.
        bool first = true;
        while (first || at < entries.size()) {
            if (job.cancelled.load(std::memory_order_relaxed))
                return cancelledOutcome();
            // IMMEDIATE takes the write lock here, so the busy timeout is spent before the block
            // has changed anything.
            db.exec("BEGIN IMMEDIATE");
            try {
                if (first) {
                    // Keys an interrupted build left behind.
                    for (const auto &f : job.fields)
                        db.statement("DELETE FROM fidx WHERE coll = ? AND field = ?")
                            .bind(1, job.coll)
                            .bind(2, f.path)
                            .run();
                }
                auto &insert =
                    db.statement("INSERT OR REPLACE INTO fidx(coll, field, key, name, doc) VALUES(?, ?, ?, ?, ?)");
                for (size_t k = 0; k < kKeysPerBlock && at < entries.size(); ++k, ++at) {
                    const BuildEntry &e = entries[at];
                    insert.reset();
                    insert.bind(1, job.coll)
                        .bind(2, job.fields.at(e.field).path)
                        .bindBlob(3, e.key)
                        .bindText(4, e.name)
                        .bind(5, e.doc);
                    insert.run();
                }
                db.exec("COMMIT");
            } catch (...) {
                // Undoes this block alone. Blocks committed earlier stay in fidx until the DELETE
                // of a later build of the same fields.
                sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            first = false;
        }
        return Outcome{};
    } catch (const PlatformException &e) {
        return Outcome{e.code(), e.message()};
    } catch (const std::exception &e) {
        return Outcome{QStringLiteral("internal"), QString::fromUtf8(e.what())};
    }
}

} // namespace

QList<std::pair<int, QByteArray>> keysOf(const char *bytes, qsizetype size, const QList<QueryPlan::Field> &fields)
{
    // decodeField() does not look past the value it finds, so the whole document is checked once
    // before the loop. An absent field adds no entry: with fields 0, 1 and 2 and the second
    // missing, the result holds 0 and 2.
    store_cbor::check(bytes, size);
    QList<std::pair<int, QByteArray>> out;
    for (int i = 0; i < int(fields.size()); ++i) {
        QVariant v;
        if (store_cbor::decodeField(bytes, size, fields.at(i).segments, &v))
            out.append({i, store_values::sortKey(v)});
    }
    return out;
}

void hold(bool held)
{
    {
        std::lock_guard lock(g_indexWorkersMutex);
        g_indexWorkersHeld = held;
    }
    g_indexWorkersCv.notify_all();
}

int held()
{
    std::lock_guard lock(g_indexWorkersMutex);
    return g_indexWorkersWaiting;
}

void wake()
{
    // Taken so that a worker between its check and its wait is not missed.
    {
        std::lock_guard lock(g_indexWorkersMutex);
    }
    g_indexWorkersCv.notify_all();
}

QFuture<Outcome> start(const QString &dataFile, std::shared_ptr<Job> job, std::optional<qint64> pageLimit)
{
    // QPromise can be moved but not copied, while the pool's std::function needs a copyable
    // lambda; hence the shared pointer. The captured job likewise stays alive until the worker
    // ends.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, dataFile, job, pageLimit] {
        promise->addResult(buildOnWorker(dataFile, *job, pageLimit));
        promise->finish();
    });
    return future;
}

} // namespace store_index_build
