#include "row_checks.h"

#include "query_plan.h"
#include "store_cbor.h"

#include <QStringEncoder>
#include <QThreadPool>
#include <QVarLengthArray>

namespace {
// Large enough that handing a block to a thread costs little beside its
// checks, small enough that the reader's last block is short.
constexpr size_t kRowsPerBlock = 256;

enum : int { kFree = 0, kTaken = 1, kDone = 2 };
} // namespace

struct RowChecks::Block {
    std::vector<LiveQueries::Row *> rows;
    const QueryPlan *place = nullptr;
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
        try {
            // The id's UTF-8 on the stack: a heap copy per row would leave
            // each thread of the pool an arena of its own to keep.
            QStringEncoder toUtf8(QStringEncoder::Utf8);
            QVarLengthArray<char, 256> id;
            for (LiveQueries::Row *row : rows) {
                const QByteArrayView bytes = row->snapshot.storedForm();
                store_cbor::check(bytes.data(), bytes.size());
                if (place) {
                    id.resize(toUtf8.requiredSpace(row->id.size()));
                    const char *end = toUtf8.appendToBuffer(id.data(), row->id);
                    row->placed = true;
                    row->matches = place->matchesStored(bytes, QByteArrayView(id.data(), end), &row->position);
                }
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
        m_filling->place = m_place;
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
}
