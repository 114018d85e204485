// The home dashboard with 20,000 archive invoices, 2,000 incoming payments
// and 200 F24 forms of the year in the store: the time from opening the
// screen until every source has answered and the first frame shows the hero's
// figures and the overdue card's count; and the store queries of the same
// rows (the year's invoices, payments and forms) as the base of the ratio
// (x_query). Goal: first frame in under 300 ms. Also the figures alone over
// the lists in memory. Peak memory as VmHWM.
#include "bench_support.h"
#include "auth/local_auth_engine.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"

#include "clock.h"
#include "models/profilo_fiscale.h"
#include "screens/cruscotto/dashboard_screen.h"
#include "services/cruscotto/dashboard_figure.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fisco/rates_config.h"
#include "services/tasse/calendario_scadenze.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_navigator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

constexpr int kBenchDashFatture = 20000;
constexpr int kBenchDashIncassi = 2000;
constexpr int kBenchDashF24 = 200;

QVariantMap fatturaDash(QRandomGenerator &rng, int n, const QDateTime &data, int anno)
{
    const double imponibile = 50 + rng.bounded(300000) / 100.0;
    QVariantMap m{{QStringLiteral("numero"), QStringLiteral("%1/%2").arg(n + 1).arg(anno)},
                  {QStringLiteral("data"), data},
                  {QStringLiteral("imponibile"), imponibile},
                  {QStringLiteral("iva"), 0.0},
                  {QStringLiteral("importo"), imponibile},
                  {QStringLiteral("emessa"), n % 5 != 0},
                  {QStringLiteral("controparteNome"), QStringLiteral("Cliente %1").arg(n % 300)},
                  {QStringLiteral("pagata"), n % 3 == 0}};
    // Most with a due date a month on; a few without one.
    if (n % 50 != 0)
        m.insert(QStringLiteral("scadenza"), data.addDays(30));
    return m;
}

struct AmbienteDashboard {
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    std::shared_ptr<LocalStoreEngine> engine;
    std::shared_ptr<DocumentStore> store;
    QString uid;
    int anno = 0;

    static AmbienteDashboard &get()
    {
        static AmbienteDashboard a;
        return a;
    }

