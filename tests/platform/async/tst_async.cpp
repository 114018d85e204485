// The async primitives every service builds on: the injectable clock,
// time-outs, spawn, and Stream<T>.
#include "clock.h"
#include "error.h"
#include "platform/log_categorie.h"
#include "spawn.h"
#include "stream.h"
#include "test_await.h"
#include "test_registry.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <stdexcept>

namespace {

// Checks the coroutine and stream primitives without real waiting: a ManualClock is installed
// around each case, and coroutines suspended in Clock::delay resume when the case advances it.
// Small helpers yield a value or an exception after a delay, and collectTimeout folds either
// outcome into one string that a table can compare. Stream cases attach a Recorder and turn the
// event loop until delivery, since events arrive queued. The last cases pass texts and exceptions
// to the global userErrorText and compare the wording shown to the user.
QCoro::Task<int> afterDelay(qint64 ms, int value)
{
    co_await Clock::delay(ms);
    co_return value;
}

// Returns Task<int> although it yields no value, so that it can stand in for afterDelay in a
// conditional expression. The exception is thrown after the resume, so it is kept in the task and
// reaches whoever awaits it.
QCoro::Task<int> failingAfter(qint64 ms)
{
    co_await Clock::delay(ms);
    throw PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"), QStringLiteral("giù"));
}

// The task is taken by value so that the coroutine frame owns it across the suspension. out is
// written once, at the end, and must outlive the coroutine; an empty string therefore means it is
// still waiting.
QCoro::Task<void> collectTimeout(QCoro::Task<int> t, qint64 ms, QString *out)
{
    try {
        // Both the task's own error and the time-out's surface from this await, so one catch turns
        // either into text.
        const int v = co_await withTimeout(std::move(t), ms);
        *out = QString::number(v);
    } catch (const std::exception &e) {
        *out = errorText(e);
    }
}

// The callbacks hold a pointer to the Recorder, so it must stay in place for as long as events can
// still be delivered.
template <typename T>
struct Recorder {
    QList<T> values;
    QStringList errors;
    // A count and not a flag, so that a stream that completed twice would show up as 2.
    int done = 0;
    StreamSubscription listen(QObject *ctx, const Stream<T> &s)
    {
        return s.listen(
            ctx, [this](T v) { values << v; }, [this](std::exception_ptr e) { errors << errorText(e); },
            [this] { ++done; });
    }
};

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT

private:
    ManualClock m_clock;

private slots:
    void init() { Clock::setInstance(&m_clock); }
    // The clock is a member of this object; a pointer left behind would dangle once the object is
    // destroyed.
    void cleanup() { Clock::setInstance(nullptr); }

