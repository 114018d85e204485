// Loading the tax parameters at start-up: a document is taken whole or not
// at all, and no failure stops the start (the problem is only reported).
#include "platform/clock.h"
#include "platform/platform.h"
#include "services/fisco/rates_config.h"
#include "store_fixture.h"
#include "test_registry.h"

#include <QTest>

namespace {
// Drives RatesService::load() against the embedded store and checks that three things agree: the
// record it returns, the one config() holds and the text in ultimoProblema(). Cases prepare the
// store, announce the expected warning and only then load, because QTest matches a message only if
// it was announced beforehand. The service is a single shared instance and the clock a global, so
// init and cleanup reset both; otherwise a record loaded by one case would leak into the next.
const QString kDoc = QStringLiteral("app_config/forfettario_rates");
} // namespace

class RatesServiceTest : public QObject {
    Q_OBJECT

private:
    ManualClock m_clock;

    static RatesService &service() { return RatesService::instance(); }

private slots:
    void init()
    {
        Clock::setInstance(&m_clock);
        service().reset();
    }
    void cleanup()
    {
        // m_clock dies with this test object, so the global pointer must be cleared before another
        // test class asks for the time.
        Clock::setInstance(nullptr);
        service().reset();
    }

    void builtInSetBeforeAnyLoad() { QCOMPARE(service().config(), RatesConfig::defaults()); }

    void documentTakenWholeOrNotAtAll_data()
    {
        QTest::addColumn<QVariantMap>("doc"); // empty: no document
        QTest::addColumn<double>("limiteRicavi");
        QTest::addColumn<QString>("problema"); // empty: none
        QTest::newRow("no document: built-in set") << QVariantMap{} << 85000.0 << QString();
        QTest::newRow("only the revenue limit") << QVariantMap{{"limiteRicavi", 65000}} << 65000.0 << QString();
        // The document sets no sogliaUscita, so 120000 is measured against the built-in threshold.
        // sepPiena 0.3 raises no complaint of its own, yet it must go too: the body expects 0.2607
        // in every row.
        QTest::newRow("limit above the exit threshold: all discarded")
            << QVariantMap{{"limiteRicavi", 120000}, {"sepPiena", 0.3}} << 85000.0
            << "valori remoti scartati: sogliaUscita minore del limite ricavi";
        QTest::newRow("a percentage instead of a fraction")
            << QVariantMap{{"impostaStd", 15}} << 85000.0 << "valori remoti scartati: impostaStd fuori scala";
        QTest::newRow("several problems joined")
            << QVariantMap{{"limiteRicavi", 65000}, {"impostaStd", 15}, {"saldoMese", 0}} << 85000.0
            << "valori remoti scartati: impostaStd fuori scala; mese di scadenza fuori range";
        // Reported as a failed read, not as discarded values: minimale has the wrong type, and the
        // valid 65000 is lost with it.
        QTest::newRow("a number stored as text fails the read")
            << QVariantMap{{"limiteRicavi", 65000}, {"minimale", "18808"}} << 85000.0
            << "lettura app_config/forfettario_rates fallita: [dati/type-error] il valore di \"minimale\" dovrebbe "
               "essere "
               "un numero, invece è un testo";
    }
    void documentTakenWholeOrNotAtAll()
    {
        QFETCH(QVariantMap, doc);
        QFETCH(double, limiteRicavi);
        QFETCH(QString, problema);
        StoreFixture fx;
        if (!doc.isEmpty())
            fx.put(kDoc, doc);
        // The string form must match the whole warning, and a message announced but not written
        // fails the row.
        if (!problema.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("RatesService: ") + problema));
        const RatesConfig returned = vt_test::await(service().load());
        QCOMPARE(returned, service().config());
        QCOMPARE(service().config().limiteRicavi, limiteRicavi);
        QCOMPARE(service().config().sepPiena, 0.2607);
        QCOMPARE(service().ultimoProblema().value_or(QString()), problema);
    }

    void failedReadKeepsTheRecordInUse()
    {
        StoreFixture fx;
        // 70000 differs from the built-in 85000, so the comparison after the failed read shows
        // which of the two records survived.
        fx.put(kDoc, {{"limiteRicavi", 70000}});
        vt_test::await(service().load());
        QCOMPARE(service().config().limiteRicavi, 70000.0);

        fx.faults().failWith(FaultInjectingStore::Get, kDoc, QStringLiteral("unavailable"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^RatesService: lettura app_config/forfettario_rates "
                                                               "fallita: .*unavailable")));
        vt_test::await(service().load());
        QCOMPARE(service().config().limiteRicavi, 70000.0); // the loaded one, not the built-in one
        QVERIFY(service().ultimoProblema()->startsWith(
            QStringLiteral("lettura app_config/forfettario_rates fallita: [cloud_firestore/unavailable]")));

        // The next load starts clean.
        fx.faults().clear();
        vt_test::await(service().load());
        QVERIFY(!service().ultimoProblema());
    }

    void slowReadGivesUpAfterSixSeconds()
    {
        StoreFixture fx;
        fx.put(kDoc, {{"limiteRicavi", 65000}});
        fx.faults().delay(FaultInjectingStore::Get, kDoc, 30000);
        std::optional<RatesConfig> result;
        // The pointer is a parameter because the coroutine frame copies parameters; a capture
        // would live in the temporary lambda, which is gone by the time the coroutine resumes.
        auto task = [](std::optional<RatesConfig> *out) -> QCoro::Task<void> {
            *out = co_await RatesService::instance().load();
        }(&result);
        QCoreApplication::processEvents();
        // Brackets the limit: at 5999 ms the load is still waiting, and one more millisecond ends
        // it, long before the read's 30000 ms.
        m_clock.advance(5999);
        QCoreApplication::processEvents();
        QVERIFY(!result);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TimeoutException")));
        m_clock.advance(1);
        vt_test::await(std::move(task));
        QVERIFY(result);
        QCOMPARE(result->limiteRicavi, 85000.0);
        QVERIFY(service().ultimoProblema()->startsWith(
            QStringLiteral("lettura app_config/forfettario_rates fallita: TimeoutException")));
        m_clock.advance(30000); // the abandoned read ends quietly
    }

    void noStoreRegisteredIsReportedNotThrown()
    {
        Platform::setStore(nullptr);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^RatesService: lettura")));
        // init has reset the service, so the built-in set is the record in use when this load
        // fails, and it is what comes back.
        const RatesConfig r = vt_test::await(service().load());
        QCOMPARE(r, RatesConfig::defaults());
        QVERIFY(service().ultimoProblema());
    }
};

VT_TEST(RatesServiceTest)
#include "tst_rates_service.moc"
