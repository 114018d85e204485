// The client statement PDF, and the PDF preview page with its print, save
// and share actions.
#include "clock.h"
#include "pdf_strumenti.h"
#include "platform_fixture.h"
#include "screens/fatture/estratto_cliente_screen.h"
#include "screens/fatture/pdf_anteprima_screen.h"
#include "services/fatture/estratto_cliente_pdf.h"
#include "services/fatture/fattura_pdf_service.h"
#include "test_background.h"
#include "test_registry.h"
#include "widgets/vt_messenger.h"

#include <QPdfDocument>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace pdf_test;

namespace {

// Gives a text in both cases, so one QCOMPARE shows either the expected "ok" or the words of the
// error. Errors not derived from std::exception are not caught.
QCoro::Task<QString> esitoEstrattoAnteprima(QCoro::Task<void> t)
{
    try {
        co_await std::move(t);
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return QStringLiteral("ok");
}

// Dates fall in June 2025, so giorno must be from 1 to 30. giorni counts the days left before the
// due date and is negative once it has passed; the defaults describe an open invoice that is not
// yet due.
RigaEstratto voce(const QString &numero, int giorno, double importo, bool saldata = false, int giorni = 10,
                  bool parziale = false)
{
    return RigaEstratto{numero, QDateTime(QDate(2025, 6, giorno), QTime(9, 0)), importo, saldata, giorni, parziale};
}

QCoro::Task<QByteArray> fallisce()
{
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception is therefore kept in the task and comes out where the task is awaited; a plain
    // function would throw at the call, before the page exists.
    throw PlatformException(QStringLiteral("pdf"), QStringLiteral("render-failed"), QStringLiteral("rotto"));
    co_return QByteArray();
}

} // namespace

// The first tests call the label and statement functions directly and read the PDF back as text.
// The later ones go through the screens, with the fixture's fake devices answering the panels.
class TestEstrattoAnteprima : public QObject {
    Q_OBJECT
    QTemporaryDir cartella;

private slots:
    // A skip raised here skips the whole class, including the tests that do not read a PDF.
    void initTestCase()
    {
        if (!popplerPresente())
            QSKIP("poppler-utils non installato");
    }

    // A run of characters outside the allowed set becomes one underscore, then one underscore is
    // dropped at each end. In the first row " & " gives "_" and the last "." gives an underscore
    // that is removed; in the second "è" and the space form a single run. A name made of symbols
    // shrinks to one underscore and then to nothing.
    void slug_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("slug");
        QTest::newRow("società con simboli") << s("Rossi & Figli S.r.l.") << s("Rossi_Figli_S_r_l");
        QTest::newRow("lettere accentate fuori dall'insieme") << s("Caffè Bianchi") << s("Caff_Bianchi");
        QTest::newRow("solo simboli") << s("&&& ...") << QString();
        QTest::newRow("un solo trattino basso tolto per lato") << s("  Nome  ") << s("Nome");
    }

    void slug()
    {
        QFETCH(QString, nome);
        QFETCH(QString, slug);
        QCOMPARE(_slug(nome), slug);
    }

    // The order of the cases matters: paid wins over overdue, and overdue wins over partly paid.
    // Zero days left is not overdue, so an invoice due today is still "Da incassare".
    void statoLabel_data()
    {
        QTest::addColumn<bool>("saldata");
        QTest::addColumn<int>("giorni");
        QTest::addColumn<bool>("parziale");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("saldata anche se scaduta") << true << -5 << true << s("Incassata");
        QTest::newRow("scaduta con acconti") << false << -1 << true << s("Scaduta");
        QTest::newRow("acconto non scaduta") << false << 3 << true << s("Acconto");
        QTest::newRow("scade fra tre giorni") << false << 3 << false << s("Da incassare");
        QTest::newRow("scade oggi") << false << 0 << false << s("Da incassare");
    }

