// Reading FatturaPA files into the invoice payload: files per second for each
// kind of file (the sample files of the tests, and generated ones: a small
// invoice, one of many lines, one carrying a large attachment, the same
// signed), and for a mix of them all. Goal: above 5,000 files per second on
// the mix (files_per_s); below it the benchmark fails and the program exits 1.
#include "services/fatture/fattura_xml_import_service.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

// pem.h first: cms.h relies on declarations it brings in.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Returns the whole content of one test sample. A sample that cannot be opened ends the program
// with its name on stderr; an empty array returned instead would only surface later, in
// leggiTuttiLettore, as an unreadable file with no name.
QByteArray campioneLettore(const char *nome)
{
    // The directory is joined to "/" as adjacent literals, so the build must define the macro as a
    // quoted string.
    QFile f(QStringLiteral(VT_BENCH_FATTURAPA_DIR "/") + QLatin1String(nome));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "campione mancante: %s\n", nome);
        std::abort();
    }
    return f.readAll();
}

// Builds n invoice rows numbered from 1. The row number fills every %1 at once, and the quantity
// cycles through 1 to 4 with the total kept in step: row 5 has quantity 1 + 5 % 4 = 2 and total 80
// * 2 = 160. The description holds an accented letter, so the bytes must be UTF-8, as the XML
// declaration in fatturaLettore states.
QByteArray lineeLettore(int n)
{
    QByteArray out;
    for (int i = 1; i <= n; ++i)
        out +=
            QStringLiteral(
                "      <DettaglioLinee>\n"
                "        <NumeroLinea>%1</NumeroLinea>\n"
                "        "
                "<CodiceArticolo><CodiceTipo>INTERNO</CodiceTipo><CodiceValore>ART%1</CodiceValore></CodiceArticolo>\n"
                "        <Descrizione>Consulenza professionale, attività n. %1 del progetto</Descrizione>\n"
                "        <Quantita>%2.00</Quantita>\n"
                "        <UnitaMisura>ore</UnitaMisura>\n"
                "        <PrezzoUnitario>80.00</PrezzoUnitario>\n"
                "        <PrezzoTotale>%3.00</PrezzoTotale>\n"
                "        <AliquotaIVA>22.00</AliquotaIVA>\n"
                "      </DettaglioLinee>\n")
                .arg(i)
                .arg(1 + i % 4)
                .arg(80 * (1 + i % 4))
                .toUtf8();
    return out;
}

// A realistic invoice of `righe` lines, with `allegato` bytes of attachment
// (base64 in lines of 76 characters) when not zero.
QByteArray fatturaLettore(int righe, int allegato = 0)
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<p:FatturaElettronica versione=\"FPR12\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                   "xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                   "  <FatturaElettronicaHeader>\n"
                   "    <DatiTrasmissione>\n"
                   "      <IdTrasmittente><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice></IdTrasmittente>\n"
                   "      <ProgressivoInvio>00001</ProgressivoInvio><FormatoTrasmissione>FPR12</FormatoTrasmissione>\n"
                   "      <CodiceDestinatario>ABC1234</CodiceDestinatario>\n"
                   "    </DatiTrasmissione>\n"
                   "    <CedentePrestatore>\n"
                   "      <DatiAnagrafici>\n"
                   "        <IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice></IdFiscaleIVA>\n"
                   "        <CodiceFiscale>01234567890</CodiceFiscale>\n"
                   "        <Anagrafica><Denominazione>Studio Prova S.r.l.</Denominazione></Anagrafica>\n"
                   "        <RegimeFiscale>RF01</RegimeFiscale>\n"
                   "      </DatiAnagrafici>\n"
                   "      <Sede><Indirizzo>Via Roma 1</Indirizzo><CAP>20100</CAP><Comune>Milano</Comune>"
                   "<Provincia>MI</Provincia><Nazione>IT</Nazione></Sede>\n"
                   "    </CedentePrestatore>\n"
                   "    <CessionarioCommittente>\n"
                   "      <DatiAnagrafici>\n"
                   "        <IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>09876543210</IdCodice></IdFiscaleIVA>\n"
                   "        <Anagrafica><Denominazione>Cliente Esempio S.p.A.</Denominazione></Anagrafica>\n"
                   "      </DatiAnagrafici>\n"
                   "      <Sede><Indirizzo>Corso Italia 10</Indirizzo><CAP>10100</CAP><Comune>Torino</Comune>"
                   "<Provincia>TO</Provincia><Nazione>IT</Nazione></Sede>\n"
                   "    </CessionarioCommittente>\n"
                   "  </FatturaElettronicaHeader>\n"
                   "  <FatturaElettronicaBody>\n"
                   "    <DatiGenerali>\n"
                   "      <DatiGeneraliDocumento>\n"
                   "        <TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa><Data>2024-03-05</Data>\n"
                   "        <Numero>FPR 12/24</Numero><ImportoTotaleDocumento>1220.00</ImportoTotaleDocumento>\n"
                   "        <Causale>Servizi di consulenza del mese di marzo</Causale>\n"
                   "      </DatiGeneraliDocumento>\n"
                   "    </DatiGenerali>\n"
                   "    <DatiBeniServizi>\n";
    // The rows go inside the DatiBeniServizi element left open by the text above; the next literal
    // closes it after the summary. The amounts in that summary are constants and do not follow the
    // number of rows.
    x += lineeLettore(righe);
    x += "      <DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>1000.00</ImponibileImporto>"
         "<Imposta>220.00</Imposta><EsigibilitaIVA>I</EsigibilitaIVA></DatiRiepilogo>\n"
         "    </DatiBeniServizi>\n"
         "    <DatiPagamento><CondizioniPagamento>TP02</CondizioniPagamento><DettaglioPagamento>"
         "<ModalitaPagamento>MP05</ModalitaPagamento><DataScadenzaPagamento>2024-04-05</DataScadenzaPagamento>"
         "<ImportoPagamento>1220.00</ImportoPagamento><IBAN>IT60X0542811101000000123456</IBAN>"
         "</DettaglioPagamento></DatiPagamento>\n";
    if (allegato > 0) {
        // The buffer starts uninitialised and is filled in whole 32-bit words, so allegato must be
        // a multiple of four for every byte to be set: 177 * 1024 = 181,248 bytes are exactly
        // 45,312 words.
        QByteArray dati(allegato, Qt::Uninitialized);
        // The fixed seed gives the same attachment at every run, which keeps results comparable
        // between runs.
        QRandomGenerator caso(11);
        caso.fillRange(reinterpret_cast<quint32 *>(dati.data()), dati.size() / 4);
        const QByteArray b64 = dati.toBase64();
        x += "    <Allegati>\n      <NomeAttachment>fattura.pdf</NomeAttachment>\n"
             "      <FormatoAttachment>PDF</FormatoAttachment>\n      <Attachment>";
        // mid() stops at the end of the data, so the last line may be shorter. For 181,248 bytes
        // the base64 has 241,664 characters: 3,179 full lines and one of 60.
        for (qsizetype i = 0; i < b64.size(); i += 76)
            x += b64.mid(i, 76) + '\n';
        x += "</Attachment>\n    </Allegati>\n";
    }
    x += "  </FatturaElettronicaBody>\n</p:FatturaElettronica>\n";
    return x;
}

