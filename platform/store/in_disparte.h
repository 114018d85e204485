#pragma once
// Decoding a year of documents off the window's thread: the conversion of a
// large read, or of every answer of a live read, runs on the readers' own
// threads and its result comes back to the caller's thread. A small read
// (a new user's store) converts at once: the hop costs more than the work.
#include "../platform_export.h"

#include "../stream.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace in_disparte {

// A pool of threads of its own for one kind of background work, kept for
// the whole run: half the cores (at least two), as many screens read at once
// and the store's own readers run beside them.
VT_PLATFORM_EXPORT QThreadPool *nuoviFili();

// The readers' own threads: their conversions neither wait behind other
// work of the shared pool nor hold it up.
VT_PLATFORM_EXPORT QThreadPool &fili();

// Work over this many documents or fewer is done at once, where it is asked.
inline constexpr qsizetype kSulPosto = 500;
// The bound in force: kSulPosto, unless a test set another (-1: kSulPosto).
VT_PLATFORM_EXPORT qsizetype sulPosto();
VT_PLATFORM_EXPORT void setSulPosto(qsizetype quanti);

// lavoro on the readers' threads (or the pool given) when it is over
// quanti > sulPosto() documents, else here; its result (or what it throws)
// back here. What lavoro holds is let go there.
template <typename T>
QCoro::Task<T> esegui(std::function<T()> lavoro, qsizetype quanti, QThreadPool &dove = fili())
{
    if (quanti <= sulPosto()) {
        T subito = lavoro();
        co_return subito;
    }
    auto promessa = std::make_shared<QPromise<T>>();
    QFuture<T> futuro = promessa->future();
    promessa->start();
    dove.start([promessa, lavoro = std::move(lavoro)]() mutable {
        try {
            promessa->addResult(lavoro());
        } catch (...) {
            promessa->setException(std::current_exception());
        }
        lavoro = nullptr;
        promessa->finish();
    });
    co_await futuro;
    // Taken out, not copied: the future's copy would be freed here one row
    // at a time.
    T valore = futuro.takeResult();
    co_return valore;
}

namespace dettaglio {

// One listener's conversions: one at a time, in the order of the answers;
// an answer overtaken by a newer one before its turn is dropped. Errors and
// the end keep their place after the answers before them. Touched on the
// listener's thread, except the mapper, which runs on one thread at a time.
template <typename T, typename U, typename F, typename Q>
class Coda : public StreamSink<T>, public std::enable_shared_from_this<Coda<T, U, F, Q>> {
public:
    Coda(std::shared_ptr<StreamSink<U>> giu, F mappa, Q quanti)
        : m_giu(std::move(giu)), m_mappa(std::move(mappa)), m_quanti(std::move(quanti))
    {
    }
    ~Coda() override
    {
        // The last owner may be a reader thread: the object goes on its own.
        m_contesto->deleteLater();
    }

    void add(T valore) override
    {
        if (!m_coda.empty() && m_coda.back().valore)
            m_coda.back().valore = std::move(valore);
        else
            m_coda.push_back(Evento{std::move(valore), {}, false});
        avanza();
    }
    void addError(std::exception_ptr errore) override
    {
        m_coda.push_back(Evento{std::nullopt, errore, false});
        avanza();
    }
    void close() override
    {
        m_coda.push_back(Evento{std::nullopt, {}, true});
        avanza();
    }
    bool isActive() const override { return !m_spento && m_giu->isActive(); }

    // The listener stopped: nothing more is converted.
    void spegni() { m_spento = true; }
    // Lives on the listener's thread: the results come back through it.
    QObject *contesto() const { return m_contesto; }

private:
    struct Evento {
        std::optional<T> valore;
        std::exception_ptr errore;
        bool fine = false;
    };

    void avanza()
    {
        while (!m_inCorso && !m_coda.empty()) {
            Evento e = std::move(m_coda.front());
            m_coda.pop_front();
            if (m_spento)
                continue;
            if (e.fine) {
                m_giu->close();
            } else if (e.errore) {
                m_giu->addError(e.errore);
            } else if (m_quanti(*e.valore) <= sulPosto()) {
                consegna(converti(std::move(*e.valore)));
            } else {
                m_inCorso = true;
                auto self = this->shared_from_this();
                fili().start([self, valore = std::make_shared<T>(std::move(*e.valore))]() mutable {
                    auto esito = std::make_shared<Esito>(self->m_spento ? Esito{} : self->converti(std::move(*valore)));
                    valore.reset(); // the answer let go here
                    QObject *contesto = self->m_contesto;
                    QMetaObject::invokeMethod(
                        contesto,
                        [self, esito] {
                            self->m_inCorso = false;
                            if (!self->m_spento)
                                self->consegna(std::move(*esito));
                            self->avanza();
                        },
                        Qt::QueuedConnection);
                });
            }
        }
    }

    struct Esito {
        std::optional<U> valore;
        std::exception_ptr errore;
    };
    Esito converti(T valore)
    {
        Esito out;
        try {
            out.valore.emplace(m_mappa(std::move(valore)));
        } catch (...) {
            out.errore = std::current_exception();
        }
        return out;
    }
    void consegna(Esito esito)
    {
        if (esito.errore)
            m_giu->addError(esito.errore);
        else if (esito.valore)
            m_giu->add(std::move(*esito.valore));
    }

    std::shared_ptr<StreamSink<U>> m_giu;
    F m_mappa;
    Q m_quanti;
    std::deque<Evento> m_coda;
    bool m_inCorso = false;
    std::atomic<bool> m_spento{false};
    QObject *m_contesto = new QObject; // where the results come back
};

} // namespace dettaglio

// The stream's values mapped as Stream::map does (an exception of the
// mapper is an error event and the stream goes on), each on the readers'
// threads when quanti(value) > sulPosto(): one at a time per listener, in
// order, a value overtaken before its turn dropped. Each listener has its
// own copy of mappa, which may keep what it learnt between values.
template <typename T, typename F, typename Q>
auto mappa(Stream<T> sorgente, F mappa, Q quanti) -> Stream<std::invoke_result_t<F &, T>>
{
    using U = std::invoke_result_t<F &, T>;
    return Stream<U>([sorgente, mappa, quanti](std::shared_ptr<StreamSink<U>> giu) -> std::function<void()> {
        auto coda = std::make_shared<dettaglio::Coda<T, U, F, Q>>(giu, mappa, quanti);
        std::weak_ptr<dettaglio::Coda<T, U, F, Q>> debole = coda;
        StreamSubscription ascolto = sorgente.listen(
            coda->contesto(), [coda](T valore) { coda->add(std::move(valore)); },
            [coda](std::exception_ptr errore) { coda->addError(errore); }, [coda] { coda->close(); });
        // The subscription holds the queue; stopping it lets the queue go.
        return [debole, ascolto]() mutable {
            if (auto c = debole.lock())
                c->spegni();
            ascolto.cancel();
        };
    });
}

} // namespace in_disparte
