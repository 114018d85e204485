// "parseF24" through callFn on F24 PDFs written here as the official form
// lays them out (sections one under the other, the debit and credit columns,
// the final balance, the payment date at the bottom): sections, codes, years,
// debit amounts, a compensated credit left out of the lines, two pages; an
// image-only PDF and a photo answer "unavailable"; other types and files
// above 20 MiB are refused before reading.
#include "modulo_f24_test.h"
#include "schermo_fixture.h"
#include "services/backend/fn_call.h"
#include "services/tasse/f24_import_service.h"
#include "services/tasse/lettore_f24.h"
#include "test_await.h"
#include "test_registry.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

using modulo_f24_test::moduloDuePagine;
using modulo_f24_test::moduloUnaPagina;
using modulo_f24_test::png;
using modulo_f24_test::soloImmagine;

// Builds the two-key request that "parseF24" takes. Base64 text is plain ASCII, so fromLatin1
// carries it over without loss.
QVariantMap datiF24(const QByteArray &bytes, const QString &mime)
{
    return {{QStringLiteral("dataBase64"), QString::fromLatin1(bytes.toBase64())}, {QStringLiteral("mimeType"), mime}};
}

// Flattens each entry of "tributi" into one string, so a single QCOMPARE checks codes, sections,
// years, amounts, their order and their number. Amounts are printed with two decimals: 1200
// becomes "1200.00". A missing key would show as an empty field or 0.00 and fail the comparison.
QStringList righeLette(const QVariantMap &r)
{
    QStringList out;
    for (const QVariant &v : r.value(QStringLiteral("tributi")).toList()) {
        const QVariantMap t = v.toMap();
        out << QStringLiteral("%1 | %2 | %3 | %4")
                   .arg(t.value(QStringLiteral("codice")).toString(), t.value(QStringLiteral("sezione")).toString(),
                        t.value(QStringLiteral("anno")).toString(),
                        QString::number(t.value(QStringLiteral("importo")).toDouble(), 'f', 2));
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". The engine of a new SchermoFixture has no F24 reader, as
// senzaLettoreNonDisponibile shows, so setLettoreF24 must come before a callFn that is meant to
// read.
class LetturaF24Test : public QObject {
    Q_OBJECT

private slots:
    // Both layouts must give the same lines, total and date: the page break may change nothing in
    // the result.
    void moduloConTesto_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::newRow("una pagina, due sezioni, un credito compensato") << moduloUnaPagina();
        QTest::newRow("due pagine") << moduloDuePagine();
    }
    void moduloConTesto()
    {
        QFETCH(QByteArray, pdf);
        // The fixture's day, 20 June, differs from the payment date expected below, 16 June, so
        // the current day returned as the payment date would not pass.
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        const QVariantMap r =
            vt_test::await(callFn(QStringLiteral("parseF24"), datiF24(pdf, QStringLiteral("application/pdf")))).toMap();
        QCOMPARE(righeLette(r), (QStringList{QStringLiteral("1792 | Erario | 2025 | 1200.00"),
                                             QStringLiteral("1790 | Erario | 2026 | 300.00"),
                                             QStringLiteral("CF | INPS | 2026 | 1000.00")}));
        // The lines add up to 1200 + 300 + 1000 = 2500, while the balance is 2250: the 250 between
        // them is the compensated credit, which lowers the total but is not listed as a line.
        QCOMPARE(r.value(QStringLiteral("totale")).toDouble(), 2250.0);
        // The birth date of the contributor is no payment date.
        QCOMPARE(r.value(QStringLiteral("dataVersamento")).toString(), QStringLiteral("2026-06-16"));

        // As the import reads it: lines above the total, the credit in between.
        const F24Result letto = vt_test::await(F24ImportService::instance().analyze(
            PickedDoc{pdf, QStringLiteral("application/pdf"), QStringLiteral("pdf")}));
        // With value_or(0) a missing total fails the comparison as 0 against 2250.
        QCOMPARE(letto.totale.value_or(0), 2250.0);
        QCOMPARE(letto.tributi.size(), 3);
        QCOMPARE(letto.dataVersamento->date(), QDate(2026, 6, 16));
    }

    void senzaTestoONonLeggibile_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("codice");
        QTest::newRow("pdf di sola immagine")
            << datiF24(soloImmagine(), QStringLiteral("application/pdf")) << "unavailable";
        QTest::newRow("foto png") << datiF24(png(), QStringLiteral("image/png")) << "unavailable";
        // Same bytes as the row above under another declared type, with the same code expected.
        QTest::newRow("foto jpeg") << datiF24(png(), QStringLiteral("image/jpeg")) << "unavailable";
        // The text opens with the PDF signature but no document follows; the next row has no
        // signature at all. Both must end in the same code.
        QTest::newRow("pdf rovinato") << datiF24("%PDF-1.4 rovinato", QStringLiteral("application/pdf"))
                                      << "invalid-argument";
        QTest::newRow("non un pdf") << datiF24("MZ eseguibile", QStringLiteral("application/pdf"))
                                    << "invalid-argument";
        QTest::newRow("eseguibile") << datiF24("MZ eseguibile", QStringLiteral("application/x-msdownload"))
                                    << "invalid-argument";
        // Four base64 characters carry three bytes, so 28 MiB of text stands for 21 MiB of data,
        // just over the limit.
        QTest::newRow("oltre 20 MiB") << QVariantMap{{"dataBase64", QString(28 * 1024 * 1024, QLatin1Char('A'))},
                                                     {"mimeType", "application/pdf"}}
                                      << "invalid-argument";
        // The character @ is outside the base64 alphabet.
        QTest::newRow("base64 rotto") << QVariantMap{{"dataBase64", "@@@"}, {"mimeType", "application/pdf"}}
                                      << "invalid-argument";
        // The "uid" key is what this request has beyond the two that datiF24 writes.
        QTest::newRow("chiave in più") << QVariantMap{{"dataBase64", "JVBERg=="},
                                                      {"mimeType", "application/pdf"},
                                                      {"uid", "x"}}
                                       << "invalid-argument";
    }
    void senzaTestoONonLeggibile()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, codice);
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        // Without a reader the call answers "unavailable" too, so the image and photo rows would
        // pass without testing the reading.
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("parseF24"), dati)), codice);
    }

    // The reading runs on a worker: the window's loop turns while a long
    // reading goes on, and its answer arrives afterwards.
    void letturaSuUnAltroFilo()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        // The semaphore and the flag are shared with the lambda because a failed QVERIFY returns
        // from the test at once, perhaps while the worker still waits on them.
        auto via = std::make_shared<QSemaphore>();
        auto altroFilo = std::make_shared<std::atomic<bool>>(false);
        // Kept only to compare thread identities; it is never dereferenced.
        QThread *finestra = QThread::currentThread();
        s.fx->functionsEngine->setLettoreF24([via, altroFilo, finestra](const QByteArray &pdf) {
            *altroFilo = QThread::currentThread() != finestra;
            // The ten-second limit keeps a failed test from blocking the worker forever. If the
            // reading ran on the window's thread, the wait would hold up the loop and the flag
            // would stay false.
            via->tryAcquire(1, 10000); // released by the test, from the window's loop
            return LettoreF24::leggi(pdf);
        });
        auto esito = vt_test::avvia(
            callFn(QStringLiteral("parseF24"), datiF24(moduloUnaPagina(), QStringLiteral("application/pdf"))));
        vt_test::scorri();
        // The permit has not been released yet, so an answer here would mean the call did not wait
        // for the reader.
        QVERIFY(!esito->has_value());
        via->release();
        QVERIFY(vt_test::finche([&] { return esito->has_value(); }));
        // Checked only once the answer is in, when the reader has surely set the flag.
        QVERIFY(*altroFilo);
        QCOMPARE(esito->value().toMap().value(QStringLiteral("totale")).toDouble(), 2250.0);
    }

    // A reading still running at its deadline stops with its own code.
    void letturaOltreIlTempo()
    {
        try {
            // A timer of 0 has already expired, so the outcome does not depend on the machine's
            // speed. The reader is called directly, and the exception reaches the test without
            // passing through callFn.
            LettoreF24::leggiEntro(moduloDuePagine(), QDeadlineTimer(0));
            QFAIL("letto oltre il tempo");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("deadline-exceeded"));
        }
    }

    void senzaLettoreNonDisponibile()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        QCOMPARE(vt_test::codeOf(
                     callFn(QStringLiteral("parseF24"), datiF24(moduloUnaPagina(), QStringLiteral("application/pdf")))),
                 QStringLiteral("unavailable"));
        // The reader is installed for this second call, so the refusal can come only from the
        // missing sign-in and not from the cause tested above.
        s.fx->signOut();
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        QCOMPARE(vt_test::codeOf(
                     callFn(QStringLiteral("parseF24"), datiF24(moduloUnaPagina(), QStringLiteral("application/pdf")))),
                 QStringLiteral("unauthenticated"));
    }

    void estensioniEtipi_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("mime");
        QTest::newRow("PNG maiuscolo") << "F24_GIUGNO.PNG"
                                       << "png"
                                       << "image/png";
        QTest::newRow("jpeg") << "scatto.jpeg"
                              << "jpeg"
                              << "image/jpeg";
        QTest::newRow("jpg") << "scatto.jpg"
                             << "jpg"
                             << "image/jpeg";
        // With two dots, only what follows the last one counts.
        QTest::newRow("webp") << "a.b.webp"
                              << "webp"
                              << "image/webp";
        QTest::newRow("pdf") << "quietanza.Pdf"
                             << "pdf"
                             << "application/pdf";
        // A name without a dot gives an empty extension, and the type then falls back to JPEG.
        QTest::newRow("senza estensione") << "modello"
                                          << ""
                                          << "image/jpeg";
    }
    void estensioniEtipi()
    {
        QFETCH(QString, nome);
        QFETCH(QString, estensione);
        QFETCH(QString, mime);
        QCOMPARE(F24ImportService::estensione(nome), estensione);
        // Takes the expected extension, not the computed one, so each function is checked on its
        // own.
        QCOMPARE(F24ImportService::mimeType(estensione), mime);
    }

    void sceltaDelFile()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        // Only one pick is queued: the first pick() uses it up and the second finds none, which
        // stands for a cancelled dialog. The upper-case name must come back with a lower-case
        // extension.
        s.fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("F24.PNG"), QString(), QByteArray("png")});
        const std::optional<PickedDoc> doc = vt_test::await(F24ImportService::instance().pick());
        QVERIFY(doc);
        QCOMPARE(doc->extension, QStringLiteral("png"));
        QCOMPARE(doc->mimeType, QStringLiteral("image/png"));
        QCOMPARE(s.fx->device.fileDialogs->calls.last().extensions, (QStringList{"pdf", "jpg", "jpeg", "png", "webp"}));
        QVERIFY(!vt_test::await(F24ImportService::instance().pick())); // cancelled
        // The local backend reads here: no consent to ask.
        QVERIFY(!F24ImportService::instance().richiedeConsenso());
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included after the full class
// definition.
VT_TEST(LetturaF24Test)
#include "tst_lettura_f24.moc"