// A CMS signed-data envelope (DER, content attached) of the bytes, signed
// with a throwaway key made here.
QByteArray firmataLettore(const QByteArray &contenuto)
{
    // Each OpenSSL object is held with its own free function, so it is released on every normal
    // return. The key is new at each call, so the signed bytes differ from run to run even though
    // the content does not.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chiave(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field is counted from zero: 2 means an X.509 version 3 certificate.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from now for 86,400 seconds, one day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), chiave.get());
    // This pointer belongs to the certificate and must not be freed. Using the same name as
    // subject and issuer makes the certificate self-signed.
    X509_NAME *nome = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Prova"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), nome);
    // Signing comes last because the signature covers the fields set above; a later change to any
    // of them would invalidate it.
    X509_sign(cert.get(), chiave.get(), EVP_sha256());

    // The memory BIO reads the caller's bytes in place without copying them, so contenuto must
    // stay alive and unchanged until the envelope is built.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(contenuto.constData(), int(contenuto.size())),
                                                 BIO_free);
    // CMS_BINARY keeps the content byte for byte; without it OpenSSL would translate line endings
    // to the MIME form, and the signed invoice would no longer equal the plain one.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(cert.get(), chiave.get(), nullptr, in.get(), CMS_BINARY), CMS_ContentInfo_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!cms || i2d_CMS_bio(out.get(), cms.get()) != 1) {
        std::fprintf(stderr, "firma del campione non riuscita\n");
        std::abort();
    }
    char *dati = nullptr;
    // dati points into memory owned by the output BIO, so the return below copies it before the
    // BIO is freed.
    const long n = BIO_get_mem_data(out.get(), &dati);
    return QByteArray(dati, n);
}

// All the inputs, built once and shared by the benchmarks below, so that neither generating,
// signing nor loading falls inside a timed loop.
struct CampioniLettore {
    QByteArray piccola = fatturaLettore(1);
    QByteArray molteRighe = fatturaLettore(200);
    QByteArray conAllegato = fatturaLettore(3, 177 * 1024); // about 237 KB of base64
    // Members are initialised in the order they are declared, so this one must stay after
    // conAllegato, whose bytes it signs.
    QByteArray firmataConAllegato = firmataLettore(conAllegato);
    std::vector<QByteArray> esempi{
        campioneLettore("fattura_prefisso_p.xml"),
        campioneLettore("fattura_ns_predefinito.xml"),
        campioneLettore("fattura_bom.xml"),
        campioneLettore("fattura_iso88591.xml"),
        campioneLettore("fattura_windows1252.xml"),
        campioneLettore("due_corpi.xml"),
        campioneLettore("fattura_firmata.p7m"),
        campioneLettore("fattura_firmata_ber.p7m"),
        campioneLettore("fattura_firmata_base64.p7m"),
    };

    // Built at the first call rather than at program start, so a missing sample stops the program
    // only when a benchmark that needs the samples runs.
    static const CampioniLettore &get()
    {
        static const CampioniLettore c;
        return c;
    }

