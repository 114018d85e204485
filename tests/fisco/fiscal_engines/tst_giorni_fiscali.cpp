// Due dates moved past weekends and the fixed national holidays, by whole
// calendar days also across the clock changes of Europe/Rome.
#include "services/fisco/giorni_fiscali.h"
#include "test_registry.h"

#include <QTest>

class GiorniFiscaliTest : public QObject {
    Q_OBJECT

private slots:
    void shift_data()
    {
        QTest::addColumn<QDate>("due");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("working day unchanged") << QDate(2026, 6, 16) << QDate(2026, 6, 16);
        QTest::newRow("Saturday to Monday") << QDate(2026, 5, 16) << QDate(2026, 5, 18);
        QTest::newRow("Sunday to Monday") << QDate(2026, 12, 27) << QDate(2026, 12, 28);
        QTest::newRow("holiday on a Saturday") << QDate(2026, 8, 15) << QDate(2026, 8, 17);
        QTest::newRow("Christmas, St Stephen on Saturday, then Sunday") << QDate(2026, 12, 25) << QDate(2026, 12, 28);
        QTest::newRow("New Year on a Friday") << QDate(2027, 1, 1) << QDate(2027, 1, 4);
        QTest::newRow("All Saints on a Sunday") << QDate(2026, 11, 1) << QDate(2026, 11, 2);
        QTest::newRow("Liberation Day on a Saturday") << QDate(2026, 4, 25) << QDate(2026, 4, 27);
        QTest::newRow("Republic Day on a Tuesday") << QDate(2026, 6, 2) << QDate(2026, 6, 3);
        QTest::newRow("Epiphany on a Tuesday") << QDate(2026, 1, 6) << QDate(2026, 1, 7);
        QTest::newRow("Immaculate Conception on a Tuesday") << QDate(2026, 12, 8) << QDate(2026, 12, 9);
        QTest::newRow("Easter Monday is a working day") << QDate(2026, 4, 6) << QDate(2026, 4, 6);
        QTest::newRow("Saturday before the October clock change") << QDate(2026, 10, 24) << QDate(2026, 10, 26);
        QTest::newRow("Sunday of the October clock change") << QDate(2026, 10, 25) << QDate(2026, 10, 26);
        QTest::newRow("Saturday before the March clock change") << QDate(2026, 3, 28) << QDate(2026, 3, 30);
        QTest::newRow("Sunday of the March clock change") << QDate(2026, 3, 29) << QDate(2026, 3, 30);
    }
    void shift()
    {
        QFETCH(QDate, due);
        QFETCH(QDate, expected);
        QCOMPARE(GiorniFiscali::slitta(due), expected);
        // From a date-time late in the day: the same calendar day, at local midnight.
        const QDateTime moved = GiorniFiscali::slitta(QDateTime(due, QTime(23, 59)));
        QCOMPARE(moved.date(), expected);
        QCOMPARE(moved.time(), QTime(0, 0));
        QCOMPARE(moved.timeSpec(), Qt::LocalTime);
    }

    void holidays()
    {
        int count = 0;
        for (QDate d(2026, 1, 1); d.year() == 2026; d = d.addDays(1))
            count += GiorniFiscali::festivo(d) ? 1 : 0;
        QCOMPARE(count, 10);
        QVERIFY(GiorniFiscali::festivo(QDate(2030, 12, 26)));
        QVERIFY(!GiorniFiscali::festivo(QDate(2026, 4, 6)));
    }
};

VT_TEST(GiorniFiscaliTest)
#include "tst_giorni_fiscali.moc"
