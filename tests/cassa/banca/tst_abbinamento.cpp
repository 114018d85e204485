// The matcher: the automatic rule as tables (tolerance, window, ties,
// receivables against payables, what is left of a part-paid invoice, the
// day gap across the change to summer time), pairs made by hand, the
// search, and the indexed matcher against the plain scan on random data.
#include "services/cassa/abbinatore_bancario.h"
#include "test_registry.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// "id|R or P|yyyy-MM-ddTHH:mm|total|paid[|counterpart|due yyyy-MM-dd]"
ScadenzaFattura abbFattura(const QString &descrizione)
{
    // The first four fields are read by index with no size check, so each description must have
    // them; paid, counterpart and due date are optional. The id also serves as the invoice number,
    // until a test such as ricerca changes it.
    const QStringList p = descrizione.split('|');
    ScadenzaFattura f;
    f.id = p[0];
    f.numero = p[0];
    f.fonte = p[1] == "R" ? FonteScadenza::emessa : FonteScadenza::passiva;
    f.inArchivio = p[1] == "P";
    f.data = QDateTime::fromString(p[2], Qt::ISODate);
    f.importo = p[3].toDouble();
    // All three flags are raised even when the due date below is a default, so the matcher is
    // given amount, date and due date as known.
    f.importoNoto = true;
    f.dataNota = true;
    f.scadenzaNota = true;
    // A paid amount of 0 adds no instalment at all. "300|100" gives one instalment of 100, dated
    // the day after the invoice, and so 200 left to pay.
    if (p.size() > 4 && p[4].toDouble() > 0) {
        Acconto a;
        a.data = f.data.addDays(1);
        a.importo = p[4].toDouble();
        f.acconti << a;
    }
    f.controparte = p.size() > 5 ? p[5] : QStringLiteral("Cliente ") + p[0];
    // Without an explicit due date the invoice falls due 30 days after its own date, keeping its
    // time of day; an explicit one is set at the start of its day.
    f.scadenza = p.size() > 6 ? QDate::fromString(p[6], Qt::ISODate).startOfDay() : f.data.addDays(30);
    return f;
}

// "yyyy-MM-dd|amount"
RigaRic abbRiga(const QString &descrizione)
{
    // The sign of the amount is kept, and it decides which side the row can pair with: "-250" is
    // money out, "250" money in. The row starts without an invoice.
    const QStringList p = descrizione.split('|');
    RigaRic r;
    r.movimento = MovimentoBancario{QDate::fromString(p[0], Qt::ISODate), p[1].toDouble(), QStringLiteral("mov")};
    return r;
}

// Writes the state of a row as short text, so that one string comparison checks several fields.
// "-" is a free row; "?" is a row without an invoice that is still ticked or marked automatic,
// which no table expects, so a leftover flag fails the test.
QString abbEsito(const RigaRic &r)
{
    if (!r.fattura)
        return r.selezionata || r.automatica ? QStringLiteral("?") : QStringLiteral("-");
    QString s = r.fattura->id;
    if (r.grado && r.grado->base == BaseAbbinamento::totale)
        s += QStringLiteral("~totale");
    // Because an unticked pair gets this suffix, an expected plain "A" also asserts that the row
    // is ticked.
    if (!r.selezionata)
        s += QStringLiteral("(non spuntata)");
    return s;
}

QStringList abbEsiti(const QList<RigaRic> &righe)
{
    QStringList out;
    for (const RigaRic &r : righe)
        out << abbEsito(r);
    return out;
}

// Splits the descriptions into receivables and payables, keeping their order within each list. The
// tie rows of regola depend on that order.
void abbDividi(const QStringList &fatture, QList<ScadenzaFattura> &crediti, QList<ScadenzaFattura> &debiti)
{
    for (const QString &s : fatture) {
        const ScadenzaFattura f = abbFattura(s);
        (f.fonte == FonteScadenza::emessa ? crediti : debiti) << f;
    }
}

} // namespace

class AbbinamentoTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives invoices, movements, tolerance and window in days; attesi holds one outcome
    // per movement, in the same order as movimenti.
    void regola_data()
    {
        QTest::addColumn<QStringList>("fatture");
        QTest::addColumn<QStringList>("movimenti");
        QTest::addColumn<double>("tolleranza");
        QTest::addColumn<int>("finestra");
        QTest::addColumn<QStringList>("attesi");

        const QString a100 = "A|R|2025-03-01T10:00|100|0";
        QTest::newRow("0.02: two cents over pairs")
            << QStringList{a100} << QStringList{"2025-03-05|100.02"} << 0.02 << 90 << QStringList{"A"};
        QTest::newRow("0.02: three cents over does not")
            << QStringList{a100} << QStringList{"2025-03-05|100.03"} << 0.02 << 90 << QStringList{"-"};
        // A tolerance of 0 still lets a difference of 0.00005 through, while the next row shows
        // that 0.01 is refused: the slack for rounding lies between the two.
        QTest::newRow("exact: rounding noise still pairs")
            << QStringList{a100} << QStringList{"2025-03-05|100.00005"} << 0.0 << 90 << QStringList{"A"};
        QTest::newRow("exact: a cent off does not")
            << QStringList{a100} << QStringList{"2025-03-05|100.01"} << 0.0 << 90 << QStringList{"-"};
        // The limit before the invoice date is separate from the window: 4 March is six days
        // before 10 March and is refused although the window is 90. The next row puts the edge at
        // five days, inclusive.
        QTest::newRow("6 days before the invoice: never")
            << QStringList{"A|R|2025-03-10T10:00|100|0"} << QStringList{"2025-03-04|100"} << 0.02 << 90
            << QStringList{"-"};
        QTest::newRow("5 days before the invoice: pairs")
            << QStringList{"A|R|2025-03-10T10:00|100|0"} << QStringList{"2025-03-05|100"} << 0.02 << 90
            << QStringList{"A"};
        // 1 January plus 30 days is 31 January, so 1 February is the first day outside.
        QTest::newRow("window 30: day 31 does not pair")
            << QStringList{"A|R|2025-01-01T10:00|100|0"} << QStringList{"2025-02-01|100"} << 0.02 << 30
            << QStringList{"-"};
        QTest::newRow("any window: years later still pairs")
            << QStringList{"A|R|2020-01-01T10:00|100|0"} << QStringList{"2025-01-01|100"} << 0.02 << 3650
            << QStringList{"A"};
        // A is 10 days from the movements and B is 20. B is listed first, so the result shows that
        // the gap decides and not the list order; the second movement gets B because A is already
        // taken.
        QTest::newRow("nearest invoice first, the next movement takes the other")
            << QStringList{"B|R|2025-02-13T10:00|100|0", "A|R|2025-02-23T10:00|100|0"}
            << QStringList{"2025-03-05|100", "2025-03-05|100"} << 0.02 << 90 << QStringList{"A", "B"};
        // Both invoices are 3 days from 5 March, one before and one after, so only the list order
        // can decide. The next row swaps the list and expects the other invoice.
        QTest::newRow("same gap before and after: first in list order")
            << QStringList{"A|R|2025-03-02T10:00|100|0", "B|R|2025-03-08T10:00|100|0"} << QStringList{"2025-03-05|100"}
            << 0.02 << 90 << QStringList{"A"};
        QTest::newRow("same gap, other list order")
            << QStringList{"B|R|2025-03-08T10:00|100|0", "A|R|2025-03-02T10:00|100|0"} << QStringList{"2025-03-05|100"}
            << 0.02 << 90 << QStringList{"B"};
        QTest::newRow("money out with payables, money in with receivables")
            << QStringList{"R|R|2025-03-01T10:00|250|0", "P|P|2025-03-01T10:00|250|0"}
            << QStringList{"2025-03-05|-250", "2025-03-05|250"} << 0.02 << 90 << QStringList{"P", "R"};
        QTest::newRow("part-paid: matches on what is left")
            << QStringList{"A|R|2025-03-01T10:00|300|100"} << QStringList{"2025-03-05|200"} << 0.02 << 90
            << QStringList{"A"};
        // What is left is 200, which does not fit 300, so the pair is made on the full total and
        // the outcome carries the "~totale" mark.
        QTest::newRow("part-paid: on its total when nothing matches what is left")
            << QStringList{"A|R|2025-03-01T10:00|300|100"} << QStringList{"2025-03-05|300"} << 0.02 << 90
            << QStringList{"A~totale"};
        // A is only 2 days away but fits 300 just on its total, as 200 is left. B is 13 days away
        // with all 300 open, and wins: the kind of match ranks above the day gap.
        QTest::newRow("a match on what is left beats a nearer match on a total")
            << QStringList{"A|R|2025-03-03T10:00|300|100", "B|R|2025-02-20T10:00|300|0"}
            << QStringList{"2025-03-05|300"} << 0.02 << 90 << QStringList{"B"};
        // The first movement takes A on its remaining 200. The second equals A's total of 300, but
        // an invoice already paired is not offered again, so it stays free.
        QTest::newRow("taken invoice not reused by the total fallback")
            << QStringList{"A|R|2025-03-01T10:00|300|100"} << QStringList{"2025-03-05|200", "2025-03-06|300"} << 0.02
            << 90 << QStringList{"A", "-"};
        QTest::newRow("window across the end of March: day 30 in")
            << QStringList{"A|R|2025-03-01T10:00|100|0"} << QStringList{"2025-03-31|100"} << 0.02 << 30
            << QStringList{"A"};
        QTest::newRow("window across the end of March: 1 April out")
            << QStringList{"A|R|2025-03-01T10:00|100|0"} << QStringList{"2025-04-01|100"} << 0.02 << 30
            << QStringList{"-"};
        QTest::newRow("five days before across the change of hour: in")
            << QStringList{"A|R|2025-04-02T00:30|100|0"} << QStringList{"2025-03-28|100"} << 0.02 << 90
            << QStringList{"A"};
        // Days must be counted by calendar date, not by elapsed hours. From midnight on 27 March
        // to 00:30 on 2 April, a zone that moves its clocks forward on 30 March sees 5 days and
        // 23.5 hours; cut to whole days that is 5, which would wrongly let the pair in.
        QTest::newRow("six calendar days before across the change of hour: out")
            << QStringList{"A|R|2025-04-02T00:30|100|0"} << QStringList{"2025-03-27|100"} << 0.02 << 90
            << QStringList{"-"};
    }
    void regola()
    {
        QFETCH(QStringList, fatture);
        QFETCH(QStringList, movimenti);
        QFETCH(double, tolleranza);
        QFETCH(int, finestra);
        QFETCH(QStringList, attesi);
        QList<ScadenzaFattura> crediti, debiti;
        abbDividi(fatture, crediti, debiti);
        QList<RigaRic> righe;
        for (const QString &m : movimenti)
            righe << abbRiga(m);
        // The copy has to be taken before ricalcola, which changes the rows in place; otherwise
        // the plain scan would start from rows already paired.
        QList<RigaRic> semplici = righe;
        AbbinatoreBancario::ricalcola(righe, crediti, debiti, tolleranza, finestra);
        AbbinatoreBancario::ricalcolaSemplice(semplici, crediti, debiti, tolleranza, finestra);
        QCOMPARE(abbEsiti(righe), attesi);
        QCOMPARE(abbEsiti(semplici), attesi);
    }

    // A row with an invoice but without the automatic mark counts as paired by hand. The test
    // follows such a pair, and an automatic one, through repeated runs.
    void coppieAMano()
    {
        QList<ScadenzaFattura> crediti, debiti;
        abbDividi({"A|R|2025-03-01T10:00|100|0", "B|R|2025-03-02T10:00|100|0"}, crediti, debiti);
        QList<RigaRic> righe{abbRiga("2025-03-05|100"), abbRiga("2025-03-05|100"), abbRiga("2025-03-05|100")};
        // The first row paired by hand with B, far off in amount terms.
        righe[0].fattura = crediti[1];
        righe[0].selezionata = true;
        AbbinatoreBancario::ricalcola(righe, crediti, debiti, 0.02, 90);
        // B is 3 days from the second row and A is 4, so B would be the nearer choice if the first
        // row did not hold it. The third row finds nothing left.
        QCOMPARE(abbEsiti(righe), (QStringList{"B", "A", "-"}));
        QVERIFY(righe[0].manuale());
        // A new tolerance keeps the manual pair and never offers B again.
        AbbinatoreBancario::ricalcola(righe, crediti, debiti, 5.0, 180);
        QCOMPARE(abbEsiti(righe), (QStringList{"B", "A", "-"}));

        // Unticking an automatic pair is undone by the next run; removing
        // it frees the invoice, which the next run may give back.
        righe[1].selezionata = false;
        AbbinatoreBancario::ricalcola(righe, crediti, debiti, 0.02, 90);
        QCOMPARE(abbEsito(righe[1]), QStringLiteral("A"));
        righe[1] = abbRiga("2025-03-05|100");
        // Only A is on offer: the fresh row has dropped it, while B is still held by the first
        // row.
        QVERIFY(AbbinatoreBancario::candidatiManuali(righe, 1, crediti, debiti).size() == 1);
        AbbinatoreBancario::ricalcola(righe, crediti, debiti, 0.02, 90);
        QCOMPARE(abbEsito(righe[1]), QStringLiteral("A"));
    }

    void candidatiAMano()
    {
        QList<ScadenzaFattura> crediti, debiti;
        abbDividi({"A|R|2025-03-01T10:00|100|0|Rossi|2025-05-01", "B|R|2025-03-02T10:00|50|0|Bianchi|2025-04-01",
                   "C|R|2025-03-03T10:00|70|0|Verdi|2025-04-15", "P|P|2025-03-01T10:00|70|0|Fornitore|2025-04-01"},
                  crediti, debiti);
        // The amounts 999 and -1 fit no invoice, since candidates for a manual pair are not
        // filtered by amount. Only the sign matters, sending row 0 to the receivables and row 1 to
        // the payables.
        QList<RigaRic> righe{abbRiga("2025-03-05|999"), abbRiga("2025-03-05|-1"), abbRiga("2025-03-05|5")};
        righe[2].fattura = crediti[2];
        QStringList ids;
        for (const auto &f : AbbinatoreBancario::candidatiManuali(righe, 0, crediti, debiti))
            ids << f.id;
        // By due date; C, paired by hand for 5 of its 70, is offered for the rest.
        QCOMPARE(ids, (QStringList{"B", "C", "A"}));
        const ScadenzaFattura c = AbbinatoreBancario::candidatiManuali(righe, 0, crediti, debiti).at(1);
        QCOMPARE(c.residuo(), 65.0);
        // Paired whole, it is taken.
        righe[2] = abbRiga("2025-03-05|70");
        // The row is not ticked, yet its 70 covers the whole of C, so holding the invoice is
        // enough to take it off the list.
        righe[2].fattura = crediti[2];
        ids.clear();
        for (const auto &f : AbbinatoreBancario::candidatiManuali(righe, 0, crediti, debiti))
            ids << f.id;
        QCOMPARE(ids, (QStringList{"B", "A"}));
        QCOMPARE(AbbinatoreBancario::candidatiManuali(righe, 1, crediti, debiti).size(), 1);
        QCOMPARE(AbbinatoreBancario::candidatiManuali(righe, 1, crediti, debiti).first().id, QStringLiteral("P"));
    }

    void ricerca_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QStringList>("attesi");
        // The empty string stands for the third invoice, whose number is unset; results keep the
        // order of the input list.
        QTest::newRow("blank keeps all") << "  " << QStringList{"12/2025", "7", ""};
        QTest::newRow("counterpart, any case") << "ROSSI" << QStringList{"12/2025"};
        QTest::newRow("number") << "/20" << QStringList{"12/2025"};
        QTest::newRow("no number never matches a number search") << "7" << QStringList{"7"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void ricerca()
    {
        QFETCH(QString, testo);
        QFETCH(QStringList, attesi);
        QList<ScadenzaFattura> fatture{abbFattura("x|R|2025-03-01T10:00|1|0|Mario Rossi srl"),
                                       abbFattura("y|R|2025-03-01T10:00|1|0|Bianchi"),
                                       abbFattura("z|R|2025-03-01T10:00|1|0|Verdi")};
        fatture[0].numero = "12/2025";
        fatture[1].numero = "7";
        fatture[2].numero.reset();
        QStringList numeri;
        for (const auto &f : AbbinatoreBancario::cerca(fatture, testo))
            numeri << f.numero.value_or(QString());
        QCOMPARE(numeri, attesi);
    }

    // The degree is worked out for one given pair, without tolerance or window. In the first case
    // 200.5 is left against 200 paid, a difference of 0.5, while the total is 99.5 further off, so
    // the remainder is the base.
    void grado()
    {
        const MovimentoBancario m{QDate(2025, 3, 5), 200, {}};
        const GradoAbbinamento residuo = AbbinatoreBancario::grado(m, abbFattura("A|R|2025-03-01T10:00|300|99.5"));
        QCOMPARE(residuo.base, BaseAbbinamento::residuo);
        QCOMPARE(residuo.giorni, 4);
        QVERIFY(qAbs(residuo.differenza - 0.5) < 1e-9);
        // The sign of the movement is dropped before comparing: 300 equals the total exactly but
        // is 100 away from what is left. The day count is negative when the movement comes before
        // the invoice, here 27 February against 1 March.
        const GradoAbbinamento totale = AbbinatoreBancario::grado(MovimentoBancario{QDate(2025, 2, 27), -300, {}},
                                                                  abbFattura("A|P|2025-03-01T10:00|300|100"));
        QCOMPARE(totale.base, BaseAbbinamento::totale);
        QCOMPARE(totale.giorni, -2);
        QCOMPARE(totale.differenza, 0.0);
    }

    // ricalcolaSemplice is the reference for the indexed ricalcola: on the same random input both
    // must give the same pairs. The seeds are fixed, so a failure can be repeated from the seed
    // and row in its message.
    void indiceComeScansione()
    {
        const QList<double> tolleranze{0, 0.02, 0.5, 1, 5};
        const QList<int> finestre{30, 60, 90, 180, 3650};
        const QList<double> importi{100, 100.01, 100.02, 99.5, 250, 250.49, 1220, 50, 75.3};
        for (quint32 seme = 1; seme <= 40; ++seme) {
            QRandomGenerator g(seme);
            const QDate base(2025, 1, 1);
            QList<ScadenzaFattura> crediti, debiti;
            const int n = 20 + int(g.bounded(200));
            for (int i = 0; i < n; ++i) {
                const bool passiva = g.bounded(3) == 0;
                const double importo = importi[int(g.bounded(importi.size()))];
                // About one invoice in four has a payment, a third of an amount drawn separately
                // from the invoice total, so some are paid beyond their total.
                const double pagato = g.bounded(4) == 0 ? importi[int(g.bounded(importi.size()))] / 3 : 0;
                const QString data =
                    base.addDays(g.bounded(200)).startOfDay().addSecs(g.bounded(86400)).toString(Qt::ISODate);
                const QString descrizione =
                    QStringLiteral("f%1|%2|%3|%4|%5").arg(i).arg(passiva ? "P" : "R", data).arg(importo).arg(pagato);
                (passiva ? debiti : crediti) << abbFattura(descrizione);
            }
            QList<RigaRic> righe;
            const int m = 20 + int(g.bounded(300));
            for (int i = 0; i < m; ++i) {
                // Shifts the amount by -3 to +3 cents, so that many rows fall right around the
                // 0.02 tolerance.
                double a = importi[int(g.bounded(importi.size()))] + (int(g.bounded(7)) - 3) * 0.01;
                if (g.bounded(3) == 0)
                    a = -a;
                righe << abbRiga(base.addDays(g.bounded(260)).toString(Qt::ISODate) + "|" + QString::number(a));
                // Some rows start paired by hand, some with an old automatic pair.
                const auto &lista = a > 0 ? crediti : debiti;
                // The starting invoice is drawn without regard to amount, date or other rows, so
                // the same one may be held by several rows at once. An empty list has nothing to
                // draw from and is skipped.
                if (!lista.isEmpty() && g.bounded(10) == 0) {
                    righe.last().fattura = lista[int(g.bounded(lista.size()))];
                    righe.last().automatica = g.bounded(2) == 0;
                    righe.last().selezionata = true;
                }
            }
            const double t = tolleranze[int(g.bounded(tolleranze.size()))];
            const int w = finestre[int(g.bounded(finestre.size()))];
            QList<RigaRic> indicizzate = righe;
            AbbinatoreBancario::ricalcola(indicizzate, crediti, debiti, t, w);
            AbbinatoreBancario::ricalcolaSemplice(righe, crediti, debiti, t, w);
            for (int i = 0; i < righe.size(); ++i) {
                const RigaRic &a = indicizzate[i];
                const RigaRic &b = righe[i];
                const QString dove = QStringLiteral("seme %1 riga %2").arg(seme).arg(i);
                QVERIFY2(abbEsito(a) == abbEsito(b), qPrintable(dove + ": " + abbEsito(a) + " / " + abbEsito(b)));
                // The outcome text leaves out the automatic mark and the day gap and difference
                // within the degree, so these are compared separately.
                QVERIFY2(a.automatica == b.automatica && a.grado == b.grado, qPrintable(dove));
            }
        }
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output must be included here, after the
// class definition.
VT_TEST(AbbinamentoTest)
#include "tst_abbinamento.moc"
