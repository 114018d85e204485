// Importing a FatturaPA file of 41,246 invoice bodies (16 MiB) on the
// incoming-payments screen's path: the file goes to the local backend, is
// decoded and read there, and every invoice is written with its duplicate
// checks. Three cases: invoices the user issued, without a profile (each a
// payment and an archive record marked as cashed, and the numbering moved
// past them) and with an ordinary one (a payment and an archive record each,
// the numbering too), and invoices the user received, with an ordinary
// profile (an archive record each). Without a profile every invoice counts
// as issued, so there is no fourth case. A timer on the window's thread
// measures the longest pause of its event loop meanwhile; the processor time
// of the process and of the window's thread is printed beside the wall time
// (on a loaded machine the wall time says little). Goals: all 41,246 read
// and imported, the longest pause under 100 ms, the import under 10 s.
#include "bench_support.h"

#include "functions/local_functions_engine.h"
#include "screens/cassa/incassi_screen.h"
#include "services/fatture/fattura_xml_import_service.h"

#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

constexpr int kCorpi = 41246;
const QString kPivaUtente = QStringLiteral("01234567890");

// The issuer's VAT number: the user's own, or a supplier's.
QByteArray fileDiCorpi(int n, const QString &pivaCedente)
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<p:FatturaElettronica versione=\"FPR12\" "
                   "xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2\">"
                   "<FatturaElettronicaHeader><DatiTrasmissione><CodiceDestinatario>0000000</CodiceDestinatario>"
                   "</DatiTrasmissione><CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese>"
                   "<IdCodice>PIVA_CEDENTE</IdCodice></IdFiscaleIVA><Anagrafica><Denominazione>Fornitore Spa"
                   "</Denominazione></Anagrafica><RegimeFiscale>RF01</RegimeFiscale></DatiAnagrafici><Sede>"
                   "<Indirizzo>Via Verdi 5</Indirizzo><CAP>50100</CAP><Comune>Firenze</Comune></Sede>"
                   "</CedentePrestatore><CessionarioCommittente><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT"
                   "</IdPaese><IdCodice>01234567890</IdCodice></IdFiscaleIVA><Anagrafica><Denominazione>"
                   "Studio Test</Denominazione></Anagrafica></DatiAnagrafici><Sede><Indirizzo>Via Po 2"
                   "</Indirizzo><CAP>10100</CAP><Comune>Torino</Comune></Sede></CessionarioCommittente>"
                   "</FatturaElettronicaHeader>";
    for (int i = 1; i <= n; ++i)
        x += QStringLiteral("<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01"
                            "</TipoDocumento><Data>2026-%1-%2</Data><Numero>%3</Numero>"
                            "</DatiGeneraliDocumento></DatiGenerali><DatiBeniServizi><DettaglioLinee>"
                            "<Descrizione>Fornitura</Descrizione><PrezzoUnitario>%4.00</PrezzoUnitario>"
                            "<AliquotaIVA>22.00</AliquotaIVA></DettaglioLinee></DatiBeniServizi>"
                            "</FatturaElettronicaBody>")
                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                 .arg(i)
                 .arg(10 + i % 900)
                 .toUtf8();
    x += "</p:FatturaElettronica>";
    x.replace("PIVA_CEDENTE", pivaCedente.toLatin1());
    return x;
}

