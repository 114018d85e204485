#pragma once
// Running a task in the background while a test drives the screen or the
// clock, and letting queued work (dialog answers, stream events, deferred
// deletes, finished replies) arrive.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <QTest>

#include <memory>
#include <optional>

namespace vt_test {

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

// Runs giri rounds of queued events and deferred deletions. With ms, each
// round keeps going for up to ms milliseconds while work keeps arriving.
inline void scorri(int giri = 5, int ms = 0)
{
    for (int i = 0; i < giri; ++i) {
        if (ms > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        else
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop until cond holds (at most about two seconds of real
// time: local sockets and queued events only, never a timed wait).
template <typename F>
bool finche(F cond, int ms = 2000)
{
    return QTest::qWaitFor(cond, ms);
}

} // namespace vt_test
