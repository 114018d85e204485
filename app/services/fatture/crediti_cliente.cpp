#include "services/fatture/crediti_cliente.h"

#include "services/dati_utente.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"

#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "platform/store/store_values.h"
#include "utils/log_categorie.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

using Lista = QList<ScadenzaFattura>;

// One listener's queries: the register's by each key of the customer, then
// the archive's by VAT number when there is one, and their last answers.
struct CreditiClienteAscolto {
    Stream<Lista>::Sink sink;
    QList<Query> query;
    int registro = 0; // how many of query are the register's
    QList<std::optional<QuerySnapshot>> risposte;
    int aperte = 0;
    bool fermo = false;
    QPointer<QObject> ascolti; // owns the query subscriptions

    void ferma()
    {
        fermo = true;
        if (ascolti)
            ascolti->deleteLater();
    }
};

// The rows conv gives, in order; a document it cannot read is left out and
// logged, as the receivables' lists do.
template <typename F>
Lista creditiClienteRighe(const QuerySnapshot &snap, F conv)
{
    Lista out;
    auto lette = dati_utente::converti<std::optional<ScadenzaFattura>>(snap, conv, lcFatture());
    out.reserve(lette.size());
    for (auto &r : lette)
        if (r)
            out << std::move(*r);
    return out;
}

// The register's rows of both keys, once each, in the register query's
// order (invoice date as stored, then id).
QuerySnapshot creditiClienteRegistro(const CreditiClienteAscolto &a)
{
    if (a.registro == 1)
        return *a.risposte.first();
    QuerySnapshot out;
    QSet<QString> visti;
    QList<std::pair<std::pair<QByteArray, QByteArray>, DocumentSnapshot>> ordinati;
    for (int i = 0; i < a.registro; ++i)
        for (const DocumentSnapshot &d : a.risposte.at(i)->docs)
            if (!visti.contains(d.id())) {
                visti.insert(d.id());
                ordinati.append({{store_values::sortKey(d.get(QStringLiteral("data"))), d.id().toUtf8()}, d});
            }
    std::stable_sort(ordinati.begin(), ordinati.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    out.docs.reserve(ordinati.size());
    for (auto &o : ordinati)
        out.docs.append(std::move(o.second));
    return out;
}

void creditiClienteEmetti(CreditiClienteAscolto &a)
{
    for (const auto &r : std::as_const(a.risposte))
        if (!r)
            return;
    const Lista registro = creditiClienteRighe(creditiClienteRegistro(a), &crediti_vista::rigaRegistro);
    Lista archivio;
    if (a.query.size() > a.registro)
        archivio = creditiClienteRighe(*a.risposte.last(), &ScadenzarioService::rigaArchivioEmessa);
    a.sink->add(ScadenzarioService::unisci(archivio, registro));
}

void creditiClienteAscolta(const std::shared_ptr<CreditiClienteAscolto> &a)
{
    const std::weak_ptr<CreditiClienteAscolto> w = a;
    a->aperte = int(a->query.size());
    for (int i = 0; i < a->query.size(); ++i) {
        a->query.at(i).snapshots().listen(
            a->ascolti.data(),
            [w, i](QuerySnapshot snap) {
                const auto a = w.lock();
                if (!a || a->fermo)
                    return;
                a->risposte[i] = std::move(snap);
                creditiClienteEmetti(*a);
            },
            [w](std::exception_ptr e) {
                const auto a = w.lock();
                if (!a || a->fermo)
                    return;
                // Part of the customer's invoices would be missing.
                a->ferma();
                a->sink->fail(e);
            },
            [w] {
                const auto a = w.lock();
                if (!a || a->fermo)
                    return;
                if (--a->aperte == 0) {
                    a->ferma();
                    a->sink->close();
                }
            });
    }
}

// The view brought up to date, then the queries.
QCoro::Task<void> creditiClienteAvvia(std::shared_ptr<CreditiClienteAscolto> a, QString uid)
{
    std::exception_ptr errore;
    try {
        co_await crediti_vista::assicura(uid);
    } catch (...) {
        errore = std::current_exception();
    }
    if (a->fermo || !a->ascolti)
        co_return;
    if (errore) {
        a->ferma();
        a->sink->fail(errore);
        co_return;
    }
    creditiClienteAscolta(a);
}

} // namespace

namespace crediti_cliente {

Stream<QList<ScadenzaFattura>> watchEmesseCliente(std::optional<QString> piva, std::optional<QString> codiceFiscale)
{
    const auto uid = dati_utente::uid();
    // Keys of the customer's codes as the statement compares them: trimmed,
    // the tax code in upper case.
    const QString chiavePiva = crediti_vista::chiaveCliente(piva.value_or(QString()).trimmed());
    const QString chiaveCf = crediti_vista::chiaveCliente(codiceFiscale.value_or(QString()).trimmed().toUpper());
    if (!uid || (chiavePiva.isEmpty() && chiaveCf.isEmpty()))
        return Stream<Lista>::value({});
    const DocumentStore &store = Platform::store();
    const CollectionReference registro = store.collection(crediti_vista::collezioneRegistro(*uid));
    QList<Query> query;
    // Ordered as the whole register is read, so the merge keeps its order.
    if (!chiavePiva.isEmpty())
        query << registro.whereEqualTo(QLatin1String(crediti_vista::kCampoPiva), chiavePiva)
                     .orderBy(QStringLiteral("data"));
    if (!chiaveCf.isEmpty())
        query
            << registro.whereEqualTo(QLatin1String(crediti_vista::kCampoCf), chiaveCf).orderBy(QStringLiteral("data"));
    const int nRegistro = int(query.size());
    // The archive's records give no buyer the statement accepts; those
    // naming the customer are read for the merge, which lists an invoice of
    // both sources at its archive record's place.
    if (!chiavePiva.isEmpty())
        query << store.collection(crediti_vista::collezioneArchivio(*uid))
                     .whereEqualTo(QLatin1String(crediti_vista::kCampoPiva), chiavePiva);
    const QString u = *uid;
    return Stream<Lista>([query, nRegistro, u](Stream<Lista>::Sink sink) -> std::function<void()> {
        auto a = std::make_shared<CreditiClienteAscolto>();
        a->sink = sink;
        a->query = query;
        a->registro = nRegistro;
        a->risposte.resize(query.size());
        a->ascolti = new QObject;
        // Queued: nothing reaches the listener from inside listen().
        QMetaObject::invokeMethod(
            a->ascolti.data(), [a, u] { spawn(creditiClienteAvvia(a, u), lcFatture(), QStringLiteral("[estratto]")); },
            Qt::QueuedConnection);
        return [a] { a->ferma(); };
    });
}

} // namespace crediti_cliente
