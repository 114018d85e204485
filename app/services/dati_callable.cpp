/*
 * Encodes the picked document on a global pool thread and returns the map through a promise that
 * the worker and the coroutine frame both keep alive.
 */
#include "services/dati_callable.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>

QCoro::Task<QVariantMap> datiCallableInDisparte(PickedDoc doc)
{
    auto promessa = std::make_shared<QPromise<QVariantMap>>();
    QFuture<QVariantMap> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, doc = std::move(doc)] {
        promessa->addResult(doc.toCallableData());
        promessa->finish();
    });
    const QVariantMap dati = co_await futuro;
    co_return dati;
}
