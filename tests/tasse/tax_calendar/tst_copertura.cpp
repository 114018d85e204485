// Coverage of the deadlines by the paid F24 lines: nearest lines first within
// the window, forms without lines last, deadlines without an amount,
// compensation of a later instalment, overpayments and out-of-calendar taxes.
#include "calendario_test.h"

#include "services/tasse/copertura_scadenze.h"
#include "test_registry.h"

#include <QTest>

namespace {

using calendario_test::f24Di;
using calendario_test::quando;
using calendario_test::scadenzaDi;
using calendario_test::tributoDi;

// A tax deadline at midnight of the given day. std::nullopt as the amount stands for a deadline
// whose sum is not known, which is matched differently from one with a sum.
Scadenza impostaCopertura(int mese, int giorno, std::optional<double> importo, int anno = 2026)
{
    return scadenzaDi(quando(anno, mese, giorno), importo, TipoScadenza::imposta);
}

// The single line equals the form's total, so no compensation inside the form disturbs the numbers
// of a test.
F24Pagamento erarioCopertura(const QDateTime &data, double importo)
{
    return f24Di(data, importo, {tributoDi("1792", importo, "Erario")});
}

// Puts the three lists of money that covered no deadline into one text, in a fixed order: surplus,
// out of calendar, beyond the amount due. An empty text therefore means that all three are empty,
// and one comparison also catches entries nobody expected.
QString vociCopertura(const CoperturaScadenze &c)
{
    QStringList out;
    for (const auto &e : c.eccedenze)
        out << QStringLiteral("eccedenza %1 %2").arg(e.data.toString("dd/MM"), QString::number(e.importo, 'f', 2));
    for (const auto &f : c.fuoriCalendario)
        out << QStringLiteral("fuori %1 %2 %3")
                   .arg(f.data.toString("dd/MM"), QString::number(f.importo, 'f', 2), f.nome);
    // The number after "riga" is the position of the deadline in the list passed in, the same
    // index that coperto uses as its key.
    for (const auto &p : c.piuDelDovuto)
        out << QStringLiteral("oltre %1 %2 riga%3")
                   .arg(p.data.toString("dd/MM"), QString::number(p.importo, 'f', 2))
                   .arg(p.scadenza);
    return out.join(QStringLiteral("; "));
}

} // namespace

// Each test passes forms and deadlines to the matching functions and compares the result with sums
// that can be done by hand. Deadlines are identified by their position in the list, never by their
// content, and what the forms paid is followed to the end: covered, beyond the amount due, surplus
// or out of calendar.
class CoperturaScadenzeTest : public QObject {
    Q_OBJECT

private slots:
    void senzaF24()
    {
        const QList<Scadenza> scadenze{impostaCopertura(6, 30, 1000), impostaCopertura(11, 30, std::nullopt),
                                       scadenzaDi(quando(2026, 8, 20), 500, TipoScadenza::inpsFissa)};
        const auto c = abbinaF24AlleScadenze({}, scadenze);
        // Deadlines 0 and 2 have an amount and get an entry of 0 even without forms. Deadline 1
        // has none and gets no entry, so "nothing paid" and "amount unknown" stay distinct.
        QCOMPARE(c.coperto, (QMap<int, double>{{0, 0.0}, {2, 0.0}}));
        QVERIFY(c.compensataIl.isEmpty());
        QCOMPARE(vociCopertura(c), QString());
        QCOMPARE(c.residuoNonAbbinato, 0.0);
        QCOMPARE(c.totalePagato(), 0.0);
    }

    // A payment covers a deadline only within 45 days of it. Paid on the day, the 1,000 is used
    // up; paid 51 days later, it becomes surplus and also counts as unmatched money.
    void finestraDi45Giorni()
    {
        const QList<Scadenza> scadenze{impostaCopertura(6, 30, 1000)};
        const auto puntuale = abbinaF24AlleScadenze({erarioCopertura(quando(2026, 6, 30, 11), 1000)}, scadenze);
        QCOMPARE(puntuale.copertoDi(0), 1000.0);
        QCOMPARE(puntuale.residuoNonAbbinato, 0.0);

        // 51 days later: nothing covered, no later deadline, no covered one near.
        const auto tardi = abbinaF24AlleScadenze({erarioCopertura(quando(2026, 8, 20, 11), 1000)}, scadenze);
        QCOMPARE(tardi.copertoDi(0), 0.0);
        QCOMPARE(vociCopertura(tardi), QStringLiteral("eccedenza 20/08 1000.00"));
        QCOMPARE(tardi.residuoNonAbbinato, 1000.0);
        QCOMPARE(tardi.totalePagato(), 1000.0);
    }

