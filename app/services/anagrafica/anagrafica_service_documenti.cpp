// Non-fiscal documents (documenti) and the register of issued invoices
// (fatture_emesse), with the one batch that records an invoice after its
// transmission.
#include "services/anagrafica/anagrafica_service.h"
#include "services/anagrafica/registro_emesse.h"
#include "services/anagrafica/risposta_sdi.h"
#include "utils/log_categorie.h"

#include "arrotondamento.h"
#include "models/fattura_payload.h"
#include "models/valori.h"
#include "services/dati_utente.h"
#include "services/fatture/note_credito.h"

#include "platform/platform.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// "~" never comes out of the number cleaning, so a suffixed id can't be the
// plain id of some other number.
constexpr QChar kSeparatoreSuffissoAnagraficaDocumenti = QLatin1Char('~');
constexpr int kMaxSuffissiAnagraficaDocumenti = 100;

QVariant timestamp(const QDateTime &t)
{
    return QVariant(t);
}

// The number stored in a register entry, for comparing with a new one.
QString numeroSalvato(const QVariantMap &voce)
{
    const QVariant v = voce.value(QStringLiteral("numero"));
    if (valori::nullo(v))
        return {};
    return v.toString().trimmed();
}

// The first id, among the plain one and its "~2", "~3" … variants, that is
// free or already holds this same number, as the transaction reads them.
QCoro::Task<QString> idLibero(Transaction tx, CollectionReference emesse, QString idBase, QString numero)
{
    const QString mio = numero.trimmed();
    for (int n = 1; n <= kMaxSuffissiAnagraficaDocumenti; ++n) {
        QString id = idBase;
        if (n > 1)
            id += kSeparatoreSuffissoAnagraficaDocumenti + QString::number(n);
        const DocumentSnapshot snap = co_await tx.get(emesse.doc(id));
        if (!snap.exists() || numeroSalvato(snap.data()) == mio)
            co_return id;
    }
    throw PlatformException(QStringLiteral("anagrafica"), QStringLiteral("resource-exhausted"),
                            QStringLiteral("Troppe fatture registrate con numeri equivalenti a «%1».").arg(numero));
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_anagrafica_service_documenti {
// A merge write (or a deletion) of the issue batch besides the register entry.
struct Scrittura {
    DocumentReference ref;
    QVariantMap dati;
    bool elimina = false;
};
} // namespace detail_anagrafica_service_documenti
using detail_anagrafica_service_documenti::Scrittura;

namespace {

// One attempt of the issue batch. The register id is chosen on what this
// transaction reads, so an invoice with an equivalent number registered in
// between makes the attempt start again instead of being merged into.
QCoro::Task<QVariant> emissioneInTransazione(Transaction tx, CollectionReference emesse, QString idBase, QString numero,
                                             QVariantMap datiEmessa, QList<Scrittura> altre)
{
    const QString id = co_await idLibero(tx, emesse, idBase, numero);
    tx.set(emesse.doc(id), datiEmessa, SetOptions::mergeAll());
    for (const Scrittura &s : std::as_const(altre)) {
        if (s.elimina)
            tx.remove(s.ref);
        else
            tx.set(s.ref, s.dati, SetOptions::mergeAll());
    }
    co_return QVariant(id);
}

// The newest documents of a collection by creation time, live, as maps of
// `id` and the stored keys; tieni decides which of them are listed.
Stream<QList<QVariantMap>> piuRecenti(const Query &collezione, int limite,
                                      std::function<bool(const DocumentSnapshot &, const QVariantMap &)> tieni)
{
    return collezione.orderBy(QStringLiteral("createdAt"), true)
        .limit(limite)
        .snapshots()
        .map([tieni](QuerySnapshot snap) {
            QList<QVariantMap> out;
            for (const DocumentSnapshot &d : snap.docs) {
                QVariantMap voce = dati_utente::mappaDoc(d);
                if (tieni(d, voce))
                    out << std::move(voce);
            }
            return out;
        });
}

// The newest `limite` entries of several live lists of documents, each
// already newest first: one list once every source has answered, then again
// at each change of any of them. The first failure ends the whole.
Stream<QList<QVariantMap>> unisciRecenti(QList<Stream<QList<QVariantMap>>> fonti, int limite)
{
    using Sink = Stream<QList<QVariantMap>>::Sink;
    return Stream<QList<QVariantMap>>([fonti, limite](Sink sink) -> std::function<void()> {
        struct Stato {
            QList<std::optional<QList<QVariantMap>>> parti;
            bool finito = false;
        };
        auto stato = std::make_shared<Stato>();
        stato->parti.resize(fonti.size());
        // Owns the inner subscriptions: deleting it ends them.
        QPointer<QObject> ascolto = new QObject;
        const auto emetti = [stato, sink, limite] {
            QList<QVariantMap> tutti;
            QSet<QString> visti;
            for (const auto &parte : std::as_const(stato->parti)) {
                if (!parte)
                    return;
                for (const QVariantMap &voce : *parte) {
                    const QString id = voce.value(QStringLiteral("id")).toString();
                    if (!visti.contains(id)) {
                        visti.insert(id);
                        tutti << voce;
                    }
                }
            }
            std::stable_sort(tutti.begin(), tutti.end(), [](const QVariantMap &a, const QVariantMap &b) {
                const QDateTime da = a.value(QStringLiteral("createdAt")).toDateTime();
                const QDateTime db = b.value(QStringLiteral("createdAt")).toDateTime();
                if (da != db)
                    return da > db;
                return a.value(QStringLiteral("id")).toString() > b.value(QStringLiteral("id")).toString();
            });
            if (tutti.size() > limite)
                tutti.resize(limite);
            sink->add(tutti);
        };
        for (qsizetype i = 0; i < fonti.size(); ++i) {
            fonti[i].listen(
                ascolto,
                [stato, emetti, i](QList<QVariantMap> voci) {
                    if (stato->finito)
                        return;
                    stato->parti[i] = std::move(voci);
                    emetti();
                },
                [stato, sink](std::exception_ptr e) {
                    if (stato->finito)
                        return;
                    stato->finito = true;
                    sink->fail(e);
                });
        }
        return [ascolto] {
            if (ascolto)
                ascolto->deleteLater();
        };
    });
}

} // namespace

// ---- documents -------------------------------------------------------------

Stream<QList<QVariantMap>> AnagraficaService::streamDocumenti() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<QVariantMap>>::value({});
    // Converted documents are listed too.
    return piuRecenti(_documenti(*uid), 50, [](const DocumentSnapshot &, const QVariantMap &) { return true; });
}

