/*
 * Keeps the bound that decides whether a conversion leaves the caller's thread, and creates the
 * pools it then runs on.
 */
#include "in_disparte.h"

#include <QThread>

#include <algorithm>
#include <atomic>

namespace in_disparte {

namespace {
std::atomic<qsizetype> g_sulPosto{-1};
} // namespace

qsizetype sulPosto()
{
    const qsizetype n = g_sulPosto.load(std::memory_order_relaxed);
    return n < 0 ? kSulPosto : n;
}

void setSulPosto(qsizetype quanti)
{
    g_sulPosto.store(quanti, std::memory_order_relaxed);
}

QThreadPool *nuoviFili()
{
    auto *p = new QThreadPool;
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    return p;
}

QThreadPool &fili()
{
    // Never deleted, so no static destructor waits for its threads at exit.
    static QThreadPool *f = nuoviFili();
    return *f;
}

} // namespace in_disparte
