#include "services/fatture/scadenzario_service.h"

#include "models/fattura_doc.h"
#include "models/valori.h"
#include "platform/store/in_disparte.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/dati_utente.h"
#include "services/fatture/crediti_model.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/fatture_service.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/spawn.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace {

using Lista = QList<ScadenzaFattura>;
constexpr double kTolleranzaScadenzario = 0.005;

// The rows conv gives for the snapshot's documents, in order; a document
// it cannot read is left out and logged.
template <typename F>
Lista righe(const QuerySnapshot &snap, F conv)
{
    Lista out;
    auto lette = dati_utente::converti<std::optional<ScadenzaFattura>>(snap, conv, lcFatture());
    out.reserve(lette.size());
    for (auto &r : lette) {
        if (r)
            out << std::move(*r);
    }
    return out;
}

// The model watchEmesse shares, and whose it is: another user or another
// store gets a model of its own.
struct ScadenzarioModelloCondiviso {
    std::weak_ptr<CreditiModel> modello;
    QString uid;
    const StoreEngine *motore = nullptr;
};

ScadenzarioModelloCondiviso &scadenzarioModello()
{
    static ScadenzarioModelloCondiviso m;
    return m;
}

// The shared model of this user and store, when it can take a listener.
std::shared_ptr<CreditiModel> scadenzarioModelloDi(const QString &uid, const StoreEngine *motore)
{
    const auto &c = scadenzarioModello();
    auto m = c.modello.lock();
    if (!m || c.uid != uid || c.motore != motore || !m->accoglie())
        return nullptr;
    return m;
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_scadenzario_service {
// Resumes its awaiter through the event queue, behind the store's changes
// already posted.
struct ScadenzarioDopoGliEventi {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
} // namespace detail_scadenzario_service
using detail_scadenzario_service::ScadenzarioDopoGliEventi;

namespace {

// The first snapshot of each of several queries, awaited together.
struct ScadenzarioPrimeRisposte {
    QList<std::optional<QuerySnapshot>> risposte;
    int mancanti = 0;
    std::exception_ptr errore;
    bool finito = false;
    bool scaduto = false;
    std::coroutine_handle<> attesa;
    Clock::TimerId timer = 0;
    QPointer<QObject> ascolti; // owns the subscriptions

    void chiudi()
    {
        if (finito)
            return;
        finito = true;
        if (timer)
            Clock::instance().cancel(std::exchange(timer, 0));
        // Later: this may run inside one of the subscriptions' callbacks.
        if (ascolti)
            ascolti->deleteLater();
        if (auto h = std::exchange(attesa, {}))
            h.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the state alive.
struct ScadenzarioAttesaRisposte {
    ScadenzarioPrimeRisposte *st;
    bool await_ready() const noexcept { return st->finito; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->attesa = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<QList<QuerySnapshot>> scadenzarioPrimeRisposte(QList<Query> query, qint64 attesaMs, QString cosa)
{
    auto st = std::make_shared<ScadenzarioPrimeRisposte>();
    st->risposte.resize(query.size());
    st->mancanti = int(query.size());
    auto *ascolti = new QObject;
    st->ascolti = ascolti;
    st->timer = Clock::instance().schedule(attesaMs, [st] {
        st->timer = 0;
        if (st->finito)
            return;
        st->scaduto = true;
        st->chiudi();
    });
    for (qsizetype i = 0; i < query.size(); ++i) {
        query[i].snapshots().listen(
            ascolti,
            [st, i](QuerySnapshot snap) {
                if (st->finito || st->risposte[i])
                    return;
                st->risposte[i] = std::move(snap);
                if (--st->mancanti == 0)
                    st->chiudi();
            },
            [st](std::exception_ptr e) {
                if (st->finito)
                    return;
                st->errore = e;
                st->chiudi();
            },
            [st, i] {
                if (st->finito || st->risposte[i])
                    return;
                st->errore = std::make_exception_ptr(PlatformException(QStringLiteral("cloud_firestore"),
                                                                       QStringLiteral("no-element"),
                                                                       QStringLiteral("Bad state: No element")));
                st->chiudi();
            });
    }
    ScadenzarioAttesaRisposte attesa{st.get()};
    co_await attesa;
    if (st->scaduto)
        throw TimeoutException(attesaMs, cosa);
    if (st->errore)
        std::rethrow_exception(st->errore);
    QList<QuerySnapshot> out;
    out.reserve(st->risposte.size());
    for (const auto &r : st->risposte)
        out << *r;
    co_return out;
}

// The receivables read the view's small rows, which give the same rows as
// their documents: the register's by invoice date, the archive's whole (an
// equality filter on `emessa` would miss the records without it).
Query scadenzarioQueryRegistro(const QString &uid)
{
    return Platform::store().collection(crediti_vista::collezioneRegistro(uid)).orderBy(QStringLiteral("data"), true);
}

Query scadenzarioQueryArchivio(const QString &uid)
{
    return Platform::store().collection(crediti_vista::collezioneArchivio(uid));
}

// A listener of the shared model of u (started when there is none or it
// cannot take one).
std::function<void()> scadenzarioAscoltaEmesse(const QString &u, const StoreEngine *motore, const Query &registro,
                                               const Query &archivio, Stream<Lista>::Sink sink)
{
    auto m = scadenzarioModelloDi(u, motore);
    if (!m) {
        // A store without the view (or with an older one) gets it first.
        m = CreditiModel::avvia(
            registro, &crediti_vista::rigaRegistro, archivio, &ScadenzarioService::rigaArchivioEmessa,
            [u] { return crediti_vista::assicura(u); }, &crediti_vista::chiaveRiga);
        scadenzarioModello() = {m, u, motore};
    }
    return m->aggiungi(sink);
}

QList<ScadenzaFattura> scadenzarioPassiveDa(const QuerySnapshot &snap, dati_utente::Convertiti<ScadenzaFattura> &gia)
{
    Lista out = dati_utente::convertiRicordando<ScadenzaFattura>(
        snap, gia,
        // Dates read in UTC, without the time-zone lock, then shown on the local clock.
        [](const DocumentSnapshot &d) {
            return ScadenzaFattura::fromPassiva(d.id(), d.dataUncached(FieldSelection::Timestamps::Utc));
        },
        lcFatture());
    std::stable_sort(out.begin(), out.end(),
                     [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.data > b.data; });
    return out;
}

QCoro::Task<QVariant> scriviPagata(Transaction tx, DocumentReference ref, bool pagata, QDateTime adesso)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    if (!snap.exists())
        throw PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("not-found"),
                                QStringLiteral("La fattura non esiste più: forse è stata eliminata."));
    const QVariantMap dati{
        {QStringLiteral("pagata"), pagata},
        {QStringLiteral("dataPagamento"), pagata ? QVariant(adesso) : QVariant::fromValue(nullptr)},
        {QStringLiteral("riaperta"), !pagata},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
    tx.set(ref, dati, SetOptions::mergeAll());
    co_return QVariant();
}

QCoro::Task<QVariant> scriviAcconti(Transaction tx, DocumentReference ref, QList<Acconto> acconti, double totale,
                                    std::optional<QList<Acconto>> precedenti, std::optional<bool> pagataVista,
                                    std::shared_ptr<QList<Acconto>> esito)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    if (!snap.exists())
        throw PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("not-found"),
                                QStringLiteral("La fattura non esiste più: forse è stata eliminata."));
    // The paid state the payments give would replace a paid mark set
    // elsewhere since the caller read the invoice: the user is told instead.
    const bool pagataOra = valori::boolOpt(snap.data(), QStringLiteral("pagata")).value_or(false);
    if (pagataVista && *pagataVista != pagataOra)
        throw PlatformException(
            QStringLiteral("fatture"), QStringLiteral("failed-precondition"),
            QStringLiteral("Nel frattempo la fattura è stata segnata %1 da un'altra postazione: la modifica degli "
                           "acconti non è stata salvata. Controlla la fattura aggiornata e riprova.")
                .arg(pagataOra ? QStringLiteral("saldata") : QStringLiteral("da saldare")));
    QList<Acconto> lista =
        precedenti ? ScadenzarioService::_applicaModifica(Acconto::listaDa(snap.data()), *precedenti, acconti)
                   : acconti;
    std::stable_sort(lista.begin(), lista.end(), [](const Acconto &a, const Acconto &b) { return a.data < b.data; });
    double somma = 0;
    QVariantList salvati;
    for (const Acconto &a : lista) {
        somma += a.importo;
        salvati << a.toMap();
    }
    const bool pagata = totale > 0 && somma >= totale - kTolleranzaScadenzario;
    const QVariantMap dati{
        {QStringLiteral("acconti"), salvati},
        {QStringLiteral("pagata"), pagata},
        {QStringLiteral("dataPagamento"),
         pagata && !lista.isEmpty() ? QVariant(lista.last().data) : QVariant::fromValue(nullptr)},
        {QStringLiteral("riaperta"), false},
        {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()},
    };
    tx.set(ref, dati, SetOptions::mergeAll());
    *esito = lista;
    co_return QVariant();
}

} // namespace

ScadenzarioService &ScadenzarioService::instance()
{
    static ScadenzarioService s;
    return s;
}

DocumentReference ScadenzarioService::_documento(const QString &uid, const QString &id, bool inArchivio)
{
    return dati_utente::docConId(inArchivio ? FattureService::fatture(uid) : AnagraficaService::emesse(uid), id);
}

QString ScadenzarioService::chiaveDedup(const ScadenzaFattura &s)
{
    const QString numero = s.numero.value_or(QString()).trimmed();
    if (numero.isEmpty())
        return QStringLiteral("id_") + s.id;
    QString tipo = s.tipoDocumento.trimmed().toUpper();
    if (tipo.isEmpty())
        tipo = QStringLiteral("TD01");
    return QString::number(ore_locali::giorno(s.data).year()) + QLatin1Char('_') + tipo + QLatin1Char('_') + numero;
}

bool ScadenzarioService::emissioneValida(const QVariantMap &m)
{
    const QVariant stato = m.value(QStringLiteral("stato"));
    return valori::nullo(stato) || valori::comeTesto(stato) == QLatin1String("emessa");
}

QList<ScadenzaFattura> ScadenzarioService::unisci(const QList<ScadenzaFattura> &archivio,
                                                  const QList<ScadenzaFattura> &registro)
{
    // Insertion-ordered: a later row with a known key takes its value, not
    // its place; the register, added last, wins.
    // Each row is copied once, into its place.
    QList<ScadenzaFattura> out;
    out.reserve(archivio.size() + registro.size());
    QHash<QString, qsizetype> posto;
    posto.reserve(archivio.size() + registro.size());
    const auto metti = [&](const ScadenzaFattura &s) {
        QString k = chiaveDedup(s);
        const auto it = posto.constFind(k);
        if (it != posto.constEnd()) {
            out[*it] = s;
            return;
        }
        posto.insert(std::move(k), out.size());
        out << s;
    };
    for (const auto &s : archivio)
        metti(s);
    for (const auto &s : registro)
        metti(s);
    return out;
}

// The receivables' converters read each document once, into a map that goes
// with the call: the live results they read stay in stored form.
std::optional<ScadenzaFattura> ScadenzarioService::rigaRegistro(const DocumentSnapshot &d)
{
    const QVariantMap dati = d.dataUncached();
    if (!emissioneValida(dati))
        return std::nullopt;
    return ScadenzaFattura::fromEmessa(d.id(), dati);
}

std::optional<ScadenzaFattura> ScadenzarioService::rigaArchivioEmessa(const DocumentSnapshot &d)
{
    // Every date of the record becomes one of the row's (read as local
    // time): decoded in UTC, without a zone shared between threads.
    const QVariantMap dati = d.dataUncached(FieldSelection::Timestamps::Utc);
    // A record without `emessa` is issued, as FatturaDoc reads it.
    if (!FatturaDoc::leggiEmessa(dati))
        return std::nullopt;
    ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(d.id(), dati);
    if (s.isNotaCredito())
        return std::nullopt;
    return s;
}

std::shared_ptr<CreditiModel> ScadenzarioService::_modelloEmesse()
{
    return scadenzarioModello().modello.lock();
}

QList<ScadenzaFattura> ScadenzarioService::_righeRegistro(const QuerySnapshot &snap)
{
    return righe(snap, &ScadenzarioService::rigaRegistro);
}

QList<ScadenzaFattura> ScadenzarioService::_righeArchivioEmesse(const QuerySnapshot &snap)
{
    return righe(snap, &ScadenzarioService::rigaArchivioEmessa);
}

Stream<QList<ScadenzaFattura>> ScadenzarioService::watchEmesse() const
{
    const auto uid = dati_utente::uid();
    if (!uid) {
        // Signed out: the model of the last user is not handed out again.
        scadenzarioModello() = {};
        return Stream<Lista>::value({});
    }
    const Query registro = scadenzarioQueryRegistro(*uid);
    const Query archivio = scadenzarioQueryArchivio(*uid);
    const StoreEngine *motore = Platform::store().engine().get();
    const QString u = *uid;
    return Stream<Lista>([registro, archivio, motore, u](Stream<Lista>::Sink sink) -> std::function<void()> {
        return scadenzarioAscoltaEmesse(u, motore, registro, archivio, sink);
    });
}

Stream<QList<ScadenzaFattura>> ScadenzarioService::watchPassive() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<Lista>::value({});
    // Every received invoice of a large store is converted on the readers' threads.
    return in_disparte::mappa(
        FattureService::fatture(*uid).whereEqualTo(QStringLiteral("emessa"), false).snapshots(),
        [gia = dati_utente::Convertiti<ScadenzaFattura>()](QuerySnapshot snap) mutable {
            return scadenzarioPassiveDa(snap, gia); // each listener keeps its own
        },
        [](const QuerySnapshot &snap) { return snap.size(); });
}

Stream<QList<ScadenzaFattura>> ScadenzarioService::watchNoteCredito() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<Lista>::value({});
    return AnagraficaService::emesse(*uid)
        .orderBy(QStringLiteral("data"), true)
        .snapshots()
        .map([gia = dati_utente::Convertiti<std::optional<ScadenzaFattura>>()](QuerySnapshot snap) mutable {
            Lista out;
            for (auto &r : dati_utente::convertiRicordando<std::optional<ScadenzaFattura>>(
                     snap, gia,
                     [](const DocumentSnapshot &d) -> std::optional<ScadenzaFattura> {
                         const QVariantMap m = d.dataUncached();
                         if (!emissioneValida(m))
                             return std::nullopt;
                         ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(d.id(), m);
                         if (!s.isNotaCredito())
                             return std::nullopt;
                         return s;
                     },
                     lcFatture()))
                if (r)
                    out << std::move(*r);
            return out;
        });
}

QCoro::Task<QList<ScadenzaFattura>> ScadenzarioService::caricaEmesseUnaVolta(qint64 attesaMs) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return Lista();
    // The list the shared model holds, once the changes already committed
    // have reached it.
    if (scadenzarioModelloDi(*uid, Platform::store().engine().get())) {
        ScadenzarioDopoGliEventi dopo;
        co_await dopo;
        if (auto m = scadenzarioModelloDi(*uid, Platform::store().engine().get()); m && m->pronto())
            co_return m->lista();
    }
    // The same two queries as watchEmesse, merged the same way.
    co_await crediti_vista::assicura(*uid);
    QList<Query> query{scadenzarioQueryRegistro(*uid), scadenzarioQueryArchivio(*uid)};
    const QList<QuerySnapshot> snap =
        co_await scadenzarioPrimeRisposte(std::move(query), attesaMs, QStringLiteral("fatture emesse"));
    co_return unisci(_righeArchivioEmesse(snap[1]), righe(snap[0], &crediti_vista::rigaRegistro));
}

