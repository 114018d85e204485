// The cash journal's pure rules: the rows derived from payments, invoices
// with their partial payments and remainders, credit notes and F24 forms;
// the invoice skip by the invoice's own year and number; reading a stored
// movement; balances; the CSV bytes and, where a spreadsheet is installed,
// how it reads them.
#include "ambiente_prima_nota.h"
#include "test_registry.h"

#include "models/f24_pagamento.h"
#include "models/type_error.h"
#include "screens/cassa/prima_nota_screen.h"
#include "services/cassa/prima_nota_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using prima_nota_test::acconto;
using prima_nota_test::fattura;
using prima_nota_test::il;
using prima_nota_test::incasso;
using prima_nota_test::manuale;

// Lets a QTest data column carry the whole set of sources and QFETCH take it back. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(FontiPrimaNota)

namespace {

// One row as "id|date|±amount|account|origin|description|reference".
QString riassuntoRiga(const MovimentoPrimaNota &m)
{
    // The sign comes from entrata and the number from importo, so an amount that kept a negative
    // sign would show up as "--50.00". An unset reference prints as ∅, which keeps it apart from
    // an empty one.
    return QStringList{m.id,
                       m.data.toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy")),
                       (m.entrata ? QStringLiteral("+") : QStringLiteral("-")) + QString::number(m.importo, 'f', 2),
                       m.contoId,
                       MovimentoPrimaNota::chiaveOrigine(m.origine),
                       m.descrizione,
                       m.riferimento.value_or(QStringLiteral("∅"))}
        .join(QLatin1Char('|'));
}

// Keeps the order of the rows, so comparing two summaries also checks the sorting.
QStringList riassunto(const QList<MovimentoPrimaNota> &righe)
{
    QStringList out;
    for (const auto &m : righe)
        out << riassuntoRiga(m);
    return out;
}

F24Pagamento f24(const QString &id, const QDateTime &data, double totale, bool pagato)
{
    F24Pagamento f;
    f.id = id;
    f.data = data;
    f.totale = totale;
    f.pagato = pagato;
    return f;
}

} // namespace

// Exercises static functions of the service and the screen and the record's own conversions, with
// no store, clock or window. A slot with a _data companion runs once for each row of that table,
// and the row's name appears in a failure.
class RegolePrimaNotaTest : public QObject {
    Q_OBJECT

