// The flat-rate, ordinary and company engines with the built-in parameters:
// the worked figures, to a millionth of a euro (the engines never round).
#include "services/fisco/tax_engine.h"
#include "test_registry.h"

#include <QTest>

// Pins the tax figures of three engines by running them on small profiles and comparing the result
// fields with figures written in the tests. Most slots come in pairs: Qt Test runs X_data() first,
// then X() once per row, and QFETCH picks the columns by name. profilo() builds the input;
// TaxEngine and OrdinarioEngine take it with a RatesConfig, while SocietaEngine takes only revenue
// and costs. A failed COMPARE_EUR ends the current row, so the fields after it go unchecked.
// QCOMPARE is kept for values that must come through unchanged or be exactly zero.
#define COMPARE_EUR(actual, expected)                                                                                  \
    QVERIFY2(qAbs((actual) - (expected)) < 1e-6, qPrintable(QStringLiteral("%1 = %2, atteso %3")                       \
                                                                .arg(QLatin1String(#actual))                           \
                                                                .arg(actual, 0, 'f', 8)                                \
                                                                .arg(expected, 0, 'f', 8)))

namespace {

// Sets only the scheme and the coefficient; the other fields keep their ProfiloCalcolo defaults
// until a test overrides them. The coefficient turns revenue into income in calcola(). Tests that
// call contributiInps() pass the income itself, so 0.78 plays no part in their figures.
ProfiloCalcolo profilo(CassaInps cassa, double coefficiente = 0.78)
{
    ProfiloCalcolo p;
    p.cassaInps = cassa;
    p.coefficiente = coefficiente;
    return p;
}

} // namespace

class TaxEngineTest : public QObject {
    Q_OBJECT

private slots:
    // Values are streamed in the order of the addColumn calls and must have the exact column type.
    // Amounts therefore need the 50000.0 form, as an int in a double column is rejected at run
    // time.
    void flatRateYear_data()
    {
        QTest::addColumn<bool>("startup");
        QTest::addColumn<double>("ricavi");
        // gross, contributions, taxable, tax, total, net, effective rate, 1st and 2nd advance
        QTest::addColumn<QList<double>>("expected");
        // 50000 * 0.78 = 39000; contributions at 26.07% are 10167.3 and come off before tax; 15%
        // of the remaining 28832.7 is 4324.905. The advances split that tax 40/60: 1729.962 and
        // 2594.943.
        QTest::newRow("separate scheme, 50000")
            << false << 50000.0
            << QList<double>{39000, 10167.3, 28832.7, 4324.905, 14492.205, 35507.795, 0.2898441, 1729.962, 2594.943};
        // Only the tax rate changes, from 15% to 5%: 28832.7 * 0.05 = 1441.635. Contributions stay
        // at 10167.3, and the advances shrink along with the tax.
        QTest::newRow("separate scheme with start-up rate")
            << true << 50000.0
            << QList<double>{39000, 10167.3, 28832.7, 1441.635, 11608.935, 38391.065, 0.2321787, 576.654, 864.981};
        // Parentheses make a list of nine zeros; braces would make a list of the two values 9 and
        // 0.
        QTest::newRow("no revenue") << false << 0.0 << QList<double>(9, 0.0);
    }
    void flatRateYear()
    {
        QFETCH(bool, startup);
        QFETCH(double, ricavi);
        QFETCH(QList<double>, expected);
        ProfiloCalcolo p = profilo(CassaInps::gestioneSeparata);
        p.startup = startup;
        const EsitoFiscale e = TaxEngine(RatesConfig{}).calcola(p, ricavi);
        QCOMPARE(e.ricavi, ricavi);
        COMPARE_EUR(e.redditoLordo, expected[0]);
        COMPARE_EUR(e.contributi, expected[1]);
        COMPARE_EUR(e.imponibile, expected[2]);
        COMPARE_EUR(e.imposta, expected[3]);
        COMPARE_EUR(e.totale, expected[4]);
        COMPARE_EUR(e.netto, expected[5]);
        // The rate is a fraction of revenue, not of income: 14492.205 / 50000 = 0.2898441.
        COMPARE_EUR(e.aliquotaEffettiva, expected[6]);
        COMPARE_EUR(e.primoAcconto, expected[7]);
        COMPARE_EUR(e.secondoAcconto, expected[8]);
    }

    void revenueZeroCountsNoFixedContribution_data()
    {
        QTest::addColumn<CassaInps>("cassa");
        QTest::newRow("craftsmen") << CassaInps::artigiani;
        QTest::newRow("traders") << CassaInps::commercianti;
        QTest::newRow("professional fund") << CassaInps::cassaProfessionale;
    }
    void revenueZeroCountsNoFixedContribution()
    {
        QFETCH(CassaInps, cassa);
        ProfiloCalcolo p = profilo(cassa);
        // Set for every row, but it matters only to the professional fund, which is looked up by
        // this id.
        p.cassaProfessionaleId = QStringLiteral("enpam");
        const EsitoFiscale e = TaxEngine(RatesConfig{}).calcola(p, 0);
        QCOMPARE(e.contributi, 0.0);
        QCOMPARE(e.totale, 0.0);
        // Total over revenue would be 0 / 0 here, so the engine has to give a plain zero rather
        // than NaN. QCOMPARE on doubles is relative, which means only an exact zero passes against
        // 0.0.
        QCOMPARE(e.aliquotaEffettiva, 0.0);
    }

    void contributions_data()
    {
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<bool>("altraTutela");
        QTest::addColumn<bool>("riduzione35");
        QTest::addColumn<QString>("fondo"); // fund id, "" for none
        QTest::addColumn<int>("eta");       // -1: no age
        QTest::addColumn<double>("reddito");
        QTest::addColumn<double>("expected");
        const auto sep = CassaInps::gestioneSeparata;
        const auto art = CassaInps::artigiani;
        const auto com = CassaInps::commercianti;
        const auto prof = CassaInps::cassaProfessionale;
        // Income counts up to 120607 and no further: 120607 * 0.2607 = 31442.2449. With other
        // cover the rate drops to 24%, giving 28945.68 on the same ceiling.
        QTest::newRow("separate scheme above its ceiling")
            << sep << false << false << "" << -1 << 150000.0 << 31442.2449;
        QTest::newRow("separate scheme above its ceiling, other cover")
            << sep << true << false << "" << -1 << 150000.0 << 28945.68;
        // The fixed part, 4521.36, covers income up to 18808; the excess pays 24%: (26800 - 18808)
        // * 0.24 = 1918.08, together 6439.44.
        QTest::newRow("craftsman 26800") << art << false << false << "" << -1 << 26800.0 << 6439.44;
        // The reduction applies to fixed and variable parts alike: 6439.44 * 0.65 = 4185.636.
        QTest::newRow("craftsman 26800 with the 35% reduction")
            << art << false << true << "" << -1 << 26800.0 << 4185.636;
        // The fixed part is not scaled down for low incomes. It falls away at zero or below, as
        // the negative row here and the zero-revenue test show.
        QTest::newRow("craftsman with income 1: whole fixed part")
            << art << false << false << "" << -1 << 1.0 << 4521.36;
        // The rate rises by one point above 56224: 4521.36 + 37416 * 0.24 + 3776 * 0.25 = 14445.2.
        QTest::newRow("craftsman 60000: both brackets") << art << false << false << "" << -1 << 60000.0 << 14445.2;
        QTest::newRow("trader at the minimum") << com << false << false << "" << -1 << 18808.0 << 4611.64;
        QTest::newRow("trader 60000") << com << false << false << "" << -1 << 60000.0
                                      << 4611.64 + 37416 * 0.2448 + 3776 * 0.2548;
        QTest::newRow("negative income") << art << false << false << "" << -1 << -100.0 << 0.0;
        // The exemption comes off before the rate: (23400 - 5446.77) * 0.195 = 3500.87985.
        QTest::newRow("enpam, 35 years") << prof << false << false << "enpam" << 35 << 23400.0 << 3500.87985;
        QTest::newRow("enpam, no age: the lower exemption")
            << prof << false << false << "enpam" << -1 << 23400.0 << 3500.87985;
        // Above 150000 the rate falls to 1% instead of stopping: (150000 - 10059.28) * 0.195 =
        // 27288.4404, plus 50000 * 0.01 = 500.
        QTest::newRow("enpam, 45 years, above the ceiling")
            << prof << false << false << "enpam" << 45 << 200000.0 << 27788.4404;
        QTest::newRow("enpam below the exemption: the minimum")
            << prof << false << false << "enpam" << 35 << 5000.0 << 0.0;
        // The age boundary is inclusive: 40 already gets the exemption of 10059.28, while 35 gets
        // 5446.77.
        QTest::newRow("enpam at 40 uses the adult exemption")
            << prof << false << false << "enpam" << 40 << 23400.0 << (23400 - 10059.28) * 0.195;
        // Other cover halves the 19.5% rate. The padded capitals check that the engine itself
        // normalises the fund id, without relying on the profile having done so.
        QTest::newRow("enpam with other cover: reduced rate")
            << prof << true << false << " ENPAM " << 35 << 23400.0 << (23400 - 5446.77) * 0.0975;
        // A fund the configuration does not hold, or no id at all, yields zero rather than an
        // error.
        QTest::newRow("unknown fund") << prof << false << false << "inarcassa" << 35 << 23400.0 << 0.0;
        QTest::newRow("no fund id") << prof << false << false << "" << 35 << 23400.0 << 0.0;
    }
    void contributions()
    {
        QFETCH(CassaInps, cassa);
        QFETCH(bool, altraTutela);
        QFETCH(bool, riduzione35);
        QFETCH(QString, fondo);
        QFETCH(int, eta);
        QFETCH(double, reddito);
        QFETCH(double, expected);
        ProfiloCalcolo p = profilo(cassa);
        p.altraTutela = altraTutela;
        p.riduzione35 = riduzione35;
        // The empty string and -1 only mark absence in the table. The optional fields are left
        // unset, so the engine sees a missing value and not an empty id or a negative age.
        if (!fondo.isEmpty())
            p.cassaProfessionaleId = fondo;
        if (eta >= 0)
            p.eta = eta;
        COMPARE_EUR(TaxEngine::contributiInps(p, RatesConfig{}, reddito), expected);
        // The static function and the engine's own _calcInps() must agree on every row; a change
        // to one path alone shows up here.
        COMPARE_EUR(TaxEngine(RatesConfig{})._calcInps(p, reddito), expected);
    }

    void craftsmanFlatRateYear()
    {
        // 40000 * 0.67 = 26800, the income of the craftsman row above, so contributions must again
        // be 6439.44. Tax is then 15% of 20360.56.
        const EsitoFiscale e = TaxEngine(RatesConfig{}).calcola(profilo(CassaInps::artigiani, 0.67), 40000);
        COMPARE_EUR(e.redditoLordo, 26800.0);
        COMPARE_EUR(e.contributi, 6439.44);
        COMPARE_EUR(e.imponibile, 20360.56);
        COMPARE_EUR(e.imposta, 3054.084);
    }

    void fundMinimumAndChosenRate()
    {
        RatesConfig r;
        // Entry 0 has to be the enpam fund for the checks below to hold. Only this local
        // configuration changes; the RatesConfig{} used further down is a fresh one.
        r.casseProfessionali[0].second.minimo = 300;
        ProfiloCalcolo p = profilo(CassaInps::cassaProfessionale);
        p.cassaProfessionaleId = QStringLiteral("enpam");
        p.eta = 35;
        COMPARE_EUR(TaxEngine::contributiInps(p, r, 5000), 300.0); // below the exemption
        // (6000 - 5446.77) * 0.195 = 107.88, which the minimum of 300 overrides.
        COMPARE_EUR(TaxEngine::contributiInps(p, r, 6000), 300.0); // formula gives less
        p.aliquotaCassaId = QStringLiteral("ridotta");
        // The chosen rate of 2% replaces 19.5%. It gives 359.0646, above the 300 minimum, so the
        // result really shows the rate and not the floor.
        COMPARE_EUR(TaxEngine::contributiInps(p, r, 23400), (23400 - 5446.77) * 0.02);
        // A taxable income of nil with a fixed contribution above it.
        ProfiloCalcolo art = profilo(CassaInps::artigiani, 0.1);
        // Income is 1000 * 0.1 = 100, less than the fixed 4521.36. Taxable income stops at zero,
        // so no tax arises, but the net may go negative: -3521.36.
        const EsitoFiscale e = TaxEngine(RatesConfig{}).calcola(art, 1000);
        COMPARE_EUR(e.contributi, 4521.36);
        QCOMPARE(e.imponibile, 0.0);
        QCOMPARE(e.imposta, 0.0);
        COMPARE_EUR(e.netto, 1000 - 4521.36);
    }

    void fixedYearlyContribution_data()
    {
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<bool>("riduzione35");
        QTest::addColumn<double>("expected");
        QTest::newRow("craftsman") << CassaInps::artigiani << false << 4521.36;
        // 4611.64 * 0.65 = 2997.566. Schemes without a fixed part return zero whatever the
        // reduction flag says.
        QTest::newRow("trader with the reduction") << CassaInps::commercianti << true << 2997.566;
        QTest::newRow("separate scheme") << CassaInps::gestioneSeparata << true << 0.0;
        QTest::newRow("professional fund") << CassaInps::cassaProfessionale << false << 0.0;
    }
    void fixedYearlyContribution()
    {
        QFETCH(CassaInps, cassa);
        QFETCH(bool, riduzione35);
        QFETCH(double, expected);
        ProfiloCalcolo p = profilo(cassa);
        p.riduzione35 = riduzione35;
        COMPARE_EUR(TaxEngine::fissoAnnuo(p, RatesConfig::defaults()), expected);
    }

    void irpefBrackets_data()
    {
        QTest::addColumn<double>("reddito");
        QTest::addColumn<double>("expected");
        QTest::newRow("first bracket end") << 28000.0 << 6440.0;
        // Each rate applies only to its own slice: 28000 * 0.23 = 6440, then 22000 * 0.35 = 7700,
        // together 14140. Above 50000 the rate is 43%, so 60000 adds 4300.
        QTest::newRow("second bracket end") << 50000.0 << 14140.0;
        QTest::newRow("third bracket") << 60000.0 << 18440.0;
        QTest::newRow("other income 30000") << 30000.0 << 7140.0;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("negative") << -5000.0 << 0.0;
    }
    void irpefBrackets()
    {
        QFETCH(double, reddito);
        QFETCH(double, expected);
        COMPARE_EUR(OrdinarioEngine::irpefScaglioni(reddito), expected);
    }

    void ordinaryYear_data()
    {
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<double>("altriRedditi");
        QTest::addColumn<double>("ricavi");
        QTest::addColumn<double>("costi");
        // profit, contributions, taxable, irpef, surcharges, total, net, effective rate
        QTest::addColumn<QList<double>>("expected");
        const auto sep = CassaInps::gestioneSeparata;
        // Contributions are 50000 * 0.2607 = 13035. On the taxable 36965, irpef is 6440 + 8965 *
        // 0.35 = 9577.75 and surcharges are 2.5%, or 924.125. Net starts from profit, while the
        // effective rate divides by revenue.
        QTest::newRow("separate scheme, no other income")
            << sep << 0.0 << 60000.0 << 10000.0
            << QList<double>{50000, 13035, 36965, 9577.75, 924.125, 23536.875, 26463.125, 0.39228125};
        // Irpef is the extra tax caused by the activity: tax on 66965 (21434.95) less tax on 30000
        // (7140) = 14294.95. Contributions and surcharges ignore the other income.
        QTest::newRow("on top of other income 30000")
            << sep << 30000.0 << 60000.0 << 10000.0
            << QList<double>{50000, 13035, 36965, 14294.95, 924.125, 28254.075, 21745.925, 28254.075 / 60000};
        QTest::newRow("negative other income counts as none")
            << sep << -5000.0 << 60000.0 << 10000.0
            << QList<double>{50000, 13035, 36965, 9577.75, 924.125, 23536.875, 26463.125, 0.39228125};
        // A loss owes nothing, and its net is the loss itself.
        QTest::newRow("a loss") << sep << 0.0 << 10000.0 << 15000.0 << QList<double>{-5000, 0, 0, 0, 0, 0, -5000, 0};
        QTest::newRow("a loss for a craftsman: no fixed part")
            << CassaInps::artigiani << 0.0 << 10000.0 << 15000.0 << QList<double>{-5000, 0, 0, 0, 0, 0, -5000, 0};
        QTest::newRow("nothing at all") << sep << 0.0 << 0.0 << 0.0 << QList<double>(8, 0.0);
    }
    void ordinaryYear()
    {
        QFETCH(CassaInps, cassa);
        QFETCH(double, altriRedditi);
        QFETCH(double, ricavi);
        QFETCH(double, costi);
        QFETCH(QList<double>, expected);
        ProfiloCalcolo p = profilo(cassa);
        p.altriRedditi = altriRedditi;
        const EsitoOrdinario e = OrdinarioEngine::calcola(p, RatesConfig::defaults(), ricavi, costi);
        COMPARE_EUR(e.utile, expected[0]);
        COMPARE_EUR(e.contributi, expected[1]);
        COMPARE_EUR(e.imponibile, expected[2]);
        COMPARE_EUR(e.irpef, expected[3]);
        COMPARE_EUR(e.addizionali, expected[4]);
        COMPARE_EUR(e.totale, expected[5]);
        COMPARE_EUR(e.netto, expected[6]);
        COMPARE_EUR(e.aliquotaEffettiva, expected[7]);
    }

    void companyYear_data()
    {
        QTest::addColumn<double>("ricavi");
        QTest::addColumn<double>("costi");
        // profit, ires, irap, total, net, effective rate
        QTest::addColumn<QList<double>>("expected");
        // Both taxes are taken on the profit of 50000: 24% is 12000 and 3.9% is 1950. The rate is
        // 13950 / 200000 = 0.06975.
        QTest::newRow("profit") << 200000.0 << 150000.0 << QList<double>{50000, 12000, 1950, 13950, 36050, 0.06975};
        QTest::newRow("a loss") << 100000.0 << 120000.0 << QList<double>{-20000, 0, 0, 0, -20000, 0};
        QTest::newRow("nothing at all") << 0.0 << 0.0 << QList<double>(6, 0.0);
        // Revenue is the divisor of the effective rate, so this row and the one before need it to
        // be zero without a division.
        QTest::newRow("costs without revenue") << 0.0 << 500.0 << QList<double>{-500, 0, 0, 0, -500, 0};
    }
    void companyYear()
    {
        QFETCH(double, ricavi);
        QFETCH(double, costi);
        QFETCH(QList<double>, expected);
        const EsitoSocieta e = SocietaEngine::calcola(ricavi, costi);
        QCOMPARE(e.ricavi, ricavi);
        QCOMPARE(e.costi, costi);
        COMPARE_EUR(e.utile, expected[0]);
        COMPARE_EUR(e.ires, expected[1]);
        COMPARE_EUR(e.irap, expected[2]);
        COMPARE_EUR(e.totale, expected[3]);
        COMPARE_EUR(e.netto, expected[4]);
        COMPARE_EUR(e.aliquotaEffettiva, expected[5]);
    }
};

VT_TEST(TaxEngineTest)
#include "tst_tax_engine.moc"
