// The progress dialog of long tasks, driven by the test clock: outcomes,
// the timed animation and its rest at 92%, the step labels.
#include "error.h"
#include "test_registry.h"
#include "uikit_support.h"
#include "widgets/import_progress.h"
#include "widgets/vt_spinner.h"

#include <QTest>

using namespace uikit_test;

namespace {

// The delay runs on the installed test clock, so the task stays suspended until a test has
// advanced the clock by ms in total. No real time passes.
QCoro::Task<int> valoreDopo(qint64 ms, int valore)
{
    co_await Clock::delay(ms);
    co_return valore;
}

QCoro::Task<int> falliscePresto()
{
    // Thrown before the first suspension. A QCoro task starts running when it is called, so the
    // exception is already stored in the task when run() receives it.
    throw PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("unavailable"),
                            QStringLiteral("servizio non raggiungibile"));
    // Never reached, but the co_return keyword is what makes this function a coroutine. Without it
    // the exception would leave the call itself, before run() could be entered.
    co_return 0;
}

QCoro::Task<void> niente(qint64 ms)
{
    co_await Clock::delay(ms);
}

// The ease-out rise: 0.92 × curve(t / 8280 ms).
double salita(qint64 ms)
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    // The std::min holds the input of the curve at 1 once 8280 ms have passed, so the result stays
    // at 0.92 from then on.
    return 0.92 * c.valueForProgress(std::min(1.0, ms / 8280.0));
}

} // namespace

// Each run starts through avvia(), whose result stays empty until the run has ended. The tests
// move the clock by exact steps, read the dialog in between, and call scorri() before they look at
// an outcome, because the waiting coroutine needs a turn to resume.
class ImportProgressTest : public QObject {
    Q_OBJECT

    OrologioDiProva m_clock;

