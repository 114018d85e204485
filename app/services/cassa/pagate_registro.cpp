/*
 * Turns the register's payment rows of one year into a live list of invoices. watchAnno opens the
 * stream and starts a coroutine that makes the view current, then queries it and listens; pagateDi
 * converts each snapshot. One QObject per subscription is the context of the listener, and its
 * destruction also tells the coroutine, through a QPointer, that nobody is waiting any more.
 */
#include "services/cassa/pagate_registro.h"

#include "platform/store/in_disparte.h"
#include "services/cassa/prima_nota_fatture.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/dati_utente.h"

#include "platform/platform.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>

#include <memory>

namespace {

using Sink = Stream<QList<ScadenzaFattura>>::Sink;

QList<ScadenzaFattura> pagateDi(const QuerySnapshot &snap)
{
    using prima_nota_vista::Fonte;
    // An invoice paid in two instalments within the year has two rows, and pagate() keeps the
    // first, so it comes out once. The second list is empty because the archive plays no part
    // here.
    const prima_nota_fatture::Pagate p =
        prima_nota_fatture::pagate(prima_nota_fatture::leggiPagate(snap, 0, snap.size(), Fonte::registro), {});
    QList<ScadenzaFattura> out;
    out.reserve(p.registro.size());
    for (const prima_nota_vista::Pagata &x : p.registro)
        if (x.tipo != prima_nota_vista::Tipo::ricevuta)
            out << x.fattura;
    return out;
}

// The view made current first (an older store), then its rows of the year.
QCoro::Task<void> ascoltaDopoLaVista(QString uid, int anno, QPointer<QObject> ascolti, Sink sink)
{
    try {
        co_await prima_nota_vista::assicura(uid, prima_nota_vista::Fonte::registro);
    } catch (...) {
        // The subscription may have ended during the wait; the pointer is then null and the error
        // is dropped, just as the check below starts no listener.
        if (ascolti)
            sink->fail(std::current_exception());
        co_return;
    }
    if (!ascolti)
        co_return;
    // The range is half open: for 2025, a row at local midnight of 1 January 2026 belongs to 2026
    // alone.
    const Query q =
        Platform::store()
            .collection(prima_nota_vista::collezionePagamenti(uid, prima_nota_vista::Fonte::registro))
            .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, QDateTime(QDate(anno, 1, 1), QTime(0, 0)))
            .where(QStringLiteral("data"), FilterOp::Less, QDateTime(QDate(anno + 1, 1, 1), QTime(0, 0)));
    // A year of a large store is converted on the readers' threads.
    in_disparte::mappa(
        q.snapshots(), [](QuerySnapshot snap) { return pagateDi(snap); },
        [](const QuerySnapshot &snap) { return snap.size(); })
        .listen(
            ascolti.data(), [sink](QList<ScadenzaFattura> pagate) { sink->add(std::move(pagate)); },
            [sink](std::exception_ptr e) { sink->fail(e); }, [sink] { sink->close(); });
}

} // namespace

namespace pagate_registro {

Stream<QList<ScadenzaFattura>> watchAnno(int anno)
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<ScadenzaFattura>>::value({});
    return Stream<QList<ScadenzaFattura>>([u = *uid, anno](Sink sink) -> std::function<void()> {
        // It has no parent, so the function returned below is what disposes of it. deleteLater
        // waits for the event loop, so ending the subscription from one of its callbacks does not
        // destroy the object under that callback.
        auto *ascolti = new QObject;
        QPointer<QObject> vivo(ascolti);
        spawn(ascoltaDopoLaVista(u, anno, vivo, sink), lcCassa(), QStringLiteral("[prima nota]"));
        return [vivo] {
            if (vivo)
                vivo->deleteLater();
        };
    });
}

} // namespace pagate_registro