    AmbienteDashboard()
    {
        LocalAuthOptions o;
        o.dataDir = dir.path();
        o.hashCost = QStringLiteral("min");
        o.serveLinks = false;
        o.linkPort = 0;
        auth = std::make_shared<LocalAuthEngine>(o);
        uid = bench::attendi(auth->createUserWithEmailAndPassword(QStringLiteral("bench@vantoro.it"),
                                                               QStringLiteral("password-bench")))
                  .user.uid;
        engine = LocalStoreEngine::open(dir.path() + QStringLiteral("/data"));
        const QString id = uid;
        engine->setIdentity([id] { return id; });
        store = std::make_shared<DocumentStore>(engine);
        Platform::setAuth(auth);
        Platform::setStore(store);

        anno = Clock::instance().today().year();
        QRandomGenerator rng(20261215u);
        const QDateTime inizio(QDate(anno, 1, 1), QTime(9, 0));
        {
            auto batch = store->batch();
            batch.set(store->doc(QStringLiteral("users/%1").arg(uid)), ProfiloFiscale().toMap());
            bench::attendi(batch.commit());
        }
        const auto fatture = store->collection(QStringLiteral("users/%1/fatture").arg(uid));
        for (int b = 0; b < kBenchDashFatture / 500; ++b) {
            auto batch = store->batch();
            for (int i = 0; i < 500; ++i) {
                const int n = b * 500 + i;
                batch.set(fatture.doc(QStringLiteral("f%1").arg(n, 6, 10, QLatin1Char('0'))),
                          fatturaDash(rng, n, inizio.addSecs(qint64(n) * 1500), anno));
            }
            bench::attendi(batch.commit());
        }
        const auto incassi = store->collection(QStringLiteral("users/%1/incassi").arg(uid));
        for (int b = 0; b < kBenchDashIncassi / 250; ++b) {
            auto batch = store->batch();
            for (int i = 0; i < 250; ++i) {
                const int n = b * 250 + i;
                batch.set(incassi.doc(QStringLiteral("i%1").arg(n, 5, 10, QLatin1Char('0'))),
                          {{QStringLiteral("importo"), 20 + rng.bounded(200000) / 100.0},
                           {QStringLiteral("data"), inizio.addSecs(qint64(n) * 15000)},
                           {QStringLiteral("numeroFattura"), QStringLiteral("%1/%2").arg(n * 7 + 1).arg(anno)}});
            }
            bench::attendi(batch.commit());
        }
        const auto f24 = store->collection(QStringLiteral("users/%1/f24").arg(uid));
        {
            auto batch = store->batch();
            for (int i = 0; i < kBenchDashF24; ++i) {
                const double totale = 100 + rng.bounded(300000) / 100.0;
                batch.set(f24.doc(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'))),
                          {{QStringLiteral("data"), inizio.addSecs(qint64(i) * 150000)},
                           {QStringLiteral("totale"), totale},
                           {QStringLiteral("tributi"),
                            QVariantList{QVariantMap{{QStringLiteral("codice"), QStringLiteral("1792")},
                                                     {QStringLiteral("sezione"), QStringLiteral("Erario")},
                                                     {QStringLiteral("anno"), QString::number(anno)},
                                                     {QStringLiteral("importo"), totale}}}},
                           {QStringLiteral("pagato"), i % 10 != 0}});
            }
            bench::attendi(batch.commit());
        }
        // The first query on a field builds its index: a store in use has it.
        bench::attendi(interrogazioni());
    }

    // The same rows read straight from the store.
    QCoro::Task<int> interrogazioni() const
    {
        const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
        const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
        int n = 0;
        for (const char *c : {"fatture", "incassi", "f24"}) {
            const auto snap = co_await store->collection(QStringLiteral("users/%1/%2").arg(uid, QLatin1String(c)))
                                  .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                                  .where(QStringLiteral("data"), FilterOp::Less, a)
                                  .orderBy(QStringLiteral("data"), true)
                                  .get();
            n += int(snap.docs.size());
        }
        co_return n;
    }
};

double interrogazioneDashMs()
{
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(bench::attendi(AmbienteDashboard::get().interrogazioni()));
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_DashboardPrimoFotogramma(benchmark::State &state)
{
    AmbienteDashboard::get();
    double base = 0;
    double schermata = 0;
    int giri = 0;
    for (auto _ : state) {
        QWidget finestra;
        finestra.resize(1280, 860);
        auto *l = new QVBoxLayout(&finestra);
        l->setContentsMargins(0, 0, 0, 0);
        auto *nav = new VtNavigator;
        l->addWidget(nav);
        finestra.show();
        QElapsedTimer t;
        t.start();
        auto *schermo = new DashboardScreen;
        nav->setRoot(schermo);
        // Every source answered, the hero drawn on them, the overdue count shown.
        const auto pronto = [schermo] {
            return schermo->completo() && schermo->scadute() > 0 && schermo->dati().ricaviForfettario > 0 &&
                   schermo->findChild<_HeroSalvadanaio *>() && !schermo->dati().f24Anno.isEmpty();
        };
        while (!pronto() && t.elapsed() < 60000)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finestra.repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        schermata += ms;
        state.PauseTiming();
        if (!pronto())
            state.SkipWithError("dashboard incompleta");
        base += interrogazioneDashMs();
        ++giri;
        state.ResumeTiming();
    }
    const double baseMs = base / std::max(1, giri);
    state.counters["query_ms"] = baseMs;
    state.counters["x_query"] = base > 0 ? schermata / base : 0;
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_DashboardPrimoFotogramma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The figures alone over the lists in memory: revenue, costs and source, the
// flat-rate revenue, the estimate with its calendar, the hero and the
// count of receivables without due date.
void BM_FigureDashboard(benchmark::State &state)
{
    AmbienteDashboard &a = AmbienteDashboard::get();
    QRandomGenerator rng(7u);
    const QDateTime inizio(QDate(a.anno, 1, 1), QTime(9, 0));
    QList<FatturaDoc> fatture;
    QList<ScadenzaFattura> emesse;
    for (int i = 0; i < kBenchDashFatture; ++i) {
        const QVariantMap m = fatturaDash(rng, i, inizio.addSecs(qint64(i) * 1500), a.anno);
        fatture << FatturaDoc::fromMap(QString::number(i), m);
        emesse << ScadenzaFattura::_daArchivio(QString::number(i), m, FonteScadenza::emessa);
    }
    QList<Incasso> incassi;
    for (int i = 0; i < kBenchDashIncassi; ++i) {
        Incasso x;
        x.importo = 20 + rng.bounded(200000) / 100.0;
        x.data = inizio.addSecs(qint64(i) * 15000);
        x.dataNota = true;
        x.numeroFattura = QStringLiteral("%1/%2").arg(i * 7 + 1).arg(a.anno);
        incassi << x;
    }
    QList<F24Pagamento> f24;
    for (int i = 0; i < kBenchDashF24; ++i) {
        F24Pagamento p;
        p.data = inizio.addSecs(qint64(i) * 150000);
        p.totale = 100 + rng.bounded(300000) / 100.0;
        p.pagato = i % 10 != 0;
        f24 << p;
    }
    const QDateTime adesso = Clock::instance().now();
    const RatesConfig &rates = RatesService::instance().config();
    for (auto _ : state) {
        const RicaviCostiAnno rc = ricaviCostiAnno({}, fatture, a.anno);
        const double r = FattureService::ricaviForfettario(incassi, fatture, a.anno);
        const auto f = DashboardFigure::figureForfettario(ProfiloFiscale(), r, rates, adesso);
        const auto h = DashboardFigure::figureHero(f.esito.totale, f.calendario, f.ricaviAttesi, f.quota, 0, f24, adesso);
        benchmark::DoNotOptimize(rc.ricavi + h.residuo + DashboardFigure::contaDaCompletare(emesse));
    }
}
BENCHMARK(BM_FigureDashboard)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InterrogazioneDashboardBase(benchmark::State &state)
{
    AmbienteDashboard::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::attendi(AmbienteDashboard::get().interrogazioni()));
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_InterrogazioneDashboardBase)->Unit(benchmark::kMillisecond)->Iterations(5);

// The two live queries over the archive alone (the year's records for the
// revenue, the receivables for the two receivable cards): most of the first
// frame.
template <typename T>
void misuraFlussoDash(benchmark::State &state, const std::function<Stream<T>()> &flusso)
{
    AmbienteDashboard::get();
    for (auto _ : state) {
        QObject contesto;
        bool arrivato = false;
        const StreamSubscription sub = flusso().listen(&contesto, [&arrivato](T) { arrivato = true; });
        while (!arrivato)
            QCoreApplication::processEvents();
    }
}

void BM_FlussoFattureAnno(benchmark::State &state)
{
    misuraFlussoDash<QList<FatturaDoc>>(
        state, [] { return FattureService::instance().watchAnno(AmbienteDashboard::get().anno); });
}
BENCHMARK(BM_FlussoFattureAnno)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FlussoEmesse(benchmark::State &state)
{
    misuraFlussoDash<QList<ScadenzaFattura>>(state, [] { return ScadenzarioService::instance().watchEmesse(); });
}
BENCHMARK(BM_FlussoEmesse)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    VtTheme::installa();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Platform::reset();
    return 0;
}

