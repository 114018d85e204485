// Numbering counters: one document per series and year
// (meta/{serie}_{anno}) holding the last number used, with the older
// per-series document (meta/{serie}) read as a fallback and never written.
#include "anagrafica_service.h"

#include "dati_utente.h"
#include "models/valori.h"

#include "platform/clock.h"
#include "platform/platform.h"

namespace {

int annoCorrente()
{
    return Clock::instance().now().toLocalTime().date().year();
}

// Runs inside the transaction: rereads the counter, takes the next number
// (never below minimo) and writes it back.
QCoro::Task<QVariant> riservaInTransazione(Transaction tx, DocumentReference ref, qint64 ripiego, qint64 minimo,
                                           int anno)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    // (No temporaries inside ?: in a coroutine: GCC 12 destroys them twice.)
    qint64 ultimo = ripiego;
    if (snap.exists())
        ultimo = AnagraficaService::_progressivoDa(snap.data(), anno);
    qint64 prossimo = ultimo + 1;
    if (prossimo < minimo)
        prossimo = minimo;
    tx.set(ref, AnagraficaService::_datiContatore(prossimo, anno), SetOptions::mergeAll());
    co_return QVariant(prossimo);
}

} // namespace

QString AnagraficaService::_serieDocId(const QString &serie, int anno)
{
    return serie + QLatin1Char('_') + QString::number(anno);
}

qint64 AnagraficaService::_progressivoDa(const std::optional<QVariantMap> &dati, int anno)
{
    if (!dati)
        return 0;
    const auto a = valori::int64Opt(*dati, QStringLiteral("anno"));
    if (a && *a != anno)
        return 0;
    return valori::int64Opt(*dati, QStringLiteral("progressivo")).value_or(0);
}

QVariantMap AnagraficaService::_datiContatore(qint64 progressivo, int anno)
{
    return {
        {QStringLiteral("progressivo"), progressivo},
        {QStringLiteral("anno"), anno},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
}

QCoro::Task<qint64> AnagraficaService::_leggiProgressivo(QString uid, QString serie, int anno) const
{
    const DocumentSnapshot perAnno = co_await _metaSerie(uid, serie, anno).get();
    if (perAnno.exists())
        co_return _progressivoDa(perAnno.data(), anno);
    const DocumentSnapshot legacy = co_await _meta(uid, serie).get();
    if (!legacy.exists())
        co_return 0;
    co_return _progressivoDa(legacy.data(), anno);
}

QCoro::Task<int> AnagraficaService::ultimoProgressivo(QString serie) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 0;
    const qint64 n = co_await _leggiProgressivo(*uid, serie, annoCorrente());
    co_return int(n);
}

QCoro::Task<int> AnagraficaService::prossimoNumeroProposto(int anno, QString serie) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 1;
    const qint64 n = co_await _leggiProgressivo(*uid, serie, anno);
    co_return int(n + 1);
}

QCoro::Task<int> AnagraficaService::riservaNumero(int minimo, int anno, QString serie) const
{
    const qint64 base = minimo > 0 ? minimo : 1;
    // A number handed out without a counter behind it could be handed out
    // twice: without a user the reservation fails before anything is sent.
    const QString uid = dati_utente::uidPerScrivere();
    // Only used while the per-year document does not exist yet.
    const qint64 ripiego = co_await _leggiProgressivo(uid, serie, anno);
    const DocumentReference ref = _metaSerie(uid, serie, anno);
    // A named function object: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, ripiego, base, anno](Transaction tx) {
        return riservaInTransazione(tx, ref, ripiego, base, anno);
    };
    const QVariant r = co_await Platform::store().runTransaction(std::move(corpo));
    co_return int(r.toLongLong());
}

QCoro::Task<void> AnagraficaService::impostaProgressivo(int numero, QString serie) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const int anno = annoCorrente();
    co_await _metaSerie(uid, serie, anno).set(_datiContatore(numero, anno), SetOptions::mergeAll());
}
