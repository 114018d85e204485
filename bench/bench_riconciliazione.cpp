// Bank reconciliation: a statement of 10,000 CSV lines read and matched
// against 5,000 open invoices (receivables and payables), the whole path the
// page runs after the file is picked. Goal: under 200 ms. Also the reading
// alone, the indexed matcher alone and the plain scan alone (the rule as
// written), and a 10,000-row xlsx sheet read. Peak memory as VmHWM. Over
// the goal the benchmark fails, and the program exits 1.
#include "services/cassa/abbinatore_bancario.h"
#include "services/cassa/estratto_conto_import_service.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Scale of the data set: the matcher gets 10,000 statement lines against 5,000 invoices, so a scan
// comparing every pair would make up to 50 million comparisons.
constexpr int kMovimenti = 10000;
constexpr int kFatture = 5000;

// Takes the first line of the process status that starts with key and turns its kB figure into MB:
// "VmHWM: 204800 kB" gives 200. The key must carry its colon, or the colon stays in front of the
// number and the conversion gives 0. An unreadable file or an absent key also gives 0, so a
// counter at 0 means "not measured".
double benchMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Writes an amount with a decimal comma and no thousands separator, the sign put in front by hand:
// -1234.5 becomes "-1234,50".
QString benchImporto(double v)
{
    QString t = QString::number(std::abs(v), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
    return (v < 0 ? QStringLiteral("-") : QString()) + t;
}

struct BenchDati {
    QByteArray csv;
    QList<ScadenzaFattura> crediti;
    QList<ScadenzaFattura> debiti;
};

// Built once, on the first call, and shared by reference by the CSV benchmarks, which call it
// before their loops so that its cost stays out of the measure. The fixed seed gives the same data
// on every run; adding, removing or reordering a draw from g changes all that follow, and the
// figures no longer compare with earlier ones.
const BenchDati &benchDati()
{
    static const BenchDati dati = [] {
        BenchDati d;
        QRandomGenerator g(42);
        const QDate inizio(2025, 1, 1);
        QList<double> importi;
        for (int i = 0; i < kFatture; ++i) {
            ScadenzaFattura f;
            f.id = QStringLiteral("f%1").arg(i);
            f.numero = QString::number(i + 1);
            f.controparte = QStringLiteral("Cliente %1").arg(i % 700);
            // One invoice in four is a payable: 1,250 go to debiti, 3,750 to crediti.
            f.fonte = i % 4 == 0 ? FonteScadenza::passiva : FonteScadenza::emessa;
            f.inArchivio = true;
            f.data = inizio.addDays(g.bounded(330)).startOfDay().addSecs(36000);
            f.scadenza = f.data.addDays(30);
            // From 20.00 to 3,019.99, in whole cents.
            f.importo = 20 + g.bounded(300000) / 100.0;
            f.importoNoto = f.dataNota = f.scadenzaNota = true;
            // Amounts of both kinds go in one list, so a payment line below can carry that of a
            // receivable or of a payable.
            importi << f.importo;
            (f.fonte == FonteScadenza::emessa ? d.crediti : d.debiti) << f;
        }
        QByteArray csv = "Data contabile;Data valuta;Descrizione;Importo\n";
        for (int i = 0; i < kMovimenti; ++i) {
            // Any day of 2025, drawn apart from the invoice whose amount the line may take: an
            // equal amount does not imply a close date.
            const QDate data = inizio.addDays(g.bounded(365));
            // A third of the lines are payments of an invoice.
            double v = i % 3 == 0 ? importi[int(g.bounded(importi.size()))] : 1 + g.bounded(500000) / 100.0;
            // About a quarter of the lines become outgoing, whatever the kind of invoice the
            // amount came from.
            if (g.bounded(4) == 0)
                v = -v;
            const QString d = data.toString(QStringLiteral("dd/MM/yyyy"));
            csv += (d + QLatin1Char(';') + d +
                    QStringLiteral(";Bonifico SEPA da cliente numero %1 causale fattura;").arg(i) + benchImporto(v) +
                    QLatin1Char('\n'))
                       .toUtf8();
        }
        d.csv = csv;
        return d;
    }();
    return dati;
}

// Wraps each movement in a fresh row, in statement order, with the other fields at their defaults,
// so that the matcher starts from rows that carry nothing from an earlier run.
QList<RigaRic> benchRighe(const EstrattoConto &e)
{
    QList<RigaRic> righe;
    righe.reserve(e.movimenti.size());
    for (const MovimentoBancario &m : e.movimenti) {
        RigaRic r;
        r.movimento = m;
        righe << r;
    }
    return righe;
}

// The whole path's goal.
constexpr double kObiettivoMs = 200;

// Keeps its own clock beside the library's, because the goal needs the mean per iteration inside
// the function. The clock covers reading, wrapping, matching and counting; it is read before e and
// righe are destroyed, so their release is left out of ms.
void BM_LeggiEAbbina(benchmark::State &state)
{
    const BenchDati &d = benchDati();
    int abbinati = 0;
    QElapsedTimer t;
    qint64 ns = 0;
    qint64 n = 0;
    for (auto _ : state) {
        t.start();
        const EstrattoConto e = EstrattoContoImportService::parseBytes(d.csv);
        QList<RigaRic> righe = benchRighe(e);
        // The same two limits as in BM_Abbina; change them together, or the whole path and the
        // matcher alone no longer measure the same work.
        AbbinatoreBancario::ricalcola(righe, d.crediti, d.debiti, 0.02, 90);
        abbinati = int(std::count_if(righe.begin(), righe.end(), [](const RigaRic &r) { return r.abbinata(); }));
        benchmark::DoNotOptimize(righe);
        ns += t.nsecsElapsed();
        ++n;
    }
    // Mean over the iterations: 1.5e9 ns over 10 of them gives 150 ms. Without iterations it stays
    // 0 and the division is skipped.
    const double ms = n ? double(ns) / 1e6 / double(n) : 0;
    state.counters["ms"] = ms;
    state.counters["abbinati"] = abbinati;
    // The peak belongs to the whole process up to here, the generated data included, not to this
    // loop alone.
    state.counters["VmHWM_MB"] = benchMb("VmHWM:");
    // Checked after the loop, on the mean, so one slow iteration does not fail the run by itself;
    // exactly 200 ms still passes.
    if (ms > kObiettivoMs)
        state.SkipWithError(QStringLiteral("sopra l'obiettivo: %1 ms (obiettivo %2 ms)")
                                .arg(ms, 0, 'f', 1)
                                .arg(kObiettivoMs)
                                .toUtf8()
                                .constData());
}
BENCHMARK(BM_LeggiEAbbina)->Unit(benchmark::kMillisecond);

void BM_Leggi(benchmark::State &state)
{
    const BenchDati &d = benchDati();
    for (auto _ : state)
        benchmark::DoNotOptimize(EstrattoContoImportService::parseBytes(d.csv));
}
BENCHMARK(BM_Leggi)->Unit(benchmark::kMillisecond);

// One body for both matchers, chosen at compile time, so that rows, limits and copying are the
// same and the two times differ only by the algorithm.
template <bool Indicizzato>
void BM_Abbina(benchmark::State &state)
{
    const BenchDati &d = benchDati();
    const QList<RigaRic> base = benchRighe(EstrattoContoImportService::parseBytes(d.csv));
    for (auto _ : state) {
        // The list shares its data with base until the first write, which then copies the rows:
        // that copy falls inside the measured time, and base stays untouched for the next
        // iteration.
        QList<RigaRic> righe = base;
        if constexpr (Indicizzato)
            AbbinatoreBancario::ricalcola(righe, d.crediti, d.debiti, 0.02, 90);
        else
            AbbinatoreBancario::ricalcolaSemplice(righe, d.crediti, d.debiti, 0.02, 90);
        benchmark::DoNotOptimize(righe);
    }
}
BENCHMARK(BM_Abbina<true>)->Name("BM_AbbinaIndicizzato")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Abbina<false>)->Name("BM_AbbinaScansione")->Unit(benchmark::kMillisecond);

