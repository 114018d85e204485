/*
 * Carries events from a source to a listener through Qt's event loop, with mapping, buffering and
 * awaiting built on top. listen() creates a subscription as a child of the context, wraps it in a
 * queued sink and hands that sink to the source function, which pushes events and returns a
 * canceller. Mapping puts another sink in between, while the controller holds events in a shared
 * state until a listener brings its sink. Sinks reach the subscription through a guarded pointer,
 * so a source may outlive its listener and its events are then dropped.
 */
#pragma once
// Stream<T>: a cold, listenable sequence of values, errors and an end.
// - every event reaches the listener queued (never from inside listen());
// - the subscription is owned by the listener's context object: it ends
//   when the context dies, or earlier through StreamSubscription::cancel();
// - map(): an exception thrown by the mapper becomes an error event and the
//   stream goes on; a source failure is an error event followed by the end;
// - StreamController<T> is single-listener and buffers until listened to;
// - firstOf(stream) awaits the first value.
#include "error.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

template <typename T>
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual void add(T value) = 0;
    virtual void addError(std::exception_ptr error) = 0;
    virtual void close() = 0;
    virtual bool isActive() const = 0;

    // A source failure: the error event, then the end.
    void fail(std::exception_ptr error)
    {
        // The order matters: QueuedSink drops whatever comes after close(), so an error added
        // second would be lost.
        addError(error);
        close();
    }
};

namespace vt_detail {

// Owned by the listener's context; its death cancels the source.
class SubscriptionBase : public QObject {
public:
    using QObject::QObject;
    ~SubscriptionBase() override
    {
        // The canceller is moved out before it is called, so it runs at most once. The derived
        // class's callbacks are already destroyed here, so nothing it pushes can reach the
        // listener.
        if (canceller)
            std::exchange(canceller, {})();
    }
    std::function<void()> canceller;
    // Set when the queued end is delivered, not when the source calls close().
    bool ended = false;
};

template <typename T>
class Subscription : public SubscriptionBase {
public:
    using SubscriptionBase::SubscriptionBase;
    std::function<void(T)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

template <typename T>
class QueuedSink : public StreamSink<T> {
public:
    explicit QueuedSink(Subscription<T> *sub) : m_sub(sub) {}

    void add(T value) override
    {
        if (m_closed)
            return;
        // The captured value is const inside the lambda and is copied into the callback, so T must
        // be copyable.
        post([value = std::move(value)](Subscription<T> *s) {
            // The callback is copied first because it may cancel its own subscription, which
            // deletes s and the std::function stored in it while it is still running.
            if (auto cb = s->onData)
                cb(value);
        });
    }
    void addError(std::exception_ptr error) override
    {
        if (m_closed)
            return;
        post([error](Subscription<T> *s) {
            if (auto cb = s->onError)
                cb(error);
        });
    }
    void close() override
    {
        if (m_closed)
            return;
        // Set at once, while the end itself is queued behind earlier events: add(1), close(),
        // add(2) delivers 1 and then the end.
        m_closed = true;
        post([](Subscription<T> *s) {
            s->ended = true;
            // The source ended by itself, so the destructor must not cancel it. Clearing also
            // releases what the canceller captured.
            s->canceller = {};
            s->deleteLater();
            if (auto cb = s->onDone)
                cb();
        });
    }
    bool isActive() const override { return !m_closed && m_sub; }

private:
    template <typename F>
    void post(F f)
    {
        QPointer<Subscription<T>> sub = m_sub;
        if (!sub)
            return;
        QMetaObject::invokeMethod(
            sub.data(),
            [sub, f = std::move(f)]() mutable {
                // Checked again at delivery, since the subscription may have been deleted or ended
                // after the event was posted.
                if (sub && !sub->ended)
                    f(sub.data());
            },
            Qt::QueuedConnection);
    }

