#pragma once
// Shared bits of the sign-in tests: run a task in the background while the
// test drives the screen, and let queued events (dialog answers, stream
// events, deferred deletes) arrive.
#include "test_background.h"

namespace signin_test {

using vt_test::avvia;
using vt_test::scorri;

} // namespace signin_test
