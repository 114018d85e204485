// The home dashboard on a store in use for ten years (N issued invoices,
// --fatture=N, 20,000 by default: the register with its archive mirror and
// older ones in the archive alone; N/10 received, N/4 payments, 100 F24 forms
// of the year, 2,000 journal rows, 400 customers): the time from opening the
// screen until every source has answered and the first frame shows the
// hero's figures and the overdue card's count; and the store queries of the
// same rows (the year's invoices, payments and forms) as the base of the
// ratio (x_query). Goals: first frame in under 300 ms (1 s with
// --fatture=200000), wall time, median of the runs; no pass of the event
// loop of 100 ms or more; peak memory (VmHWM) under 150 MB (400 MB). Over a
// goal the benchmark fails. Also the figures alone over the lists in memory,
// and each large source alone: the services' streams and the dashboard's own.
#include "bench_support.h"
#include "platform.h"

#include "clock.h"
#include "models/cliente_anagrafica.h"
#include "models/profilo_fiscale.h"
#include "screens/cruscotto/dashboard_screen.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/cruscotto/dashboard_figure.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/crediti_aperti.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fisco/rates_config.h"
#include "services/tasse/calendario_scadenze.h"
#include "theme/vantoro_theme.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QRandomGenerator>

namespace {

// The archive invoices of the year (--fatture=N).
int kBenchDashFatture = 20000;
constexpr int kBenchDashIncassi = 2000;
constexpr int kBenchDashF24 = 200;
// The F24 forms of the store.
constexpr int kBenchDashF24Store = 100;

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

// Seconds between two invoices of the figures in memory: all within the year.
qint64 passoDash()
{
    return 30000000 / kBenchDashFatture;
}

// The invoice a payment settles: a number of the year.
QString numeroIncassoDash(int n, int anno)
{
    return QStringLiteral("%1/%2").arg(n * 7 + 1).arg(anno);
}

struct AmbienteDashboard : bench::StoreUtente {
    int anno = 0;

    static AmbienteDashboard &get()
    {
        static AmbienteDashboard a;
        return a;
    }

    // A store in use for ten years: N issued invoices (seven in ten in the
    // register with their archive mirror, the rest in the archive alone), N/10
    // received, N/4 payments, 100 F24 forms of the year, 2,000 journal rows
    // and 400 customers.
    AmbienteDashboard()
    {
        anno = Clock::instance().today().year();
        QRandomGenerator rng(20261215u);
        const QString base = QStringLiteral("users/") + uid;
        {
            auto batch = store->batch();
            batch.set(store->doc(base), ProfiloFiscale().toMap());
            bench::attendi(batch.commit());
        }
        const int registro = kBenchDashFatture * 7 / 10;
        const int archivio = kBenchDashFatture - registro;
        const auto quando = [this](int n) { return giornoDieciAnni(anno, n); };
        seminaEmesseDieciAnni(rng, registro, anno);
        semina(archivio + kBenchDashFatture / 10, 500, [&](WriteBatch &batch, int n) {
            QVariantMap r = bench::specchioArchivio(bench::registroEmessa(rng, registro + n, quando(n)));
            if (n >= archivio)
                r.insert(QStringLiteral("emessa"), false);
            r.insert(QStringLiteral("pagata"), n % 3 != 0);
            r.insert(QStringLiteral("scadenza"), quando(n).addDays(30));
            batch.set(store->doc(base + QStringLiteral("/fatture/a%1").arg(n, 6, 10, QLatin1Char('0'))), r);
        });
        segnaVistaCrediti();
        segnaVistePrimaNota();
        // The payments over the same ten years, each naming a register invoice.
        const int incassi = kBenchDashFatture / 4;
        seminaIncassi(rng, incassi, QDateTime(QDate(anno - 9, 1, 1), QTime(9, 0)), 315360000 / incassi,
                      [&quando](int i) {
                          const int n = i * 2;
                          return QStringLiteral("%1/%2").arg(n + 1).arg(quando(n).date().year());
                      });
        const QDateTime inizio(QDate(anno, 1, 1), QTime(9, 0));
        seminaF24(kBenchDashF24Store, [&](int i) {
            const double totale = 100 + rng.bounded(300000) / 100.0;
            return QVariantMap{{QStringLiteral("data"), inizio.addSecs(qint64(i) * 300000)},
                               {QStringLiteral("totale"), totale},
                               {QStringLiteral("tributi"),
                                QVariantList{QVariantMap{{QStringLiteral("codice"), QStringLiteral("1792")},
                                                         {QStringLiteral("sezione"), QStringLiteral("Erario")},
                                                         {QStringLiteral("anno"), QString::number(anno)},
                                                         {QStringLiteral("importo"), totale}}}},
                               {QStringLiteral("pagato"), i % 10 != 0}};
        });
        semina(2000, 500, [&](WriteBatch &batch, int n) {
            batch.set(store->doc(base + QStringLiteral("/prima_nota/p%1").arg(n, 5, 10, QLatin1Char('0'))),
                      {{QStringLiteral("importo"), 10 + n % 90},
                       {QStringLiteral("descrizione"), QStringLiteral("Spesa")},
                       {QStringLiteral("data"), quando(n)}});
        });
        semina(400, 400, [&](WriteBatch &batch, int n) {
            ClienteAnagrafica c;
            c.denominazione = QStringLiteral("Studio Bianchi %1 S.r.l.").arg(n);
            c.piva = QStringLiteral("0%1").arg(1234567000 + n, 10, 10, QLatin1Char('0'));
            c.comune = QStringLiteral("Milano");
            c.provincia = QStringLiteral("MI");
            batch.set(store->doc(base + QStringLiteral("/clienti_anagrafica/c%1").arg(n, 4, 10, QLatin1Char('0'))),
                      c.toMap());
        });
        // The first query on a field builds its index: a store in use has it.
        bench::attendi(interrogazioni());
    }

