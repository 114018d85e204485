// The bank statement reader on the largest files it accepts, each read from
// bytes to movements: a 20 MB CSV (about 330,000 movements, as a bank
// exports years of a busy account), a QIF of 500,000 records, a 19 MB file
// of about five million short rows that hold no movement, a 19 MB file of
// about 1.5 million short movements, and the same with one quote left
// unclosed near the top, and a 19 MB file without a header whose money in
// and money out stand in two columns. Each is set against the floor of the same run:
// decoding the same bytes and splitting them into lines. Goal: every file
// read in under 2 s of wall time (the two large exports in 1.5 s) and in
// 400 MB (the peak the read adds to the process, plus the file's own
// bytes); a run over either goal fails (SkipWithError, non-zero exit).
#include "services/cassa/estratto_conto_import_service.h"

#include "bench_esito.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Any file up to the cap; the two large exports keep their earlier, tighter
// goal of 1.5 s.
constexpr double kGoalSecondi = 2.0;
constexpr double kGoalSecondiExport = 1.5;
constexpr double kGoalMb = 400.0;
constexpr int kRecordQif = 500000;
bool g_fallito = false;

QByteArray benchImporto(double v, bool virgola)
{
    QByteArray t = QByteArray::number(std::abs(v), 'f', 2);
    if (virgola)
        t.replace('.', ',');
    return (v < 0 ? "-" : "") + t;
}

// Lines as an Italian bank exports them, up to just under the reader's cap.
const QByteArray &benchCsv()
{
    static const QByteArray csv = [] {
        QByteArray out = "Data contabile;Data valuta;Causale;Descrizione;Importo;Divisa\n";
        QRandomGenerator g(42);
        const QDate inizio(2020, 1, 1);
        const char *causali[] = {"BONIFICO", "POS", "SDD", "COMMISSIONI", "GIROCONTO"};
        const qint64 limite = EstrattoContoImportService::kMaxByte - 4096;
        for (int i = 0; out.size() < limite; ++i) {
            const QByteArray d = inizio.addDays(i / 60).toString(QStringLiteral("dd/MM/yyyy")).toLatin1();
            double v = 1 + g.bounded(500000) / 100.0;
            if (g.bounded(3) == 0)
                v = -v;
            out += d + ';' + d + ';' + causali[i % 5] + ";Pagamento cliente " + QByteArray::number(i % 9000) +
                   " fattura " + QByteArray::number(i) + ';' + benchImporto(v, true) + ";EUR\n";
        }
        return out;
    }();
    return csv;
}

const QByteArray &benchQif()
{
    static const QByteArray qif = [] {
        QByteArray out = "!Type:Bank\n";
        QRandomGenerator g(7);
        for (int i = 0; i < kRecordQif; ++i) {
            const QDate d = QDate(2020, 1, 1).addDays(i / 200);
            out += 'D' + d.toString(QStringLiteral("MM/dd/yyyy")).toLatin1() + "\nT" +
                   benchImporto((g.bounded(2) ? 1 : -1) * (1 + g.bounded(100000) / 100.0), false) + "\nPNegozio " +
                   QByteArray::number(i % 500) + "\n^\n";
        }
        return out;
    }();
    return qif;
}

// Rows of four bytes up to just under the cap: no date, no movement.
const QByteArray &benchRigheCorte()
{
    static const QByteArray righe = [] {
        QByteArray out;
        const qint64 limite = EstrattoContoImportService::kMaxByte - 1024 * 1024;
        out.reserve(limite + 8);
        for (int i = 0; out.size() < limite; ++i) {
            out += char('a' + i % 26);
            out += ';';
            out += char('0' + i % 10);
            out += '\n';
        }
        return out;
    }();
    return righe;
}

// The shortest movements a statement can hold, one a line: a date and an
// amount. With quotaAperta, the second row's description opens a quote it
// never closes.
QByteArray benchMovimentiCorti(bool quotaAperta)
{
    QByteArray out = "Data;Descrizione;Importo\n";
    const qint64 limite = EstrattoContoImportService::kMaxByte - 1024 * 1024;
    out.reserve(limite + 16);
    for (int i = 0; out.size() < limite; ++i) {
        if (quotaAperta && i == 1) {
            out += "2/3/24;\"aperta;-1,5\n";
            continue;
        }
        out +=
            QByteArray::number(1 + i % 28) + "/3/24;x;" + (i % 3 ? "-" : "") + QByteArray::number(1 + i % 9) + ",5\n";
    }
    return out;
}

// A file without a header, as a large Italian online bank exports it: a
// date, a column of money in, one of money out and two descriptions. The
// reader looks at the pair of columns twice before it reads the rows.
const QByteArray &benchCoppiaSenzaIntestazione()
{
    static const QByteArray csv = [] {
        QByteArray out;
        QRandomGenerator g(11);
        const qint64 limite = EstrattoContoImportService::kMaxByte - 1024 * 1024;
        out.reserve(limite + 128);
        for (int i = 0; out.size() < limite; ++i) {
            const QByteArray d = QDate(2020, 1, 1).addDays(i / 80).toString(QStringLiteral("dd/MM/yyyy")).toLatin1();
            const QByteArray v = '"' + benchImporto(1 + g.bounded(200000) / 100.0, true) + '"';
            out += d + ';' + (i % 4 == 0 ? v + ";" : ";" + v) + ";Pagamento " + QByteArray::number(i % 700) +
                   ";Carta " + QByteArray::number(i % 9000) + '\n';
        }
        return out;
    }();
    return csv;
}