    void statoLabel()
    {
        QFETCH(bool, saldata);
        QFETCH(int, giorni);
        QFETCH(bool, parziale);
        QFETCH(QString, atteso);
        QCOMPARE(_statoLabel(voce(s("1"), 1, 10, saldata, giorni, parziale)), atteso);
    }

    void estrattoBreve()
    {
        // The rows give three different states: open, paid, and overdue with a part payment, which
        // prints as "Scaduta". The paid one has no number and shows a dash. The two unpaid amounts
        // make up the total passed below: 1234.56 + 80 = 1314.56.
        const QList<RigaEstratto> righe{voce(s("12"), 20, 1234.56), voce(QString(), 10, 500, true),
                                        voce(s("3"), 2, 80, false, -4, true)};
        const Analisi a = analizza(
            estrattoClientePdf(s("Rossi & Figli S.r.l."), righe, s("01234567890"), 1314.56, 500, QDate(2025, 7, 1)));
        QVERIFY(a.ok);
        QCOMPARE(a.pagine, 1);
        // pdfinfo adds the name of the paper to the page size when it recognises it.
        QVERIFY(a.info.contains(QLatin1String("(A4)")));
        for (const char *t : {"Estratto conto",
                              "Rossi & Figli S.r.l.",
                              "P.IVA 01234567890",
                              "Generato il 01/07/2025",
                              "Ti deve ancora",
                              "1.314,56 €",
                              "Già incassato",
                              "500,00 €",
                              "Fatture",
                              "N.",
                              "Data",
                              "Importo",
                              "Stato",
                              "20/06/2025",
                              "1.234,56 €",
                              "Da incassare",
                              "—",
                              "Incassata",
                              "Scaduta",
                              "Documento informativo generato da Vantoro. Non è una fattura né un sollecito formale."})
            QVERIFY2(a.contiene(s(t)), t);
        QVERIFY(!a.fonts.contains(QLatin1String("Poppins")));

        // No VAT number: no "P.IVA" line.
        const Analisi b = analizza(estrattoClientePdf(s("Mario"), righe, s(""), 0, 0, QDate(2025, 7, 1)));
        QVERIFY(!b.contiene(s("P.IVA")));
    }

    void estrattoLungoSuPiuPagine()
    {
        QList<RigaEstratto> righe;
        // i % 28 + 1 keeps the day between 1 and 28: 27 gives 28 and 28 gives 1. Numbers are
        // padded to three digits, so "F-001" is not part of "F-010" and the count below can demand
        // exactly one.
        for (int i = 1; i <= 90; ++i)
            righe << voce(s("F-%1").arg(i, 3, 10, QLatin1Char('0')), i % 28 + 1, 100 + i);
        const Analisi a =
            analizza(estrattoClientePdf(s("Cliente Grande"), righe, std::nullopt, 9000, 0, QDate(2025, 7, 1)));
        QVERIFY(a.ok);
        QVERIFY2(a.pagine >= 3, qPrintable(QString::number(a.pagine)));
        // A page that holds rows must repeat the table header. A page without rows, such as a last
        // one with just the closing note, is exempt.
        for (int p = 0; p < a.pagine; ++p)
            if (a.pagina[p].contains(QLatin1String("F-")))
                QVERIFY2(a.pagina[p].contains(QLatin1String("Importo")) && a.pagina[p].contains(QLatin1String("Stato")),
                         qPrintable(a.pagina[p]));
        // Finding each number once shows that a page break neither drops a row nor prints it
        // twice.
        for (int i = 1; i <= 90; ++i)
            QCOMPARE(a.testo.count(s("F-%1").arg(i, 3, 10, QLatin1Char('0'))), 1);
        QVERIFY(a.pagina.last().contains(QLatin1String("Documento informativo")));
    }