    // The line of 20 June is 10 days away and gives its whole 500; that of 9 August is 40 days
    // away and gives the 300 still missing out of 800. Taking them in list order would leave the
    // 200 on the June line instead.
    void lineaPiuVicinaPrima()
    {
        // The farther form comes first in the list; the nearer one is used first.
        const QList<F24Pagamento> f24{erarioCopertura(quando(2026, 8, 9), 500),
                                      erarioCopertura(quando(2026, 6, 20), 500)};
        const auto c = abbinaF24AlleScadenze(f24, {impostaCopertura(6, 30, 800)});
        QCOMPARE(c.copertoDi(0), 800.0);
        // The farther line keeps 200, paid beyond a covered deadline 40 days away.
        QCOMPARE(vociCopertura(c), QStringLiteral("oltre 09/08 200.00 riga0"));
        QCOMPARE(c.residuoNonAbbinato, 0.0);
        QCOMPARE(c.totalePagato(), 1000.0);
    }

    // The category comes before the distance: the tax line gives 700 although it is ten days off,
    // and the form without lines on the day itself adds only the 300 missing, keeping 300 of its
    // 600.
    void altroDopoLaCategoria()
    {
        // A form without lines on the day itself, a tax line ten days later.
        const QList<F24Pagamento> f24{f24Di(quando(2026, 6, 30), 600, {}), erarioCopertura(quando(2026, 7, 10), 700)};
        const auto c = abbinaF24AlleScadenze(f24, {impostaCopertura(6, 30, 1000)});
        QCOMPARE(c.copertoDi(0), 1000.0);
        QCOMPARE(vociCopertura(c), QStringLiteral("oltre 30/06 300.00 riga0"));

        // Another category's line is never taken, the form without lines is.
        const QList<F24Pagamento> iva{f24Di(quando(2026, 6, 30), 400, {tributoDi("6031", 400)}),
                                      f24Di(quando(2026, 6, 30), 300, {})};
        const auto d = abbinaF24AlleScadenze(iva, {impostaCopertura(6, 30, 1000)});
        QCOMPARE(d.copertoDi(0), 300.0);
        QCOMPARE(vociCopertura(d), QStringLiteral("eccedenza 30/06 400.00"));
    }

    // Local taxes have no deadline in this calendar. The two amounts with code 3918, 400 and 100,
    // are added together because they fall on the same day, at different hours and with or without
    // a section; the regional one stays on its own.
    void fuoriCalendario()
    {
        const QList<F24Pagamento> f24{f24Di(quando(2026, 6, 16, 9), 1550,
                                            {tributoDi("3918", 400, "IMU e altri tributi locali"),
                                             tributoDi("3802", 150, "Regioni"), tributoDi("1792", 1000, "Erario")}),
                                      f24Di(quando(2026, 6, 16, 18), 100, {tributoDi("3918", 100)})};
        const auto c = abbinaF24AlleScadenze(f24, {impostaCopertura(6, 16, 2000)});
        // The local taxes are never used for the deadline, even with room left.
        QCOMPARE(c.copertoDi(0), 1000.0);
        QCOMPARE(vociCopertura(c),
                 QStringLiteral("fuori 16/06 500.00 IMU; fuori 16/06 150.00 addizionale regionale IRPEF"));
        // The grouped entry carries midnight of the day, not the 9:00 or 18:00 of the forms it
        // sums up.
        QCOMPARE(c.fuoriCalendario.first().data, quando(2026, 6, 16));
        QCOMPARE(c.totalePagato(), 1650.0);
    }

