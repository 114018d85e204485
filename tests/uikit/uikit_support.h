#pragma once
// Shared bits of the UI kit tests: a ManualClock per test function, a window
// to put things in, and a way to run a task in the background and look at
// its result while the test drives the clock.
#include "clock.h"
#include "theme/vantoro_theme.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <QWidget>

#include <memory>
#include <optional>

namespace uikit_test {

template <typename T>
QCoro::Task<void> raccogli(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    T v = co_await std::move(task);
    out->emplace(std::move(v));
}

// Starts task now; the returned slot fills when it ends.
template <typename T>
std::shared_ptr<std::optional<T>> avvia(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    raccogli(std::move(task), out);
    return out;
}

inline void scorri()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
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
