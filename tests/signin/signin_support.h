#pragma once
// Shared bits of the sign-in tests: run a task in the background while the
// test drives the screen, and let queued events (dialog answers, stream
// events, deferred deletes) arrive.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>

#include <memory>
#include <optional>

namespace signin_test {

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
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace signin_test