QCoro::Task<QList<ScadenzaFattura>> ScadenzarioService::caricaPassiveUnaVolta(qint64 attesaMs) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return Lista();
    QList<Query> query{FattureService::fatture(*uid).whereEqualTo(QStringLiteral("emessa"), false)};
    QList<QuerySnapshot> snap =
        co_await scadenzarioPrimeRisposte(std::move(query), attesaMs, QStringLiteral("fatture ricevute"));
    // Converted on the readers' threads when many.
    const qsizetype quante = snap[0].size();
    std::function<Lista()> converti = [righe = std::move(snap[0])] {
        dati_utente::Convertiti<ScadenzaFattura> nessuna;
        return scadenzarioPassiveDa(righe, nessuna);
    };
    Lista out = co_await in_disparte::esegui<Lista>(std::move(converti), quante);
    co_return out;
}

QCoro::Task<ScadenzaFattura> ScadenzarioService::conPayload(ScadenzaFattura s) const
{
    if (!s.payloadNelRegistro || s.inArchivio)
        co_return s;
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return s;
    const DocumentSnapshot voce = co_await _documento(*uid, s.id, false).get();
    s.payloadNelRegistro = false;
    const QVariant payload = voce.exists() ? voce.get(QStringLiteral("payload")) : QVariant();
    if (valori::mappa(payload))
        s.payload = payload.toMap();
    co_return s;
}

