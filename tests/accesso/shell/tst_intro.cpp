// The intro slides: skipping, moving through the slides by button or by
// dragging, the partner slide, and the flag stored before finishing.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/comuni/intro_slides_screen.h"
#include "services/accesso/onboarding_service.h"

#include "settings.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

using namespace shell_test;

// A new Ambiente is built before each test and dropped after it, so the preferences, the clock and
// the list of opened links start fresh. The tests press or drag child widgets found by object
// name, move the test clock by hand, and then read two results: how often the finish callback ran
// and what the preferences hold.
class IntroTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // Runs of the screen's finish callback since the last call to intro().
    int m_fine = 0;

    // The callback captures this and adds to m_fine, so the counter is set back to zero before the
    // new screen exists.
    IntroSlidesScreen *intro()
    {
        m_fine = 0;
        return m_amb->mostra(new IntroSlidesScreen([this] { ++m_fine; }));
    }
    // Gives null when no button has that name. The callers use the result directly, so these tests
    // rely on the object names.
    QPushButton *bottone(QWidget *s, const char *nome) { return s->findChild<QPushButton *>(QLatin1String(nome)); }
    // A flag that was not written yet reads like a stored false.
    bool flag() { return m_amb->fx->device.preferences->getBool(OnboardingService::kIntroVisto).value_or(false); }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void saltaDallaPrima()
    {
        auto *s = intro();
        QCOMPARE(s->page(), 0);
        QVERIFY(!flag());
        bottone(s, "introSalta")->click();
        // The finish may come after the click returns, hence the wait. The flag is read right
        // afterwards without waiting, so it must be stored by the time the callback runs.
        QVERIFY(finche([&] { return m_fine == 1; }));
        QVERIFY(flag());
        // The service has to agree with the raw preference read above.
        QVERIFY(vt_test::await(OnboardingService::instance().introVisto()));
    }

    void avantiFinoAInizia()
    {
        auto *s = intro();
        auto *avanti = bottone(s, "introAvanti");
        // Five steps lead from slide 0 to slide 5; i is the page expected once the step has
        // settled.
        for (int i = 1; i < 6; ++i) {
            QCOMPARE(avanti->text(), QStringLiteral("Avanti"));
            avanti->click();
            m_amb->clock->advance(279);
            scorri();
            QCOMPARE(s->page(), i - 1); // settles only at the end of the 280 ms
            m_amb->clock->advance(1);
            scorri();
            QCOMPARE(s->page(), i);
        }
        QCOMPARE(avanti->text(), QStringLiteral("Inizia"));
        // Reaching the last slide stores nothing; the flag comes with the press on "Inizia", which
        // is the same button under another text.
        QVERIFY(!flag());
        avanti->click();
        QVERIFY(finche([&] { return m_fine == 1; }));
        QVERIFY(flag());
    }

    void trascinandoFinoAllUltima()
    {
        auto *s = intro();
        QWidget *pager = s->findChild<QWidget *>(QStringLiteral("introPager"));
        QVERIFY(pager);
        // The drag covers half the pager's width leftwards: on a pager 400 wide it runs from x 300
        // to x 100.
        const QPoint da(pager->width() * 3 / 4, pager->height() / 2);
        const QPoint a(pager->width() / 4, pager->height() / 2);
        for (int i = 1; i < 6; ++i) {
            QMouseEvent premi(QEvent::MouseButtonPress, da, pager->mapToGlobal(da), Qt::LeftButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(pager, &premi);
            // A move event names no button of its own, while the set of held buttons still has the
            // left one; that set is what makes it a drag.
            QMouseEvent muovi(QEvent::MouseMove, a, pager->mapToGlobal(a), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(pager, &muovi);
            QMouseEvent rilascia(QEvent::MouseButtonRelease, a, pager->mapToGlobal(a), Qt::LeftButton, Qt::NoButton,
                                 {});
            QCoreApplication::sendEvent(pager, &rilascia);
            m_amb->clock->advance(280);
            scorri();
            QCOMPARE(s->page(), i);
        }
        // No "Avanti" pressed, yet the last slide offers "Inizia".
        QCOMPARE(bottone(s, "introAvanti")->text(), QStringLiteral("Inizia"));
        // A short drag stays on the slide.
        const QPoint poco(da.x() - 10, da.y());
        QMouseEvent premi(QEvent::MouseButtonPress, da, pager->mapToGlobal(da), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(pager, &premi);
        QMouseEvent rilascia(QEvent::MouseButtonRelease, poco, pager->mapToGlobal(poco), Qt::LeftButton, Qt::NoButton,
                             {});
        QCoreApplication::sendEvent(pager, &rilascia);
        // The full 280 ms pass here too, so a page change would have settled before the check.
        m_amb->clock->advance(280);
        scorri();
        QCOMPARE(s->page(), 5);
    }

    void indicatori()
    {
        auto *s = intro();
        // The current slide's mark is 22 wide and the others 8, so a move from 0 to 1 must swap
        // the two widths.
        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("introIndicatore0"))->width(), 22);
        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("introIndicatore1"))->width(), 8);
        s->vaiA(1, false);
        m_amb->clock->advance(200);
        scorri();
        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("introIndicatore0"))->width(), 8);
        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("introIndicatore1"))->width(), 22);
    }

    void soloLUltimaHaIlPartner()
    {
        auto *s = intro();
        // The views are matched to the slide table by position, so the children have to be created
        // in the table's order.
        const auto viste = s->findChildren<SlideView *>();
        QCOMPARE(viste.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(viste[i]->findChild<QLabel *>(QStringLiteral("slideTitolo"))->text(),
                     IntroSlidesScreen::slides()[i].title);
            // Comparing presence with i == 5 checks both sides at once: there on the last slide,
            // absent on the five before it.
            QCOMPARE(viste[i]->findChild<QPushButton *>(QStringLiteral("slideMypos")) != nullptr, i == 5);
            QCOMPARE(viste[i]->findChild<QLabel *>(QStringLiteral("slideMyposNota")) != nullptr, i == 5);
        }
        viste[5]->findChild<QPushButton *>(QStringLiteral("slideMypos"))->click();
        QVERIFY(finche([&] { return !m_amb->fx->device.urlOpener->opened.isEmpty(); }));
        QCOMPARE(m_amb->fx->device.urlOpener->opened.first().url, QUrl(BuildSettings::partnerLink()));
        // Opening the partner's page does not count as finishing the intro.
        QCOMPARE(m_fine, 0);
    }
};

VT_TEST(IntroTest)
#include "tst_intro.moc"
