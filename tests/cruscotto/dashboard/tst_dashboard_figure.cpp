// The dashboard's figures as pure functions: the year fraction and the
// projection (across the spring clock change), the revenue-limit pill, the
// hero's caption and residual, the nearest and latest uncovered deadline,
// the next deadline across the year end, the company and ordinary
// estimates, the prefill rule over rebuilds, the typed-amount reader and its
// input rules, the assistant's context maps, and the tuned rates moving the
// company calendar; the saving advice reaching the year-end amount and last
// year's balance in this year's figures.
#include "arrotondamento.h"
#include "services/cruscotto/dashboard_figure.h"
#include "services/fisco/tax_engine.h"
#include "test_registry.h"

#include <QTest>

#include <cmath>

namespace {

// Local time with no explicit zone, so the clock-change case shifts by an hour only where the
// machine's zone has that change. The default of ten in the morning keeps ordinary cases away from
// midnight.
QDateTime figAlle(int a, int m, int g, int h = 10, int min = 0)
{
    return QDateTime(QDate(a, m, g), QTime(h, min));
}

// The row is stamped at midnight, so a deadline falling today is already earlier than the current
// time; the code under test has to compare dates, not instants. An empty importo stands for a row
// whose amount is not known.
Scadenza figScadenza(const QDate &giorno, std::optional<double> importo, const QString &titolo = QStringLiteral("S"))
{
    Scadenza s;
    s.data = QDateTime(giorno, QTime(0, 0));
    s.titolo = titolo;
    s.importo = importo;
    return s;
}

// Built as paid. A test that needs an unpaid form clears pagato afterwards, as
// heroConF24EAnnoPrecedente does.
F24Pagamento figF24(const QDate &giorno, double totale)
{
    F24Pagamento f;
    f.data = QDateTime(giorno, QTime(0, 0));
    f.totale = totale;
    f.pagato = true;
    return f;
}

// The captions put a no-break space before the euro sign and are compared character by character,
// so an ordinary space in an expected text would fail.
const QString kFigNbsp = QString(QChar(0x00A0));

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and QFETCH reads the
// columns by name and type. The slots share no fixture: each builds its own profile, rates and
// moment, so their order does not matter.
class TestDashboardFigure : public QObject {
    Q_OBJECT

private slots:
    void frazioneAnno_data()
    {
        QTest::addColumn<QDateTime>("adesso");
        QTest::addColumn<double>("frazione");
        QTest::addColumn<double>("proiezioneDi1000");
        // One day out of 365 is about 0.003, which would turn 1000 into 365,000. With the floor
        // the projection is 1000 / 0.08 = 12,500.
        QTest::newRow("1 January is clamped to 0.08") << figAlle(2026, 1, 1, 0, 0) << 0.08 << 12500.0;
        QTest::newRow("31 December of a common year") << figAlle(2026, 12, 31, 23, 30) << 1.0 << 1000.0;
        // 31 December 2028 is day 366, so dividing by a fixed 365 would exceed 1 and project less
        // than what is already in.
        QTest::newRow("31 December of a leap year stays at 1") << figAlle(2028, 12, 31) << 1.0 << 1000.0;
        // 88 calendar days after 1 January, though 30 minutes past midnight
        // are less than 88 x 24 hours once the clocks went forward.
        QTest::newRow("the night after the spring clock change")
            << figAlle(2026, 3, 30, 0, 30) << 89.0 / 365 << 1000 * 365.0 / 89;
    }
    void frazioneAnno()
    {
        QFETCH(QDateTime, adesso);
        QFETCH(double, frazione);
        QFETCH(double, proiezioneDi1000);
        QCOMPARE(DashboardFigure::frazioneAnno(adesso), frazione);
        // The projection divides by the fraction, so in the March row 1000 becomes 1000 x 365 /
        // 89, about 4101. The 89 is the 88 days elapsed plus the current one.
        QCOMPARE(DashboardFigure::proiezione(1000, DashboardFigure::frazioneAnno(adesso)), proiezioneDi1000);
        // QCOMPARE on doubles uses a relative tolerance, so against 0.0 nothing but an exact zero
        // passes.
        QCOMPARE(DashboardFigure::proiezione(0, frazione), 0.0);
    }