// Processor time in s of the whole process (RUSAGE_SELF) or of this
// thread, the window's (RUSAGE_THREAD): what the import costs whatever else
// the machine runs.
double processoreSecondi(int chi)
{
    rusage u{};
    getrusage(chi, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

enum Caso { emesseSenzaProfilo, emesseOrdinario, ricevuteOrdinario };

void BM_ImportFileDiFatture(benchmark::State &state)
{
    const auto caso = Caso(state.range(0));
    const bool emesse = caso != ricevuteOrdinario;
    const bool ordinario = caso != emesseSenzaProfilo;
    state.SetLabel(emesse ? (ordinario ? "emesse, profilo ordinario" : "emesse, senza profilo")
                          : "ricevute, profilo ordinario");
    const QByteArray file = fileDiCorpi(kCorpi, emesse ? kPivaUtente : QStringLiteral("09876543210"));
    for (auto _ : state) {
        state.PauseTiming();
        bench::StoreUtente su;
        LocalBackendServices backend;
        backend.authEngine = su.auth;
        backend.lettoreCorpiFatturaPa = [](const QByteArray &b) {
            return FatturaXmlImportService::instance().leggiFile(b);
        };
        Platform::setFunctions(std::make_shared<LocalFunctionsEngine>(backend));
        if (ordinario)
            bench::attendi(su.store->doc(QStringLiteral("users/") + su.uid)
                               .set({{QStringLiteral("profilo"),
                                      QVariantMap{{QStringLiteral("tipoSoggetto"), QStringLiteral("ordinario")},
                                                  {QStringLiteral("pIva"), kPivaUtente}}}}));
        const PickedDoc doc{file, QStringLiteral("text/xml"), QStringLiteral("xml")};

        // The longest gap between two ticks of a 5 ms timer on this thread.
        QElapsedTimer orologio;
        qint64 ultimo = 0;
        double pausa = 0;
        QTimer battito;
        battito.setInterval(5);
        QObject::connect(&battito, &QTimer::timeout, [&] {
            const qint64 ora = orologio.nsecsElapsed();
            pausa = std::max(pausa, double(ora - ultimo) / 1e6);
            ultimo = ora;
        });
        state.ResumeTiming();
        const double processoPrima = processoreSecondi(RUSAGE_SELF);
        const double finestraPrima = processoreSecondi(RUSAGE_THREAD);
        orologio.start();
        battito.start();
        QString messaggio;
        try {
            messaggio = bench::attendi(IncassiScreen::_leggiERegistraFattura(doc));
        } catch (const std::exception &e) {
            messaggio = QString::fromUtf8(e.what());
        }
        const double ms = double(orologio.nsecsElapsed()) / 1e6;
        const double processo = processoreSecondi(RUSAGE_SELF) - processoPrima;
        const double finestra = processoreSecondi(RUSAGE_THREAD) - finestraPrima;
        battito.stop();
        state.PauseTiming();
        pausa = std::max(pausa, double(orologio.nsecsElapsed() - ultimo) / 1e6);
        const auto quanti = [&](const char *raccolta) {
            return int(
                bench::attendi(
                    su.store->collection(QStringLiteral("users/%1/%2").arg(su.uid, QLatin1String(raccolta))).get())
                    .docs.size());
        };
        const int archivio = quanti("fatture");
        const int incassi = quanti("incassi");
        state.counters["file_MB"] = double(file.size()) / (1024.0 * 1024.0);
        state.counters["import_ms"] = ms;
        state.counters["pausa_max_ms"] = pausa;
        state.counters["processore_s"] = processo;
        state.counters["processore_finestra_s"] = finestra;
        state.counters["archivio"] = archivio;
        state.counters["incassi"] = incassi;
        // What each case writes: a payment for each issued invoice, an
        // archive record for each (an own numbered invoice is archived in
        // every regime).
        // The figures also when the run fails (an error hides the counters).
        std::fprintf(stderr,
                     "%s: import %.0f ms, finestra ferma al massimo %.0f ms, processore %.2f s (della finestra "
                     "%.2f s), archivio %d, incassi %d\n",
                     emesse ? (ordinario ? "emesse, profilo ordinario" : "emesse, senza profilo")
                            : "ricevute, profilo ordinario",
                     ms, pausa, processo, finestra, archivio, incassi);
        const int archivioAtteso = kCorpi;
        const int incassiAttesi = emesse ? kCorpi : 0;
        QString motivo;
        if (archivio != archivioAtteso || incassi != incassiAttesi)
            motivo = QStringLiteral("archivio %1 (attesi %2), incassi %3 (attesi %4): %5")
                         .arg(archivio)
                         .arg(archivioAtteso)
                         .arg(incassi)
                         .arg(incassiAttesi)
                         .arg(messaggio);
        else if (pausa >= 100)
            motivo = QStringLiteral("finestra ferma %1 ms (obiettivo < 100 ms)").arg(pausa, 0, 'f', 0);
        else if (ms >= 10000)
            motivo = QStringLiteral("import in %1 ms (obiettivo < 10 s)").arg(ms, 0, 'f', 0);
        Platform::reset();
        if (!motivo.isEmpty()) {
            motivo += QStringLiteral("; import_ms=%1; pausa_max_ms=%2").arg(ms, 0, 'f', 0).arg(pausa, 0, 'f', 0);
            state.SkipWithError(motivo.toUtf8().constData());
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportFileDiFatture)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(emesseSenzaProfilo)
    ->Arg(emesseOrdinario)
    ->Arg(ricevuteOrdinario);

} // namespace

int main(int argc, char **argv)
{
    return bench::eseguiSchermi(argc, argv);
}
