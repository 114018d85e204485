#include "side_by_side.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace {

constexpr qsizetype kBlock = 256;
// The size of a memory page (or less).
constexpr qsizetype kPage = 4096;
// A helper faults in a megabyte or more: each fault is slow, where a row's
// conversion is slower.
constexpr qsizetype kPagesPerHelper = 256;

// Made once and kept to the end of the process: these steps never wait
// behind work queued on the global pool.
QThreadPool &helpers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// One call's work, shared with its helpers: a helper that starts only
// after the caller has finished finds it closed and leaves without
// touching the caller's data.
struct Work {
    std::function<void(qsizetype)> f;
    qsizetype n = 0;
    qsizetype block = kBlock; // items taken at a time
    std::atomic<qsizetype> next{0};
    std::mutex mutex;
    std::condition_variable stopped;
    int active = 0;
    bool closed = false;

    void run()
    {
        for (;;) {
            const qsizetype start = next.fetch_add(block);
            if (start >= n)
                return;
            const qsizetype end = std::min(n, start + block);
            for (qsizetype i = start; i < end; ++i)
                f(i);
        }
    }
};

} // namespace

namespace side_by_side {

void forEach(qsizetype n, std::function<void(qsizetype)> f, std::function<void()> *meanwhile, qsizetype perHelper)
{
    const int count = int(std::min<qsizetype>(helpers().maxThreadCount(), n / std::max<qsizetype>(1, perHelper)));
    auto work = std::make_shared<Work>();
    work->f = std::move(f);
    work->n = n;
    // Few items, each a large piece of work: taken a few at a time, so
    // that every thread gets some.
    work->block = std::clamp<qsizetype>(n / (4 * (count + 1)), 1, kBlock);
    for (int k = 0; k < count; ++k)
        helpers().start([work] {
            {
                const std::lock_guard<std::mutex> lock(work->mutex);
                if (work->closed)
                    return;
                ++work->active;
            }
            work->run();
            const std::lock_guard<std::mutex> lock(work->mutex);
            if (--work->active == 0)
                work->stopped.notify_all();
        });
    if (meanwhile && *meanwhile)
        std::exchange(*meanwhile, nullptr)();
    work->run();
    std::unique_lock<std::mutex> lock(work->mutex);
    work->closed = true;
    work->stopped.wait(lock, [&work] { return work->active == 0; });
    work->f = nullptr; // what it refers to goes with the caller
}

void touchPages(void *begin, qsizetype bytes)
{
    char *p = static_cast<char *>(begin);
    for (qsizetype off = 0; off < bytes; off += kPage)
        *static_cast<volatile char *>(p + off) = 0;
}

void touchPagesSideBySide(void *begin, qsizetype bytes)
{
    char *p = static_cast<char *>(begin);
    forEach(
        bytes / kPage, [p](qsizetype k) { *static_cast<volatile char *>(p + k * kPage) = 0; }, nullptr,
        kPagesPerHelper);
}

void zeroSideBySide(void *begin, qsizetype bytes)
{
    char *p = static_cast<char *>(begin);
    forEach((bytes + kPage - 1) / kPage,
            [p, bytes](qsizetype k) { std::memset(p + k * kPage, 0, size_t(std::min(kPage, bytes - k * kPage))); },
            nullptr, kPagesPerHelper);
}

} // namespace side_by_side