    // The same rows read straight from the store.
    QCoro::Task<int> interrogazioni() const
    {
        return righeAnno({QStringLiteral("fatture"), QStringLiteral("incassi"), QStringLiteral("f24")}, anno);
    }
};

double interrogazioneDashMs()
{
    return bench::millisecondiDi([] { return AmbienteDashboard::get().interrogazioni(); });
}

void BM_DashboardPrimoFotogramma(benchmark::State &state)
{
    AmbienteDashboard::get();
    bench::misuraPrimoFotogramma<DashboardScreen>(
        state, [] { return new DashboardScreen; },
        // Every source answered, the hero drawn on them, the overdue count shown.
        [](DashboardScreen *schermo) {
            return schermo->completo() && schermo->scadute() > 0 && schermo->dati().ricaviForfettario > 0 &&
                   schermo->findChild<HeroSalvadanaio *>() && !schermo->dati().f24Anno.isEmpty();
        },
        "dashboard incompleta", interrogazioneDashMs, bench::Rimandati::inclusi,
        bench::Obiettivi{kBenchDashFatture > 20000 ? 1000.0 : 300.0, 100, kBenchDashFatture > 20000 ? 400.0 : 150.0});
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
        const QVariantMap m = fatturaDash(rng, i, inizio.addSecs(qint64(i) * passoDash()), a.anno);
        fatture << FatturaDoc::fromMap(QString::number(i), m);
        emesse << ScadenzaFattura::_daArchivio(QString::number(i), m, FonteScadenza::emessa);
    }
    const QList<Incasso> incassi = bench::incassiInMemoria(rng, kBenchDashIncassi, inizio, 15000,
                                                           [&a](int i) { return numeroIncassoDash(i, a.anno); });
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
        const auto h =
            DashboardFigure::figureHero(f.esito.totale, f.calendario, f.ricaviAttesi, f.quota, 0, f24, adesso);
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
    bench::azzeraPicco();
    state.counters["floor_MB"] = bench::statusMb("VmRSS:");
    std::vector<double> tempi;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QObject contesto;
        bool arrivato = false;
        StreamSubscription sub = flusso().listen(&contesto, [&arrivato](T) { arrivato = true; });
        while (!arrivato)
            QCoreApplication::processEvents();
        tempi.push_back(double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        sub.cancel();
        // What the stopped listener leaves for later goes now, as the
        // program's event loop would take it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = bench::mediana(tempi);
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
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

// The dashboard's year records, converted away from the UI thread, and the
// open receivables as a list of their own (the dashboard's cards read
// watchEmesse's list in place, BM_FlussoEmesse).
void BM_FlussoFattureDashboard(benchmark::State &state)
{
    misuraFlussoDash<QList<FatturaDoc>>(state,
                                        [] { return DashboardFonti::fattureAnno(AmbienteDashboard::get().anno); });
}
BENCHMARK(BM_FlussoFattureDashboard)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FlussoCreditiAperti(benchmark::State &state)
{
    // Against the raw read of the same documents, in the same run.
    const AmbienteDashboard &a = AmbienteDashboard::get();
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(bench::millisecondiDi([&a]() -> QCoro::Task<int> {
            const QuerySnapshot s = co_await a.store->collection(crediti_aperti::collezione(a.uid))
                                        .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true)
                                        .get();
            co_return s.size();
        }));
    misuraFlussoDash<QList<ScadenzaFattura>>(state, [] { return DashboardFonti::creditiAperti(); });
    state.counters["grezza_ms"] = bench::mediana(grezze);
    state.counters["x_grezza"] = state.counters["median_ms"] / std::max(0.001, bench::mediana(grezze));
}
BENCHMARK(BM_FlussoCreditiAperti)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::eseguiSchermi(argc, argv, &kBenchDashFatture);
}