    void estrattoSalvatoOErroreMostrato()
    {
        vt_test::PlatformFixture fx;
        // The statement takes its date from the clock when the caller gives none, so the clock is
        // fixed to make the printed date predictable.
        ManualClock orologio(QDateTime(QDate(2025, 7, 1), QTime(10, 0)));
        Clock::setInstance(&orologio);
        // The upper-case extension already counts as ".pdf": nothing is appended, and the file is
        // opened below under this very name.
        const QString scelto = cartella.filePath(s("estratto.PDF"));
        fx.device.fileDialogs->saves.push_back(scelto);
        QCOMPARE(vt_test::await(esitoEstrattoAnteprima(
                     condividiEstrattoClientePdf(s("Caffè Bianchi"), {voce(s("1"), 1, 10)}, std::nullopt, 10, 0))),
                 s("ok"));
        QCOMPARE(fx.device.fileDialogs->calls.last().title, s("Salva l'estratto di Caffè Bianchi"));
        // The file name uses the slug of the customer's name, while the panel title above keeps
        // the name as written.
        QCOMPARE(fx.device.fileDialogs->calls.last().suggestedName, s("Estratto_Caff_Bianchi.pdf"));
        QFile f(scelto);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(analizza(f.readAll()).contiene(s("Generato il 01/07/2025")));

        // A write that fails reaches the user through the screen's action.
        QWidget finestra;
        finestra.resize(800, 600);
        finestra.show();
        // The folder in this path does not exist, so the write fails after the panel has answered.
        fx.device.fileDialogs->saves.push_back(cartella.filePath(s("manca/cartella/estratto.pdf")));
        // The screen's action turns the failure into a message and ends normally, hence "ok" here
        // and the check on the message after it.
        QCOMPARE(vt_test::await(
                     esitoEstrattoAnteprima(esportaEstrattoClientePdf(&finestra, s("Mario"), {}, std::nullopt, 0, 0))),
                 s("ok"));
        QVERIFY2(VtMessenger::of(&finestra)->corrente().startsWith(s("Estratto conto non salvato: ")),
                 qPrintable(VtMessenger::of(&finestra)->corrente()));
        VtMessenger::of(&finestra)->clearSnackBars();
        // The clock lives on this stack frame and must not stay installed once the test returns.
        Clock::setInstance(nullptr);
    }

