#include "services/fatture/ricostruzione_viste.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/field_selection.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_ricostruzione_viste {
struct RvStato {
    qint64 fatti = 0;
    qint64 totale = 0;
    int attese = 0;
    int inCorso = 0; // batch runs (aLotti) under way
    bool fermate = false;
    qsizetype lottoMassimo = 0;
};
} // namespace detail_ricostruzione_viste
using detail_ricostruzione_viste::RvStato;

namespace {

RvStato &rvStato()
{
    static RvStato s;
    return s;
}

void rvCambiato()
{
    emit ricostruzione_viste::segnali().cambiato();
}

} // namespace

namespace detail_ricostruzione_viste {
// A run under way, shared by whoever waits for it.
struct RvLavoro {
    bool finito = false;
    std::exception_ptr errore;
    QList<std::coroutine_handle<>> attese;

    void chiudi(std::exception_ptr e)
    {
        finito = true;
        errore = std::move(e);
        const QList<std::coroutine_handle<>> h = std::exchange(attese, {});
        for (const auto &a : h)
            a.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the run alive.
struct RvAttesa {
    RvLavoro *l;
    bool await_ready() const noexcept { return l->finito; }
    void await_suspend(std::coroutine_handle<> h) { l->attese.append(h); }
    void await_resume() const
    {
        if (l->errore)
            std::rethrow_exception(l->errore);
    }
};
} // namespace detail_ricostruzione_viste
using detail_ricostruzione_viste::RvAttesa;
using detail_ricostruzione_viste::RvLavoro;

namespace {

QHash<QString, std::shared_ptr<RvLavoro>> &rvInCorso()
{
    static QHash<QString, std::shared_ptr<RvLavoro>> h;
    return h;
}

// The progress counts every rebuild since nothing ran and nobody waited: a
// rebuild that ends keeps its part, so the total never goes back and the
// bar never jumps back while one view after another is rebuilt. Both go to
// 0 once the last rebuild is over and no screen waits.
void rvAzzeraAllaFine()
{
    RvStato &s = rvStato();
    if (rvInCorso().isEmpty() && s.attese == 0 && s.inCorso == 0) {
        s.fatti = 0;
        s.totale = 0;
    }
}

QCoro::Task<void> rvEsegui(QString chiave, std::function<QCoro::Task<void>()> lavoro, std::shared_ptr<RvLavoro> l)
{
    std::exception_ptr errore;
    try {
        co_await lavoro();
    } catch (...) {
        errore = std::current_exception();
    }
    if (rvInCorso().value(chiave) == l)
        rvInCorso().remove(chiave);
    rvAzzeraAllaFine();
    l->chiudi(errore);
}

} // namespace

namespace detail_ricostruzione_viste {
// Back to the window's events, then on: a timer of no delay comes after
// what the window has waiting (input, painting, its own timers), where a
// posted call could run in the same pass as the batch before.
struct RvCedi {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // A timer object of its own: QTimer::singleShot(0) is a posted call.
        auto *t = new QTimer(QCoreApplication::instance());
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, t, [t, h] {
            t->deleteLater();
            h.resume();
        });
        t->start(0);
    }
    void await_resume() const noexcept {}
};
} // namespace detail_ricostruzione_viste
using detail_ricostruzione_viste::RvCedi;

namespace {

void rvVerificaNonFermate()
{
    if (rvStato().fermate)
        throw PlatformException(
            QStringLiteral("cloud_firestore"), QStringLiteral("cancelled"),
            QStringLiteral("Aggiornamento dei dati interrotto alla chiusura: riprende al prossimo avvio."));
}

} // namespace

