// callFn: region, data, answers passed on unchanged, errors with their
// code, the 60-second limit of the callable client.
#include "clock.h"
#include "error.h"
#include "functions/callable_args.h"
#include "platform_fixture.h"
#include "services/backend/fn_call.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTest>

#include <limits>

namespace {

// Answers with what the backend received, so a test can compare it with what it sent. The uid
// comes from the call context and not from data. For a signed-out caller the key is still there,
// holding an invalid QVariant.
QCoro::Task<QVariant> echo(CallContext ctx, QVariant data)
{
    co_return QVariantMap{{QStringLiteral("uid"), ctx.uid ? QVariant(*ctx.uid) : QVariant()},
                          {QStringLiteral("data"), data},
                          {QStringLiteral("dataValid"), data.isValid()}};
}

QCoro::Task<QVariant> plainList(CallContext, QVariant)
{
    co_return QVariantList{1, QStringLiteral("due")};
}

QCoro::Task<QVariant> exhausted(CallContext, QVariant)
{
    // The code given here comes back to the caller inside square brackets, behind
    // "firebase_functions/".
    callable::error(QStringLiteral("resource-exhausted"), QStringLiteral("Credito esaurito"));
    // The co_return is what makes this function a coroutine, even though the line above has
    // already ended the call with an error.
    co_return QVariant();
}

// Stands for a bug in a callable: a plain C++ exception, not a callable error. Its text is an
// internal detail, and the caller must get "INTERNAL" in its place.
QCoro::Task<QVariant> crashes(CallContext, QVariant)
{
    throw std::runtime_error("segreto interno");
    // Not reached, but needed: without a co_return this would be an ordinary function, and the
    // exception would leave the call itself instead of being kept in the task.
    co_return QVariant();
}

QCoro::Task<QVariant> slow(CallContext, QVariant)
{
    // 120 seconds is twice the client's limit, so the limit is what ends the call. The delay
    // follows the manual clock, and the tests do not really wait.
    co_await Clock::delay(120 * 1000);
    co_return QStringLiteral("tardi");
}

using vt_test::errorOf;

// A request as small as most, and one carrying a file in base64 (copied
// through the wire on a worker thread instead of at the call).
void righeDimensioni()
{
    // One column shared by the three tests that must behave alike for both sizes. Each of their
    // _data slots calls this function.
    QTest::addColumn<int>("caratteri");
    QTest::newRow("small request") << 16;
    // 3 * 1024 * 1024 is 3,145,728 characters.
    QTest::newRow("file-sized request") << 3 * 1024 * 1024;
}

} // namespace

// Each test calls callFn as the app does and reaches the callables above through the fixture's
// local functions engine. The fixture's functions object keeps a log of requests (region, limit,
// data) and takes injected faults. Failures are compared as text through errorOf, which gives "ok"
// for a call that succeeds.
class FnCallTest : public QObject {
    Q_OBJECT

private:
    // One clock object serves all the tests of the class, so they rely on how far they advance it
    // and not on an absolute time.
    ManualClock m_clock;
    std::unique_ptr<vt_test::PlatformFixture> m_fx;

private slots:
    void init()
    {
        // The clock goes in before the fixture is built and comes out after it is gone, so the
        // fixture lives entirely under the manual clock.
        Clock::setInstance(&m_clock);
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        auto &engine = *m_fx->functionsEngine;
        // These names exist in this fixture alone. A name not registered, such as "nonEsiste"
        // below, must give not-found.
        engine.registerCallable(QStringLiteral("echo"), echo);
        engine.registerCallable(QStringLiteral("plainList"), plainList);
        engine.registerCallable(QStringLiteral("exhausted"), exhausted);
        engine.registerCallable(QStringLiteral("crashes"), crashes);
        engine.registerCallable(QStringLiteral("slow"), slow);
    }
    void cleanup()
    {
        m_fx.reset();
        Clock::setInstance(nullptr);
    }

    void sendsToEuropeWest1WithTheDefaultLimit()
    {
        vt_test::await(callFn(QStringLiteral("echo")));
        QCOMPARE(m_fx->functions->log.size(), 1);
        QCOMPARE(m_fx->functions->log[0].region, QStringLiteral("europe-west1"));
        QCOMPARE(m_fx->functions->log[0].timeoutMs, qint64(60000));
        QVERIFY(!m_fx->functions->log[0].data.isValid()); // no data: none is sent
    }