    // The rows sit on both sides of two thresholds: 85 % of the limit, which still counts as
    // green, and the limit itself, which still counts as amber. For 85,000 the first one is
    // 72,250.
    void pillola_data()
    {
        QTest::addColumn<double>("ricavi");
        QTest::addColumn<double>("limite");
        QTest::addColumn<bool>("inSospeso");
        QTest::addColumn<QString>("etichetta");
        QTest::addColumn<QString>("colore");
        QTest::newRow("exactly 85 % is green") << 72250.0 << 85000.0 << false << "Tutto sotto controllo"
                                               << "#45d483";
        // Something waiting takes away the claim that all is under control but leaves the colour
        // green, since the colour speaks of the limit alone.
        QTest::newRow("below, with something overdue or to set aside: only the limit")
            << 1000.0 << 85000.0 << true << QStringLiteral("Sotto il limite 85.000\u00A0€") << "#45d483";
        QTest::newRow("near the limit, something waiting: still amber")
            << 80000.0 << 85000.0 << true << QStringLiteral("Vicino al limite 85.000\u00A0€") << "#ffb450";
        QTest::newRow("just above 85 % is amber")
            << 72250.01 << 85000.0 << false << QStringLiteral("Vicino al limite 85.000\u00A0€") << "#ffb450";
        QTest::newRow("exactly at the limit is amber")
            << 85000.0 << 85000.0 << false << QStringLiteral("Vicino al limite 85.000\u00A0€") << "#ffb450";
        QTest::newRow("above the limit is red")
            << 85000.01 << 85000.0 << false << QStringLiteral("Limite 85.000\u00A0€ superato") << "#ff6e6e";
        // 90,000 would be red against 85,000. Against 100,000 it lies between 85,000 and the
        // limit, so amber shows that the threshold follows the limit passed in.
        QTest::newRow("a tuned limit is named")
            << 90000.0 << 100000.0 << false << QStringLiteral("Vicino al limite 100.000\u00A0€") << "#ffb450";
        QTest::newRow("a tuned limit passed")
            << 100001.0 << 100000.0 << false << QStringLiteral("Limite 100.000\u00A0€ superato") << "#ff6e6e";
    }
    void pillola()
    {
        QFETCH(double, ricavi);
        QFETCH(double, limite);
        QFETCH(bool, inSospeso);
        QFETCH(QString, etichetta);
        QFETCH(QString, colore);
        const DashboardFigure::PillolaLimite p = DashboardFigure::pillolaLimite(ricavi, limite, inSospeso);
        QCOMPARE(p.etichetta, etichetta);
        // QColor::name() gives lower-case #rrggbb, so the expected colours must be written in
        // lower case.
        QCOMPARE(p.colore.name(), colore);
    }

    void forfettarioSulleCifre()
    {
        RatesConfig rates;
        rates.limiteRicavi = 100000;
        ProfiloFiscale p;
        // Half of the year gone, 60,000 in: the projection passes the tuned limit.
        const auto f = DashboardFigure::figureForfettario(p, 60000, rates, figAlle(2026, 7, 2));
        QCOMPARE(f.limite, 100000.0);
        // 2 July is day 183, so 60,000 projects to about 119,700 and passes 100,000. The flag
        // looks at the projection, while the pill below looks at the revenue already in, 60 % of
        // the limit, and stays at sotto.
        QVERIFY(f.oltreLimite);
        QCOMPARE(f.pillola.stato, DashboardFigure::StatoLimite::sotto);
        QCOMPARE(f.ricaviAttesi, f.proiezione - 60000);
        QCOMPARE(f.quota, f.percentuale / 100.0);
        // A failed QVERIFY returns from the slot, so this check also protects the dereference that
        // follows. The same pattern guards the optionals in later tests.
        QVERIFY(f.prossima);
        QVERIFY(f.prossima->data.date() >= QDate(2026, 7, 2));
        // No revenue: nothing projected, nothing expected.
        const auto zero = DashboardFigure::figureForfettario(p, 0, rates, figAlle(2026, 7, 2));
        QCOMPARE(zero.proiezione, 0.0);
        QCOMPARE(zero.ricaviAttesi, 0.0);
        // Fixed INPS instalments above the revenue: a fixed share, a full bar.
        p.cassa = CassaInps::artigiani;
        const auto fissa = DashboardFigure::figureForfettario(p, 1000, RatesConfig(), figAlle(2026, 7, 2));
        QVERIFY(fissa.quotaFissa);
        // The amount due is larger than the revenue, yet the share stops at 1 so that the bar
        // cannot overflow.
        QCOMPARE(fissa.quota, 1.0);
    }

