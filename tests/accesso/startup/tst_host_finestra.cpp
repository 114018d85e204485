// The main window's frame across starts: the one it was closed with comes
// back; with none saved, or one that cannot be read, it keeps the frame App
// gives it. Only its first show restores.
#include "test_registry.h"

#include "main.h"

#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QRect>
#include <QSettings>
#include <QTest>
#include <QWidget>

// The host program's own source, built into this test.
#include "host/finestra.cpp"

namespace {

// A main window as App opens it, with an empty page; shown and exposed.
QPointer<vantoro::VantoroApp> apriFinestraHost()
{
    QPointer<vantoro::VantoroApp> w = new vantoro::VantoroApp(new QWidget);
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qWarning() << "finestra non esposta";
    return w;
}

void chiudiFinestraHost(QPointer<vantoro::VantoroApp> &w)
{
    w->close();
    QTRY_VERIFY(!w); // closed and deleted
}

} // namespace

class HostFinestraTest : public QObject {
    Q_OBJECT

    QPointer<QObject> m_filtro;

private slots:
    void init()
    {
        QSettings().remove(kChiaveFrameFinestra);
        m_filtro = ricordaFrameFinestra(qApp);
    }
    void cleanup()
    {
        // A failed check leaves its window open: it must not reach the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (dynamic_cast<vantoro::VantoroApp *>(w))
                delete w;
        delete m_filtro;
        QSettings().remove(kChiaveFrameFinestra);
    }

    void frameAllaPartenza_data()
    {
        QTest::addColumn<QByteArray>("salvato");
        QTest::newRow("nessun frame salvato") << QByteArray();
        QTest::newRow("frame salvato illeggibile") << QByteArray("non è un frame");
    }

    // Nothing usable saved: the size App gives the window stands.
    void frameAllaPartenza()
    {
        QFETCH(QByteArray, salvato);
        if (!salvato.isEmpty())
            QSettings().setValue(kChiaveFrameFinestra, salvato);
        auto w = apriFinestraHost();
        QCOMPARE(w->size(), QSize(1280, 820));
        chiudiFinestraHost(w);
    }

    // Closed at one frame, the next window opens at it.
    void ilFrameDellaChiusuraTornaAlRiavvio()
    {
        auto prima = apriFinestraHost();
        const QRect frame(60, 40, 900, 640);
        prima->setGeometry(frame);
        QTRY_COMPARE(prima->geometry(), frame);
        chiudiFinestraHost(prima);
        QVERIFY(!QSettings().value(kChiaveFrameFinestra).toByteArray().isEmpty());

        auto seconda = apriFinestraHost();
        QCOMPARE(seconda->geometry(), frame);

        // Shown again later (called to the front), it stays where it is.
        const QRect spostata(120, 80, 700, 500);
        seconda->setGeometry(spostata);
        QTRY_COMPARE(seconda->geometry(), spostata);
        seconda->hide();
        seconda->show();
        QCOMPARE(seconda->geometry(), spostata);
        chiudiFinestraHost(seconda);
    }

    // Closed and opened again and again, the window stays where it was: the
    // client rectangle comes back, with no title bar's height added at each
    // start.
    void nessunoSpostamentoTraUnAvvioELAltro()
    {
        const QRect frame(60, 40, 900, 640);
        for (int avvio = 0; avvio < 3; ++avvio) {
            auto w = apriFinestraHost();
            if (avvio == 0) {
                w->setGeometry(frame);
                QTRY_COMPARE(w->geometry(), frame);
            }
            QCOMPARE(w->geometry(), frame);
            chiudiFinestraHost(w);
        }
    }

    // A frame kept by an earlier version (Qt's own record) is still read.
    void frameDellaVersionePrecedente()
    {
        auto prima = apriFinestraHost();
        const QRect frame(60, 40, 900, 640);
        prima->setGeometry(frame);
        QTRY_COMPARE(prima->geometry(), frame);
        QSettings().setValue(kChiaveFrameFinestra, prima->saveGeometry());
        delete m_filtro; // closing must not overwrite the old record
        chiudiFinestraHost(prima);
        m_filtro = ricordaFrameFinestra(qApp);

        auto seconda = apriFinestraHost();
        QCOMPARE(seconda->size(), frame.size());
        chiudiFinestraHost(seconda);
    }
};

VT_TEST(HostFinestraTest)
#include "tst_host_finestra.moc"
