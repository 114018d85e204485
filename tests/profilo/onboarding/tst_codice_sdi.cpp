// The SDI recipient-code card: the whole code box copies exactly the code,
// the portal opens outside the app.
#include "accesso/shell/shell_support.h"
#include "test_registry.h"

#include "screens/fatture/codice_sdi_card.h"
#include "widgets/vt_messenger.h"

#include "settings.h"

#include <QAbstractButton>
#include <QPushButton>

using namespace shell_test;

// Checks the card that shows the SDI recipient code by clicking it as a user would and reading the
// effects from the fake devices of the test environment. Each test gets a fresh Ambiente, so the
// clipboard and the list of opened addresses carry nothing over. A click on the code box must fill
// the clipboard and raise a message that goes away with time; the portal button must hand its
// address to the URL opener in external mode.
class CodiceSdiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void copiaDaTuttoIlRiquadro_data()
    {
        QTest::addColumn<QPoint>("punto"); // fraction of the box in per cent
        QTest::newRow("on the caption") << QPoint(10, 20);
        QTest::newRow("on the code") << QPoint(30, 60);
        QTest::newRow("on the copy icon") << QPoint(96, 50);
    }
    void copiaDaTuttoIlRiquadro()
    {
        QFETCH(QPoint, punto);
        auto *card = m_amb->mostra(new CodiceSdiCard);
        auto *box = card->findChild<QAbstractButton *>(QStringLiteral("codiceSdiCopia"));
        QVERIFY(box && box->isVisible());
        // Whole-number per cent of the real size: on a box 300 px wide, 96 gives x = 288, near the
        // right edge.
        QTest::mouseClick(box, Qt::LeftButton, {},
                          QPoint(box->width() * punto.x() / 100, box->height() * punto.y() / 100));
        QCOMPARE(m_amb->fx->device.clipboard->text(), QStringLiteral("RGF2LLP"));
        QCOMPARE(VtMessenger::of(card)->corrente(), QStringLiteral("Codice RGF2LLP copiato"));
        // Moved by hand: the message must clear once 2000 ms have passed on this clock.
        m_amb->clock->advance(2000);
        QVERIFY(finche([&] { return VtMessenger::of(card)->corrente().isEmpty(); }));
    }

    void portaleNelBrowser()
    {
        auto *card = m_amb->mostra(new CodiceSdiCard);
        card->findChild<QPushButton *>(QStringLiteral("codiceSdiPortale"))->click();
        QVERIFY(finche([&] { return !m_amb->fx->device.urlOpener->opened.isEmpty(); }));
        const auto aperto = m_amb->fx->device.urlOpener->opened.first();
        QCOMPARE(aperto.url, QUrl(BuildSettings::taxAgencyPortal()));
        QCOMPARE(aperto.mode, LaunchMode::ExternalApplication);
    }
};

VT_TEST(CodiceSdiTest)
#include "tst_codice_sdi.moc"
