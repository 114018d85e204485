// The invoice PDF read back with the poppler tools: its text, pages, page
// size and fonts, for each kind of document the app renders.
#include "pdf_strumenti.h"
#include "services/fatture/fattura_pdf_service.h"
#include "test_registry.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

using namespace pdf_test;

namespace {

// Waits for the service's asynchronous task and hands back the raw PDF bytes. Tests that count
// pictures call this one and keep the bytes, because they need them both for immagini() and for
// analizza().
QByteArray genera(const QVariantMap &p, const QString &titolo = s("FATTURA"), OpzioniPdf o = {})
{
    return vt_test::await(FatturaPdfService::instance().genera(p, titolo, o));
}

// Generates and reads back in one step, for tests that look only at text, pages, page info or
// fonts. The PDF bytes are dropped once analysed.
Analisi rendi(const QVariantMap &p, const QString &titolo = s("FATTURA"), OpzioniPdf o = {})
{
    return analizza(genera(p, titolo, o));
}

// One line of 1 × 1,000 at 22%, so VAT is 220 and the total 1,220. Many expected amounts below
// rest on these figures; changing them here breaks those tests.
QVariantList unaRiga()
{
    return {riga(s("Consulenza strategica"), 1, 1000, 22)};
}

// A light or dark logo, drawn here.
QByteArray pngLogo()
{
    QImage img(120, 40, QImage::Format_ARGB32);
    img.fill(QColor(0xFF, 0x5E, 0x9C));
    QByteArray out;
    // The buffer writes straight into out through the pointer, so out has to live at least as long
    // as the buffer.
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    // The format must be named: a buffer has no file name from which Qt could take it.
    img.save(&b, "PNG");
    return out;
}

// Counts the rows of the pdfimages listing whose third column, the type, is "image". Soft masks
// are listed with their own type and are left out, so a transparent picture counts once. Returns
// -1 when the tool gives no result, which keeps that case apart from a PDF with 0 pictures.
int immagini(const QByteArray &pdf)
{
    const std::optional<QString> elenco = strumento(s("pdfimages"), pdf, {s("-list"), s("%f")});
    if (!elenco)
        return -1;
    int n = 0;
    // Runs of spaces pad the columns, hence SkipEmptyParts. value(2) gives an empty string for a
    // row with fewer than three fields, so the blank last row is passed over without an index
    // check.
    for (const QString &r : elenco->split(QLatin1Char('\n')))
        if (r.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2) == QLatin1String("image"))
            ++n;
    return n;
}

// The logo source of the service for the test: counts its calls.
int g_chiamateLogo = 0;
// Handed on in the LogoPdf that logoDiProva returns; the picture itself is the same for both
// values.
bool g_logoChiaro = false;
// Makes logoDiProva throw instead of returning a logo. It is a global that cleanup() does not
// reset, so a test that installs logoDiProva sets it first.
bool g_logoFallisce = false;
QCoro::Task<std::optional<LogoPdf>> logoDiProva(QString)
{
    // Counted before the possible failure, so a lookup that throws is counted too.
    ++g_chiamateLogo;
    // The co_return below makes this function a coroutine, so the exception is kept in the task
    // and comes out where the task is awaited, not at the call.
    if (g_logoFallisce)
        throw std::runtime_error("lettura del logo non riuscita");
    co_return LogoPdf{pngLogo(), g_logoChiaro};
}

} // namespace