    // What is left of the June line after its own 1,000 may settle a later instalment of nearly
    // the same amount. The instalment is 153 days away, far outside the window, so only
    // compensation can cover it. Gaps of 0.50 and 0.80 are accepted, one of 1.50 is not.
    void compensazione_data()
    {
        QTest::addColumn<double>("pagato");  // the line of 30 June, beyond the 1,000 of that day
        QTest::addColumn<double>("aperta");  // the later instalment of 30 November
        QTest::addColumn<double>("coperta"); // what the later instalment gets
        QTest::addColumn<double>("residuo");
        QTest::addColumn<QString>("voci");
        QTest::newRow("50 cents more than the instalment") << 250.50 << 250.00 << 250.00 << 0.50 << "";
        QTest::newRow("80 cents less than the instalment moves it whole") << 250.00 << 250.80 << 250.80 << 0.0 << "";
        QTest::newRow("1.50 apart: no compensation") << 250.50 << 252.00 << 0.0 << 0.0 << "oltre 30/06 250.50 riga0";
    }
    void compensazione()
    {
        QFETCH(double, pagato);
        QFETCH(double, aperta);
        QFETCH(double, coperta);
        QFETCH(double, residuo);
        QFETCH(QString, voci);
        const QList<Scadenza> scadenze{impostaCopertura(6, 30, 1000), impostaCopertura(11, 30, aperta)};
        const auto c = abbinaF24AlleScadenze({erarioCopertura(quando(2026, 6, 30, 15), 1000 + pagato)}, scadenze);
        QCOMPARE(c.copertoDi(0), 1000.0);
        QCOMPARE(c.copertoDi(1), coperta);
        // For a missing key value() gives an invalid QDateTime, so the same line also checks the
        // row without compensation. When there is one, the instant kept is that of the paying
        // form, hour included.
        QCOMPARE(c.compensataIl.value(1), coperta > 0 ? quando(2026, 6, 30, 15) : QDateTime());
        QVERIFY(!c.compensataIl.contains(0));
        // The remainder comes from subtractions of doubles, so it is compared within a tiny
        // tolerance.
        QVERIFY(qAbs(c.residuoNonAbbinato - residuo) < 1e-9);
        QCOMPARE(vociCopertura(c), voci);
    }

    // A deadline without an amount takes the total of the form matched to it, 300, not its INPS
    // line of 200. The lines of the two forms add up to 850, so 550 is left as surplus: 50 from
    // the first form and the whole 500 of the second.
    void scadenzaSenzaImporto()
    {
        // Both forms share the instant; only the matched form's lines are taken.
        const QDateTime primo = quando(2026, 2, 1, 10);
        const QList<F24Pagamento> f24{
            f24Di(primo, 300, {tributoDi("CXX", 200, "INPS"), tributoDi("1792", 150, "Erario")}),
            f24Di(primo, 500, {tributoDi("CXX", 500, "INPS")})};
        // An amount of 0 is not the same as no amount, yet it must be matched to a form in the
        // same way.
        Scadenza promemoria = scadenzaDi(quando(2026, 2, 16), 0.0, TipoScadenza::inpsFissa);
        promemoria.promemoria = true;
        const QList<Scadenza> scadenze{scadenzaDi(quando(2026, 2, 16), std::nullopt, TipoScadenza::inpsFissa),
                                       scadenzaDi(quando(2026, 5, 16), std::nullopt, TipoScadenza::inpsFissa)};
        QCOMPARE(::f24Match(scadenze.at(0), f24), std::optional<int>(0));
        const auto c = abbinaF24AlleScadenze(f24, scadenze);
        QCOMPARE(c.coperto, (QMap<int, double>{{0, 300.0}})); // no form near May: no entry
        QCOMPARE(vociCopertura(c), QStringLiteral("eccedenza 01/02 550.00"));
        QCOMPARE(c.residuoNonAbbinato, 550.0);

        // A deadline of 0 is matched the same way.
        QCOMPARE(abbinaF24AlleScadenze(f24, {promemoria}).copertoDi(0), 300.0);
    }

    // The limit is 20 days on either side, both ends included. 10 June and 20 July are equally far
    // from 30 June, and the tie goes to the one that comes first in the list, index 1.
    void matchEntro20Giorni()
    {
        const Scadenza s = impostaCopertura(6, 30, 100);
        const QList<F24Pagamento> f24{erarioCopertura(quando(2026, 7, 21), 1), erarioCopertura(quando(2026, 6, 10), 2),
                                      erarioCopertura(quando(2026, 7, 20), 3)};
        QCOMPARE(::f24Match(s, f24), std::optional<int>(1)); // 21 days after: too far; 20 before: the first
        QCOMPARE(::f24Match(s, {f24.at(0)}), std::nullopt);
        QCOMPARE(::f24Match(s, {}), std::nullopt);
    }