    // The account names of the journal's CSV, with no account stored.
    static QString nomeContoRegole(const QString &k) { return PrimaNotaScreen::_nomeConto(k, {}); }

private slots:
    // Each row gives the year asked for, the sources, and the expected summaries in their final
    // order. That order is by date across all sources, whatever list a record came from.
    void derivazione_data()
    {
        QTest::addColumn<int>("anno");
        QTest::addColumn<FontiPrimaNota>("fonti");
        QTest::addColumn<QStringList>("attese");

        QTest::newRow("empty year") << 2026 << FontiPrimaNota{} << QStringList{};
        {
            FontiPrimaNota f;
            // Only the cash payment gets the account "cassa"; the others have an empty account.
            // The blank description of b falls back to the source label, while " Reso " is trimmed
            // and kept. The refund of -50 becomes 50 with entrata false.
            f.incassiAnno = {
                incasso("c", 50, il(2026, 2, 5), FonteIncasso::contanti),
                incasso("b", 80, il(2026, 2, 6), FonteIncasso::bonifico, QStringLiteral("  ")),
                incasso("r", -50, il(2026, 2, 7), FonteIncasso::pos, QStringLiteral(" Reso "), QStringLiteral("9"))};
            QTest::newRow("payments: source labels, cash account, refund as money out")
                << 2026 << f
                << QStringList{"inc_c|05/02/2026|+50.00|cassa|incasso|Incasso Contanti|∅",
                               "inc_b|06/02/2026|+80.00||incasso|Incasso Bonifico|∅",
                               "inc_r|07/02/2026|-50.00||incasso|Reso|Fattura n. 9"};
        }
        {
            FontiPrimaNota f;
            // The number " 12 " has spaces around it and must still match invoice "12" of 2026;
            // without the match, the same 122 would be counted once as a payment and once as an
            // invoice.
            f.incassiAnno = {incasso("p", 122, il(2026, 2, 1), FonteIncasso::sdi, {}, QStringLiteral(" 12 "))};
            // incassiAnno supplies the rows and incassiTutti the payments that can settle an
            // invoice, so a payment that must do both has to be in both lists.
            f.incassiTutti = f.incassiAnno;
            f.emesse = {fattura("e12", "12", il(2026, 1, 20), 122, true, il(2026, 2, 1))};
            // Shares number 12 with the settled invoice, yet the payment must not hide it. Its
            // negative amount turns an issued document into money out, dated on the day it was
            // paid.
            f.noteCredito = {fattura("nc12", "12", il(2026, 1, 25), -50, true, il(2026, 2, 3), "TD04")};
            QTest::newRow("invoice settled by a payment of its year skipped, credit note kept")
                << 2026 << f
                << QStringList{"inc_p|01/02/2026|+122.00||incasso|Incasso SdI|Fattura n. 12",
                               "fat_nc12|03/02/2026|-50.00||fattura_emessa|Fattura n. 12 — Rossi srl|n. 12"};
        }
        {
            // No. 12 of 2025, paid in 2026, is not no. 12 of 2026.
            FontiPrimaNota f;
            f.incassiAnno = {incasso("p", 100, il(2026, 3, 1), FonteIncasso::bonifico, {}, QStringLiteral("12"))};
            f.incassiTutti = f.incassiAnno;
            // The payment is of 2026, so it settles only "nuova", dated 2026. "vecchia" keeps its
            // row of 200, and that row falls in 2026 because the payment date, 15 January, decides
            // the year and not the invoice date.
            f.emesse = {fattura("vecchia", "12", il(2025, 11, 20), 200, true, il(2026, 1, 15)),
                        fattura("nuova", "12", il(2026, 2, 20), 100, true, il(2026, 3, 1))};
            QTest::newRow("same number, other year: the older invoice stays")
                << 2026 << f
                << QStringList{"fat_vecchia|15/01/2026|+200.00||fattura_emessa|Fattura n. 12 — Rossi srl|n. 12",
                               "inc_p|01/03/2026|+100.00||incasso|Incasso Bonifico|Fattura n. 12"};
        }
        {
            // The imported payment is of 2025: it is not in the year's rows
            // but still settles the 2025 invoice marked paid in 2026.
            FontiPrimaNota f;
            // incassiAnno stays empty on purpose: if the match looked only at the year's payments,
            // the invoice would appear as 300 on 10 January 2026, although the money was already a
            // row of 2025.
            f.incassiTutti = {incasso("imp", 300, il(2025, 12, 20), FonteIncasso::sdi, {}, QStringLiteral("7"))};
            f.emesse = {fattura("e7", "7", il(2025, 12, 1), 300, true, il(2026, 1, 10))};
            QTest::newRow("payment of last year settles last year's invoice paid this year")
                << 2026 << f << QStringList{};
        }
        {
            FontiPrimaNota f;
            ScadenzaFattura una = fattura("a1", "3", il(2026, 1, 10), 100);
            // The invoice is unpaid, so the 40 received makes a row but the other 60 does not.
            // With a single partial payment the description gets no "(acconto 1)".
            una.acconti = {acconto(il(2026, 1, 30), 40)};
            ScadenzaFattura tre = fattura("a3", "4", il(2026, 1, 10), 300, true, il(2026, 4, 1));
            // The partial payments add up to 180, so the rest is 300 - 180 = 120 and is dated 1
            // April, the payment date. Row ids count from 0 while the descriptions count from 1.
            tre.acconti = {acconto(il(2026, 2, 1), 50), acconto(il(2026, 2, 15), 60), acconto(il(2026, 3, 1), 70)};
            f.emesse = {una, tre};
            QTest::newRow("partial payments: one plain, three numbered, the paid rest on the payment date")
                << 2026 << f
                << QStringList{"fat_a1_0|30/01/2026|+40.00||fattura_emessa|Fattura n. 3 — Rossi srl|n. 3",
                               "fat_a3_0|01/02/2026|+50.00||fattura_emessa|Fattura n. 4 — Rossi srl (acconto 1)|n. 4",
                               "fat_a3_1|15/02/2026|+60.00||fattura_emessa|Fattura n. 4 — Rossi srl (acconto 2)|n. 4",
                               "fat_a3_2|01/03/2026|+70.00||fattura_emessa|Fattura n. 4 — Rossi srl (acconto 3)|n. 4",
                               "fat_a3_saldo|01/04/2026|+120.00||fattura_emessa|Fattura n. 4 — Rossi srl (saldo)|n. 4"};
        }
        {
            FontiPrimaNota f;
            ScadenzaFattura piena = fattura("pp", "5", il(2026, 1, 10), 100, true, il(2026, 2, 20));
            // 40 + 59.996 leaves 0.004, below half a cent, so no "(saldo)" row follows even though
            // the invoice is paid. The second partial payment prints as 60.00 only because the
            // summary rounds to two decimals.
            piena.acconti = {acconto(il(2026, 1, 20), 40), acconto(il(2026, 2, 20), 59.996)};
            // The rest is -100 - (-30) = -70, shown as 70 of money out. There is no payment date,
            // so the rest takes the document's date, 10 February, and sorts before the partial
            // payment of 12 February despite being the remainder.
            ScadenzaFattura nota = fattura("nc", "N1", il(2026, 2, 10), -100, true, std::nullopt, "TD04");
            nota.acconti = {acconto(il(2026, 2, 12), -30)};
            f.emesse = {piena};
            f.noteCredito = {nota};
            QTest::newRow("no rest within half a cent; a credit note's rest is money out on its date")
                << 2026 << f
                << QStringList{"fat_pp_0|20/01/2026|+40.00||fattura_emessa|Fattura n. 5 — Rossi srl (acconto 1)|n. 5",
                               "fat_nc_saldo|10/02/2026|-70.00||fattura_emessa|Fattura n. N1 — Rossi srl (saldo)|n. N1",
                               "fat_nc_0|12/02/2026|-30.00||fattura_emessa|Fattura n. N1 — Rossi srl|n. N1",
                               "fat_pp_1|20/02/2026|+60.00||fattura_emessa|Fattura n. 5 — Rossi srl (acconto 2)|n. 5"};
        }
        {
            FontiPrimaNota f;
            // Three ways to pick the date: "senzaData" is paid without a payment date and uses its
            // invoice date, "aperta" is unpaid and gives no row, and "gennaio" counts in 2026,
            // when it was paid, though it was issued in 2025.
            f.emesse = {fattura("senzaData", "8", il(2026, 2, 2), 80, true),
                        fattura("aperta", "9", il(2026, 2, 2), 90, false),
                        fattura("gennaio", "10", il(2025, 12, 10), 110, true, il(2026, 1, 3))};
            // With no number, the description is the counterparty alone and the reference stays
            // unset.
            ScadenzaFattura senzaNumero = fattura("sn", QString(), il(2026, 2, 4), 30, true);
            senzaNumero.controparte = QStringLiteral("Fornitore anonimo");
            // Received invoices have positive amounts and still come out as money out: here the
            // list decides the direction. " A-1 " is trimmed in both the description and the
            // reference.
            f.passive = {fattura("r1", " A-1 ", il(2026, 2, 3), 40, true, il(2026, 2, 5)), senzaNumero};
            QTest::newRow("paid on the invoice date, unpaid none, January payment of last year's invoice, payables")
                << 2026 << f
                << QStringList{"fat_gennaio|03/01/2026|+110.00||fattura_emessa|Fattura n. 10 — Rossi srl|n. 10",
                               "fat_senzaData|02/02/2026|+80.00||fattura_emessa|Fattura n. 8 — Rossi srl|n. 8",
                               "fat_sn|04/02/2026|-30.00||fattura_ricevuta|Fornitore anonimo|∅",
                               "fat_r1|05/02/2026|-40.00||fattura_ricevuta|Fornitore n. A-1 — Rossi srl|n. A-1"};
            // Same sources, asked for 2025: "gennaio" was issued that December but paid the next
            // January, so even the year of issue has no row for it.
            QTest::newRow("invoice paid on 3 January is not in its own year") << 2025 << f << QStringList{};
        }
        {
            FontiPrimaNota f;
            // The total is stored as -300.5, but the row carries 300.50 as money out, so the
            // direction does not come from the sign. The unpaid form leaves no trace.
            f.f24 = {f24("pag", il(2026, 3, 5), -300.5, true), f24("dapagare", il(2026, 3, 6), 100, false)};
            // Given in reverse date order to show that manual rows are sorted along with the
            // derived ones. The empty account of m1 stays empty and does not turn into "cassa".
            f.manuali = {manuale("m2", 20, false, il(2026, 3, 6)), manuale("m1", 15, true, il(2026, 1, 2), QString())};
            QTest::newRow("paid F24 only, manual rows sorted in")
                << 2026 << f
                << QStringList{"m1|02/01/2026|+15.00||manuale|Spesa|∅",
                               "f24_pag|05/03/2026|-300.50||f24|F24 — imposte e contributi|F24 del 05/03/2026",
                               "m2|06/03/2026|-20.00|cassa|manuale|Spesa|∅"};
        }
    }
    void derivazione()
    {
        QFETCH(int, anno);
        QFETCH(FontiPrimaNota, fonti);
        QFETCH(QStringList, attese);
        const QList<MovimentoPrimaNota> righe = PrimaNotaService::_componi(anno, fonti);
        QCOMPARE(riassunto(righe), attese);
        // Rows derived from payments, invoices or F24 forms must not be editable in the journal;
        // only manual ones are.
        for (const MovimentoPrimaNota &m : righe)
            QCOMPARE(m.modificabile(), m.origine == OrigineMovimento::manuale);
    }

