/*
 * Asks glibc to release free heap pages, rate-limited across threads; with another C library the
 * call does nothing.
 */
#include "memoria_libera.h"

#include <QElapsedTimer>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace memoria_libera {

void restituisci()
{
#if defined(__GLIBC__)
    static QElapsedTimer avvio = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Starting at -1000 lets a call at 0 ms through, since 1000 is not below 250.
    static std::atomic<qint64> ultima{-1000};
    const qint64 ora = avvio.elapsed();
    qint64 prima = ultima.load();
    // When several threads arrive together, the exchange succeeds for one and the others return.
    if (ora - prima < 250 || !ultima.compare_exchange_strong(prima, ora))
        return;
    malloc_trim(0);
#endif
}

} // namespace memoria_libera
