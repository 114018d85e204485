#pragma once
// Work on many items of one UI-thread step, shared with helper threads of
// the program's own: the step waits for it, and never for a helper that
// has not started (a busy machine).
#include "platform_export.h"

#include <QtGlobal>

#include <functional>

namespace side_by_side {

// Fewer items than this per helper are not worth one.
constexpr qsizetype kPerHelper = 2000;

// f(0) ... f(n - 1), by the calling thread and up to one helper per
// perHelper items; returns when all are done. f must not throw. With
// meanwhile, the calling thread first does that (and clears it) while the
// helpers start on f: work that must stay on this thread.
VT_PLATFORM_EXPORT void forEach(qsizetype n, std::function<void(qsizetype)> f,
                                std::function<void()> *meanwhile = nullptr, qsizetype perHelper = kPerHelper);

// Writes one byte of each memory page in [begin, begin + bytes): memory
// just reserved is faulted in by whoever calls this, not later by the
// thread that fills it (each fault is a trip through the kernel).
VT_PLATFORM_EXPORT void touchPages(void *begin, qsizetype bytes);

// touchPages over a whole block, its pages written side by side.
VT_PLATFORM_EXPORT void touchPagesSideBySide(void *begin, qsizetype bytes);

// Zeroes a whole block, its pages written side by side: a large table just
// allocated, whose free slots are zero.
VT_PLATFORM_EXPORT void zeroSideBySide(void *begin, qsizetype bytes);

} // namespace side_by_side