    QPointer<Subscription<T>> m_sub;
    bool m_closed = false;
};

} // namespace vt_detail

// A handle on a live subscription; dropping the handle does not cancel it.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(QObject *sub) : m_sub(sub) {}
    void cancel()
    {
        // Deleting runs the canceller at once and discards events still queued, so onDone is not
        // called. The guarded pointer then becomes null, which makes a second cancel() harmless.
        if (m_sub)
            delete m_sub.data();
    }
    // Still true inside onDone, because the subscription is removed by deleteLater() only
    // afterwards.
    bool isActive() const { return !m_sub.isNull(); }

private:
    QPointer<QObject> m_sub;
};

template <typename T>
class Stream {
public:
    using Sink = std::shared_ptr<StreamSink<T>>;
    // Called once per listener; returns what cancels that listener's source.
    using OnListen = std::function<std::function<void()>(Sink)>;

    Stream() = default;
    explicit Stream(OnListen onListen) : m_onListen(std::move(onListen)) {}

    StreamSubscription listen(QObject *context, std::function<void(T)> onData,
                              std::function<void(std::exception_ptr)> onError = {},
                              std::function<void()> onDone = {}) const
    {
        auto *sub = new vt_detail::Subscription<T>(context);
        sub->onData = std::move(onData);
        sub->onError = std::move(onError);
        sub->onDone = std::move(onDone);
        auto sink = std::make_shared<vt_detail::QueuedSink<T>>(sub);
        if (m_onListen) {
            try {
                // A source may add and close before it returns, as value() does. Because delivery
                // is queued, the canceller is stored here first and cleared later by the end
                // event; direct delivery would reverse that and leave a stale canceller.
                sub->canceller = m_onListen(sink);
            } catch (...) {
                // A source that throws on listen reports through onError and onDone, so listen()
                // itself still returns a handle.
                sink->fail(std::current_exception());
            }
        } else {
            sink->close();
        }
        return StreamSubscription(sub);
    }

    template <typename F>
    auto map(F mapper) const -> Stream<std::invoke_result_t<F, T>>
    {
        using U = std::invoke_result_t<F, T>;
        // Copied so that the mapped stream does not depend on this Stream object staying alive.
        OnListen source = m_onListen;
        return Stream<U>([source, mapper](std::shared_ptr<StreamSink<U>> down) -> std::function<void()> {
            auto proxy = std::make_shared<MapSink<U, F>>(down, mapper);
            if (!source) {
                down->close();
                return {};
            }
            // The source's own canceller is passed through, so cancelling the mapped subscription
            // stops the source directly.
            return source(proxy);
        });
    }

    static Stream<T> value(T v)
    {
        return Stream<T>([v](Sink sink) -> std::function<void()> {
            sink->add(v);
            sink->close();
            return {};
        });
    }
    static Stream<T> error(std::exception_ptr e)
    {
        return Stream<T>([e](Sink sink) -> std::function<void()> {
            sink->fail(e);
            return {};
        });
    }
    // Ends without any value.
    static Stream<T> empty()
    {
        return Stream<T>([](Sink sink) -> std::function<void()> {
            sink->close();
            return {};
        });
    }

private:
    template <typename U, typename F>
    class MapSink : public StreamSink<T> {
    public:
        MapSink(std::shared_ptr<StreamSink<U>> down, F f) : m_down(std::move(down)), m_f(std::move(f)) {}
        void add(T value) override
        {
            try {
                // The mapper runs inside the source's add() call; only the final sink queues, so
                // chained maps still take one queued delivery per value.
                m_down->add(m_f(std::move(value)));
            } catch (...) {
                m_down->addError(std::current_exception());
            }
        }
        void addError(std::exception_ptr e) override { m_down->addError(e); }
        void close() override { m_down->close(); }
        bool isActive() const override { return m_down->isActive(); }

    private:
        std::shared_ptr<StreamSink<U>> m_down;
        F m_f;
    };

    OnListen m_onListen;
};

// Single listener; events added before the listen are kept and delivered in order.
template <typename T>
class StreamController {
public:
    StreamController() : m_state(std::make_shared<State>()) {}

