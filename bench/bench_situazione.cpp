// The business analytics on 20,000 register invoices (three lines each,
// spread over the eight years up to the current one, each with its archive
// mirror), 5,000 received invoices and 2,000 customers; --fatture=200000
// seeds ten times the register. First the page itself, as the shell opens
// it, timed until the current year's figures are drawn and its year picker
// lists the years (wall time, median of the runs), with the longest pass of
// the window's event loop meanwhile and the peak memory (VmHWM) of the
// process while it is open; goals: under 200 ms and 150 MB at 20,000, under
// 1 s and 400 MB at 200,000, the window never held over 100 ms. Then the
// service's read of a year (its figures checked against the pure
// aggregation of the same documents) and the pure aggregation, against the
// raw read of the three collections (x_grezza, x_lettura). Over a goal the
// benchmark fails and the program exits 1.
#include "auth/local_auth_engine.h"
#include "bench_support.h"
#include "clock.h"
#include "device/desktop_devices.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"

#include "screens/schermate.h"
#include "services/cruscotto/situazione_service.h"
#include "widgets/vt_ui.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <memory>

namespace {

// The register invoices, over eight years (--fatture=N).
int kSituazioneEmesse = 20000;
// A quarter as many received invoices (5,000 at 20,000).
int kSituazioneRicevute = 5000;
constexpr int kSituazioneClienti = 2000;

const char *const kSituazioneProvince[] = {"MI", "RM", "TO", "NA", "BO", "FI", "GE", "VE", "BA", "PA", "", "XX"};

// The years the seeding spans, up to the current one.
constexpr int kSituazioneAnni = 8;

struct AmbienteSituazione {
    // The seeded documents in memory: made again (the same) when a benchmark
    // needs them, so the page's peak memory holds none of them.
    QList<SituazioneService::Documento> emesse;
    QList<SituazioneService::Documento> archivio;
    QList<SituazioneService::Documento> clienti;
    int anno = Clock::instance().today().year();
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    std::shared_ptr<DocumentStore> store;
    QString uid;

    static AmbienteSituazione &get()
    {
        static AmbienteSituazione a;
        return a;
    }

    // The documents, the same at every call.
    void genera()
    {
        if (!emesse.isEmpty())
            return;
        const auto s = [](const char *t) { return QString::fromUtf8(t); };
        QRandomGenerator rng(20261215u);
        const QDateTime inizio(QDate(anno - kSituazioneAnni + 1, 1, 1), QTime(9, 0));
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
            archivio << SituazioneService::Documento{QStringLiteral("m%1").arg(n),
                                                     {{s("numero"), r.value(s("numero"))},
                                                      {s("data"), data},
                                                      {s("importo"), r.value(s("totale"))},
                                                      {s("imponibile"), r.value(s("imponibile"))},
                                                      {s("iva"), r.value(s("imposta"))},
                                                      {s("emessa"), true},
                                                      {s("controparteNome"), r.value(s("clienteNome"))}}};
        }
        for (int n = 0; n < kSituazioneRicevute; ++n) {
            // Over the same years as the register.
            const QDateTime data = inizio.addSecs(qint64(n) * (252000000 / kSituazioneRicevute));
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
    }

    void libera()
    {
        emesse = {};
        archivio = {};
        clienti = {};
        malloc_trim(0);
    }

    AmbienteSituazione()
    {
        genera();
        // The same documents in a local store, for the page and the raw read.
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
        Platform::setPreferences(std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("preferenze.ini"))));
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
        libera();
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

// The raw read of the three collections, straight from SQLite.
double situazioneGrezzaMs()
{
    auto &a = AmbienteSituazione::get();
    const QString base = QStringLiteral("users/%1/").arg(a.uid);
    const QString file = std::static_pointer_cast<LocalStoreEngine>(a.store->engine())->dataFile();
    return bench::letturaGrezzaMs(file, {base + QStringLiteral("fatture_emesse"), base + QStringLiteral("fatture"),
                                         base + QStringLiteral("clienti_anagrafica")});
}

// The page as the shell opens it, until the current year's summary is drawn
// and the year picker lists every year of the documents.
void BM_SituazionePagina(benchmark::State &state)
{
    AmbienteSituazione::get();
    const bool grande = kSituazioneEmesse > 20000;
    bench::misuraPrimoFotogramma<QWidget>(
        state, [] { return Schermate::situazione(); },
        [](QWidget *pagina) {
            // The picker the years replaced may wait for its deletion.
            const auto anni = pagina->findChildren<VtSceltaBase *>(QStringLiteral("situazioneAnno"));
            return std::any_of(anni.cbegin(), anni.cend(),
                               [](const VtSceltaBase *a) { return a->count() == kSituazioneAnni; }) &&
                   pagina->findChild<QWidget *>(QStringLiteral("situazioneContenuto0")) != nullptr;
        },
        "pagina senza cifre o senza anni", situazioneGrezzaMs, bench::Rimandati::inclusi,
        bench::Obiettivi{grande ? 1000.0 : 200.0, 100.0, grande ? 400.0 : 150.0});
}
BENCHMARK(BM_SituazionePagina)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SituazioneAggrega(benchmark::State &state)
{
    auto &a = AmbienteSituazione::get();
    a.genera();
    double base = 0;
    double aggrega = 0;
    int giri = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const SituazioneData d = SituazioneService::aggrega(a.emesse, a.archivio, a.clienti, a.anno - 1);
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

// The service's read of one year: the store read and the aggregation, wall
// time, against the raw SQLite read of the three collections (x_grezza);
// its figures must be the pure aggregation's of the same documents.
void BM_SituazioneCarica(benchmark::State &state)
{
    auto &a = AmbienteSituazione::get();
    a.genera();
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(situazioneGrezzaMs());
    // The figures the store's path must give: the pure aggregation's.
    const SituazioneData atteso = SituazioneService::aggrega(a.emesse, a.archivio, a.clienti, a.anno - 1);
    std::vector<double> tempi;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const SituazioneData d = bench::attendi(SituazioneService::instance().carica(a.anno - 1));
        tempi.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(d.fatturato);
        if (d.nEmesse == 0)
            state.SkipWithError("nessun dato");
        else if (d.nEmesse != atteso.nEmesse || d.nRicevute != atteso.nRicevute ||
                 d.creditiAperti.size() != atteso.creditiAperti.size() ||
                 d.debitiAperti.size() != atteso.debitiAperti.size() || d.prodotti.size() != atteso.prodotti.size() ||
                 !situazioneUguali(d.fatturato, atteso.fatturato) || !situazioneUguali(d.crediti, atteso.crediti) ||
                 !situazioneUguali(d.debiti, atteso.debiti))
            state.SkipWithError("le cifre lette dall'archivio non sono quelle dell'aggregazione");
    }
    const double med = bench::mediana(tempi);
    state.counters["median_ms"] = med;
    state.counters["grezza_ms"] = bench::mediana(grezze);
    state.counters["x_grezza"] = med / std::max(0.001, bench::mediana(grezze));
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
    // The received invoices follow the register's size (--fatture=N).
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--fatture=", 10) == 0 && std::atoi(argv[i] + 10) > 0)
            kSituazioneRicevute = std::atoi(argv[i] + 10) / 4;
    return bench::eseguiSchermi(argc, argv, &kSituazioneEmesse);
}
