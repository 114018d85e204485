#include "services/cruscotto/dashboard_figure_fonti.h"

#include "services/dati_utente.h"
#include "services/fatture/crediti_aperti.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fatture/scadenze_aperte.h"
#include "utils/log_categorie.h"

#include "models/valori.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/side_by_side.h"
#include "platform/spawn.h"
#include "platform/store/field_selection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// The dashboard's own threads, where its conversions start: they neither
// wait behind other work of the shared pool nor hold it up. Kept for the
// whole run. Two: an answer may come while the last one still converts.
QThreadPool &fontiPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// conv of every document, in blocks of rows, on one of the dashboard's
// threads with the program's helpers side by side (shared with the
// receivables model's conversions: together they take no more threads than
// the cores): fine gets the rows in the documents' order, on that thread. A
// document conv throws on is left out and logged under tag. Nothing is
// converted when voluto() no longer holds as the work starts.
template <typename T, typename F>
void fontiConverti(QList<DocumentSnapshot> docs, F conv, const char *tag, std::function<void(QList<T>)> fine,
                   std::function<bool()> voluto)
{
    fontiPool().start([docs = std::move(docs), conv, tag, fine = std::move(fine), voluto = std::move(voluto)] {
        if (!voluto())
            return;
        const qsizetype n = docs.size();
        const qsizetype blocchi =
            std::max<qsizetype>(1, (n + DashboardFonti::kRigheBlocco - 1) / DashboardFonti::kRigheBlocco);
        std::vector<QList<T>> parti(static_cast<size_t>(blocchi));
        // The whole list, reserved here: each block first faults in the
        // pages its rows will take in it, side by side, so that the rows
        // are only moved in at the end.
        QList<T> tutte;
        tutte.reserve(n);
        side_by_side::forEach(
            blocchi,
            [&](qsizetype b) {
                const qsizetype da = b * DashboardFonti::kRigheBlocco;
                const qsizetype a = std::min(n, da + DashboardFonti::kRigheBlocco);
                side_by_side::touchPages(tutte.data() + da, (a - da) * qsizetype(sizeof(T)));
                QList<T> &parte = parti[size_t(b)];
                parte.reserve(a - da);
                for (qsizetype i = da; i < a; ++i) {
                    const DocumentSnapshot &d = docs.at(i);
                    try {
                        if (std::optional<T> r = conv(d))
                            parte << std::move(*r);
                    } catch (const std::exception &e) {
                        qCWarning(lcCruscotto).noquote() << QStringLiteral("[%1] documento %2 ignorato: %3")
                                                                .arg(QLatin1String(tag), d.path(), errorText(e));
                    }
                }
            },
            nullptr, 1);
        for (QList<T> &p : parti)
            tutte.append(std::move(p));
        // The blocks' arrays go before the list is handed on, not with it.
        std::vector<QList<T>>().swap(parti);
        fine(std::move(tutte));
    });
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_dashboard_figure_fonti {
// One listener's side of a source: what its latest answer converts to
// reaches the listener, on the UI thread; answers overtaken meanwhile are
// dropped. Touched on the UI thread only.
template <typename T>
struct FontiUscita {
    std::shared_ptr<StreamSink<T>> sink;
    QObject *ascolti = new QObject; // owns the query subscriptions
    quint64 giro = 0;               // the latest answer
    bool inCorso = false;           // converting it
    bool vivo = true;
    bool finita = false; // the source ended: close once the latest is handed over
    // The latest answer and whether the listener still listens, for the
    // conversions' threads: a burst of writes queues an answer each, and
    // only the latest is worth converting.
    std::atomic<quint64> ultimo{0};
    std::atomic<bool> spento{false};

    explicit FontiUscita(std::shared_ptr<StreamSink<T>> s) : sink(std::move(s)) {}
    ~FontiUscita()
    {
        // The last owner may be a worker thread: the object goes on its own.
        if (ascolti)
            ascolti->deleteLater();
    }
    FontiUscita(const FontiUscita &) = delete;
    FontiUscita &operator=(const FontiUscita &) = delete;

    quint64 nuovo()
    {
        inCorso = true;
        ultimo.store(++giro);
        return giro;
    }
    // From any thread.
    bool ancoraVoluto(quint64 g) const { return !spento.load() && ultimo.load() == g; }
    // From any thread.
    static void consegna(const std::shared_ptr<FontiUscita> &st, quint64 g, T valore)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [st, g, valore = std::move(valore)]() mutable {
                if (!st->vivo || g != st->giro)
                    return;
                st->inCorso = false;
                st->sink->add(std::move(valore));
                if (st->finita)
                    st->chiudi();
            },
            Qt::QueuedConnection);
    }
    void errore(std::exception_ptr e)
    {
        if (!vivo)
            return;
        vivo = false;
        spento.store(true);
        sink->fail(e);
    }
    void fine()
    {
        finita = true;
        if (vivo && !inCorso)
            chiudi();
    }
    void chiudi()
    {
        vivo = false;
        spento.store(true);
        sink->close();
    }
    void ferma()
    {
        vivo = false;
        spento.store(true);
        // Later: this may run inside a callback of one of its subscriptions.
        if (ascolti)
            std::exchange(ascolti, nullptr)->deleteLater();
    }
};
} // namespace detail_dashboard_figure_fonti
using detail_dashboard_figure_fonti::FontiUscita;

