#pragma once
// The embedded store's reads off the UI thread: one thread with a read-only
// connection of its own to the data file (the write-ahead log lets it read
// while the engine's connection commits). Jobs run one at a time, in the
// order posted, each in a read transaction of its own begun when it starts,
// so a read posted after a commit returned sees that commit. The engine
// keeps one for large reads, one for reads that can only be small, so those
// never wait behind a large one (its lane sets up its connection), and one
// more for a large read of a large collection while the first is busy.
//
//   StoreReader reader(dataFile);
//   QFuture<StoreReader::Result<int>> f = reader.post<int>([](SqliteDb &db) { return 42; });
//   co_await f;
//   int n = f.takeResult().value(); // throws what the job threw
//
// Take the answer out of the future: a copy left in it is freed when the
// future's last reference goes, on the caller's thread, back into this
// thread's allocator while it may be allocating for the next job; the two
// then fight over the allocator's lock and a large read takes twice as long.
//
// close() (and the destructor) interrupts the running job, fails the queued
// ones with "unavailable" and joins the thread; every future finishes.
#include "sqlite_db.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class StoreReader {
public:
    // A job's answer, or what it threw (rethrown by value()).
    template <typename T>
    struct Result {
        std::optional<T> answer;
        std::exception_ptr error;

        T value()
        {
            if (error)
                std::rethrow_exception(error);
            return std::move(*answer);
        }
    };

    // Large: reads of whole collections. Small: reads of a few rows only,
    // with a small cache of its own.
    enum class Lane { Large, Small };

    explicit StoreReader(QString dataFile, Lane lane = Lane::Large);
    ~StoreReader();
    StoreReader(const StoreReader &) = delete;
    StoreReader &operator=(const StoreReader &) = delete;

    // A large job (a read of a large collection) counts in pendingLarge()
    // until it is done.
    template <typename T>
    QFuture<Result<T>> post(std::function<T(SqliteDb &)> work, bool large = false)
    {
        auto promise = std::make_shared<QPromise<Result<T>>>();
        QFuture<Result<T>> future = promise->future();
        promise->start();
        if (large)
            ++m_pendingLarge;
        enqueue([this, promise, large, work = std::move(work)](SqliteDb *db, std::exception_ptr failure) {
            Result<T> r;
            try {
                if (failure)
                    std::rethrow_exception(failure);
                if (!db)
                    raiseClosed();
                r.answer.emplace(inReadTransaction<T>(*db, work));
            } catch (...) {
                r.error = std::current_exception();
            }
            waitWhileHeld();
            if (large)
                --m_pendingLarge;
            promise->addResult(std::move(r));
            promise->finish();
        });
        return future;
    }

    // Jobs posted and not yet done.
    int pending() const { return m_pending.load(std::memory_order_relaxed); }
    int pendingLarge() const { return m_pendingLarge.load(std::memory_order_relaxed); }

    // Starts the thread, which opens its connection at once (posting a job
    // starts it too).
    void start();
    void close();

    // How the thread's connection is set up (the benchmarks' raw reads set
    // theirs up alike). The engine's own cache; and the file mapped, up to
    // 128 MB: a large read takes its pages straight from the kernel's file
    // cache instead of copying each into the connection's cache (which a
    // year of documents spread over the file overflows, so every read
    // copied them all again). Mapped pages count in the process's resident
    // memory though the kernel may drop them at any time: the bound keeps
    // that share of a large store within the screens' memory goals.
    static constexpr const char *kPragmas =
        "PRAGMA cache_size = -16000; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 134217728;";
    static constexpr const char *kMapSize = "PRAGMA mmap_size = 134217728";
    // How long a lane rests before it lets its mapped pages go: each lane
    // maps the file apart, and a page both read counts twice.
    static constexpr std::chrono::milliseconds kUnmapAfterIdle{10};
    // The small lane's: the same, with a cache for the few pages of a small
    // read (each connection has its own).
    static constexpr const char *kSmallPragmas =
        "PRAGMA cache_size = -2000; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 134217728;";

    // For tests: while held, the thread waits after each job has read,
    // before its answer is handed over (close() lets it go on); hold()
    // holds both lanes, holdLane() one.
    static void hold(bool held);
    static void holdLane(Lane lane, bool held);
    static int held(); // jobs waiting now

private:
    // Run with the connection, or with none and why (closed when no reason).
    using Job = std::function<void(SqliteDb *, std::exception_ptr)>;

    [[noreturn]] static void raiseClosed();
    template <typename T>
    static T inReadTransaction(SqliteDb &db, const std::function<T(SqliteDb &)> &work)
    {
        db.exec("BEGIN");
        try {
            T out = work(db);
            db.exec("COMMIT");
            return out;
        } catch (...) {
            rollback(db);
            throw;
        }
    }
    static void rollback(SqliteDb &db);
    static void unmap(SqliteDb &db);
    void waitWhileHeld();

    void enqueue(Job job);
    void loop();
    std::exception_ptr open(std::unique_ptr<SqliteDb> &db);

    QString m_file;
    Lane m_lane;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_closing = false;
    SqliteDb *m_open = nullptr; // the thread's connection, for close() to interrupt
    std::atomic<int> m_pending{0};
    std::atomic<int> m_pendingLarge{0};
    std::thread m_thread;
};
