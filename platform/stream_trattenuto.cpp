#include "stream_trattenuto.h"

#include "store_generation.h"

#include <QCoreApplication>
#include <QHash>

namespace trattenuto {

namespace {

QHash<QString, std::shared_ptr<dettaglio::VoceBase>> &registro()
{
    static QHash<QString, std::shared_ptr<dettaglio::VoceBase>> r;
    return r;
}

// Their subscriptions go while the program's objects are still there.
void lasciaAllaFine()
{
    static const bool fatto = [] {
        qAddPostRoutine(lasciaTutti);
        return true;
    }();
    Q_UNUSED(fatto);
}

} // namespace

namespace dettaglio {

VoceBase::~VoceBase() = default;

std::shared_ptr<VoceBase> trova(const QString &chiave)
{
    auto &r = registro();
    const quint64 store = platformStoreGeneration();
    // Read from another store: none of it holds here.
    QList<std::shared_ptr<VoceBase>> altre;
    for (const auto &v : std::as_const(r))
        if (v->store != store)
            altre << v;
    for (const auto &v : std::as_const(altre))
        lascia(v);
    return r.value(chiave);
}

void aggiungi(const std::shared_ptr<VoceBase> &v)
{
    lasciaAllaFine();
    v->store = platformStoreGeneration();
    registro().insert(v->chiave, v);
}

void lascia(const std::shared_ptr<VoceBase> &v, bool subito)
{
    auto &r = registro();
    const auto it = r.constFind(v->chiave);
    if (it != r.cend() && *it == v)
        r.erase(it);
    v->attesa.stop();
    // Called from its own subscription's or timer's events: it ends a turn
    // of the loop later, not under them.
    QCoreApplication *app = QCoreApplication::instance();
    if (subito || !app)
        v->sorgente.cancel();
    else
        QMetaObject::invokeMethod(
            app, [v] { v->sorgente.cancel(); }, Qt::QueuedConnection);
}

} // namespace dettaglio

void lasciaTutti()
{
    const auto tutte = registro().values();
    for (const auto &v : tutte)
        dettaglio::lascia(v, true);
}

} // namespace trattenuto
