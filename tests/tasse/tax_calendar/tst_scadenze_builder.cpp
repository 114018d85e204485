// The year's tax calendar per regime, pension scheme and configured days, the
// rows of the VAT periods and the tax-code hint of every title the builders make.
#include "calendario_test.h"

#include "services/tasse/scadenze_builder.h"
#include "test_registry.h"

#include <QTest>

namespace {

// One table row's arguments for ScadenzeBuilder::build, kept together so that they travel as a
// single column. The scheme is held apart from the profile because the builder takes both, and a
// case may have a scheme without any profile.
struct CasoForfettario {
    std::optional<ProfiloCalcolo> calcolo;
    CassaInps cassa = CassaInps::gestioneSeparata;
    RatesConfig rates;
    std::optional<EsitoFiscale> esito;
};

// Here the result is not optional, unlike in the flat-rate case: a result full of zeros plays the
// part of "nothing to estimate".
struct CasoOrdinario {
    std::optional<ProfiloCalcolo> calcolo;
    CassaInps cassa = CassaInps::gestioneSeparata;
    RatesConfig rates;
    EsitoOrdinario esito;
};

struct CasoSocieta {
    EsitoSocieta esito;
    RatesConfig rates;
};

} // namespace

// Qt Test carries table values in a QVariant, which needs these declarations before the first
// addColumn or QFETCH of the types. The macro specialises a Qt template and must stand at global
// scope, hence the anonymous namespace is closed here and reopened afterwards.
Q_DECLARE_METATYPE(CasoForfettario)
Q_DECLARE_METATYPE(CasoOrdinario)
Q_DECLARE_METATYPE(CasoSocieta)

namespace {

const QString kBuilderMinimale = QStringLiteral("contributo minimale, non dipende dagli incassi");
const QString kBuilderPrecedente = QStringLiteral("saldo del contributo minimale dell'anno precedente");
const QString kBuilderDichiara =
    QStringLiteral("dichiara il reddito alla cassa: senza, il contributo non viene calcolato");
// The full name with its bracketed part. Some rows show it whole and others only the part before
// the bracket, so the expected texts below spell out the short form separately.
const QString kBuilderEnpam = QStringLiteral("ENPAM — Quota B (medici e odontoiatri)");

// Profile with only the fields that the calendar tests vary. By default there is no fund, no age
// and no reduction; an unknown age is a case of its own for the fund's exemption.
ProfiloCalcolo profiloBuilder(CassaInps cassa, std::optional<QString> fondo = std::nullopt,
                              std::optional<int> eta = std::nullopt, bool riduzione35 = false)
{
    ProfiloCalcolo p;
    p.cassaInps = cassa;
    p.cassaProfessionaleId = std::move(fondo);
    p.eta = eta;
    p.riduzione35 = riduzione35;
    return p;
}

// The default income of 20,000 lies above the exemptions that appear in these tests, so a case has
// to pass a smaller one, such as 3,000, to fall under them.
EsitoFiscale esitoBuilder(double contributi, double primo, double secondo, double reddito = 20000)
{
    EsitoFiscale e;
    e.contributi = contributi;
    e.primoAcconto = primo;
    e.secondoAcconto = secondo;
    e.redditoLordo = reddito;
    return e;
}

// The figures are set directly and need not agree with one another, which lets a case have
// contributions without any income tax.
EsitoOrdinario ordinarioBuilder(double utile, double contributi, double irpef, double addizionali)
{
    EsitoOrdinario e;
    e.utile = utile;
    e.contributi = contributi;
    e.irpef = irpef;
    e.addizionali = addizionali;
    return e;
}

// The default rates plus a fund with an exemption, no declaration and no plans.
RatesConfig ratesConForense()
{
    RatesConfig r;
    CassaProfessionale c;
    c.nome = QStringLiteral("Cassa Forense (avvocati)");
    // The two exemptions differ on purpose, so that the amount printed in a row reveals which one
    // was chosen. An income of 3,000 is below both.
    c.franchigiaGiovani = 5000;
    c.franchigiaAdulti = 8000;
    c.etaSoglia = 35;
    c.scadenzaMese = 9;
    c.scadenzaGiorno = 30;
    // The fund is added to the list under its id, and a profile selects it by that id. No
    // declaration is configured, so its calendars have no declaration row.
    r.casseProfessionali << std::pair{QStringLiteral("forense"), c};
    return r;
}

// The five fixed rows of 2026 with instalment q.
QStringList fisseBuilder(const QString &q)
{
    // The first row belongs to the previous year's contribution: it has no amount and its own
    // description, so q is not applied to it. The last one falls in February of the following
    // year, which makes five rows for four instalments of 2026. The May date is the 18th because
    // 16 May 2026 is a Saturday.
    return {QStringLiteral("16/02/2026 | inpsFissa | INPS fissa — 4ª rata 2025 | %1 | - | A").arg(kBuilderPrecedente),
            QStringLiteral("18/05/2026 | inpsFissa | INPS fissa — 1ª rata | %1 | %2").arg(kBuilderMinimale, q),
            QStringLiteral("20/08/2026 | inpsFissa | INPS fissa — 2ª rata | %1 | %2").arg(kBuilderMinimale, q),
            QStringLiteral("16/11/2026 | inpsFissa | INPS fissa — 3ª rata | %1 | %2").arg(kBuilderMinimale, q),
            QStringLiteral("16/02/2027 | inpsFissa | INPS fissa — 4ª rata | %1 | %2").arg(kBuilderMinimale, q)};
}

// Nothing is derived here: the amount to pay is given apart from debit and credit, so each case
// must supply figures that fit together. creditoResiduo is the credit left over after the period,
// not the period's own input VAT, which is ivaCredito.
PeriodoIva periodoBuilder(const QString &etichetta, QDate scadenza, double debito, double credito, double daVersare,
                          double creditoResiduo = 0)
{
    PeriodoIva p;
    p.etichetta = etichetta;
    p.scadenza = scadenza;
    p.ivaDebito = debito;
    p.ivaCredito = credito;
    p.daVersare = daVersare;
    p.credito = creditoResiduo;
    return p;
}

} // namespace

