// The VIES check: the country table, reading the backend's answer and the
// messages of its failures.
#include "lookups_support.h"
#include "services/profilo/vies_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace lookups_test;

// Checks the VIES country table, the reading of an answer into EsitoVies and the messages
// ViesService throws. Every test runs with the fake callables and a clock fixed at 9:30 on 2 March
// 2026, because an answer without a readable time takes the current one. The expected times are
// local and hold only where the process time zone is one hour ahead of UTC in winter and two in
// summer. cleanup() unsets the clock before destroying it, since Clock holds only a raw pointer.
class ViesServiceTest : public QObject {
    Q_OBJECT

    std::shared_ptr<CallableFinti> m_fn;
    std::unique_ptr<ManualClock> m_clock;

private slots:
    void init()
    {
        m_fn = installaCallableFinti();
        // Keep this in step with "adesso" in daMappa_data(), which repeats the same moment.
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(9, 30)));
        Clock::setInstance(m_clock.get());
    }
    void cleanup()
    {
        Clock::setInstance(nullptr);
        m_clock.reset();
        Platform::reset();
    }

    void paesiInOrder()
    {
        QCOMPARE(paesiVies.size(), 27);
        // The map is sorted by code and not by country name, so AT comes first and SK last.
        QCOMPARE(paesiVies.firstKey(), QStringLiteral("AT"));
        QCOMPARE(paesiVies.lastKey(), QStringLiteral("SK"));
        QCOMPARE(paesiVies.value(QStringLiteral("EL")), QStringLiteral("Grecia"));
        QCOMPARE(paesiVies.value(QStringLiteral("NL")), QStringLiteral("Paesi Bassi"));
        // Greece is listed under EL alone; its usual country code GR must stay out of the table.
        QVERIFY(!paesiVies.contains(QStringLiteral("GR")));
    }

    void paeseVies_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<bool>("atteso");
        // Blanks are trimmed and case is ignored, so " el " is looked up as EL.
        QTest::newRow("el lower case with blanks") << " el " << true;
        QTest::newRow("Italy") << "IT" << true;
        QTest::newRow("GR is not the VIES prefix") << "GR" << false;
        QTest::newRow("outside the table") << "CH" << false;
        // Nothing is left after trimming, and an empty code is not in the table.
        QTest::newRow("blank") << "  " << false;
    }
    void paeseVies()
    {
        QFETCH(QString, codice);
        QFETCH(bool, atteso);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::paeseVies(codice), atteso);
    }

    // "quando" is the expected local time. Rows that leave out "valido" also show that a missing
    // flag reads as false.
    void daMappa_data()
    {
        QTest::addColumn<QVariantMap>("risposta");
        QTest::addColumn<bool>("valido");
        QTest::addColumn<QDateTime>("quando");
        const QDateTime adesso(QDate(2026, 3, 2), QTime(9, 30));
        // 08:00 UTC becomes 09:00 local, with one hour added in winter.
        QTest::newRow("boolean true") << mappa({{"valido", true}, {"verificatoIl", "2026-03-01T08:00:00Z"}}) << true
                                      << QDateTime(QDate(2026, 3, 1), QTime(9, 0));
        // Only a real boolean counts; the text "true" must not make a number valid.
        QTest::newRow("text true is not valid") << mappa({{"valido", "true"}}) << false << adesso;
        // Summer time adds two hours, so 22:30 on the 10th becomes 00:30 on the 11th and the date
        // changes as well.
        QTest::newRow("UTC time shown local in summer") << mappa({{"verificatoIl", "2026-07-10T22:30:00.000Z"}})
                                                        << false << QDateTime(QDate(2026, 7, 11), QTime(0, 30));
        // 12:00 at +02:00 is 10:00 UTC, which is 11:00 local in March.
        QTest::newRow("time with offset") << mappa({{"verificatoIl", "2026-03-01T12:00:00+02:00"}}) << false
                                          << QDateTime(QDate(2026, 3, 1), QTime(11, 0));
        QTest::newRow("unreadable time: the time of reading") << mappa({{"verificatoIl", "ieri"}}) << false << adesso;
        QTest::newRow("missing time: the time of reading") << QVariantMap() << false << adesso;
    }
    void daMappa()
    {
        QFETCH(QVariantMap, risposta);
        QFETCH(bool, valido);
        QFETCH(QDateTime, quando);
        const EsitoVies e = EsitoVies::daMappa(risposta);
        QCOMPARE(e.valido, valido);
        QCOMPARE(e.verificatoIl, quando);
        // QDateTime equality compares the moment only, so a value left in UTC would pass the line
        // above; this checks that it was really converted.
        QCOMPARE(e.verificatoIl.timeSpec(), Qt::LocalTime);
    }

    void daMappaTexts()
    {
        // A null name reads as empty text and a numeric VAT number as its digits, while the text
        // "true" does not set the cache flag.
        const EsitoVies e = EsitoVies::daMappa(mappa({{"denominazione", QVariant::fromValue(nullptr)},
                                                      {"paese", "DE"},
                                                      {"partitaIva", 123456789},
                                                      {"daCache", "true"}}));
        QCOMPARE(e.denominazione, QString());
        QCOMPARE(e.partitaIva, QStringLiteral("123456789"));
        QCOMPARE(e.partitaIvaCompleta(), QStringLiteral("DE123456789"));
        QVERIFY(!e.daCache);
        QVERIFY(EsitoVies::daMappa(mappa({{"daCache", true}})).daCache);
    }

    // verifica() passes country and number on untouched: the lower case and the leading blank must
    // arrive at the backend, although paeseVies() would clean such a code.
    void verificaSendsAsGiven()
    {
        m_fn->risponde(QStringLiteral("verificaVies"), mappa({{"valido", true},
                                                              {"denominazione", "ACME GMBH"},
                                                              {"paese", "DE"},
                                                              {"partitaIva", "123456789"},
                                                              {"verificatoIl", "2026-03-02T08:30:00Z"},
                                                              {"daCache", false}}));
        const EsitoVies e =
            vt_test::await(ViesService::instance().verifica(QStringLiteral("de"), QStringLiteral(" 123456789")));
        QCOMPARE(m_fn->chiamate.first().dati.toMap(), mappa({{"paese", "de"}, {"partitaIva", " 123456789"}}));
        QVERIFY(e.valido);
        QCOMPARE(e.denominazione, QStringLiteral("ACME GMBH"));
        // The full number is built from the answer, hence "DE" and no blank, and not from the
        // arguments sent.
        QCOMPARE(e.partitaIvaCompleta(), QStringLiteral("DE123456789"));
    }

    // An empty "codice" marks the row in which the call succeeds with an unusable answer; the
    // others fail with that code and message.
    void verificaErrors_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<QString>("atteso");
        // A message of blanks counts as none, so the text for this code is used.
        QTest::newRow("unavailable without message") << "unavailable"
                                                     << "  "
                                                     << "I registri IVA europei non rispondono in questo momento.";
        // A message from the server wins over the fixed text and is trimmed first.
        QTest::newRow("unavailable with message") << "unavailable"
                                                  << " VIES giù "
                                                  << "VIES giù";
        // This code and the next two, invalid-argument and resource-exhausted, share one text when
        // the server sends no message.
        QTest::newRow("refused") << "permission-denied"
                                 << ""
                                 << "Verifica non consentita.";
        QTest::newRow("invalid number") << "invalid-argument"
                                        << ""
                                        << "Verifica non consentita.";
        QTest::newRow("quota") << "resource-exhausted"
                               << ""
                               << "Verifica non consentita.";
        QTest::newRow("not-found without message") << "not-found"
                                                   << ""
                                                   << "Verifica non riuscita.";
        // The server's message is shown as it is, even when it only repeats the code.
        QTest::newRow("any other code with message") << "internal"
                                                     << "INTERNAL"
                                                     << "INTERNAL";
        QTest::newRow("answer not a map") << ""
                                          << ""
                                          << "Risposta non riconosciuta dal server.";
    }
    void verificaErrors()
    {
        QFETCH(QString, codice);
        QFETCH(QString, messaggio);
        QFETCH(QString, atteso);
        // A list in place of a map makes the call succeed and the reading of its answer fail.
        if (codice.isEmpty())
            m_fn->risponde(QStringLiteral("verificaVies"), QVariantList{true});
        else
            m_fn->fallisce(QStringLiteral("verificaVies"), codice, messaggio);
        try {
            vt_test::await(ViesService::instance().verifica(QStringLiteral("FR"), QStringLiteral("12345678901")));
            QFAIL("nessun errore");
        } catch (const ViesException &e) {
            QCOMPARE(e.messaggio(), atteso);
        }
    }
};

VT_TEST(ViesServiceTest)
#include "tst_vies_service.moc"