    void manualClockFiresInOrder()
    {
        QStringList fired;
        // Scheduled out of order on purpose: the firing order must come from the due times, not
        // from the order of the calls.
        m_clock.schedule(300, [&] { fired << QStringLiteral("c"); });
        m_clock.schedule(100, [&] { fired << QStringLiteral("a"); });
        m_clock.schedule(200, [&] { fired << QStringLiteral("b"); });
        const QDateTime start = m_clock.now();
        m_clock.advance(250);
        QCOMPARE(fired, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // The clock moves the full 250 ms, not just to the last timer fired at 200.
        QCOMPARE(start.msecsTo(m_clock.now()), 250);
        // Reaches exactly 300, which shows that a timer fires at its due time and not only after
        // it.
        m_clock.advance(50);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void timeout_data()
    {
        QTest::addColumn<qint64>("taskMs");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::newRow("finishes before the limit") << qint64(100) << false << QStringLiteral("7");
        QTest::newRow("runs past the limit") << qint64(5000) << false << QStringLiteral("TimeoutException");
        QTest::newRow("error passes through unchanged")
            << qint64(100) << true << QStringLiteral("[cloud_firestore/unavailable] giù");
    }
    void timeout()
    {
        QFETCH(qint64, taskMs);
        QFETCH(bool, fails);
        QFETCH(QString, expected);
        QString out;
        // The limit is 1000 ms for every row. The coroutine starts at the call and suspends in the
        // delay, so out is still empty on the next line.
        auto t = collectTimeout(fails ? failingAfter(taskMs) : afterDelay(taskMs, 7), 1000, &out);
        QVERIFY(out.isEmpty());
        m_clock.advance(1000);
        // Brings the total to 6000 ms so that the 5000 ms task also ends after its time-out. Its
        // late value must not replace the text in out, and no timer may be left pending.
        m_clock.advance(5000);
        QVERIFY2(out.startsWith(expected), qPrintable(out));
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void spawnSwallowsAndLogs()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\\[prova\\].*unavailable")));
        spawn(failingAfter(10), lcStore(), QStringLiteral("[prova]"));
        // The task fails only when its delay elapses; without this step the announced warning
        // would not arrive and the case would fail.
        m_clock.advance(10);
    }

    // The failure line goes through the caller's area: a warning of its
    // category, which the logging rules turn off for that area alone. %e
    // stands for the error's text.
    void spawnLogsUnderTheCallersArea_data()
    {
        QTest::addColumn<QString>("dove");
        QTest::addColumn<QString>("regole");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("where in the area starts the line")
            << "[prova]"
            << "" << QStringList{QStringLiteral("vantoro.store|[prova] %e")};
        QTest::newRow("without where, the error alone") << ""
                                                        << "" << QStringList{QStringLiteral("vantoro.store|%e")};
        // The rule names vantoro.fatture while the line is written under vantoro.store, so it must
        // still appear.
        QTest::newRow("another area turned off: still written")
            << "[prova]"
            << "vantoro.fatture.warning=false" << QStringList{QStringLiteral("vantoro.store|[prova] %e")};
        QTest::newRow("the area turned off: nothing") << "[prova]"
                                                      << "vantoro.store.warning=false" << QStringList();
    }
    void spawnLogsUnderTheCallersArea()
    {
        QFETCH(QString, dove);
        QFETCH(QString, regole);
        QFETCH(QStringList, attese);
        const QString errore = errorText(
            PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"), QStringLiteral("giù")));
        // The rows hold a placeholder so that the expected lines follow errorText() instead of
        // repeating its wording.
        attese.replaceInStrings(QStringLiteral("%e"), errore);
        // A message handler is a plain function pointer, so its lambda cannot capture and needs a
        // static list. The list survives from row to row and has to be cleared.
        static QStringList righe;
        righe.clear();
        QLoggingCategory::setFilterRules(regole);
        const QtMessageHandler prima =
            qInstallMessageHandler([](QtMsgType t, const QMessageLogContext &c, const QString &m) {
                if (t == QtWarningMsg)
                    righe << QString::fromLatin1(c.category) + QLatin1Char('|') + m;
            });
        spawn(failingAfter(10), lcStore(), dove);
        m_clock.advance(10);
        // The handler and the filter rules are process-wide, so both are put back before the
        // comparison: a failing QCOMPARE returns at once and would leave them in place for later
        // tests.
        qInstallMessageHandler(prima);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(righe, attese);
    }

    void firstEventIsQueued()
    {
        QObject ctx;
        Recorder<int> r;
        r.listen(&ctx, Stream<int>::value(1));
        QVERIFY(r.values.isEmpty()); // never from inside listen()
        QTRY_COMPARE(r.values, QList<int>{1});
        QCOMPARE(r.done, 1);
    }

    void mapperErrorKeepsStreamGoing()
    {
        StreamController<int> c;
        // An exception in the mapper becomes an error event for that value alone. Here 1 gives 10,
        // 2 gives the error and 3 still gives 30.
        auto mapped = c.stream().map([](int v) {
            if (v == 2)
                throw PlatformException(QStringLiteral("app"), QStringLiteral("bad-value"));
            return v * 10;
        });
        QObject ctx;
        Recorder<int> r;
        r.listen(&ctx, mapped);
        c.add(1);
        c.add(2);
        c.add(3);
        c.close();
        // Completion comes after the other events, so once done is 1 the lists of values and
        // errors are final.
        QTRY_COMPARE(r.done, 1);
        QCOMPARE(r.values, (QList<int>{10, 30}));
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.errors.first().contains(QStringLiteral("bad-value")));
    }

    void sourceFailureEndsStream()
    {
        QObject ctx;
        Recorder<int> r;
        // Unlike an error thrown in a mapper, a failure of the source is followed by completion:
        // one error, then done.
        r.listen(&ctx, Stream<int>::error(std::make_exception_ptr(
                           PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied")))));
        QTRY_COMPARE(r.done, 1);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.values.isEmpty());
    }

    void controllerBuffersUntilListened()
    {
        StreamController<QString> c;
        // These two are added before there is a listener and must be held, then delivered ahead of
        // the one added after listen().
        c.add(QStringLiteral("a"));
        c.add(QStringLiteral("b"));
        QObject ctx;
        Recorder<QString> r;
        r.listen(&ctx, c.stream());
        c.add(QStringLiteral("c"));
        QTRY_COMPARE(r.values, (QList<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // single listener: a second listen is an error event
        Recorder<QString> second;
        second.listen(&ctx, c.stream());
        QTRY_COMPARE(second.errors.size(), 1);
    }

    void contextDeathStopsCallbacksAndCancelsSource()
    {
        bool cancelled = false;
        std::shared_ptr<StreamSink<int>> sink;
        // The function runs when somebody listens and returns the action that cancels the source.
        // The sink is kept outside so that its state can be examined after the context is gone.
        Stream<int> s([&](std::shared_ptr<StreamSink<int>> k) -> std::function<void()> {
            sink = k;
            return [&] { cancelled = true; };
        });
        Recorder<int> r;
        {
            QObject ctx;
            r.listen(&ctx, s);
            sink->add(1); // queued, then the context dies before delivery
        }
        // Checked before the event loop turns: destroying the context must cancel the source at
        // once, not through a queued event.
        QVERIFY(cancelled);
        QVERIFY(!sink->isActive());
        // Gives the queued value its chance to be delivered; without this turn the empty list
        // would prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(r.values.isEmpty());
    }

    void cancelThroughHandle()
    {
        bool cancelled = false;
        Stream<int> s(
            [&](std::shared_ptr<StreamSink<int>>) -> std::function<void()> { return [&] { cancelled = true; }; });
        QObject ctx;
        auto sub = s.listen(&ctx, [](int) {});
        QVERIFY(sub.isActive());
        // Cancelling through the handle runs the source's cancel action directly, while the
        // context is still alive.
        sub.cancel();
        QVERIFY(cancelled);
        QVERIFY(!sub.isActive());
    }

    void firstOfAwaitsFirstValueOrFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first value") << 0 << QStringLiteral("5");
        QTest::newRow("ends without value") << 1 << QStringLiteral("no-element");
        QTest::newRow("error first") << 2 << QStringLiteral("permission-denied");
    }
    void firstOfAwaitsFirstValueOrFails()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        StreamController<int> c;
        if (kind == 0) {
            c.add(5);
            // A second value must not disturb the result: firstOf takes 5 and ignores the rest.
            c.add(6);
        } else if (kind == 1) {
            c.close();
        } else {
            c.addError(std::make_exception_ptr(
                PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied"))));
        }
        QString out;
        try {
            // All events were added before this call, so the case also relies on the controller
            // holding them until firstOf listens.
            out = QString::number(vt_test::await(firstOf(c.stream())));
        } catch (const std::exception &e) {
            out = errorText(e);
        }
        QVERIFY2(out.contains(expected), qPrintable(out));
    }

    // What the user reads of an error: the Italian message, never the
    // "[plugin/code]" marks nor a time-out's English text.
    void userErrorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backend message only")
            << PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("unavailable"),
                                 QStringLiteral("L'assistente non è collegato."))
                   .toString()
            << QStringLiteral("L'assistente non è collegato.");
        QTest::newRow("code without message")
            << PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied")).toString()
            << QStringLiteral("Operazione non consentita per questo account.");
        // A code with no wording of its own falls back to the general sentence.
        QTest::newRow("unknown code without message")
            << PlatformException(QStringLiteral("pdf"), QStringLiteral("render-failed")).toString()
            << QStringLiteral("Errore imprevisto. Riprova tra un momento.");
        QTest::newRow("mark inside a composed message")
            << QStringLiteral("Firma non avviata: [firebase_functions/unavailable] Firma non disponibile.")
            << QStringLiteral("Firma non avviata: Firma non disponibile.");
        // Nothing follows the mark inside the parentheses, so the general sentence takes its place
        // and the text around it stays.
        QTest::newRow("mark in brackets without message")
            << QStringLiteral("Impossibile cambiare il blocco. Riprova. ([local_auth/NotAvailable])")
            << QStringLiteral("Impossibile cambiare il blocco. Riprova. (Errore imprevisto. Riprova tra un momento.)");
        QTest::newRow("time-out") << TimeoutException(30000, QStringLiteral("askFisco")).toString()
                                  << QStringLiteral("Il servizio non ha risposto in tempo. Riprova.");
        QTest::newRow("a plain error's prefix dropped")
            << QStringLiteral("Exception: Il server non ha risposto in tempo: l'esito è INCERTO.")
            << QStringLiteral("Il server non ha risposto in tempo: l'esito è INCERTO.");
        QTest::newRow("plain Italian text kept")
            << QStringLiteral("Il file supera i 20 MB.") << QStringLiteral("Il file supera i 20 MB.");
        // There is no plugin/code pair between these brackets, so they belong to the sentence.
        QTest::newRow("brackets that are no mark kept")
            << QStringLiteral("Voce [altro] non valida") << QStringLiteral("Voce [altro] non valida");
        QTest::newRow("bare internal code")
            << PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("internal"),
                                 QStringLiteral("INTERNAL"))
                   .toString()
            << QStringLiteral("Il servizio ha avuto un problema interno. Riprova più tardi.");
        // The note after INTERNAL is meant for technicians and is replaced together with the word.
        QTest::newRow("internal code with a technical note")
            << PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("internal"),
                                 QStringLiteral("INTERNAL: risposta non leggibile."))
                   .toString()
            << QStringLiteral("Il servizio ha avuto un problema interno. Riprova più tardi.");
        QTest::newRow("internal code after a composed message")
            << QStringLiteral("Emissione non riuscita: [firebase_functions/internal] INTERNAL (HTTP 502)")
            << QStringLiteral("Emissione non riuscita: Il servizio ha avuto un problema interno. Riprova più tardi.");
        // Only the exception's name is removed: the service's own sentence, with its 50 s, is kept
        // and its first letter is raised to a capital.
        QTest::newRow("time-out worded by the service")
            << PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("deadline-exceeded"),
                                 QStringLiteral("TimeoutException: l'assistente fiscale non ha risposto entro 50 s."))
                   .toString()
            << QStringLiteral("L'assistente fiscale non ha risposto entro 50 s.");
        // INTERNAL counts only as a whole word, so INTERNALE leaves the text untouched.
        QTest::newRow("a word holding INTERNAL kept")
            << QStringLiteral("Codice INTERNALE 5") << QStringLiteral("Codice INTERNALE 5");
    }
    void userErrorText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The leading :: is required: inside the class the slot of the same name hides the global
        // function.
        QCOMPARE(::userErrorText(text), expected);
    }

    void userErrorTextOfExceptions()
    {
        const PlatformException e(QStringLiteral("firebase_functions"), QStringLiteral("unavailable"),
                                  QStringLiteral("Lettura non disponibile."));
        QCOMPARE(::userErrorText(e), QStringLiteral("Lettura non disponibile."));
        QCOMPARE(::userErrorText(std::make_exception_ptr(e)), QStringLiteral("Lettura non disponibile."));
        // An exception that is no PlatformException contributes its what() text, which holds no
        // mark and passes unchanged.
        QCOMPARE(::userErrorText(std::make_exception_ptr(std::runtime_error("Conto non valido"))),
                 QStringLiteral("Conto non valido"));
    }
};

VT_TEST(AsyncTest)
#include "tst_async.moc"