    // Every row is read on 20 June 2026. The monthly amount is what is left to set aside over the
    // months to the deadline, in whole euros: 1200 over about 5.35 months gives 224, 1000 gives
    // 187.
    void didascalia_data()
    {
        QTest::addColumn<double>("dovuto");
        QTest::addColumn<double>("ricaviAttesi");
        QTest::addColumn<double>("accantonato");
        QTest::addColumn<QDate>("scadenza");
        QTest::addColumn<QString>("occhiello");
        QTest::addColumn<QString>("testo");
        // Fills each %1 in the expected texts, so the no-break space is written in one place.
        const QString euroSp = kFigNbsp + QStringLiteral("€");
        // With no revenue expected there is nothing to divide by, so the sentence about each 100
        // euros is left out.
        QTest::newRow("revenue 0 starts with the monthly amount")
            << 1200.0 << 0.0 << 0.0 << QDate(2026, 11, 30) << "Metti da parte ad oggi"
            << QStringLiteral("Sono circa 224%1 al mese fino al 30/11/2026.").arg(euroSp);
        // 1000 still to set aside on 1000 expected is exactly 100 per 100, the highest share that
        // can still be advised.
        QTest::newRow("a per-100 share of exactly 100 keeps its sentence")
            << 1000.0 << 1000.0 << 0.0 << QDate(2026, 11, 30) << "Metti da parte ad oggi"
            << QStringLiteral("Di ogni 100%1 che incassi da qui a fine anno, mettine da parte 100,00%1. Sono circa "
                              "187%1 al mese fino al 30/11/2026.")
                   .arg(euroSp);
        // 1000 on 500 would mean setting aside 200 of each 100 received, which nobody can do, so
        // an explanation takes the place of the share.
        QTest::newRow("above 100 the fixed-instalments sentence")
            << 1000.0 << 500.0 << 0.0 << QDate(2026, 11, 30) << "Metti da parte ad oggi"
            << QStringLiteral("Sono circa 187%1 al mese fino al 30/11/2026. È più di quanto prevedi di incassare: "
                              "sono le rate fisse della tua cassa, si versano comunque.")
                   .arg(euroSp);
        // The monthly amount comes from the remainder, not the total: 1000 - 400 = 600, and 600
        // over 5.35 months is about 112.
        QTest::newRow("part set aside")
            << 1000.0 << 0.0 << 400.0 << QDate(2026, 11, 30) << "Ti resta da mettere da parte"
            << QStringLiteral("Sono circa 112%1 al mese fino al 30/11/2026. Su 1.000%1 ne hai già sistemati 400%1.")
                   .arg(euroSp);
        // The remainder stops at zero instead of going to -500, and the caption names the whole
        // 1500 set aside rather than the 1000 due.
        QTest::newRow("everything covered")
            << 1000.0 << 0.0 << 1500.0 << QDate(2026, 11, 30) << "Ti resta da mettere da parte"
            << QStringLiteral("Hai già coperto tutto il dovuto dell'anno: 1.500%1 fra accantonamenti e F24.")
                   .arg(euroSp);
        // The deadline passed three months ago, so the month count would be negative. It is held
        // at one, and the whole 600 is asked for in a single month.
        QTest::newRow("only past uncovered deadlines: one month, the past date")
            << 600.0 << 0.0 << 0.0 << QDate(2026, 3, 16) << "Metti da parte ad oggi"
            << QStringLiteral("Sono circa 600%1 al mese fino al 16/3/2026.").arg(euroSp);
    }
    void didascalia()
    {
        QFETCH(double, dovuto);
        QFETCH(double, ricaviAttesi);
        QFETCH(double, accantonato);
        QFETCH(QDate, scadenza);
        QFETCH(QString, occhiello);
        QFETCH(QString, testo);
        // 20 June to 30 November: 163 days, 5.35 months.
        const QList<Scadenza> scadenze{figScadenza(scadenza, dovuto)};
        const auto h =
            DashboardFigure::figureHero(dovuto, scadenze, ricaviAttesi, 0.3, accantonato, {}, figAlle(2026, 6, 20));
        QCOMPARE(h.occhiello, occhiello);
        QCOMPARE(h.testo, testo);
        // The remainder is never negative, even in the row where 1500 is set aside against 1000.
        QCOMPARE(h.residuo, std::max(0.0, dovuto - accantonato));
        // The progress is the share handed in, unchanged by what has been set aside: it is 0.3 in
        // all the rows, including the fully covered one.
        QCOMPARE(h.progresso, 0.3);
    }

    // The gestione separata has no fixed instalments: its caption says why
    // the amount may pass the expected revenue without naming them.
    void senzaRateFisse()
    {
        const QList<Scadenza> scadenze{figScadenza(QDate(2026, 11, 30), 1000)};
        // 1000 due on 500 expected passes 100 per 100, as in the matching didascalia row. The
        // final false says there are no fixed instalments, and that alone changes the explanation.
        const auto h = DashboardFigure::figureHero(1000, scadenze, 500, 0.3, 0, {}, figAlle(2026, 6, 20), false);
        QVERIFY2(!h.testo.contains(QStringLiteral("rate fisse")), qPrintable(h.testo));
        QVERIFY2(
            h.testo.endsWith(QStringLiteral("È più di quanto prevedi di incassare: saldo e acconti si calcolano su "
                                            "quanto hai già incassato e si versano comunque.")),
            qPrintable(h.testo));
    }

