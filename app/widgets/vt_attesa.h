#pragma once
// A one-shot result that coroutines can await: a page's value for the caller
// that pushed it, a dialog's answer. Completing it resumes every waiter from
// the event loop (never from inside the call that completes it), so the
// completing widget has finished its own work first. A waiter that arrives
// after completion resumes at once with the value.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class VtAttesa {
public:
    VtAttesa() : m_stato(std::make_shared<Stato>()) {}

    bool completata() const { return m_stato->valore.has_value(); }

    // Sets the value (the first call wins) and resumes the waiters.
    void completa(T valore) const
    {
        if (m_stato->valore)
            return;
        m_stato->valore.emplace(std::move(valore));
        auto attese = std::move(m_stato->attese);
        m_stato->attese.clear();
        if (attese.empty())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [attese = std::move(attese)] {
                for (auto h : attese)
                    h.resume();
            },
            Qt::QueuedConnection);
    }

    // Awaits the value. The task owns a share of the state, so it stays
    // valid whatever happens to the object that completes it.
    QCoro::Task<T> attendi() const { return attendiStato(m_stato); }

private:
    struct Stato {
        std::optional<T> valore;
        std::vector<std::coroutine_handle<>> attese;
    };

    // A raw pointer: the coroutine's own parameter keeps the state alive,
    // and GCC 12 mishandles awaiter temporaries that own resources.
    struct Awaiter {
        Stato *stato;
        bool await_ready() const noexcept { return stato->valore.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { stato->attese.push_back(h); }
        T await_resume() const { return *stato->valore; }
    };

    static QCoro::Task<T> attendiStato(std::shared_ptr<Stato> stato)
    {
        Awaiter attesa{stato.get()};
        T valore = co_await attesa;
        co_return valore;
    }

    std::shared_ptr<Stato> m_stato;
};