namespace ricostruzione_viste {

Segnali &segnali()
{
    static Segnali s;
    return s;
}

Avanzamento avanzamento()
{
    return Avanzamento{rvStato().fatti, rvStato().totale};
}

bool inCorso()
{
    return !rvInCorso().isEmpty();
}

bool attesa()
{
    return rvStato().attese > 0 && rvStato().totale > 0;
}

QCoro::Task<void> unaVolta(QString chiave, std::function<QCoro::Task<void>()> lavoro)
{
    // Waiting from the moment it asks: the run's first step already finds it.
    ++rvStato().attese;
    std::shared_ptr<RvLavoro> l = rvInCorso().value(chiave);
    if (!l) {
        l = std::make_shared<RvLavoro>();
        rvInCorso().insert(chiave, l);
        // Runs to its end on its own: a caller that stops waiting leaves it be.
        rvEsegui(chiave, std::move(lavoro), l);
    }
    std::exception_ptr errore = l->errore;
    if (!l->finito) {
        try {
            RvAttesa a{l.get()};
            co_await a;
        } catch (...) {
            errore = std::current_exception();
        }
    }
    --rvStato().attese;
    rvAzzeraAllaFine();
    rvCambiato();
    if (errore)
        std::rethrow_exception(errore);
}

QString ripresa(const DocumentSnapshot &stato, qint64 formato)
{
    const QVariant r = stato.get(QLatin1String(kCampoRipresa));
    if (r.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap m = r.toMap();
    const QVariant f = m.value(QStringLiteral("formato"));
    if (f.typeId() != QMetaType::LongLong || f.toLongLong() != formato)
        return {};
    return m.value(QStringLiteral("dopo")).toString();
}

QVariantMap puntoDiRipresa(qint64 formato, const QString &ultimo)
{
    return QVariantMap{{QLatin1String(kCampoRipresa),
                        QVariantMap{{QStringLiteral("formato"), formato}, {QStringLiteral("dopo"), ultimo}}}};
}

QCoro::Task<void> aLotti(QStringList sorgenti, QString dopo, qsizetype perLotto,
                         std::function<QCoro::Task<void>(QStringList)> lotto)
{
    rvVerificaNonFermate();
    // Sorted on the rebuilds' threads: an order that stays the same from
    // one start to the next, so the one interrupted goes on where it was.
    const qsizetype quanti = sorgenti.size();
    std::function<QStringList()> ordina = [sorgenti = std::move(sorgenti), dopo]() mutable {
        std::sort(sorgenti.begin(), sorgenti.end());
        sorgenti.erase(std::unique(sorgenti.begin(), sorgenti.end()), sorgenti.end());
        if (!dopo.isEmpty())
            sorgenti.erase(sorgenti.begin(), std::upper_bound(sorgenti.begin(), sorgenti.end(), dopo));
        return std::move(sorgenti);
    };
    QStringList daFare = co_await inDisparte<QStringList>(std::move(ordina), quanti);
    RvStato &s = rvStato();
    const qint64 totale = daFare.size();
    if (s.lottoMassimo > 0)
        perLotto = std::min(perLotto, s.lottoMassimo);
    s.totale += totale;
    ++s.inCorso;
    rvCambiato();
    std::exception_ptr errore;
    try {
        for (qsizetype i = 0; i < daFare.size(); i += perLotto) {
            rvVerificaNonFermate();
            const QStringList parte = daFare.mid(i, perLotto);
            co_await lotto(parte);
            s.fatti += parte.size();
            rvCambiato();
            RvCedi cedi;
            co_await cedi;
        }
    } catch (...) {
        errore = std::current_exception();
    }
    // What a failed run did not do stays in the total until the end.
    --s.inCorso;
    rvAzzeraAllaFine();
    rvCambiato();
    // A whole store's paths: let go on the rebuilds' threads.
    std::function<bool()> lascia = [daFare = std::exchange(daFare, {})]() mutable {
        daFare = {};
        return true;
    };
    co_await inDisparte<bool>(std::move(lascia), totale);
    if (errore)
        std::rethrow_exception(errore);
}

QCoro::Task<QList<Letto>> leggiAPagine(QString collezione, QStringList campi)
{
    const auto selezione = std::make_shared<const FieldSelection>(campi, FieldSelection::Timestamps::Utc);
    const CollectionReference fonte = Platform::store().collection(collezione);
    QList<Letto> tutti;
    QString dopo;
    for (;;) {
        rvVerificaNonFermate();
        Query q = fonte.orderByDocumentId().limit(kPerPagina);
        if (!dopo.isEmpty())
            q = q.startAfterDocumentId(dopo);
        QuerySnapshot pagina = co_await q.get();
        const int n = pagina.size();
        if (n == 0)
            break;
        std::function<QList<Letto>()> estrai = [pagina = std::exchange(pagina, {}), selezione]() mutable {
            QList<Letto> out;
            out.reserve(pagina.size());
            for (const DocumentSnapshot &d : std::as_const(pagina.docs)) {
                Letto l;
                l.id = d.id();
                if (selezione->size() > 0) {
                    const FieldValues v = d.fields(*selezione);
                    l.campi.reserve(v.size());
                    for (const QVariant &x : v)
                        l.campi << x;
                }
                out << std::move(l);
            }
            pagina = {};
            return out;
        };
        QList<Letto> parte = co_await inDisparte<QList<Letto>>(std::move(estrai), n);
        dopo = parte.last().id;
        if (tutti.isEmpty())
            tutti = std::move(parte);
        else
            tutti.append(std::move(parte));
        if (n < kPerPagina)
            break;
    }
    co_return tutti;
}

void ferma()
{
    rvStato().fermate = true;
    fili().waitForDone();
}

void consenti()
{
    rvStato().fermate = false;
}

bool fermate()
{
    return rvStato().fermate;
}

void setLottoMassimo(qsizetype massimo)
{
    rvStato().lottoMassimo = massimo;
}

QThreadPool &fili()
{
    static QThreadPool *f = in_disparte::nuoviFili();
    return *f;
}

} // namespace ricostruzione_viste
