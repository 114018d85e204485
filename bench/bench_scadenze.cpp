// The tax deadlines screen with 200 F24 forms and 2,000 incoming payments of
// the year in the store: the time from opening the screen until every list
// has arrived and the page is drawn, and the time of the store queries of
// the same rows (the forms and the payments) as the base of the ratio
// (x_query). Goal: first full page in under 300 ms. Also the computation
// alone over the lists in memory. Peak memory as VmHWM.
#include "bench_support.h"
#include "auth/local_auth_engine.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"

#include "clock.h"
#include "screens/tasse/scadenze_screen.h"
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

constexpr int kBenchF24 = 200;
constexpr int kBenchIncassi = 2000;

QVariantMap formaF24(QRandomGenerator &rng, const QDateTime &data, bool pagato)
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    const double a = 100 + rng.bounded(300000) / 100.0;
    const double b = 50 + rng.bounded(100000) / 100.0;
    const QVariantList tributi{
        QVariantMap{{s("codice"), s("1792")}, {s("descrizione"), QVariant::fromValue(nullptr)}, {s("sezione"), s("Erario")},
                    {s("anno"), QString::number(data.date().year())}, {s("importo"), a}},
        QVariantMap{{s("codice"), s("CXX")}, {s("descrizione"), QVariant::fromValue(nullptr)}, {s("sezione"), s("INPS")},
                    {s("anno"), QString::number(data.date().year())}, {s("importo"), b}},
    };
    return {{s("data"), data},
            {s("totale"), a + b},
            {s("tributi"), tributi},
            {s("pagato"), pagato},
            {s("scadenza"), pagato ? QVariant::fromValue(nullptr) : QVariant(data)}};
}

struct AmbienteScadenze {
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    std::shared_ptr<LocalStoreEngine> engine;
    std::shared_ptr<DocumentStore> store;
    QString uid;
    int anno = 0;

    static AmbienteScadenze &get()
    {
        static AmbienteScadenze a;
        return a;
    }

    AmbienteScadenze()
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
        QRandomGenerator rng(20260620u);
        const auto f24 = store->collection(QStringLiteral("users/%1/f24").arg(uid));
        const auto incassi = store->collection(QStringLiteral("users/%1/incassi").arg(uid));
        const QDateTime inizio(QDate(anno, 1, 1), QTime(9, 0));
        {
            auto batch = store->batch();
            for (int i = 0; i < kBenchF24; ++i)
                batch.set(f24.doc(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'))),
                          formaF24(rng, inizio.addSecs(qint64(i) * 157000), i % 10 != 0));
            bench::attendi(batch.commit());
        }
        for (int b = 0; b < kBenchIncassi / 250; ++b) {
            auto batch = store->batch();
            for (int i = 0; i < 250; ++i) {
                const int n = b * 250 + i;
                batch.set(incassi.doc(QStringLiteral("i%1").arg(n, 5, 10, QLatin1Char('0'))),
                          {{QStringLiteral("importo"), 20 + rng.bounded(200000) / 100.0},
                           {QStringLiteral("data"), inizio.addSecs(qint64(n) * 15700)},
                           {QStringLiteral("numeroFattura"), QStringLiteral("%1/%2").arg(n + 1).arg(anno)}});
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
        const auto f24 = co_await store->collection(QStringLiteral("users/%1/f24").arg(uid))
                             .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                             .where(QStringLiteral("data"), FilterOp::Less, a)
                             .orderBy(QStringLiteral("data"), true)
                             .get();
        const auto incassi = co_await store->collection(QStringLiteral("users/%1/incassi").arg(uid))
                                 .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                                 .where(QStringLiteral("data"), FilterOp::Less, a)
                                 .orderBy(QStringLiteral("data"), true)
                                 .get();
        co_return int(f24.docs.size() + incassi.docs.size());
    }
};

double interrogazioneScadenzeMs()
{
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(bench::attendi(AmbienteScadenze::get().interrogazioni()));
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_ScadenzePrimaPagina(benchmark::State &state)
{
    AmbienteScadenze::get();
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
        auto *schermo = new ScadenzeScreen;
        nav->setRoot(schermo);
        // Every list arrived, and the page rebuilt on them.
        while ((!schermo->completo() || schermo->calendario().pagati.size() < kBenchF24 * 9 / 10) && t.elapsed() < 60000)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finestra.repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        schermata += ms;
        state.PauseTiming();
        if (!schermo->completo())
            state.SkipWithError("liste incomplete");
        base += interrogazioneScadenzeMs();
        ++giri;
        state.ResumeTiming();
    }
    const double baseMs = base / std::max(1, giri);
    state.counters["query_ms"] = baseMs;
    state.counters["x_query"] = base > 0 ? schermata / base : 0;
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_ScadenzePrimaPagina)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The computation alone (calendar, coverage, totals, summary) over the lists.
void BM_CalcoloScadenze(benchmark::State &state)
{
    AmbienteScadenze &a = AmbienteScadenze::get();
    FontiScadenze fonti;
    QRandomGenerator rng(7u);
    const QDateTime inizio(QDate(a.anno, 1, 1), QTime(9, 0));
    for (int i = 0; i < kBenchIncassi; ++i) {
        Incasso x;
        x.importo = 20 + rng.bounded(200000) / 100.0;
        x.data = inizio.addSecs(qint64(i) * 15700);
        x.dataNota = true;
        fonti.incassi << x;
    }
    for (int i = 0; i < kBenchF24; ++i)
        fonti.f24Anno << F24Pagamento::fromMap(QString::number(i), formaF24(rng, inizio.addSecs(qint64(i) * 157000), true));
    const QDateTime adesso = Clock::instance().now();
    for (auto _ : state) {
        const CalendarioScadenze c = calcolaCalendario(fonti, a.anno, adesso, RatesService::instance().config());
        benchmark::DoNotOptimize(c.riepilogo().totalePagato);
    }
}
BENCHMARK(BM_CalcoloScadenze)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InterrogazioneScadenzeBase(benchmark::State &state)
{
    AmbienteScadenze::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::attendi(AmbienteScadenze::get().interrogazioni()));
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_InterrogazioneScadenzeBase)->Unit(benchmark::kMillisecond)->Iterations(5);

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
