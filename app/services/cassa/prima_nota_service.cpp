#include "services/cassa/prima_nota_service.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "models/valori.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/prima_nota_fatture.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/dati_utente.h"
#include "services/fatture/movimenti_fattura.h"
#include "services/fatture/scadenzario_service.h"
#include "services/tasse/f24_service.h"
#include "utils/log_categorie.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "services/fatture/fatture_service.h"
#include "utils/istanti_locali.h"

#include <QByteArray>
#include <QCoro/QCoroFuture>
#include <QDate>
#include <QDebug>
#include <QFuture>
#include <QLocale>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTime>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr double kPrimaNotaTolleranza = 0.005;

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_prima_nota_service {
// The reads of one load, joined: done when all have answered or at the
// first failure.
struct PrimaNotaGiunta {
    int mancanti = 0;
    std::exception_ptr errore;
    bool finito = false;
    std::coroutine_handle<> attesa;

    void chiudi()
    {
        if (finito)
            return;
        finito = true;
        if (auto h = std::exchange(attesa, {}))
            h.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the state alive.
struct PrimaNotaAttesaGiunta {
    PrimaNotaGiunta *g;
    bool await_ready() const noexcept { return g->finito; }
    void await_suspend(std::coroutine_handle<> h) noexcept { g->attesa = h; }
    void await_resume() const noexcept {}
};
} // namespace detail_prima_nota_service
using detail_prima_nota_service::PrimaNotaAttesaGiunta;
using detail_prima_nota_service::PrimaNotaGiunta;

namespace {

// One read of the load, within ms of the clock, handed to metti.
template <typename T>
QCoro::Task<void> primaNotaLettura(QCoro::Task<T> lettura, std::shared_ptr<PrimaNotaGiunta> g,
                                   std::function<void(T)> metti, qint64 ms, QString cosa)
{
    std::exception_ptr errore;
    try {
        T valore = co_await withTimeout(std::move(lettura), ms, cosa);
        metti(std::move(valore));
    } catch (...) {
        errore = std::current_exception();
    }
    if (g->finito)
        co_return;
    if (errore) {
        g->errore = errore;
        g->chiudi();
    } else if (--g->mancanti == 0) {
        g->chiudi();
    }
}

// The stored movements of the query; one that cannot be read fails the load.
QCoro::Task<QList<MovimentoPrimaNota>> primaNotaManuali(Query query)
{
    const QuerySnapshot snap = co_await query.get();
    QList<MovimentoPrimaNota> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs)
        out << MovimentoPrimaNota::fromDoc(d);
    co_return out;
}

// The first answer of a query, as a listener gets it.
QCoro::Task<QuerySnapshot> primaNotaPrimaRisposta(Query query)
{
    QuerySnapshot snap = co_await firstOf(query.snapshots());
    co_return snap;
}

void primaNotaAvviso(const DocumentSnapshot &d, const std::exception &e)
{
    qCWarning(lcCassa).noquote()
        << QStringLiteral("[prima nota] documento %1 ignorato: %2").arg(d.path(), errorText(e));
}

// The year's payments (a timestamp in the year, the query's answer),
// newest first, as the year's own query gives them: one row each.
QList<Incasso> primaNotaIncassiAnno(const QuerySnapshot &snap)
{
    QList<Incasso> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs) {
        try {
            out << Incasso::fromMap(d.id(), d.dataUncached());
        } catch (const std::exception &e) {
            primaNotaAvviso(d, e);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Incasso &x, const Incasso &y) { return x.data > y.data; });
    return out;
}

// Of the payments whose number is text (the query's answer), those naming
// one of the numbers: the only ones that can settle one of the year's
// invoices. The others are not decoded.
QList<Incasso> primaNotaIncassiCheNominano(const QuerySnapshot &snap, const QSet<QString> &numeri)
{
    QList<Incasso> out;
    if (numeri.isEmpty())
        return out;
    for (const DocumentSnapshot &d : snap.docs) {
        if (!numeri.contains(d.get(QStringLiteral("numeroFattura")).toString().trimmed()))
            continue;
        try {
            out << Incasso::fromMap(d.id(), d.dataUncached());
        } catch (const std::exception &e) {
            primaNotaAvviso(d, e);
        }
    }
    return out;
}

// A query's answer, read once.
QCoro::Task<QuerySnapshot> primaNotaLeggi(Query query)
{
    QuerySnapshot snap = co_await query.get();
    co_return snap;
}

// Rows of the journal's view of a source, the view made current first:
// as a listener gets them, or read once.
QCoro::Task<QuerySnapshot> primaNotaVista(QString uid, prima_nota_vista::Fonte fonte, Query query, bool ascolta)
{
    co_await prima_nota_vista::assicura(uid, fonte);
    if (ascolta) {
        QuerySnapshot snap = co_await primaNotaPrimaRisposta(query);
        co_return snap;
    }
    QuerySnapshot snap = co_await query.get();
    co_return snap;
}

// Rows converted per block of work on the journal's threads.
constexpr qsizetype kPrimaNotaRigheBlocco = 5000;

// The journal's own threads: its conversions neither wait behind other
// work of the shared pool nor hold it up. Kept for the whole run.
QThreadPool &primaNotaFili()
{
    static QThreadPool *fili = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *fili;
}

template <typename T>
QFuture<T> primaNotaAvvia(std::function<T()> lavoro)
{
    auto promessa = std::make_shared<QPromise<T>>();
    QFuture<T> futuro = promessa->future();
    promessa->start();
    primaNotaFili().start([promessa, lavoro = std::move(lavoro)] {
        try {
            promessa->addResult(lavoro());
        } catch (...) {
            promessa->setException(std::current_exception());
        }
        promessa->finish();
    });
    return futuro;
}

// lavoro on the journal's threads, its result (or what it throws) back here.
template <typename T>
QCoro::Task<T> primaNotaInDisparte(std::function<T()> lavoro)
{
    QFuture<T> futuro = primaNotaAvvia<T>(std::move(lavoro));
    T valore = co_await futuro;
    co_return valore;
}

// blocco over [0, n) in blocks run side by side; the results in order.
template <typename T>
QCoro::Task<QList<T>> primaNotaABlocchi(qsizetype n, std::function<QList<T>(qsizetype, qsizetype)> blocco)
{
    QList<QFuture<QList<T>>> futuri;
    for (qsizetype da = 0; da < n; da += kPrimaNotaRigheBlocco) {
        const qsizetype a = std::min(n, da + kPrimaNotaRigheBlocco);
        futuri.append(primaNotaAvvia<QList<T>>([blocco, da, a] { return blocco(da, a); }));
    }
    QList<T> out;
    out.reserve(n);
    for (qsizetype i = 0; i < futuri.size(); ++i) {
        QList<T> parte = co_await futuri[i];
        // The future keeps a copy of its result: dropped first, the rows
        // move into out rather than being copied one by one on this thread.
        futuri[i] = QFuture<QList<T>>();
        out.append(std::move(parte));
    }
    co_return out;
}

// [1 January da 00:00, 1 January a 00:00), local time.
Query primaNotaAnni(const Query &q, int da, int a)
{
    return q.where(QStringLiteral("data"), FilterOp::GreaterOrEqual, QDateTime(QDate(da, 1, 1), QTime(0, 0)))
        .where(QStringLiteral("data"), FilterOp::Less, QDateTime(QDate(a, 1, 1), QTime(0, 0)));
}

QCoro::Task<QList<F24Pagamento>> primaNotaF24(int anno)
{
    QList<F24Pagamento> lista = co_await firstOf(F24Service::instance().watchAnno(anno));
    co_return lista;
}

QCoro::Task<DocumentSnapshot> primaNotaLeggiSaldi(DocumentReference ref)
{
    DocumentSnapshot doc = co_await ref.get();
    co_return doc;
}

// The export's date column: the file's own form, kept apart from the text
// the screens show.
QString primaNotaDataCsv(const QDateTime &d)
{
    return ore_locali::giorno(d).toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace

PrimaNotaService &PrimaNotaService::instance()
{
    static PrimaNotaService s;
    return s;
}

CollectionReference PrimaNotaService::_movimenti(const QString &uid)
{
    return Platform::store().collection(
        QStringLiteral("%1/%2/%3").arg(dati_utente::collezioneUtenti(), uid, collezione()));
}

DocumentReference PrimaNotaService::_documentoSaldi(const QString &uid)
{
    return Platform::store().doc(QStringLiteral("users/%1/meta/prima_nota_saldi").arg(uid));
}

// ---------------------------------------------------------------- loading

// Not local to the coroutine below: its frame holds them, and a frame built
// in a unity batch may not hold a type without linkage.
namespace detail_prima_nota_service {
struct Letto {
    FontiPrimaNota fonti;
    QuerySnapshot incassiAnno;
    QuerySnapshot nominano; // the payments whose number is text
    QuerySnapshot registro;
    QuerySnapshot archivio;
    QList<QuerySnapshot> chiaviRegistro;
    QList<QuerySnapshot> chiaviArchivio;
};
struct Sintesi {
    std::shared_ptr<const prima_nota_fatture::Pagate> pagate;
    QList<int> anni;
    std::shared_ptr<const prima_nota_fatture::Cerca> cerca;
};
} // namespace detail_prima_nota_service

QCoro::Task<QList<MovimentoPrimaNota>> PrimaNotaService::carica(int anno) const
{
    using prima_nota_vista::Chiave;
    using prima_nota_vista::Fonte;
    using prima_nota_vista::Pagata;
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<MovimentoPrimaNota>();
    const Query manuali = primaNotaAnni(_movimenti(*uid), anno, anno + 1).orderBy(QStringLiteral("data"), false);
    const CollectionReference incassi = IncassiService::incassi(*uid);
    const DocumentStore &store = Platform::store();

    // What the load reads, each source once: the year's movements, payments
    // and F24 forms, the payments that name an invoice, the received
    // invoices, and of the issued ones those paid in the year (rows of the
    // journal's view of the register and of the archive).
    using detail_prima_nota_service::Letto;
    auto letto = std::make_shared<Letto>();
    const qint64 ms = kAttesaLetturaMs;
    {
        auto g = std::make_shared<PrimaNotaGiunta>();
        g->mancanti = 6;
        // All six start now and run together.
        primaNotaLettura<QList<MovimentoPrimaNota>>(
            primaNotaManuali(manuali), g, [letto](QList<MovimentoPrimaNota> v) { letto->fonti.manuali = std::move(v); },
            ms, QStringLiteral("movimenti della prima nota"));
        primaNotaLettura<QuerySnapshot>(
            primaNotaPrimaRisposta(primaNotaAnni(incassi, anno, anno + 1)), g,
            [letto](QuerySnapshot v) { letto->incassiAnno = std::move(v); }, ms, IncassiService::collezione());
        primaNotaLettura<QuerySnapshot>(
            primaNotaLeggi(
                incassi.where(QStringLiteral("numeroFattura"), FilterOp::Greater, QString(QLatin1String("")))),
            g, [letto](QuerySnapshot v) { letto->nominano = std::move(v); }, ms, IncassiService::collezione());
        using Vista = std::function<void(Fonte, QuerySnapshot Letto::*, const QString &)>;
        const Vista vista = [&](Fonte fonte, QuerySnapshot Letto::*dove, const QString &cosa) {
            primaNotaLettura<QuerySnapshot>(
                primaNotaVista(
                    *uid, fonte,
                    primaNotaAnni(store.collection(prima_nota_vista::collezionePagamenti(*uid, fonte)), anno, anno + 1),
                    true),
                g, [letto, dove](QuerySnapshot v) { (*letto).*dove = std::move(v); }, ms, cosa);
        };
        vista(Fonte::registro, &Letto::registro, QStringLiteral("fatture emesse"));
        vista(Fonte::archivio, &Letto::archivio, FattureService::collezione());
        primaNotaLettura<QList<F24Pagamento>>(
            primaNotaF24(anno), g, [letto](QList<F24Pagamento> v) { letto->fonti.f24 = std::move(v); }, ms,
            QStringLiteral("F24"));
        PrimaNotaAttesaGiunta attesa{g.get()};
        co_await attesa;
        if (g->errore)
            std::rethrow_exception(g->errore);
    }

    // The documents paid in the year, read side by side on the journal's threads.
    const auto registro = std::make_shared<const QuerySnapshot>(std::move(letto->registro));
    const auto archivio = std::make_shared<const QuerySnapshot>(std::move(letto->archivio));
    letto->registro = {};
    letto->archivio = {};
    auto pagateRegistro = primaNotaABlocchi<Pagata>(registro->size(), [registro](qsizetype da, qsizetype a) {
        return prima_nota_fatture::leggiPagate(*registro, da, a, Fonte::registro);
    });
    auto pagateArchivio = primaNotaABlocchi<Pagata>(archivio->size(), [archivio](qsizetype da, qsizetype a) {
        return prima_nota_fatture::leggiPagate(*archivio, da, a, Fonte::archivio);
    });
    QList<Pagata> dalRegistro = co_await std::move(pagateRegistro);
    QList<Pagata> dallArchivio = co_await std::move(pagateArchivio);
    // Each once, and what their keys are sought by: off the UI thread too.
    using detail_prima_nota_service::Sintesi;
    std::function<Sintesi()> sintesi = [dalRegistro = std::move(dalRegistro),
                                        dallArchivio = std::move(dallArchivio)]() mutable {
        Sintesi out;
        out.pagate = std::make_shared<const prima_nota_fatture::Pagate>(
            prima_nota_fatture::pagate(std::move(dalRegistro), std::move(dallArchivio)));
        out.anni = prima_nota_fatture::anniChiavi(*out.pagate);
        out.cerca = std::make_shared<const prima_nota_fatture::Cerca>(prima_nota_fatture::cerca(*out.pagate));
        return out;
    };
    const Sintesi sintesiPagate = co_await primaNotaInDisparte<Sintesi>(std::move(sintesi));
    const auto pagate = sintesiPagate.pagate;

    // The receivables that share a key with one paid in the year: of its
    // invoice's year, read a run of years at a time.
    const QList<int> &anni = sintesiPagate.anni;
    QList<std::pair<int, int>> tratti;
    for (const int a : anni) {
        if (!tratti.isEmpty() && tratti.last().second == a)
            tratti.last().second = a + 1;
        else
            tratti.append({a, a + 1});
    }
    QList<Chiave> chiaviRegistro;
    QList<Chiave> chiaviArchivio;
    if (!tratti.isEmpty()) {
        letto->chiaviRegistro.resize(tratti.size());
        letto->chiaviArchivio.resize(tratti.size());
        auto g = std::make_shared<PrimaNotaGiunta>();
        g->mancanti = int(tratti.size()) * 2;
        for (qsizetype i = 0; i < tratti.size(); ++i) {
            const auto [da, a] = tratti.at(i);
            for (const Fonte fonte : {Fonte::registro, Fonte::archivio}) {
                QList<QuerySnapshot> Letto::*dove =
                    fonte == Fonte::registro ? &Letto::chiaviRegistro : &Letto::chiaviArchivio;
                primaNotaLettura<QuerySnapshot>(
                    primaNotaVista(
                        *uid, fonte,
                        primaNotaAnni(store.collection(prima_nota_vista::collezioneChiavi(*uid, fonte)), da, a), false),
                    g, [letto, dove, i](QuerySnapshot v) { ((*letto).*dove)[i] = std::move(v); }, ms,
                    fonte == Fonte::registro ? QStringLiteral("fatture emesse") : QStringLiteral("fatture"));
            }
        }
        PrimaNotaAttesaGiunta attesa{g.get()};
        co_await attesa;
        if (g->errore)
            std::rethrow_exception(g->errore);
        // Sifted side by side, each answer in blocks.
        const auto c = sintesiPagate.cerca;
        std::vector<QCoro::Task<QList<Chiave>>> compiti;
        QList<bool> delRegistro;
        for (const Fonte fonte : {Fonte::registro, Fonte::archivio}) {
            QList<QuerySnapshot> &risposte = fonte == Fonte::registro ? letto->chiaviRegistro : letto->chiaviArchivio;
            for (QuerySnapshot &r : risposte) {
                const auto righe = std::make_shared<const QuerySnapshot>(std::move(r));
                compiti.push_back(
                    primaNotaABlocchi<Chiave>(righe->size(), [righe, c, fonte](qsizetype da, qsizetype a) {
                        return prima_nota_fatture::chiaviCercate(*righe, da, a, fonte, *c);
                    }));
                delRegistro.append(fonte == Fonte::registro);
            }
            risposte.clear();
        }
        for (size_t i = 0; i < compiti.size(); ++i) {
            QList<Chiave> parte = co_await std::move(compiti[i]);
            (delRegistro.at(qsizetype(i)) ? chiaviRegistro : chiaviArchivio).append(std::move(parte));
        }
    }

    // The rest off the UI thread: the merge, the payments that settle an
    // invoice, the rows.
    const auto nominano = std::make_shared<const QuerySnapshot>(std::move(letto->nominano));
    const auto incassiAnno = std::make_shared<const QuerySnapshot>(std::move(letto->incassiAnno));
    letto->nominano = {};
    letto->incassiAnno = {};
    std::function<QList<MovimentoPrimaNota>()> componi = [anno, pagate, nominano, incassiAnno,
                                                          chiaviRegistro = std::move(chiaviRegistro),
                                                          chiaviArchivio = std::move(chiaviArchivio),
                                                          fonti = std::move(letto->fonti)]() mutable {
        prima_nota_fatture::FattureAnno fatture = prima_nota_fatture::unisci(*pagate, chiaviRegistro, chiaviArchivio);
        // The payments of any year that name one of the invoices: the invoices they settle.
        QSet<QString> numeri;
        for (const ScadenzaFattura &f : std::as_const(fatture.emesse))
            if (const QString n = f.numero.value_or(QString()).trimmed(); !n.isEmpty())
                numeri.insert(n);
        fonti.incassiAnno = primaNotaIncassiAnno(*incassiAnno);
        fonti.incassiTutti = primaNotaIncassiCheNominano(*nominano, numeri);
        fonti.emesse = std::move(fatture.emesse);
        fonti.noteCredito = std::move(fatture.noteCredito);
        fonti.passive = std::move(fatture.passive);
        return _componi(anno, fonti);
    };
    QList<MovimentoPrimaNota> righe = co_await primaNotaInDisparte<QList<MovimentoPrimaNota>>(std::move(componi));
    co_return righe;
}

QSet<std::pair<int, QString>> PrimaNotaService::_fattureCoperte(const QList<Incasso> &incassi)
{
    QSet<std::pair<int, QString>> out;
    for (const Incasso &i : incassi) {
        const QString numero = i.numeroFattura.value_or(QString()).trimmed();
        if (numero.isEmpty() || !i.dataNota)
            continue;
        out.insert({ore_locali::giorno(i.data).year(), numero});
    }
    return out;
}

QList<MovimentoPrimaNota> PrimaNotaService::_componi(int anno, const FontiPrimaNota &fonti)
{
    QList<MovimentoPrimaNota> righe = fonti.manuali;

    for (const Incasso &i : fonti.incassiAnno) {
        MovimentoPrimaNota m;
        m.id = QStringLiteral("inc_") + i.id;
        m.data = i.data;
        const QString descrizione = i.descrizione.value_or(QString()).trimmed();
        m.descrizione =
            descrizione.isEmpty() ? QStringLiteral("Incasso ") + etichetteFonte.value(i.fonte) : descrizione;
        m.importo = std::fabs(i.importo);
        m.entrata = i.importo >= 0;
        m.contoId = i.fonte == FonteIncasso::contanti ? QStringLiteral("cassa") : QString();
        m.origine = OrigineMovimento::incasso;
        m.riferimentoId = i.id;
        const QString numero = i.numeroFattura.value_or(QString()).trimmed();
        if (!numero.isEmpty())
            m.riferimento = QStringLiteral("Fattura n. ") + numero;
        righe << m;
    }

    // An issued invoice whose money a payment already counts, by the
    // invoice's own year and number: no. 12 of 2024 is not no. 12 of 2025.
    QSet<std::pair<int, QString>> coperte = _fattureCoperte(fonti.incassiTutti);
    coperte.unite(_fattureCoperte(fonti.incassiAnno));
    for (const ScadenzaFattura &f : fonti.emesse) {
        const QString numero = f.numero.value_or(QString()).trimmed();
        if (!numero.isEmpty() && coperte.contains({ore_locali::giorno(f.data).year(), numero}))
            continue;
        righe << movimenti_fattura::righe(f, true);
    }
    for (const ScadenzaFattura &f : fonti.noteCredito)
        righe << movimenti_fattura::righe(f, true);
    for (const ScadenzaFattura &f : fonti.passive)
        righe << movimenti_fattura::righe(f, false);

    for (const F24Pagamento &f : fonti.f24) {
        if (!f.pagato)
            continue;
        MovimentoPrimaNota m;
        m.id = QStringLiteral("f24_") + f.id;
        m.data = f.data;
        m.descrizione = QStringLiteral("F24 — imposte e contributi");
        m.importo = std::fabs(f.totale);
        m.entrata = false;
        m.origine = OrigineMovimento::f24;
        m.riferimentoId = f.id;
        m.riferimento = QStringLiteral("F24 del ") + DataItaliana::testoGiorno(f.data);
        righe << m;
    }

    righe.erase(std::remove_if(righe.begin(), righe.end(),
                               [anno](const MovimentoPrimaNota &m) {
                                   return !m.data.isValid() || ore_locali::giorno(m.data).year() != anno;
                               }),
                righe.end());
    std::stable_sort(righe.begin(), righe.end(),
                     [](const MovimentoPrimaNota &x, const MovimentoPrimaNota &y) { return x.data < y.data; });
    return righe;
}

// ------------------------------------------------------------ computations

SaldiConti PrimaNotaService::saldiPerConto(const QList<MovimentoPrimaNota> &movimenti)
{
    SaldiConti out;
    for (const MovimentoPrimaNota &m : movimenti)
        out.aggiungi(m.contoId, m.importoConSegno());
    return out;
}

QList<RigaPrimaNota> PrimaNotaService::conSaldo(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale)
{
    const QList<double> saldi = saldiProgressivi(movimenti, saldoIniziale);
    QList<RigaPrimaNota> out;
    out.reserve(movimenti.size());
    for (qsizetype i = 0; i < movimenti.size(); ++i)
        out << RigaPrimaNota{movimenti[i], saldi[i]};
    return out;
}

QList<double> PrimaNotaService::saldiProgressivi(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale)
{
    QList<double> out;
    out.reserve(movimenti.size());
    double saldo = saldoIniziale;
    for (const MovimentoPrimaNota &m : movimenti) {
        saldo += m.importoConSegno();
        out << saldo;
    }
    return out;
}

TotaliPrimaNota PrimaNotaService::totali(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale)
{
    TotaliPrimaNota t;
    t.saldoIniziale = saldoIniziale;
    for (const MovimentoPrimaNota &m : movimenti) {
        if (m.entrata)
            t.entrate += m.importo;
        else
            t.uscite += m.importo;
    }
    return t;
}

// ------------------------------------------------------------ opening balances

SaldiConti PrimaNotaService::_saldiDaMappa(const QVariantMap &m)
{
    SaldiConti out;
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        const QString chiave = it.key() == kChiaveNonAttribuito ? QString() : it.key();
        out.insert(chiave, valori::numero(it.value()) ? it.value().toDouble() : 0.0);
    }
    return out;
}

QVariantMap PrimaNotaService::_mappaDaSaldi(const SaldiConti &s)
{
    QVariantMap out;
    for (const auto &[chiave, valore] : s.voci())
        out.insert(chiave.isEmpty() ? kChiaveNonAttribuito : chiave, valore);
    return out;
}

QCoro::Task<std::optional<SaldiConti>> PrimaNotaService::saldiApertura(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot doc = co_await withTimeout(primaNotaLeggiSaldi(_documentoSaldi(*uid)), kAttesaLetturaMs,
                                                      QStringLiteral("saldi iniziali"));
    if (!doc.exists())
        co_return std::nullopt;
    const QVariant v = doc.data().value(QString::number(anno));
    if (!valori::mappa(v))
        co_return std::nullopt;
    co_return _saldiDaMappa(v.toMap());
}

QCoro::Task<SaldiConti> PrimaNotaService::aperturaProposta(int anno) const
{
    const std::optional<SaldiConti> precedente = co_await saldiApertura(anno - 1);
    const QList<MovimentoPrimaNota> movimenti = co_await carica(anno - 1);
    const SaldiConti m = saldiPerConto(movimenti);
    SaldiConti out = precedente.value_or(SaldiConti());
    for (const auto &[chiave, valore] : m.voci())
        out.aggiungi(chiave, valore);
    co_return out;
}

QCoro::Task<void> PrimaNotaService::salvaSaldiApertura(int anno, SaldiConti saldi) const
{
    const QString uid = dati_utente::uidPerScrivere();
    // A deep merge: the account ids are keys of the year's map (literal,
    // dots included), never field paths.
    const QVariantMap dati{{QString::number(anno), _mappaDaSaldi(saldi)},
                           {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}};
    co_await _documentoSaldi(uid).set(dati, SetOptions::mergeAll());
}

// ------------------------------------------------------------ manual movements

QCoro::Task<void> PrimaNotaService::aggiungi(MovimentoPrimaNota movimento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await _movimenti(uid).add(movimento.toMap());
}

QCoro::Task<void> PrimaNotaService::aggiorna(QString id, MovimentoPrimaNota movimento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_movimenti(uid), id).update(movimento.toUpdateMap());
}

