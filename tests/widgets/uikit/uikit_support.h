#pragma once
// Shared bits of the UI kit tests: a ManualClock per test function, a window
// to put things in, and a way to run a task in the background and look at
// its result while the test drives the clock.
#include "clock.h"
#include "test_background.h"
#include "theme/vantoro_theme.h"

#include <QWidget>

#include <memory>

namespace uikit_test {

using vt_test::avvia;

inline void scorri()
{
    vt_test::scorri(3);
}

// A themed window of the given size, shown offscreen.
inline std::unique_ptr<QWidget> finestra(int w = 1000, int h = 700)
{
    auto f = std::make_unique<QWidget>();
    f->resize(w, h);
    f->show();
    return f;
}

// Installs a fresh ManualClock for one test function.
class OrologioDiProva {
public:
    void installa()
    {
        m_clock = std::make_unique<ManualClock>();
        Clock::setInstance(m_clock.get());
    }
    // Deletes what is pending deletion while the clock still runs, then
    // restores the real clock.
    void rimuovi()
    {
        scorri();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }
    ManualClock &operator*() { return *m_clock; }
    ManualClock *operator->() { return m_clock.get(); }

private:
    std::unique_ptr<ManualClock> m_clock;
};

} // namespace uikit_test