    // 20 June is 10 days from both deadlines. Each gets its 100, and the 100 left over is assigned
    // to row 0. Swapping the deadlines gives row 0 again, so the tie is settled by position and
    // not by the earlier date.
    void pareggioAllaPrimaScadenza()
    {
        const auto inps = [](int mese, int giorno) {
            return scadenzaDi(quando(2026, mese, giorno), 100, TipoScadenza::inpsFissa);
        };
        const QList<F24Pagamento> f24{f24Di(quando(2026, 6, 20), 300, {tributoDi("CXX", 300, "INPS")})};
        const auto c = abbinaF24AlleScadenze(f24, {inps(6, 10), inps(6, 30)});
        QCOMPARE(c.copertoDi(0), 100.0);
        QCOMPARE(c.copertoDi(1), 100.0);
        QCOMPARE(vociCopertura(c), QStringLiteral("oltre 20/06 100.00 riga0"));
        const auto inverso = abbinaF24AlleScadenze(f24, {inps(6, 30), inps(6, 10)});
        QCOMPARE(vociCopertura(inverso), QStringLiteral("oltre 20/06 100.00 riga0"));
    }

    // Two deadlines equal in every field remain two debts: the 700 fills the first with 500 and
    // leaves 200 for the second. Keys made from the content would merge them into one.
    void righeUgualiSonoDue()
    {
        const QList<Scadenza> scadenze{impostaCopertura(6, 30, 500), impostaCopertura(6, 30, 500)};
        QCOMPARE(scadenze.at(0), scadenze.at(1));
        const auto c = abbinaF24AlleScadenze({erarioCopertura(quando(2026, 6, 30), 700)}, scadenze);
        QCOMPARE(c.coperto, (QMap<int, double>{{0, 500.0}, {1, 200.0}}));
        QCOMPARE(c.totaleCoperto(), 700.0);
    }

    // Fixed and variable contributions share the category "inps", so the line of 500 covers 200
    // and 300. The line with code 6006 has no section and must be recognised as VAT from its code.
    void perCategoria()
    {
        const QList<Scadenza> scadenze{impostaCopertura(6, 30, 500),
                                       scadenzaDi(quando(2026, 6, 30), 200, TipoScadenza::inpsFissa),
                                       scadenzaDi(quando(2026, 6, 30), 300, TipoScadenza::inpsVariabile),
                                       scadenzaDi(quando(2026, 6, 30), 50, TipoScadenza::iva)};
        const QList<F24Pagamento> f24{
            f24Di(quando(2026, 6, 30), 1050,
                  {tributoDi("1792", 500, "Erario"), tributoDi("CXX", 500, "INPS"), tributoDi("6006", 50)})};
        const auto c = abbinaF24AlleScadenze(f24, scadenze);
        QCOMPARE(c.copertoPerCategoria("inps"), 500.0);
        QCOMPARE(c.copertoPerCategoria("iva"), 50.0);
        QCOMPARE(c.copertoPerCategoria("imposta"), 500.0);
        QCOMPARE(c.totaleCoperto(), 1050.0);
        QCOMPARE(CoperturaScadenze::categoriaDi(TipoScadenza::inpsVariabile), QStringLiteral("inps"));
    }

    // The note explains the gap between what was covered and what left the account. With 1,000
    // covered, 999.60 leaves 0.40, too little for a sentence, while 900 leaves 100 and gives the
    // text.
    void notaCompensazione()
    {
        CoperturaScadenze c;
        c.coperto = {{0, 1000.0}};
        QCOMPARE(c.notaCompensazione(999.60), std::nullopt);
        QCOMPARE(c.notaCompensazione(900),
                 std::optional<QString>(calendario_test::nbsp(
                     "Dal conto sono usciti 900,00 €; 100,00 € erano crediti già tuoi, usati in compensazione. "
                     "Il debito verso l'erario è estinto in tutti e due i casi.")));
        // Lines adding up to less than the forms' totals: no sentence, never a negative difference.
        QCOMPARE(c.notaCompensazione(1200), std::nullopt);
    }
};

VT_TEST(CoperturaScadenzeTest)
#include "tst_copertura.moc"
