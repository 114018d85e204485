// The invoice sandbox: a 20-line payload to its FatturaPA file, validated
// against the official schema (goal: under 5 ms per invoice once the schema
// is compiled). Peak memory as VmHWM. Over the goal the benchmark fails,
// and the program exits 1.
#include "functions/fatturapa/fatturapa_xml.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// The goal: a payload of this many lines in under this many ms.
constexpr int kRigheObiettivo = 20;
// Applies to the run with kRigheObiettivo lines only.
constexpr double kObiettivoMs = 5;

// Finds the status line that starts with key, colon included, and converts its kB to MB: 153600 kB
// gives 150. It gives 0 when the file cannot be opened or no line matches.
double statusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QVariantMap payload(int righe)
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    QVariantList lista;
    for (int i = 0; i < righe; ++i)
        lista.append(QVariantMap{{s("descrizione"), s("Consulenza tecnica, giornata %1").arg(i + 1)},
                                 {s("quantita"), 1 + i % 3},
                                 {s("prezzoUnitario"), 120.5 + i},
                                 {s("aliquota"), i % 4 == 0 ? 0.0 : 22.0},
                                 {s("natura"), i % 4 == 0 ? QVariant(s("N2.2")) : QVariant()},
                                 {s("codice"), s("ART-%1").arg(i)}});
    // The literal above cannot leave a key out, so lines at 22 carry an invalid natura; this pass
    // removes the key, and the payload holds it only where it has a value.
    for (QVariant &r : lista) {
        QVariantMap m = r.toMap();
        if (!m.value(s("natura")).isValid())
            m.remove(s("natura"));
        // toMap gave a copy, so without this assignment the removal would not reach the list.
        r = m;
    }
    return {
        {s("progressivo"), 42},
        {s("numero"), s("42")},
        {s("data"), s("2026-03-05")},
        {s("tipoDocumento"), s("TD01")},
        {s("divisa"), s("EUR")},
        {s("cedente"), QVariantMap{{s("piva"), s("01234567890")},
                                   {s("denominazione"), s("Studio Rossi")},
                                   {s("regimeFiscale"), s("RF01")},
                                   {s("indirizzo"), s("Via Roma 1")},
                                   {s("cap"), s("00100")},
                                   {s("comune"), s("Roma")},
                                   {s("provincia"), s("RM")},
                                   {s("nazione"), s("IT")}}},
        {s("cessionario"), QVariantMap{{s("denominazione"), s("Bianchi S.r.l.")},
                                       {s("piva"), s("09876543210")},
                                       {s("indirizzo"), s("Corso Italia 10")},
                                       {s("cap"), s("20122")},
                                       {s("comune"), s("Milano")},
                                       {s("provincia"), s("MI")},
                                       {s("nazione"), s("IT")},
                                       {s("codiceDestinatario"), s("ABC1234")}}},
        {s("righe"), lista},
        {s("pagamento"), QVariantMap{{s("modalita"), s("MP05")},
                                     {s("condizioni"), s("TP02")},
                                     {s("iban"), s("IT60X0542811101000000123456")}}},
        {s("note"), s("Grazie per la collaborazione.")},
    };
}

// The argument is the number of invoice lines. The payload is built before the loop, so the
// measure holds only the writing of the XML and its validation.
void BM_PayloadAXmlValidato(benchmark::State &state)
{
    const QVariantMap p = payload(int(state.range(0)));
    // The schema compiles once per process, outside the measure.
    if (!fatturapa::validaSchema(fatturapa::scrivi(p, QStringLiteral("00001")).xml).isEmpty()) {
        // Stops before the loop when the schema reports errors: the time would otherwise be that
        // of a rejected file, which says nothing about the goal.
        state.SkipWithError("payload non valido");
        return;
    }
    QElapsedTimer t;
    qint64 ns = 0;
    qint64 n = 0;
    for (auto _ : state) {
        // Timed by hand as well, since the mean is needed below to judge the goal. The clock stops
        // before f and errori are destroyed.
        t.start();
        const fatturapa::FileFattura f = fatturapa::scrivi(p, QStringLiteral("00001"));
        const QStringList errori = fatturapa::validaSchema(f.xml);
        // Using the count of errors keeps the compiler from dropping a result that nothing else
        // reads.
        benchmark::DoNotOptimize(errori.size());
        ns += t.nsecsElapsed();
        ++n;
    }
    // Mean per invoice: 1.6e9 ns over 400 iterations gives 4 ms, under the goal.
    const double ms = n ? double(ns) / 1e6 / double(n) : 0;
    state.counters["ms"] = ms;
    // Process-wide peak that is not reset between runs, so the 200-line figure can include what
    // the 20-line run reached.
    state.counters["peak_MB"] = statusMb("VmHWM:");
    // The 200-line run only reports its figures; a time above 5 ms there fails nothing.
    if (state.range(0) == kRigheObiettivo && ms > kObiettivoMs)
        state.SkipWithError(QStringLiteral("sopra l'obiettivo: %1 ms (obiettivo %2 ms)")
                                .arg(ms, 0, 'f', 2)
                                .arg(kObiettivoMs)
                                .toUtf8()
                                .constData());
}
// The first size must stay equal to kRigheObiettivo, or the goal is no longer checked by any run;
// the second shows how the time grows with ten times the lines.
BENCHMARK(BM_PayloadAXmlValidato)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

// Initialize takes the library's own options out of the arguments and must come before the run;
// the value of esegui becomes the exit code.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    return bench::esegui();
}
