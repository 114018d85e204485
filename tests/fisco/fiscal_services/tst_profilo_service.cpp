// Loading, watching and saving the user's profile: the strict read of the
// start-up gate against the tolerant read of the screens, on a store that
// fails or answers slowly (time-outs on the injectable clock).
#include "models/type_error.h"
#include "platform/clock.h"
#include "platform_fixture.h"
#include "services/accesso/auth_service.h"
#include "services/fisco/profilo_service.h"
#include "test_registry.h"

#include <QTest>

namespace {

using Profilo = std::optional<ProfiloFiscale>;

// Fields not set here keep their defaults. `pec` must stay unset, because the save test relies on
// it to show that a stored value is cleared.
ProfiloFiscale esempio()
{
    ProfiloFiscale p;
    p.ragioneSociale = QStringLiteral("Studio Rossi");
    p.pIva = QStringLiteral("IT 12345678901");
    p.coefficiente = 0.67;
    p.coeffKey = QStringLiteral("altre_attivita");
    p.cassa = CassaInps::artigiani;
    p.dataNascita = QDate(1985, 3, 7);
    p.oggettoSociale = {QStringLiteral("consulenza")};
    return p;
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_tst_profilo_service {
// A task left running while the test moves the clock; its outcome lands here.
template <typename T>
struct Esito {
    // Both members are empty while the task runs, and one is filled when it ends. For the profile
    // reads `T` is itself an optional, so a filled `value` can still hold no profile.
    std::optional<T> value;
    std::exception_ptr error;
    // Tests the outer optional only: a read that ended with no profile counts as finished.
    bool finito() const { return value || error; }
};
} // namespace detail_tst_profilo_service
using detail_tst_profilo_service::Esito;

namespace {

// Both parameters are taken by value so that the coroutine frame owns them; references would
// dangle once `avvia` returns with the task still waiting.
template <typename T>
QCoro::Task<void> raccogli(QCoro::Task<T> task, std::shared_ptr<Esito<T>> esito)
{
    try {
        T v = co_await std::move(task);
        esito->value.emplace(std::move(v));
    } catch (...) {
        // Keeping the exception lets the test rethrow it later and check its type; otherwise it
        // would be lost with the dropped task.
        esito->error = std::current_exception();
    }
}

template <typename T>
std::shared_ptr<Esito<T>> avvia(QCoro::Task<T> task)
{
    auto esito = std::make_shared<Esito<T>>();
    // The returned task is dropped on purpose: QCoro starts a coroutine at once and lets it run on
    // without its task object. The shared outcome keeps the result reachable.
    raccogli(std::move(task), esito);
    // Pending events run before the caller moves the clock, so that work already queued gets its
    // turn at the starting time.
    QCoreApplication::processEvents();
    return esito;
}

// Moves the clock by steps until the task ends (at most steps × stepMs).
template <typename T>
void avanzaFinoA(const std::shared_ptr<Esito<T>> &esito, ManualClock &clock, qint64 stepMs, int steps)
{
    // Running out of steps is not reported here, so the caller must check the outcome afterwards.
    for (int i = 0; i < steps && !esito->finito(); ++i) {
        clock.advance(stepMs);
        // Events run after each step so that a time-out can resume the task and start its next
        // read at that moment, not at the end of one big jump.
        QCoreApplication::processEvents();
    }
}

} // namespace

// The service is a single shared instance, while each test creates its own `PlatformFixture` with
// a fresh store and sign-in. Stored data and injected faults belong to the fixture, which must
// live until pending reads have ended.
class ProfiloServiceTest : public QObject {
    Q_OBJECT

private:
    ManualClock m_clock{QDateTime(QDate(2026, 3, 7), QTime(9, 0))};
    ProfiloService &service() { return ProfiloService::instance(); }
    static QString userDoc(const vt_test::PlatformFixture &fx) { return QStringLiteral("users/") + fx.uid; }

private slots:
    // Runs before the test body, so the manual clock is in place before the fixture and the
    // service start any work.
    void init() { Clock::setInstance(&m_clock); }
    void cleanup() { Clock::setInstance(nullptr); }

    void noProfileYet_data()
    {
        QTest::addColumn<bool>("documentExists");
        QTest::newRow("user document without profilo") << true;
        QTest::newRow("no user document") << false;
    }
    void noProfileYet()
    {
        QFETCH(bool, documentExists);
        vt_test::PlatformFixture fx;
        if (documentExists)
            fx.store.put(userDoc(fx), {{"email", "utente.test@vantoro.it"}});
        else
            fx.store.remove(userDoc(fx));
        // A missing profile is a normal answer even for the strict read; it throws on failures,
        // not on absence.
        QCOMPARE(vt_test::await(service().loadOrThrow()), Profilo());
        QCOMPARE(vt_test::await(service().load()), Profilo());
        // The stream reports "no profile" as a first value, so a screen need not wait for a save
        // to know the state.
        StreamRecorder<Profilo> rec(service().watch());
        QTRY_COMPARE(rec.count(), 1);
        QCOMPARE(rec.last(), Profilo());
    }

    void saveReplacesTheProfileKeysOnly()
    {
        vt_test::PlatformFixture fx;
        // The document starts with fields outside the profile and, inside it, a key the profile
        // does not know; both must survive the save.
        fx.store.put(userDoc(fx), {{"email", "a@b.it"},
                                   {"codiceCliente", "VT-1"},
                                   {"profilo", QVariantMap{{"pec", "vecchia@pec.it"}, {"chiaveFutura", 1}}}});
        const ProfiloFiscale p = esempio(); // no pec: the stored one is cleared
        vt_test::await(service().save(p));

        const DocumentSnapshot doc = fx.store.read(userDoc(fx));
        QCOMPARE(doc.get("email").toString(), QStringLiteral("a@b.it"));
        QCOMPARE(doc.get("codiceCliente").toString(), QStringLiteral("VT-1"));
        const QVariantMap stored = doc.get("profilo").toMap();
        QCOMPARE(stored.size(), 26); // 25 keys plus the one the profile does not know
        QVERIFY(stored.contains("pec") && stored.value("pec").isNull());
        QCOMPARE(stored.value("chiaveFutura").toInt(), 1);
        QCOMPARE(stored.value("dataNascita").toString(), QStringLiteral("1985-03-07"));
        QCOMPARE(stored.value("pIva").toString(), QStringLiteral("IT 12345678901"));

        // Reading back and comparing the whole profile checks that writing and reading agree on
        // the fields, the date kept as text included.
        QCOMPARE(vt_test::await(service().loadOrThrow()), Profilo(p));
        QCOMPARE(vt_test::await(service().load()), Profilo(p));
    }

    void watchFollowsEverySave()
    {
        vt_test::PlatformFixture fx;
        fx.store.put(userDoc(fx), {{"email", "a@b.it"}});
        StreamRecorder<Profilo> rec(service().watch());
        // The empty first value must arrive before the save; otherwise the two could merge and the
        // counts below would be off by one.
        QTRY_COMPARE(rec.count(), 1);
        QCOMPARE(rec.last(), Profilo());
        ProfiloFiscale p = esempio();
        vt_test::await(service().save(p));
        QTRY_COMPARE(rec.count(), 2);
        QCOMPARE(rec.last(), Profilo(p));
        p.pec = QStringLiteral("studio@pec.it");
        vt_test::await(service().save(p));
        QTRY_COMPARE(rec.count(), 3);
        QCOMPARE(rec.last()->pec, p.pec);
    }

    void wrongTypedStoredValue()
    {
        vt_test::PlatformFixture fx;
        fx.store.put(userDoc(fx), {{"profilo", QVariantMap{{"coefficiente", "0.78"}}}});
        // The same bad value has three outcomes: the strict read throws, the tolerant one answers
        // with no profile, and the stream reports an error code.
        QVERIFY_THROWS_EXCEPTION(TypeError, vt_test::await(service().loadOrThrow()));
        QCOMPARE(vt_test::await(service().load()), Profilo());
        StreamRecorder<Profilo> rec(service().watch());
        QTRY_COMPARE(rec.errors.size(), 1);
        QCOMPARE(rec.errors.first(), QStringLiteral("type-error"));
        // The stream goes on: a good value afterwards arrives.
        vt_test::await(service().save(esempio()));
        // The count is 1, not 2: the bad value was delivered as an error and never as a profile.
        QTRY_COMPARE(rec.count(), 1);
        QCOMPARE(rec.last(), Profilo(esempio()));
    }

    void failingStore()
    {
        vt_test::PlatformFixture fx;
        vt_test::await(service().save(esempio()));
        // Set after the save so that a good profile exists, and without a count so that it
        // outlasts the second try of the tolerant read.
        fx.store.faults().failWith(FaultInjectingStore::Get, userDoc(fx), QStringLiteral("unavailable"));
        QCOMPARE(failureCode(service().loadOrThrow()), QStringLiteral("unavailable"));
        QCOMPARE(vt_test::await(service().load()), Profilo());
    }

    void tolerantReadTriesTwice()
    {
        vt_test::PlatformFixture fx;
        vt_test::await(service().save(esempio()));
        // The last argument limits the fault to one read, so the second try finds the store
        // working.
        fx.store.faults().failWith(FaultInjectingStore::Get, userDoc(fx), QStringLiteral("unavailable"), 1);
        QCOMPARE(vt_test::await(service().load()), Profilo(esempio()));
        QCOMPARE(fx.store.faults().count(FaultInjectingStore::Get), 2);
    }

    void strictReadGivesUpAfterTwentySeconds()
    {
        vt_test::PlatformFixture fx;
        vt_test::await(service().save(esempio()));
        fx.store.faults().delay(FaultInjectingStore::Get, userDoc(fx), 60000);
        // Started without waiting: the read can end only when the clock moves, and that is done by
        // the lines below.
        auto esito = avvia(service().loadOrThrow());
        m_clock.advance(19999);
        QCoreApplication::processEvents();
        QVERIFY(!esito->finito());
        // 19999 + 1 makes 20000 ms, which pins the limit to the millisecond.
        m_clock.advance(1);
        QCoreApplication::processEvents();
        QVERIFY(esito->finito());
        QVERIFY_THROWS_EXCEPTION(TimeoutException, std::rethrow_exception(esito->error));
        m_clock.advance(120000); // the abandoned reads end quietly
    }

    void tolerantReadFallsBackThenGivesUp_data()
    {
        QTest::addColumn<int>("slowReads");  // how many reads are slow
        // A count of -1 slows down each read, a positive one just the first ones.
        QTest::addColumn<qint64>("elapsed"); // clock time until the answer
        QTest::addColumn<bool>("found");
        QTest::newRow("server slow, fallback answers after 10 s") << 1 << qint64(10000) << true;
        // The first read is given up after 10 s, as in the row above, which leaves the fallback 5
        // s of the 15.
        QTest::newRow("both slow: none after 15 s") << -1 << qint64(15000) << false;
    }
    void tolerantReadFallsBackThenGivesUp()
    {
        QFETCH(int, slowReads);
        QFETCH(qint64, elapsed);
        QFETCH(bool, found);
        vt_test::PlatformFixture fx;
        vt_test::await(service().save(esempio()));
        fx.store.faults().delay(FaultInjectingStore::Get, userDoc(fx), 60000, slowReads);
        // Taken after the save, so that the elapsed time covers the load alone.
        const QDateTime start = m_clock.now();
        auto esito = avvia(service().load());
        // At most 50 s pass, less than the 60 s delay, so a slow read cannot answer by itself.
        // Steps of 500 ms are also the precision of the check: a limit of 9.8 s would still show
        // as 10 s.
        avanzaFinoA(esito, m_clock, 500, 100);
        // A value must be there in both rows: even when both reads time out, the tolerant read
        // answers instead of throwing.
        QVERIFY(esito->value);
        QCOMPARE(esito->value->has_value(), found);
        QCOMPARE(start.msecsTo(m_clock.now()), elapsed);
        // Goes past the 60 s delay so that the abandoned reads end while the fixture still exists.
        m_clock.advance(120000);
    }

    void tokenRefreshFailureIsIgnored()
    {
        vt_test::PlatformFixture fx;
        vt_test::await(service().save(esempio()));
        fx.auth->faults.fail(QStringLiteral("idToken"), QStringLiteral("network-request-failed"));
        QCOMPARE(vt_test::await(service().loadOrThrow()), Profilo(esempio()));
        // Shows that the refresh was really tried; without this the test would also pass if the
        // token were never requested.
        QCOMPARE(fx.auth->faults.calls(QStringLiteral("idToken")), 1);
    }

    void signedOut()
    {
        vt_test::PlatformFixtureOptions options;
        options.signIn = false;
        vt_test::PlatformFixture fx(options);
        // Checks the starting condition, since the results below would mean something else with a
        // user signed in.
        QVERIFY(!AuthService::instance().uid());
        QCOMPARE(vt_test::await(service().loadOrThrow()), Profilo());
        QCOMPARE(vt_test::await(service().load()), Profilo());
        vt_test::await(service().save(esempio())); // nothing to write to, no error
        StreamRecorder<Profilo> rec(service().watch());
        // Without a user the stream ends with no value at all, unlike a signed-in user with no
        // profile, who gets one empty value.
        QTRY_COMPARE(rec.done, 1);
        QCOMPARE(rec.count(), 0);
    }
};

VT_TEST(ProfiloServiceTest)
#include "tst_profilo_service.moc"