// The processor time of this thread, in s: what the read costs whatever
// else the machine runs.
double benchCpuSecondi()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The floor: the bytes decoded and split into lines, nothing more.
qint64 benchPavimentoNs(const QByteArray &bytes)
{
    qint64 migliore = -1;
    for (int giro = 0; giro < 3; ++giro) {
        QElapsedTimer t;
        t.start();
        const QString testo = QStringDecoder(QStringDecoder::Utf8)(bytes);
        qsizetype righe = 0;
        for (const QStringView riga : QStringView(testo).tokenize(u'\n', Qt::SkipEmptyParts))
            righe += riga.isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(righe);
        const qint64 ns = t.nsecsElapsed();
        migliore = migliore < 0 ? ns : std::min(migliore, ns);
    }
    return migliore;
}

void benchLeggi(benchmark::State &state, const char *nome, const QByteArray &bytes, qsizetype attesi,
                double goalSecondi = kGoalSecondi)
{
    const double pavimento = double(benchPavimentoNs(bytes)) / 1e9;
    double peggiore = 0;
    double cpu = 0;
    double memoria = 0;
    qsizetype letti = 0;
    for (auto _ : state) {
        bench::azzeraPicco();
        const double prima = bench::statusMb("VmRSS:");
        QElapsedTimer t;
        t.start();
        const double cpuPrima = benchCpuSecondi();
        {
            const EstrattoConto e = EstrattoContoImportService::parseBytes(bytes);
            peggiore = std::max(peggiore, double(t.nsecsElapsed()) / 1e9);
            cpu = std::max(cpu, benchCpuSecondi() - cpuPrima);
            letti = e.movimenti.size();
            benchmark::DoNotOptimize(e);
        }
        memoria = std::max(memoria, bench::statusMb("VmHWM:") - prima + double(bytes.size()) / (1024 * 1024));
    }
    state.counters["MB"] = double(bytes.size()) / (1024 * 1024);
    state.counters["movimenti"] = double(letti);
    state.counters["pavimento_s"] = pavimento;
    state.counters["lettura_s"] = peggiore;
    state.counters["rapporto"] = peggiore / pavimento;
    state.counters["memoria_MB"] = memoria;
    state.counters["cpu_s"] = cpu;
    // The figures also when the run fails (an error hides the counters).
    std::fprintf(stderr,
                 "%s: %.1f MB, %lld movimenti, lettura %.3f s (processore %.3f s), pavimento %.3f s, rapporto %.1f, "
                 "memoria %.0f MB\n",
                 nome, double(bytes.size()) / (1024 * 1024), static_cast<long long>(letti), peggiore, cpu, pavimento,
                 peggiore / pavimento, memoria);
    if (letti != attesi) {
        g_fallito = true;
        state.SkipWithError(qPrintable(QStringLiteral("letti %1 movimenti su %2").arg(letti).arg(attesi)));
    } else if (peggiore > goalSecondi) {
        g_fallito = true;
        state.SkipWithError(
            qPrintable(QStringLiteral("%1 s, oltre l'obiettivo di %2 s").arg(peggiore).arg(goalSecondi)));
    } else if (memoria > kGoalMb) {
        g_fallito = true;
        state.SkipWithError(qPrintable(QStringLiteral("%1 MB, oltre l'obiettivo di %2 MB").arg(memoria).arg(kGoalMb)));
    }
}

void BM_LeggiCsv20Mb(benchmark::State &state)
{
    const QByteArray &csv = benchCsv();
    benchLeggi(state, "csv 20 MB", csv, csv.count('\n') - 1, kGoalSecondiExport);
}
BENCHMARK(BM_LeggiCsv20Mb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LeggiQif500k(benchmark::State &state)
{
    benchLeggi(state, "qif 500k", benchQif(), kRecordQif, kGoalSecondiExport);
}
BENCHMARK(BM_LeggiQif500k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LeggiRigheCorte(benchmark::State &state)
{
    benchLeggi(state, "righe corte 19 MB", benchRigheCorte(), 0);
}
BENCHMARK(BM_LeggiRigheCorte)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LeggiMovimentiCorti(benchmark::State &state)
{
    static const QByteArray bytes = benchMovimentiCorti(false);
    benchLeggi(state, "movimenti corti 19 MB", bytes, bytes.count('\n') - 1);
}
BENCHMARK(BM_LeggiMovimentiCorti)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LeggiVirgolettaAperta(benchmark::State &state)
{
    static const QByteArray bytes = benchMovimentiCorti(true);
    benchLeggi(state, "virgoletta aperta 19 MB", bytes, bytes.count('\n') - 1);
}
BENCHMARK(BM_LeggiVirgolettaAperta)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LeggiCoppiaSenzaIntestazione(benchmark::State &state)
{
    const QByteArray &bytes = benchCoppiaSenzaIntestazione();
    benchLeggi(state, "coppia senza intestazione 19 MB", bytes, bytes.count('\n'));
}
BENCHMARK(BM_LeggiCoppiaSenzaIntestazione)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    if (g_fallito)
        std::fprintf(stderr, "lettura estratto: obiettivo mancato\n");
    return esito | (g_fallito ? 1 : 0);
}
