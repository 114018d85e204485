#include "row_checks.h"

#include "query_plan.h"
#include "store_cbor.h"

#include <QThreadPool>

namespace {
// Large enough that handing a block to a thread costs little beside its
// checks, small enough that the reader's last block is short.
constexpr size_t kRowsPerBlock = 256;

enum : int { kFree = 0, kTaken = 1, kDone = 2 };
} // namespace

struct RowChecks::Block {
    std::vector<LiveQueries::Row *> rows;
    std::atomic<int> state{kFree};
    std::exception_ptr error;

    bool take()
    {
        int free = kFree;
        return state.compare_exchange_strong(free, kTaken, std::memory_order_acq_rel);
    }

    // Only by the thread that took it.
    void run()
    {
        // Checks allocate nothing: the pool's threads keep no memory of
        // their own for them.
        try {
            for (LiveQueries::Row *row : rows) {
                const QByteArrayView bytes = row->snapshot.storedForm();
                store_cbor::check(bytes.data(), bytes.size());
            }
        } catch (...) {
            error = std::current_exception();
        }
        state.store(kDone, std::memory_order_release);
        state.notify_all();
    }

    void waitDone() const
    {
        for (int s = state.load(std::memory_order_acquire); s != kDone; s = state.load(std::memory_order_acquire))
            state.wait(s, std::memory_order_acquire);
    }
};

RowChecks::~RowChecks()
{
    for (const auto &b : m_blocks) {
        if (!b->take())
            b->waitDone();
    }
}

void RowChecks::add(LiveQueries::Row *row)
{
    if (!m_filling) {
        m_filling = std::make_shared<Block>();
        m_filling->rows.reserve(kRowsPerBlock);
    }
    m_filling->rows.push_back(row);
    if (m_filling->rows.size() == kRowsPerBlock)
        hand(std::move(m_filling));
}

// The block is the pool's to take from now on; the task holds it, so one
// started after the read is over finds it taken and touches nothing else.
void RowChecks::hand(std::shared_ptr<Block> block)
{
    m_blocks.push_back(block);
    QThreadPool::globalInstance()->start([block = std::move(block)] {
        if (block->take())
            block->run();
    });
}

void RowChecks::finish()
{
    if (m_filling) {
        m_blocks.push_back(std::move(m_filling));
        m_filling.reset();
    }
    for (const auto &b : m_blocks) {
        if (b->take())
            b->run();
        else
            b->waitDone();
    }
    for (const auto &b : m_blocks) {
        if (b->error)
            std::rethrow_exception(b->error);
    }
    if (!m_place)
        return;
    // Placed here, once checked: the positions' keys are made on the
    // reader, which makes the rows, as before.
    for (const auto &b : m_blocks) {
        for (LiveQueries::Row *row : b->rows) {
            row->placed = true;
            row->matches = m_place->matchesStored(row->snapshot.storedForm(), row->id.toUtf8(), &row->position);
        }
    }
}
