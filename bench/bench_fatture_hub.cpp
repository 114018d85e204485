// The invoice pages on a store of 20,000 invoices (14,000 entries of the
// register of issued invoices with their payload, 6,000 archive records of
// which 4,000 received): how long the invoices hub and the issued and
// received invoices' lists take from being built to showing their first
// rows, with the longest the window's thread was held meanwhile (blocco_ms,
// a 4 ms heartbeat; goal under 100 ms at both sizes), against the raw
// store queries of the same rows (x_store). Wall time, median of the runs:
// the store reads on a thread of its own. Goals: under 300 ms and 150 MB at
// peak (VmHWM); with --fatture=200000 (140,000 register entries, 60,000
// archive records), first rows under 1 s and 400 MB. A whole rebuild of
// the receivables view never holds the window's thread 100 ms, within the
// same peak. Over a goal the benchmark fails. The hub reads the open
// invoices' counts by due date, not the invoices; BM_ContaScadenze makes those counts anew, as an older store
// gets them once.
#include "bench_support.h"
#include "clock.h"

#include "screens/fatture/fatture_hub_screen.h"
#include "screens/fatture/lista_documenti_view.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/fatture/crediti_aperti.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenze_aperte.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_navigator.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

namespace {

int kRegistro = 14000;
int kArchivio = 6000;

using bench::statusMb;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QVariantMap registro(QRandomGenerator &rng, int n)
{
    const int anno = 2017 + n % 10;
    const QDateTime data(QDate(anno, 1, 1).addDays(rng.bounded(365)), QTime(10, 0));
    const double imponibile = 50 + rng.bounded(500000) / 100.0;
    QVariantList righe;
    for (int r = 0; r < 4; ++r)
        righe.append(
            QVariantMap{{QStringLiteral("descrizione"), QStringLiteral("Consulenza professionale n. %1").arg(r + 1)},
                        {QStringLiteral("quantita"), 1},
                        {QStringLiteral("prezzoUnitario"), imponibile / 4},
                        {QStringLiteral("aliquota"), 22.0}});
    const QVariantMap pagamento{
        {QStringLiteral("modalita"), QStringLiteral("MP05")},
        {QStringLiteral("rate"), QVariantList{QVariantMap{{QStringLiteral("scadenza"), data.addDays(30)},
                                                          {QStringLiteral("importo"), imponibile * 1.22}}}}};
    const QString numero = QStringLiteral("%1/%2").arg(n).arg(anno);
    return {{QStringLiteral("numero"), numero},
            {QStringLiteral("data"), data},
            {QStringLiteral("clienteNome"), QStringLiteral("Cliente %1 S.r.l.").arg(rng.bounded(400))},
            {QStringLiteral("imponibile"), imponibile},
            {QStringLiteral("imposta"), imponibile * 0.22},
            {QStringLiteral("totale"), std::round(imponibile * 122) / 100},
            {QStringLiteral("tipoDocumento"), n % 50 == 0 ? QStringLiteral("TD04") : QStringLiteral("TD01")},
            {QStringLiteral("sdiStatus"), QStringLiteral("consegnata")},
            {QStringLiteral("pagata"), rng.bounded(3) == 0},
            {QStringLiteral("payload"), QVariantMap{{QStringLiteral("numero"), numero},
                                                    {QStringLiteral("righe"), righe},
                                                    {QStringLiteral("pagamento"), pagamento}}},
            {QStringLiteral("createdAt"), data.addSecs(60)}};
}

QVariantMap archivio(QRandomGenerator &rng, int n)
{
    const bool emessa = n % 3 == 0;
    const QDateTime data(QDate(2017 + n % 10, 1, 1).addDays(rng.bounded(365)), QTime(9, 0));
    const double importo = 20 + rng.bounded(100000) / 100.0;
    return {{QStringLiteral("data"), data},
            {QStringLiteral("imponibile"), importo / 1.22},
            {QStringLiteral("iva"), importo - importo / 1.22},
            {QStringLiteral("importo"), importo},
            {QStringLiteral("numero"), QStringLiteral("A-%1").arg(n)},
            {QStringLiteral("emessa"), emessa},
            {QStringLiteral("controparteNome"), QStringLiteral("Fornitore %1").arg(rng.bounded(200))},
            {QStringLiteral("scadenza"), data.addDays(60)},
            {QStringLiteral("createdAt"), data}};
}

struct Env : bench::StoreUtente {
    // Deleted before the application object (see main).
    QWidget *finestra = new QWidget;
    VtNavigator *nav = nullptr;

    static Env &get()
    {
        static Env env;
        return env;
    }

