// Numbering counters: one document per series and year
// (meta/{serie}_{anno}) holding the last number used, with the older
// per-series document (meta/{serie}) read as a fallback and never written.
#include "services/anagrafica/anagrafica_service.h"

#include "models/valori.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/clock.h"
#include "platform/functions/numeri_trasmessi.h"
#include "platform/platform.h"
#include "utils/istanti_locali.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

// Runs inside the transaction: rereads the counter, takes the next number
// (never below minimo) and writes it back.
QCoro::Task<QVariant> riservaInTransazione(Transaction tx, DocumentReference ref, qint64 ripiego, qint64 minimo,
                                           int anno)
{
    // The counter is read through tx, not taken from an earlier read, so the number found and the
    // number written belong to the same transaction.
    const DocumentSnapshot snap = co_await tx.get(ref);
    // (No temporaries inside ?: in a coroutine: GCC 12 destroys them twice.)
    qint64 ultimo = ripiego;
    // Once the per-year document exists its own value wins, even when that is 0 because it holds
    // another year; ripiego counts only while the document is missing.
    if (snap.exists())
        ultimo = AnagraficaService::_progressivoDa(snap.data(), anno);
    // With 7 stored and minimo 1 the result is 8; with minimo 20 it is 20, and the numbers 8 to 19
    // are skipped for good, because the counter then holds 20.
    qint64 prossimo = ultimo + 1;
    if (prossimo < minimo)
        prossimo = minimo;
    // The merge replaces the counter fields and leaves other fields of the document as they are.
    // The number is returned only after the write has been queued in the same transaction.
    tx.set(ref, AnagraficaService::_datiContatore(prossimo, anno), SetOptions::mergeAll());
    co_return QVariant(prossimo);
}

// Moves the counter up to numero when it holds less; never down.
QCoro::Task<QVariant> portaAInTransazione(Transaction tx, DocumentReference ref, qint64 ripiego, qint64 numero,
                                          int anno)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    // Starting from ripiego keeps an older per-series counter in force: if that one holds 30 and
    // numero is 12, nothing is written.
    qint64 ultimo = ripiego;
    if (snap.exists())
        ultimo = AnagraficaService::_progressivoDa(snap.data(), anno);
    // Equal values are left alone too, so repeating the call with the same number writes nothing
    // more.
    if (ultimo < numero)
        tx.set(ref, AnagraficaService::_datiContatore(numero, anno), SetOptions::mergeAll());
    // The caller needs no result, hence the invalid QVariant.
    co_return QVariant();
}

// Numbers tried past one already taken before giving up on the lookups.
constexpr int kTentativiNumeroLibero = 1000;

} // namespace

// Joins series and year, so fatture in 2025 gives fatture_2025. A new year therefore begins with a
// document that does not exist yet.
QString AnagraficaService::_serieDocId(const QString &serie, int anno)
{
    return serie + QLatin1Char('_') + QString::number(anno);
}

// Reads the last number used in anno out of a counter document. Missing data, another year or a
// missing progressivo all give 0, which makes 1 the next number.
qint64 AnagraficaService::_progressivoDa(const std::optional<QVariantMap> &dati, int anno)
{
    if (!dati)
        return 0;
    const auto a = valori::int64Opt(*dati, QStringLiteral("anno"));
    // Restarts the numbering each year: a document with anno 2024 and progressivo 41 counts as 0
    // when asked for 2025. A document without anno is accepted for whichever year is asked.
    if (a && *a != anno)
        return 0;
    return valori::int64Opt(*dati, QStringLiteral("progressivo")).value_or(0);
}

