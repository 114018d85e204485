// Amounts in the it_IT currency format, and the theme: colours, palette,
// fonts and icons from the resources.
#include "test_registry.h"
#include "widgets/glass.h"
#include "widgets/vt_icon.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>
#include <QToolTip>

// The number tests call euro() and euro2() on the same amount, so each row shows how the two
// roundings differ. The theme tests depend on initTestCase(): the application palette, the default
// font and the tooltip shape are checked as the installed theme leaves them.
class ImportiTemaTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VtTheme::installa(); }

    void euroFormati_data()
    {
        QTest::addColumn<double>("importo");
        QTest::addColumn<QString>("senzaDecimali");
        QTest::addColumn<QString>("conDecimali");
        // The separator is a no-break space, U+00A0, which keeps the amount and its sign on one
        // line. An ordinary space in an expected text would look the same and fail the comparison.
        const QString nb = QString(QChar(0x00A0)) + QStringLiteral("€");
        // 1234.5 lies exactly on the half. Rounding halves to the even digit would give 1.234
        // instead.
        QTest::newRow("migliaia, mezzo arrotonda in su") << 1234.5 << "1.235" + nb << "1.234,50" + nb;
        QTest::newRow("negativo") << -7.0 << "-7" + nb << "-7,00" + nb;
        QTest::newRow("sotto il mezzo va a zero") << 0.4 << "0" + nb << "0,40" + nb;
        // The sign follows the rounded figure, not the input: -0.4 loses it without decimals and
        // keeps it with two.
        QTest::newRow("negativo che arrotonda a zero non ha segno") << -0.4 << "0" + nb << "-0,40" + nb;
        QTest::newRow("zero") << 0.0 << "0" + nb << "0,00" + nb;
        // Halves move away from zero on the negative side too, so -2.5 becomes -3 and not -2.
        QTest::newRow("mezzo negativo lontano da zero") << -2.5 << "-3" + nb << "-2,50" + nb;
        QTest::newRow("centesimi arrotondati") << 1234567.899 << "1.234.568" + nb << "1.234.567,90" + nb;
        // The same rule at two decimals: -0.004 rounds to zero cents and must not print as -0,00.
        QTest::newRow("centesimo negativo sotto soglia senza segno") << -0.004 << "0" + nb << "0,00" + nb;
    }

    void euroFormati()
    {
        QFETCH(double, importo);
        QFETCH(QString, senzaDecimali);
        QFETCH(QString, conDecimali);
        QCOMPARE(euro(importo), senzaDecimali);
        QCOMPARE(euro2(importo), conDecimali);
    }

    void coloriDelTema()
    {
        QCOMPARE(VtColors::textDim(), QColor(255, 255, 255, 199));
        QCOMPARE(VtColors::textMut().alpha(), 140);
        QCOMPARE(VtColors::glassFill().alpha(), 23);
        QCOMPARE(VtColors::glassBorder().alpha(), 41);
        QCOMPARE(VtPalette::neutro().alpha(), 56);
        // rgb() reports an opaque alpha on both sides, so these two lines compare only the red,
        // green and blue parts.
        QCOMPARE(VtColors::primary().rgb(), QColor(0xFF5E9C).rgb());
        QCOMPARE(VtColors::background().rgb(), QColor(0x1F1542).rgb());

        const VtTheme t = VtTheme::dark();
        QCOMPARE(t.palette.color(QPalette::Window), VtColors::background());
        QCOMPARE(t.palette.color(QPalette::Highlight), VtColors::primary());
        // This reads the palette of the running application, so it checks what installa() applied,
        // while the lines above check the value that dark() returns.
        QCOMPARE(QApplication::palette().color(QPalette::Window), VtColors::background());
        // The style sheet is generated from the colours.
        QVERIFY(t.styleSheet.contains(VtColors::css(VtColors::primary())));
        QVERIFY(t.styleSheet.contains(VtColors::css(VtColors::dialog())));
    }

    void fontEIconeDalleRisorse()
    {
        for (const char *peso : {"Regular", "Bold", "Black", "ExtraBold"})
            QVERIFY(QFile::exists(QStringLiteral(":/fonts/Poppins-%1.ttf").arg(QLatin1String(peso))));
        QVERIFY(VtTheme::caricaFont());
        // QFontInfo describes the font that was really matched. QFont::family() would repeat the
        // requested name even if the system had fallen back to another face.
        QCOMPARE(QFontInfo(vtFont(14, 900)).family(), QStringLiteral("Poppins"));
        QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Poppins"));
        // Heavier weights really are heavier faces.
        QVERIFY(QFontMetrics(vtFont(20, 900)).horizontalAdvance(QStringLiteral("Vantoro")) >
                QFontMetrics(vtFont(20, 400)).horizontalAdvance(QStringLiteral("Vantoro")));

        const QPixmap pm = vtTinta(vtIcon(QStringLiteral("check")), QSize(24, 24), VtColors::primary(), 2);
        // The last argument above is the pixel ratio: 24 logical pixels at ratio 2 make 48 real
        // ones, while the logical size stays 24.
        QCOMPARE(pm.size(), QSize(48, 48));
        QCOMPARE(pm.deviceIndependentSize(), QSizeF(24, 24));
        const QImage img = pm.toImage();
        bool rosa = false;
        // Looks for one fully opaque pixel in the exact tint and stops at the first. The smoothed
        // edges of the icon are partly transparent, so a fixed position would be a fragile choice.
        for (int y = 0; y < img.height() && !rosa; ++y)
            for (int x = 0; x < img.width() && !rosa; ++x)
                rosa = img.pixelColor(x, y).alpha() == 255 && img.pixelColor(x, y).rgb() == VtColors::primary().rgb();
        QVERIFY(rosa);
        // Must come before the call that warns. Qt Test also fails the test if the announced
        // message never arrives, so the warning itself is checked.
        QTest::ignoreMessage(QtWarningMsg, "[icone] icona mancante: non_esiste");
        QVERIFY(vtIcon(QStringLiteral("non_esiste")).isNull());
    }

    // A tooltip is a window of its own: its corners are cut to the rounded
    // shape the style sheet draws, like every other surface of the kit.
    void tooltipArrotondato()
    {
        QWidget w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QToolTip::showText(w.mapToGlobal(QPoint(20, 20)), QStringLiteral("Riconnetti Fatture in Cloud"), &w);
        QWidget *tip = nullptr;
        // The tooltip is looked up among the top-level windows by its type, and polled with the
        // event loop running, since it need not be visible as soon as showText() returns.
        QVERIFY(QTest::qWaitFor([&] {
            for (QWidget *t : QApplication::topLevelWidgets())
                if (t->windowType() == Qt::ToolTip && t->isVisible())
                    tip = t;
            return tip != nullptr;
        }));
        const QRegion mask = tip->mask();
        QVERIFY(!mask.isEmpty());
        QVERIFY(!mask.contains(QPoint(0, 0)));
        QVERIFY(!mask.contains(QPoint(tip->width() - 1, tip->height() - 1)));
        QVERIFY(mask.contains(tip->rect().center()));
        // The middle of the top edge belongs to the mask, so the shape is cut at the corners and
        // not shrunk on every side.
        QVERIFY(mask.contains(QPoint(tip->width() / 2, 0)));
        QToolTip::hideText();
    }
};

VT_TEST(ImportiTemaTest)
#include "tst_importi_tema.moc"
