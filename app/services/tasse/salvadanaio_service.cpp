/*
 * Reads, adds, deletes and sums the deposits kept in the signed-in user's own collection. Each
 * store operation looks up the user again when called, so the shared instance holds no user state.
 */
#include "services/tasse/salvadanaio_service.h"

#include "arrotondamento.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/platform.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

CollectionReference collezioneSalvadanaio(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/salvadanaio").arg(uid));
}

} // namespace

SalvadanaioService &SalvadanaioService::instance()
{
    static SalvadanaioService s;
    return s;
}

Stream<QList<Versamento>> SalvadanaioService::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<Versamento>>::value({});
    // Both bounds are local midnights and the upper one is excluded, so a deposit stamped exactly
    // 1 January 2025 00:00 belongs to 2025 and not also to 2024.
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    return collezioneSalvadanaio(*uid)
        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
        .where(QStringLiteral("data"), FilterOp::Less, a)
        .orderBy(QStringLiteral("data"), true)
        .snapshots()
        .map([](QuerySnapshot snap) {
            return dati_utente::converti<Versamento>(
                snap, [](const DocumentSnapshot &d) { return Versamento::fromDoc(d); }, lcTasse());
        });
}

QCoro::Task<void> SalvadanaioService::add(Versamento versamento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await collezioneSalvadanaio(uid).add(versamento.toMap());
}

QCoro::Task<void> SalvadanaioService::remove(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(collezioneSalvadanaio(uid), id).remove();
}

double SalvadanaioService::totale(const QList<Versamento> &versamenti)
{
    double somma = 0;
    for (const Versamento &v : versamenti)
        somma += v.importo;
    // Rounding happens once, on the full sum, so that rounding differences do not build up deposit
    // by deposit. An empty list gives 0.
    return arrotondaCentesimi(somma);
}
