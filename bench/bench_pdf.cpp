// Rendering the invoice PDF: a one-page invoice (goal: under 40 ms) and a
// three-page one (goal: under 150 ms). Each is also reported as a ratio to
// writing one empty page with QPdfWriter in the same run, which takes out
// most of the machine's speed; peak memory as VmHWM. Over a goal the
// benchmark fails, and the program exits 1.
#include "services/fatture/fattura_pdf_service.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <cstdio>

namespace {

// Reads one "Name: value kB" line of the process's status and turns it into MB: "VmHWM:   204800
// kB" gives 200. The key must carry its colon, because what follows it is parsed as the number. An
// unreadable file or an absent key gives 0.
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

// The unit that invoice times are divided by: a PDF with one A4 page and nothing drawn on it.
QByteArray paginaVuota()
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the painter, then the writer, so the PDF is finished before the
        // buffer is read below.
        QPdfWriter w(&b);
        w.setPageSize(QPageSize(QPageSize::A4));
        QPainter p(&w);
    }
    return b.data();
}

QVariantMap fattura(int righe)
{
    QVariantList lista;
    for (int i = 1; i <= righe; ++i)
        lista << QVariantMap{{QStringLiteral("descrizione"),
                              QStringLiteral("Consulenza professionale, attività n. %1 del progetto").arg(i)},
                             {QStringLiteral("quantita"), 1 + i % 4},
                             {QStringLiteral("prezzoUnitario"), 80.0 + i},
                             {QStringLiteral("aliquota"), 22},
                             {QStringLiteral("codice"), QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0'))}};
    const QVariantMap cedente{{QStringLiteral("piva"), QStringLiteral("01234567890")},
                              {QStringLiteral("denominazione"), QStringLiteral("Studio Prova S.r.l.")},
                              {QStringLiteral("regimeFiscale"), QStringLiteral("RF01")},
                              {QStringLiteral("indirizzo"), QStringLiteral("Via Roma 1")},
                              {QStringLiteral("cap"), QStringLiteral("20100")},
                              {QStringLiteral("comune"), QStringLiteral("Milano")},
                              {QStringLiteral("provincia"), QStringLiteral("MI")}};
    const QVariantMap cessionario{{QStringLiteral("denominazione"), QStringLiteral("Cliente Esempio S.p.A.")},
                                  {QStringLiteral("piva"), QStringLiteral("09876543210")},
                                  {QStringLiteral("indirizzo"), QStringLiteral("Corso Italia 10")},
                                  {QStringLiteral("cap"), QStringLiteral("10100")},
                                  {QStringLiteral("comune"), QStringLiteral("Torino")},
                                  {QStringLiteral("provincia"), QStringLiteral("TO")},
                                  {QStringLiteral("codiceDestinatario"), QStringLiteral("ABC1234")}};
    const QVariantMap pagamento{{QStringLiteral("modalita"), QStringLiteral("MP05")},
                                {QStringLiteral("iban"), QStringLiteral("IT60X0542811101000000123456")},
                                {QStringLiteral("beneficiario"), QStringLiteral("Studio Prova S.r.l.")}};
    return {{QStringLiteral("numero"), QStringLiteral("42")},
            {QStringLiteral("data"), QStringLiteral("2025-03-05")},
            {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
            {QStringLiteral("cedente"), cedente},
            {QStringLiteral("cessionario"), cessionario},
            {QStringLiteral("righe"), lista},
            {QStringLiteral("pagamento"), pagamento},
            {QStringLiteral("note"), QStringLiteral("PIANO DEI PAGAMENTI\n- Acconto: alla firma 1.000,00 €\n"
                                                    "- Saldo: alla consegna 2.000,00 €\n\nGrazie per la fiducia.")}};
}

// Blocks until the service's coroutine has finished, so a caller's timer covers the whole
// rendering.
QByteArray rendi(const QVariantMap &p)
{
    return QCoro::waitFor(FatturaPdfService::instance().genera(p, QStringLiteral("FATTURA")));
}

// Mean milliseconds of one empty page, measured before the benchmarks.
double g_base = 0;

// Shared by both invoice benchmarks. The caller builds the invoice beforehand, so only the
// rendering is timed. A mean equal to the goal still passes.
void misura(benchmark::State &state, const QVariantMap &p, double obiettivoMs)
{
    QElapsedTimer t;
    qint64 ns = 0;
    qint64 n = 0;
    for (auto _ : state) {
        t.start();
        benchmark::DoNotOptimize(rendi(p));
        ns += t.nsecsElapsed();
        ++n;
    }
    // 90,000,000 ns over 3 runs give 30 ms; with an empty page at 1.5 ms the ratio below is 20.
    const double ms = n ? ns / 1e6 / double(n) : 0;
    state.counters["ms"] = ms;
    state.counters["x_pagina_vuota"] = g_base > 0 ? ms / g_base : 0;
    state.counters["obiettivo_ms"] = obiettivoMs;
    // A high-water mark of the whole process, not of this benchmark alone.
    state.counters["peak_MB"] = statusMb("VmHWM:");
    if (ms > obiettivoMs)
        state.SkipWithError(QStringLiteral("sopra l'obiettivo: %1 ms (obiettivo %2 ms)")
                                .arg(ms, 0, 'f', 1)
                                .arg(obiettivoMs)
                                .toUtf8()
                                .constData());
}

// Set by main before the benchmarks run: the first even count, from 30 up, whose PDF reaches three
// pages.
int g_righeTrePagine = 0;

void BM_PaginaVuota(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(paginaVuota());
}

void BM_FatturaUnaPagina(benchmark::State &state)
{
    misura(state, fattura(3), 40);
}

void BM_FatturaTrePagine(benchmark::State &state)
{
    misura(state, fattura(g_righeTrePagine), 150);
}

} // namespace

BENCHMARK(BM_PaginaVuota)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatturaUnaPagina)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatturaTrePagine)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Lets the benchmark run without a display, while a platform chosen by the caller is kept. It
    // must come before the application object, which reads the variable when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // The number of lines that fills exactly three pages.
    for (int righe = 30; righe < 200; righe += 2) {
        // Declared before the document that reads from it, so it outlives it. The data goes in
        // before opening, since an open QBuffer ignores setData.
        QBuffer b;
        b.setData(rendi(fattura(righe)));
        b.open(QIODevice::ReadOnly);
        QPdfDocument doc;
        doc.load(&b);
        if (doc.pageCount() >= 3) {
            g_righeTrePagine = righe;
            break;
        }
    }
    // Twenty discarded pages keep first-use costs out of the mean that follows.
    for (int i = 0; i < 20; ++i)
        paginaVuota();
    QElapsedTimer t;
    t.start();
    const int giri = 200;
    for (int i = 0; i < giri; ++i)
        paginaVuota();
    // Total time over 200 pages: 300 ms in all gives 1.5 ms a page.
    g_base = t.nsecsElapsed() / 1e6 / giri;
    std::printf("Empty page: %.3f ms; three-page invoice: %d lines\n", g_base, g_righeTrePagine);

    // Runs last, because the benchmarks read both the base time and the line count found above.
    const int esito = bench::esegui();
    std::printf("Peak memory (VmHWM): %.1f MB\n", statusMb("VmHWM:"));
    return esito;
}
