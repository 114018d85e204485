// The tax deadlines screen with 200 F24 forms and 2,000 incoming payments of
// the year in the store, beside N invoices over ten years (--fatture=N,
// 20,000 unless told: 70% register entries with their archive mirror, and
// N/10 received invoices): the time from opening the screen until every list
// has arrived and the page is drawn, and the time of the store queries of
// the same rows (the forms and the payments) as the base of the ratio
// (x_query). Goals: first full page in under 300 ms (1 s at 200,000), wall
// time, median of the runs; no pass of the event loop longer than 100 ms
// (blocco_ms), the layouts left for later included; peak memory (VmHWM)
// under 150 MB (400 MB at 200,000). Over a goal the benchmark fails. Also
// the computation alone over the lists in memory.
#include "bench_support.h"
#include "platform.h"

#include "clock.h"
#include "screens/tasse/scadenze_screen.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/fisco/rates_config.h"
#include "services/tasse/calendario_scadenze.h"
#include "theme/vantoro_theme.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QRandomGenerator>

namespace {

constexpr int kBenchF24 = 200;
constexpr int kBenchIncassi = 2000;
int kBenchFatture = 20000;

QVariantMap formaF24(QRandomGenerator &rng, const QDateTime &data, bool pagato)
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    const double a = 100 + rng.bounded(300000) / 100.0;
    const double b = 50 + rng.bounded(100000) / 100.0;
    const QVariantList tributi{
        QVariantMap{{s("codice"), s("1792")},
                    {s("descrizione"), QVariant::fromValue(nullptr)},
                    {s("sezione"), s("Erario")},
                    {s("anno"), QString::number(data.date().year())},
                    {s("importo"), a}},
        QVariantMap{{s("codice"), s("CXX")},
                    {s("descrizione"), QVariant::fromValue(nullptr)},
                    {s("sezione"), s("INPS")},
                    {s("anno"), QString::number(data.date().year())},
                    {s("importo"), b}},
    };
    return {{s("data"), data},
            {s("totale"), a + b},
            {s("tributi"), tributi},
            {s("pagato"), pagato},
            {s("scadenza"), pagato ? QVariant::fromValue(nullptr) : QVariant(data)}};
}

// The invoice a payment settles: a number of the year.
QString numeroIncassoScadenze(int n, int anno)
{
    return QStringLiteral("%1/%2").arg(n + 1).arg(anno);
}

struct AmbienteScadenze : bench::StoreUtente {
    int anno = 0;

    static AmbienteScadenze &get()
    {
        static AmbienteScadenze a;
        return a;
    }

    AmbienteScadenze()
    {
        anno = Clock::instance().today().year();
        QRandomGenerator rng(20260620u);
        const QDateTime inizio(QDate(anno, 1, 1), QTime(9, 0));
        seminaF24(kBenchF24, [&](int i) { return formaF24(rng, inizio.addSecs(qint64(i) * 157000), i % 10 != 0); });
        seminaIncassi(rng, kBenchIncassi, inizio, 15700, [this](int n) { return numeroIncassoScadenze(n, anno); });
        // The invoices of ten years, issued and received.
        const QString base = QStringLiteral("users/") + uid;
        const int emesse = kBenchFatture * 7 / 10;
        const auto quando = [this](int n) { return giornoDieciAnni(anno, n); };
        seminaEmesseDieciAnni(rng, emesse, anno);
        semina(kBenchFatture / 10, 500, [&](WriteBatch &batch, int n) {
            QVariantMap r = bench::specchioArchivio(bench::registroEmessa(rng, n, quando(n)));
            r.insert(QStringLiteral("emessa"), false);
            r.insert(QStringLiteral("pagata"), n % 3 != 0);
            batch.set(store->doc(base + QStringLiteral("/fatture/r%1").arg(n, 6, 10, QLatin1Char('0'))), r);
        });
        segnaVistaCrediti();
        segnaVistePrimaNota();
        // The first query on a field builds its index: a store in use has it.
        bench::attendi(interrogazioni());
    }

    // The same rows read straight from the store.
    QCoro::Task<int> interrogazioni() const
    {
        return righeAnno({QStringLiteral("f24"), QStringLiteral("incassi")}, anno);
    }
};

double interrogazioneScadenzeMs()
{
    return bench::millisecondiDi([] { return AmbienteScadenze::get().interrogazioni(); });
}

void BM_ScadenzePrimaPagina(benchmark::State &state)
{
    AmbienteScadenze::get();
    bench::misuraPrimoFotogramma<ScadenzeScreen>(
        state, [] { return new ScadenzeScreen; },
        // Every list arrived, and the page rebuilt on them and shown.
        [](ScadenzeScreen *schermo) {
            return schermo->completo() && schermo->aggiornata() &&
                   schermo->calendario().pagati.size() >= kBenchF24 * 9 / 10;
        },
        "liste incomplete", interrogazioneScadenzeMs, bench::Rimandati::inclusi,
        // Never more than 100 ms at once on the UI thread.
        bench::Obiettivi{kBenchFatture > 20000 ? 1000.0 : 300.0, 100, kBenchFatture > 20000 ? 400.0 : 150.0});
}
BENCHMARK(BM_ScadenzePrimaPagina)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The computation alone (calendar, coverage, totals, summary) over the lists.
void BM_CalcoloScadenze(benchmark::State &state)
{
    AmbienteScadenze &a = AmbienteScadenze::get();
    FontiScadenze fonti;
    QRandomGenerator rng(7u);
    const QDateTime inizio(QDate(a.anno, 1, 1), QTime(9, 0));
    fonti.incassi = bench::incassiInMemoria(rng, kBenchIncassi, inizio, 15700);
    for (int i = 0; i < kBenchF24; ++i)
        fonti.f24Anno << F24Pagamento::fromMap(QString::number(i),
                                               formaF24(rng, inizio.addSecs(qint64(i) * 157000), true));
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
    return bench::eseguiSchermi(argc, argv, &kBenchFatture);
}