    void dataAndAnswerPassUnchanged()
    {
        // A string, an integer and a list mixing a boolean with a double, to show that nested
        // values survive the trip too.
        const QVariantMap data{{QStringLiteral("path"), QStringLiteral("IT-start")},
                               {QStringLiteral("n"), 3},
                               {QStringLiteral("lista"), QVariantList{true, 2.5}}};
        const QVariantMap answer = vt_test::await(callFn(QStringLiteral("echo"), data)).toMap();
        QCOMPARE(answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("path")).toString(),
                 QStringLiteral("IT-start"));
        QCOMPARE(answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("n")).toInt(), 3);
        QCOMPARE(answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("lista")).toList().size(), 2);
        // An answer that is not a map is still handed back as it is.
        QCOMPARE(vt_test::await(callFn(QStringLiteral("plainList"))).toList(),
                 (QVariantList{1, QStringLiteral("due")}));
    }

    // The request carries a uid of its own, "altro-utente". It may come back inside "data", but
    // the top-level uid must be that of the signed-in user.
    void callerIsTheSessionNeverTheRequest()
    {
        const QVariantMap answer =
            vt_test::await(
                callFn(QStringLiteral("echo"), QVariantMap{{QStringLiteral("uid"), QStringLiteral("altro-utente")}}))
                .toMap();
        QCOMPARE(answer.value(QStringLiteral("uid")).toString(), m_fx->uid);
        m_fx->signOut();
        const QVariantMap signedOut = vt_test::await(callFn(QStringLiteral("echo"))).toMap();
        // Two checks, because value() gives an invalid QVariant for a missing key as well: the key
        // must be there, and its value must be empty.
        QVERIFY(signedOut.contains(QStringLiteral("uid")));
        QVERIFY(!signedOut.value(QStringLiteral("uid")).isValid());
    }

    void errorsPassThroughWithTheirCode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("callable error keeps code and message")
            << "exhausted"
            << "[firebase_functions/resource-exhausted] Credito esaurito";
        QTest::newRow("a crash inside the backend is internal, without details")
            << "crashes"
            << "[firebase_functions/internal] INTERNAL";
        // Just the start of the text is compared, so this row fixes the code and leaves the
        // message free.
        QTest::newRow("unknown callable") << "nonEsiste"
                                          << "[firebase_functions/not-found]";
    }
    void errorsPassThroughWithTheirCode()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        const QString got = errorOf(callFn(name));
        QVERIFY2(got.startsWith(text), qPrintable(got));
    }

    // The injected fault is used up by the first call. The second one reaches echo and succeeds.
    void injectedFaultsReachTheCaller()
    {
        m_fx->functions->faults.fail(QStringLiteral("echo"), QStringLiteral("unavailable"),
                                     QStringLiteral("rete assente"));
        QCOMPARE(errorOf(callFn(QStringLiteral("echo"))),
                 QStringLiteral("[firebase_functions/unavailable] rete assente"));
        QCOMPARE(errorOf(callFn(QStringLiteral("echo"))), QStringLiteral("ok"));
    }

    // At 59,000 ms the call must still be pending, and one more second brings it to exactly 60,000
    // ms. The callable would answer at 120,000 ms.
    void sixtySecondsThenDeadlineExceeded()
    {
        auto call = callFn(QStringLiteral("slow"));
        m_clock.advance(59 * 1000);
        QVERIFY(!call.isReady());
        m_clock.advance(1000);
        // A task can be moved but not copied, so it is handed over to errorOf here and must not be
        // used afterwards.
        const QString text = errorOf(std::move(call));
        QVERIFY2(text.startsWith(QStringLiteral("[firebase_functions/deadline-exceeded]")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("TimeoutException")));
    }

    void requestPassesUnchangedWhateverItsSize_data() { righeDimensioni(); }
    void requestPassesUnchangedWhateverItsSize()
    {
        QFETCH(int, caratteri);
        const QString file(caratteri, QLatin1Char('A'));
        const QVariantMap data{{QStringLiteral("dataBase64"), file},
                               {QStringLiteral("n"), 3},
                               {QStringLiteral("lista"), QVariantList{true, 2.5}}};
        const QVariantMap got =
            vt_test::await(callFn(QStringLiteral("echo"), data)).toMap().value(QStringLiteral("data")).toMap();
        // The whole text is compared, not its length, so a cut or altered copy of the large
        // request would show.
        QCOMPARE(got.value(QStringLiteral("dataBase64")).toString(), file);
        QCOMPARE(got.value(QStringLiteral("n")).toInt(), 3);
        QCOMPARE(got.value(QStringLiteral("lista")).toList(), (QVariantList{true, 2.5}));
    }

    void deadlineRunsFromTheCallWhateverTheSize_data() { righeDimensioni(); }
    // The clock moves right after the call, with no wait for the large request to be copied. If
    // the limit started after the copy, the file-sized row would not have expired at 60,000 ms.
    void deadlineRunsFromTheCallWhateverTheSize()
    {
        QFETCH(int, caratteri);
        auto call = callFn(QStringLiteral("slow"),
                           QVariantMap{{QStringLiteral("dataBase64"), QString(caratteri, QLatin1Char('A'))}});
        m_clock.advance(59 * 1000);
        QVERIFY(!call.isReady());
        m_clock.advance(1000);
        const QString text = errorOf(std::move(call));
        QVERIFY2(text.startsWith(QStringLiteral("[firebase_functions/deadline-exceeded]")), qPrintable(text));
    }

    void nonFiniteNumberRefusedWhateverTheSize_data() { righeDimensioni(); }
    // JSON has no form for NaN, so the call must fail and name the field, "importo". The
    // file-sized row shows that the check also holds for requests copied on the worker thread.
    void nonFiniteNumberRefusedWhateverTheSize()
    {
        QFETCH(int, caratteri);
        const QVariantMap data{{QStringLiteral("dataBase64"), QString(caratteri, QLatin1Char('A'))},
                               {QStringLiteral("importo"), std::numeric_limits<double>::quiet_NaN()}};
        const QString text = errorOf(callFn(QStringLiteral("echo"), data));
        QVERIFY2(text.startsWith(QStringLiteral("[firebase_functions/invalid-argument] Il valore di importo non è un "
                                                "numero valido")),
                 qPrintable(text));
    }
};

VT_TEST(FnCallTest)
#include "tst_fn_call.moc"
