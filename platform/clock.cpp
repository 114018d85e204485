#include "clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>

#include <vector>

namespace {
Clock *g_installed = nullptr;
} // namespace

// Named, not anonymous: a coroutine frame holds it, and a frame built in a
// unity batch may not hold a type of the anonymous namespace.
namespace detail_clock {
struct DelayAwaiter {
    qint64 ms;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        Clock::instance().schedule(ms, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
} // namespace detail_clock
using detail_clock::DelayAwaiter;

Clock::~Clock() = default;

Clock &Clock::instance()
{
    if (g_installed)
        return *g_installed;
    static RealClock real;
    return real;
}

void Clock::setInstance(Clock *clock)
{
    g_installed = clock;
}

QCoro::Task<void> Clock::delay(qint64 ms)
{
    DelayAwaiter attesa{ms};
    co_await attesa;
}

void Clock::fissaFusoOrario()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    // The leading colon: the C library reads this file once and keeps it;
    // Qt reads it as "the system zone", as if TZ were unset.
    const QString sistema = QStringLiteral("/etc/localtime");
    if (QFileInfo::exists(sistema))
        qputenv("TZ", ":" + sistema.toLocal8Bit());
}

RealClock::~RealClock()
{
    // Timers are parented to the application and die with it.
    m_timers.clear();
}

QDateTime RealClock::now() const
{
    return QDateTime::currentDateTime();
}

Clock::TimerId RealClock::schedule(qint64 ms, std::function<void()> fn)
{
    const TimerId id = m_next++;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
        m_timers.erase(id);
        timer->deleteLater();
        fn();
    });
    m_timers[id] = timer;
    timer->start(int(std::max<qint64>(0, ms)));
    return id;
}

void RealClock::cancel(TimerId id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

Clock::TimerId ManualClock::schedule(qint64 ms, std::function<void()> fn)
{
    const TimerId id = m_next++;
    m_timers[id] = Timer{m_now.addMSecs(std::max<qint64>(0, ms)), id, std::move(fn)};
    return id;
}

void ManualClock::cancel(TimerId id)
{
    m_timers.erase(id);
}

void ManualClock::advance(qint64 ms)
{
    const QDateTime target = m_now.addMSecs(ms);
    for (;;) {
        // The earliest timer due by the target; ties in scheduling order.
        auto best = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due > target)
                continue;
            if (best == m_timers.end() || it->second.due < best->second.due)
                best = it;
        }
        if (best == m_timers.end())
            break;
        if (best->second.due > m_now)
            m_now = best->second.due;
        auto fn = std::move(best->second.fn);
        m_timers.erase(best);
        fn();
    }
    m_now = target;
}