namespace {

// The fields FatturaDoc::fromMap reads, alone: whatever else a record holds
// is stepped over, not decoded. Their date comes in UTC, which takes no
// lock: the dashboard never shows it.
const QStringList &campiFattura()
{
    static const QStringList c{QStringLiteral("data"),
                               QStringLiteral("imponibile"),
                               QStringLiteral("iva"),
                               QStringLiteral("importo"),
                               QStringLiteral("numero"),
                               QStringLiteral("emessa"),
                               QStringLiteral("controparteNome"),
                               QStringLiteral("contropartePiva"),
                               QStringLiteral("tipoDocumento")};
    return c;
}

FatturaDoc fatturaDashboard(const DocumentSnapshot &d)
{
    static const FieldSelection selezione(campiFattura(), FieldSelection::Timestamps::Utc);
    const FieldValues valori = d.fields(selezione);
    QVariantMap m;
    for (qsizetype i = 0; i < valori.size(); ++i)
        if (!valori::nullo(valori.at(i)))
            m.insert(campiFattura().at(i), valori.at(i));
    return FatturaDoc::fromMapComeLetta(d.id(), m);
}

// Listens to q for st: each answer converted by conv into rows of T on the
// dashboard's threads, and made there by fine (given the rows and how many
// documents the answer held) into what st hands on.
template <typename T, typename U, typename C, typename F>
void fontiAscolta(const std::shared_ptr<FontiUscita<U>> &st, const Query &q, C conv, const char *tag, F fine)
{
    q.snapshots().listen(
        st->ascolti,
        [st, conv, tag, fine](QuerySnapshot s) {
            if (!st->vivo)
                return;
            const quint64 g = st->nuovo();
            const int documenti = s.size();
            fontiConverti<T>(
                s.docs, conv, tag,
                [st, g, fine, documenti](QList<T> righe) {
                    FontiUscita<U>::consegna(st, g, fine(std::move(righe), documenti));
                },
                [st, g] { return st->ancoraVoluto(g); });
        },
        [st](std::exception_ptr e) { st->errore(e); }, [st] { st->fine(); });
}

// The view brought up to date (a store of an older version), then poi; a
// failure there fails st.
template <typename T>
QCoro::Task<void> fontiDopoLaVista(std::shared_ptr<FontiUscita<T>> st, QString uid, std::function<void()> poi)
{
    std::exception_ptr errore;
    try {
        co_await crediti_vista::assicura(uid);
    } catch (...) {
        errore = std::current_exception();
    }
    if (!st->vivo || !st->ascolti)
        co_return;
    if (errore) {
        st->errore(errore);
        co_return;
    }
    poi();
}

// A source of the receivables' view: for each listener, once the view is
// up to date, ascolta starts what hands on its values.
template <typename T>
Stream<T> fontiDellaVista(QString uid, QString tag,
                          std::function<void(const std::shared_ptr<FontiUscita<T>> &)> ascolta)
{
    return Stream<T>([uid, tag, ascolta](typename Stream<T>::Sink sink) -> std::function<void()> {
        auto st = std::make_shared<FontiUscita<T>>(sink);
        // Queued: nothing reaches the listener from inside listen().
        QMetaObject::invokeMethod(
            st->ascolti,
            [st, uid, tag, ascolta] {
                spawn(fontiDopoLaVista<T>(st, uid, [st, ascolta] { ascolta(st); }), lcCruscotto(), tag);
            },
            Qt::QueuedConnection);
        return [st] { st->ferma(); };
    });
}

// The open invoices, converted on the dashboard's threads and put in the
// merged list's order there.
void fontiApertiAscolta(const std::shared_ptr<FontiUscita<QList<ScadenzaFattura>>> &st, const Query &q)
{
    fontiAscolta<crediti_aperti::Riga>(
        st, q, [](const DocumentSnapshot &d) { return crediti_aperti::riga(d); }, "scadenzario",
        [](QList<crediti_aperti::Riga> righe, int) {
            // Their places sorted, not the rows: a row is large, and moved
            // once, into its place, in a list whose pages are faulted in
            // side by side first.
            std::vector<qsizetype> posti(static_cast<size_t>(righe.size()));
            std::iota(posti.begin(), posti.end(), qsizetype(0));
            std::stable_sort(posti.begin(), posti.end(), [&righe](qsizetype a, qsizetype b) {
                return crediti_aperti::prima(righe.at(a).posto, righe.at(b).posto);
            });
            QList<ScadenzaFattura> out;
            out.reserve(righe.size());
            side_by_side::touchPagesSideBySide(out.data(), righe.size() * qsizetype(sizeof(ScadenzaFattura)));
            for (const qsizetype i : posti)
                out << std::move(righe[i].scadenza);
            return out;
        });
}

// A page of the invoices by date, newest first: the store's order is the
// list's.
void fontiRecentiAscolta(const std::shared_ptr<FontiUscita<DashboardFonti::PaginaCrediti>> &st, const Query &q,
                         int quante)
{
    fontiAscolta<ScadenzaFattura>(
        st, q,
        [](const DocumentSnapshot &d) -> std::optional<ScadenzaFattura> {
            if (auto r = crediti_aperti::riga(d))
                return std::move(r->scadenza);
            return std::nullopt;
        },
        "scadenzario",
        [quante](QList<ScadenzaFattura> righe, int documenti) {
            return DashboardFonti::PaginaCrediti{std::move(righe), documenti >= quante};
        });
}

// The view's count of the settled ones.
void fontiSaldateAscolta(const std::shared_ptr<FontiUscita<int>> &st, const QString &uid)
{
    Platform::store()
        .doc(crediti_aperti::documentoConteggi(uid))
        .snapshots()
        .listen(
            st->ascolti,
            [st](DocumentSnapshot d) {
                if (st->vivo)
                    st->sink->add(int(d.get(QLatin1String(crediti_aperti::kCampoSaldate)).toLongLong()));
            },
            [st](std::exception_ptr e) { st->errore(e); }, [st] { st->fine(); });
}

// The counts of one kind of open invoices: a few small documents, read
// where they come.
void fontiScadenzeAscolta(const std::shared_ptr<FontiUscita<scadenze_aperte::Scadenze>> &st, const QString &collezione)
{
    Platform::store()
        .collection(collezione)
        .snapshots()
        .listen(
            st->ascolti,
            [st](QuerySnapshot s) {
                if (st->vivo)
                    st->sink->add(scadenze_aperte::leggi(s.docs));
            },
            [st](std::exception_ptr e) { st->errore(e); }, [st] { st->fine(); });
}

Stream<scadenze_aperte::Scadenze> fontiScadenze(QString (*collezione)(const QString &))
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<scadenze_aperte::Scadenze>::value({});
    const QString c = collezione(*uid);
    return fontiDellaVista<scadenze_aperte::Scadenze>(
        *uid, QStringLiteral("[fatture]"),
        [c](const std::shared_ptr<FontiUscita<scadenze_aperte::Scadenze>> &st) { fontiScadenzeAscolta(st, c); });
}

} // namespace

