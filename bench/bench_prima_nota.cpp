// The cash journal of the current year, on a store of 20,000 issued invoices
// over ten years (each with its register entry and its archive mirror; one
// in 40 a credit note, one in 10 with two partial payments, the paid ones
// with their payment date, some paid the next year), 5,000 incoming
// payments (one per four invoices; half name their invoice), one received
// invoice per ten issued, ten F24 forms a year and 200 hand-entered
// movements of the year. --fatture=N scales invoices and payments.
// Measured, wall time: PrimaNotaService::carica of the year, the first load
// of the process apart (first_ms) and the median of the later ones; the
// screen's first frame (the journal of the year and the proposal, which
// loads the year before, and the first rows painted), with the longest
// pass of the event loop meanwhile and just after (blocco_ms); the scroll
// from the first rows to the last, the scroll bar dragged to the end until
// the last row is painted, with its longest pass (blocco_ms). The base of the ratio (x_raw, x_query) is the
// raw SQLite read of the journal's sources, each whole once: register,
// archive, payments, F24 forms and movements. Goals: the load, first
// included, and the first frame under 300 ms (1.5 s with --fatture=200000);
// the UI thread never held over 100 ms at once by the page; the page's peak
// memory (VmHWM) under 150 MB (400 MB with --fatture=200000). Over a goal
// the benchmark fails and the program exits non-zero.
#include "bench_support.h"
#include "clock.h"

#include "screens/cassa/prima_nota_screen.h"
#include "services/cassa/prima_nota_service.h"
#include "services/cassa/prima_nota_vista.h"
#include "store/local_store_engine.h"
#include "theme/vantoro_theme.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>

#include <ctime>

namespace {

int kFatture = 20000;
bool g_sopraObiettivo = false;

using bench::attendi;

double obiettivoMs()
{
    return kFatture > 20000 ? 1500.0 : 300.0;
}

// The longest the page may hold the UI thread at once.
constexpr double kBloccoMs = 100;

// The page's peak memory (VmHWM): under 150 MB, 400 MB with --fatture=200000.
double obiettivoMb()
{
    return kFatture > 20000 ? 400.0 : 150.0;
}

struct AmbientePrimaNota : bench::StoreUtente {
    int anno = 0;
    int righeAnno = 0;
    QString file;

    static AmbientePrimaNota &get()
    {
        static AmbientePrimaNota a;
        return a;
    }

