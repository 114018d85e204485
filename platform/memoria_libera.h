#pragma once
// After a large result is freed: the allocator's free pages go back to the
// system. Freed on many threads, they stay in each thread's arena otherwise,
// and the process keeps the peak of every page it opened.
#include "platform_export.h"

namespace memoria_libera {

// Returns the free pages of every arena; at most a few times a second,
// any thread.
VT_PLATFORM_EXPORT void restituisci();

} // namespace memoria_libera
