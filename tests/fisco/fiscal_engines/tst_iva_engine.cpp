// VAT periods: monthly and quarterly settlement with the credit carried
// forward, the 1% of quarterly filers, last year's closing period due this
// year, due dates past weekends and holidays, and the December advance by
// the historic method.
#include "services/fisco/iva_engine.h"
#include "test_registry.h"

#include <QLocale>
#include <QTest>

namespace {

MovIva mov(int y, int m, int d, double iva, bool emessa)
{
    return MovIva{QDateTime(QDate(y, m, d), QTime(10, 0)), iva, emessa};
}

MovIva emessa(int y, int m, int d, double iva)
{
    return mov(y, m, d, iva, true);
}

MovIva ricevuta(int y, int m, int d, double iva)
{
    return mov(y, m, d, iva, false);
}

// The shortest text that reads back as the same double: two amounts print
// alike only when they are the same double, so comparing lines compares the
// amounts exactly (the engine rounds nothing).
QString esatto(double d)
{
    if (d == 0)
        return QStringLiteral("0"); // -0 is 0
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// One period as a line the failing test prints whole.
QString riga(const PeriodoIva &p)
{
    return QStringLiteral("%1 | %2 | D %3 C %4 prec %5 | versa %6 credito %7 int %8%9%10%11")
        .arg(p.etichetta, p.scadenza.toString(Qt::ISODate), esatto(p.ivaDebito), esatto(p.ivaCredito),
             esatto(p.creditoPrecedente), esatto(p.daVersare), esatto(p.credito), esatto(p.interessi),
             p.saldoAnnuale ? QStringLiteral(" saldo") : QString())
        .arg(p.acconto ? QStringLiteral(" acconto") : QString(),
             p.annoPrecedente ? QStringLiteral(" anno prima") : QString());
}

QStringList righe(const QList<PeriodoIva> &periodi)
{
    QStringList out;
    for (const PeriodoIva &p : periodi)
        out << riga(p);
    return out;
}

} // namespace

class IvaEngineTest : public QObject {
    Q_OBJECT

private slots:
    void periods_data()
    {
        QTest::addColumn<QList<MovIva>>("movimenti");
        QTest::addColumn<PeriodicitaIva>("periodicita");
        QTest::addColumn<QStringList>("expected");
        const auto M = PeriodicitaIva::mensile;
        const auto T = PeriodicitaIva::trimestrale;

        QTest::newRow("monthly with a credit carried into April")
            << QList<MovIva>{emessa(2026, 1, 10, 2200), ricevuta(2026, 1, 10, 500), emessa(2026, 3, 5, 1000),
                             ricevuta(2026, 3, 10, 3000), emessa(2026, 4, 1, 2500)}
            << M
            << QStringList{"Gennaio 2026 | 2026-02-16 | D 2200 C 500 prec 0 | versa 1700 credito 0 int 0",
                           "Marzo 2026 | 2026-04-16 | D 1000 C 3000 prec 0 | versa 0 credito 2000 int 0",
                           "Aprile 2026 | 2026-05-18 | D 2500 C 0 prec 2000 | versa 500 credito 0 int 0"};
        QTest::newRow("July due 20 August, December due in January of next year")
            << QList<MovIva>{emessa(2026, 7, 31, 100), emessa(2026, 12, 1, 100)} << M
            << QStringList{"Luglio 2026 | 2026-08-20 | D 100 C 0 prec 0 | versa 100 credito 0 int 0",
                           "Dicembre 2026 | 2027-01-18 | D 100 C 0 prec 0 | versa 100 credito 0 int 0"};
        QTest::newRow("quarterly: 1% on every quarter with something to pay, the annual balance too")
            << QList<MovIva>{emessa(2026, 2, 1, 5000), ricevuta(2026, 3, 31, 1000), emessa(2026, 11, 2, 800),
                             emessa(2026, 12, 2, 300)}
            << T
            << QStringList{"1° trimestre 2026 | 2026-05-18 | D 5000 C 1000 prec 0 | versa 4000 credito 0 int 40",
                           "4° trimestre 2026 | 2027-03-16 | D 1100 C 0 prec 0 | versa 1100 credito 0 int 11 saldo"};
        QTest::newRow("quarterly: a quarter in credit has no interest")
            << QList<MovIva>{ricevuta(2026, 8, 1, 1000)} << T
            << QStringList{"3° trimestre 2026 | 2026-11-16 | D 0 C 1000 prec 0 | versa 0 credito 1000 int 0"};
        QTest::newRow("credit carried past empty quarters")
            << QList<MovIva>{ricevuta(2026, 1, 15, 900), emessa(2026, 10, 15, 1000)} << T
            << QStringList{"1° trimestre 2026 | 2026-05-18 | D 0 C 900 prec 0 | versa 0 credito 900 int 0",
                           "4° trimestre 2026 | 2027-03-16 | D 1000 C 0 prec 900 | versa 100 credito 0 int 1 saldo"};
        QTest::newRow("a credit not used up stays a credit")
            << QList<MovIva>{ricevuta(2026, 1, 15, 900), emessa(2026, 2, 15, 400)} << M
            << QStringList{"Gennaio 2026 | 2026-02-16 | D 0 C 900 prec 0 | versa 0 credito 900 int 0",
                           "Febbraio 2026 | 2026-03-16 | D 400 C 0 prec 900 | versa 0 credito 500 int 0"};
        // Doubles as they come, never rounded: the balance is D - K - carried
        // credit in that order, and the interest keeps every digit.
        QTest::newRow("balance taken in the engine's order, unrounded")
            << QList<MovIva>{ricevuta(2026, 1, 10, 0.2), emessa(2026, 2, 10, 1000.3), ricevuta(2026, 2, 11, 0.1)} << M
            << QStringList{
                   "Gennaio 2026 | 2026-02-16 | D 0 C 0.2 prec 0 | versa 0 credito 0.2 int 0",
                   "Febbraio 2026 | 2026-03-16 | D 1000.3 C 0.1 prec 0.2 | versa 999.9999999999999 credito 0 int 0"};
        QTest::newRow("interest on a large amount keeps every digit")
            << QList<MovIva>{emessa(2026, 1, 10, 123456.78), ricevuta(2026, 2, 10, 0.1)} << T
            << QStringList{"1° trimestre 2026 | 2026-05-18 | D 123456.78 C 0.1 prec 0 | versa 123456.68 credito 0 int "
                           "1234.5668"};
        QTest::newRow("no movements") << QList<MovIva>{} << M << QStringList{};
        QTest::newRow("other years are ignored")
            << QList<MovIva>{emessa(2024, 12, 1, 5000), emessa(2027, 1, 1, 5000)} << M << QStringList{};
        QTest::newRow("advance from the previous year's last month")
            << QList<MovIva>{emessa(2025, 3, 1, 9000), emessa(2025, 11, 3, 3000)} << M
            << QStringList{"Acconto IVA 2026 | 2026-12-28 | D 0 C 0 prec 0 | versa 2640 credito 0 int 0 acconto"};
        QTest::newRow("last December first, the advance after the year's periods")
            << QList<MovIva>{emessa(2025, 12, 1, 3000), emessa(2026, 1, 5, 100)} << M
            << QStringList{"Dicembre 2025 | 2026-01-16 | D 3000 C 0 prec 0 | versa 3000 credito 0 int 0 anno prima",
                           "Gennaio 2026 | 2026-02-16 | D 100 C 0 prec 0 | versa 100 credito 0 int 0",
                           "Acconto IVA 2026 | 2026-12-28 | D 0 C 0 prec 0 | versa 2640 credito 0 int 0 acconto"};
        QTest::newRow("advance just below the threshold: none")
            << QList<MovIva>{emessa(2025, 12, 1, 117)} << M
            << QStringList{"Dicembre 2025 | 2026-01-16 | D 117 C 0 prec 0 | versa 117 credito 0 int 0 anno prima"};
        QTest::newRow("advance just above the threshold")
            << QList<MovIva>{emessa(2025, 12, 1, 118)} << M
            << QStringList{"Dicembre 2025 | 2026-01-16 | D 118 C 0 prec 0 | versa 118 credito 0 int 0 anno prima",
                           "Acconto IVA 2026 | 2026-12-28 | D 0 C 0 prec 0 | versa 103.84 credito 0 int 0 acconto"};
        QTest::newRow("last year's fourth quarter due in March with its 1%, before this year's quarters")
            << QList<MovIva>{emessa(2025, 2, 1, 300), emessa(2025, 11, 3, 1000), ricevuta(2025, 12, 1, 200),
                             emessa(2026, 1, 10, 500)}
            << T
            << QStringList{
                   "4° trimestre 2025 | 2026-03-16 | D 1000 C 200 prec 0 | versa 800 credito 0 int 8 saldo anno prima",
                   "1° trimestre 2026 | 2026-05-18 | D 500 C 0 prec 0 | versa 500 credito 0 int 5",
                   "Acconto IVA 2026 | 2026-12-28 | D 0 C 0 prec 0 | versa 704 credito 0 int 0 acconto"};
        QTest::newRow("last year's fourth quarter in credit: nothing due this year")
            << QList<MovIva>{emessa(2025, 11, 3, 100), ricevuta(2025, 12, 1, 200)} << T << QStringList{};
        QTest::newRow("last year's November is paid last year")
            << QList<MovIva>{emessa(2025, 11, 3, 100)} << M << QStringList{};
        QTest::newRow("previous year ended in credit: none")
            << QList<MovIva>{emessa(2025, 6, 1, 9000), ricevuta(2025, 12, 1, 100)} << M << QStringList{};
        QTest::newRow("quarterly advance on the last quarter, without interest")
            << QList<MovIva>{emessa(2025, 2, 1, 9000), emessa(2025, 8, 1, 1000)} << T
            << QStringList{"Acconto IVA 2026 | 2026-12-28 | D 0 C 0 prec 0 | versa 880 credito 0 int 0 acconto"};
    }
    void periods()
    {
        QFETCH(QList<MovIva>, movimenti);
        QFETCH(PeriodicitaIva, periodicita);
        QFETCH(QStringList, expected);
        QCOMPARE(righe(IvaEngine::calcola(2026, movimenti, periodicita)), expected);
    }