// The year is written beside the number because _progressivoDa compares it before trusting
// progressivo. The update time is filled in by the server, not by the local clock.
QVariantMap AnagraficaService::_datiContatore(qint64 progressivo, int anno)
{
    return {
        {QStringLiteral("progressivo"), progressivo},
        {QStringLiteral("anno"), anno},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
}

// Looks for the per-year document first and for the older per-series one only when the first does
// not exist. This is a plain read outside a transaction, so the methods that write pass the result
// on only as a fallback and read the counter again.
QCoro::Task<qint64> AnagraficaService::_leggiProgressivo(QString uid, QString serie, int anno) const
{
    const DocumentSnapshot perAnno = co_await _metaSerie(uid, serie, anno).get();
    // Existence decides, not the value: a per-year document set back to 0 still hides the older
    // counter.
    if (perAnno.exists())
        co_return _progressivoDa(perAnno.data(), anno);
    const DocumentSnapshot legacy = co_await _meta(uid, serie).get();
    if (!legacy.exists())
        co_return 0;
    co_return _progressivoDa(legacy.data(), anno);
}

// The year is the current local one. Without a user the answer is 0, the same as for a series with
// no number used yet.
QCoro::Task<int> AnagraficaService::ultimoProgressivo(QString serie) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 0;
    const qint64 n = co_await _leggiProgressivo(*uid, serie, ore_locali::annoCorrente());
    co_return int(n);
}

// Only suggests a number and reserves nothing: two calls in a row can give the same one, and
// riservaNumero may later return a higher one. Without a user it suggests 1.
QCoro::Task<int> AnagraficaService::prossimoNumeroProposto(int anno, QString serie) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 1;
    const qint64 n = co_await _leggiProgressivo(*uid, serie, anno);
    co_return int(n + 1);
}

// Tells whether a number is already held, first in the register of issued documents, then in the
// invoice archive. Both are looked up directly by document id, so only records stored under the
// expected id are found.
QCoro::Task<bool> AnagraficaService::numeroOccupato(QString serie, int anno, int numero) const
{
    const auto uid = dati_utente::uid();
    if (!uid || numero < 1)
        co_return false;
    const QString n = QString::number(numero);
    const DocumentSnapshot voce = co_await _emesse(*uid).doc(_idEmessa(serie, anno, n)).get();
    // An entry that _emessaReale rejects does not settle the question; the archive is still asked.
    if (voce.exists() && _emessaReale(voce.data()))
        co_return true;
    // The archive's id of an issued invoice or credit note of that year and
    // number (as the archive names them).
    QString idArchivio;
    // For 2025 and number 7 the id is em_2025_7 for an invoice and em_2025_TD04_7 for a credit
    // note.
    if (serie == QLatin1String("fatture"))
        idArchivio = QStringLiteral("em_%1_%2").arg(anno).arg(n);
    else if (serie == QLatin1String("note_credito"))
        idArchivio = QStringLiteral("em_%1_TD04_%2").arg(anno).arg(n);
    // Other series have no archive id, so for them the register alone decides.
    if (idArchivio.isEmpty())
        co_return false;
    const DocumentSnapshot record =
        co_await Platform::store().collection(QStringLiteral("users/%1/fatture").arg(*uid)).doc(idArchivio).get();
    if (!record.exists())
        co_return false;
    const QVariant emessa = record.data().value(QStringLiteral("emessa"));
    // Only an explicit boolean false frees the number. A missing field or one of another type
    // counts as issued, which at worst skips a number instead of repeating it.
    co_return !(emessa.typeId() == QMetaType::Bool && !emessa.toBool());
}

// Raises the counter to a number used outside riservaNumero, so that later reservations start
// after it. Numbers below 1 are ignored before a user is even asked for.
QCoro::Task<void> AnagraficaService::portaContatoreA(int numero, int anno, QString serie) const
{
    if (numero < 1)
        co_return;
    const QString uid = dati_utente::uidPerScrivere();
    // Read before the transaction because the transaction itself looks only at the per-year
    // document.
    const qint64 ripiego = co_await _leggiProgressivo(uid, serie, anno);
    const DocumentReference ref = _metaSerie(uid, serie, anno);
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, ripiego, numero, anno](Transaction tx) {
        return portaAInTransazione(tx, ref, ripiego, numero, anno);
    };
    co_await Platform::store().runTransaction(std::move(corpo));
}

