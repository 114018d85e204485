// The accountant report: the document read back (no payments, the registry
// line of a company, the estimate, a long table onto a second page), every
// amount the revenue counts for the year asked, and the whole run from the
// store to the saved file.
#include "models/profilo_fiscale.h"
#include "schermo_fixture.h"
#include "services/cruscotto/report_pdf_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Loads the PDF from memory and returns one string per page with the spaces taken out:
// non-breaking spaces become plain ones, simplified() folds line breaks into single spaces, and
// those are then removed. How the text is split up in the PDF therefore doesn't matter, but
// expected texts must be written without spaces, as in "TOTALEINCASSI0,00€". A document that
// doesn't load has no pages and gives an empty list.
QStringList reportPagine(const QByteArray &pdf)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    // Declared after the buffer so that it is destroyed first: the document reads from the device
    // while its pages are asked for.
    QPdfDocument doc;
    doc.load(&buffer);
    QStringList out;
    for (int i = 0; i < doc.pageCount(); ++i) {
        QString t = doc.getAllText(i).text();
        t.replace(QChar(0xA0), QLatin1Char(' '));
        out << t.simplified().remove(QLatin1Char(' '));
    }
    return out;
}

// The smallest input for a report: no entries, no payments set aside and no estimate. Tests that
// need those add them to the returned copy.
ReportPdfService::Dati reportBase()
{
    ReportPdfService::Dati d;
    d.anno = 2026;
    d.oggi = QDate(2026, 5, 15);
    d.nome = QStringLiteral("Mario Rossi");
    return d;
}

} // namespace

// Three tests hand data straight to the layout or to the registry line; the last two seed a store
// and go through the reader, and generaESalva goes on to the saved file.
class ReportTest : public QObject {
    Q_OBJECT

private slots:
    void senzaIncassi()
    {
        const QStringList p = reportPagine(ReportPdfService::instance().genera(reportBase()));
        // Checked before the texts, because p[0] would be out of range on a PDF that failed to
        // load.
        QCOMPARE(p.size(), 1);
        QVERIFY(p[0].contains(QStringLiteral("Riepilogoperilcommercialista—2026")));
        QVERIFY(p[0].contains(QStringLiteral("15/05/2026")));
        QVERIFY(p[0].contains(QStringLiteral("DataDescrizioneFonteImporto")));
        QVERIFY(p[0].contains(QStringLiteral("TOTALEINCASSI0,00€")));
        QVERIFY(p[0].contains(QStringLiteral("Nessunversamentoregistrato.")));
        // The estimate is optional in the data; with none set, its section has to be left out, not
        // printed with zeros.
        QVERIFY(!p[0].contains(QStringLiteral("Stimaimposte")));
    }