    void anteprimaMostraESalva()
    {
        vt_test::PlatformFixture fx;
        QWidget finestra;
        finestra.resize(900, 800);
        // The page receives the render as a task and awaits it itself, so it exists before the PDF
        // does. The window is its parent and deletes it.
        auto *pagina = new PdfAnteprimaScreen(
            FatturaPdfService::instance().genera(payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA")),
            s("FATTURA_7.pdf"), &finestra);
        finestra.show();
        auto *salva = pagina->findChild<QPushButton *>(s("pdfAnteprimaSalva"));
        QVERIFY(salva);
        // Waiting for an error as well lets a failed render end the wait at once; the next line
        // tells the two outcomes apart.
        QVERIFY(vt_test::finche([&] { return pagina->pronto() || !pagina->errore().isEmpty(); }, 10000));
        QVERIFY(pagina->pronto());
        QCOMPARE(pagina->documento()->pageCount(), 1);
        QVERIFY(salva->isEnabled());

        const QString scelto = cartella.filePath(s("anteprima.pdf"));
        fx.device.fileDialogs->saves.push_back(scelto);
        QTest::mouseClick(salva, Qt::LeftButton);
        // The click returns before the file is written, so the test polls for the file.
        QVERIFY(vt_test::finche([&] { return QFile::exists(scelto); }));
        QCOMPARE(fx.device.fileDialogs->calls.last().suggestedName, s("FATTURA_7.pdf"));

        QTest::mouseClick(pagina->findChild<QPushButton *>(s("pdfAnteprimaCondividi")), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return !fx.device.share->fileSets.isEmpty(); }));
        QCOMPARE(fx.device.share->fileSets.first().first().name, s("FATTURA_7.pdf"));
        QCOMPARE(fx.device.share->fileSets.first().first().mimeType, s("application/pdf"));
        // Sharing hands over the bytes the page is showing, not a different rendering.
        QCOMPARE(fx.device.share->fileSets.first().first().bytes, pagina->pdf());
        VtMessenger::of(&finestra)->clearSnackBars();
    }

    void anteprimaConRenderFallitoLoDice()
    {
        QWidget finestra;
        finestra.resize(900, 800);
        // The task fails when the page awaits it, so the error appears inside the page and not in
        // this call.
        auto *pagina = new PdfAnteprimaScreen(fallisce(), s("X.pdf"), &finestra);
        finestra.show();
        QVERIFY(vt_test::finche([&] { return !pagina->errore().isEmpty(); }));
        QVERIFY(!pagina->pronto());
        // With no document there is nothing to print, so the button stays disabled.
        QVERIFY(!pagina->findChild<QPushButton *>(s("pdfAnteprimaStampa"))->isEnabled());
        // The message must leave out the internal error code and begin with words meant for the
        // user.
        QVERIFY(!VtMessenger::of(&finestra)->corrente().contains(s("render-failed")));
        QVERIFY(VtMessenger::of(&finestra)->corrente().startsWith(s("PDF non generato: ")));
        VtMessenger::of(&finestra)->clearSnackBars();
    }

    // The page size travels as an int, a type QFETCH already knows, and is cast back to PageSizeId
    // when the printer is set up.
    void stampaOgniPaginaNelFormatoScelto_data()
    {
        QTest::addColumn<int>("formato");
        QTest::newRow("A4") << int(QPageSize::A4);
        QTest::newRow("Letter") << int(QPageSize::Letter);
    }

    void stampaOgniPaginaNelFormatoScelto()
    {
        QFETCH(int, formato);
        QVariantList righe;
        for (int i = 0; i < 60; ++i)
            righe << riga(s("Voce %1").arg(i), 1, 10, 22);
        const QByteArray pdf = vt_test::await(FatturaPdfService::instance().genera(payload(righe), s("FATTURA")));
        // The expected count is read from the source PDF, so a change of layout does not break the
        // test; what matters is that printing keeps the number of pages.
        const int pagine = analizza(pdf).pagine;

        QPrinter stampante(QPrinter::HighResolution);
        // Printing to a PDF file needs no real printer and leaves a result that the poppler tools
        // can examine.
        stampante.setOutputFormat(QPrinter::PdfFormat);
        const QString uscita = cartella.filePath(s("stampa-%1.pdf").arg(formato));
        stampante.setOutputFileName(uscita);
        stampante.setPageSize(QPageSize(QPageSize::PageSizeId(formato)));
        // The margins depend on the page size, 25 mm for Letter and 20 mm for A4, so the size has
        // to be set first.
        impostaMarginiStampa(stampante);
        const QMarginsF margini = stampante.pageLayout().margins(QPageLayout::Millimeter);
        // Rounding absorbs the fraction left by unit conversion; a margin of 25.4 mm, one inch,
        // counts as 25.
        QCOMPARE(qRound(margini.left()), formato == QPageSize::Letter ? 25 : 20);
        stampaPdf(pdf, stampante);
        QFile f(uscita);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Analisi stampata = analizza(f.readAll());
        QCOMPARE(stampata.pagine, pagine);
        // pdfinfo writes the paper name in lower case for Letter and in upper case for A4.
        QVERIFY(stampata.info.contains(formato == QPageSize::Letter ? QLatin1String("letter") : QLatin1String("A4")));

        // Bytes that are not a PDF must raise an exception and not print an empty job.
        QVERIFY_THROWS_EXCEPTION(PlatformException, stampaPdf(QByteArray("non un pdf"), stampante));
    }
};

VT_TEST(TestEstrattoAnteprima)
#include "tst_estratto_anteprima.moc"