    // Following the advice on what is still to come brings the fund to the
    // year-end amount, not just to today's.
    void consiglioFinoAFineAnno_data()
    {
        QTest::addColumn<double>("dovuto");
        QTest::addColumn<double>("fineAnno");
        QTest::addColumn<double>("ricaviAttesi");
        QTest::addColumn<double>("accantonato");
        QTest::addColumn<double>("per100");
        // (1200 - 500) / 3000 = 23.33 %. Measured against today's 500 the gap would be zero and
        // the advice would ask for nothing.
        QTest::newRow("today's amount set aside: the share of what is to come")
            << 500.0 << 1200.0 << 3000.0 << 500.0 << 23.33;
        QTest::newRow("part set aside: today's gap and what is to come") << 500.0 << 1200.0 << 3000.0 << 400.0 << 26.67;
        // 1200 - 1300 is negative and the share is held at zero. It is still present as a value,
        // since the test requires per100 to be set.
        QTest::newRow("more set aside than the year-end amount: nothing more")
            << 500.0 << 1200.0 << 3000.0 << 1300.0 << 0.0;
        // The -1 is a marker of this table, turned into an empty optional before the call. The gap
        // is then measured on today's amount: (500 - 300) / 1000 = 20 %.
        QTest::newRow("no year-end figure: today's amount") << 500.0 << -1.0 << 1000.0 << 300.0 << 20.0;
    }
    void consiglioFinoAFineAnno()
    {
        QFETCH(double, dovuto);
        QFETCH(double, fineAnno);
        QFETCH(double, ricaviAttesi);
        QFETCH(double, accantonato);
        QFETCH(double, per100);
        const QList<Scadenza> scadenze{figScadenza(QDate(2026, 11, 30), dovuto)};
        const auto h =
            DashboardFigure::figureHero(dovuto, scadenze, ricaviAttesi, 0.23, accantonato, {}, figAlle(2026, 6, 20),
                                        true, fineAnno < 0 ? std::nullopt : std::optional<double>(fineAnno));
        QVERIFY(h.per100);
        QCOMPARE(*h.per100, per100);
    }

    void consiglioForfettarioRaggiungeLaProiezione()
    {
        // 1 July, 20,000 in, every euro due so far set aside: what is still to
        // come must carry its own tax, the year's effective rate.
        ProfiloFiscale p;
        const auto f = DashboardFigure::figureForfettario(p, 20000, RatesConfig(), figAlle(2026, 7, 1));
        // Passing the tax on the revenue already in as the amount set aside closes today's gap, so
        // the advice that remains concerns future revenue alone.
        const auto h = DashboardFigure::figureHero(f.dovuto, f.calendario, f.ricaviAttesi, f.quota, f.esito.totale, {},
                                                   figAlle(2026, 7, 1), false, f.dovutoFineAnno);
        QVERIFY(h.per100);
        const double aFineAnno = f.esito.totale + *h.per100 / 100 * f.ricaviAttesi;
        // About 20,000 is still expected, and a share rounded to two decimals can shift the result
        // by roughly one euro on that sum, hence the tolerance.
        QVERIFY2(std::abs(aFineAnno - f.esitoProiezione.totale) < 1, qPrintable(QString::number(aFineAnno)));
        // One point of slack, because percentuale and the two-decimal share need not agree
        // exactly.
        QVERIFY(*h.per100 > f.percentuale - 1);
    }

    // Last year's balance still owed is due on this year's balance day: in
    // the calendar's row, the amount due and the next deadline.
    void forfettarioConSaldoPrecedente()
    {
        ProfiloFiscale p;
        // The two parts add up to the amount: 100.02 + 525 = 625.02. The 200 is money already set
        // aside for it and does not reduce what is owed, only what is left to save.
        SaldoPrecedente saldo;
        saldo.anno = 2025;
        saldo.importo = 625.02;
        saldo.imposta = 100.02;
        saldo.inps = 525;
        saldo.accantonato = 200;
        // With no revenue this year the figures carry nothing but last year's balance, so any
        // amount found below must come from it.
        const auto f = DashboardFigure::figureForfettario(p, 0, RatesConfig(), figAlle(2026, 1, 31), saldo);
        QCOMPARE(f.dovuto, 625.02);
        QCOMPARE(f.dovutoFineAnno, 625.02);
        const Scadenza &primo = f.calendario.first();
        QCOMPARE(primo.titolo, QStringLiteral("Saldo 2025 + 1° acconto 2026"));
        QCOMPARE(primo.importo, std::optional<double>(625.02));
        // Once the balance is known the row is no longer marked as holding the first instalment
        // alone, and it needs no warning.
        QVERIFY(!primo.soloPrimoAcconto && primo.avvertenza.isEmpty());
        QVERIFY(f.prossima);
        QCOMPARE(f.prossima->importo, std::optional<double>(625.02));
        const auto h = DashboardFigure::figureHero(f.dovuto, f.calendario, f.ricaviAttesi, f.quota, saldo.accantonato,
                                                   {}, figAlle(2026, 1, 31), false, f.dovutoFineAnno,
                                                   DashboardFigure::testoSaldoPrecedente(saldo));
        // 625.02 owed less the 200 set aside for it.
        QCOMPARE(h.residuo, 425.02);
        QVERIFY2(h.testo.endsWith(QStringLiteral("Il saldo 2025 ancora da versare, 625") + kFigNbsp +
                                  QStringLiteral("€, è compreso.")),
                 qPrintable(h.testo));
        // A company: its hero and fund count it too.
        const auto s = DashboardFigure::stimaSocieta(1000, 900, RatesConfig(), figAlle(2026, 3, 10), saldo);
        QCOMPARE(s.dovuto, arrotondaCentesimi(s.esito.totale + 625.02));
        // For a company the first row holds 40 % of this year's IRES and IRAP, rounded to cents,
        // with last year's balance added on top.
        QCOMPARE(*s.calendario.first().importo, arrotondaCentesimi(0.4 * (s.esito.ires + s.esito.irap)) + 625.02);
    }

