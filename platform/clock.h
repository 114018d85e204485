#pragma once
// One injectable clock for every wait: delays, time-outs, retry waits and
// animation steps. Tests install a ManualClock and advance it by hand.
#include "error.h"
#include "platform_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class QTimer;

class VT_PLATFORM_EXPORT Clock {
public:
    using TimerId = quint64;

    virtual ~Clock();
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }

    // Runs fn once after ms milliseconds (never synchronously).
    virtual TimerId schedule(qint64 ms, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // The clock in use; the real one unless a test installed another.
    static Clock &instance();
    // Installs a clock (not owned); nullptr restores the real one.
    static void setInstance(Clock *clock);

    // Suspends the caller for ms milliseconds of this clock.
    static QCoro::Task<void> delay(qint64 ms);

    // Names the system time zone once, at start-up, before any date is
    // converted: with TZ unset, every local-time conversion re-reads the
    // zone file. A zone changed while the program runs applies at the next
    // start. An explicit TZ is left as it is.
    static void fissaFusoOrario();
};

class VT_PLATFORM_EXPORT RealClock : public Clock {
public:
    ~RealClock() override;
    QDateTime now() const override;
    TimerId schedule(qint64 ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    TimerId m_next = 1;
    std::map<TimerId, QTimer *> m_timers;
};

// A clock that moves only when a test says so.
class VT_PLATFORM_EXPORT ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(10, 0)));
    QDateTime now() const override { return m_now; }
    void setNow(const QDateTime &t) { m_now = t; }
    TimerId schedule(qint64 ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves time forward, firing every timer that falls due, in order.
    void advance(qint64 ms);
    int pendingTimers() const { return int(m_timers.size()); }

private:
    struct Timer {
        QDateTime due;
        quint64 seq;
        std::function<void()> fn;
    };
    QDateTime m_now;
    TimerId m_next = 1;
    std::map<TimerId, Timer> m_timers;
};

namespace vt_detail {

template <typename T>
struct Race {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    Clock::TimerId timer = 0;

    void finish()
    {
        finished = true;
        if (auto h = waiter) {
            waiter = {};
            h.resume();
        }
    }
};

template <typename T>
// Holds a plain pointer: the awaiting frame keeps the state alive, and GCC 12
// may destroy an awaiter temporary twice.
struct RaceAwaiter {
    Race<T> *state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<void> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> st)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            st->value.emplace();
        } else {
            T v = co_await std::move(task);
            st->value.emplace(std::move(v));
        }
    } catch (...) {
        st->error = std::current_exception();
    }
    if (!st->finished) {
        Clock::instance().cancel(st->timer);
        st->finish();
    }
}

} // namespace vt_detail

// Awaits task for at most ms of the clock; past that throws
// TimeoutException (the task itself goes on, its result is dropped).
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, qint64 ms, QString what = {})
{
    auto st = std::make_shared<vt_detail::Race<T>>();
    st->timer = Clock::instance().schedule(ms, [st] {
        if (!st->finished) {
            st->timedOut = true;
            st->finish();
        }
    });
    vt_detail::runRace(std::move(task), st);
    vt_detail::RaceAwaiter<T> attesa{st.get()};
    co_await attesa;
    if (st->timedOut)
        throw TimeoutException(ms, what);
    if (st->error)
        std::rethrow_exception(st->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*st->value);
}
