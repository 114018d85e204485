// Reading an F24 PDF that carries text: a receipt of 12 pages with 1,500
// words a page (rows of codes, years and amounts under the section
// headings), read whole by the local reader, against the raw read of the
// same file (the PDF engine's words and boxes, nothing else) in the same
// run; also one page alone. Goal: the 12 pages in under 0.5 s of wall time.
#include "services/tasse/lettore_f24.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>

#include <poppler-qt6.h>

#include <string>

namespace {

constexpr double kObiettivoSecondi = 0.5;
bool g_fallito = false;

// Rows of ten words: a code, a period, a year, an amount and filler words;
// each row is one tax line.
QByteArray ricevutaF24(int pagine, int parolePerPagina)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter w(&buffer);
        w.setPageSize(QPageSize(QPageSize::A4));
        w.setResolution(72);
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&w);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(4);
        p.setFont(f);
        for (int pg = 0; pg < pagine; ++pg) {
            if (pg > 0)
                w.newPage();
            p.drawText(QPointF(20, 14), QStringLiteral("SEZIONE ERARIO"));
            p.drawText(QPointF(330, 20), QStringLiteral("DEBITO"));
            p.drawText(QPointF(450, 20), QStringLiteral("CREDITO"));
            const int righe = parolePerPagina / 10;
            for (int r = 0; r < righe; ++r) {
                const qreal y = 26 + r * (800.0 / righe);
                const QString riga = QStringLiteral("%1 0101 2025 rata acconto primo tributo versato %2,00 fine")
                                         .arg(1000 + (r % 9000))
                                         .arg(100 + r);
                p.drawText(QPointF(20, y), riga);
            }
        }
    }
    return out;
}

void BM_LetturaF24(benchmark::State &state)
{
    const int pagine = int(state.range(0));
    const QByteArray pdf = ricevutaF24(pagine, 1500);
    // The PDF engine's one-time start (fonts) is not the reading's.
    LettoreF24::leggi(ricevutaF24(1, 10));
    double secondi = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto r = LettoreF24::leggi(pdf);
        secondi = t.nsecsElapsed() / 1e9;
        if (!r || r->value(QStringLiteral("tributi")).toList().size() != pagine * 150)
            state.SkipWithError("righe del modello non lette");
        benchmark::DoNotOptimize(r);
        state.SetIterationTime(secondi);
    }
    // The raw read: the PDF engine's words with their boxes.
    QElapsedTimer t;
    t.start();
    qsizetype parole = 0;
    const std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(pdf);
    for (int i = 0; i < doc->numPages(); ++i)
        parole += qsizetype(doc->page(i)->textList().size());
    const double grezza = t.nsecsElapsed() / 1e9;
    state.counters["parole"] = double(parole);
    state.counters["lettura_grezza_s"] = grezza;
    state.counters["rapporto"] = grezza > 0 ? secondi / grezza : 0;
    // The goal is for the 12 pages; one page alone is shown for comparison.
    if (pagine == 12 && secondi > kObiettivoSecondi) {
        g_fallito = true;
        static std::string messaggio;
        messaggio = "lettura F24 di " + std::to_string(secondi) + " s, oltre l'obiettivo di 0,5 s";
        state.SkipWithError(messaggio.c_str());
    }
}
BENCHMARK(BM_LetturaF24)->UseManualTime()->Unit(benchmark::kMillisecond)->Arg(1)->Arg(12)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Runs where no screen is, as make bench may: offscreen unless told.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    return esito | (g_fallito ? 1 : 0);
}