Stream<QList<QVariantMap>> AnagraficaService::streamDocumenti(QSet<QString> tipi, int limite) const
{
    const auto uid = dati_utente::uid();
    if (!uid || tipi.isEmpty() || limite < 1)
        return Stream<QList<QVariantMap>>::value({});
    const CollectionReference documenti = _documenti(*uid);
    // One live query per kind (the store has no "in" filter), merged here.
    QList<Stream<QList<QVariantMap>>> fonti;
    QStringList ordinati = tipi.values();
    ordinati.sort();
    for (const QString &tipo : std::as_const(ordinati))
        fonti << piuRecenti(documenti.whereEqualTo(QStringLiteral("tipo"), tipo), limite,
                            [](const DocumentSnapshot &, const QVariantMap &) { return true; });
    if (tipi.contains(QStringLiteral("proforma")))
        fonti << piuRecenti(documenti, limite, [](const DocumentSnapshot &, const QVariantMap &voce) {
            return valori::nullo(voce.value(QStringLiteral("tipo")));
        });
    return unisciRecenti(fonti, limite);
}

QCoro::Task<std::optional<QVariantMap>> AnagraficaService::leggiDocumento(QString id) const
{
    const auto uid = dati_utente::uid();
    if (!uid || id.isEmpty())
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await _documenti(*uid).doc(id).get();
    if (!snap.exists())
        co_return std::nullopt;
    co_return dati_utente::mappaDoc(snap);
}

QCoro::Task<QString> AnagraficaService::salvaDocumento(QString tipo, QString numero, QDateTime data,
                                                       QString clienteNome, double imponibile, double imposta,
                                                       QVariantMap payload) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const QVariantMap dati{
        {QStringLiteral("tipo"), tipo},
        {QStringLiteral("numero"), numero},
        {QStringLiteral("data"), timestamp(data)},
        {QStringLiteral("clienteNome"), clienteNome},
        {QStringLiteral("imponibile"), imponibile},
        {QStringLiteral("imposta"), imposta},
        {QStringLiteral("totale"), arrotondaCentesimi(imponibile + imposta)},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("stato"), QStringLiteral("aperto")},
        {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
    };
    const DocumentReference nuovo = co_await _documenti(uid).add(dati);
    co_return nuovo.id();
}

QCoro::Task<void> AnagraficaService::aggiornaDocumento(QString id, QString numero, QDateTime data, QString clienteNome,
                                                       double imponibile, double imposta, QVariantMap payload) const
{
    if (id.isEmpty())
        co_return;
    const QString uid = dati_utente::uidPerScrivere();
    const QVariantMap dati{
        {QStringLiteral("numero"), numero},
        {QStringLiteral("data"), timestamp(data)},
        {QStringLiteral("clienteNome"), clienteNome},
        {QStringLiteral("imponibile"), imponibile},
        {QStringLiteral("imposta"), imposta},
        {QStringLiteral("totale"), arrotondaCentesimi(imponibile + imposta)},
        {QStringLiteral("payload"), payload},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
    co_await _documenti(uid).doc(id).set(dati, SetOptions::mergeAll());
}

QCoro::Task<void> AnagraficaService::eliminaDocumento(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_documenti(uid), id).remove();
}

