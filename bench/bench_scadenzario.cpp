// The receivables schedule with 20,000 issued invoices in the store (each
// with its register entry and its archive mirror, as for a user outside
// the flat-rate regime): the time from opening the screen to its first
// cards on screen, and the time of the store queries of the same rows (the
// register by date and the archive) as the base of the ratio (x_query).
// Goal: first rows in under 300 ms and 150 MB at peak (VmHWM); with
// --fatture=200000, under 1 s and 400 MB. Wall time, median of the runs.
#include "bench_support.h"
#include "clock.h"

#include "screens/fatture/scadenzario_fatture_screen.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QRandomGenerator>

namespace {

// The invoices seeded, over ten years (--fatture=N).
int kFatture = 20000;

using bench::attendi;
using bench::statusMb;

struct Ambiente : bench::StoreUtente {
    static Ambiente &get()
    {
        static Ambiente a;
        return a;
    }

    Ambiente()
    {
        QRandomGenerator rng(20260115u);
        const auto emesse = store->collection(QStringLiteral("users/%1/fatture_emesse").arg(uid));
        const auto fatture = store->collection(QStringLiteral("users/%1/fatture").arg(uid));
        const QDateTime inizio(QDate(2017, 1, 1), QTime(9, 0));
        const qint64 passo = 315360000 / kFatture;
        semina(kFatture, 250, [&](WriteBatch &batch, int n) {
            const QVariantMap r = bench::registroEmessa(rng, n, inizio.addSecs(qint64(n) * passo));
            batch.set(emesse.doc(QStringLiteral("r%1").arg(n, 6, 10, QLatin1Char('0'))), r);
            batch.set(fatture.doc(QStringLiteral("em_%1").arg(n, 6, 10, QLatin1Char('0'))), bench::specchioArchivio(r));
        });
        segnaVistaCrediti();
        // The first query on a field builds its index: a store in use has it.
        attendi(interrogazioni());
    }

    // The schedule's two store queries, decoded.
    QCoro::Task<int> interrogazioni() const
    {
        const auto emesse = co_await store->collection(QStringLiteral("users/%1/fatture_emesse").arg(uid))
                                .orderBy(QStringLiteral("data"), true)
                                .get();
        const auto fatture = co_await store->collection(QStringLiteral("users/%1/fatture").arg(uid)).get();
        co_return int(emesse.docs.size() + fatture.docs.size());
    }
};

double interrogazioneMs()
{
    return bench::millisecondiDi([] { return Ambiente::get().interrogazioni(); });
}

void BM_ScadenzarioPrimeRighe(benchmark::State &state)
{
    Ambiente::get();
    bench::misuraPrimoFotogramma<ScadenzarioFattureScreen>(
        state, [] { return new ScadenzarioFattureScreen(0); },
        [](ScadenzarioFattureScreen *schermo) { return schermo->cardMostrate() != 0; }, "nessuna riga",
        interrogazioneMs, bench::Rimandati::esclusi,
        kFatture > 20000 ? bench::Obiettivi{1000, 0, 400} : bench::Obiettivi{300, 0, 150});
}
BENCHMARK(BM_ScadenzarioPrimeRighe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The receivables stream alone, until it gives the whole merged list.
void BM_FlussoEmesse(benchmark::State &state)
{
    Ambiente::get();
    for (auto _ : state) {
        QObject contesto;
        int righe = 0;
        ScadenzarioService::instance().watchEmesse().listen(
            &contesto, [&righe](QList<ScadenzaFattura> l) { righe = int(l.size()); });
        QElapsedTimer t;
        t.start();
        while (righe < kFatture && t.elapsed() < 60000)
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FlussoEmesse)->Unit(benchmark::kMillisecond)->Iterations(3);

// Two screens on the receivables at once (the hub's card and the
// schedule): until both have the whole merged list.
void BM_DueAscolti(benchmark::State &state)
{
    Ambiente::get();
    for (auto _ : state) {
        QObject contesto;
        int primo = 0;
        int secondo = 0;
        ScadenzarioService::instance().watchEmesse().listen(
            &contesto, [&primo](QList<ScadenzaFattura> l) { primo = int(l.size()); });
        ScadenzarioService::instance().watchEmesse().listen(
            &contesto, [&secondo](QList<ScadenzaFattura> l) { secondo = int(l.size()); });
        QElapsedTimer t;
        t.start();
        while ((primo < kFatture || secondo < kFatture) && t.elapsed() < 60000)
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DueAscolti)->Unit(benchmark::kMillisecond)->Iterations(3);

// One invoice marked paid while the list is shown: from the write to the
// next merged list.
void BM_UnaModifica(benchmark::State &state)
{
    Ambiente &a = Ambiente::get();
    QObject contesto;
    int liste = 0;
    ScadenzarioService::instance().watchEmesse().listen(&contesto, [&liste](QList<ScadenzaFattura>) { ++liste; });
    QElapsedTimer attesa;
    attesa.start();
    while (liste == 0 && attesa.elapsed() < 60000)
        QCoreApplication::processEvents();
    const auto emesse = a.store->collection(QStringLiteral("users/%1/fatture_emesse").arg(a.uid));
    int n = 0;
    for (auto _ : state) {
        const int prima = liste;
        // A state that differs each time: every write changes the entry's
        // row (a change the lists do not show brings no new list).
        attendi(emesse.doc(QStringLiteral("r%1").arg(n * 37 % kFatture, 6, 10, QLatin1Char('0')))
                    .update({{QStringLiteral("pagata"), n % 2 == 0},
                             {QStringLiteral("sdiStatus"), QStringLiteral("consegnata %1").arg(n)}}));
        ++n;
        QElapsedTimer t;
        t.start();
        while (liste == prima && t.elapsed() < 60000)
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_UnaModifica)->Unit(benchmark::kMillisecond)->Iterations(20);

// The schedule's list rules over the whole list.
void BM_Elenca(benchmark::State &state)
{
    Ambiente::get();
    QList<ScadenzaFattura> voci;
    {
        QObject contesto;
        ScadenzarioService::instance().watchEmesse().listen(&contesto, [&voci](QList<ScadenzaFattura> l) { voci = l; });
        QElapsedTimer t;
        t.start();
        while (voci.size() < kFatture && t.elapsed() < 60000)
            QCoreApplication::processEvents();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ScadenzarioFattureScreen::_elenca(voci, QString()).totale);
}
BENCHMARK(BM_Elenca)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InterrogazioneBase(benchmark::State &state)
{
    Ambiente::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(attendi(Ambiente::get().interrogazioni()));
    state.counters["peak_MB"] = statusMb("VmHWM:");
}
BENCHMARK(BM_InterrogazioneBase)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::eseguiSchermi(argc, argv, &kFatture);
}