    // Searches below the window that was passed to run(). A null result means the dialog is gone,
    // which is how a test checks that it was closed.
    static ProgressDialog *dialogo(QWidget *f) { return f->findChild<ProgressDialog *>(); }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_clock.installa(); }
    // Qt Test calls this after each test function, also after a failed one, so a clock left in
    // mid-animation does not reach the next test.
    void cleanup() { m_clock.rimuovi(); }

    // The whole timeline is 1000 ms of task, 350 ms of completion and 180 ms of pause. The result
    // is handed over at 1530 ms, not when the task ends.
    void valoreDelCompito()
    {
        auto f = finestra();
        auto esito = avvia(ImportProgress::run(
            f.get(), QStringLiteral("Leggo lo scontrino"),
            {QStringLiteral("Apro la foto…"), QStringLiteral("Leggo l'importo con l'AI…")}, valoreDopo(1000, 42)));
        ProgressDialog *d = dialogo(f.get());
        QVERIFY(d && d->aperto());
        QVERIFY(!d->chiudibileFuori());
        QCOMPARE(d->percentuale(), QStringLiteral("0%"));
        QCOMPARE(d->passo(), QStringLiteral("Apro la foto…"));

        m_clock->advance(1000); // the task ends here, during the rise
        // The bar has covered 1000 / 8280, about 12% of the rise time. The value is kept because
        // the completion starts from it and not from 0.92.
        const double allaFine = salita(1000);
        QVERIFY(qAbs(d->progresso() - allaFine) < 1e-9);
        // Completion: linear from there to 100% in 350 ms.
        m_clock->advance(175);
        // 175 ms is half of the 350 ms, so a linear completion has covered half the distance left
        // to 1. The tolerance absorbs floating-point rounding.
        QVERIFY(qAbs(d->progresso() - (allaFine + (1 - allaFine) / 2)) < 1e-9);
        QCOMPARE(d->findChild<VtSpinner *>()->colore(), VtColors::purple());
        m_clock->advance(175);
        QCOMPARE(d->percentuale(), QStringLiteral("100%"));
        QCOMPARE(d->passo(), QStringLiteral("Leggo l'importo con l'AI…"));
        QCOMPARE(d->findChild<VtSpinner *>()->colore(), VtColors::accent());
        // Then a pause of 180 ms before it closes.
        m_clock->advance(179);
        scorri();
        QVERIFY(d->aperto());
        QVERIFY(!esito->has_value());
        // 179 + 1 reaches the 180 ms pause exactly. The check one millisecond earlier proves that
        // the dialog does not close too soon.
        m_clock->advance(1);
        scorri();
        QVERIFY(esito->has_value());
        QVERIFY((*esito)->ok());
        QCOMPARE(*(*esito)->value, 42);
        QVERIFY(!(*esito)->error);
        QVERIFY(!dialogo(f.get()));
    }

    // A task that has failed before the dialog appears still gets the full 350 ms completion, the
    // accent colour and the pause. The error comes out in the result afterwards, and it is not
    // counted as a cancellation.
    void compitoCheFallisceSubito()
    {
        auto f = finestra();
        auto esito = avvia(ImportProgress::run(f.get(), QStringLiteral("Importo"), {}, falliscePresto()));
        ProgressDialog *d = dialogo(f.get());
        QVERIFY(d);
        QCOMPARE(d->passo(), QString()); // no steps, no label
        m_clock->advance(349);
        QVERIFY(!d->completo());
        m_clock->advance(1);
        QVERIFY(d->completo());
        QCOMPARE(d->findChild<VtSpinner *>()->colore(), VtColors::accent());
        m_clock->advance(180);
        scorri();
        QVERIFY(esito->has_value());
        QVERIFY(!(*esito)->ok());
        // The text joins the three parts of the exception as [first/second] third.
        QCOMPARE((*esito)->errorText(), QStringLiteral("[firebase_functions/unavailable] servizio non raggiungibile"));
        QVERIFY(!(*esito)->annullato());
    }

    void compitoLentoRestaA92()
    {
        auto f = finestra();
        auto esito = avvia(ImportProgress::run(f.get(), QStringLiteral("Sincronizzo"),
                                               {QStringLiteral("uno"), QStringLiteral("due"), QStringLiteral("tre")},
                                               niente(20000)));
        ProgressDialog *d = dialogo(f.get());
        m_clock->advance(8280);
        QCOMPARE(d->percentuale(), QStringLiteral("92%"));
        // At 0.92 the bar is in the last third of three steps (0.92 × 3 = 2.76, index 2), so the
        // last label shows while the task is still running.
        QCOMPARE(d->passo(), QStringLiteral("tre"));
        // A tap outside or Escape does not close it.
        QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(d, Qt::Key_Escape);
        m_clock->advance(10000);
        QCOMPARE(d->percentuale(), QStringLiteral("92%"));
        QVERIFY(d->aperto());
        // 8280 + 10000 + 1720 makes the 20000 ms of the task. The completion and the pause follow.
        m_clock->advance(1720 + 350 + 180);
        scorri();
        QVERIFY(esito->has_value() && (*esito)->ok());
    }

    void dialogoSparitoEAnnullato()
    {
        auto f = finestra();
        auto esito = avvia(ImportProgress::run(f.get(), QStringLiteral("Leggo"), {}, valoreDopo(5000, 7)));
        // Destroys the dialog while run() is still waiting on the task, as happens when its parent
        // goes away. The run must end as cancelled without touching the deleted widget.
        delete dialogo(f.get());
        scorri();
        QVERIFY(esito->has_value());
        QVERIFY((*esito)->annullato());
        QCOMPARE((*esito)->errorText(), QStringLiteral("annullato"));
        // The task still runs to its end; its result is dropped.
        m_clock->advance(5000);
        scorri();
        // The delay of the task was the last timer. An animation or pause still scheduled for the
        // deleted dialog would be counted here.
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    // The rows 0.33 and 0.34 lie on either side of one third. At 1.0 a plain v × 3 would give
    // index 3, past the end of the list, so the last label must hold there and beyond.
    void etichettaDelPasso_data()
    {
        QTest::addColumn<int>("passi");
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("nessun passo") << 0 << 0.5 << "";
        QTest::newRow("tre passi, inizio") << 3 << 0.0 << "p0";
        QTest::newRow("tre passi, prima di un terzo") << 3 << 0.33 << "p0";
        QTest::newRow("tre passi, un terzo") << 3 << 0.34 << "p1";
        QTest::newRow("tre passi, due terzi") << 3 << 0.67 << "p2";
        QTest::newRow("tre passi, fine") << 3 << 1.0 << "p2";
        QTest::newRow("oltre i limiti") << 3 << 1.7 << "p2";
    }

    void etichettaDelPasso()
    {
        QFETCH(int, passi);
        QFETCH(double, v);
        QFETCH(QString, atteso);
        QStringList steps;
        for (int i = 0; i < passi; ++i)
            steps << QStringLiteral("p%1").arg(i);
        QCOMPARE(ProgressDialog::stepLabel(steps, v), atteso);
    }
};

VT_TEST(ImportProgressTest)
#include "tst_import_progress.moc"
