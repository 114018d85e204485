/*
 * Keeps planned failures and delays per operation name and applies them when a wrapper awaits
 * before(). A call is counted first, then waits, then may throw, so one call can be both late and
 * failed.
 */
#include "fault_injector.h"

#include "clock.h"
#include "error.h"

void FaultInjector::fail(const QString &op, const QString &code, const QString &message, int times)
{
    // Replaces an earlier failure rule for the same op, along with whatever count it had left.
    m_failures.insert(op, Rule{code, message, 0, times});
}

void FaultInjector::delay(const QString &op, qint64 ms, int times)
{
    m_delays.insert(op, Rule{{}, {}, ms, times});
}

void FaultInjector::clear()
{
    m_failures.clear();
    m_delays.clear();
    m_calls.clear();
}

// The operation's own rule wins over "*". A rule with times 2 goes 2, 1, 0; at 0 it stays in the
// table but no longer matches, so the search falls through to "*". A negative count is never
// lowered.
FaultInjector::Rule *FaultInjector::match(QHash<QString, Rule> &rules, const QString &op)
{
    for (const QString &key : {op, QStringLiteral("*")}) {
        auto it = rules.find(key);
        if (it != rules.end() && it->times != 0) {
            if (it->times > 0)
                --it->times;
            return &*it;
        }
    }
    return nullptr;
}

QCoro::Task<void> FaultInjector::before(QString op)
{
    m_calls[op] += 1;
    if (const Rule *d = match(m_delays, op)) {
        // Copied before the wait: the rules may be changed or cleared while this coroutine is
        // suspended, which would leave d dangling.
        const qint64 ms = d->delayMs;
        co_await Clock::delay(ms);
    }
    // Looked up only after the wait, so a failure planned meanwhile still hits this call.
    if (const Rule *f = match(m_failures, op))
        throw PlatformException(m_plugin, f->code, f->message);
}
