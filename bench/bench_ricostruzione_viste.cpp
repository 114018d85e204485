// The first start after an update, on a store of an older version: none of
// the derived views exists, and the receivables view, the cash journal's
// view (both sources) and the cost centres' view are rebuilt from the
// documents as the screens that read them ask for them. The store: N issued
// invoices over 10 years (70% register entries with their payload, 30%
// archive records), N/10 received, N/4 payments, 2,000 journal rows; the
// documents are written with the views' derivations off, so no row exists.
// A 4 ms heartbeat on the window's thread gives its longest block.
// Goals: the window never held 100 ms or more; peak memory (VmHWM) under
// 250 MB at 20,000 invoices, under 600 MB with --fatture=200000. Over a
// goal the benchmark fails, and the program exits 1.
#include "bench_esito.h"
#include "bench_support.h"

#include "platform/store/derived_writes.h"
#include "services/cassa/centri_vista.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/fatture/crediti_vista.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <cstdio>

namespace {

int kFatture = 20000;

struct Env : bench::StoreUtente {
    static Env &get()
    {
        static Env env;
        return env;
    }

    Env()
    {
        // A store of an earlier version: its documents without any view row.
        for (const char *nome : {"crediti", "prima_nota", "centri"})
            derived_writes::remove(QString::fromLatin1(nome));
        QRandomGenerator rng(20261217u);
        const QString base = QStringLiteral("users/") + uid;
        const int registro = kFatture * 7 / 10;
        const int archivio = kFatture - registro;
        const auto quando = [](int n) { return QDateTime(QDate(2017 + n % 10, 1, 1).addDays(n % 365), QTime(10, 0)); };
        semina(registro, 500, [&](WriteBatch &batch, int n) {
            batch.set(store->doc(base + QStringLiteral("/fatture_emesse/e%1").arg(n, 6, 10, QLatin1Char('0'))),
                      bench::registroEmessa(rng, n, quando(n)));
        });
        semina(archivio + kFatture / 10, 500, [&](WriteBatch &batch, int n) {
            QVariantMap r = bench::specchioArchivio(bench::registroEmessa(rng, n, quando(n)));
            if (n >= archivio)
                r.insert(QStringLiteral("emessa"), false);
            r.insert(QStringLiteral("pagata"), n % 3 != 0);
            batch.set(store->doc(base + QStringLiteral("/fatture/a%1").arg(n, 6, 10, QLatin1Char('0'))), r);
        });
        seminaIncassi(rng, kFatture / 4, QDateTime(QDate(2017, 1, 1), QTime(9, 0)), 3600 * 12,
                      [](int i) { return QString::number(i + 1); });
        semina(2000, 500, [&](WriteBatch &batch, int n) {
            QVariantMap m{{QStringLiteral("importo"), 10 + n % 90},
                          {QStringLiteral("descrizione"), QStringLiteral("Spesa")}};
            // One in ten undated: the cost centres' view holds those.
            if (n % 10 != 0)
                m.insert(QStringLiteral("data"), quando(n));
            batch.set(store->doc(base + QStringLiteral("/prima_nota/p%1").arg(n, 5, 10, QLatin1Char('0'))), m);
        });
    }
};

// The rebuild of every view, one after the other as the screens ask;
// blocchi: the longest the window's thread was held during each.
double ricostruisciTutto(const QString &uid, std::vector<double> *blocchi)
{
    crediti_vista::dimentica();
    prima_nota_vista::dimentica();
    centri_vista::dimentica();
    QElapsedTimer orologio;
    orologio.start();
    bench::Battito battito;
    const auto vista = [&](QCoro::Task<void> t) {
        battito.azzera();
        bench::attendi(std::move(t));
        blocchi->push_back(battito.bloccoMs());
    };
    vista(crediti_vista::assicura(uid));
    vista(prima_nota_vista::assicura(uid, prima_nota_vista::Fonte::registro));
    vista(prima_nota_vista::assicura(uid, prima_nota_vista::Fonte::archivio));
    vista(centri_vista::assicura(uid));
    return double(orologio.nsecsElapsed()) / 1e6;
}

void BM_RicostruisciViste(benchmark::State &state)
{
    Env &env = Env::get();
    bench::azzeraPicco();
    double ms = 0;
    std::vector<double> blocchi;
    for (auto _ : state) {
        ms = ricostruisciTutto(env.uid, &blocchi);
        state.SetIterationTime(ms / 1e3);
    }
    const double picco = bench::statusMb("VmHWM:");
    const double blocco = *std::max_element(blocchi.cbegin(), blocchi.cend());
    state.counters["wall_ms"] = ms;
    state.counters["blocco_ms"] = blocco;
    state.counters["peak_MB"] = picco;
    state.counters["blocco_crediti_ms"] = blocchi.at(0);
    state.counters["blocco_prima_nota_ms"] = std::max(blocchi.at(1), blocchi.at(2));
    state.counters["blocco_centri_ms"] = blocchi.at(3);
    bench::Obiettivi o;
    // The time is printed, not a goal: the window runs while it goes on.
    o.ms = 1e12;
    o.bloccoMs = 100;
    o.piccoMb = kFatture >= 200000 ? 600 : 250;
    bench::verificaObiettivi(state, o, ms, blocco, picco);
}

} // namespace

BENCHMARK(BM_RicostruisciViste)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Clock::fissaFusoOrario();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    kFatture = bench::fattureDaArgomenti(&argc, argv, 20000);
    benchmark::Initialize(&argc, argv);
    Env::get();
    std::printf("Store: %d invoices; peak memory after seeding %.1f MB\n", kFatture, bench::statusMb("VmHWM:"));
    const int esito = bench::esegui();
    Platform::reset();
    return esito;
}
