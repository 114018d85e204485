#include "services/cruscotto/dashboard_figure_fonti.h"

#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"

#include "models/valori.h"

#include "platform/error.h"
#include "platform/side_by_side.h"
#include "platform/store/field_selection.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {


// The dashboard's own threads: its conversions neither wait behind other
// work of the shared pool nor hold it up. Kept for the whole run. Half the
// cores: more would take the cores the receivables model converts on
// meanwhile, with the UI thread waiting for it.
QThreadPool &fontiPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return p;
    }();
    return *pool;
}

// conv of every document, in blocks of rows run side by side; fine gets
// the rows in the documents' order, on the thread of the block that ends
// last. A document conv throws on is left out and logged under tag.
template <typename T, typename F>
void fontiConverti(QList<DocumentSnapshot> docs, F conv, const char *tag, std::function<void(QList<T>)> fine)
{
    struct Lavoro {
        QList<DocumentSnapshot> docs;
        std::vector<QList<T>> parti;
        std::atomic<int> resta{0};
        std::function<void(QList<T>)> fine;
        // The whole list, reserved here: each block first faults in the
        // pages its rows will take in it, side by side, so that the last
        // block to end only moves them in.
        QList<T> tutte;
    };
    const qsizetype n = docs.size();
    const int blocchi = int(std::max<qsizetype>(1, (n + DashboardFonti::kRigheBlocco - 1) / DashboardFonti::kRigheBlocco));
    auto l = std::make_shared<Lavoro>();
    l->docs = std::move(docs);
    l->parti.resize(size_t(blocchi));
    l->resta = blocchi;
    l->fine = std::move(fine);
    l->tutte.reserve(n);
    for (int b = 0; b < blocchi; ++b) {
        fontiPool().start([l, b, n, conv, tag] {
            QList<T> &parte = l->parti[size_t(b)];
            const qsizetype da = qsizetype(b) * DashboardFonti::kRigheBlocco;
            const qsizetype a = std::min(n, da + DashboardFonti::kRigheBlocco);
            side_by_side::touchPages(l->tutte.data() + da, (a - da) * qsizetype(sizeof(T)));
            parte.reserve(a - da);
            for (qsizetype i = da; i < a; ++i) {
                const DocumentSnapshot &d = l->docs.at(i);
                try {
                    if (std::optional<T> r = conv(d))
                        parte << std::move(*r);
                } catch (const std::exception &e) {
                    qWarning().noquote()
                        << QStringLiteral("[%1] documento %2 ignorato: %3").arg(QLatin1String(tag), d.path(), errorText(e));
                }
            }
            if (l->resta.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            QList<T> tutte = std::move(l->tutte);
            for (QList<T> &p : l->parti)
                tutte.append(std::move(p));
            l->fine(std::move(tutte));
        });
    }
}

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
        return ++giro;
    }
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
        sink->close();
    }
    void ferma()
    {
        vivo = false;
        // Later: this may run inside a callback of one of its subscriptions.
        if (ascolti)
            std::exchange(ascolti, nullptr)->deleteLater();
    }
};

// The fields FatturaDoc::fromMap reads, alone: whatever else a record holds
// is stepped over, not decoded. Their date comes in UTC, which takes no
// lock: the dashboard never shows it.
const QStringList &campiFattura()
{
    static const QStringList c{QStringLiteral("data"),           QStringLiteral("imponibile"),
                               QStringLiteral("iva"),            QStringLiteral("importo"),
                               QStringLiteral("numero"),         QStringLiteral("emessa"),
                               QStringLiteral("controparteNome"), QStringLiteral("contropartePiva"),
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
    const Query q = FattureService::_fatture(*uid)
                        .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                        .where(QStringLiteral("data"), FilterOp::Less, a)
                        .orderBy(QStringLiteral("data"), true);
    return Stream<ListaFatture>([q](Stream<ListaFatture>::Sink sink) -> std::function<void()> {
        auto st = std::make_shared<FontiUscita<ListaFatture>>(sink);
        q.snapshots().listen(
            st->ascolti,
            [st](QuerySnapshot s) {
                if (!st->vivo)
                    return;
                const quint64 g = st->nuovo();
                fontiConverti<FatturaDoc>(
                    s.docs,
                    // Decoded for this call only: the live result stays in stored form.
                    [](const DocumentSnapshot &d) { return std::optional<FatturaDoc>(fatturaDashboard(d)); },
                    "fatture", [st, g](ListaFatture l) { FontiUscita<ListaFatture>::consegna(st, g, std::move(l)); });
            },
            [st](std::exception_ptr e) { st->errore(e); }, [st] { st->fine(); });
        return [st] { st->ferma(); };
    });
}

Stream<QList<ScadenzaFattura>> creditiAperti()
{
    // The receivables' shared model: the lists opened from here find it read.
    // The open rows are copied out; erasing from the shared list would copy
    // every row first.
    return ScadenzarioService::instance().watchEmesse().map([](const QList<ScadenzaFattura> &l) {
        QList<ScadenzaFattura> aperti;
        for (const ScadenzaFattura &s : l)
            if (!s.saldata())
                aperti << s;
        return aperti;
    });
}

} // namespace DashboardFonti