    void quarterlyDueDates_data()
    {
        QTest::addColumn<int>("anno");
        QTest::addColumn<int>("trimestre");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("Q1 on a Saturday") << 2026 << 1 << QDate(2026, 5, 18);
        QTest::newRow("Q2") << 2026 << 2 << QDate(2026, 8, 20);
        QTest::newRow("Q3") << 2026 << 3 << QDate(2026, 11, 16);
        QTest::newRow("Q4 in March of next year") << 2026 << 4 << QDate(2027, 3, 16);
        QTest::newRow("any other quarter as Q4") << 2026 << 9 << QDate(2027, 3, 16);
        QTest::newRow("Q3 on a Sunday") << 2025 << 3 << QDate(2025, 11, 17);
    }
    void quarterlyDueDates()
    {
        QFETCH(int, anno);
        QFETCH(int, trimestre);
        QFETCH(QDate, expected);
        QCOMPARE(IvaEngine::_scadenzaTrimestrale(anno, trimestre), expected);
    }

    void movementsAreDatedInTheLocalCalendar()
    {
        // 31 January 23:30 UTC is already 1 February in Rome.
        const MovIva m{QDateTime(QDate(2026, 1, 31), QTime(23, 30), Qt::UTC), 100, true};
        const auto periodi = IvaEngine::calcola(2026, {m}, PeriodicitaIva::mensile);
        QCOMPARE(periodi.size(), 1);
        QCOMPARE(periodi.first().etichetta, QStringLiteral("Febbraio 2026"));
    }

    void periodKeys()
    {
        QCOMPARE(PeriodicitaIvaX::fromKey(QStringLiteral("mensile")), std::optional(PeriodicitaIva::mensile));
        QCOMPARE(PeriodicitaIvaX::fromKey(QStringLiteral("trimestrale")), std::optional(PeriodicitaIva::trimestrale));
        QCOMPARE(PeriodicitaIvaX::fromKey(QStringLiteral("Mensile")), std::nullopt);
        QCOMPARE(PeriodicitaIvaX::fromKey(std::nullopt), std::nullopt);
        QCOMPARE(PeriodicitaIvaX::key(PeriodicitaIva::trimestrale), QStringLiteral("trimestrale"));
    }
};

VT_TEST(IvaEngineTest)
#include "tst_iva_engine.moc"