QCoro::Task<void> PrimaNotaService::elimina(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_movimenti(uid), id).remove();
}

// ------------------------------------------------------------------ CSV

QString PrimaNotaService::_numeroCsv(double valore)
{
    double v = arrotondaCentesimi(valore);
    if (std::fabs(v) < kPrimaNotaTolleranza)
        v = 0; // never "-0,00"
    return QString::number(v, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString PrimaNotaService::_testoCsv(const QString &testo)
{
    QString t = testo;
    // A spreadsheet runs a cell that starts like a formula: keep it text.
    if (!t.isEmpty()) {
        const QChar c = t.front();
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
            c == QLatin1Char('\t') || c == QLatin1Char('\r'))
            t.prepend(QLatin1Char('\''));
    }
    t.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString PrimaNotaService::csv(const QList<RigaPrimaNota> &righe,
                              const std::function<QString(const QString &)> &nomeConto)
{
    QString out = QStringLiteral("Data;Descrizione;Conto;Origine;Riferimento;Entrata;Uscita;Saldo\n");
    for (const RigaPrimaNota &r : righe) {
        const MovimentoPrimaNota &m = r.movimento;
        const QStringList campi{_testoCsv(primaNotaDataCsv(m.data)),
                                _testoCsv(m.descrizione),
                                _testoCsv(nomeConto(m.contoId)),
                                _testoCsv(m.origineEtichetta()),
                                _testoCsv(m.riferimento.value_or(QString())),
                                m.entrata ? _numeroCsv(m.importo) : QString(),
                                m.entrata ? QString() : _numeroCsv(m.importo),
                                _numeroCsv(r.saldo)};
        out += campi.join(QLatin1Char(';'));
        out += QLatin1Char('\n');
    }
    return out;
}

QString PrimaNotaService::nomeFileCsv(int anno)
{
    return QStringLiteral("prima_nota_%1.csv").arg(anno);
}

QByteArray PrimaNotaService::byteCsv(const QString &testo)
{
    return QByteArray("\xEF\xBB\xBF") + testo.toUtf8();
}
