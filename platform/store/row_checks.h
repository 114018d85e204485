#pragma once
// The check of a large read's stored bytes, spread over the pool's threads
// while the reader steps through the rows: each block of rows is checked by
// the first thread free to take it, and the reader checks what is left when
// it ends. A damaged document still fails the read that met it, with the
// first failure in read order.
#include "live_queries.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

class QueryPlan;

class RowChecks {
public:
    // With a plan (a live query's read), each row is placed in it by
    // finish(), once every row is checked.
    explicit RowChecks(const QueryPlan *place) : m_place(place) {}
    // A read that failed on its way: the blocks no thread has taken are
    // left, the ones being checked are waited for (they write into rows
    // that are about to go).
    ~RowChecks();
    RowChecks(const RowChecks &) = delete;
    RowChecks &operator=(const RowChecks &) = delete;

    // A row just read, kept where it stays until finish() (a deque's
    // element: adding more does not move it).
    void add(LiveQueries::Row *row);
    // Every row checked (and placed): throws the first failure in read order.
    void finish();

private:
    struct Block;
    void hand(std::shared_ptr<Block> block);

    const QueryPlan *m_place;
    std::vector<std::shared_ptr<Block>> m_blocks;
    std::shared_ptr<Block> m_filling;
};