    void heroConF24EAnnoPrecedente()
    {
        // A paid form covers the June row; last year's instalment counts for nothing.
        Scadenza vecchia = figScadenza(QDate(2026, 2, 16), 500);
        // Without this mark the 500 would be read as part of this year's deadlines.
        vecchia.annoPrecedente = true;
        const QList<Scadenza> scadenze{vecchia, figScadenza(QDate(2026, 6, 30), 300),
                                       figScadenza(QDate(2026, 11, 30), 700)};
        // Same date and amount as the November row, so it would cover that row if unpaid forms
        // were counted.
        F24Pagamento nonPagato = figF24(QDate(2026, 11, 30), 700);
        nonPagato.pagato = false;
        const auto h = DashboardFigure::figureHero(1000, scadenze, 0, 0.2, 100,
                                                   {figF24(QDate(2026, 6, 30), 300), nonPagato}, figAlle(2026, 6, 20));
        // 100 set aside plus the paid form of 300. Adding the unpaid 700 would give 1100 and leave
        // nothing to save.
        QCOMPARE(h.sistemato, 400.0);
        QCOMPARE(h.residuo, 600.0);
        QVERIFY(h.scoperte.prossima);
        // The June row comes first but is covered by the paid form, so the search goes on to
        // November.
        QCOMPARE(h.scoperte.prossima->data.date(), QDate(2026, 11, 30));
        QCOMPARE(h.scoperte.importo, 700.0);
    }

    void scoperte()
    {
        const QDateTime adesso = figAlle(2026, 6, 20);
        QVERIFY(!DashboardFigure::_scoperte({}, {}, adesso).prossima);
        // Two rows on one date: the first in list order is the nearest.
        const QList<Scadenza> pari{figScadenza(QDate(2026, 7, 20), 100, QStringLiteral("prima")),
                                   figScadenza(QDate(2026, 7, 20), 200, QStringLiteral("seconda"))};
        const auto p = DashboardFigure::_scoperte(pari, {}, adesso);
        QCOMPARE(p.prossima->titolo, QStringLiteral("prima"));
        // The amount belongs to the nearest row alone; the two rows sharing the date are not added
        // up to 300.
        QCOMPARE(p.importo, 100.0);
        // A past deadline is never the nearest, but it is the latest when alone.
        const QList<Scadenza> passata{figScadenza(QDate(2026, 3, 16), 100)};
        const auto q = DashboardFigure::_scoperte(passata, {}, adesso);
        QVERIFY(!q.prossima);
        QCOMPARE(q.importo, 0.0);
        // The latest date survives even when no deadline lies ahead. The didascalia row with a
        // past deadline relies on the same situation to have a date to name.
        QCOMPARE(q.ultima->date(), QDate(2026, 3, 16));
        // Today's row is the nearest; a covered row and a row without amount are skipped.
        const QList<Scadenza> oggi{figScadenza(QDate(2026, 11, 30), 50), figScadenza(QDate(2026, 6, 20), 80),
                                   figScadenza(QDate(2026, 9, 1), 120), figScadenza(QDate(2026, 12, 30), std::nullopt)};
        const auto o = DashboardFigure::_scoperte(oggi, {figF24(QDate(2026, 9, 1), 120)}, adesso);
        // The row is stamped at midnight and it is now ten, yet it counts as upcoming because the
        // day is what matters. It is also second in the list, so the input need not be sorted.
        QCOMPARE(o.prossima->data.date(), QDate(2026, 6, 20));
        // 30 December is later but has no amount, so it cannot be the latest uncovered deadline.
        QCOMPARE(o.ultima->date(), QDate(2026, 11, 30));
    }