    void rigaAnagrafica_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("forma");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("società srl") << int(TipoSoggetto::societa) << "SRL"
                                     << "Società SRL · P.IVA 01234567890 · ATECO 62.01.00";
        QTest::newRow("società senza forma") << int(TipoSoggetto::societa) << ""
                                             << "Società · P.IVA 01234567890 · ATECO 62.01.00";
        QTest::newRow("ordinario") << int(TipoSoggetto::ordinario) << ""
                                   << "Regime ordinario · P.IVA 01234567890 · ATECO 62.01.00";
    }
    void rigaAnagrafica()
    {
        QFETCH(int, tipo);
        QFETCH(QString, forma);
        QFETCH(QString, attesa);
        ProfiloFiscale p;
        p.tipoSoggetto = TipoSoggetto(tipo);
        // An empty column leaves the field at its default, so the second row covers a company with
        // no legal form: "Società" is followed directly by the VAT number.
        if (!forma.isEmpty())
            p.formaSocietaria = forma;
        p.pIva = QStringLiteral("01234567890");
        p.codiceAteco = QStringLiteral("62.01.00");
        QCOMPARE(ReportPdfService::_rigaAnagrafica(p), attesa);
        // With no profile at all the line is empty, not a row of separators.
        QCOMPARE(ReportPdfService::_rigaAnagrafica(std::nullopt), QString());
    }

    void stimaEtabellaSuDuePagine()
    {
        ReportPdfService::Dati d = reportBase();
        d.rigaAnagrafica = QStringLiteral("Regime forfettario · P.IVA 01234567890");
        // One payment a day from 1 January: "Incasso 1" is on 1 January and "Incasso 60" on 1
        // March. Sixty times 100 gives the 6.000,00 expected as the table's total.
        for (int i = 0; i < 60; ++i)
            d.voci << FattureService::VoceRicavo{QDateTime(QDate(2026, 1, 1).addDays(i), QTime(9, 0)),
                                                 QStringLiteral("Incasso %1").arg(i + 1), QStringLiteral("Bonifico"),
                                                 100};
        Versamento v;
        v.importo = 250;
        v.data = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
        d.versamenti << v;
        // The estimate is filled in by hand, so this covers its layout and not the tax
        // calculation. The total agrees with its parts: 1200 + 174 = 1374.
        EsitoFiscale e;
        e.redditoLordo = 4680;
        e.contributi = 1200;
        e.imposta = 174;
        e.totale = 1374;
        d.stima = e;
        d.ricaviStima = 6000;
        const QStringList p = reportPagine(ReportPdfService::instance().genera(d));
        QVERIFY(p.size() >= 2);
        // The pages are joined because the totals may fall on whichever page the table ends on.
        const QString tutto = p.join(QString());
        // The second page has to open with the column titles again. The next check expects row 30
        // there, so it depends on how many rows the first page holds: a change to row height or
        // margins can move it.
        QVERIFY(p[1].startsWith(QStringLiteral("DataDescrizioneFonteImporto")));
        QVERIFY(p[1].contains(QStringLiteral("Incasso30Bonifico100,00€")));
        QVERIFY(tutto.contains(QStringLiteral("TOTALEINCASSI6.000,00€")));
        QVERIFY(tutto.contains(QStringLiteral("Ricavidell'anno(incassiefattureemesse)6.000,00€")));
        QVERIFY(tutto.contains(QStringLiteral("Totaledaversare(stima)1.374,00€")));
        QVERIFY(tutto.contains(QStringLiteral("01/03/2026—250,00€")));
        QVERIFY(tutto.contains(QStringLiteral("TOTALEACCANTONATO250,00€")));
    }

    // Every amount the revenue counts is listed, for the year asked: a
    // payment, an imported invoice of one's own, a credit note; for a
    // company its issued invoices. The table's total is the revenue.
    void ricaviElencatiDellAnnoScelto_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QStringList>("righe");
        QTest::addColumn<QString>("totale");
        // 500 from the payment, 1000 from the invoice and -200 from the credit note make 1300. The
        // order is compared too, and it isn't by date: the note of 1 July comes before the invoice
        // of 1 June.
        QTest::newRow("flat rate: payments, own imported invoice, credit note")
            << int(TipoSoggetto::forfettario)
            << QStringList{"Acconto", "Nota di credito n. 2/2025", "Fattura n. 7/2025 · Rossi srl"}
            << QStringLiteral("TOTALEINCASSI1.300,00€");
        // The payment of 500 doesn't count for a company, so 1000 - 200 = 800, under the title of
        // revenue instead of takings.
        QTest::newRow("company: its issued invoices, not the received ones")
            << int(TipoSoggetto::societa) << QStringList{"Nota di credito n. 2/2025", "Fattura n. 7/2025 · Rossi srl"}
            << QStringLiteral("TOTALERICAVI800,00€");
    }
    void ricaviElencatiDellAnnoScelto()
    {
        QFETCH(int, tipo);
        QFETCH(QStringList, righe);
        QFETCH(QString, totale);
        // In March 2026 the report of 2025.
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        ProfiloFiscale profilo;
        profilo.tipoSoggetto = TipoSoggetto(tipo);
        // chopped(1) drops the last character of the path built from an empty name, so the profile
        // goes to that document itself and not to an entry in a collection.
        s.fx->store.put(s.percorso(QString()).chopped(1), profilo.toMap());
        s.fx->store.put(s.percorso("incassi/i1"), {{"importo", 500.0},
                                                   {"fonte", "Bonifico"},
                                                   {"data", QDateTime(QDate(2025, 4, 1), QTime(9, 0))},
                                                   {"descrizione", "Acconto"}});
        // A payment of the year in which the report is made. The clock is in 2026 and the report
        // is of 2025, so 900,00 must not appear.
        s.fx->store.put(s.percorso("incassi/nuovo"),
                        {{"importo", 900.0}, {"fonte", "POS"}, {"data", QDateTime(QDate(2026, 1, 5), QTime(9, 0))}});
        s.fx->store.put(s.percorso("fatture/em_2025_7"), {{"numero", "7/2025"},
                                                          {"data", QDate(2025, 6, 1).startOfDay()},
                                                          {"importo", 1000.0},
                                                          {"imponibile", 1000.0},
                                                          {"emessa", true},
                                                          {"controparteNome", "Rossi srl"}});
        s.fx->store.put(s.percorso("fatture/em_2025_TD04_2"), {{"numero", "2/2025"},
                                                               {"data", QDate(2025, 7, 1).startOfDay()},
                                                               {"importo", -200.0},
                                                               {"imponibile", -200.0},
                                                               {"emessa", true},
                                                               {"tipoDocumento", "TD04"}});
        // A received invoice of the right year: neither its amount nor its supplier may reach the
        // list.
        s.fx->store.put(s.percorso("fatture/ric_1"), {{"numero", "A1"},
                                                      {"data", QDate(2025, 5, 1).startOfDay()},
                                                      {"importo", 300.0},
                                                      {"imponibile", 300.0},
                                                      {"emessa", false},
                                                      {"controparteNome", "Fornitore spa"}});
        const ReportPdfService::Dati d = vt_test::await(ReportPdfService::instance().leggi(2025));
        QCOMPARE(d.anno, 2025);
        double somma = 0;
        QStringList descrizioni;
        for (const FattureService::VoceRicavo &v : d.voci) {
            somma += v.importo;
            descrizioni << v.descrizione;
        }
        QCOMPARE(descrizioni, righe);
        // An estimate isn't required for both kinds of taxpayer, but where there is one it must
        // rest on the same revenue that the table adds up.
        if (d.stima)
            QCOMPARE(somma, d.ricaviStima);
        const QString testo = reportPagine(ReportPdfService::instance().genera(d)).join(QString());
        QVERIFY2(testo.contains(totale), qPrintable(testo));
        QVERIFY(testo.contains(QStringLiteral("2025")));
        QVERIFY(!testo.contains(QStringLiteral("900,00")));
        QVERIFY(!testo.contains(QStringLiteral("Fornitore")));
    }

    void generaESalva()
    {
        // Just after midnight on 1 January: the new year's report.
        vt_test::SchermoFixture s(QDateTime(QDate(2027, 1, 1), QTime(0, 30)));
        const QString base = QStringLiteral("users/") + s.fx->uid;
        // Ten minutes into the new year, local time. In a zone ahead of UTC, a year limit worked
        // out in UTC would put this payment in 2026 and lose it.
        s.fx->store.put(base + QStringLiteral("/incassi/i1"), {{"importo", 500.0},
                                                               {"fonte", "Bonifico"},
                                                               {"data", QDateTime(QDate(2027, 1, 1), QTime(0, 10))},
                                                               {"descrizione", "Acconto"}});
        s.fx->store.put(base + QStringLiteral("/incassi/vecchio"),
                        {{"importo", 900.0}, {"fonte", "POS"}, {"data", QDateTime(QDate(2026, 12, 31), QTime(23, 0))}});
        s.fx->store.put(base + QStringLiteral("/salvadanaio/v1"),
                        {{"importo", 120.0}, {"data", QDateTime(QDate(2027, 1, 1), QTime(0, 20))}, {"nota", "IRPEF"}});
        QTemporaryDir dir;
        const QString percorso = dir.filePath(QStringLiteral("riepilogo"));
        // The panel's answer has no extension, yet the file is read below with ".pdf" added: the
        // service has to complete the name. One answer is queued, so the second run finds none
        // left and counts as cancelled.
        s.fx->device.fileDialogs->saves.push_back(percorso);
        vt_test::await(ReportPdfService::instance().generaEcondividi(2027));
        // A reference into the recorded calls, used before the second run can add to them.
        const auto &chiamata = s.fx->device.fileDialogs->calls.last();
        QCOMPARE(chiamata.title, QStringLiteral("Salva il riepilogo 2027"));
        QCOMPARE(chiamata.suggestedName, QStringLiteral("Vantoro_riepilogo_2027.pdf"));
        QFile scritto(percorso + QStringLiteral(".pdf"));
        QVERIFY(scritto.open(QIODevice::ReadOnly));
        const QString testo = reportPagine(scritto.readAll()).join(QString());
        QVERIFY(testo.contains(QStringLiteral("UtenteTest")));
        QVERIFY(testo.contains(QStringLiteral("Acconto")));
        QVERIFY(!testo.contains(QStringLiteral("900,00")));
        QVERIFY(testo.contains(QStringLiteral("TOTALEINCASSI500,00€")));
        QVERIFY(testo.contains(QStringLiteral("IRPEF120,00€")));

        // Cancelling the save panel writes nothing and ends quietly.
        vt_test::await(ReportPdfService::instance().generaEcondividi(2027));
        // The one file is that of the first run.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
};

// A class with Q_OBJECT declared in a .cpp needs its moc output included after it, or the test
// doesn't link.
VT_TEST(ReportTest)
#include "tst_report.moc"