// The same 10,000 lines as an xlsx sheet (inline strings, numbers), zipped
// with the system's zip tool when present.
void BM_LeggiXlsx(benchmark::State &state)
{
    // Kept between calls, since the library may run this function several times while it settles
    // the iteration count; the sheet is then built and zipped once. After a failed zip it stays
    // empty and the next call tries again.
    static QByteArray xlsx;
    if (xlsx.isEmpty()) {
        QTemporaryDir dir;
        const QString base = dir.path();
        // The file closes when f goes out of scope, so the content is on disk before zip starts.
        const auto scrivi = [&base](const QString &nome, const QByteArray &dati) {
            QFile f(base + QLatin1Char('/') + nome);
            f.open(QIODevice::WriteOnly);
            f.write(dati);
        };
        QDir().mkpath(base + QStringLiteral("/xl/worksheets"));
        scrivi(QStringLiteral("xl/workbook.xml"),
               "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>");
        QByteArray foglio =
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Data</t></is></c><c r=\"B1\" t=\"inlineStr\">"
            "<is><t>Descrizione</t></is></c><c r=\"C1\" t=\"inlineStr\"><is><t>Importo</t></is></c></row>";
        QRandomGenerator g(7);
        for (int i = 0; i < kMovimenti; ++i) {
            // Row 1 holds the headings, so the data run from row 2 to row 10,001.
            const int r = i + 2;
            // The first arg fills all four %1 at once, the row number and the three cell
            // references, which must agree. %4 has no L, so the amount gets a decimal point in any
            // locale.
            foglio += QStringLiteral("<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>%2</t></is></c>"
                                     "<c r=\"B%1\" t=\"inlineStr\"><is><t>Bonifico numero %3</t></is></c>"
                                     "<c r=\"C%1\"><v>%4</v></c></row>")
                          .arg(r)
                          .arg(QDate(2025, 1, 1).addDays(g.bounded(365)).toString(QStringLiteral("dd/MM/yyyy")))
                          .arg(i)
                          .arg(1 + g.bounded(100000) / 100.0)
                          .toUtf8();
        }
        foglio += "</sheetData></worksheet>";
        scrivi(QStringLiteral("xl/worksheets/sheet1.xml"), foglio);
        QProcess zip;
        // Zipping from inside the folder stores the entries as xl/..., without the temporary path
        // in front.
        zip.setWorkingDirectory(base);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("f.xlsx"), QStringLiteral("xl")});
        if (!zip.waitForFinished() || zip.exitCode() != 0) {
            state.SkipWithError("zip non disponibile");
            return;
        }
        // Read into memory here because the folder is deleted with dir at the end of this block.
        QFile f(base + QStringLiteral("/f.xlsx"));
        f.open(QIODevice::ReadOnly);
        xlsx = f.readAll();
    }
    int n = 0;
    for (auto _ : state) {
        const EstrattoConto e = EstrattoContoImportService::parseBytes(xlsx);
        n = int(e.movimenti.size());
    }
    // Expected to equal the 10,000 rows written; a lower figure means the time was taken on a
    // partial reading.
    state.counters["movimenti"] = n;
}
BENCHMARK(BM_LeggiXlsx)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    return esito;
}