    void prossimaFineAnno()
    {
        // After the year's last row the next one is in the following year's calendar.
        ProfiloFiscale p;
        const RatesConfig rates;
        const EsitoFiscale esito = TaxEngine(rates).calcola(p.toCalcolo(), 30000);
        // The moment is passed in rather than read from the clock, which lets the test stand in
        // mid-December, after the last row of 2026.
        const auto dicembre = DashboardFigure::_prossima(esito, p.cassa, rates, p.toCalcolo(), figAlle(2026, 12, 15));
        QVERIFY(dicembre);
        QCOMPARE(dicembre->data.date().year(), 2027);
        // On the due day itself the row is still the next one.
        const auto giorno = DashboardFigure::_prossima(esito, p.cassa, rates, p.toCalcolo(), figAlle(2026, 11, 30, 23));
        // At 23:00 the row's midnight stamp is 23 hours old; comparing instants would already have
        // skipped to 2027.
        QCOMPARE(giorno->data.date(), QDate(2026, 11, 30));
        const EsitoOrdinario eo = OrdinarioEngine::calcola(p.toCalcolo(), rates, 40000, 5000);
        // The ordinary regime has its own lookup built on its own result type, so the year-end
        // crossing is checked there separately.
        const auto ord = DashboardFigure::_prossimaOrdinario(eo, p.cassa, rates, p.toCalcolo(), figAlle(2026, 12, 15));
        QVERIFY(ord);
        QCOMPARE(ord->data.date().year(), 2027);
    }

    void stimaSocieta()
    {
        const RatesConfig rates;
        // Costs exceed revenue by 30,000. The taxes stop at zero instead of going negative, while
        // the net result keeps its sign.
        const auto perdita = DashboardFigure::stimaSocieta(50000, 80000, rates, figAlle(2026, 6, 20));
        QCOMPARE(perdita.esito.ires, 0.0);
        QCOMPARE(perdita.esito.irap, 0.0);
        QVERIFY(perdita.esito.netto < 0);
        QCOMPARE(perdita.percentuale, 0);
        const auto vuota = DashboardFigure::stimaSocieta(0, 0, rates, figAlle(2026, 6, 20));
        QCOMPARE(vuota.percentuale, 0);
        // With no revenue the effective rate would be 0 / 0, and the resulting NaN would fail this
        // check.
        QVERIFY(std::isfinite(vuota.esito.aliquotaEffettiva));
        const auto utile = DashboardFigure::stimaSocieta(100000, 60000, rates, figAlle(2026, 6, 20));
        // The percentage is the total tax over revenue, not over profit, rounded to a whole
        // number: the divisor is the 100,000 received, not the 40,000 earned.
        QCOMPARE(utile.percentuale, int(std::round(utile.esito.totale / 100000 * 100)));
    }

    void calendarioSocietaSegueLeAliquote()
    {
        RatesConfig tarate;
        tarate.saldoMese = 6;
        tarate.saldoGiorno = 30;
        // Both estimates share figures and moment, so a different first date can come from nothing
        // but the rates.
        const auto base = DashboardFigure::stimaSocieta(100000, 60000, RatesConfig(), figAlle(2026, 6, 20));
        const auto mosse = DashboardFigure::stimaSocieta(100000, 60000, tarate, figAlle(2026, 6, 20));
        QCOMPARE(base.calendario.first().data.date(), QDate(2026, 7, 20));
        QCOMPARE(mosse.calendario.first().data.date(), QDate(2026, 6, 30));
    }

    void stimaOrdinario()
    {
        ProfiloFiscale p;
        p.tipoSoggetto = TipoSoggetto::ordinario;
        const RatesConfig rates;
        const auto zero = DashboardFigure::stimaOrdinario(p.toCalcolo(), rates, 0, 0, figAlle(2026, 6, 20));
        QCOMPARE(zero.percentuale, 0);
        QCOMPARE(zero.esito.totale, 0.0);
        // Costs are twice the revenue, so there is no income to tax. Contributions are left
        // unchecked here because the point is IRPEF.
        const auto sopra = DashboardFigure::stimaOrdinario(p.toCalcolo(), rates, 10000, 20000, figAlle(2026, 6, 20));
        QCOMPARE(sopra.esito.irpef, 0.0);
        // Other income pushes the business share into higher brackets.
        const auto solo = DashboardFigure::stimaOrdinario(p.toCalcolo(), rates, 40000, 10000, figAlle(2026, 6, 20));
        // The first estimate was made before this change; toCalcolo() has to be called again for
        // the new value to reach the engine.
        p.altriRedditi = 40000;
        const auto altri = DashboardFigure::stimaOrdinario(p.toCalcolo(), rates, 40000, 10000, figAlle(2026, 6, 20));
        QVERIFY(altri.esito.irpef > solo.esito.irpef);
        QVERIFY(!altri.etichettaContributi.isEmpty());
        // The card's label has to stay within 20 characters; a longer wording fails here.
        QVERIFY(altri.etichettaContributiCarta.size() <= 20);
    }