    Env()
    {
        QRandomGenerator rng(20260210u);
        const QString base = QStringLiteral("users/") + uid;
        semina(kRegistro, 500, [&](WriteBatch &batch, int n) {
            batch.set(store->doc(base + QStringLiteral("/fatture_emesse/f%1").arg(n, 6, 10, QLatin1Char('0'))),
                      registro(rng, n));
        });
        semina(kArchivio, 500, [&](WriteBatch &batch, int n) {
            batch.set(store->doc(base + QStringLiteral("/fatture/a%1").arg(n, 6, 10, QLatin1Char('0'))),
                      archivio(rng, n));
        });
        segnaVistaCrediti();
        finestra->resize(1280, 820);
        auto *l = new QVBoxLayout(finestra);
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(new QWidget);
        finestra->show();
        QCoreApplication::processEvents();
    }

    // The rows the hub asks of the store, read raw: the open invoices'
    // counts by due date of both kinds and this year's archive records.
    void queryHub()
    {
        const int anno = QDate::currentDate().year();
        bench::attendi(store->collection(scadenze_aperte::collezioneEmesse(uid)).get());
        bench::attendi(store->collection(scadenze_aperte::collezionePassive(uid)).get());
        bench::attendi(
            store->collection(QStringLiteral("users/") + uid + QStringLiteral("/fatture"))
                .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, QDateTime(QDate(anno, 1, 1), QTime(0, 0)))
                .where(QStringLiteral("data"), FilterOp::Less, QDateTime(QDate(anno + 1, 1, 1), QTime(0, 0)))
                .orderBy(QStringLiteral("data"), true)
                .get());
    }

    // The received records, read raw.
    void queryRicevute()
    {
        bench::attendi(store->collection(QStringLiteral("users/") + uid + QStringLiteral("/fatture"))
                           .whereEqualTo(QStringLiteral("emessa"), false)
                           .get());
    }

    // The issued list's first page, read raw.
    void queryEmesse()
    {
        bench::attendi(store->collection(crediti_aperti::collezione(uid))
                           .orderBy(QLatin1String(crediti_aperti::kCampoOrdine))
                           .limit(ListaDocumentiView::kPrimeRighe)
                           .get());
    }
};

// The goals of a page's first rows: 300 ms and 150 MB, or 1 s and 400 MB
// with 200,000 invoices.
bench::Obiettivi obiettiviPrimeRighe()
{
    const bool grande = kRegistro + kArchivio > 20000;
    return bench::Obiettivi{grande ? 1000.0 : 300.0, 0, grande ? 400.0 : 150.0};
}

// The median wall time of the state's runs of compito.
double medianaMuro(benchmark::State &state, const std::function<QCoro::Task<void>()> &compito)
{
    std::vector<double> muri;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bench::attendi(compito());
        muri.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return bench::mediana(muri);
}

// Runs the event loop until fatto() holds; the processor and wall time taken.
template <typename F>
std::pair<double, double> finoA(F fatto)
{
    QElapsedTimer orologio;
    orologio.start();
    const double inizio = cpuMs();
    while (!fatto())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return {cpuMs() - inizio, double(orologio.nsecsElapsed()) / 1e6};
}

