#include "services/cruscotto/dashboard_figure_fonti.h"

#include "services/dati_utente.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"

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

using Lista = QList<ScadenzaFattura>;
using DashboardFonti::VoceCredito;

// The dashboard's own threads: its conversions neither wait behind other
// work of the shared pool nor hold it up. Kept for the whole run.
QThreadPool &fontiPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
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
    };
    const qsizetype n = docs.size();
    const int blocchi = int(std::max<qsizetype>(1, (n + DashboardFonti::kRigheBlocco - 1) / DashboardFonti::kRigheBlocco));
    auto l = std::make_shared<Lavoro>();
    l->docs = std::move(docs);
    l->parti.resize(size_t(blocchi));
    l->resta = blocchi;
    l->fine = std::move(fine);
    for (int b = 0; b < blocchi; ++b) {
        fontiPool().start([l, b, n, conv, tag] {
            QList<T> &parte = l->parti[size_t(b)];
            const qsizetype da = qsizetype(b) * DashboardFonti::kRigheBlocco;
            const qsizetype a = std::min(n, da + DashboardFonti::kRigheBlocco);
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
            QList<T> tutte;
            tutte.reserve(n);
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

// ---- receivables

struct FontiCrediti : FontiUscita<Lista>, std::enable_shared_from_this<FontiCrediti> {
    using FontiUscita<Lista>::FontiUscita;
    std::optional<QuerySnapshot> registro;
    std::optional<QuerySnapshot> archivio;
    int aperte = 2; // sources not ended

    void converti();
};

// The two sources' rows, converted each on its own, merged once both are.
struct FontiCreditiCoppia {
    QList<VoceCredito> registro;
    QList<VoceCredito> archivio;
    std::atomic<int> resta{2};
};

std::optional<VoceCredito> fontiVoceRegistro(const DocumentSnapshot &d)
{
    const std::optional<ScadenzaFattura> s = crediti_vista::rigaRegistro(d);
    return s ? std::optional<VoceCredito>(DashboardFonti::_voce(*s)) : std::nullopt;
}

std::optional<VoceCredito> fontiVoceArchivio(const DocumentSnapshot &d)
{
    const std::optional<ScadenzaFattura> s = ScadenzarioService::_rigaArchivioEmessa(d);
    return s ? std::optional<VoceCredito>(DashboardFonti::_voce(*s)) : std::nullopt;
}

void FontiCrediti::converti()
{
    if (!vivo || !registro || !archivio)
        return;
    const quint64 g = nuovo();
    const std::shared_ptr<FontiUscita<Lista>> self = std::static_pointer_cast<FontiUscita<Lista>>(shared_from_this());
    auto coppia = std::make_shared<FontiCreditiCoppia>();
    const auto unisci = [self, g, coppia] {
        FontiUscita<Lista>::consegna(self, g,
                                      DashboardFonti::_aperti(std::move(coppia->archivio), std::move(coppia->registro)));
    };
    fontiConverti<VoceCredito>(registro->docs, &fontiVoceRegistro, "scadenzario",
                               [coppia, unisci](QList<VoceCredito> righe) {
                                   coppia->registro = std::move(righe);
                                   if (coppia->resta.fetch_sub(1, std::memory_order_acq_rel) == 1)
                                       unisci();
                               });
    fontiConverti<VoceCredito>(archivio->docs, &fontiVoceArchivio, "scadenzario",
                               [coppia, unisci](QList<VoceCredito> righe) {
                                   coppia->archivio = std::move(righe);
                                   if (coppia->resta.fetch_sub(1, std::memory_order_acq_rel) == 1)
                                       unisci();
                               });
}

// The same two queries as the receivables' list: the register's view rows
// by invoice date, the archive's whole.
QCoro::Task<void> fontiCreditiAvvia(std::shared_ptr<FontiCrediti> st, QString uid)
{
    try {
        // A store without the view (or with an older one) gets it first.
        co_await crediti_vista::assicura(uid);
    } catch (...) {
        st->errore(std::current_exception());
        co_return;
    }
    if (!st->vivo || !st->ascolti)
        co_return;
    const DocumentStore &store = Platform::store();
    const Query registro = store.collection(crediti_vista::collezioneRegistro(uid)).orderBy(QStringLiteral("data"), true);
    const Query archivio = store.collection(crediti_vista::collezioneArchivio(uid));
    const auto fine = [st] {
        if (--st->aperte == 0)
            st->fine();
    };
    const auto errore = [st](std::exception_ptr e) { st->errore(e); };
    registro.snapshots().listen(
        st->ascolti,
        [st](QuerySnapshot s) {
            st->registro = std::move(s);
            st->converti();
        },
        errore, fine);
    archivio.snapshots().listen(
        st->ascolti,
        [st](QuerySnapshot s) {
            st->archivio = std::move(s);
            st->converti();
        },
        errore, fine);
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
                    [](const DocumentSnapshot &d) { return std::optional<FatturaDoc>(FatturaDoc::fromMap(d.id(), d.dataUncached())); },
                    "fatture", [st, g](ListaFatture l) { FontiUscita<ListaFatture>::consegna(st, g, std::move(l)); });
            },
            [st](std::exception_ptr e) { st->errore(e); }, [st] { st->fine(); });
        return [st] { st->ferma(); };
    });
}

Stream<QList<ScadenzaFattura>> creditiAperti()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<Lista>::value({});
    const QString u = *uid;
    return Stream<Lista>([u](Stream<Lista>::Sink sink) -> std::function<void()> {
        auto st = std::make_shared<FontiCrediti>(sink);
        spawn(fontiCreditiAvvia(st, u), QStringLiteral("[dashboard]"));
        return [st] { st->ferma(); };
    });
}

VoceCredito _voce(const ScadenzaFattura &s)
{
    VoceCredito v;
    v.chiave = ScadenzarioService::chiaveDedup(s);
    if (!s.saldata())
        v.aperta = s;
    return v;
}

QList<ScadenzaFattura> _aperti(QList<VoceCredito> archivio, QList<VoceCredito> registro)
{
    // As the receivables' merge: insertion-ordered by key, the register,
    // added last, winning.
    QHash<QString, qsizetype> posto;
    posto.reserve(archivio.size() + registro.size());
    QList<VoceCredito *> vincenti;
    vincenti.reserve(archivio.size() + registro.size());
    qsizetype aperte = 0;
    const auto metti = [&](VoceCredito &v) {
        aperte += v.aperta ? 1 : 0;
        const auto it = posto.constFind(v.chiave);
        if (it != posto.constEnd()) {
            aperte -= vincenti[*it]->aperta ? 1 : 0;
            vincenti[*it] = &v;
            return;
        }
        posto.insert(v.chiave, vincenti.size());
        vincenti << &v;
    };
    for (VoceCredito &v : archivio)
        metti(v);
    for (VoceCredito &v : registro)
        metti(v);
    QList<ScadenzaFattura> out;
    out.reserve(aperte);
    for (VoceCredito *v : std::as_const(vincenti))
        if (v->aperta)
            out << std::move(*v->aperta);
    return out;
}

} // namespace DashboardFonti