    void precompilazione()
    {
        // Ricavi and costi over a sequence of rebuilds: the user clears the
        // revenue field; the costs field, untouched, keeps following.
        DashboardFigure::CampoPrecompilato ricavi(1234.5);
        // Zero gives an empty field rather than "0", as testoIniziale shows below.
        DashboardFigure::CampoPrecompilato costi(0);
        QCOMPARE(ricavi.testoIniziale(), QStringLiteral("1235"));
        QCOMPARE(costi.testoIniziale(), QString());
        QCOMPARE(ricavi.aggiorna(1234.5), std::nullopt); // same figure
        // aggiorna returns the text to write into the field, or nothing when the field must be
        // left as it is.
        QCOMPARE(costi.aggiorna(800), std::optional<QString>(QStringLiteral("800")));
        // From here on the field belongs to the user, even though it is now empty: emptiness alone
        // does not bring the prefill back.
        ricavi.digitato(); // cleared by the user
        QCOMPARE(ricavi.aggiorna(5000), std::nullopt);
        QCOMPARE(costi.aggiorna(900.5), std::optional<QString>(QStringLiteral("901")));
        QCOMPARE(costi.aggiorna(0), std::nullopt); // never refilled with nothing
        // The zero in between neither cleared the field nor stopped it from following later
        // figures.
        QCOMPARE(costi.aggiorna(950), std::optional<QString>(QStringLiteral("950")));
        QVERIFY(ricavi.modificato());
        QVERIFY(!costi.modificato());
    }

    // The valore column means something only where leggibile is true; the unreadable rows carry
    // 0.0 as filler.
    void vtImporto_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("leggibile");
        QTest::addColumn<double>("valore");
        QTest::newRow("Italian thousands and decimals") << "1.234,56" << true << 1234.56;
        // When both signs appear the last one is the decimal separator, so this row and the one
        // above read correctly with opposite conventions.
        QTest::newRow("English thousands and decimals") << "1,234.5" << true << 1234.5;
        // Ambiguous on its own: read as a decimal it would be 1.234 euros, a thousand times less.
        QTest::newRow("a point before three digits is thousands") << "1.234" << true << 1234.0;
        QTest::newRow("decimal comma") << "12,5" << true << 12.5;
        QTest::newRow("euro sign and spaces") << QStringLiteral("€ 120 000") << true << 120000.0;
        QTest::newRow("empty reads 0") << "" << true << 0.0;
        QTest::newRow("blank reads 0") << "   " << true << 0.0;
        // An unreadable text must stay distinct from an empty one: it gives no value at all,
        // whereas an empty field gives 0.
        QTest::newRow("a trailing comma is an error") << "5," << false << 0.0;
        QTest::newRow("a leading comma is an error") << ",5" << false << 0.0;
        QTest::newRow("points in odd places are an error") << "1.2.3" << false << 0.0;
        QTest::newRow("letters are an error") << "mille" << false << 0.0;
    }
    void vtImporto()
    {
        QFETCH(QString, testo);
        QFETCH(bool, leggibile);
        QFETCH(double, valore);
        // The leading :: is required, because inside the class the name vtImporto finds this test
        // slot instead of the function.
        const std::optional<double> v = ::vtImporto(testo);
        QCOMPARE(v.has_value(), leggibile);
        if (leggibile)
            QCOMPARE(*v, valore);
    }

    // prima is the text before the edit, dopo the text the edit would produce, and resta what the
    // field ends up holding.
    void formatters_data()
    {
        QTest::addColumn<QString>("prima");
        QTest::addColumn<QString>("dopo");
        QTest::addColumn<QString>("resta");
        QTest::newRow("a second separator is refused") << "1.234"
                                                       << "1.234,"
                                                       << "1.234";
        // The whole edit is rejected and the old text stays, although vtImporto could read the
        // pasted amount: the field's rules are stricter than the reader.
        QTest::newRow("a pasted text with two separators is refused") << "12"
                                                                      << "1.234,56"
                                                                      << "12";
        // Unwanted characters are removed and the rest is kept, unlike a second separator, which
        // rejects the edit.
        QTest::newRow("letters and signs are dropped") << "12"
                                                       << "12a-3 €"
                                                       << "123";
        QTest::newRow("one separator passes") << "12"
                                              << "12,5"
                                              << "12,5";
    }
    void formatters()
    {
        QFETCH(QString, prima);
        QFETCH(QString, dopo);
        QFETCH(QString, resta);
        QCOMPARE(vtImportoFormatters().size(), 2);
        // Comparing addresses checks that both calls return a reference to one shared list rather
        // than building a new one.
        QCOMPARE(&vtImportoFormatters(), &vtImportoFormatters());
        QCOMPARE(vtApplicaFormatters(prima, dopo), resta);
    }