    void letturaMovimento_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("atteso"); // riassunto, or "errore"
        const QDateTime d = il(2026, 2, 1);
        // The stored sign is dropped and entrata alone gives the direction, so -20 with entrata
        // true is 20 coming in.
        QTest::newRow("negative amount stored as money in reads as 20 in")
            << QVariantMap{{"data", d},
                           {"descrizione", "Rimborso"},
                           {"importo", -20},
                           {"entrata", true},
                           {"contoId", "c1"}}
            << "x|01/02/2026|+20.00|c1|manuale|Rimborso|∅";
        // A missing description and a missing account both read as empty text, without an error.
        QTest::newRow("unknown origin reads as manual") << QVariantMap{{"data", d},
                                                                       {"importo", 5.5},
                                                                       {"entrata", false},
                                                                       {"origine", "altro"},
                                                                       {"riferimento", "r"}}
                                                        << "x|01/02/2026|-5.50||manuale||r";
        // Numbers in text fields are turned into text, 42 into "42" and 7 into "7". entrata is
        // absent here and reads as true, hence the plus sign.
        QTest::newRow("known origin and texts of other kinds")
            << QVariantMap{{"data", d}, {"descrizione", 42}, {"importo", 1}, {"contoId", 7}, {"origine", "f24"}}
            << "x|01/02/2026|+1.00|7|f24|42|∅";
        // Unlike the text fields above, date and amount are not converted: "3" is refused and not
        // read as 3.
        QTest::newRow("date as text fails") << QVariantMap{{"data", "2026-02-01"}, {"importo", 1}} << "errore";
        QTest::newRow("amount as text fails") << QVariantMap{{"data", d}, {"importo", "3"}} << "errore";
        QTest::newRow("direction as text fails") << QVariantMap{{"data", d}, {"entrata", "si"}} << "errore";
        QTest::newRow("reference as number fails") << QVariantMap{{"data", d}, {"riferimentoId", 3}} << "errore";
    }
    void letturaMovimento()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, atteso);
        // Both outcomes are compared with atteso, so a row expecting "errore" fails when the read
        // succeeds, and a row expecting a summary fails when it throws. Only TypeError counts as
        // the expected error; another exception is not caught here.
        try {
            const MovimentoPrimaNota m = MovimentoPrimaNota::fromMap(QStringLiteral("x"), dati);
            QCOMPARE(riassuntoRiga(m), atteso);
            QCOMPARE(m.modificabile(), m.origine == OrigineMovimento::manuale);
        } catch (const TypeError &) {
            QCOMPARE(QStringLiteral("errore"), atteso);
        }
    }

    void mappeDaScrivere()
    {
        MovimentoPrimaNota m = manuale(QString(), 12.5, false, il(2026, 2, 1), QString());
        m.origine = OrigineMovimento::manuale;
        m.nota = QStringLiteral("n");
        const QVariantMap add = m.toMap();
        QCOMPARE(add.value("origine").toString(), QStringLiteral("manuale"));
        // Both halves are needed: value() on an absent key also returns a null variant, so isNull
        // alone would pass if the key were not written at all.
        QVERIFY(add.contains("riferimentoId") && add.value("riferimentoId").isNull());
        QVERIFY(add.contains("centroCostoId") && add.value("centroCostoId").isNull());
        // The id belongs to the document's path side and must not be among the stored fields.
        QVERIFY(add.contains("createdAt") && !add.contains("id"));
        const QVariantMap upd = m.toUpdateMap();
        // QVariantMap keeps its keys sorted, so the list is alphabetical and exact. origine,
        // riferimentoId and createdAt are absent, so an edit writes none of them; a field added to
        // the update map must be added here too.
        QCOMPARE(QStringList(upd.keys()), (QStringList{"centroCostoId", "contoId", "data", "descrizione", "entrata",
                                                       "importo", "nota", "updatedAt"}));
    }

    void saldiEFiltri()
    {
        const QList<MovimentoPrimaNota> mov{manuale("a", 100, true, il(2026, 1, 1)),
                                            manuale("b", 30, false, il(2026, 1, 2), QString()),
                                            manuale("c", 20, false, il(2026, 1, 3), QStringLiteral("c.1"))};
        // The running balance starts from the opening 10: 10 + 100 = 110, then 110 - 30 = 80, then
        // 80 - 20 = 60.
        QList<double> saldi;
        for (const RigaPrimaNota &r : PrimaNotaService::conSaldo(mov, 10))
            saldi << r.saldo;
        QCOMPARE(saldi, (QList<double>{110, 80, 60}));
        // The opening balance is kept out of the two sums and enters only the final balance: 10 +
        // 100 - 50 = 60, equal to the last running balance above.
        const TotaliPrimaNota t = PrimaNotaService::totali(mov, 10);
        QCOMPARE(t.entrate, 100.0);
        QCOMPARE(t.uscite, 50.0);
        QCOMPARE(t.saldoFinale(), 60.0);
        // No opening balance is involved here. Movements without an account are summed under the
        // empty key, and the dot in "c.1" is an ordinary part of the id.
        QCOMPARE(PrimaNotaService::saldiPerConto(mov), (SaldiConti{{"cassa", 100}, {"", -30}, {"c.1", -20}}));

        {
            const auto ids = [](const QList<MovimentoPrimaNota> &l) {
                QStringList out;
                for (const auto &m : l)
                    out << m.id;
                return out;
            };
            // A null account means no account filter, so b, which has no account, is listed beside
            // c. The last case combines both filters: the only movement of "c.1" is money out, so
            // asking for money in gives nothing.
            QCOMPARE(ids(PrimaNotaScreen::_righeMostrate(mov, QString(), "uscite")), (QStringList{"b", "c"}));
            QCOMPARE(ids(PrimaNotaScreen::_righeMostrate(mov, "cassa", "tutti")), (QStringList{"a"}));
            QCOMPARE(ids(PrimaNotaScreen::_righeMostrate(mov, "c.1", "entrate")), QStringList{});
        }
    }

    void campiApertura()
    {
        // Saved {cassa: 50} and accounts c1, c2: Cassa, then c1 and c2 at 0.
        ContoPagamento c1;
        c1.id = "c1";
        ContoPagamento c2;
        c2.id = "c2";
        QCOMPARE(PrimaNotaScreen::_campiApertura(SaldiConti{{"cassa", 50}}, {}, {c1, c2}),
                 (SaldiConti{{"cassa", 50}, {"c1", 0}, {"c2", 0}}));
        // With nothing saved, the values come from the second argument: its -5 without an account
        // is kept, and c1 and cassa are added at 0.
        QCOMPARE(PrimaNotaScreen::_campiApertura(std::nullopt, SaldiConti{{"", -5}}, {c1}),
                 (SaldiConti{{"", -5}, {"c1", 0}, {"cassa", 0}}));
    }

    void importiDigitati_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("valore"); // NaN: unreadable
        // A double column cannot be empty, so NaN marks the texts for which no number must come
        // back.
        const double nessuno = std::nan("");
        QTest::newRow("dot as decimal mark") << "12.5" << 12.5;
        QTest::newRow("comma as decimal mark") << "12,5" << 12.5;
        // The dot groups thousands here, because a comma follows, while in "12.5" above it is the
        // decimal mark. Reading it as decimal in both cases would break this row.
        QTest::newRow("thousands and cents") << "1.234,50" << 1234.5;
        QTest::newRow("negative") << "-3" << -3.0;
        QTest::newRow("words") << "dodici" << nessuno;
        QTest::newRow("blank") << "  " << nessuno;
    }
    void importiDigitati()
    {
        QFETCH(QString, testo);
        QFETCH(double, valore);
        const std::optional<double> letto = PrimaNotaScreen::_leggiImporto(testo);
        // An unreadable text must give no value at all, and not 0, which would pass for a real
        // amount. The -999 used below is none of the expected values, so a missing result fails
        // the comparison.
        if (std::isnan(valore))
            QVERIFY(!letto);
        else
            QCOMPARE(letto.value_or(-999), valore);
        // The way back does not repeat what was typed: it uses a comma and two decimals, so 12.5
        // becomes "12,50".
        QCOMPARE(PrimaNotaScreen::_testoImporto(12.5), QStringLiteral("12,50"));
    }

    // riga is the expected data line alone; csv() adds the byte order mark, the header and the
    // line ends around it.
    void csv_data()
    {
        QTest::addColumn<QString>("descrizione");
        QTest::addColumn<double>("importo");
        QTest::addColumn<bool>("entrata");
        QTest::addColumn<double>("saldo");
        QTest::addColumn<QString>("riga");
        // Texts are quoted and amounts are not. The ";" inside the description does not split the
        // cell because of the quotes, and money in leaves the Uscita column empty.
        QTest::newRow("quotes doubled, amount with two decimals")
            << "Pranzo \"da Mario\"; soci" << 234.5 << true << 1234.5
            << "\"05/03/2026\";\"Pranzo \"\"da Mario\"\"; soci\";\"Cassa\";\"Inserito a mano\";\"\";234,50;;1234,50";
        QTest::newRow("money out, negative balance unquoted")
            << "Caffè" << 0.5 << false << -0.5
            << "\"05/03/2026\";\"Caffè\";\"Cassa\";\"Inserito a mano\";\"\";;0,50;-0,50";
        // A leading apostrophe makes a spreadsheet take the cell as text, so a description
        // starting with "=" is shown and not calculated.
        QTest::newRow("formula defused")
            << "=SUM(A1)" << 1.0 << true << 0.0
            << "\"05/03/2026\";\"'=SUM(A1)\";\"Cassa\";\"Inserito a mano\";\"\";1,00;;0,00";
        // The balance of 0.004 also checks the rounding: it is written as 0,00.
        QTest::newRow("at sign defused") << "@x" << 1.0 << true << 0.004
                                         << "\"05/03/2026\";\"'@x\";\"Cassa\";\"Inserito a mano\";\"\";1,00;;0,00";
        // The apostrophe goes on texts only: the description "-5 +3" gets one, while the negative
        // balance keeps its bare minus so that it remains a number. The digits are not grouped,
        // and 1234567.891 is cut to two decimals as 1234567,89.
        QTest::newRow("plus and minus defused, large amounts without grouping")
            << "-5 +3" << 1234567.891 << false << -1234567.891
            << "\"05/03/2026\";\"'-5 +3\";\"Cassa\";\"Inserito a mano\";\"\";;1234567,89;-1234567,89";
        QTest::newRow("tab defused") << "\tx" << 2.0 << true << 2.0
                                     << "\"05/03/2026\";\"'\tx\";\"Cassa\";\"Inserito a mano\";\"\";2,00;;2,00";
    }
    void csv()
    {
        QFETCH(QString, descrizione);
        QFETCH(double, importo);
        QFETCH(bool, entrata);
        QFETCH(double, saldo);
        QFETCH(QString, riga);
        // The balance is handed in and not computed, so the rows of the table may pair it with an
        // amount it does not follow from.
        const RigaPrimaNota r{manuale("m", importo, entrata, il(2026, 3, 5), "cassa", descrizione), saldo};
        const QByteArray bytes = PrimaNotaService::byteCsv(PrimaNotaService::csv({r}, nomeContoRegole));
        // Compares bytes and not text, so the leading UTF-8 byte order mark, the encoding of
        // "Caffè" and the single "\n" line ends are all checked.
        QCOMPARE(bytes,
                 QByteArray("\xEF\xBB\xBF") +
                     QStringLiteral("Data;Descrizione;Conto;Origine;Riferimento;Entrata;Uscita;Saldo\n").toUtf8() +
                     riga.toUtf8() + "\n");
    }

    void csvRiferimentoEConti()
    {
        MovimentoPrimaNota m = manuale("f", 10, false, il(2026, 3, 5), QString(), "F24");
        m.origine = OrigineMovimento::f24;
        // The reference goes through the same treatment as the description: the leading plus gets
        // an apostrophe and the inner quotes are doubled. The empty account is written as "Non
        // attribuito".
        m.riferimento = QStringLiteral("+F24 \"marzo\"");
        const QString testo = PrimaNotaService::csv({{m, -10}}, nomeContoRegole);
        QVERIFY(testo.endsWith(
            "\"05/03/2026\";\"F24\";\"Non attribuito\";\"F24\";\"'+F24 \"\"marzo\"\"\";;10,00;-10,00\n"));
        QCOMPARE(PrimaNotaService::nomeFileCsv(2025), QStringLiteral("prima_nota_2025.csv"));
        // A journal without movements still gives the header line.
        QCOMPARE(PrimaNotaService::csv({}, nomeContoRegole),
                 QStringLiteral("Data;Descrizione;Conto;Origine;Riferimento;Entrata;Uscita;Saldo\n"));
    }

    // How a spreadsheet under an Italian locale reads the file: no BOM in
    // the first cell, amounts as numbers, ";" inside a description kept in
    // its cell, a defused formula as text.
    void foglioDiCalcolo()
    {
        // The test depends on a program that may be absent, so a machine without it reports a skip
        // and not a failure.
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        QTemporaryDir dir;
        const QList<MovimentoPrimaNota> mov{manuale("a", 1234.5, true, il(2026, 3, 5), "cassa", "Vendita; banco"),
                                            manuale("b", 0.5, false, il(2026, 3, 6), "cassa", "=1+1")};
        const QString percorso = dir.filePath(PrimaNotaService::nomeFileCsv(2026));
        QFile f(percorso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(PrimaNotaService::byteCsv(PrimaNotaService::csv(PrimaNotaService::conSaldo(mov), nomeContoRegole)));
        // Closing flushes the file; the converter is a separate process and could otherwise read
        // it incomplete.
        f.close();
        // ";" separated, '"' quoted, UTF-8 (76), first line 1, it-IT (1040),
        // quoted fields as text off, special numbers on.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // A profile inside the temporary directory keeps the run apart from the user's own
        // settings and from an office instance already open.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profilo")),
                          QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:59,34,76,1,,1040,false,true"),
                          QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"),
                          dir.path(), percorso});
        // The first start has to create the profile, so the limit is a generous two minutes.
        QVERIFY(p.waitForFinished(120000));
        QFile out(dir.filePath(QStringLiteral("prima_nota_2026.fods")));
        // The converted file is the evidence that the conversion worked; when it cannot be opened,
        // the converter's error output becomes the failure message.
        QVERIFY2(out.open(QIODevice::ReadOnly), p.readAllStandardError().constData());
        const QString xml = QString::fromUtf8(out.readAll());
        QVERIFY(xml.contains(QStringLiteral("<text:p>Data</text:p>")));
        QVERIFY(!xml.contains(QChar(0xFEFF)));
        // "1234,50" was read with the comma as decimal mark; a cell taken as text would have no
        // float value.
        QVERIFY(xml.contains(QStringLiteral("office:value-type=\"float\" office:value=\"1234.5\"")));
        // This is the balance after the second movement, 1234.5 - 0.5 = 1234, since conSaldo is
        // called without an opening balance.
        QVERIFY(xml.contains(QStringLiteral("office:value-type=\"float\" office:value=\"1234\"")));
        QVERIFY(xml.contains(QStringLiteral("<text:p>Vendita; banco</text:p>")));
        // The date is quoted in the CSV and still becomes a date, because quoted fields are not
        // forced to text. The Italian locale reads 05/03 as 5 March and not as 3 May.
        QVERIFY(xml.contains(QStringLiteral("office:value-type=\"date\" office:date-value=\"2026-03-05")));
        // Had "=1+1" been taken as a formula, its cell would carry this attribute.
        QVERIFY(!xml.contains(QStringLiteral("table:formula")));
    }
};

VT_TEST(RegolePrimaNotaTest)
#include "tst_regole.moc"
