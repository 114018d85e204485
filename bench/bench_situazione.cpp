// The business analytics of one year: the pure aggregation of 20,000
// register invoices (three lines each, spread over eight years, each with its
// archive mirror), 5,000 received invoices and 2,000 customers, against the
// raw read of the three collections from the local store as the base
// (x_lettura). --fatture=200000 seeds ten times the register. Peak memory as
// VmHWM. Over a goal the benchmark fails.
#include "bench_support.h"
#include "auth/local_auth_engine.h"
#include "clock.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"

#include "services/cruscotto/situazione_service.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

// The register invoices, over eight years (--fatture=N).
int kSituazioneEmesse = 20000;
// A quarter as many received invoices (5,000 at 20,000).
int kSituazioneRicevute = 5000;
constexpr int kSituazioneClienti = 2000;

const char *const kSituazioneProvince[] = {"MI", "RM", "TO", "NA", "BO", "FI", "GE", "VE", "BA", "PA", "", "XX"};

struct AmbienteSituazione {
    QList<SituazioneService::Documento> emesse;
    QList<SituazioneService::Documento> archivio;
    QList<SituazioneService::Documento> clienti;
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    std::shared_ptr<DocumentStore> store;
    QString uid;

    static AmbienteSituazione &get()
    {
        static AmbienteSituazione a;
        return a;
    }

    AmbienteSituazione()
    {
        const auto s = [](const char *t) { return QString::fromUtf8(t); };
        QRandomGenerator rng(20261215u);
        const QDateTime inizio(QDate(2019, 1, 1), QTime(9, 0));
        for (int c = 0; c < kSituazioneClienti; ++c)
            clienti << SituazioneService::Documento{
                QStringLiteral("c%1").arg(c),
                {{s("piva"), QStringLiteral("IT%1").arg(10000000000LL + c)},
                 {s("provincia"), s(kSituazioneProvince[c % 10])},
                 {s("ragioneSociale"), QStringLiteral("Cliente %1 S.r.l.").arg(c)}}};
        for (int n = 0; n < kSituazioneEmesse; ++n) {
            const QDateTime data = inizio.addSecs(qint64(n) * (252000000 / kSituazioneEmesse));
            const double imponibile = 50 + rng.bounded(500000) / 100.0;
            QVariantList righe;
            for (int r = 0; r < 3; ++r)
                righe << QVariantMap{{s("descrizione"), QStringLiteral("Servizio %1").arg(rng.bounded(60))},
                                     {s("quantita"), 1 + rng.bounded(3)},
                                     {s("prezzoUnitario"), imponibile / 3}};
            const int cliente = int(rng.bounded(kSituazioneClienti));
            QVariantMap cess{{s("denominazione"), QStringLiteral("Cliente %1 S.r.l.").arg(cliente)},
                             {s("piva"), QStringLiteral("IT%1").arg(10000000000LL + cliente)}};
            if (n % 3 == 0)
                cess.insert(s("provincia"), s(kSituazioneProvince[n % 12]));
            emesse << SituazioneService::Documento{
                QStringLiteral("r%1").arg(n),
                {{s("numero"), QString::number(n % 3000 + 1)},
                 {s("data"), data},
                 {s("clienteNome"), QStringLiteral("Cliente %1 S.r.l.").arg(cliente)},
                 {s("imponibile"), imponibile},
                 {s("imposta"), imponibile * 0.22},
                 {s("totale"), imponibile * 1.22},
                 {s("tipoDocumento"), n % 40 == 0 ? s("TD04") : s("TD01")},
                 {s("pagata"), rng.bounded(10) < 8},
                 {s("payload"), QVariantMap{{s("cessionario"), cess}, {s("righe"), righe}}}}};
            // The archive mirror the register keeps of each issued invoice.
            const QVariantMap &r = emesse.last().dati;
            archivio << SituazioneService::Documento{
                QStringLiteral("m%1").arg(n),
                {{s("numero"), r.value(s("numero"))},
                 {s("data"), data},
                 {s("importo"), r.value(s("totale"))},
                 {s("imponibile"), r.value(s("imponibile"))},
                 {s("iva"), r.value(s("imposta"))},
                 {s("emessa"), true},
                 {s("controparteNome"), r.value(s("clienteNome"))}}};
        }
        for (int n = 0; n < kSituazioneRicevute; ++n) {
            const QDateTime data = inizio.addSecs(qint64(n) * 50400);
            const double importo = 20 + rng.bounded(200000) / 100.0;
            archivio << SituazioneService::Documento{
                QStringLiteral("p%1").arg(n),
                {{s("numero"), QStringLiteral("F%1").arg(n)},
                 {s("data"), data},
                 {s("scadenza"), data.addDays(30)},
                 {s("importo"), importo},
                 {s("imponibile"), importo / 1.22},
                 {s("iva"), importo - importo / 1.22},
                 {s("emessa"), false},
                 {s("pagata"), rng.bounded(10) < 7},
                 {s("controparteNome"), QStringLiteral("Fornitore %1").arg(rng.bounded(300))}}};
        }

        // The same documents in a local store, for the raw read.
        LocalAuthOptions o;
        o.dataDir = dir.path();
        o.hashCost = QStringLiteral("min");
        o.serveLinks = false;
        o.linkPort = 0;
        auth = std::make_shared<LocalAuthEngine>(o);
        uid = bench::attendi(auth->createUserWithEmailAndPassword(QStringLiteral("bench@vantoro.it"),
                                                                      QStringLiteral("password-bench")))
                  .user.uid;
        auto engine = LocalStoreEngine::open(dir.path() + QStringLiteral("/data"));
        const QString id = uid;
        engine->setIdentity([id] { return id; });
        store = std::make_shared<DocumentStore>(engine);
        Platform::setAuth(auth);
        Platform::setStore(store);
        const auto scrivi = [&](const QString &collezione, const QList<SituazioneService::Documento> &docs) {
            const auto c = store->collection(QStringLiteral("users/%1/%2").arg(uid, collezione));
            for (qsizetype i = 0; i < docs.size(); i += 250) {
                auto batch = store->batch();
                for (qsizetype j = i; j < std::min(docs.size(), i + 250); ++j)
                    batch.set(c.doc(docs[j].id), docs[j].dati);
                bench::attendi(batch.commit());
            }
        };
        scrivi(QStringLiteral("fatture_emesse"), emesse);
        scrivi(QStringLiteral("fatture"), archivio);
        scrivi(QStringLiteral("clienti_anagrafica"), clienti);
    }