    // What a folder of received invoices looks like: mostly small ones, a
    // few long, now and then one with an attachment, signed or not.
    std::vector<QByteArray> mix() const
    {
        // The 9 samples, 20 small invoices, 4 long ones and the 2 with an attachment make 35
        // files. QByteArray shares its data on copy, so the repeated entries point at the same
        // bytes.
        std::vector<QByteArray> m = esempi;
        for (int i = 0; i < 20; ++i)
            m.push_back(piccola);
        for (int i = 0; i < 4; ++i)
            m.push_back(molteRighe);
        m.push_back(conAllegato);
        m.push_back(firmataConAllegato);
        return m;
    }
};

// The mix's goal, in files read per second.
constexpr double kFilePerSecondo = 5000;

// Reads every file at each iteration; with a goal (files per second, wall
// time of the whole loop), fails the benchmark below it.
void leggiTuttiLettore(benchmark::State &state, const std::vector<QByteArray> &file, double obiettivo = 0)
{
    const FatturaXmlImportService &lettore = FatturaXmlImportService::instance();
    // An untimed pass first proves that every file can be read, so that the rate is never computed
    // over failed reads. It also leaves one-time set-up work out of the timing.
    for (const QByteArray &f : file)
        if (!lettore.payloadDaBytes(f)) {
            state.SkipWithError("un campione non si legge");
            return;
        }
    // A separate clock is used because the goal is checked here, inside the benchmark function,
    // and needs the wall time of the whole loop.
    QElapsedTimer t;
    t.start();
    for (auto _ : state)
        for (const QByteArray &f : file)
            benchmark::DoNotOptimize(lettore.payloadDaBytes(f));
    const double secondi = double(t.nsecsElapsed()) / 1e9;
    // For example, 300 rounds of the 35-file mix are 10,500 files; read in 1.5 s they give 7,000
    // files per second, above the goal, while more than 2.1 s would miss it.
    const double alSecondo = secondi > 0 ? double(state.iterations()) * double(file.size()) / secondi : 0;
    state.counters["files_per_s"] = alSecondo;
    // An obiettivo of zero means no goal. The message carries the measured rate because the error
    // takes the place of the normal result.
    if (obiettivo > 0 && alSecondo < obiettivo)
        state.SkipWithError(QStringLiteral("sotto l'obiettivo: %1 file al secondo (obiettivo %2)")
                                .arg(alSecondo, 0, 'f', 0)
                                .arg(obiettivo, 0, 'f', 0)
                                .toUtf8()
                                .constData());
    // The library derives its own items and bytes per second from these totals. The bytes are
    // those of the files as stored, with base64 and signature included.
    state.SetItemsProcessed(state.iterations() * qint64(file.size()));
    qint64 byte = 0;
    for (const QByteArray &f : file)
        byte += f.size();
    state.SetBytesProcessed(state.iterations() * byte);
}

// The only benchmark here that passes a goal. The temporary vector from mix() is made before the
// clock starts and lives until the call returns.
void BM_LettoreMix(benchmark::State &state)
{
    leggiTuttiLettore(state, CampioniLettore::get().mix(), kFilePerSecondo);
}
// A fixed number of rounds: left to itself the library first times a single
// one, and a goal checked there would judge a few milliseconds of a loaded
// machine and end the benchmark.
BENCHMARK(BM_LettoreMix)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LettoreCampioniTest(benchmark::State &state)
{
    leggiTuttiLettore(state, CampioniLettore::get().esempi);
}
// With no fixed count the library chooses the iterations and may call the function several times,
// repeating the untimed check each time. That is harmless here, as no goal is judged.
BENCHMARK(BM_LettoreCampioniTest)->Unit(benchmark::kMicrosecond);

// A list of one file, so one iteration is one read and the time shown is the cost per invoice.
void BM_LettorePiccola(benchmark::State &state)
{
    leggiTuttiLettore(state, {CampioniLettore::get().piccola});
}
BENCHMARK(BM_LettorePiccola)->Unit(benchmark::kMicrosecond);

// The same invoice with 200 rows instead of 1: set against BM_LettorePiccola, the difference is
// the cost of 199 more rows.
void BM_LettoreMolteRighe(benchmark::State &state)
{
    leggiTuttiLettore(state, {CampioniLettore::get().molteRighe});
}
BENCHMARK(BM_LettoreMolteRighe)->Unit(benchmark::kMicrosecond);

void BM_LettoreConAllegato(benchmark::State &state)
{
    leggiTuttiLettore(state, {CampioniLettore::get().conAllegato});
}
BENCHMARK(BM_LettoreConAllegato)->Unit(benchmark::kMicrosecond);

// The signed content is exactly the file of BM_LettoreConAllegato, so the gap between the two
// results is the cost of handling the envelope.
void BM_LettoreFirmataConAllegato(benchmark::State &state)
{
    leggiTuttiLettore(state, {CampioniLettore::get().firmataConAllegato});
}
BENCHMARK(BM_LettoreFirmataConAllegato)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own options out of argv and must run before the benchmarks do.
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    return esito;
}