QCoro::Task<void> ScadenzarioService::segnaPagata(ScadenzaFattura s, bool pagata) const
{
    co_await segnaPagataById(s.id, pagata, s.inArchivio);
}

QCoro::Task<void> ScadenzarioService::segnaPagataById(QString id, bool pagata, bool inArchivio,
                                                      std::optional<QDate> dataPagamento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const QString percorso = _documento(uid, id, inArchivio).path();
    const QDateTime adesso =
        dataPagamento && dataPagamento->isValid() ? dataPagamento->startOfDay() : Clock::instance().now();
    co_await _segnaPagataSu(Platform::store(), percorso, pagata, adesso);
}

QCoro::Task<void> ScadenzarioService::_segnaPagataSu(DocumentStore store, QString percorso, bool pagata,
                                                     QDateTime quando)
{
    const DocumentReference ref = store.doc(percorso);
    // Named: GCC 12 destroys the captures of a temporary lambda inside a
    // co_await expression twice.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, pagata, quando](Transaction tx) {
        return scriviPagata(tx, ref, pagata, quando);
    };
    co_await store.runTransaction(std::move(corpo));
}

QCoro::Task<QList<Acconto>> ScadenzarioService::salvaAccontiById(QList<Acconto> acconti, QString id, bool inArchivio,
                                                                 double totale,
                                                                 std::optional<QList<Acconto>> precedenti,
                                                                 std::optional<bool> pagataVista) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const QString percorso = _documento(uid, id, inArchivio).path();
    co_return co_await _salvaAccontiSu(Platform::store(), percorso, acconti, totale, precedenti, pagataVista);
}