namespace DashboardFonti {

Stream<QList<FatturaDoc>> fattureAnno(int anno)
{
    using ListaFatture = QList<FatturaDoc>;
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<ListaFatture>::value({});
    // Local midnight of 1 January to that of the next: the index on `data`
    // reads the year alone.
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    const Query q = FattureService::fatture(*uid)
                        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                        .where(QStringLiteral("data"), FilterOp::Less, a)
                        .orderBy(QStringLiteral("data"), true);
    return Stream<ListaFatture>([q](Stream<ListaFatture>::Sink sink) -> std::function<void()> {
        auto st = std::make_shared<FontiUscita<ListaFatture>>(sink);
        fontiAscolta<FatturaDoc>(
            st, q,
            // Decoded for this call only: the live result stays in stored form.
            [](const DocumentSnapshot &d) { return std::optional<FatturaDoc>(fatturaDashboard(d)); }, "fatture",
            [](ListaFatture l, int) { return l; });
        return [st] { st->ferma(); };
    });
}

Stream<QList<ScadenzaFattura>> creditiAperti()
{
    using Lista = QList<ScadenzaFattura>;
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<Lista>::value({});
    const Query q = Platform::store()
                        .collection(crediti_aperti::collezione(*uid))
                        .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true);
    return fontiDellaVista<Lista>(*uid, QStringLiteral("[dashboard]"),
                                  [q](const std::shared_ptr<FontiUscita<Lista>> &st) { fontiApertiAscolta(st, q); });
}

Stream<PaginaCrediti> creditiRecenti(int quante)
{
    const auto uid = dati_utente::uid();
    if (!uid || quante <= 0)
        return Stream<PaginaCrediti>::value({});
    const Query q = Platform::store()
                        .collection(crediti_aperti::collezione(*uid))
                        .orderBy(QLatin1String(crediti_aperti::kCampoOrdine))
                        .limit(quante);
    return fontiDellaVista<PaginaCrediti>(
        *uid, QStringLiteral("[fatture]"),
        [q, quante](const std::shared_ptr<FontiUscita<PaginaCrediti>> &st) { fontiRecentiAscolta(st, q, quante); });
}

Stream<int> creditiSaldati()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<int>::value(0);
    const QString u = *uid;
    return fontiDellaVista<int>(u, QStringLiteral("[scadenzario]"),
                                [u](const std::shared_ptr<FontiUscita<int>> &st) { fontiSaldateAscolta(st, u); });
}

Stream<scadenze_aperte::Scadenze> scadenzeEmesse()
{
    return fontiScadenze(&scadenze_aperte::collezioneEmesse);
}

Stream<scadenze_aperte::Scadenze> scadenzePassive()
{
    return fontiScadenze(&scadenze_aperte::collezionePassive);
}

} // namespace DashboardFonti
