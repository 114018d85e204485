/*
 * Each operation first resolves the signed-in user and then addresses that user's own collection.
 * The live lists pass every snapshot through one shared reader that turns documents into models,
 * while the writes go straight to the collection or to a single document in it. The singleton
 * holds no data, so the calls depend on no order among themselves.
 */
#include "services/tasse/f24_service.h"

#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

CollectionReference collezioneF24(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/f24").arg(uid));
}

QList<F24Pagamento> leggiF24(const QuerySnapshot &snap)
{
    return dati_utente::converti<F24Pagamento>(
        snap, [](const DocumentSnapshot &d) { return F24Pagamento::fromDoc(d); }, lcTasse());
}

} // namespace

F24Service &F24Service::instance()
{
    static F24Service s;
    return s;
}

Stream<QList<F24Pagamento>> F24Service::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<F24Pagamento>>::value({});
    // With a half-open range a form dated 31 December 2025 at 23:59:59.999 still belongs to 2025,
    // and no last instant of the year has to be spelled out.
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    return collezioneF24(*uid)
        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
        .where(QStringLiteral("data"), FilterOp::Less, a)
        .orderBy(QStringLiteral("data"), true)
        .snapshots()
        .map([](QuerySnapshot snap) { return leggiF24(snap); });
}

Stream<QList<F24Pagamento>> F24Service::watchDaPagare() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<F24Pagamento>>::value({});
    return collezioneF24(*uid).whereEqualTo(QStringLiteral("pagato"), false).snapshots().map([](QuerySnapshot snap) {
        QList<F24Pagamento> lista = leggiF24(snap);
        // The query only filters, so the order is made here on the converted models; forms with
        // equal dates keep the order of the snapshot.
        std::stable_sort(lista.begin(), lista.end(),
                         [](const F24Pagamento &a, const F24Pagamento &b) { return a.data < b.data; });
        return lista;
    });
}

QCoro::Task<void> F24Service::add(F24Pagamento f24) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await collezioneF24(uid).add(f24.toMap());
}

QCoro::Task<void> F24Service::remove(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(collezioneF24(uid), id).remove();
}

QCoro::Task<void> F24Service::segnaPagato(QString id, QDateTime data) const
{
    const QString uid = dati_utente::uidPerScrivere();
    QVariantMap campi;
    campi.insert(QStringLiteral("pagato"), true);
    // A merge touches just the fields it is given: leaving the key out would keep the old
    // deadline, so an explicit null overwrites it.
    campi.insert(QStringLiteral("scadenza"), QVariant::fromValue(nullptr));
    campi.insert(QStringLiteral("data"), data);
    co_await dati_utente::docConId(collezioneF24(uid), id).set(campi, SetOptions::mergeAll());
}