// ---- register of issued invoices --------------------------------------------

QString AnagraficaService::idRegistro(const QString &serie, int anno, const QString &numero)
{
    return _idEmessa(serie, anno, numero);
}

QString AnagraficaService::_idEmessa(const QString &serie, int anno, const QString &numero)
{
    static const QRegularExpression nonAmmessi(QStringLiteral("[^A-Za-z0-9_-]"));
    static const QRegularExpression trattini(QStringLiteral("-{2,}"));
    QString n = numero.trimmed();
    n.replace(nonAmmessi, QStringLiteral("-"));
    n.replace(trattini, QStringLiteral("-"));
    if (n.isEmpty())
        n = QStringLiteral("senza-numero");
    return serie + QLatin1Char('_') + QString::number(anno) + QLatin1Char('_') + n;
}

bool AnagraficaService::_emessaReale(const QVariantMap &voce)
{
    const QString stato = valori::testoOpt(voce, QStringLiteral("stato")).value_or(QString()).trimmed().toLower();
    return stato.isEmpty() || stato == QLatin1String("emessa");
}

QVariantMap AnagraficaService::_datiEmessa(const DatiEmissione &e)
{
    const double totale = arrotondaCentesimi(e.imponibile + e.imposta);
    const QVariant nullo = QVariant::fromValue(nullptr);
    QVariantMap dati{
        {QStringLiteral("numero"), e.numero},
        {QStringLiteral("data"), timestamp(e.data)},
        {QStringLiteral("clienteNome"), e.clienteNome},
        {QStringLiteral("imponibile"), e.imponibile},
        {QStringLiteral("imposta"), e.imposta},
        {QStringLiteral("totale"), totale},
        {QStringLiteral("attivitaId"), e.attivitaId},
        {QStringLiteral("sdiStatus"), e.sdiStatus},
        {QStringLiteral("tipoDocumento"), e.tipoDocumento},
        // A copy kept by an older version may still repeat the lines.
        {QStringLiteral("rispostaSdi"), e.rispostaSdi ? QVariant(risposta_sdi::daConservare(*e.rispostaSdi)) : nullo},
        {QStringLiteral("payload"), e.payload},
        {QStringLiteral("pagata"), e.pagata},
        {QStringLiteral("dataPagamento"), e.dataPagamento ? timestamp(*e.dataPagamento) : nullo},
        {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
    };
    // Expenses paid in the customer's name: money that comes in but is no
    // revenue of a flat-rate year. Kept beside the totals, which the
    // revenue's readers have without the lines; absent reads as none.
    double spese = 0;
    try {
        spese = speseAnticipate(righeDaPayload(e.payload));
    } catch (const std::exception &) {
        spese = 0; // lines of another shape: none recognised
    }
    if (spese != 0)
        dati.insert(QStringLiteral("speseAnticipate"), spese);
    return dati;
}

QCoro::Task<std::optional<QString>> AnagraficaService::numeroCheOccupaId(QString serie, int anno, QString numero) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await _emesse(*uid).doc(_idEmessa(serie, anno, numero)).get();
    if (!snap.exists())
        co_return std::nullopt;
    const QString altro = numeroSalvato(snap.data());
    if (altro == numero.trimmed())
        co_return std::nullopt;
    co_return altro;
}