    void contesti()
    {
        ProfiloFiscale p;
        p.coefficiente = 0.67;
        p.cassa = CassaInps::commercianti;
        p.startup = true;
        const auto f = DashboardFigure::figureForfettario(p, 30000.5, RatesConfig(), figAlle(2026, 6, 20));
        const QVariantMap forf = DashboardFigure::contestoForfettario(p, 30000.5, f);
        // QVariantMap keeps its keys sorted, so the expected list must be alphabetical. An added,
        // dropped or renamed key fails here.
        QCOMPARE(forf.keys(),
                 (QStringList{"cassaInps", "coefficiente", "impostaPiuInpsDaVersare", "limiteRicavi",
                              "percentualeAccantonamento", "regime", "ricaviAnnoCorrente", "startup5pct"}));
        QCOMPARE(forf.value("regime").toString(), QStringLiteral("forfettario"));
        QCOMPARE(forf.value("cassaInps").toString(), QStringLiteral("commercianti"));
        QCOMPARE(forf.value("ricaviAnnoCorrente").toLongLong(), 30001); // halves away from zero
        QCOMPARE(forf.value("limiteRicavi").toDouble(), 85000.0);
        QCOMPARE(forf.value("startup5pct").toBool(), true);

        const EsitoSocieta es = SocietaEngine::calcola(100000.5, 39999.49);
        const QVariantMap soc = DashboardFigure::contestoSocieta(std::nullopt, 100000.5, 39999.49, es);
        QCOMPARE(soc.keys(), (QStringList{"costi", "forma", "irap", "ires", "regime", "ricavi", "utile"}));
        // The key is present in the map even when the company's form is unknown; its value is
        // null.
        QVERIFY(soc.value("forma").isNull());
        QCOMPARE(soc.value("ricavi").toLongLong(), 100001);
        // 39,999.49 goes down to 39,999 while 100,000.5 above goes up to 100,001: amounts reach
        // the assistant as whole euros.
        QCOMPARE(soc.value("costi").toLongLong(), 39999);
        QCOMPARE(soc.value("ires").toLongLong(), qint64(std::round(es.ires)));
        QCOMPARE(DashboardFigure::contestoSocieta(QStringLiteral("SRL"), 1, 1, es).value("forma").toString(),
                 QStringLiteral("SRL"));

        const EsitoOrdinario eo = OrdinarioEngine::calcola(ProfiloFiscale().toCalcolo(), RatesConfig(), 50000, 10000);
        const QVariantMap ord = DashboardFigure::contestoOrdinario(50000, 10000, eo);
        QCOMPARE(ord.keys(), (QStringList{"costi", "inps", "irpef", "reddito", "regime", "ricavi"}));
        // The key is reddito but the figure comes from the field utile of the result.
        QCOMPARE(ord.value("reddito").toLongLong(), qint64(std::round(eo.utile)));
    }

    void arrotondamento_data()
    {
        QTest::addColumn<double>("importo");
        QTest::addColumn<qint64>("intero");
        QTest::newRow("half up") << 2.5 << qint64(3);
        QTest::newRow("negative half away from zero") << -2.5 << qint64(-3);
        QTest::newRow("just under a half") << 2.49 << qint64(2);
        // Two roundings in a row: 2.4999 becomes 2.50, then 3. Rounding straight to a whole number
        // would give 2, which differs from what the amount shown in cents suggests.
        QTest::newRow("cents first: 2.4999 is 2.50") << 2.4999 << qint64(3);
    }
    void arrotondamento()
    {
        QFETCH(double, importo);
        QFETCH(qint64, intero);
        QCOMPARE(DashboardFigure::intero(importo), intero);
    }

    void fasciaDaCompletare()
    {
        // An empty text means there is nothing to complete.
        QCOMPARE(DashboardFigure::testoScadenzeDaCompletare(0), QString());
        // One invoice has its own singular sentence without a digit; from the plural on, the count
        // opens the text.
        QVERIFY(DashboardFigure::testoScadenzeDaCompletare(1).startsWith(QStringLiteral("Una fattura emessa")));
        QVERIFY(DashboardFigure::testoScadenzeDaCompletare(3).startsWith(QStringLiteral("3 fatture emesse non hanno")));
    }
};

// The include after it brings in the code moc generates for the class, needed here because a
// Q_OBJECT class is defined in a .cpp file and not in a header.
VT_TEST(TestDashboardFigure)
#include "tst_dashboard_figure.moc"
