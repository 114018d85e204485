// Cost-centre proposals for one load of 5,000 items (received invoices,
// payments and journal rows with realistic supplier names) against the 21
// built-in centres and a few user centres, as the screen computes them once
// per load. Goal: under 100 ms for the slowest run; over it the benchmark
// fails. For comparison, the same proposals with one pattern built per
// keyword per call, on 250 items (x_per_item: how many times slower per
// item).
//
// BM_ContieneComeModello checks on a table of texts against every keyword
// (and keywords full of pattern characters) that the literal search with its
// two edge checks agrees with the pattern rule; any disagreement fails it.
// Peak memory as VmHWM.
//
// BM_CentriTotaliAnno: the year's spend per centre as the screen loads it
// (CentriCostoService::voci of one year, then totalePerCentro), wall time,
// on a store of 20,000 received invoices over ten years (--fatture=N), a
// tenth as many payments and journal rows, a few dated as text or not at
// all; against the raw SQLite read of the three collections in the same run
// (x_grezza). Arg 0: last year; arg 1: the current year. Goal: under 500 ms
// at 200,000 (100 ms at 20,000) for the median; over it the benchmark fails.
// vista_ms: the one-time build of the undated records' view (centri_vista)
// on a store seeded without its mark, done before the loads are timed.
// blocco_ms: the longest the window's thread was held at once during a
// load (a 4 ms heartbeat); goal 100 ms at both sizes.
//
// BM_CentriSchermo: the screen of the current year on the same store, from
// opening until its first rows are drawn; the goals of every list screen:
// under 300 ms at 20,000 (1 s at 200,000) for the median, no pass of the
// event loop of 100 ms or more, peak memory under 150 MB (400 MB).
#include "bench_support.h"
#include "clock.h"
#include "models/centro_costo.h"
#include "screens/cassa/centri_costo_screen.h"
#include "services/cassa/centri_costo_service.h"
#include "services/cassa/centri_vista.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

constexpr int kVoci = 5000;
// The received invoices of the store (--fatture=N).
int kCentriFatture = 20000;

double benchCentriMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QList<CentroCosto> benchCentri()
{
    QList<CentroCosto> c = catalogoCentri();
    c << CentroCosto{QStringLiteral("p_trasferte"),
                     QStringLiteral("Trasferte estero"),
                     {QStringLiteral("hotel madrid"), QStringLiteral("iberia")},
                     true}
      << CentroCosto{QStringLiteral("p_auto"),
                     QStringLiteral("(Auto)"),
                     {QStringLiteral("(auto)"), QStringLiteral("c++"), QStringLiteral("a.b")},
                     true};
    return c;
}

QList<VoceDaClassificare> benchVoci(int n)
{
    static const char *const fornitori[] = {"Enel Energia S.p.A.",  "TIM S.p.A.",
                                            "Ottimo Srl",           "Bar Sport di Rossi",
                                            "Barbiere Rossi",       "Carburanti Bianchi",
                                            "Google Ireland Ltd",   "Studio Associato Verdi",
                                            "Ferramenta Neri",      "Hotel Madrid Centro",
                                            "Trattoria da Mario",   "Aruba S.p.A.",
                                            "Poste Italiane",       "Autostrade per l'Italia",
                                            "Unipol Assicurazioni", "Officina Gialli",
                                            "Cartoleria Blu",       "Mario Rossi",
                                            "Città Servizi Srl",    "Noleggio (Auto) Roma"};
    QRandomGenerator rng(38);
    QList<VoceDaClassificare> out;
    out.reserve(n);
    const QDateTime base(QDate(2026, 1, 1), QTime(9, 0));
    for (int i = 0; i < n; ++i) {
        VoceDaClassificare v;
        v.id = QStringLiteral("v%1").arg(i);
        v.tipo = TipoVoce(i % 3);
        v.data = base.addSecs(qint64(i) * 3600);
        const QString nome = QString::fromUtf8(fornitori[rng.bounded(int(std::size(fornitori)))]);
        v.controparte = nome + QStringLiteral(" ") + QString::number(rng.bounded(50));
        v.descrizione = v.tipo == TipoVoce::fatturaPassiva ? QStringLiteral("Fattura n. %1").arg(i)
                                                           : QStringLiteral("Pagamento fornitura materiale");
        v.importo = 10 + rng.bounded(100000) / 100.0;
        v.chiaveFornitore = CentriCostoService::_chiaveFornitore(std::nullopt, v.controparte);
        out << v;
    }
    return out;
}

