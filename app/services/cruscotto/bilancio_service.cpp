/*
 * Streams, saves and deletes the yearly statements stored under the signed-in user. The year is
 * the document id, which gives the list its order and lets salva and remove reach a document
 * without a query.
 */
#include "services/cruscotto/bilancio_service.h"

#include "services/dati_utente.h"

#include "platform/platform.h"

namespace {

CollectionReference collezioneBilanci(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/bilanci").arg(uid));
}

} // namespace

BilancioService &BilancioService::instance()
{
    static BilancioService s;
    return s;
}

Stream<QList<Bilancio>> BilancioService::watchAll() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<Bilancio>>::value({});
    // Ids are compared as text, which matches year order as long as they all have four digits.
    return collezioneBilanci(*uid).orderByDocumentId(true).snapshots().map([](QuerySnapshot snap) {
        QList<Bilancio> out;
        out.reserve(snap.size());
        for (const DocumentSnapshot &d : snap.docs)
            out << Bilancio::fromDoc(d);
        return out;
    });
}

QCoro::Task<void> BilancioService::salva(Bilancio bilancio) const
{
    const QString uid = dati_utente::uidPerScrivere();
    // Saving the same year twice updates one document, and the merge keeps stored fields that
    // toMap does not write.
    co_await dati_utente::docConId(collezioneBilanci(uid), bilancio.anno).set(bilancio.toMap(), SetOptions::mergeAll());
}

QCoro::Task<void> BilancioService::remove(QString anno) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(collezioneBilanci(uid), anno).remove();
}