// Builds calendars for 2026 from hand-made results and compares each row as one line of text:
// date, type, title, description, amount and, where there are any, the split between tax and INPS
// and the flags. Comparing whole lists checks the order and the absence of extra rows too. Later
// tests call the builder's smaller helpers directly, where an edge case would be hard to reach
// through a full calendar.
class ScadenzeBuilderTest : public QObject {
    Q_OBJECT

private slots:
    void forfettario_data()
    {
        QTest::addColumn<CasoForfettario>("caso");
        QTest::addColumn<QStringList>("righe");

        // The part common to the cases with the default days; each case appends its description,
        // amount and flags. The closing S is on the first of the two tax rows only, the one that
        // shows just the first advance.
        const QString saldo = QStringLiteral("20/07/2026 | imposta | Saldo 2025 + 1° acconto 2026 | ");
        const QString secondo = QStringLiteral("30/11/2026 | imposta | 2° acconto | ");

        // Half of the 3,000 of contributions is 1,500, added to each advance: 800 + 1,500 = 2,300
        // and 1,200 + 1,500 = 2,700.
        QTest::newRow("separate management: half of the contributions on each income-tax row")
            << CasoForfettario{profiloBuilder(CassaInps::gestioneSeparata),
                               CassaInps::gestioneSeparata,
                               {},
                               esitoBuilder(3000, 800, 1200)}
            << QStringList{saldo + "imposta sostitutiva + INPS (stima) | 2300.00 | imposta=800.00 inps=1500.00 | S",
                           secondo + "imposta sostitutiva + INPS (stima) | 2700.00 | imposta=1200.00 inps=1500.00"};

        // Without a result the dates are still listed, but the amount is "-" and the description
        // does not mention INPS, since no share was computed.
        QTest::newRow("no result: two rows without amount")
            << CasoForfettario{std::nullopt, CassaInps::gestioneSeparata, {}, std::nullopt}
            << QStringList{saldo + "imposta sostitutiva | - | S", secondo + "imposta sostitutiva | -"};

        QStringList artigiani = fisseBuilder("1130.34");
        // The insertions keep the list in date order: 20 July goes after 18 May, then 30 November
        // after 16 November. The second index, 5, already counts the row inserted by the first, so
        // the two lines cannot be swapped.
        artigiani.insert(2, saldo + "imposta sostitutiva | - | S");
        artigiani.insert(5, secondo + "imposta sostitutiva | -");
        // The fixed instalments depend on the scheme and the rates, not on income. They must
        // therefore have their amounts even when both the profile and the result are missing.
        QTest::newRow("artisans without a result or a profile still carry the fixed instalments")
            << CasoForfettario{std::nullopt, CassaInps::artigiani, {}, std::nullopt} << artigiani;

        // F = 4611.64 × 0.65 = 2997.566; V = 5000 − F; H = V / 2.
        QStringList commercianti = fisseBuilder("749.39");
        // V is 2,002.434 and H is 1,001.217, so the rows come to 400 + 1,001.217 = 1,401.22 and
        // 600 + 1,001.217 = 1,601.22 once rounded. The fixed part is already in the four
        // instalments of 2,997.566 / 4 = 749.39 and must not be counted twice.
        commercianti.insert(2,
                            saldo + "imposta sostitutiva + INPS (stima) | 1401.22 | imposta=400.00 inps=1001.22 | S");
        commercianti.insert(5, secondo + "imposta sostitutiva + INPS (stima) | 1601.22 | imposta=600.00 inps=1001.22");
        QTest::newRow("traders with the 35% reduction: the share above the fixed part")
            << CasoForfettario{profiloBuilder(CassaInps::commercianti, std::nullopt, std::nullopt, true),
                               CassaInps::commercianti,
                               {},
                               esitoBuilder(5000, 400, 600)}
            << commercianti;

        // The id is given with blanks and in capitals and must still find the built-in fund. The
        // 2,000 of contributions goes whole into the fund's own row, and the tax rows show
        // "inps=-" since nothing is paid to INPS.
        QTest::newRow("built-in fund: contribution and declaration, no INPS share")
            << CasoForfettario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral(" ENPAM ")),
                               CassaInps::cassaProfessionale,
                               {},
                               esitoBuilder(2000, 400, 600)}
            << QStringList{saldo + "imposta sostitutiva | 400.00 | imposta=400.00 inps=- | S",
                           "31/07/2026 | inpsVariabile | Modello D — ENPAM — Quota B | " + kBuilderDichiara +
                               " | - | P",
                           "02/11/2026 | inpsVariabile | Contributi " + kBuilderEnpam +
                               " | stima sul reddito dell'anno, rateizzabile in 4 modi | 2000.00",
                           secondo + "imposta sostitutiva | 600.00 | imposta=600.00 inps=-"};

        // The fund's two dates do not depend on the result, so both rows stay. Only the estimate
        // disappears, and the description says what is needed to obtain it.
        QTest::newRow("built-in fund without a result")
            << CasoForfettario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("enpam")),
                               CassaInps::cassaProfessionale,
                               {},
                               std::nullopt}
            << QStringList{saldo + "imposta sostitutiva | - | S",
                           "31/07/2026 | inpsVariabile | Modello D — ENPAM — Quota B | " + kBuilderDichiara +
                               " | - | P",
                           "02/11/2026 | inpsVariabile | Contributi " + kBuilderEnpam +
                               " | Serve il fatturato dell'anno per la stima | -",
                           secondo + "imposta sostitutiva | -"};

        // The result does hold 2,000 of contributions, but with an unrecognised fund they are not
        // shown: neither the due day nor the rules of the fund are known, so the row asks for a
        // choice instead of giving a figure.
        QTest::newRow("unknown fund id: one reminder to choose the fund, no declaration")
            << CasoForfettario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("xyz")),
                               CassaInps::cassaProfessionale,
                               {},
                               esitoBuilder(2000, 400, 600)}
            << QStringList{saldo + "imposta sostitutiva | 400.00 | imposta=400.00 inps=- | S",
                           "02/11/2026 | inpsVariabile | Contributi cassa professionale | Scegli la tua cassa nel "
                           "Profilo per avere la stima | -",
                           secondo + "imposta sostitutiva | 600.00 | imposta=600.00 inps=-"};

        // The amount is 0.00 and not "-": under the exemption it is known that nothing more is
        // due, which differs from an estimate that could not be made.
        const QString franchigia = QStringLiteral("30/09/2026 | inpsVariabile | Contributi Cassa Forense | sotto la "
                                                  "franchigia di %1 già coperta dal contributo fisso di iscrizione | "
                                                  "0.00 | P");
        // An income of 3,000 is under 5,000. With no age in the profile the lower of the two
        // exemptions is the one named.
        QTest::newRow("under the exemption, age unknown: the smaller exemption")
            << CasoForfettario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("forense")),
                               CassaInps::cassaProfessionale, ratesConForense(), esitoBuilder(0, 100, 150, 3000)}
            << QStringList{saldo + "imposta sostitutiva | 100.00 | imposta=100.00 inps=- | S",
                           franchigia.arg("5.000,00 €"),
                           secondo + "imposta sostitutiva | 150.00 | imposta=150.00 inps=-"};
        // At 45 the age is past the threshold of 35, so the text names 8,000 although the income
        // of 3,000 is also below the other exemption.
        QTest::newRow("under the exemption, past the age threshold: the adults' exemption")
            << CasoForfettario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("forense"), 45),
                               CassaInps::cassaProfessionale, ratesConForense(), esitoBuilder(0, 100, 150, 3000)}
            << QStringList{saldo + "imposta sostitutiva | 100.00 | imposta=100.00 inps=- | S",
                           franchigia.arg("8.000,00 €"),
                           secondo + "imposta sostitutiva | 150.00 | imposta=150.00 inps=-"};

        // 19 July moves to Monday the 20th, which gives the same first row as the default days. 8
        // December 2026 is a Tuesday, so it is the holiday alone that moves the second row to the
        // 9th.
        RatesConfig domenica;
        domenica.saldoGiorno = 19; // Sunday 19 July 2026
        domenica.acconto2Mese = 12;
        domenica.acconto2Giorno = 8; // Immaculate Conception
        QTest::newRow("configured days on a Sunday and on a fixed holiday move to the next working day")
            << CasoForfettario{std::nullopt, CassaInps::gestioneSeparata, domenica, std::nullopt}
            << QStringList{saldo + "imposta sostitutiva | - | S",
                           "09/12/2026 | imposta | 2° acconto | imposta sostitutiva | -"};

        RatesConfig trentuno;
        // 31 November becomes 1 December, a working Tuesday, so no further shift follows. The date
        // must not be clamped to 30 November or come out invalid.
        trentuno.acconto2Giorno = 31; // 31 November
        QTest::newRow("a configured 31 in a 30-day month rolls into the next month")
            << CasoForfettario{std::nullopt, CassaInps::gestioneSeparata, trentuno, std::nullopt}
            << QStringList{saldo + "imposta sostitutiva | - | S",
                           "01/12/2026 | imposta | 2° acconto | imposta sostitutiva | -"};
    }
    void forfettario()
    {
        QFETCH(CasoForfettario, caso);
        QFETCH(QStringList, righe);
        // The flat-rate builder takes the rates before the result; buildOrdinario takes them in
        // the opposite order.
        const auto calendario = ScadenzeBuilder::build(2026, caso.calcolo, caso.cassa, caso.rates, caso.esito);
        QCOMPARE(calendario_test::riassunti(calendario), righe);
    }

    void ordinario_data()
    {
        QTest::addColumn<CasoOrdinario>("caso");
        QTest::addColumn<QStringList>("righe");

        const QString saldo = QStringLiteral("20/07/2026 | imposta | Saldo 2025 + 1° acconto IRPEF 2026 | ");
        const QString secondo = QStringLiteral("30/11/2026 | imposta | 2° acconto IRPEF | ");

        // Income tax and surcharges make 8,500, split into 3,400 and 5,100. Half of the 10,000 of
        // contributions, 5,000, is added to each: 8,400 and 10,100. Unlike the contributions, the
        // tax is not divided equally.
        QTest::newRow("separate management: 40% and 60% of IRPEF and surcharges plus half the contributions")
            << CasoOrdinario{profiloBuilder(CassaInps::gestioneSeparata),
                             CassaInps::gestioneSeparata,
                             {},
                             ordinarioBuilder(50000, 10000, 8000, 500)}
            << QStringList{saldo + "IRPEF e addizionali + INPS (stima) | 8400.00 | imposta=3400.00 inps=5000.00 | S",
                           secondo + "IRPEF e addizionali + INPS (stima) | 10100.00 | imposta=5100.00 inps=5000.00"};

        // A result of zeros gives "-" and not 0.00, and the description leaves out the INPS part,
        // as in the flat-rate case without a result.
        QTest::newRow("no IRPEF and no contributions: no amount")
            << CasoOrdinario{profiloBuilder(CassaInps::gestioneSeparata),
                             CassaInps::gestioneSeparata,
                             {},
                             ordinarioBuilder(0, 0, 0, 0)}
            << QStringList{saldo + "IRPEF e addizionali | - | S", secondo + "IRPEF e addizionali | -"};

        // The tax part alone is missing: it shows as "imposta=-" while the row still has an
        // amount, 1,000 / 2 = 500.
        QTest::newRow("no IRPEF but contributions: only the INPS share")
            << CasoOrdinario{profiloBuilder(CassaInps::gestioneSeparata),
                             CassaInps::gestioneSeparata,
                             {},
                             ordinarioBuilder(5000, 1000, 0, 0)}
            << QStringList{saldo + "IRPEF e addizionali + INPS (stima) | 500.00 | imposta=- inps=500.00 | S",
                           secondo + "IRPEF e addizionali + INPS (stima) | 500.00 | imposta=- inps=500.00"};

        // F = 4521.36; H = (6000 − F) / 2.
        QStringList artigiani = fisseBuilder("1130.34");
        // F is four instalments of 1,130.34, which leaves H = 739.32. The tax of 1,000 splits into
        // 400 and 600, giving 1,139.32 and 1,339.32. The positions 2 and 5 keep the rows in date
        // order, the second counting the first insertion.
        artigiani.insert(2, saldo + "IRPEF e addizionali + INPS (stima) | 1139.32 | imposta=400.00 inps=739.32 | S");
        artigiani.insert(5, secondo + "IRPEF e addizionali + INPS (stima) | 1339.32 | imposta=600.00 inps=739.32");
        QTest::newRow("artisans: the fixed instalments of the flat-rate table")
            << CasoOrdinario{profiloBuilder(CassaInps::artigiani),
                             CassaInps::artigiani,
                             {},
                             ordinarioBuilder(30000, 6000, 1000, 0)}
            << artigiani;

        // The 3,000 for the fund stays in one row and is not halved between the advances, which
        // contain only 40% and 60% of the 2,000 of tax.
        QTest::newRow("built-in fund with contributions")
            << CasoOrdinario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("enpam"), 50),
                             CassaInps::cassaProfessionale,
                             {},
                             ordinarioBuilder(30000, 3000, 2000, 0)}
            << QStringList{saldo + "IRPEF e addizionali | 800.00 | imposta=800.00 inps=- | S",
                           "31/07/2026 | inpsVariabile | Modello D — ENPAM — Quota B | " + kBuilderDichiara +
                               " | - | P",
                           "02/11/2026 | inpsVariabile | Contributi " + kBuilderEnpam +
                               " | stima sul reddito dell'anno, rateizzabile in 4 modi | 3000.00",
                           secondo + "IRPEF e addizionali | 1200.00 | imposta=1200.00 inps=-"};

        // At 50 the adults' exemption of 10,059.28 applies and the profit of 4,000 is below it.
        // The fund's row then shows a definite 0.00, while the tax rows, with nothing to estimate,
        // show "-".
        QTest::newRow("built-in fund under the adults' exemption")
            << CasoOrdinario{profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("enpam"), 50),
                             CassaInps::cassaProfessionale,
                             {},
                             ordinarioBuilder(4000, 0, 0, 0)}
            << QStringList{saldo + "IRPEF e addizionali | - | S",
                           "31/07/2026 | inpsVariabile | Modello D — ENPAM — Quota B | " + kBuilderDichiara +
                               " | - | P",
                           "02/11/2026 | inpsVariabile | Contributi ENPAM — Quota B | sotto la franchigia di "
                           "10.059,28 € già coperta dal contributo fisso di iscrizione | 0.00 | P",
                           secondo + "IRPEF e addizionali | -"};
    }
    void ordinario()
    {
        QFETCH(CasoOrdinario, caso);
        QFETCH(QStringList, righe);
        // Result first, then rates: the reverse of ScadenzeBuilder::build. A new case has to be
        // passed on in this order.
        const auto calendario = ScadenzeBuilder::buildOrdinario(2026, caso.calcolo, caso.cassa, caso.esito, caso.rates);
        QCOMPARE(calendario_test::riassunti(calendario), righe);
    }

    // In the profitable case IRES and IRAP together make 14,400 + 2,340 = 16,740, so the two rows
    // show 40%, 6,696, and 60%, 10,044. Company calendars have no INPS share, so the rows carry no
    // split after the amount.
    void societa_data()
    {
        QTest::addColumn<CasoSocieta>("caso");
        QTest::addColumn<QStringList>("righe");

        const QString saldo = QStringLiteral("20/07/2026 | imposta | Saldo 2025 + 1° acconto IRES/IRAP 2026 | ");
        const QString secondo = QStringLiteral("30/11/2026 | imposta | 2° acconto IRES/IRAP | ");
        // These two texts already include the missing amount, "-", so that a case only adds its
        // flags. They keep apart two situations without a figure: nothing is known yet, or it is
        // known that nothing is due.
        const QString senzaDati = QStringLiteral("Serve il bilancio dell'anno, o le fatture, per la stima | -");
        const QString perdita = QStringLiteral("Nessun acconto dovuto: l'anno chiude in perdita | -");

        QTest::newRow("no data: no amount, not reminders")
            << CasoSocieta{SocietaEngine::calcola(0, 0), {}}
            << QStringList{saldo + senzaDati + " | S", secondo + senzaDati};
        // Costs of 5,000 against revenue of 1,000 give a loss. Both rows then carry the P of a
        // reminder, which the rows without data do not have.
        QTest::newRow("a loss: reminders without amount")
            << CasoSocieta{SocietaEngine::calcola(1000, 5000), {}}
            << QStringList{saldo + perdita + " | PS", secondo + perdita + " | P"};
        // IRES 14,400 + IRAP 2,340 on a profit of 60,000.
        QTest::newRow("a profit: 40% and 60% of IRES and IRAP")
            << CasoSocieta{SocietaEngine::calcola(100000, 40000), {}}
            << QStringList{saldo + "IRES 24% e IRAP (stima) | 6696.00 | S", secondo + "IRES e IRAP (stima) | 10044.00"};
        // Only the first date is changed. The second advance must stay on its default day, 30
        // November, and the amounts must not move with the date.
        RatesConfig giugno;
        giugno.saldoMese = 6;
        giugno.saldoGiorno = 30;
        QTest::newRow("the days of the rates passed in, not the built-in ones")
            << CasoSocieta{SocietaEngine::calcola(100000, 40000), giugno}
            << QStringList{"30/06/2026 | imposta | Saldo 2025 + 1° acconto IRES/IRAP 2026 | IRES 24% e IRAP (stima) "
                           "| 6696.00 | S",
                           secondo + "IRES e IRAP (stima) | 10044.00"};
    }
    void societa()
    {
        QFETCH(CasoSocieta, caso);
        QFETCH(QStringList, righe);
        QCOMPARE(calendario_test::riassunti(ScadenzeBuilder::buildSocieta(2026, caso.esito, caso.rates)), righe);
    }

    // The first row of every regime shows only this year's first advance and says so.
    void primaRigaAvverte()
    {
        const QString avviso =
            QStringLiteral("Importo stimato: solo il 1° acconto 2026; il saldo 2025 non è compreso.");
        // One calendar per builder, each with a result behind it. The artisans' one is useful
        // because its first row by date, the fourth instalment of 2025, also concerns last year
        // and yet must not carry the warning.
        const QList<QList<Scadenza>> calendari{
            ScadenzeBuilder::build(2026, std::nullopt, CassaInps::artigiani, {}, esitoBuilder(3000, 800, 1200)),
            ScadenzeBuilder::buildOrdinario(2026, std::nullopt, CassaInps::gestioneSeparata,
                                            ordinarioBuilder(1, 1, 1, 1), {}),
            ScadenzeBuilder::buildSocieta(2026, SocietaEngine::calcola(10, 1), {})};
        for (const auto &calendario : calendari) {
            // Without this count a calendar whose title had changed, and whose flag had been lost,
            // would pass the row checks below: both sides of the comparison would simply be false.
            int conAvviso = 0;
            for (const Scadenza &s : calendario) {
                // The check works in both directions: a row with this title must have the flag,
                // and a row with the flag must have this title. The prefix is common to the three
                // regimes, whose titles differ only after it.
                QCOMPARE(s.soloPrimoAcconto, s.titolo.startsWith(QStringLiteral("Saldo 2025 + 1° acconto")));
                QCOMPARE(s.avvertenza, s.soloPrimoAcconto ? avviso : QString());
                conAvviso += s.soloPrimoAcconto ? 1 : 0;
            }
            QCOMPARE(conAvviso, 1);
        }
    }

    // Shows the two steps in turn: a day beyond the end of its month first rolls into the next
    // one, then the resulting date moves forward to a working day.
    void giorno_data()
    {
        QTest::addColumn<int>("mese");
        QTest::addColumn<int>("giorno");
        QTest::addColumn<QDate>("atteso");
        QTest::newRow("working day unchanged") << 7 << 20 << QDate(2026, 7, 20);
        QTest::newRow("Saturday to Monday") << 5 << 16 << QDate(2026, 5, 18);
        // 31 October 2026 is a Saturday and 1 November a Sunday as well as a holiday, so the date
        // ends on Monday the 2nd, in another month.
        QTest::newRow("holiday then weekend") << 10 << 31 << QDate(2026, 11, 2);
        // 31 April becomes 1 May, a holiday on a Friday. The weekend follows, so the shift has to
        // be repeated until Monday the 4th; a single check for the holiday would stop on Saturday.
        QTest::newRow("31 in a 30-day month, then shifted") << 4 << 31 << QDate(2026, 5, 4);
        // February 2026 has 28 days, so the two extra days lead to 2 March, a Monday that needs no
        // shift.
        QTest::newRow("30 February is 2 March") << 2 << 30 << QDate(2026, 3, 2);
        // The last day of the year is an ordinary working day here and must not slip into the next
        // year.
        QTest::newRow("31 December on a Thursday") << 12 << 31 << QDate(2026, 12, 31);
    }
    void giorno()
    {
        QFETCH(int, mese);
        QFETCH(int, giorno);
        QFETCH(QDate, atteso);
        const QDateTime d = ScadenzeBuilder::_giorno(2026, mese, giorno);
        QCOMPARE(d, atteso.startOfDay());
        // Comparing two QDateTime values compares instants, so a date in UTC or with a fixed
        // offset could pass the line above. The time specification is therefore checked on its
        // own.
        QCOMPARE(d.timeSpec(), Qt::LocalTime);
    }

    // With no plans the text speaks of instalments in general, a single plan is quoted by name,
    // and from two on only their number is given.
    void contributoCassa_data()
    {
        QTest::addColumn<QStringList>("piani");
        QTest::addColumn<double>("contributi");
        QTest::addColumn<QString>("descrizione");
        QTest::newRow("no plans") << QStringList{} << 1500.0 << "stima sul reddito dell'anno, di norma rateizzabile";
        QTest::newRow("one plan") << QStringList{"in unica soluzione"} << 1500.0
                                  << "stima sul reddito dell'anno, rateizzabile in unica soluzione";
        QTest::newRow("two plans") << QStringList{"a", "b"} << 1500.0
                                   << "stima sul reddito dell'anno, rateizzabile in 2 modi";
        // The limit is 0.005, so 0.004 counts as no contribution. The fund made in the test has no
        // exemption set, so the row cannot say that the income of 9,000 is covered and asks for
        // the turnover instead.
        QTest::newRow("half a cent is no contribution, no exemption to name")
            << QStringList{} << 0.004 << "Serve il fatturato dell'anno per la stima";
    }
    void contributoCassa()
    {
        QFETCH(QStringList, piani);
        QFETCH(double, contributi);
        QFETCH(QString, descrizione);
        CassaProfessionale c;
        c.nome = QStringLiteral("Cassa Geometri");
        c.rateizzazioni = piani;
        // The fund is passed as an argument and the profile has no fund id, so the row must take
        // name and plans from the argument. Its due day is left at the default, which falls on 2
        // November after the shift.
        const Scadenza s = ScadenzeBuilder::_rigaContributoCassa(
            2026, contributi, profiloBuilder(CassaInps::cassaProfessionale), c, 9000);
        QCOMPARE(s.titolo, QStringLiteral("Contributi Cassa Geometri"));
        QCOMPARE(s.descrizione, descrizione);
        QCOMPARE(s.importo.has_value(), contributi > 0.005);
        // Even without an amount this row is not a reminder: the contribution may be due and only
        // the estimate is missing.
        QVERIFY(!s.promemoria);
        QCOMPARE(s.data, QDate(2026, 11, 2).startOfDay());
    }

    void siglaEuro()
    {
        // The bracketed ending is cut off together with the blank before it.
        QCOMPARE(ScadenzeBuilder::_soloSigla(kBuilderEnpam), QStringLiteral("ENPAM — Quota B"));
        // A bracket at the very start must not be treated as an ending, or nothing would be left
        // of the name. Only the outer blank is removed.
        QCOMPARE(ScadenzeBuilder::_soloSigla(QStringLiteral("(Cassa) Notariato ")),
                 QStringLiteral("(Cassa) Notariato"));
        QCOMPARE(ScadenzeBuilder::_soloSigla(QStringLiteral(" INARCASSA ")), QStringLiteral("INARCASSA"));
        QCOMPARE(ScadenzeBuilder::_euro(1234.5), QStringLiteral("1.234,50 €"));
        QCOMPARE(ScadenzeBuilder::_euro(1234567.891), QStringLiteral("1.234.567,89 €"));
        // Rounding has to come before the grouping of thousands: 999.999 becomes 1,000.00 and only
        // then needs a separator.
        QCOMPARE(ScadenzeBuilder::_euro(999.999), QStringLiteral("1.000,00 €"));
        QCOMPARE(ScadenzeBuilder::_euro(0.5), QStringLiteral("0,50 €"));
    }

    // An empty expected line means that the period yields no row. Descriptions with amounts in
    // euro pass through calendario_test::nbsp, so that their blanks match those the builder
    // writes; the two without such amounts are compared as they are.
    void righeIva_data()
    {
        QTest::addColumn<PeriodoIva>("periodo");
        QTest::addColumn<QString>("riga");

        QTest::newRow("month to pay") << periodoBuilder("Gennaio 2026", QDate(2026, 2, 16), 1000, 200, 800)
                                      << calendario_test::nbsp(
                                             "16/02/2026 | iva | IVA Gennaio 2026 | debito 1.000,00 € · credito "
                                             "200,00 € | 800.00");
        // The debit of 1,000 less the earlier credit of 300 leaves 700. The 1% on that is 7, and
        // the row's amount includes it: 707. Both parts appear in the description only because
        // they are not zero.
        PeriodoIva maggiorato = periodoBuilder("2° trimestre 2026", QDate(2026, 8, 20), 1000, 0, 700);
        maggiorato.creditoPrecedente = 300;
        maggiorato.interessi = 7;
        QTest::newRow("quarter with earlier credit and the 1% surcharge")
            << maggiorato
            << calendario_test::nbsp("20/08/2026 | iva | IVA 2° trimestre 2026 | debito 1.000,00 € · credito 0,00 € "
                                     "· credito precedente 300,00 € · magg. 1% 7,00 € | 707.00");
        PeriodoIva briciola = periodoBuilder("Marzo 2026", QDate(2026, 4, 16), 100, 0, 100);
        // The value is not exactly zero, so a plain comparison with 0 would add a useless "credito
        // precedente 0,00 €" to the text.
        briciola.creditoPrecedente = 0.004;
        QTest::newRow("an earlier credit below half a cent is not named")
            << briciola
            << calendario_test::nbsp("16/04/2026 | iva | IVA Marzo 2026 | debito 100,00 € · credito 0,00 € | 100.00");
        // The credit exceeds the debit by 150, so nothing is to be paid, yet the row stays, with a
        // definite 0.00. It is the leftover credit that sets this case apart from the empty month
        // below, which is dropped.
        QTest::newRow("in credit: kept with amount 0")
            << periodoBuilder("1° trimestre 2026", QDate(2026, 5, 18), 100, 250, 0, 150)
            << calendario_test::nbsp(
                   "18/05/2026 | iva | IVA 1° trimestre 2026 | debito 100,00 € · credito 250,00 € | 0.00");
        QTest::newRow("nothing to pay and no credit: dropped")
            << periodoBuilder("Febbraio 2026", QDate(2026, 3, 16), 0, 0, 0) << QString();
        // All figures are zero, as in the dropped February, but the annual-balance flag keeps the
        // row. Its amount is "-" because the quarter is settled in the annual return and not on
        // its own.
        PeriodoIva saldo = periodoBuilder("4° trimestre 2026", QDate(2027, 3, 16), 0, 0, 0);
        saldo.saldoAnnuale = true;
        QTest::newRow("4th quarter: always a row, without amount")
            << saldo
            << QStringLiteral("16/03/2027 | iva | IVA 4° trimestre 2026 (saldo annuale) | confluisce nel saldo IVA "
                              "annuale | -");
        // The flag for the previous year turns the same kind of period into a payable row. 1% of
        // 224.40 is 2.244, shown as 2,24, and the total of 226.644 is rounded to 226.64.
        PeriodoIva saldoPrima = periodoBuilder("4° trimestre 2025", QDate(2026, 3, 16), 224.4, 0, 224.4);
        saldoPrima.saldoAnnuale = true;
        saldoPrima.annoPrecedente = true;
        saldoPrima.interessi = 2.244;
        QTest::newRow("last year's 4th quarter: due this year, with its amount and 1%")
            << saldoPrima
            << calendario_test::nbsp("16/03/2026 | iva | IVA 4° trimestre 2025 (saldo annuale) | debito 224,40 € · "
                                     "credito 0,00 € · magg. 1% 2,24 € | 226.64");
        // Debit and credit are zero and do not appear: for an advance the description states the
        // method, and the amount is taken as given. The 880 would match a last payment of 1,000.
        PeriodoIva acconto = periodoBuilder("Acconto IVA 2026", QDate(2026, 12, 28), 0, 0, 880);
        acconto.acconto = true;
        QTest::newRow("December advance")
            << acconto
            << QStringLiteral("28/12/2026 | iva | Acconto IVA 2026 | metodo storico, 88% dell'ultimo versamento "
                              "dell'anno prima (stima) | 880.00");
    }
    void righeIva()
    {
        QFETCH(PeriodoIva, periodo);
        QFETCH(QString, riga);
        const auto s = ScadenzeBuilder::rigaIva(periodo);
        QCOMPARE(s ? calendario_test::riassunto(*s) : QString(), riga);
        // The same period passed twice gives two rows, so equal periods are not merged. A period
        // without a row is skipped and leaves no empty entry.
        QCOMPARE(ScadenzeBuilder::righeIva({periodo, periodo}).size(), s ? 2 : 0);
    }

    // Rows of one date keep the order in which they were made.
    void ordineStabile()
    {
        // The artisans' calendar is used because its second fixed instalment falls on 20 August,
        // the same date as the second-quarter VAT row built next.
        const auto calendario = ScadenzeBuilder::build(2026, std::nullopt, CassaInps::artigiani, {});
        const auto iva =
            ScadenzeBuilder::righeIva({periodoBuilder("2° trimestre 2026", QDate(2026, 8, 20), 500, 0, 500)});
        const auto titoliDel20Agosto = [](const QList<Scadenza> &righe) {
            QStringList out;
            for (const Scadenza &s : righe)
                if (s.data.date() == QDate(2026, 8, 20))
                    out << s.titolo;
            return out;
        };
        const auto dopo = ScadenzeBuilder::ordina(calendario + iva);
        QCOMPARE(titoliDel20Agosto(dopo), (QStringList{"INPS fissa — 2ª rata", "IVA 2° trimestre 2026"}));
        // The same rows joined the other way round must come out the other way round. With only
        // one of the two directions, a sort that breaks ties by title or type could pass by
        // chance.
        const auto prima = ScadenzeBuilder::ordina(iva + calendario);
        QCOMPARE(titoliDel20Agosto(prima), (QStringList{"IVA 2° trimestre 2026", "INPS fissa — 2ª rata"}));
        // Equal neighbours are allowed, because rows of the same date are the point of this test.
        // Starting from 1 also avoids reading before the first element.
        for (qsizetype i = 1; i < dopo.size(); ++i)
            QVERIFY(dopo.at(i - 1).data <= dopo.at(i).data);
    }

    // The hint of every title the builders and the VAT rows make.
    void codiciTributo()
    {
        // Calendars are appended one after the other and not sorted together, so the expected list
        // follows the order of these calls, and within each calendar the order of its dates. A new
        // row or title in a builder has to be added to the list at that place.
        QList<Scadenza> tutte;
        tutte << ScadenzeBuilder::build(2026, std::nullopt, CassaInps::artigiani, {});
        tutte << ScadenzeBuilder::build(2026, profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("enpam")),
                                        CassaInps::cassaProfessionale, {});
        // The unknown fund id is included for its generic title, "Contributi cassa professionale",
        // which the built-in fund does not produce.
        tutte << ScadenzeBuilder::build(2026, profiloBuilder(CassaInps::cassaProfessionale, QStringLiteral("x")),
                                        CassaInps::cassaProfessionale, {});
        // Empty results are enough here and in the next call, since the rows are made even when
        // there is nothing to estimate and only their titles matter.
        tutte << ScadenzeBuilder::buildOrdinario(2026, std::nullopt, CassaInps::gestioneSeparata, {}, {});
        tutte << ScadenzeBuilder::buildSocieta(2026, {}, {});
        PeriodoIva saldo = periodoBuilder("4° trimestre 2026", QDate(2027, 3, 16), 0, 0, 0);
        saldo.saldoAnnuale = true;
        PeriodoIva saldoPrima = periodoBuilder("4° trimestre 2025", QDate(2026, 3, 16), 224.4, 0, 224.4);
        saldoPrima.saldoAnnuale = true;
        saldoPrima.annoPrecedente = true;
        PeriodoIva acconto = periodoBuilder("Acconto IVA 2026", QDate(2026, 12, 28), 0, 0, 880);
        acconto.acconto = true;
        // January and December show that the months share one hint, while the first three quarters
        // have one each. The fourth quarter of either year must give the code of the annual
        // balance, not the next in the quarterly series.
        tutte << ScadenzeBuilder::righeIva({periodoBuilder("Gennaio 2026", QDate(2026, 2, 16), 1, 0, 1),
                                            periodoBuilder("Dicembre 2026", QDate(2027, 1, 18), 1, 0, 1),
                                            periodoBuilder("1° trimestre 2026", QDate(2026, 5, 18), 1, 0, 1),
                                            periodoBuilder("2° trimestre 2026", QDate(2026, 8, 20), 1, 0, 1),
                                            periodoBuilder("3° trimestre 2026", QDate(2026, 11, 16), 1, 0, 1), saldo,
                                            saldoPrima, acconto});
        QStringList visti;
        for (const Scadenza &s : tutte)
            visti << s.titolo + QStringLiteral(" → ") + codiceTributo(s);
        // The titles contain one another: "2° acconto" begins the IRPEF and the IRES/IRAP titles
        // as well, yet each has different codes. A lookup that tested the shorter title first
        // would give the wrong hint for the longer ones. Fund contributions have no tax code and
        // show a dash.
        const QStringList attesi{
            "INPS fissa — 4ª rata 2025 → INPS",
            "INPS fissa — 1ª rata → INPS",
            "Saldo 2025 + 1° acconto 2026 → 1792 / 1790",
            "INPS fissa — 2ª rata → INPS",
            "INPS fissa — 3ª rata → INPS",
            "2° acconto → 1791",
            "INPS fissa — 4ª rata → INPS",
            "Saldo 2025 + 1° acconto 2026 → 1792 / 1790",
            "Modello D — ENPAM — Quota B → —",
            "Contributi ENPAM — Quota B (medici e odontoiatri) → —",
            "2° acconto → 1791",
            "Saldo 2025 + 1° acconto 2026 → 1792 / 1790",
            "Contributi cassa professionale → —",
            "2° acconto → 1791",
            "Saldo 2025 + 1° acconto IRPEF 2026 → 4001 / 4033",
            "2° acconto IRPEF → 4034",
            "Saldo 2025 + 1° acconto IRES/IRAP 2026 → 2001 / 2003 · IRAP 3800",
            "2° acconto IRES/IRAP → 2002 / 3813",
            "IVA Gennaio 2026 → 6001-6012",
            "IVA Dicembre 2026 → 6001-6012",
            "IVA 1° trimestre 2026 → 6031",
            "IVA 2° trimestre 2026 → 6032",
            "IVA 3° trimestre 2026 → 6033",
            "IVA 4° trimestre 2026 (saldo annuale) → 6099",
            "IVA 4° trimestre 2025 (saldo annuale) → 6099",
            "Acconto IVA 2026 → 6013 / 6035",
        };
        QCOMPARE(visti, attesi);
    }

    void giorniMancanti()
    {
        const Scadenza s =
            calendario_test::scadenzaDi(calendario_test::quando(2026, 7, 20), 100, TipoScadenza::imposta);
        // One minute before midnight still counts as one day, although almost no time remains in
        // the day: the distance is between dates, not in units of 24 hours.
        QCOMPARE(s.giorniMancanti(calendario_test::quando(2026, 7, 19, 23, 59)), 1);
        QCOMPARE(s.giorniMancanti(calendario_test::quando(2026, 7, 20, 23, 59)), 0);
        // A deadline is not past on its own day, right up to the last minute. It becomes so on the
        // 21st, when the count turns negative.
        QVERIFY(!s.passata(calendario_test::quando(2026, 7, 20, 23, 59)));
        QCOMPARE(s.giorniMancanti(calendario_test::quando(2026, 7, 21)), -1);
        QVERIFY(s.passata(QDate(2026, 7, 21)));
    }
};

VT_TEST(ScadenzeBuilderTest)
#include "tst_scadenze_builder.moc"