// Each slot builds a payload map, renders it through the one shared service instance and checks
// what the poppler tools read back. Slots ending in _data supply the rows for the slot of the same
// name. Settings changed on the service outlive a test, so cleanup() has to put them back.
class TestFatturaPdf : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before everything else, and a skip here skips the whole class. Without the
    // tools a rendered PDF could not be read back.
    void initTestCase()
    {
        if (!popplerPresente())
            QSKIP("poppler-utils (pdftotext, pdfinfo, pdffonts) non installato");
    }

    // Runs after every test function and every data row, also when one has failed. That is why the
    // tests that change branding, logo source or resource reader do not restore them at their own
    // end, where a failed check would return too early.
    void cleanup()
    {
        FatturaPdfService::instance().setBranding(BrandingPdf::daImpostazioni());
        // Back to the application's own source: the saved logo.
        FatturaPdfService::instance().setLogoPerCedente(&FatturaPdfService::logoSalvato);
        // An empty reader removes the one set by risorseIllegibiliNonFermanoIlPdf(), which refuses
        // fonts and icons and would otherwise stay in force for the tests that follow.
        FatturaPdfService::instance().setLettoreRisorse({});
    }

    void fatturaDiUnaRiga()
    {
        // The three options are, in order, whether the document is fiscal, the SdI status to print
        // and whether it was transmitted; avvertenza() tries their combinations.
        const Analisi a = rendi(payload(unaRiga()), s("FATTURA"), OpzioniPdf{true, s("Consegnata"), true});
        QVERIFY(a.ok);
        QCOMPARE(a.pagine, 1);
        QVERIFY2(a.info.contains(QLatin1String("(A4)")), qPrintable(a.info));
        // The text sought is also the failure message, so a failing run names the first string
        // that is missing. The amounts follow from the single line: 1,000 at 22% gives 220 and
        // 1,220.
        for (const char *t : {"N. 7",
                              "Studio Prova S.r.l.",
                              "Cliente Esempio S.p.A.",
                              "Via Roma 1",
                              "20100 Milano (MI)",
                              "P.IVA 01234567890",
                              "Regime fiscale: RF01 - Ordinario",
                              "P.IVA 09876543210",
                              "Codice destinatario: ABC1234",
                              "Consulenza strategica",
                              "1.000,00 €",
                              "22%",
                              "Imponibile",
                              "IVA 22%",
                              "220,00 €",
                              "1.220,00 €",
                              "05/03/2024",
                              "Operazione imponibile ai fini IVA — aliquota 22%.",
                              "Bonifico bancario",
                              "IT60 X054 2811 1010 0000 0123 456",
                              "Intestato a",
                              "Causale",
                              "Fattura n. 7",
                              "Inviata da Vantoro",
                              "1/1",
                              "Copia di cortesia. La fattura elettronica originale è stata trasmessa al Sistema di "
                              "Interscambio (SdI) — stato: Consegnata. Documento privo di valore fiscale ai fini della "
                              "conservazione."})
            QVERIFY2(a.contiene(s(t)), t);
        // The issuer's tax code equal to its VAT digits is not repeated; no "Codice" column without codes.
        QVERIFY(!a.contiene(s("C.F. 01234567890")));
        // No instalments are passed to the payload, so there is no due date to label.
        QVERIFY(!a.contiene(s("Scadenza")));
        // Searched in capitals and with case, because "Codice destinatario" is rightly in the
        // text; only the capitals of the column heading tell the two apart.
        QVERIFY(!a.testo.contains(QLatin1String("CODICE"), Qt::CaseSensitive));
    }

    // Texts of hundreds of characters in the header: the PDF still comes
    // out, the header cut with "…", the body keeping them whole.
    void testiLunghiInTestata_data()
    {
        QTest::addColumn<QString>("campo");
        QTest::newRow("issuer name of 1,000 characters") << s("denominazione");
        QTest::newRow("number of 1,000 characters") << s("numero");
        QTest::newRow("issuer address of 1,000 characters") << s("indirizzo");
    }
    void testiLunghiInTestata()
    {
        QFETCH(QString, campo);
        QVariantMap p = payload(unaRiga());
        // The number is 10 × 100 = 1,000 digits without a space, so there is no word break at
        // which to wrap it. The other text is 13 × 77 = 1,001 characters with spaces, which can
        // wrap.
        const QString lungo =
            campo == QLatin1String("numero") ? s("1234567890").repeated(100) : s("Studio Rossi ").repeated(77);
        if (campo == QLatin1String("numero")) {
            p.insert(s("numero"), lungo);
        } else {
            // The number sits at the top level of the payload, while name and address sit inside
            // the issuer map. toMap() returns a copy, so the changed map has to be inserted again
            // or the payload would keep the short text.
            QVariantMap cedente = p.value(s("cedente")).toMap();
            cedente.insert(campo, lungo);
            p.insert(s("cedente"), cedente);
        }
        const Analisi a = rendi(p);
        // Only the first 200 characters go into the message, as the text under test is very long.
        QVERIFY2(a.ok, qPrintable(a.testo.left(200)));
        QVERIFY(a.pagine >= 1);
        QVERIFY(a.contiene(s("Consulenza strategica")));
        QVERIFY(a.contiene(s("…")));
    }

    // Looks up each weight in the pdffonts listing, one font per row. A missing weight gives an
    // empty row, and the whole listing is then printed.
    void fontPoppinsIncorporati()
    {
        const Analisi a = rendi(payload(unaRiga()));
        QVERIFY(a.ok);
        for (const char *f : {"Poppins-Regular", "Poppins-Bold", "Poppins-Black"}) {
            // Matches part of the row and not its start, because a font embedded as a subset
            // carries a tag of letters and a plus sign before its name.
            const QString riga = a.fonts.split(QLatin1Char('\n')).filter(s(f)).value(0);
            QVERIFY2(!riga.isEmpty(), qPrintable(a.fonts));
            QVERIFY2(riga.contains(QLatin1String(" yes ")), qPrintable(riga)); // embedded
        }
    }

    // Renders 60 coded lines and checks every page on its own, then the text as a whole. In the
    // final count each description must be followed by a newline or a space, otherwise "numero 1"
    // would also be found in "numero 10" to "numero 19".
    void lineeSuPiuPagineConTestataRipetuta()
    {
        QVariantList righe;
        // The quantity runs 2, 3, 1, 2 and so on, and the price grows by 12.50 a line, so the rows
        // differ. The codes make the "CODICE" column appear, which the loop below expects on each
        // page with lines.
        for (int i = 1; i <= 60; ++i)
            righe << riga(s("Voce di lavoro numero %1").arg(i), i % 3 + 1, 12.5 * i, 22, {}, s("ART-%1").arg(i));
        const Analisi a = rendi(payload(righe));
        QVERIFY(a.ok);
        // A lower bound rather than an exact count, so small layout changes do not fail the test.
        // It also guarantees that the second page read further down exists.
        QVERIFY2(a.pagine >= 3, qPrintable(QString::number(a.pagine)));
        for (int p = 0; p < a.pagine; ++p) {
            const QString &t = a.pagina[p];
            // p counts from 0 and the printed number from 1: with three pages, the first must show
            // "1/3". The total is known on the first page as well.
            QVERIFY2(t.contains(s("%1/%2").arg(p + 1).arg(a.pagine)), qPrintable(t));
            QVERIFY2(t.contains(QLatin1String("Inviata da Vantoro")), qPrintable(t));
            // The table header opens every page the table runs over.
            QVERIFY2(t.contains(QLatin1String("DESCRIZIONE")) || !t.contains(QLatin1String("Voce di lavoro")),
                     qPrintable(t));
            // A page may hold only totals and notes, so the column headings are required just
            // where lines are printed.
            if (t.contains(QLatin1String("Voce di lavoro")))
                QVERIFY2(t.contains(QLatin1String("CODICE")), qPrintable(t));
            // The dark band with the number is drawn on the first page only.
            QCOMPARE(t.contains(QLatin1String("N. 7")), p == 0);
        }
        // Index 1 is the second page: the table must really continue there, or the heading checks
        // above would prove nothing about repetition.
        QVERIFY(a.pagina[1].contains(QLatin1String("Voce di lavoro")));
        // Every line once, none lost at a page break.
        for (int i = 1; i <= 60; ++i)
            QCOMPARE(a.testo.count(s("Voce di lavoro numero %1\n").arg(i)) +
                         a.testo.count(s("Voce di lavoro numero %1 ").arg(i)),
                     1);
        // The totals come after the last line. If "Imponibile" were missing, indexOf would give -1
        // and the comparison would fail as well.
        QVERIFY(a.testo.indexOf(QLatin1String("Imponibile")) >
                a.testo.indexOf(QLatin1String("Voce di lavoro numero 60")));
    }

    // The payload holds positive amounts, and the minus is added when a credit note is printed.
    // Two instalments of 610 and an IBAN are put in on purpose, so that their absence from the PDF
    // shows they were suppressed and not merely lacking.
    void notaDiCreditoConIlMeno()
    {
        QVariantMap p =
            payload({riga(s("Storno consulenza"), 1, 1000, 22), riga(s("Voce gratuita"), 1, 0, 22)},
                    {{s("modalita"), s("MP05")},
                     {s("iban"), s("IT60X0542811101000000123456")},
                     {s("rate"), QVariantList{QVariantMap{{s("scadenza"), s("2024-04-30")}, {s("importo"), 610.0}},
                                              QVariantMap{{s("scadenza"), s("2024-05-31")}, {s("importo"), 610.0}}}}});
        // The document type goes into the payload while the printed title is passed separately to
        // rendi(); a credit note needs both.
        p[s("tipoDocumento")] = s("TD04");
        p[s("fatturaCollegata")] = QVariantMap{{s("numero"), s("5")}, {s("data"), s("2024-03-10")}};
        const Analisi a = rendi(p, s("NOTA DI CREDITO"));
        QVERIFY(a.ok);
        // U+2212, the true minus sign, is a different character from the hyphen on the keyboard;
        // the checks below require the first and exclude the second.
        const QString meno(QChar(0x2212));
        for (const QString &t : {meno + s("1.000,00 €"), meno + s("220,00 €"), meno + s("1.220,00 €")})
            QVERIFY2(a.contiene(t), qPrintable(t));
        QVERIFY(!a.contiene(s("-1.220,00")));
        // The free line is worth zero, and a zero must stay without a sign even on a credit note.
        QVERIFY(!a.contiene(meno + s("0,00 €")));
        QVERIFY(a.contiene(s("0,00 €")));
        // It asks for no payment (no box, no due date, whatever its payload
        // holds) and names the invoice it corrects.
        for (const char *t : {"Come pagare", "IBAN", "Rata 1", "610,00", "Scadenza"})
            QVERIFY2(!a.contiene(s(t)), t);
        QVERIFY(a.contiene(s("Nota di credito a rettifica della fattura n. 5 del 10/03/2024.")));
    }

    void forfettarioConBolloEN22()
    {
        // The first line gives no exemption code, yet N2.2 is expected: it comes from the
        // flat-rate regime of the issuer. The second line brings its own N1, which must be kept.
        // The total is 800 + 2 = 802.
        QVariantMap p = payload({riga(s("Sviluppo sito web"), 1, 800, 0),
                                 riga(s("Rimborso imposta di bollo assolta virtualmente"), 1, 2, 0, s("N1"))},
                                {}, cedenteForfettario());
        const Analisi a = rendi(p);
        QVERIFY(a.ok);
        for (const char *t :
             {"RF19 - Forfettario", "Operazione non soggetta - N2.2",
              "Operazione non soggetta (N2.2) — Operazione non soggetta a IVA ai sensi dell'art. 1, commi 54-89, L. "
              "190/2014.",
              "Operazione esclusa (N1).",
              "Imposta di bollo di 2,00 euro assolta in modo virtuale ai sensi del DM 17 giugno 2014. Riaddebitata al "
              "cliente nella riga di rimborso indicata sopra.",
              "P.IVA 12345678901 · C.F. RSSMRA80A01H501U", "802,00 €"})
            QVERIFY2(a.contiene(s(t)), t);
        // pdftotext drops a hyphen that ends a wrapped line.
        QVERIFY(a.contiene(s("Operazione esclusa - N1")) || a.contiene(s("Operazione esclusa N1")));
        // A flat-rate issuer's zero-rate lines must not be described as taxable, nor summed up as
        // VAT at 0%.
        QVERIFY(!a.contiene(s("Operazione imponibile")));
        QVERIFY(!a.contiene(s("IVA 0%")));

        // The same zero-rate line for an ordinary issuer: "0%", no natura note, and a payload that
        // declares no stamp duty has none.
        QVariantMap ordinario = payload({riga(s("Sviluppo sito web"), 1, 800, 0)});
        ordinario[s("bollo")] = false;
        const Analisi b = rendi(ordinario);
        QVERIFY(b.contiene(s("0%")));
        QVERIFY(!b.contiene(s("N2.2")));
        QVERIFY(!b.contiene(s("Imposta di bollo")));
    }

    // Both lines share one exemption code, written once in capitals and once in lower case, so
    // they must give a single note. Only the second line has a legal reference: the note has to
    // take it from there and not stop at the first line.
    void riferimentoNormativoDellaSecondaRiga()
    {
        QVariantMap r1 = riga(s("Corso"), 1, 50, 0, s("N4"));
        QVariantMap r2 = riga(s("Materiale"), 1, 20, 0, s("n4"));
        r2[s("riferimentoNormativo")] = s("Art. 10 DPR 633/72");
        const Analisi a = rendi(payload({r1, r2}));
        QVERIFY(a.contiene(s("Operazione esente (N4) — Art. 10 DPR 633/72.")));
        QCOMPARE(a.testo.count(QLatin1String("Operazione esente (N4)")), 1);
    }

    void clienteEstero()
    {
        QVariantMap p = payload(unaRiga());
        // No province is given and the PEC is present but empty. The city must then be printed
        // without brackets and the PEC label left out, while the country prefix of the VAT number
        // stays.
        p[s("cessionario")] = QVariantMap{{s("denominazione"), s("Müller GmbH")},
                                          {s("piva"), s("DE123456789")},
                                          {s("indirizzo"), s("Hauptstraße 5")},
                                          {s("cap"), s("10115")},
                                          {s("comune"), s("Berlin")},
                                          {s("nazione"), s("DE")},
                                          {s("codiceDestinatario"), s("XXXXXXX")},
                                          {s("pec"), s("")}};
        const Analisi a = rendi(p);
        for (const char *t :
             {"Müller GmbH", "Hauptstraße 5", "10115 Berlin", "P.IVA DE123456789", "Codice destinatario: XXXXXXX"})
            QVERIFY2(a.contiene(s(t)), t);
        QVERIFY(!a.contiene(s("Berlin (")));
        QVERIFY(!a.contiene(s("PEC:")));
    }

    void rateInComePagare()
    {
        // The IBAN is typed in lower case with spaces and must come out in capitals, in groups of
        // four. One amount is an integer and the other a double; both must print as 610,00.
        const QVariantMap due{
            {s("modalita"), s("MP05")},
            {s("iban"), s("it60 x054 2811 1010 0000 0123 456")},
            {s("rate"), QVariantList{QVariantMap{{s("scadenza"), s("2024-04-30")}, {s("importo"), 610}},
                                     QVariantMap{{s("scadenza"), s("2024-05-31")}, {s("importo"), 610.0}}}}};
        const Analisi a = rendi(payload(unaRiga(), due));
        for (const char *t : {"Pagamento in 2 rate", "Rata 1", "30/04/2024 — 610,00 €", "Rata 2",
                              "31/05/2024 — 610,00 €", "IT60 X054 2811 1010 0000 0123 456"})
            QVERIFY2(a.contiene(s(t)), t);
        // With two instalments there is no single due date, so the label is absent and each date
        // stands in its own "Rata" entry.
        QVERIFY(!a.contiene(s("Scadenza")));

        // A single instalment is not numbered as a rate: its date is the due date of the whole
        // invoice. The time part of the text must not be printed.
        const QVariantMap una{{s("modalita"), s("MP01")},
                              {s("rate"), QVariantList{QVariantMap{{s("scadenza"), s("2024-04-30T00:00:00.000")},
                                                                   {s("importo"), 1220}}}}};
        const Analisi b = rendi(payload(unaRiga(), una));
        QVERIFY(b.contiene(s("Contanti")));
        QCOMPARE(b.testo.count(QLatin1String("30/04/2024")), 2); // header figure and payment box
        QVERIFY(b.testo.contains(QLatin1String("SCADENZA")) && b.contiene(s("Scadenza")));
        QVERIFY(!b.contiene(s("Pagamento in")));

        // Cash without IBAN, payee or instalments: no box; a reversal: the sentence and never a box.
        const Analisi c = rendi(payload(unaRiga(), {{s("modalita"), s("MP01")}}));
        // "Modalità" is the label that stands for the payment box here: its absence means that no
        // box was drawn.
        QVERIFY(!c.contiene(s("Modalità")));
        const Analisi d =
            rendi(payload(unaRiga(), {{s("modalita"), s("Stornato")}, {s("iban"), s("IT60X0542811101000000123456")}}));
        QVERIFY(d.contiene(s("Pagamento: stornato (nessun pagamento monetario).")));
        QVERIFY(!d.contiene(s("Modalità")));
    }

    // Covers each outcome of the notice: courtesy copy with and without a status, none, and
    // non-fiscal. An empty status drops the "stato:" part of the sentence. The last row has
    // trasmessa true and still expects "Non trasmesso", so fiscale is decided before it.
    void avvertenza_data()
    {
        QTest::addColumn<bool>("fiscale");
        QTest::addColumn<QString>("stato");
        QTest::addColumn<bool>("trasmessa");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("atteso"); // empty: no box
        QTest::newRow("copia di cortesia con stato")
            << true << s("Consegnata") << true << s("FATTURA")
            << s("Copia di cortesia. La fattura elettronica originale è stata trasmessa al Sistema di Interscambio "
                 "(SdI) — "
                 "stato: Consegnata. Documento privo di valore fiscale ai fini della conservazione.");
        QTest::newRow("copia di cortesia senza stato")
            << true << QString() << true << s("FATTURA")
            << s("Copia di cortesia. La fattura elettronica originale è stata trasmessa al Sistema di Interscambio "
                 "(SdI). "
                 "Documento privo di valore fiscale ai fini della conservazione.");
        QTest::newRow("fattura fuori SdI: nessuna avvertenza")
            << true << s("Consegnata") << false << s("FATTURA") << QString();
        QTest::newRow("documento non fiscale col suo titolo")
            << false << QString() << true << s("PREVENTIVO")
            << s("Documento NON fiscale (PREVENTIVO). Non trasmesso al Sistema di Interscambio. Non costituisce "
                 "fattura "
                 "ai fini IVA. In caso di accettazione/pagamento verrà emessa regolare fattura elettronica.");
    }

    void avvertenza()
    {
        QFETCH(bool, fiscale);
        QFETCH(QString, stato);
        QFETCH(bool, trasmessa);
        QFETCH(QString, titolo);
        QFETCH(QString, atteso);
        const Analisi a = rendi(payload(unaRiga()), titolo, OpzioniPdf{fiscale, stato, trasmessa});
        QVERIFY(a.ok);
        // With no notice expected, the openings of both sentences are looked for, so neither kind
        // can slip in.
        if (atteso.isEmpty()) {
            QVERIFY(!a.contiene(s("Copia di cortesia")));
            QVERIFY(!a.contiene(s("Documento NON fiscale")));
        } else {
            QVERIFY2(a.contiene(atteso), qPrintable(a.testo));
        }
    }

    // A quote asks for no payment and owes no stamp duty: neither shows.
    void preventivoSenzaBolloNeScadenza()
    {
        // The same payload is rendered twice. The invoice comes first as a control: it proves that
        // the data do produce a stamp duty and a due date, so their absence from the quote is due
        // to the document kind.
        QVariantMap p = payload({riga(s("Consulenza"), 1, 500, 0, s("N2.2"))}, {}, cedenteForfettario());
        QVariantMap pag = p.value(s("pagamento")).toMap();
        // The due date is a QDateTime here, while other tests pass ISO text; the service has to
        // accept both.
        pag.insert(s("rate"), QVariantList{QVariantMap{{s("scadenza"), QDateTime(QDate(2024, 4, 30), QTime(0, 0))},
                                                       {s("importo"), 500.0}}});
        p.insert(s("pagamento"), pag);
        const Analisi fattura = rendi(p, s("FATTURA"), OpzioniPdf{true, QString(), true});
        QVERIFY(fattura.contiene(s("Imposta di bollo")));
        QVERIFY(fattura.contiene(s("Scadenza")));
        const Analisi preventivo = rendi(p, s("PREVENTIVO"), OpzioniPdf{false, QString(), true});
        QVERIFY(preventivo.ok);
        QVERIFY2(!preventivo.contiene(s("Imposta di bollo")), qPrintable(preventivo.testo));
        QVERIFY2(!preventivo.contiene(s("Scadenza")), qPrintable(preventivo.testo));
    }

    // A short invoice with its notes fits one page, disclaimer included.
    void treRigheEUnaNotaInUnaPagina()
    {
        // The taxable amount is 1,320 + 600 + 2 × 250 = 2,420. The status and transmission options
        // add the courtesy notice, which takes its share of the page.
        QVariantMap p =
            payload({riga(s("Sviluppo applicazione"), 1, 1320, 22), riga(s("Manutenzione annuale"), 1, 600, 22),
                     riga(s("Formazione del personale"), 2, 250, 22)});
        p.insert(s("note"), s("Saldo fattura n. 7. Pagamento entro 30 giorni dalla data della fattura, grazie."));
        const Analisi a = rendi(p, s("FATTURA"), OpzioniPdf{true, s("Consegnata"), true});
        QVERIFY(a.ok);
        QVERIFY(a.contiene(s("Copia di cortesia")));
        QCOMPARE(a.pagine, 1);
    }

    // The notes hold a payment plan that the service can read and draws as a card. The stages add
    // up to 1,500 + 3,500 = 5,000 before VAT; at the 22% of the invoice line they become 1,830 and
    // 4,270. The plan's total need not equal the 1,000 invoiced.
    void noteConPianoValido()
    {
        QVariantMap p = payload(unaRiga());
        // The two stages are written differently, one with "=" and a thousands dot, the other with
        // neither, and both must be read. What follows the stages is ordinary text and must still
        // be printed as notes.
        p[s("note")] =
            s("PIANO DEI PAGAMENTI\n- Acconto: alla firma del contratto = 1.500,00 €\n"
              "- Saldo: alla consegna 3500,00 €\n\nCONDIZIONI: bonifico a 30 giorni\n- Grazie della fiducia");
        p[s("pagamento")] =
            QVariantMap{{s("modalita"), s("MP05")},
                        {s("iban"), s("IT60X0542811101000000123456")},
                        {s("rate"), QVariantList{QVariantMap{{s("scadenza"), s("2024-04-30")}, {s("importo"), 1220}}}}};
        const Analisi a = rendi(p);
        for (const char *t :
             {"2 tappe, legate all'avanzamento del lavoro", "5.000,00 € + IVA", "1.500,00 €",
              "+ IVA · 1.830,00 € IVA incl.", "3.500,00 €", "+ IVA · 4.270,00 € IVA incl.", "alla firma del contratto",
              "alla consegna", "bonifico a 30 giorni", "Grazie della fiducia"})
            QVERIFY2(a.contiene(s(t)), t);
        // The lines the card took are not printed again; with a plan, no due date in the header.
        QVERIFY(!a.contiene(s("Acconto: alla firma")));
        // The card prints the amount as 3.500,00, so the form without the dot could only come from
        // the raw note line.
        QVERIFY(!a.contiene(s("3500,00")));
        QVERIFY(!a.contiene(s("30/04/2024")));
    }

    // The second stage has no amount and the invoice mixes two VAT rates, so no card is drawn and
    // the notes are printed as typed, losing nothing. The rates are listed in rising order
    // although the 22% line comes first.
    void noteConPianoNonValido()
    {
        QVariantMap p = payload({riga(s("Progetto"), 1, 1000, 22), riga(s("Trasferta"), 1, 100, 10)});
        p[s("note")] = s("PIANO DEI PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- Saldo alla consegna");
        const Analisi a = rendi(p);
        QVERIFY(!a.contiene(s("tappe, legate")));
        for (const char *t : {"Acconto: alla firma 1.500,00 €", "Saldo alla consegna", "IVA 10%, 22%"})
            QVERIFY2(a.contiene(s(t)), t);
    }

    // A flat-rate invoice of three lines with its legal note and the stamp
    // duty fits one page: the closing note does not go to a page of its own.
    void treRigheForfettarioInUnaPagina_data()
    {
        // The status chooses the closing notice, and the two notices differ in length, so the page
        // limit is checked with both.
        QTest::addColumn<QString>("stato");
        QTest::newRow("sandbox") << s("sandbox");
        QTest::newRow("delivered") << s("Consegnata");
    }
    void treRigheForfettarioInUnaPagina()
    {
        QFETCH(QString, stato);
        QVariantMap p =
            payload({riga(s("Sviluppo sito web"), 1, 1200, 0, s("N2.2")),
                     riga(s("Manutenzione annuale"), 1, 600, 0, s("N2.2")), riga(s("Hosting"), 12, 35.5, 0, s("N2.2"))},
                    {}, cedenteForfettario());
        // The legal text is also typed in the notes, on top of what the service prints for the
        // exemption code and the stamp duty, which makes the page fuller.
        p[s("note")] = s("Operazione effettuata ai sensi dell'articolo 1, commi da 54 a 89, della Legge n. 190/2014 - "
                         "Regime forfettario. Operazione senza applicazione dell'IVA e non soggetta a ritenuta "
                         "d'acconto. Imposta di bollo assolta sull'originale.");
        const Analisi a = rendi(p, s("FATTURA"), OpzioniPdf{true, stato, true});
        QVERIFY(a.ok);
        QCOMPARE(a.pagine, 1);
    }

    // The sandbox transmits nothing: its copy never says it reached SdI.
    void copiaDelSandbox()
    {
        // The status "sandbox" outweighs the transmitted option, which is true here: the trial
        // notice replaces the courtesy copy.
        const Analisi a = rendi(payload(unaRiga()), s("FATTURA"), OpzioniPdf{true, s("sandbox"), true});
        QVERIFY(a.ok);
        QVERIFY(a.contiene(s("Copia di prova emessa nell'ambiente sandbox: non trasmessa al Sistema di Interscambio "
                             "(SdI), senza valore fiscale.")));
        QVERIFY(!a.contiene(s("originale è stata trasmessa")));
    }

    void marchioSoloNellaBuildConfigurata()
    {
        // The counter is a global that no other place resets, so it is set to zero before each
        // render whose lookups are counted.
        g_chiamateLogo = 0;
        g_logoFallisce = false;
        FatturaPdfService::instance().setLogoPerCedente(&logoDiProva);
        // Unset branding never matches, not even an issuer without a VAT number.
        FatturaPdfService::instance().setBranding(BrandingPdf{});
        QVariantMap senzaPiva = payload(unaRiga());
        QVariantMap ced = cedente();
        ced.remove(s("piva"));
        senzaPiva[s("cedente")] = ced;
        const Analisi spenta = rendi(senzaPiva);
        QVERIFY(!spenta.contiene(s("P.IVA e C.F.")));
        QVERIFY(!spenta.contiene(s("REA")));
        // Without branding the service turns to the logo source of the issuer, exactly once per
        // document.
        QCOMPARE(g_chiamateLogo, 1);

        // The first value equals the VAT number of the payload's issuer, and that match is what
        // switches the brand on.
        FatturaPdfService::instance().setBranding(
            BrandingPdf{s("01234567890"), s("MI-1234567"), s("amministrazione@pec.talvorin.it"), s("talvorin.it")});
        g_chiamateLogo = 0;
        const QByteArray pdf = genera(payload(unaRiga()));
        const Analisi a = analizza(pdf);
        for (const char *t :
             {"P.IVA e C.F. 01234567890 · REA MI-1234567", "PEC amministrazione@pec.talvorin.it", "talvorin.it"})
            QVERIFY2(a.contiene(s(t)), t);
        QCOMPARE(g_chiamateLogo, 0); // the user's logo is never looked up
        QCOMPARE(immagini(pdf), 2);  // brand image and footer icon (each with its mask)
    }

    void logoDellUtente()
    {
        FatturaPdfService::instance().setLogoPerCedente(&logoDiProva);
        g_logoFallisce = false;
        g_logoChiaro = false;
        // The number of pictures with a logo is measured and not written down, so the test does
        // not depend on other pictures on the page. A light logo must give the same count as a
        // dark one.
        const int conLogo = immagini(genera(payload(unaRiga())));
        g_logoChiaro = true;
        QCOMPARE(immagini(genera(payload(unaRiga()))), conLogo);
        // A failing lookup leaves the name: the document is still made.
        g_logoFallisce = true;
        const QByteArray pdf = genera(payload(unaRiga()));
        QVERIFY(immagini(pdf) < conLogo);
        QVERIFY(analizza(pdf).contiene(s("Studio Prova S.r.l.")));
        g_logoFallisce = false;
    }

    // The document must survive without its fonts and icons: the total is still there, another
    // font takes the place of Poppins and no picture is drawn.
    void risorseIllegibiliNonFermanoIlPdf()
    {
        // An empty optional means that the resource could not be read. Paths outside the two
        // refused folders are served from the Qt resources, so only fonts and icons are missing.
        FatturaPdfService::instance().setLettoreRisorse([](const QString &percorso) -> std::optional<QByteArray> {
            if (percorso.startsWith(QLatin1String("fonts/")) || percorso.startsWith(QLatin1String("icon/")))
                return std::nullopt;
            QFile f(QStringLiteral(":/") + percorso);
            if (!f.open(QIODevice::ReadOnly))
                return std::nullopt;
            return f.readAll();
        });
        const QByteArray pdf = genera(payload(unaRiga()));
        const Analisi a = analizza(pdf);
        QVERIFY(a.ok);
        QVERIFY(a.contiene(s("1.220,00 €")));
        QVERIFY2(!a.fonts.contains(QLatin1String("Poppins")), qPrintable(a.fonts));
        QCOMPARE(immagini(pdf), 0);
    }

    // Each row replaces one key of a good payload with a value of the wrong type. The last one is
    // an empty list where a map is expected: being empty does not make it acceptable.
    void payloadMalformatoFallisce_data()
    {
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<QVariant>("valore");
        QTest::newRow("cedente non mappa") << s("cedente") << QVariant(s("Studio"));
        QTest::newRow("cessionario non mappa") << s("cessionario") << QVariant(3);
        QTest::newRow("righe non lista") << s("righe") << QVariant(s("una"));
        QTest::newRow("riga non mappa") << s("righe") << QVariant(QVariantList{1});
        QTest::newRow("pagamento non mappa") << s("pagamento") << QVariant(QVariantList{});
    }

    // The generation has to end in an error and not in a PDF. The message may either speak of a
    // type error or name the offending key.
    void payloadMalformatoFallisce()
    {
        QFETCH(QString, chiave);
        QFETCH(QVariant, valore);
        QVariantMap p = payload(unaRiga());
        p[chiave] = valore;
        const QString errore = vt_test::errorOf(FatturaPdfService::instance().genera(p, s("FATTURA")));
        QVERIFY2(errore.contains(QLatin1String("TypeError")) || errore.contains(chiave), qPrintable(errore));
    }

    // Missing keys are filled with defaults, unlike keys of the wrong type, which
    // payloadMalformatoFallisce() expects to be refused. The title passed by the caller still
    // appears in the notice.
    void payloadVuotoHaIValoriPredefiniti()
    {
        const Analisi a = rendi(QVariantMap{}, s("PROFORMA"), OpzioniPdf{false, {}, true});
        QVERIFY(a.ok);
        QCOMPARE(a.pagine, 1);
        QVERIFY(a.contiene(s("0,00 €")));
        QVERIFY(a.contiene(s("Documento NON fiscale (PROFORMA)")));
    }

    // One table for several static helpers of the service: the first column chooses the helper,
    // the second is its input and the third its expected text.
    void aiutanti_data()
    {
        QTest::addColumn<QString>("funzione");
        QTest::addColumn<QVariant>("ingresso");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("data ISO") << s("data") << QVariant(s("2024-03-05")) << s("05/03/2024");
        // 23:30 UTC is already 00:30 on 6 March in Italy, so a conversion to local time would
        // print the wrong day. The date is taken as written.
        QTest::newRow("data e ora con zona: il giorno scritto")
            << s("data") << QVariant(s("2024-03-05T23:30:00Z")) << s("05/03/2024");
        QTest::newRow("data e ora con spazio") << s("data") << QVariant(s("2024-03-05 10:00:00")) << s("05/03/2024");
        QTest::newRow("testo corto resta com'è") << s("data") << QVariant(s("2024-3-5")) << s("2024-3-5");
        QTest::newRow("testo non data resta com'è") << s("data") << QVariant(s("5 marzo 2024")) << s("5 marzo 2024");
        QTest::newRow("nessuna data") << s("data") << QVariant() << QString();
        QTest::newRow("regime forfettario") << s("regime") << QVariant(s("RF19")) << s("RF19 - Forfettario");
        QTest::newRow("regime minimi") << s("regime") << QVariant(s("RF02")) << s("RF02 - Contribuenti minimi");
        // A regime without a known description prints its bare code and not an error or an empty
        // text.
        QTest::newRow("regime sconosciuto") << s("regime") << QVariant(s("RF04")) << s("RF04");
        // The part before the dot decides and case is ignored: n3.2 is read as N3.
        QTest::newRow("natura per prefisso, minuscole")
            << s("natura") << QVariant(s("n3.2")) << s("Operazione non imponibile");
        QTest::newRow("natura inversione") << s("natura") << QVariant(s("N6.1")) << s("Inversione contabile");
        QTest::newRow("natura UE") << s("natura") << QVariant(s("N7")) << s("IVA assolta in altro Stato UE");
        QTest::newRow("natura sconosciuta") << s("natura") << QVariant(s("X9")) << s("Operazione senza IVA");
        // Outer spaces are trimmed and only the first letter stays a capital; a title of spaces
        // alone falls back to "Fattura".
        QTest::newRow("nome documento") << s("nome") << QVariant(s(" NOTA DI CREDITO ")) << s("Nota di credito");
        QTest::newRow("nome documento vuoto") << s("nome") << QVariant(s("  ")) << s("Fattura");
        QTest::newRow("credito: meno Unicode")
            << s("eurNC") << QVariant(-12.5) << QString(QChar(0x2212)) + s("12,50 €");
        // On a credit note the sign does not depend on the input: 12.5 and -12.5 both print with
        // one minus.
        QTest::newRow("credito: positivo col meno")
            << s("eurNC") << QVariant(12.5) << QString(QChar(0x2212)) + s("12,50 €");
        // 0.004 rounds to 0,00, and the sign is decided on the printed amount, so no minus appears
        // before a zero.
        QTest::newRow("credito: quasi zero senza segno") << s("eurNC") << QVariant(0.004) << s("0,00 €");
        QTest::newRow("fattura: importo negativo com'è") << s("eur") << QVariant(-7.0) << s("-7,00 €");
    }

    void aiutanti()
    {
        QFETCH(QString, funzione);
        QFETCH(QVariant, ingresso);
        QFETCH(QString, atteso);
        using S = FatturaPdfService;
        QString r;
        // The last branch takes every other name, and only "eurNC" turns on the credit note sign.
        // A row for a new helper needs its own branch, or its input would be formatted as an
        // amount.
        if (funzione == QLatin1String("data"))
            r = S::_fmtData(ingresso);
        else if (funzione == QLatin1String("regime"))
            r = S::_regimeLabel(ingresso.toString());
        else if (funzione == QLatin1String("natura"))
            r = S::_dicituraNatura(ingresso.toString());
        else if (funzione == QLatin1String("nome"))
            r = S::_nomeDocumento(ingresso.toString());
        else
            r = S::eur(ingresso.toDouble(), funzione == QLatin1String("eurNC"));
        // Both sides pass through normalizza(), so a difference that it evens out does not fail
        // the row.
        QCOMPARE(normalizza(r), normalizza(atteso));
    }
};

// Hands the class to the test registry. The moc file is included after it because a Q_OBJECT class
// defined in a .cpp needs its generated code in the same unit, below the definition.
VT_TEST(TestFatturaPdf)
#include "tst_fattura_pdf.moc"