// Takes the next number of the series in a transaction, then checks it against issued documents
// and moves on while it is held. The counter is already advanced when the number is returned; a
// caller that does not use it can hand it back through rilasciaNumero.
QCoro::Task<int> AnagraficaService::riservaNumero(int minimo, int anno, QString serie) const
{
    // A zero or negative minimo becomes 1, so numbering never starts below 1.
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
    int n = int(r.toLongLong());
    // A number held by an invoice the counter never saw (an own invoice
    // imported from a file) is passed over: SdI refuses a repeated number.
    for (int i = 0; i < kTentativiNumeroLibero; ++i) {
        // The lookup runs after the transaction has committed, so a number found taken stays
        // behind the counter and is not offered again.
        const bool occupato = co_await numeroOccupato(serie, anno, n);
        if (!occupato)
            break;
        // Asks for at least n + 1 but still reads the counter again. With 8 taken the next try is
        // 9; if another reservation has meanwhile moved the counter to 10, the result is 11.
        std::function<QCoro::Task<QVariant>(Transaction)> oltre = [ref, ripiego, n, anno](Transaction tx) {
            return riservaInTransazione(tx, ref, ripiego, qint64(n) + 1, anno);
        };
        const QVariant dopo = co_await Platform::store().runTransaction(std::move(oltre));
        n = int(dopo.toLongLong());
    }
    co_return n;
}

// Sets the counter of the current year without looking at what it holds, so it can also lower it.
// impostaProgressivoSe is the variant that checks first.
QCoro::Task<void> AnagraficaService::impostaProgressivo(int numero, QString serie) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const int anno = ore_locali::annoCorrente();
    co_await _metaSerie(uid, serie, anno).set(_datiContatore(numero, anno), SetOptions::mergeAll());
}

namespace {

// Writes numero only while the counter still holds atteso; otherwise answers
// the value found and writes nothing.
QCoro::Task<QVariant> impostaSeInTransazione(Transaction tx, DocumentReference ref, qint64 ripiego, qint64 numero,
                                             qint64 atteso, int anno)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    qint64 attuale = ripiego;
    if (snap.exists())
        attuale = AnagraficaService::_progressivoDa(snap.data(), anno);
    // Another device may have moved the counter since the caller read it. Returning the value
    // found lets the caller see what it would have overwritten.
    if (attuale != atteso)
        co_return QVariant(attuale);
    tx.set(ref, AnagraficaService::_datiContatore(numero, anno), SetOptions::mergeAll());
    // An invalid QVariant stands for success; impostaProgressivoSe tells the two outcomes apart by
    // this alone.
    co_return QVariant();
}

// Steps the counter back from numero, only while it still holds it; drops
// togliere either way. A number the e-invoicing service has kept an invoice
// under is never given back, and togliere then stays (it is that invoice).
QCoro::Task<QVariant> rilasciaInTransazione(Transaction tx, DocumentReference ref, DocumentReference trasmesso,
                                            qint64 numero, int anno, std::optional<DocumentReference> togliere)
{
    // A numero below 1 means there is only togliere to remove, so the record of sent numbers is
    // not consulted.
    if (numero >= 1) {
        const DocumentSnapshot kept = co_await tx.get(trasmesso);
        if (kept.exists())
            co_return QVariant(false);
    }
    // Both reads come before the first write, the order Firestore-style transactions require; keep
    // new reads above the remove call.
    const DocumentSnapshot snap = co_await tx.get(ref);
    if (togliere)
        tx.remove(*togliere);
    // With the counter at 12, releasing 12 brings it to 11. If 13 has been reserved meanwhile, 12
    // stays as a gap, since stepping back would hand out 13 twice. Without a per-year document
    // there is nothing to step back.
    if (numero < 1 || !snap.exists() || AnagraficaService::_progressivoDa(snap.data(), anno) != numero)
        co_return QVariant(false);
    // Releasing number 1 stores 0, and the next reservation gives 1 again.
    tx.set(ref, AnagraficaService::_datiContatore(numero - 1, anno), SetOptions::mergeAll());
    co_return QVariant(true);
}

// The year of a stored document date; 0 when it is not a timestamp.
int annoDi(const QVariant &data)
{
    if (data.typeId() != QMetaType::QDateTime)
        return 0;
    // The year is taken in local time, because near New Year the UTC date can fall in the other
    // year: 23:30 UTC on 31 December is already January one hour east.
    return data.toDateTime().toLocalTime().date().year();
}

} // namespace