    AmbientePrimaNota()
    {
        anno = Clock::instance().today().year();
        file = std::static_pointer_cast<LocalStoreEngine>(store->engine())->dataFile();
        QRandomGenerator rng(20261216u);
        const QString base = QStringLiteral("users/%1/").arg(uid);
        const auto emesse = store->collection(base + QStringLiteral("fatture_emesse"));
        const auto fatture = store->collection(base + QStringLiteral("fatture"));
        const QDateTime inizio(QDate(anno - 9, 1, 1), QTime(9, 0));
        const qint64 passo = 315360000 / kFatture;
        const auto dataFattura = [&](int n) { return inizio.addSecs(qint64(n) * passo); };
        semina(kFatture, 250, [&](WriteBatch &batch, int n) {
            const QDateTime data = dataFattura(n);
            QVariantMap r = bench::registroEmessa(rng, n, data);
            const double totale = r.value(QStringLiteral("totale")).toDouble();
            if (n % 40 == 7) {
                r.insert(QStringLiteral("tipoDocumento"), QStringLiteral("TD04"));
                r.insert(QStringLiteral("pagata"), true);
            } else if (n % 10 == 3) {
                // Two partial payments, the second two months on.
                r.insert(QStringLiteral("pagata"), false);
                r.insert(QStringLiteral("acconti"), QVariantList{QVariantMap{{QStringLiteral("data"), data.addDays(5)},
                                                                             {QStringLiteral("importo"), totale / 3}},
                                                                 QVariantMap{{QStringLiteral("data"), data.addDays(60)},
                                                                             {QStringLiteral("importo"), totale / 3}}});
            }
            if (r.value(QStringLiteral("pagata")).toBool())
                r.insert(QStringLiteral("dataPagamento"), data.addDays(20 + n % 70));
            batch.set(emesse.doc(QStringLiteral("r%1").arg(n, 6, 10, QLatin1Char('0'))), r);
            if (n % 40 != 7)
                batch.set(fatture.doc(QStringLiteral("em_%1").arg(n, 6, 10, QLatin1Char('0'))),
                          bench::specchioArchivio(r));
        });
        semina(kFatture / 10, 250, [&](WriteBatch &batch, int i) {
            const QDateTime data = dataFattura(i * 10 + 5);
            batch.set(fatture.doc(QStringLiteral("ric_%1").arg(i, 6, 10, QLatin1Char('0'))),
                      {{QStringLiteral("emessa"), false},
                       {QStringLiteral("data"), data},
                       {QStringLiteral("importo"), 30 + rng.bounded(100000) / 100.0},
                       {QStringLiteral("numero"), QStringLiteral("A%1").arg(i)},
                       {QStringLiteral("controparteNome"), QStringLiteral("Fornitore %1").arg(i % 50)},
                       {QStringLiteral("pagata"), i % 3 != 0},
                       {QStringLiteral("dataPagamento"), data.addDays(30)}});
        });
        segnaVistaCrediti();
        // The journal's view was written with each invoice, as the program writes it.
        segnaVistePrimaNota();
        // A payment four days after every fourth invoice; half name it.
        const int incassi = kFatture / 4;
        const auto raccolta = store->collection(base + QStringLiteral("incassi"));
        semina(incassi, 250, [&](WriteBatch &batch, int i) {
            const int n = i * 4 + 1;
            const QDateTime data = dataFattura(n).addDays(4);
            batch.set(raccolta.doc(QStringLiteral("i%1").arg(i, 6, 10, QLatin1Char('0'))),
                      {{QStringLiteral("importo"), 20 + rng.bounded(200000) / 100.0},
                       {QStringLiteral("data"), data},
                       {QStringLiteral("fonte"), i % 3 ? QStringLiteral("Bonifico") : QStringLiteral("Contanti")},
                       {QStringLiteral("numeroFattura"),
                        i % 2 ? QStringLiteral("%1/%2").arg(n + 1).arg(dataFattura(n).date().year()) : QString()}});
        });
        seminaF24(100, [&](int i) {
            return QVariantMap{
                {QStringLiteral("data"), QDateTime(QDate(anno - 9 + i / 10, 1 + i % 10, 16), QTime(10, 0))},
                {QStringLiteral("totale"), 100 + rng.bounded(300000) / 100.0},
                {QStringLiteral("pagato"), i % 4 != 0}};
        });
        const auto manuali = store->collection(base + QStringLiteral("prima_nota"));
        semina(200, 200, [&](WriteBatch &batch, int i) {
            batch.set(manuali.doc(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'))),
                      {{QStringLiteral("data"), QDateTime(QDate(anno, 1, 1).addDays(i * 364 / 200), QTime(12, 0))},
                       {QStringLiteral("descrizione"), QStringLiteral("Cancelleria %1").arg(i)},
                       {QStringLiteral("importo"), 5 + i % 40},
                       {QStringLiteral("entrata"), i % 5 == 0},
                       {QStringLiteral("contoId"), QStringLiteral("cassa")},
                       {QStringLiteral("origine"), QStringLiteral("manuale")}});
        });
    }

    // The journal's sources, each read whole, straight from SQLite.
    double grezzaMs() const
    {
        const QString base = QStringLiteral("users/%1/").arg(uid);
        return bench::letturaGrezzaMs(file, {base + QStringLiteral("fatture_emesse"), base + QStringLiteral("fatture"),
                                             base + QStringLiteral("incassi"), base + QStringLiteral("f24"),
                                             base + QStringLiteral("prima_nota")});
    }
};

// The process's CPU time (every thread), in ms: on a busy machine it says
// what the wall time cannot.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double millisecondiCarica(int anno, int *righe, double *cpu)
{
    const double c = cpuMs();
    QElapsedTimer t;
    t.start();
    const QList<MovimentoPrimaNota> lista = attendi(PrimaNotaService::instance().carica(anno));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *cpu = cpuMs() - c;
    *righe = int(lista.size());
    return ms;
}

void verifica(benchmark::State &state, double ms, const char *cosa)
{
    if (ms <= obiettivoMs())
        return;
    g_sopraObiettivo = true;
    QString motivo = QStringLiteral("%1 sopra l'obiettivo: %2 ms (obiettivo %3 ms)")
                         .arg(QLatin1String(cosa))
                         .arg(ms, 0, 'f', 0)
                         .arg(obiettivoMs());
    for (auto it = state.counters.cbegin(); it != state.counters.cend(); ++it)
        motivo += QStringLiteral("; %1=%2").arg(QString::fromStdString(it->first)).arg(double(it->second), 0, 'f', 2);
    state.SkipWithError(motivo.toUtf8().constData());
}

// The year's load, the first of the process included.
void BM_PrimaNotaCarica(benchmark::State &state)
{
    AmbientePrimaNota &a = AmbientePrimaNota::get();
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(a.grezzaMs());
    const double grezza = bench::mediana(grezze);
    bench::azzeraPicco();
    static bool primo = true;
    static double primoMs = 0;
    int righe = 0;
    double cpu = 0;
    if (primo) {
        primo = false;
        primoMs = millisecondiCarica(a.anno, &righe, &cpu);
    }
    std::vector<double> tempi;
    std::vector<double> cpus;
    for (auto _ : state) {
        const double ms = millisecondiCarica(a.anno, &righe, &cpu);
        state.SetIterationTime(ms / 1e3);
        tempi.push_back(ms);
        cpus.push_back(cpu);
    }
    const double med = bench::mediana(tempi);
    state.counters["cpu_ms"] = bench::mediana(cpus);
    state.counters["first_ms"] = primoMs;
    state.counters["median_ms"] = med;
    state.counters["raw_ms"] = grezza;
    state.counters["x_raw"] = grezza > 0 ? med / grezza : 0;
    state.counters["rows"] = righe;
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
    verifica(state, std::max(med, primoMs), "caricamento");
}
BENCHMARK(BM_PrimaNotaCarica)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The page until the year's rows are on screen (its load runs the year's
// journal and, with no opening saved, the year before for the proposal).
void BM_PrimaNotaPrimoFotogramma(benchmark::State &state)
{
    AmbientePrimaNota &a = AmbientePrimaNota::get();
    bench::misuraPrimoFotogramma<PrimaNotaScreen>(
        state, [] { return new PrimaNotaScreen; },
        [](PrimaNotaScreen *schermo) { return !schermo->caricamento() && schermo->righeDisegnate() > 0; },
        "registro vuoto", [&a] { return a.grezzaMs(); }, bench::Rimandati::inclusi,
        bench::Obiettivi{obiettivoMs(), kBloccoMs, obiettivoMb()});
    if (state.error_occurred())
        g_sopraObiettivo = true;
}
BENCHMARK(BM_PrimaNotaPrimoFotogramma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// From the first rows to the last, as a user dragging the scroll bar to the
// end until the last row shows: each pass of the event loop (the scroll,
// the rows it paints, any layout) timed apart; the longest is blocco_ms.
void BM_PrimaNotaScorriFinoInFondo(benchmark::State &state)
{
    AmbientePrimaNota::get();
    double blocco = 0;
    int righe = 0;
    int passi = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QWidget finestra;
        finestra.resize(1280, 860);
        auto *l = new QVBoxLayout(&finestra);
        l->setContentsMargins(0, 0, 0, 0);
        auto *nav = new VtNavigator;
        l->addWidget(nav);
        finestra.show();
        auto *schermo = new PrimaNotaScreen;
        nav->setRoot(schermo);
        QElapsedTimer attesa;
        attesa.start();
        while ((schermo->caricamento() || schermo->righeDisegnate() == 0) && attesa.elapsed() < 60000)
            QCoreApplication::processEvents();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QScrollBar *barra = schermo->findChild<QScrollArea *>()->verticalScrollBar();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        passi = 0;
        while (schermo->righeDisegnate() < schermo->righeDaDisegnare() && t.elapsed() < 120000) {
            const qint64 prima = t.nsecsElapsed();
            barra->setValue(barra->maximum());
            QCoreApplication::processEvents();
            blocco = std::max(blocco, double(t.nsecsElapsed() - prima) / 1e6);
            ++passi;
        }
        const qint64 prima = t.nsecsElapsed();
        finestra.repaint();
        blocco = std::max(blocco, double(t.nsecsElapsed() - prima) / 1e6);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        righe = schermo->righeDisegnate();
        if (righe == 0 || righe < schermo->righeDaDisegnare())
            state.SkipWithError(QStringLiteral("righe non tutte disegnate in 120 s: %1 di %2, blocco_ms=%3")
                                    .arg(righe)
                                    .arg(schermo->righeDaDisegnare())
                                    .arg(blocco, 0, 'f', 0)
                                    .toUtf8()
                                    .constData());
    }
    state.counters["rows"] = righe;
    state.counters["passes"] = passi;
    state.counters["blocco_ms"] = blocco;
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
    bench::verificaObiettivi(state, bench::Obiettivi{1e9, kBloccoMs, 0}, 0, blocco, 0);
    if (state.error_occurred())
        g_sopraObiettivo = true;
}
BENCHMARK(BM_PrimaNotaScorriFinoInFondo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    const int esito = bench::eseguiSchermi(argc, argv, &kFatture);
    return esito | (g_sopraObiettivo ? 1 : 0);
}
