#include "store_reader.h"

#include "store_error.h"

#include <sqlite3.h>

#ifdef __linux__
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>

namespace {

// Per lane.
std::atomic<bool> g_storeReaderHeld[2] = {false, false};
std::atomic<int> g_storeReaderWaiting{0};

// A read waits this long for a checkpoint or a log recovery of the engine's
// connection, which are brief.
constexpr int kStoreReaderBusyMs = 5000;

} // namespace

StoreReader::StoreReader(QString dataFile, Lane lane) : m_file(std::move(dataFile)), m_lane(lane) {}

StoreReader::~StoreReader()
{
    close();
}

void StoreReader::raiseClosed()
{
    store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
}

void StoreReader::rollback(SqliteDb &db)
{
    if (!sqlite3_get_autocommit(db.handle()))
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void StoreReader::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closing) {
            m_jobs.push_back(std::move(job));
            ++m_pending;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { loop(); });
            m_wake.notify_one();
            return;
        }
    }
    job(nullptr, nullptr); // closed: fails at once
}

void StoreReader::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        // Safe from another thread while the connection is open: it is
        // closed only under this lock.
        if (m_open)
            sqlite3_interrupt(m_open->handle());
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StoreReader::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_closing && !m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
}

// Opens the thread's connection; a failure is left to the job that needs it.
std::exception_ptr StoreReader::open(std::unique_ptr<SqliteDb> &db)
{
    try {
        auto opened = std::make_unique<SqliteDb>(m_file, SqliteDb::Mode::ReadOnly);
        sqlite3_busy_timeout(opened->handle(), kStoreReaderBusyMs);
        opened->exec(m_lane == Lane::Small ? kSmallPragmas : kPragmas);
        // Reads the schema now, which the first statement would otherwise.
        opened->exec("SELECT 1 FROM sqlite_schema LIMIT 1");
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return nullptr; // close() may no longer interrupt it: not kept
        db = std::move(opened);
        m_open = db.get();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

void StoreReader::loop()
{
#ifdef __linux__
    // As profilers and debuggers show it.
    pthread_setname_np(pthread_self(), m_lane == Lane::Small ? "vt-store-small" : "vt-store-read");
#endif
    std::unique_ptr<SqliteDb> db;
    // Opened at once, before a job asks: the first read does not wait for it.
    open(db);
    bool mapped = false; // pages of the file may be mapped
    for (;;) {
        Job job;
        bool closing = false;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [this] { return m_closing || !m_jobs.empty(); };
            // Reads that follow one another keep the mapping; once the
            // thread rests, it goes.
            if (mapped && !m_wake.wait_for(lock, kUnmapAfterIdle, ready)) {
                lock.unlock();
                unmap(*db);
                mapped = false;
                lock.lock();
            }
            m_wake.wait(lock, ready);
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            closing = m_closing;
        }
        if (closing) {
            job(nullptr, nullptr);
            --m_pending;
            continue;
        }
        // This job fails with the reason the connection could not be
        // opened; the next one tries again.
        const std::exception_ptr failure = db ? nullptr : open(db);
        job(db.get(), failure);
        --m_pending;
        mapped = db != nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_open = nullptr;
    db.reset();
}

// The pages the reads touched stay mapped, and counted in the program's
// memory, until the mapping goes; their rows were copied out as they were
// read. SQLite maps the file again at the next read, whose pages then come
// from the kernel's file cache without a copy.
void StoreReader::unmap(SqliteDb &db)
{
    sqlite3_exec(db.handle(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    sqlite3_exec(db.handle(), kMapSize, nullptr, nullptr, nullptr);
}

void StoreReader::waitWhileHeld()
{
    const std::atomic<bool> &held = g_storeReaderHeld[int(m_lane)];
    std::unique_lock lock(m_mutex);
    if (!held || m_closing)
        return;
    ++g_storeReaderWaiting;
    // A test hook: polled, so hold(false) needs no list of the readers.
    while (held && !m_closing)
        m_wake.wait_for(lock, std::chrono::milliseconds(5));
    --g_storeReaderWaiting;
}

void StoreReader::hold(bool held)
{
    for (auto &lane : g_storeReaderHeld)
        lane = held;
}

void StoreReader::holdLane(Lane lane, bool held)
{
    g_storeReaderHeld[int(lane)] = held;
}

int StoreReader::held()
{
    return g_storeReaderWaiting.load();
}