QCoro::Task<QString> AnagraficaService::registraEmissione(DatiEmissione e) const
{
    // The invoice has already left: a registration that cannot happen must
    // say so, so that the caller reports it and does not send it again.
    const QString uid = dati_utente::uidPerScrivere();
    const QString idBase = _idEmessa(e.serie, e.data.date().year(), e.numero);
    const CollectionReference emesse = _emesse(uid);

    const auto cliente = co_await _preparaUpsertCliente(e.cliente);

    QList<Scrittura> altre;
    if (e.idArchivio && e.recordArchivio)
        altre.append(
            {dati_utente::docConId(Platform::store().collection(
                                       QStringLiteral("%1/%2/fatture").arg(dati_utente::collezioneUtenti(), uid)),
                                   *e.idArchivio),
             *e.recordArchivio});
    if (cliente) {
        QVariantMap dati = cliente->toMap();
        dati.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
        if (cliente->id.isEmpty()) {
            dati.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
            // The id is drawn once: a second attempt writes the same customer.
            altre.append({_clienti(uid).doc(), dati});
        } else {
            altre.append({_clienti(uid).doc(cliente->id), dati});
        }
    }
    if (e.documentoDaEliminare)
        altre.append({dati_utente::docConId(_documenti(uid), *e.documentoDaEliminare), {}, true});
    if (e.documentoDaConvertire) {
        const QVariantMap convertito{
            {QStringLiteral("stato"), QStringLiteral("convertito")},
            {QStringLiteral("fatturaNumero"), e.numero},
            {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
        };
        altre.append({dati_utente::docConId(_documenti(uid), *e.documentoDaConvertire), convertito});
    }
    // A credit note is recorded on the invoice it corrects, in the same
    // batch, so the invoice's open amount never counts it twice nor misses it.
    if (e.tipoDocumento.trimmed().toUpper().startsWith(QLatin1String("TD04")))
        if (const auto r = note_credito::riferimento(e.payload, e.data)) {
            const QList<DocumentReference> corrette = co_await note_credito::fatture(uid, *r);
            for (const DocumentReference &f : corrette)
                altre.append({f, note_credito::voce(idBase, e.numero, e.imponibile + e.imposta)});
        }
    // Together with the entry: a pending copy left behind would register the
    // invoice again later, over what the user changed meanwhile.
    if (e.idSospesa && !e.idSospesa->isEmpty())
        altre.append(
            {dati_utente::docConId(
                 Platform::store().collection(QStringLiteral("users/%1/registrazioni_sospese").arg(uid)), *e.idSospesa),
             {},
             true});

    // Two numbers may clean to one id; the entry of a different invoice is
    // never merged into, the new one goes under a suffixed id instead. The
    // check and the writes commit together.
    const QVariantMap datiEmessa = _datiEmessa(e);
    const QString numero = e.numero;
    // A named function object: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [emesse, idBase, numero, datiEmessa,
                                                               altre](Transaction tx) {
        return emissioneInTransazione(tx, emesse, idBase, numero, datiEmessa, altre);
    };
    // An invoice that has left must not lose its entry to a power cut.
    const QVariant scritto = co_await Platform::store().runTransaction(std::move(corpo), Durability::Full);
    const QString id = scritto.toString();
    if (id != idBase)
        qCWarning(lcAnagrafica).noquote() << QStringLiteral("l'id %1 appartiene già a un'altra fattura: la fattura %2 "
                                                            "è registrata come %3")
                                                 .arg(idBase, e.numero, id);
    co_return id;
}

Stream<QList<QVariantMap>> AnagraficaService::streamEmesse() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<QVariantMap>>::value({});
    // Filtered after the limit: fewer than 300 when some of the newest are
    // not issued.
    return piuRecenti(_emesse(*uid), 300, [](const DocumentSnapshot &d, const QVariantMap &voce) {
        try {
            return _emessaReale(voce);
        } catch (const std::exception &ex) {
            qCWarning(lcAnagrafica).noquote()
                << QStringLiteral("fattura emessa %1 ignorata: %2").arg(d.path(), errorText(ex));
            return false;
        }
    });
}

QCoro::Task<QList<QVariantMap>> registro_emesse::leggiTutte(int pagina)
{
    const auto uid = dati_utente::uid();
    if (!uid || pagina < 1)
        co_return {};
    QList<QVariantMap> out;
    QSet<QString> visti;
    std::optional<QDateTime> cursore;
    int limite = pagina;
    for (;;) {
        Query q = AnagraficaService::emesse(*uid).orderBy(QStringLiteral("createdAt"), true);
        // Up to the end of the last page's oldest millisecond: a date-time
        // keeps milliseconds while the store keeps microseconds, so entries
        // of that same millisecond come again and are skipped by id.
        if (cursore)
            q = q.where(QStringLiteral("createdAt"), FilterOp::Less, cursore->addMSecs(1));
        const QuerySnapshot snap = co_await q.limit(limite).get();
        int nuovi = 0;
        for (const DocumentSnapshot &d : snap.docs) {
            if (visti.contains(d.id()))
                continue;
            visti.insert(d.id());
            ++nuovi;
            QVariantMap voce = dati_utente::mappaDoc(d);
            try {
                if (AnagraficaService::emessaReale(voce))
                    out << std::move(voce);
            } catch (const std::exception &ex) {
                qCWarning(lcAnagrafica).noquote()
                    << QStringLiteral("fattura emessa %1 ignorata: %2").arg(d.path(), errorText(ex));
            }
        }
        if (snap.size() < limite)
            break;
        const QVariant ultimo = snap.docs.last().get(QStringLiteral("createdAt"));
        if (ultimo.typeId() != QMetaType::QDateTime)
            break;
        cursore = ultimo.toDateTime();
        // A full page of one same millisecond brought nothing new: take more at once.
        limite = nuovi == 0 ? limite * 2 : pagina;
    }
    co_return out;
}
