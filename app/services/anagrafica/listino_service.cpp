/*
 * Stores a user's products and gives each new one its code. Every call first resolves the user:
 * reads settle for an empty result without one, while writes go through uidPerScrivere before
 * anything is sent. A new product without a code takes two steps, first a transaction on the
 * counter document and then the add, so the counter is the one state that concurrent saves share.
 * An existing product is merged without touching the counter, and the import is left to the
 * backend through callFn.
 */
#include "services/anagrafica/listino_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/platform.h"

namespace {

// Reading and writing the counter in the same transaction keeps two simultaneous saves from taking
// the same number. A missing or unreadable progressivo counts as 0, so the first number is 1; a
// stored 41 is written back as 42, and 42 is returned.
QCoro::Task<QVariant> prossimoInTransazione(Transaction tx, DocumentReference ref)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    const qint64 prossimo = valori::int64Opt(snap.data(), QStringLiteral("progressivo")).value_or(0) + 1;
    tx.set(ref,
           {{QStringLiteral("progressivo"), prossimo}, {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}},
           SetOptions::mergeAll());
    co_return QVariant(prossimo);
}

} // namespace

ListinoService &ListinoService::instance()
{
    static ListinoService s;
    return s;
}

CollectionReference ListinoService::_col(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/listino_prodotti").arg(uid));
}

DocumentReference ListinoService::_meta(const QString &uid)
{
    return Platform::store().doc(QStringLiteral("users/%1/meta/listino").arg(uid));
}

Stream<QList<ProdottoListino>> ListinoService::streamProdotti() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<ProdottoListino>>::value({});
    // This ordering and the lookup in cercaPerDescrizione both rely on the descrizione index that
    // registraIndiciStore lists for listino_prodotti.
    return _col(*uid).orderBy(QStringLiteral("descrizione")).snapshots().map([](QuerySnapshot snap) {
        return dati_utente::converti<ProdottoListino>(
            snap, [](const DocumentSnapshot &d) { return ProdottoListino::fromDoc(d); }, lcAnagrafica());
    });
}

QString ListinoService::_codice(qint64 numero)
{
    // Four is a minimum width, not a limit: 7 gives P0007 and 12345 gives P12345.
    return QStringLiteral("P") + QStringLiteral("%1").arg(numero, 4, 10, QLatin1Char('0'));
}

QCoro::Task<QString> ListinoService::_nuovoCodice(QString uid) const
{
    const DocumentReference ref = _meta(uid);
    // Named, not a temporary in the co_await: GCC 12 would destroy the
    // lambda's captures twice.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref](Transaction tx) {
        // The transaction and the reference go in by value, so the suspended coroutine holds its
        // own copies and does not depend on the lambda.
        return prossimoInTransazione(tx, ref);
    };
    const QVariant n = co_await Platform::store().runTransaction(std::move(corpo));
    co_return _codice(n.toLongLong());
}

QCoro::Task<ProdottoListino> ListinoService::salva(ProdottoListino p) const
{
    const QString uid = dati_utente::uidPerScrivere();
    if (!p.id.isEmpty()) {
        // The merge leaves stored fields that toMap() does not write as they are, createdAt
        // included if the map lacks it.
        QVariantMap dati = p.toMap();
        dati.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
        co_await _col(uid).doc(p.id).set(dati, SetOptions::mergeAll());
        co_return p;
    }
    // The code is taken before the product is added: if the add fails, that
    // number stays used rather than risking a code given out twice.
    QString codice = p.codice;
    if (codice.isEmpty())
        codice = co_await _nuovoCodice(uid);
    ProdottoListino nuovo = p;
    nuovo.codice = codice;
    QVariantMap dati = nuovo.toMap();
    dati.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
    const DocumentReference ref = co_await _col(uid).add(dati);
    // The id exists only once the add has answered, so the map was built while it was still empty.
    nuovo.id = ref.id();
    co_return nuovo;
}

QCoro::Task<void> ListinoService::elimina(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_col(uid), id).remove();
}

QCoro::Task<std::optional<ProdottoListino>> ListinoService::cercaPerDescrizione(QString testo) const
{
    const auto uid = dati_utente::uid();
    const QString t = testo.trimmed();
    if (!uid || t.isEmpty())
        co_return std::nullopt;
    // Only the search text is trimmed: a description stored with outer spaces is not found. With
    // duplicates, limit(1) returns just one of them.
    const QuerySnapshot snap = co_await _col(*uid).whereEqualTo(QStringLiteral("descrizione"), t).limit(1).get();
    if (snap.isEmpty())
        co_return std::nullopt;
    co_return ProdottoListino::fromDoc(snap.docs.first());
}

QCoro::Task<int> ListinoService::importaDaFic() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficImportProducts"));
    const QVariantMap m = valori::risultatoMappa(r, QStringLiteral("ficImportProducts"));
    // An answer without a readable importati counts as 0 products.
    co_return valori::intOpt(m, QStringLiteral("importati")).value_or(0);
}