QString benchModello(const QString &k)
{
    return QStringLiteral("(?<![a-z0-9])") + QRegularExpression::escape(k) +
           (k.size() <= 3 ? QStringLiteral("(?![a-z0-9])") : QString());
}

// The proposal as the rule words it: a pattern built per keyword per call.
std::optional<PropostaCentro> benchProponiModello(const QString &testo, const QList<CentroCosto> &centri)
{
    const QString t = CentriCostoService::_normalizza(testo);
    if (t.isEmpty())
        return std::nullopt;
    int migliore = 0;
    std::optional<PropostaCentro> out;
    for (const CentroCosto &c : centri)
        for (const QString &p : c.parole) {
            const QString k = CentriCostoService::_normalizza(p);
            if (k.isEmpty() || !QRegularExpression(benchModello(k)).match(t).hasMatch())
                continue;
            if (int(k.size()) > migliore || (int(k.size()) == migliore && c.personalizzato)) {
                migliore = int(k.size());
                out = PropostaCentro{c, p.trimmed()};
            }
        }
    return out;
}

double g_msPerVoceLetterale = 0;

void BM_ProposteCinquemila(benchmark::State &state)
{
    const QList<CentroCosto> centri = benchCentri();
    const QList<VoceDaClassificare> voci = benchVoci(kVoci);
    double peggiore = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto proposte = CentriCostoService::instance().proposte(voci, centri);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(proposte.data());
        state.SetIterationTime(ms / 1000.0);
        peggiore = std::max(peggiore, ms);
        if (proposte.size() != size_t(voci.size()))
            state.SkipWithError("proposte mancanti");
    }
    g_msPerVoceLetterale = peggiore / kVoci;
    state.counters["worst_ms"] = peggiore;
    state.counters["peak_MB"] = benchCentriMb("VmHWM:");
    if (peggiore >= 100)
        state.SkipWithError(QStringLiteral("sopra l'obiettivo: %1 ms (obiettivo 100 ms)")
                                .arg(peggiore, 0, 'f', 1)
                                .toUtf8()
                                .constData());
}
BENCHMARK(BM_ProposteCinquemila)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProposteModelloPerChiamata(benchmark::State &state)
{
    const QList<CentroCosto> centri = benchCentri();
    const QList<VoceDaClassificare> voci = benchVoci(250);
    // Same answers as the literal search, item by item.
    const auto letterali = CentriCostoService::instance().proposte(voci, centri);
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (qsizetype i = 0; i < voci.size(); ++i) {
            const auto p = benchProponiModello(voci[i].controparte + QLatin1Char(' ') + voci[i].descrizione, centri);
            const auto &l = letterali[size_t(i)];
            if (bool(p) != bool(l) || (p && (p->centro.id != l->centro.id || p->motivo != l->motivo)))
                state.SkipWithError("il modello e la ricerca letterale non concordano");
        }
        ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["ms_per_item"] = ms / double(voci.size());
    state.counters["x_per_item"] = g_msPerVoceLetterale > 0 ? (ms / double(voci.size())) / g_msPerVoceLetterale : 0;
}
BENCHMARK(BM_ProposteModelloPerChiamata)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ContieneComeModello(benchmark::State &state)
{
    QStringList parole;
    for (const CentroCosto &c : benchCentri())
        for (const QString &p : c.parole)
            parole << CentriCostoService::_normalizza(p);
    parole << QStringLiteral("(a)") << QStringLiteral("x+") << QStringLiteral("[ab]") << QStringLiteral("a|b")
           << QStringLiteral("\\d") << QStringLiteral("$1") << QStringLiteral("^ip") << QStringLiteral("?");
    const QStringList testi{"tim s.p.a.",
                            "ottimo srl",
                            "bar sport",
                            "barbiere",
                            "carburanti rossi",
                            "xcarburante",
                            "q8 station",
                            "q80",
                            "2ip",
                            "ip",
                            "ñip",
                            "e-distribuzione spa",
                            "poste italiane",
                            "posta",
                            "pos.",
                            "timtim tim",
                            "libro c++",
                            "abc++",
                            "noleggio (auto) roma",
                            "noleggio auto",
                            "axb",
                            "a.b",
                            "x+y",
                            "xx+",
                            "[ab] c",
                            "a|b",
                            "\\d",
                            "pagato $1",
                            "^ip",
                            "perche?",
                            "hotel madrid centro",
                            "enel energia fornitura luce",
                            "api",
                            "rapid",
                            "studio associato",
                            "mutuo-rata",
                            "google ireland limited",
                            "c++ ottimo",
                            "cloud9",
                            "9cloud"};
    int casi = 0;
    int discordi = 0;
    for (auto _ : state) {
        casi = discordi = 0;
        for (const QString &t : testi)
            for (const QString &k : parole) {
                ++casi;
                const bool modello = QRegularExpression(benchModello(k)).match(t).hasMatch();
                if (modello != CentriCostoService::_contiene(t, k))
                    ++discordi;
            }
    }
    state.counters["cases"] = casi;
    state.counters["disagreements"] = discordi;
    if (discordi > 0)
        state.SkipWithError("la ricerca letterale non concorda con il modello");
}
BENCHMARK(BM_ContieneComeModello)->Unit(benchmark::kMillisecond)->Iterations(1);

