/*
 * Keeps a user's payments in that user's own collection of the store and stops an imported payment
 * from being written twice. An import is recognised either by its document id or by its invoice
 * number within the same local year, among records flagged importatoSdi. aggiungiImportato and
 * giaImportato ask the store for each payment, while importati loads the flagged records once so
 * that contiene and aggiungi can answer from memory. The number rule exists twice, in
 * giaIncassataPrima and chiaveNumeroImportato, and both must change together or the two paths will
 * disagree.
 */
#include "services/cassa/incassi_service.h"

#include "platform/store/in_disparte.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "utils/log_categorie.h"

#include "platform/platform.h"

#include <QRegularExpression>

#include <functional>

namespace {

// The existence check and the write share one transaction, so a document created between them is
// not overwritten. The arguments are taken by value because they must outlive the lambda that
// starts this coroutine.
QCoro::Task<QVariant> scriviIncassoSeNuovo(Transaction tx, DocumentReference ref, QVariantMap dati)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    if (snap.exists())
        co_return false;
    tx.set(ref, dati);
    co_return true;
}

// A payment of that year already settles this invoice number (records
// written before the import had its own ids). A payment with no number or
// no known date settles nothing this way.
QCoro::Task<bool> giaIncassataPrima(CollectionReference incassi, Incasso incasso)
{
    const QString numero = incasso.numeroFattura.value_or(QString());
    // Trimming serves the blank test only; the query below compares the number exactly as it is
    // held.
    if (numero.trimmed().isEmpty() || !incasso.dataNota)
        co_return false;
    // The year is that of the local date: with a clock one hour ahead of UTC, 23:30 UTC on 31
    // December 2024 counts as 2025.
    const int anno = incasso.data.toLocalTime().date().year();
    // The query does not narrow by year, so number 12 of 2023 and number 12 of 2024 both come back
    // and the loop tells them apart.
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
    return Platform::store().collection(
        QStringLiteral("%1/%2/%3").arg(dati_utente::collezioneUtenti(), uid, collezione()));
}

Stream<QList<Incasso>> IncassiService::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<Incasso>>::value({});
    // The range is half open: for 2024 it runs from local midnight of 1 January 2024, included, to
    // that of 1 January 2025, excluded, so the last instant of December belongs to exactly one
    // year.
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
            // The closure owns gia, hence the mutable lambda: what was converted for one snapshot
            // is still at hand for the next.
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
    // The number is looked up before the transaction starts; inside it only the id is checked.
    const bool gia = co_await giaIncassataPrima(incassi, incasso);
    if (gia)
        co_return false;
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

namespace {

// The year and number a payment settles, as giaIncassataPrima matches them;
// empty when it settles none by number.
QString chiaveNumeroImportato(const Incasso &i)
{
    const QString numero = i.numeroFattura.value_or(QString());
    if (numero.trimmed().isEmpty() || !i.dataNota)
        return {};
    // Number 12/A dated in 2024 gives "2024|12/A".
    return QString::number(i.data.toLocalTime().date().year()) + QLatin1Char('|') + numero;
}

} // namespace

bool IncassiService::Importati::contiene(const QString &id, const Incasso &incasso) const
{
    // An empty key is never looked up, so a payment without a number or a known date is matched by
    // id alone.
    const QString numero = chiaveNumeroImportato(incasso);
    return ids.contains(id) || (!numero.isEmpty() && numeri.contains(numero));
}

void IncassiService::Importati::aggiungi(const QString &id, const Incasso &incasso)
{
    ids.insert(id);
    const QString numero = chiaveNumeroImportato(incasso);
    if (!numero.isEmpty())
        numeri.insert(numero);
}

QCoro::Task<IncassiService::Importati> IncassiService::importati() const
{
    const QString uid = dati_utente::uidPerScrivere();
    const QuerySnapshot snap = co_await _incassi(uid).whereEqualTo(QStringLiteral("importatoSdi"), true).get();
    Importati out;
    for (const DocumentSnapshot &d : snap.docs) {
        // The id goes in before the conversion, so a record that cannot be read still blocks its
        // own id.
        out.ids.insert(d.id());
        try {
            out.aggiungi(d.id(), Incasso::fromDoc(d));
        } catch (const std::exception &) {
            // An unreadable record settles no number, as in aggiungiImportato.
        }
    }
    co_return out;
}

QCoro::Task<bool> IncassiService::giaImportato(QString id, Incasso incasso) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const CollectionReference incassi = _incassi(uid);
    const bool gia = co_await giaIncassataPrima(incassi, incasso);
    if (gia)
        co_return true;
    // Any document under this id counts, whether or not it carries the importatoSdi flag.
    const DocumentSnapshot snap = co_await dati_utente::docConId(incassi, id).get();
    co_return snap.exists();
}

DocumentReference IncassiService::rifImportato(const QString &uid, const QString &id)
{
    return dati_utente::docConId(_incassi(uid), id);
}

// The id depends only on the arguments, so importing the same invoice again reaches the same
// document. With "IT 01234567890" and an idEmessa of "em_2024_12", dropping the three characters
// "em_" gives "sdi_01234567890_2024_12".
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