    QCoro::Task<int> leggiTre() const
    {
        const QString base = QStringLiteral("users/%1/").arg(uid);
        const auto a = co_await store->collection(base + QStringLiteral("fatture_emesse")).get();
        const auto b = co_await store->collection(base + QStringLiteral("fatture")).get();
        const auto c = co_await store->collection(base + QStringLiteral("clienti_anagrafica")).get();
        co_return int(a.docs.size() + b.docs.size() + c.docs.size());
    }
};

double situazioneLetturaMs()
{
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(bench::attendi(AmbienteSituazione::get().leggiTre()));
    return double(t.nsecsElapsed()) / 1e6;
}

// The store hands rows in id order, the seeding in its own: sums of the
// same amounts in another order differ in the last bits.
bool situazioneUguali(double a, double b)
{
    return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
}

void BM_SituazioneAggrega(benchmark::State &state)
{
    auto &a = AmbienteSituazione::get();
    double base = 0;
    double aggrega = 0;
    int giri = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const SituazioneData d = SituazioneService::aggrega(a.emesse, a.archivio, a.clienti, 2025);
        aggrega += double(t.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(d.fatturato);
        state.PauseTiming();
        if (d.nEmesse == 0 || d.prodotti.isEmpty())
            state.SkipWithError("nessun dato");
        base += situazioneLetturaMs();
        ++giri;
        state.ResumeTiming();
    }
    state.counters["lettura_ms"] = base / std::max(1, giri);
    state.counters["x_lettura"] = base > 0 ? aggrega / base : 0;
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_SituazioneAggrega)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole path of the analytics page for one year: the store read and the
// aggregation, wall time, against the raw SQLite read of the three
// collections (x_grezza). Goals, the page's: under 1 s and 400 MB of peak
// memory (VmHWM) at 200,000 invoices, under 200 ms and 150 MB at 20,000.
void BM_SituazioneCarica(benchmark::State &state)
{
    auto &a = AmbienteSituazione::get();
    const QString base = QStringLiteral("users/%1/").arg(a.uid);
    const QString file = std::static_pointer_cast<LocalStoreEngine>(a.store->engine())->dataFile();
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(bench::letturaGrezzaMs(file, {base + QStringLiteral("fatture_emesse"),
                                                        base + QStringLiteral("fatture"),
                                                        base + QStringLiteral("clienti_anagrafica")}));
    // The figures the store's path must give: the pure aggregation's.
    const SituazioneData atteso = SituazioneService::aggrega(a.emesse, a.archivio, a.clienti, 2025);
    bench::azzeraPicco();
    std::vector<double> tempi;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const SituazioneData d = bench::attendi(SituazioneService::instance().carica(2025));
        tempi.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(d.fatturato);
        if (d.nEmesse == 0)
            state.SkipWithError("nessun dato");
        else if (d.nEmesse != atteso.nEmesse || d.nRicevute != atteso.nRicevute
                 || d.creditiAperti.size() != atteso.creditiAperti.size()
                 || d.debitiAperti.size() != atteso.debitiAperti.size() || d.prodotti.size() != atteso.prodotti.size()
                 || !situazioneUguali(d.fatturato, atteso.fatturato) || !situazioneUguali(d.crediti, atteso.crediti)
                 || !situazioneUguali(d.debiti, atteso.debiti))
            state.SkipWithError("le cifre lette dall'archivio non sono quelle dell'aggregazione");
    }
    const double med = bench::mediana(tempi);
    state.counters["median_ms"] = med;
    state.counters["grezza_ms"] = bench::mediana(grezze);
    state.counters["x_grezza"] = med / std::max(0.001, bench::mediana(grezze));
    const double picco = bench::statusMb("VmHWM:");
    state.counters["peak_MB"] = picco;
    const bool grande = kSituazioneEmesse > 20000;
    bench::verificaObiettivi(state, bench::Obiettivi{grande ? 1000.0 : 200.0, 0, grande ? 400.0 : 150.0}, med, 0, picco);
}
BENCHMARK(BM_SituazioneCarica)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SituazioneLetturaBase(benchmark::State &state)
{
    AmbienteSituazione::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::attendi(AmbienteSituazione::get().leggiTre()));
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
}
BENCHMARK(BM_SituazioneLetturaBase)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The zone named as the program names it: the C library keeps it.
    Clock::fissaFusoOrario();
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    kSituazioneEmesse = bench::fattureDaArgomenti(&argc, argv, kSituazioneEmesse);
    kSituazioneRicevute = kSituazioneEmesse / 4;
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    Platform::reset();
    return esito;
}
