#include "services/cassa/incassi_service.h"

#include "services/dati_utente.h"

#include "platform/platform.h"

IncassiService &IncassiService::instance()
{
    static IncassiService s;
    return s;
}

Stream<QList<Incasso>> IncassiService::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<Incasso>>::value({});
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    return Platform::store()
        .collection(QStringLiteral("users/%1/incassi").arg(*uid))
        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
        .where(QStringLiteral("data"), FilterOp::Less, a)
        .orderBy(QStringLiteral("data"), true)
        .snapshots()
        .map([](QuerySnapshot snap) {
            return dati_utente::converti<Incasso>(
                snap, [](const DocumentSnapshot &d) { return Incasso::fromDoc(d); }, "incassi");
        });
}

double IncassiService::totale(const QList<Incasso> &incassi)
{
    double somma = 0.0;
    for (const Incasso &i : incassi)
        somma += i.importo;
    return somma;
}