// Takes the first run of digits in the text: 12/2025 and FT 12 both give 12. Text without digits
// gives 0, which never wins in a search for the highest number.
int AnagraficaService::numeroDaTesto(const QString &numero)
{
    qint64 n = 0;
    bool trovato = false;
    for (const QChar c : numero) {
        // Compares with the ASCII digits, so digits of other scripts are not counted and the
        // subtraction below stays between 0 and 9.
        const bool cifra = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (cifra) {
            trovato = true;
            n = n * 10 + (c.unicode() - '0');
            // Checked after every digit, so n cannot outgrow 64 bits however long the text is;
            // larger values are held at the highest int.
            if (n > std::numeric_limits<int>::max())
                return std::numeric_limits<int>::max();
        } else if (trovato) {
            break;
        }
    }
    return int(n);
}

// Gives the counter's reference to code that runs its own transaction. ultimoNumero supplies the
// fallback beforehand, ultimoNumeroLetto interprets the snapshot read inside, and scriviContatore
// queues the new value.
DocumentReference AnagraficaService::contatore(const QString &uid, const QString &serie, int anno)
{
    return _metaSerie(uid, serie, anno);
}

// To be called before the transaction, since it may read the older per-series document, which
// ultimoNumeroLetto does not look at.
QCoro::Task<qint64> AnagraficaService::ultimoNumero(QString uid, QString serie, int anno) const
{
    co_return co_await _leggiProgressivo(std::move(uid), std::move(serie), anno);
}

// Applies the same rule as the transactions above: an existing document decides, even with 0 for
// another year, and ripiego serves only when there is none.
qint64 AnagraficaService::ultimoNumeroLetto(const DocumentSnapshot &letto, qint64 ripiego, int anno)
{
    return letto.exists() ? _progressivoDa(letto.data(), anno) : ripiego;
}

// Queues the write without comparing it with the stored value, so the caller must have read the
// counter in the same transaction if it must not go backwards.
void AnagraficaService::scriviContatore(Transaction &tx, const DocumentReference &contatore, qint64 numero, int anno)
{
    tx.set(contatore, _datiContatore(numero, anno), SetOptions::mergeAll());
}

// Sets the counter of the current year only if it still holds atteso. An empty result means it was
// written; a number is the value found instead. With atteso 5 and a stored 8, the answer is 8 and
// nothing changes.
QCoro::Task<std::optional<int>> AnagraficaService::impostaProgressivoSe(int numero, QString serie, int atteso) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const int anno = ore_locali::annoCorrente();
    // Only used while the per-year document does not exist yet.
    const qint64 ripiego = co_await _leggiProgressivo(uid, serie, anno);
    const DocumentReference ref = _metaSerie(uid, serie, anno);
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, ripiego, numero, atteso, anno](Transaction tx) {
        return impostaSeInTransazione(tx, ref, ripiego, numero, atteso, anno);
    };
    const QVariant r = co_await Platform::store().runTransaction(std::move(corpo));
    if (!r.isValid())
        co_return std::nullopt;
    co_return int(r.toLongLong());
}

// Gives back a reserved number and removes togliere in one transaction, so neither happens without
// the other when both apply. The result is true only when the counter stepped back; false can
// still mean that togliere was removed.
QCoro::Task<bool> AnagraficaService::rilasciaNumero(int numero, int anno, QString serie,
                                                    std::optional<DocumentReference> togliere) const
{
    // With neither a number nor a document to remove, it returns before a user is needed.
    if (numero < 1 && !togliere)
        co_return false;
    const QString uid = dati_utente::uidPerScrivere();
    const DocumentReference ref = _metaSerie(uid, serie, anno);
    // The id is built even when only togliere matters, so a negative numero is raised to 0; the
    // transaction does not read this document for numbers below 1.
    const DocumentReference trasmesso = Platform::store()
                                            .collection(numeri_trasmessi::collezione(uid))
                                            .doc(numeri_trasmessi::id(serie, anno, std::max(numero, 0)));
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, trasmesso, numero, anno, togliere](Transaction tx) {
        return rilasciaInTransazione(tx, ref, trasmesso, numero, anno, togliere);
    };
    // Durable, as the reservation of the issue and the pending copy it drops.
    const QVariant r = co_await Platform::store().runTransaction(std::move(corpo), Durability::Full);
    co_return r.toBool();
}