QCoro::Task<QList<Acconto>> ScadenzarioService::_salvaAccontiSu(DocumentStore store, QString percorso,
                                                                QList<Acconto> acconti, double totale,
                                                                std::optional<QList<Acconto>> precedenti,
                                                                std::optional<bool> pagataVista)
{
    const DocumentReference ref = store.doc(percorso);
    auto esito = std::make_shared<QList<Acconto>>();
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref, acconti, totale, precedenti, pagataVista,
                                                               esito](Transaction tx) {
        return scriviAcconti(tx, ref, acconti, totale, precedenti, pagataVista, esito);
    };
    co_await store.runTransaction(std::move(corpo));
    co_return *esito;
}

Stream<std::optional<QVariantMap>> ScadenzarioService::watchDettaglio(QString id, bool inArchivio) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<std::optional<QVariantMap>>::value(std::nullopt);
    return _documento(*uid, id, inArchivio).snapshots().map([inArchivio](DocumentSnapshot d) {
        return _dettaglioDa(d, inArchivio);
    });
}

std::optional<QVariantMap> ScadenzarioService::_dettaglioDa(const DocumentSnapshot &d, bool inArchivio)
{
    if (!d.exists())
        return std::nullopt;
    if (!inArchivio) {
        const std::optional<ScadenzaFattura> s = ScadenzaFattura::fromEmessa(d.id(), d.dataUncached());
        return s ? std::optional<QVariantMap>(s->toDettaglioMap()) : std::nullopt;
    }
    const QVariantMap dati = d.dataUncached(FieldSelection::Timestamps::Utc);
    const ScadenzaFattura s = FatturaDoc::leggiEmessa(dati) ? ScadenzaFattura::fromEmessaImportata(d.id(), dati)
                                                            : ScadenzaFattura::fromPassiva(d.id(), dati);
    return s.toDettaglioMap();
}

QList<Acconto> ScadenzarioService::_applicaModifica(const QList<Acconto> &salvati, const QList<Acconto> &precedenti,
                                                    const QList<Acconto> &nuovi)
{
    // Payments are compared by value, as a multiset: two equal payments are
    // two payments.
    QList<Acconto> aggiunti = nuovi;
    QList<Acconto> tolti;
    for (const Acconto &p : precedenti) {
        const auto it =
            std::find_if(aggiunti.begin(), aggiunti.end(), [&p](const Acconto &a) { return a.stessoDi(p); });
        if (it != aggiunti.end())
            aggiunti.erase(it);
        else
            tolti << p;
    }
    QList<Acconto> out = salvati;
    for (const Acconto &t : tolti) {
        const auto it = std::find_if(out.begin(), out.end(), [&t](const Acconto &a) { return a.stessoDi(t); });
        if (it != out.end())
            out.erase(it); // already gone when another window removed it too
    }
    out << aggiunti;
    return out;
}