void misura(benchmark::State &state, void (Env::*grezze)(), std::function<QWidget *()> costruisci,
            std::function<bool(QWidget *)> pronto)
{
    Env &env = Env::get();
    std::vector<double> basi;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        (env.*grezze)();
        basi.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double baseMs = bench::mediana(basi);
    bench::azzeraPicco();
    state.counters["floor_MB"] = statusMb("VmRSS:");
    std::vector<double> muri;
    double cpu = 0;
    double blocco = 0;
    for (auto _ : state) {
        const double inizio = cpuMs();
        QElapsedTimer orologio;
        bench::Battito battito;
        orologio.start();
        QWidget *pagina = costruisci();
        env.nav->setRoot(pagina);
        finoA([&] { return pronto(pagina); });
        cpu += cpuMs() - inizio;
        muri.push_back(double(orologio.nsecsElapsed()) / 1e6);
        blocco = std::max(blocco, battito.bloccoMs());
        state.PauseTiming();
        env.nav->setRoot(new QWidget);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const double n = double(std::max<qint64>(1, state.iterations()));
    const double muro = bench::mediana(muri);
    const double picco = statusMb("VmHWM:");
    state.counters["cpu_ms"] = cpu / n;
    state.counters["wall_ms"] = muro;
    state.counters["store_ms"] = baseMs;
    state.counters["x_store"] = muro / baseMs;
    state.counters["peak_MB"] = picco;
    state.counters["blocco_ms"] = blocco;
    bench::Obiettivi o = obiettiviPrimeRighe();
    o.bloccoMs = 100;
    bench::verificaObiettivi(state, o, muro, blocco, picco);
}

void BM_HubPrimeRighe(benchmark::State &state)
{
    misura(
        state, &Env::queryHub, [] { return new FattureHubScreen; },
        [](QWidget *p) {
            auto *card = p->findChild<_ScadenzarioCard *>();
            return card && card->riepilogo().aperteIncassare > 0 && card->riepilogo().apertePagare > 0 &&
                   !p->findChildren<QWidget *>(QStringLiteral("hubRicevuta")).isEmpty();
        });
}

void BM_FattureEmessePrimeRighe(benchmark::State &state)
{
    misura(
        state, &Env::queryEmesse,
        [] {
            return Schermate::listaDocumenti({QStringLiteral("Fatture emesse"), QString(),
                                              Schermate::ElencoFatture::emesse, QStringLiteral("Nuova fattura"),
                                              QStringLiteral("add"), [] {}, QStringLiteral("Nessuna fattura emessa."),
                                              false});
        },
        [](QWidget *p) { return static_cast<ListaDocumentiView *>(p)->righeCostruite() > 0; });
}

// The received invoices' list: every received record converted, newest first.
void BM_FattureRicevutePrimeRighe(benchmark::State &state)
{
    misura(
        state, &Env::queryRicevute,
        [] {
            return Schermate::listaDocumenti({QStringLiteral("Fatture ricevute"), QString(),
                                              Schermate::ElencoFatture::passive, QString(), QString(), [] {},
                                              QStringLiteral("Nessuna fattura ricevuta."), false});
        },
        [](QWidget *p) { return static_cast<ListaDocumentiView *>(p)->righeCostruite() > 0; });
}

// The open invoices' counts by due date made anew from the invoices, as a
// store of an older version gets them once (nothing differs here, so
// nothing is written): against the raw read of the same rows, the open
// invoices by key and the received records. Goals: the first rows' (a
// page waits for it once).
void BM_ContaScadenze(benchmark::State &state)
{
    Env &env = Env::get();
    const auto grezze = [&env] {
        QElapsedTimer t;
        t.start();
        bench::attendi(env.store->collection(crediti_aperti::collezione(env.uid))
                           .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true)
                           .get());
        bench::attendi(env.store->collection(QStringLiteral("users/") + env.uid + QStringLiteral("/fatture"))
                           .whereEqualTo(QStringLiteral("emessa"), false)
                           .get());
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> basi;
    for (int i = 0; i < 3; ++i)
        basi.push_back(grezze());
    const double baseMs = bench::mediana(basi);
    bench::azzeraPicco();
    const double muro = medianaMuro(state, [&env] { return scadenze_aperte::riconta(env.uid); });
    const double picco = statusMb("VmHWM:");
    state.counters["wall_ms"] = muro;
    state.counters["grezza_ms"] = baseMs;
    state.counters["x_grezza"] = muro / baseMs;
    state.counters["peak_MB"] = picco;
    bench::verificaObiettivi(state, obiettiviPrimeRighe(), muro, 0, picco);
}

// The receivables view rebuilt whole, as a store of an older format gets
// it once before its first list (nothing differs here: every row is read
// and checked, none written). Goals: the window's thread never held
// 100 ms or more (a 4 ms heartbeat), and a one-time rebuild's peak (as
// bench_ricostruzione_viste: 250 MB, 600 MB at 200,000).
void BM_RicostruisciVista(benchmark::State &state)
{
    Env &env = Env::get();
    bench::azzeraPicco();
    bench::Battito battito;
    const double muro = medianaMuro(state, [&env] { return crediti_vista::ricostruisci(env.uid); });
    const double blocco = battito.bloccoMs();
    const double picco = statusMb("VmHWM:");
    state.counters["wall_ms"] = muro;
    state.counters["blocco_ms"] = blocco;
    state.counters["peak_MB"] = picco;
    bench::Obiettivi o = obiettiviPrimeRighe();
    o.ms = 1e12; // printed: the window runs while it goes on
    o.bloccoMs = 100;
    o.piccoMb = kRegistro + kArchivio > 20000 ? 600 : 250;
    bench::verificaObiettivi(state, o, muro, blocco, picco);
}

} // namespace

BENCHMARK(BM_HubPrimeRighe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FattureEmessePrimeRighe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FattureRicevutePrimeRighe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ContaScadenze)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RicostruisciVista)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Clock::fissaFusoOrario();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    VtTheme::installa();
    const int fatture = bench::fattureDaArgomenti(&argc, argv, 20000);
    kRegistro = fatture * 7 / 10;
    kArchivio = fatture - kRegistro;
    benchmark::Initialize(&argc, argv);
    Env::get();
    std::printf("Store: %d register entries, %d archive records; peak memory %.1f MB\n", kRegistro, kArchivio,
                statusMb("VmHWM:"));
    const int esito = bench::esegui();
    delete Env::get().finestra;
    Env::get().finestra = nullptr;
    Platform::reset();
    return esito;
}