// Finds the highest number in the documents themselves, without consulting the counter. For
// invoices and credit notes it covers the register and the archive; for the types chosen further
// down it also covers the user's own documents. No user or no match gives 0.
QCoro::Task<int> AnagraficaService::numeroPiuAltoEmesso(QString serie, int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 0;
    int massimo = 0;

    if (serie == QLatin1String("fatture") || serie == QLatin1String("note_credito")) {
        // The range runs from local midnight on 1 January up to, but not including, the next 1
        // January, so the last moments of 31 December are covered.
        const QDateTime inizio(QDate(anno, 1, 1), QTime(0, 0));
        const QDateTime fine(QDate(anno + 1, 1, 1), QTime(0, 0));
        const QString prefisso = serie + QLatin1Char('_') + QString::number(anno) + QLatin1Char('_');
        const QuerySnapshot registro = co_await _emesse(*uid)
                                           .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, inizio)
                                           .where(QStringLiteral("data"), FilterOp::Less, fine)
                                           .get();
        for (const DocumentSnapshot &d : registro.docs) {
            // The query filters by date only, so the id prefix, such as fatture_2025_, picks out
            // the series and year.
            if (!d.id().startsWith(prefisso))
                continue;
            // The handler sits inside the loop so that one unreadable entry is logged and skipped
            // while the others still count.
            try {
                if (!_emessaReale(d.data()))
                    continue;
                massimo = std::max(
                    massimo, numeroDaTesto(valori::testoOpt(d.data(), QStringLiteral("numero")).value_or(QString())));
            } catch (const std::exception &e) {
                qCWarning(lcAnagrafica).noquote()
                    << QStringLiteral("fattura emessa %1 ignorata: %2").arg(d.path(), errorText(e));
            }
        }
        // The user's own invoices imported from files hold numbers too.
        const QuerySnapshot archivio = co_await Platform::store()
                                           .collection(QStringLiteral("users/%1/fatture").arg(*uid))
                                           .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, inizio)
                                           .where(QStringLiteral("data"), FilterOp::Less, fine)
                                           .get();
        const bool note = serie == QLatin1String("note_credito");
        for (const DocumentSnapshot &d : archivio.docs) {
            const QVariantMap m = d.data();
            const QVariant emessa = m.value(QStringLiteral("emessa"));
            // Same rule as in numeroOccupato: only an explicit false marks an invoice as not
            // issued by the user.
            if (emessa.typeId() == QMetaType::Bool && !emessa.toBool())
                continue;
            const QVariant tipo = m.value(QStringLiteral("tipoDocumento"));
            // Either sign is enough for a credit note, the document type or the id, so a record
            // lacking tipoDocumento is still sorted by its id.
            const bool nota =
                (tipo.typeId() == QMetaType::QString && tipo.toString().startsWith(QLatin1String("TD04"))) ||
                d.id().contains(QLatin1String("_TD04_"));
            const QVariant numero = m.value(QStringLiteral("numero"));
            // Invoices and credit notes are numbered separately, so a record counts only for its
            // own series. Numbers not stored as text are passed over.
            if (nota == note && numero.typeId() == QMetaType::QString)
                massimo = std::max(massimo, numeroDaTesto(numero.toString()));
        }
    }

    QString tipo;
    if (serie == QLatin1String("fatture"))
        tipo = QStringLiteral("fattura_non_trasmessa");
    else if (serie == QLatin1String("proforma"))
        tipo = QStringLiteral("proforma");
    else if (serie == QLatin1String("preventivi"))
        tipo = QStringLiteral("preventivo");
    // Credit notes have no type here, so for them the search ends with the register and the
    // archive.
    if (!tipo.isEmpty()) {
        const QuerySnapshot documenti = co_await _documenti(*uid).whereEqualTo(QStringLiteral("tipo"), tipo).get();
        for (const DocumentSnapshot &d : documenti.docs) {
            // The query returns documents of all years, so the year is checked here. A date that
            // is not a timestamp gives year 0 and the document is left out.
            if (annoDi(d.data().value(QStringLiteral("data"))) != anno)
                continue;
            const QVariant numero = d.data().value(QStringLiteral("numero"));
            if (numero.typeId() == QMetaType::QString)
                massimo = std::max(massimo, numeroDaTesto(numero.toString()));
        }
    }
    co_return massimo;
}
