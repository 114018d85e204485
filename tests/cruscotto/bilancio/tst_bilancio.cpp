// Annual statements: the reading of results and stored documents, the year
// taken only when plausible, the estimate, the store round trip, the local
// "parseBilancio" and the page (empty state, cards, deletion asked first).
#include "models/bilancio.h"
#include "models/type_error.h"
#include "schermo_fixture.h"
#include "screens/cruscotto/bilancio_screen.h"
#include "services/backend/fn_call.h"
#include "services/cruscotto/bilancio_service.h"
#include "test_await.h"
#include "test_registry.h"
#include "widgets/vt_dialog.h"

#include "platform/platform.h"
#include "platform/store/document_store.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using vt_test::await;
using vt_test::scorri;

// Follows the figures of an annual statement from reading to screen: a map becomes a
// BilancioResult, daRisultato() joins it to a year, the service stores it and watchAll() hands it
// back to the page as cards. The first tests call the parsing and the estimate directly; the later
// ones each build their own SchermoFixture, so no stored statement passes from one test to
// another. Years and dates are fixed in the tests, which keeps the results independent of the day
// they run.
class BilancioTest : public QObject {
    Q_OBJECT

private slots:
    void annoPlausibile_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<int>("atteso"); // 0: none
        QTest::newRow("esercizio") << "Esercizio 2023" << 2023;
        // With two plausible years in the text, the first one found wins.
        QTest::newRow("due anni, il primo") << "2023/2024" << 2023;
        QTest::newRow("data di chiusura") << "31/12/2023" << 2023;
        // Measured against 2026, the year passed by the test: one year ahead is accepted, and 2028
        // in the next row is already too far.
        QTest::newRow("anno prossimo ammesso") << "2027" << 2027;
        QTest::newRow("troppo nel futuro") << "2028" << 0;
        QTest::newRow("secolo sbagliato") << "1812" << 0;
        QTest::newRow("due cifre") << "FY23" << 0;
        // The eight digits end in 2023, but they form one run. A year has to stand apart from
        // other digits to be taken.
        QTest::newRow("data senza separatori") << "31122023" << 0;
        QTest::newRow("vuoto") << "" << 0;
        // 3112 has four digits but is no plausible year. The search goes on after it instead of
        // giving up, and finds 2021.
        QTest::newRow("anno dopo un numero implausibile") << "3112 e 2021" << 2021;
    }
    void annoPlausibile()
    {
        QFETCH(QString, testo);
        QFETCH(int, atteso);
        const auto anno = annoBilancioPlausibile(testo, 2026);
        QCOMPARE(anno.value_or(0), atteso);
    }

    // Stricter than annoBilancioPlausibile(): a typed year must be the whole input. Spaces around
    // it are dropped, but words beside it are refused, and 23 is not completed to 2023.
    void annoDigitato()
    {
        QCOMPARE(BilancioScreen::annoDigitato(QStringLiteral(" 2023 "), 2026).value_or(0), 2023);
        QVERIFY(!BilancioScreen::annoDigitato(QStringLiteral("23"), 2026));
        QVERIFY(!BilancioScreen::annoDigitato(QStringLiteral("2099"), 2026));
        QVERIFY(!BilancioScreen::annoDigitato(QStringLiteral("anno 2023"), 2026));
    }

    void risultatoDallaMappa()
    {
        const BilancioResult r = BilancioResult::fromMap({{QStringLiteral("anno"), 2023},
                                                          {QStringLiteral("ricavi"), 500000},
                                                          {QStringLiteral("costi"), QVariant::fromValue(nullptr)}});
        // The year arrives as a number and is kept as text, and the whole-number revenue is read
        // as a double.
        QCOMPARE(r.anno.value_or(QString()), QStringLiteral("2023"));
        QCOMPARE(r.ricavi.value_or(-1), 500000.0);
        // A figure given as null and one absent from the map, like the taxes on the next line,
        // both end up as not read, which is different from zero.
        QVERIFY(!r.costi);
        QVERIFY(!r.imposte);
        // Text in the place of a number is an error even when it looks like one: 12 in quotes is
        // not converted.
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 BilancioResult::fromMap({{QStringLiteral("utileNetto"), QStringLiteral("12")}}));
    }

    void stimaImposte_data()
    {
        QTest::addColumn<QVariantMap>("cifre");
        QTest::addColumn<double>("stima");
        // The estimate is 27.9% of the profit: 500000 less 400000 leaves 100000, and that gives
        // 27900.
        QTest::newRow("ricavi meno costi") << QVariantMap{{"ricavi", 500000.0}, {"costi", 400000.0}} << 27900.0;
        // A stated pre-tax profit is used as it is: 1000 gives 279, while taking the revenue with
        // no costs would give 139500.
        QTest::newRow("utile ante imposte prevale")
            << QVariantMap{{"ricavi", 500000.0}, {"utileAnteImposte", 1000.0}} << 279.0;
        // 100 less 400 is a loss of 300. The estimate stops at zero and does not turn into a
        // negative tax.
        QTest::newRow("perdita") << QVariantMap{{"ricavi", 100.0}, {"costi", 400.0}} << 0.0;
        QTest::newRow("nessuna cifra") << QVariantMap{} << 0.0;
    }
    void stimaImposte()
    {
        QFETCH(QVariantMap, cifre);
        QFETCH(double, stima);
        const Bilancio b = Bilancio::daRisultato(QStringLiteral("2024"), BilancioResult::fromMap(cifre));
        QCOMPARE(b.imposteStimate(), stima);
    }

    void salvaLeggiElimina()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        QList<QList<Bilancio>> viste;
        // Ties the subscription to this test. It is declared after viste and so destroyed before
        // it, which means the callback cannot write to a list that is gone.
        QObject ctx;
        BilancioService::instance().watchAll().listen(&ctx, [&viste](QList<Bilancio> l) { viste << l; });

        BilancioResult r;
        r.ricavi = 1000;
        r.imposte = 10;
        await(BilancioService::instance().salva(Bilancio::daRisultato(QStringLiteral("2023"), r)));
        // The result is reused with a new revenue, so the tax figure of 10 goes into the 2024
        // statement too.
        r.ricavi = 2000;
        await(BilancioService::instance().salva(Bilancio::daRisultato(QStringLiteral("2024"), r)));
        // A key of another writer stays; a figure not read this time becomes null.
        s.fx->store.put(s.percorso(QStringLiteral("bilanci/2023")), {{QStringLiteral("nota"), QStringLiteral("x")},
                                                                     {QStringLiteral("anno"), QStringLiteral("2023")},
                                                                     {QStringLiteral("ricavi"), 1000.0},
                                                                     {QStringLiteral("imposte"), 10.0}});
        // This second reading of 2023 has a revenue and no tax figure, while the stored document
        // still holds 10 for the taxes.
        BilancioResult senza;
        senza.ricavi = 1500;
        await(BilancioService::instance().salva(Bilancio::daRisultato(QStringLiteral("2023"), senza)));
        // The list may come several times while the writes arrive, so the test waits for the state
        // it wants in the latest one and does not count deliveries.
        QTRY_VERIFY(!viste.isEmpty() && viste.last().size() == 2 && viste.last().last().ricavi == 1500.0);
        const QList<Bilancio> ultima = viste.last();
        // The newest year comes first, although 2023 was the last one saved.
        QCOMPARE(ultima.first().anno, QStringLiteral("2024"));
        QVERIFY(!ultima.last().imposte);
        // Neither the result nor the document put above sets a loading date, so it must have been
        // added on the way to the store.
        QVERIFY(ultima.last().caricatoIl.has_value());
        const DocumentSnapshot doc = await(Platform::store().doc(s.percorso(QStringLiteral("bilanci/2023"))).get());
        QCOMPARE(doc.data().value(QStringLiteral("nota")).toString(), QStringLiteral("x"));
        // The key is still there even though the figure now reads as missing: saving writes a null
        // over the old 10 instead of leaving it or dropping the key.
        QVERIFY(doc.data().contains(QStringLiteral("imposte")));

        await(BilancioService::instance().remove(QStringLiteral("2024")));
        QTRY_COMPARE(viste.last().size(), 1);
    }

    void documentoIllegibileEUnErrore()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        // The revenue is a word, so the document cannot be read. The stream must report this
        // through its error callback; leaving the statement out would hide it from the user.
        s.fx->store.put(s.percorso(QStringLiteral("bilanci/2022")),
                        {{QStringLiteral("ricavi"), QStringLiteral("tanti")}});
        bool errore = false;
        QObject ctx;
        BilancioService::instance().watchAll().listen(
            &ctx, [](QList<Bilancio>) {}, [&errore](std::exception_ptr) { errore = true; });
        QTRY_VERIFY(errore);
    }

    void letturaNonDisponibileInLocale_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("codice");
        // A few bytes with a PDF header are enough here, since the call is expected to get past
        // the input checks and no further.
        const QString pdf = QString::fromLatin1(QByteArray("%PDF-1.4 bilancio").toBase64());
        // Valid input gets unavailable and faulty input gets invalid-argument, which shows that
        // the data is checked before the service declares itself missing.
        QTest::newRow("pdf valido") << QVariantMap{{"dataBase64", pdf}, {"mimeType", "application/pdf"}}
                                    << "unavailable";
        QTest::newRow("tipo non ammesso")
            << QVariantMap{{"dataBase64", pdf}, {"mimeType", "text/html"}} << "invalid-argument";
        QTest::newRow("base64 rotto") << QVariantMap{{"dataBase64", "@@@"}, {"mimeType", "image/png"}}
                                      << "invalid-argument";
        QTest::newRow("vuoto") << QVariantMap{{"dataBase64", ""}, {"mimeType", "image/png"}} << "invalid-argument";
        // Four base64 characters carry three bytes, so 28 MB of text decodes to 21 MB, just over
        // the limit. The letter A is valid base64, so the size alone is wrong.
        QTest::newRow("oltre 20 MB") << QVariantMap{{"dataBase64", QString(28 * 1024 * 1024, QLatin1Char('A'))},
                                                    {"mimeType", "image/png"}}
                                     << "invalid-argument";
    }
    void letturaNonDisponibileInLocale()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, codice);
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("parseBilancio"), dati)), codice);
    }

    void paginaVuotaPoiSchede()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        auto *pagina = s.mostra(new BilancioScreen, QSize(900, 800));
        QTRY_VERIFY(pagina->findChild<QWidget *>(QStringLiteral("bilancioVuoto")));

        BilancioResult r;
        r.ricavi = 500000;
        r.costi = 400000;
        await(BilancioService::instance().salva(Bilancio::daRisultato(QStringLiteral("2023"), r)));
        // Both years get the same figures, so the estimate of 27900 checked below holds for
        // whichever card findChild() returns.
        await(BilancioService::instance().salva(Bilancio::daRisultato(QStringLiteral("2024"), r)));
        QTRY_COMPARE(pagina->findChildren<QWidget *>(QStringLiteral("bilancioCard")).size(), 2);
        const auto titoli = pagina->findChildren<QLabel *>(QStringLiteral("bilancioTitolo"));
        QCOMPARE(titoli.first()->text(), QStringLiteral("Bilancio 2024"));
        QCOMPARE(pagina->findChild<QLabel *>(QStringLiteral("bilancioStima"))->text(), euro(27900));

        // Deleting asks first: "Annulla" keeps the statement.
        pagina->findChild<QToolButton *>(QStringLiteral("bilancioElimina"))->click();
        QPushButton *annulla = nullptr;
        // The assignment sits inside the retried condition, so the pointer is set as soon as the
        // dialog exists. The search covers the whole window because the dialog need not be a child
        // of the page.
        QTRY_VERIFY((annulla = s.finestra->findChild<QPushButton *>(QStringLiteral("vtConfermaAnnulla"))));
        annulla->click();
        // Gives a deletion started by mistake the chance to show before the cards are counted;
        // both must still be there.
        scorri();
        QCOMPARE(pagina->findChildren<QWidget *>(QStringLiteral("bilancioCard")).size(), 2);
        pagina->findChild<QToolButton *>(QStringLiteral("bilancioElimina"))->click();
        QPushButton *conferma = nullptr;
        QTRY_VERIFY((conferma = s.finestra->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))));
        conferma->click();
        QTRY_COMPARE(pagina->findChildren<QWidget *>(QStringLiteral("bilancioCard")).size(), 1);
    }

    // This installation reads no annual accounts: said at once, before any file is picked.
    void letturaNonDisponibileDettaPrimaDelFile()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        auto *pagina = s.mostra(new BilancioScreen, QSize(900, 800));
        QTRY_VERIFY(pagina->findChild<QPushButton *>(QStringLiteral("bilancioCarica")));
        pagina->findChild<QPushButton *>(QStringLiteral("bilancioCarica"))->click();
        QTRY_COMPARE(s.messaggi()->corrente(),
                     QStringLiteral("La lettura del bilancio richiede il servizio online, non "
                                    "disponibile in questa installazione."));
        // The recorded calls are empty, so no file dialog was opened and the user was not made to
        // choose a file for nothing.
        QVERIFY(s.fx->device.fileDialogs->calls.isEmpty());
    }

    void eliminazioneFallitaDetta()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        s.fx->store.put(s.percorso(QStringLiteral("bilanci/2023")), {{QStringLiteral("anno"), QStringLiteral("2023")}});
        auto *pagina = s.mostra(new BilancioScreen, QSize(900, 800));
        QTRY_VERIFY(pagina->findChild<QToolButton *>(QStringLiteral("bilancioElimina")));
        // The fault is set after the card has appeared, so the page loads normally and the commit
        // of the deletion is what fails.
        s.fx->store.faults().failWith(FaultInjectingStore::Commit, s.percorso(QStringLiteral("bilanci")),
                                      QStringLiteral("unavailable"));
        pagina->findChild<QToolButton *>(QStringLiteral("bilancioElimina"))->click();
        QPushButton *conferma = nullptr;
        QTRY_VERIFY((conferma = s.finestra->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))));
        conferma->click();
        // Only the opening words are checked; the reason that follows them is left free.
        QTRY_VERIFY(s.messaggi()->corrente().startsWith(QStringLiteral("Eliminazione non riuscita: ")));
        // The card stays after the failure, in line with the document that is still in the store.
        QCOMPARE(pagina->findChildren<QWidget *>(QStringLiteral("bilancioCard")).size(), 1);
    }
};

VT_TEST(BilancioTest)
#include "tst_bilancio.moc"