// The store of BM_CentriTotaliAnno, seeded once: ten calendar years up to
// the current one.
struct AmbienteCentri {
    bench::StoreUtente utente;
    int annoCorrente = 0;

    static AmbienteCentri &get()
    {
        static AmbienteCentri a;
        return a;
    }

    AmbienteCentri()
    {
        annoCorrente = Clock::instance().now().toLocalTime().date().year();
        const QDateTime inizio(QDate(annoCorrente - 9, 1, 1), QTime(8, 0));
        const qint64 span = inizio.secsTo(QDateTime(QDate(annoCorrente + 1, 1, 1), QTime(0, 0))) - 3600 * 12;
        static const char *const fornitori[] = {"Enel Energia S.p.A.", "TIM S.p.A.",   "Aruba S.p.A.",
                                                "Carburanti Bianchi",  "Studio Verdi", "Hotel Madrid Centro",
                                                "Trattoria da Mario"};
        QRandomGenerator rng(4242);
        const auto base = QStringLiteral("users/%1/").arg(utente.uid);
        const auto fatture = utente.store->collection(base + QStringLiteral("fatture"));
        const int n = kCentriFatture;
        utente.semina(n, 500, [&](WriteBatch &b, int i) {
            const QDateTime data = inizio.addSecs(span * i / n);
            QVariantMap m{{QStringLiteral("data"), data},
                          {QStringLiteral("createdAt"), data},
                          {QStringLiteral("importo"), (i % 50 == 0 ? -1 : 1) * (10 + rng.bounded(200000) / 100.0)},
                          {QStringLiteral("imponibile"), 10.0},
                          {QStringLiteral("iva"), 2.2},
                          {QStringLiteral("emessa"), false},
                          {QStringLiteral("pagata"), rng.bounded(10) < 7},
                          {QStringLiteral("numero"), QStringLiteral("F%1").arg(i)},
                          {QStringLiteral("controparteNome"), QString::fromUtf8(fornitori[i % 7])},
                          {QStringLiteral("contropartePiva"), QStringLiteral("IT0%1").arg(1234567000 + i % 300)}};
            if (i % 3 == 0)
                m.insert(QStringLiteral("centroCostoId"), QStringLiteral("utenze"));
            if (i % 1000 == 1)
                m.insert(QStringLiteral("data"), data.date().toString(Qt::ISODate));
            if (i % 1000 == 2)
                m.remove(QStringLiteral("data"));
            b.set(fatture.doc(QStringLiteral("f%1").arg(i, 6, 10, QLatin1Char('0'))), m);
        });
        const auto incassi = utente.store->collection(base + QStringLiteral("incassi"));
        const auto movimenti = utente.store->collection(base + QStringLiteral("prima_nota"));
        utente.semina(n / 10, 500, [&](WriteBatch &b, int i) {
            const QDateTime data = inizio.addSecs(span * i / (n / 10));
            b.set(incassi.doc(QStringLiteral("i%1").arg(i, 6, 10, QLatin1Char('0'))),
                  {{QStringLiteral("data"), data},
                   {QStringLiteral("importo"), 100.0 + i % 900},
                   {QStringLiteral("descrizione"), QStringLiteral("Bonifico cliente %1").arg(i % 40)},
                   {QStringLiteral("fonte"), QStringLiteral("Bonifico")},
                   {QStringLiteral("importatoSdi"), false},
                   {QStringLiteral("createdAt"), data}});
            b.set(movimenti.doc(QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'))),
                  {{QStringLiteral("data"), data},
                   {QStringLiteral("importo"), 20.0 + i % 300},
                   {QStringLiteral("descrizione"), QStringLiteral("Spesa cancelleria %1").arg(i % 25)},
                   {QStringLiteral("entrata"), i % 4 == 0},
                   {QStringLiteral("createdAt"), data}});
        });
    }

    double letturaGrezzaMs() const
    {
        const QString base = QStringLiteral("users/%1/").arg(utente.uid);
        return bench::letturaGrezzaMs(
            utente.engine->dataFile(),
            {base + QStringLiteral("fatture"), base + QStringLiteral("incassi"), base + QStringLiteral("prima_nota")});
    }
};

void BM_CentriTotaliAnno(benchmark::State &state)
{
    auto &a = AmbienteCentri::get();
    const int anno = a.annoCorrente - (state.range(0) == 0 ? 1 : 0);
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(a.letturaGrezzaMs());
    // The view of the undated records, built once on a store seeded
    // without its mark (as after an update), outside the figures of a load.
    double vista = 0;
    if (anno == a.annoCorrente) {
        QElapsedTimer t;
        t.start();
        bench::attendi(centri_vista::assicura(a.utente.uid));
        vista = double(t.nsecsElapsed()) / 1e6;
    }
    bench::azzeraPicco();
    std::vector<double> tempi;
    qsizetype voci = 0;
    double blocco = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        bench::Battito battito;
        t.start();
        const QList<VoceDaClassificare> lette = bench::attendi(CentriCostoService::instance().voci(anno));
        const auto totali = CentriCostoService::totalePerCentro(lette);
        tempi.push_back(double(t.nsecsElapsed()) / 1e6);
        blocco = std::max(blocco, battito.bloccoMs());
        benchmark::DoNotOptimize(totali.size());
        voci = lette.size();
        if (lette.isEmpty() || totali.isEmpty())
            state.SkipWithError("nessuna voce");
    }
    const double med = bench::mediana(tempi);
    const double grezza = bench::mediana(grezze);
    state.counters["median_ms"] = med;
    state.counters["vista_ms"] = vista;
    state.counters["grezza_ms"] = grezza;
    state.counters["x_grezza"] = med / std::max(0.001, grezza);
    state.counters["voci"] = double(voci);
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
    state.counters["blocco_ms"] = blocco;
    bench::verificaObiettivi(state, bench::Obiettivi{kCentriFatture > 20000 ? 500.0 : 100.0, 100}, med, blocco, 0);
}
BENCHMARK(BM_CentriTotaliAnno)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CentriSchermo(benchmark::State &state)
{
    auto &a = AmbienteCentri::get();
    bench::attendi(centri_vista::assicura(a.utente.uid));
    bench::misuraPrimoFotogramma<CentriCostoScreen>(
        state, [] { return new CentriCostoScreen; },
        [](CentriCostoScreen *s) { return !s->caricamento() && s->righeDisegnate() > 0; }, "nessuna riga",
        [&a] { return a.letturaGrezzaMs(); }, bench::Rimandati::inclusi,
        bench::Obiettivi{kCentriFatture > 20000 ? 1000.0 : 300.0, 100, kCentriFatture > 20000 ? 400.0 : 150.0});
}
BENCHMARK(BM_CentriSchermo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The start's notice of new items to classify: every item of the three
// collections read to find those created since the last check (here the
// newest tenth of each). Goal: the window's thread never held more than
// 100 ms at once (blocco_ms), at 20,000 and 200,000; over it the benchmark
// fails. Wall time and the items found are reported.
void BM_CentriNuoveDaSegnalare(benchmark::State &state)
{
    auto &a = AmbienteCentri::get();
    const QString meta = CentriCostoService::_metaPath(a.utente.uid);
    const QDateTime inizio(QDate(a.annoCorrente, 1, 1), QTime(0, 0));
    bench::attendi(a.utente.store->doc(meta).set({{QStringLiteral("ultimaVerifica"), inizio}}, SetOptions::mergeAll()));
    std::vector<double> tempi;
    double blocco = 0;
    qsizetype nuove = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        bench::Battito battito;
        t.start();
        const QList<VoceDaClassificare> lette = bench::attendi(CentriCostoService::instance().nuoveDaSegnalare());
        tempi.push_back(double(t.nsecsElapsed()) / 1e6);
        blocco = std::max(blocco, battito.bloccoMs());
        nuove = lette.size();
        if (lette.isEmpty())
            state.SkipWithError("nessuna voce nuova");
    }
    const double med = bench::mediana(tempi);
    state.counters["median_ms"] = med;
    state.counters["blocco_ms"] = blocco;
    state.counters["nuove"] = double(nuove);
    state.counters["peak_MB"] = bench::statusMb("VmHWM:");
    // The notice comes when it is ready: its goal is the window kept free.
    bench::verificaObiettivi(state, bench::Obiettivi{60000.0, 100}, med, blocco, 0);
}
BENCHMARK(BM_CentriNuoveDaSegnalare)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench::eseguiSchermi(argc, argv, &kCentriFatture);
}
