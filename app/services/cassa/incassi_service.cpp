#include "services/cassa/incassi_service.h"

#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "platform/store/in_disparte.h"
#include "utils/log_categorie.h"

#include "platform/platform.h"

#include <QRegularExpression>

#include <functional>

namespace {

QCoro::Task<QVariant> scriviIncassoSeNuovo(Transaction tx, DocumentReference ref, QVariantMap dati)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    if (snap.exists())
        co_return false;
    tx.set(ref, dati);
    co_return true;
}

// A payment of that year already settles this invoice number (records
// written before the import had its own ids).
QCoro::Task<bool> giaIncassataPrima(CollectionReference incassi, QString numero, int anno)
{
    const QuerySnapshot snap = co_await incassi.whereEqualTo(QStringLiteral("numeroFattura"), numero)
                                   .whereEqualTo(QStringLiteral("importatoSdi"), true)
                                   .get();
    for (const DocumentSnapshot &d : snap.docs) {
        try {
            const Incasso i = Incasso::fromDoc(d);
            if (i.dataNota && i.data.toLocalTime().date().year() == anno)
                co_return true;
        } catch (const std::exception &) {
            // An unreadable record settles nothing.
        }
    }
    co_return false;
}

} // namespace

IncassiService &IncassiService::instance()
{
    static IncassiService s;
    return s;
}

CollectionReference IncassiService::_incassi(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/incassi").arg(uid));
}

Stream<QList<Incasso>> IncassiService::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<Incasso>>::value({});
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    // A year of a large store is converted on the readers' threads.
    return in_disparte::mappa(
        _incassi(*uid)
            .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
            .where(QStringLiteral("data"), FilterOp::Less, a)
            .orderBy(QStringLiteral("data"), true)
            .snapshots(),
        [gia = dati_utente::Convertiti<Incasso>()](QuerySnapshot snap) mutable {
            return dati_utente::convertiRicordando<Incasso>(
                snap, gia, [](const DocumentSnapshot &d) { return Incasso::fromMap(d.id(), d.dataUncached()); },
                lcCassa());
        },
        [](const QuerySnapshot &snap) { return snap.size(); });
}

QCoro::Task<void> IncassiService::add(Incasso incasso) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await _incassi(uid).add(incasso.toMap());
}

QCoro::Task<void> IncassiService::update(QString id, Incasso incasso) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_incassi(uid), id).update(incasso.toUpdateMap());
}

QCoro::Task<void> IncassiService::remove(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_incassi(uid), id).remove();
}

QCoro::Task<bool> IncassiService::aggiungiImportato(QString id, Incasso incasso) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const CollectionReference incassi = _incassi(uid);
    const QString numero = incasso.numeroFattura.value_or(QString()).trimmed();
    if (!numero.isEmpty() && incasso.dataNota) {
        const bool gia = co_await giaIncassataPrima(incassi, incasso.numeroFattura.value_or(QString()),
                                                    incasso.data.toLocalTime().date().year());
        if (gia)
            co_return false;
    }
    const DocumentReference ref = dati_utente::docConId(incassi, id);
    const QVariantMap dati = incasso.toMap();
    // A named function object: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, dati](Transaction tx) {
        return scriviIncassoSeNuovo(tx, ref, dati);
    };
    const QVariant scritto = co_await Platform::store().runTransaction(std::move(corpo));
    co_return scritto.toBool();
}

QString IncassiService::idImportato(const QDateTime &data, const QString &numero, const QString &pivaEmittente)
{
    static const QRegularExpression nonCifre(QStringLiteral("[^0-9]"));
    QString piva = pivaEmittente;
    piva.remove(nonCifre);
    if (piva.isEmpty())
        piva = QStringLiteral("x");
    // idEmessa gives "em_<year>_<number>", cleaned to one path segment.
    return QStringLiteral("sdi_") + piva + QLatin1Char('_') + FattureService::idEmessa(data, numero).mid(3);
}

double IncassiService::totale(const QList<Incasso> &incassi)
{
    double somma = 0.0;
    for (const Incasso &i : incassi)
        somma += i.importo;
    return somma;
}