    void add(T v) { m_state->push(Event{std::move(v), {}}); }
    void addError(std::exception_ptr e) { m_state->push(Event{std::nullopt, e}); }
    void close() { m_state->push(Event{}); }

    Stream<T> stream() const
    {
        // The stream shares the state, so it works after the controller is gone, and streams from
        // repeated stream() calls share one single-listener flag.
        auto st = m_state;
        return Stream<T>([st](typename Stream<T>::Sink sink) -> std::function<void()> {
            if (st->listened)
                throw PlatformException(QStringLiteral("async"), QStringLiteral("failed-precondition"),
                                        QStringLiteral("Bad state: Stream has already been listened to."));
            st->listened = true;
            st->sink = sink;
            while (!st->buffer.empty()) {
                Event e = std::move(st->buffer.front());
                st->buffer.pop_front();
                st->deliver(std::move(e));
            }
            // listened stays true, so after a cancel new events are dropped and the stream cannot
            // be listened to again.
            return [st] { st->sink.reset(); };
        });
    }

private:
    struct Event {
        std::optional<T> value;
        // Must be non-null for an error event: with no value either, a null pointer is delivered
        // as the end.
        std::exception_ptr error;
    }; // neither: the end
    struct State {
        bool listened = false;
        std::shared_ptr<StreamSink<T>> sink;
        std::deque<Event> buffer;

        void push(Event e)
        {
            // Three cases: a sink is attached and gets the event, nobody has listened yet and it
            // is buffered, or the listener has cancelled and it is dropped.
            if (sink)
                deliver(std::move(e));
            else if (!listened)
                buffer.push_back(std::move(e));
        }
        void deliver(Event e)
        {
            if (e.value)
                sink->add(std::move(*e.value));
            else if (e.error)
                sink->addError(e.error);
            else
                sink->close();
        }
    };
    std::shared_ptr<State> m_state;
};

namespace vt_detail {
template <typename T>
struct FirstState {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    std::coroutine_handle<> waiter;
    // Deleted later: the state may die inside one of its own callbacks.
    QObject *context = new QObject;
    ~FirstState() { context->deleteLater(); }
    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto h = waiter) {
            // Cleared before resuming, because resume() runs the rest of firstOf() and possibly
            // its caller right here. The callback's locked pointer keeps this state alive until
            // that returns.
            waiter = {};
            h.resume();
        }
    }
};
template <typename T>
struct FirstAwaiter { // plain pointer: see RaceAwaiter
    // Valid during the wait because firstOf() holds the owning shared pointer in its coroutine
    // frame.
    FirstState<T> *st;
    bool await_ready() const noexcept { return st->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};
} // namespace vt_detail

// Awaits the first value; throws the first error, or "no-element" when the
// stream ends without a value.
template <typename T>
QCoro::Task<T> firstOf(Stream<T> stream)
{
    auto st = std::make_shared<vt_detail::FirstState<T>>();
    // A strong capture would form a cycle: the state owns the context, which owns the
    // subscription, whose callbacks would own the state.
    std::weak_ptr<vt_detail::FirstState<T>> weak = st;
    stream.listen(
        st->context,
        [weak](T v) {
            // The subscription lasts until the context is deleted, so later values can still
            // arrive: for 1 then 2, the second finds finished set and 1 is kept.
            if (auto s = weak.lock(); s && !s->finished) {
                s->value = std::move(v);
                s->finish();
            }
        },
        [weak](std::exception_ptr e) {
            if (auto s = weak.lock(); s && !s->finished) {
                s->error = e;
                s->finish();
            }
        },
        [weak] {
            // After a value or an error this changes nothing; it resumes the waiter only when the
            // stream was empty, leaving both fields unset for the check below.
            if (auto s = weak.lock())
                s->finish();
        });
    vt_detail::FirstAwaiter<T> attesa{st.get()};
    co_await attesa;
    if (st->error)
        std::rethrow_exception(st->error);
    if (!st->value)
        throw PlatformException(QStringLiteral("async"), QStringLiteral("no-element"),
                                QStringLiteral("Bad state: No element"));
    co_return std::move(*st->value);
}
