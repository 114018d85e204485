// Invoice lines, totals, stamp duty and the invoice payload: the rules every
// producer and reader of an invoice shares.
#include "arrotondamento.h"
#include "models/bollo_fattura.h"
#include "models/cliente_fattura.h"
#include "models/fattura_payload.h"
#include "models/riga_fattura.h"
#include "models/totali_fattura.h"
#include "models/type_error.h"
#include "test_registry.h"

#include <QTest>

#include <cmath>

using Righe = QList<RigaFattura>;
// QTest columns and QFETCH carry their values in a QVariant, which needs these types declared as
// metatypes. The macro has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(RigaFattura)
Q_DECLARE_METATYPE(ClienteFattura)
Q_DECLARE_METATYPE(DatiFatturaPayload)

namespace {

// One invoice line. codice is left unset, and a natura that is not given stays nullopt, which
// differs from a natura made of blanks.
RigaFattura riga(double quantita, double prezzo, double aliquota, std::optional<QString> natura = std::nullopt,
                 QString descrizione = QStringLiteral("Voce"))
{
    RigaFattura r;
    r.descrizione = descrizione;
    r.quantita = quantita;
    r.prezzoUnitario = prezzo;
    r.aliquota = aliquota;
    r.natura = natura;
    return r;
}

QString sInvoiceModel(const char *t)
{
    return QString::fromUtf8(t);
}

// Used both as input and as the expected value in the payload test, so it also states that the
// seller's data are passed on unchanged.
QVariantMap cedente()
{
    return {{sInvoiceModel("piva"), sInvoiceModel("01234567890")},
            {sInvoiceModel("denominazione"), sInvoiceModel("Studio Prova S.r.l.")},
            {sInvoiceModel("regimeFiscale"), sInvoiceModel("RF01")},
            {sInvoiceModel("indirizzo"), sInvoiceModel("Via Roma 1")},
            {sInvoiceModel("cap"), sInvoiceModel("20100")},
            {sInvoiceModel("comune"), sInvoiceModel("Milano")},
            {sInvoiceModel("provincia"), sInvoiceModel("MI")},
            {sInvoiceModel("nazione"), sInvoiceModel("IT")}};
}

// Texts padded with blanks and codes in lower case on purpose: " to " must become "TO" and " it "
// "IT". The tax code is made of blanks alone and the certified mail is missing, two ways of having
// no value.
ClienteFattura cliente()
{
    return {.denominazione = sInvoiceModel("  Cliente Esempio S.p.A. "),
            .piva = sInvoiceModel(" 09876543210 "),
            .codiceFiscale = sInvoiceModel("  "),
            .indirizzo = sInvoiceModel("Corso Italia 10 "),
            .cap = sInvoiceModel(" 10100"),
            .comune = sInvoiceModel("Torino"),
            .provincia = sInvoiceModel(" to "),
            .nazione = sInvoiceModel(" it "),
            .codiceDestinatario = sInvoiceModel(" ABC1234 "),
            .pec = std::nullopt};
}

// What cliente() must become. There is no codiceFiscale and no pec key: an optional text that is
// blank or absent is left out, not written as an empty string.
QVariantMap cessionarioAtteso()
{
    return {{sInvoiceModel("denominazione"), sInvoiceModel("Cliente Esempio S.p.A.")},
            {sInvoiceModel("piva"), sInvoiceModel("09876543210")},
            {sInvoiceModel("indirizzo"), sInvoiceModel("Corso Italia 10")},
            {sInvoiceModel("cap"), sInvoiceModel("10100")},
            {sInvoiceModel("comune"), sInvoiceModel("Torino")},
            {sInvoiceModel("provincia"), sInvoiceModel("TO")},
            {sInvoiceModel("nazione"), sInvoiceModel("IT")},
            {sInvoiceModel("codiceDestinatario"), sInvoiceModel("ABC1234")}};
}

// An expected instalment. A null due date leaves the key out, and the amount is a double even
// where the input gives an int, because confrontaMappe and the tests expect amounts to be written
// that way.
QVariantMap rata(const char *scadenza, double importo)
{
    QVariantMap m{{sInvoiceModel("importo"), importo}};
    if (scadenza)
        m.insert(sInvoiceModel("scadenza"), sInvoiceModel(scadenza));
    return m;
}

// Where a stored value would differ, QVariant keeps the difference: compare
// key by key so a failure names the key.
void confrontaMappe(const QVariantMap &attuale, const QVariantMap &atteso, const QString &dove = {})
{
    // keys() of a QVariantMap is sorted, so both lists line up however the maps were filled. A key
    // missing or in excess fails here, before any value is read.
    QCOMPARE(attuale.keys(), atteso.keys());
    for (auto it = atteso.begin(); it != atteso.end(); ++it) {
        const QVariant a = attuale.value(it.key());
        // Nested maps are compared by the same function, and the path grows with them: a wrong
        // postcode is reported as ".cessionario.cap".
        if (it->metaType().id() == QMetaType::QVariantMap) {
            confrontaMappe(a.toMap(), it->toMap(), dove + u'.' + it.key());
            // A failed check returns from the innermost call only, so each level has to look at
            // the test's state and stop too.
            if (QTest::currentTestFailed())
                return;
            continue;
        }
        // Both tests are needed: QVariant holds an int 12 and a qint64 12 to be equal, though a
        // store may keep them apart. Lists also arrive here and are compared as one value, so a
        // difference inside a line names just the key of the list.
        QVERIFY2(a == *it && a.metaType() == it->metaType(),
                 qPrintable(dove + u'.' + it.key() + u' ' + a.toString() + QStringLiteral(" != ") + it->toString()));
    }
}

} // namespace

class InvoiceModelTest : public QObject {
    Q_OBJECT

private slots:
    // Halves away from zero on the decimal value, whatever the double holds;
    // each row also checks its mirror negative.
    void arrotondamento_data()
    {
        QTest::addColumn<double>("valore");
        QTest::addColumn<double>("atteso");
        // 1,265 has no exact double, so the computed product lies slightly to one side of the
        // half. Rounding the bare binary value could give 1,26 or 1,27 depending on that side; the
        // decimal value must give 1,27.
        QTest::newRow("VAT of 5,75 at 22% is 1,265") << 5.75 * 22 / 100 << 1.27;
        QTest::newRow("VAT of 18,25 at 22% is 4,015") << 18.25 * 22 / 100 << 4.02;
        QTest::newRow("VAT of 146,25 at 22% is 32,175") << 146.25 * 22 / 100 << 32.18;
        QTest::newRow("VAT of 1,45 at 10% is 0,145") << 1.45 * 10 / 100 << 0.15;
        QTest::newRow("VAT of 2,90 at 5% is 0,145") << 2.90 * 5 / 100 << 0.15;
        QTest::newRow("2,5 x 119,99 is 299,975") << 2.5 * 119.99 << 299.98;
        // The double nearest to 1,005 is about 1,00499999999999990, yet the amount meant is a half
        // cent and goes up to 1,01.
        QTest::newRow("1,005 x 1 is stored below the half") << 1.005 * 1 << 1.01;
        QTest::newRow("2,675 times 100 is exactly 267,5") << 2.675 << 2.68;
        QTest::newRow("3 x 0,335 is just above 1,005") << 3 * 0.335 << 1.01;
        QTest::newRow("exact binary half") << 0.125 << 0.13;
        QTest::newRow("already cents") << 19.99 << 19.99;
        // 0,14 at 22% is 0,0308, well clear of the half.
        QTest::newRow("below the half goes down") << 0.14 * 22 / 100 << 0.03;
        // The counterpart of the 1,005 row: 1,00499 is short of the half by 0,00001, far more than
        // the error of a double, so it must go down. Too generous a tolerance would fail here.
        QTest::newRow("just below a half cent is not a half") << 1.00499 << 1.0;
        QTest::newRow("less than half a cent is zero, never a negative zero") << 0.004 << 0.0;
        // 9.999.999.999.999 cents are still far below 2^53, so the whole number of cents fits a
        // double exactly.
        QTest::newRow("largest amount of an e-invoice") << 99999999999.99 << 99999999999.99;
    }
    void arrotondamento()
    {
        QFETCH(double, valore);
        QFETCH(double, atteso);
        const double r = arrotondaCentesimi(valore);
        // Compared with == because QCOMPARE on doubles accepts a small relative difference and
        // would hide a neighbouring value. Seventeen digits are enough to tell any two doubles
        // apart in the message.
        QVERIFY2(r == atteso, qPrintable(QString::number(r, 'g', 17)));
        const double n = arrotondaCentesimi(-valore);
        QVERIFY2(n == -atteso, qPrintable(QString::number(n, 'g', 17)));
        // The mirror check cannot see this, since 0.0 == -0.0 is true. A negative zero would be
        // printed as "-0,00", so its sign bit is tested by itself.
        QVERIFY2(!std::signbit(arrotondaCentesimi(-0.004)), "negative zero");
        // The conversion to cents starts from the raw value, not the rounded one, and must reach
        // the same result: 1,265 gives 127. llround removes the residue that atteso * 100 may
        // carry.
        QCOMPARE(inCentesimi(valore), qint64(std::llround(atteso * 100)));
    }

    // The rule against exact integer arithmetic on what the user typed:
    // every amount 0,01-2.000,00 at each VAT rate, and quantities of two and
    // three decimals times prices, through the invoice's own line and totals.
    void arrotondamentoComeInteri()
    {
        // Halves up without any floating point: adding half the divisor before the integer
        // division. For 5,75 at 22% it is 575 * 22 = 12650, then (12650 + 50) / 100 = 127. The
        // divisors used, 100 and 1000, are even, so half of them is exact.
        const auto mezzoInSu = [](qint64 numeratore, qint64 divisore) {
            return (numeratore + divisore / 2) / divisore; // positive values: halves up
        };
        // Mismatches are counted and the test fails once at the end, so a broken rule does not
        // flood the log with hundreds of thousands of lines.
        int errori = 0;
        for (const int aliquota : {4, 5, 10, 22}) {
            for (qint64 c = 1; c <= 200000; ++c) {
                const TotaliFattura t = TotaliFattura::da({riga(1, double(c) / 100.0, aliquota)});
                // The increment stands after &&, so it runs for each mismatch and for nothing
                // else; the limit of 5 applies to the warnings, not to the count.
                if (inCentesimi(t.imposta) != mezzoInSu(c * aliquota, 100) && ++errori <= 5)
                    qWarning() << "IVA di" << c << "centesimi al" << aliquota << "%:" << t.imposta;
            }
        }
        // Quantity in thousandths times price in cents: the amount in
        // hundred-thousandths, its cents halves up.
        const auto controlla = [&](qint64 millesimi, qint64 centesimiPrezzo) {
            // 2,5 x 119,99 as an example: 2500 * 11999 = 29997500, plus 500 and divided by 1000 is
            // 29998, that is 299,98. The line is built from doubles, as the invoice form would
            // give it, and must agree.
            const RigaFattura r = riga(double(millesimi) / 1000.0, double(centesimiPrezzo) / 100.0, 22);
            if (inCentesimi(r.imponibile()) != mezzoInSu(millesimi * centesimiPrezzo, 1000) && ++errori <= 5)
                qWarning() << "riga" << r.quantita << "x" << r.prezzoUnitario << "=" << r.imponibile();
        };
        // Each price from 0,01 to 2.000,00 against a few quantities, among them 0,335 and 1,005,
        // which often bring the product onto a half cent.
        for (qint64 p = 1; p <= 200000; ++p)
            for (const qint64 q : {1500, 2500, 250, 335, 1005, 3333, 12125})
                controlla(q, p);
        // Then the other way round: each quantity from 0,001 to 99,999 against five prices, from
        // one cent to 2.000,00.
        for (qint64 q = 1; q <= 99999; ++q)
            for (const qint64 p : {1, 5, 99, 11999, 200000})
                controlla(q, p);
        QCOMPARE(errori, 0);
    }

    // The line amount on the numbers as typed, whatever their digits.
    void importoRiga_data()
    {
        QTest::addColumn<double>("quantita");
        QTest::addColumn<double>("prezzo");
        QTest::addColumn<double>("atteso");
        // 3 x 0,335 is 1,005 in decimals, a half cent, so the line is worth 1,01.
        QTest::newRow("3 x 0,335 is 1,005") << 3.0 << 0.335 << 1.01;
        QTest::newRow("1 x 1,005") << 1.0 << 1.005 << 1.01;
        QTest::newRow("2,5 x 119,99") << 2.5 << 119.99 << 299.98;
        // The mirror of the row above: -299,975 goes away from zero to -299,98, so a credit note
        // cancels its invoice to the cent.
        QTest::newRow("a credit note's negative quantity") << -2.5 << 119.99 << -299.98;
        // The exact product is 100124,314999995, short of the half by 0,000000005. It must stay at
        // 100124,31, so the rounding cannot simply nudge the value up by a fixed small amount.
        QTest::newRow("a product of 15 digits just below the half") << 667464.285 << 0.150007 << 100124.31;
        // The exact product begins 152415,7875, so it rounds to 152415,79; the two factors
        // together have more digits than a double can hold.
        QTest::newRow("eight decimals each") << 123456.789 << 1.23456789 << 152415.79;
        QTest::newRow("a tiny price times a large quantity reaches the half") << 12345678.5 << 0.00000005 << 0.62;
        QTest::newRow("a price from a billion") << 1.0 << 1234567891.23 << 1234567891.23;
        QTest::newRow("whole numbers in powers of ten") << 100000.0 << 200000.0 << 20000000000.0;
        QTest::newRow("zero quantity") << 0.0 << 12.5 << 0.0;
    }
    void importoRiga()
    {
        QFETCH(double, quantita);
        QFETCH(double, prezzo);
        QFETCH(double, atteso);
        QCOMPARE(riga(quantita, prezzo, 22).imponibile(), atteso);
    }

    void totali_data()
    {
        QTest::addColumn<Righe>("righe");
        QTest::addColumn<double>("imponibile");
        QTest::addColumn<double>("imposta");
        QTest::addColumn<double>("totale");
        QTest::newRow("two rates") << Righe{riga(1, 100, 22), riga(1, 50, 10)} << 150.0 << 27.0 << 177.0;
        // On the sum: 0,14 at 22% is 0,0308, so 0,03. Line by line it would be 0,0154 twice, each
        // rounded to 0,02, and the invoice would carry 0,04.
        QTest::newRow("VAT once per rate, not per line")
            << Righe{riga(1, 0.07, 22), riga(1, 0.07, 22)} << 0.14 << 0.03 << 0.17;
        QTest::newRow("two halves at 22%") << Righe{riga(1, 0.50, 22), riga(1, 0.50, 22)} << 1.0 << 0.22 << 1.22;
        // Both lines are worth 1,005 and become 1,01, so the taxable amount is 2,02 and not the
        // 2,01 of the unrounded sum. The VAT then starts from the rounded amount: 0,4444, so 0,44.
        QTest::newRow("lines rounded before summing")
            << Righe{riga(3, 0.335, 22), riga(1, 1.005, 22)} << 2.02 << 0.44 << 2.46;
        QTest::newRow("VAT on a decimal half goes up") << Righe{riga(1, 5.75, 22)} << 5.75 << 1.27 << 7.02;
        // -32,175 goes away from zero to -32,18, the exact mirror of the same line on an invoice.
        QTest::newRow("VAT of a credit-note line") << Righe{riga(-1, 146.25, 22)} << -146.25 << -32.18 << -178.43;
        // The two lines at 22% are not next to each other, yet they must form one group: (10 + 10)
        // at 22% is 4,40. The 80 at rate 0 adds to the taxable amount alone.
        QTest::newRow("rates interleaved")
            << Righe{riga(1, 10, 22), riga(1, 80, 0, sInvoiceModel("N2.2")), riga(2, 5, 22)} << 100.0 << 4.4 << 104.4;
        QTest::newRow("no lines") << Righe{} << 0.0 << 0.0 << 0.0;
    }
    void totali()
    {
        QFETCH(Righe, righe);
        QFETCH(double, imponibile);
        QFETCH(double, imposta);
        QFETCH(double, totale);
        const TotaliFattura t = TotaliFattura::da(righe);
        QVERIFY2(t.imponibile == imponibile, qPrintable(QString::number(t.imponibile, 'g', 17)));
        QVERIFY2(t.imposta == imposta, qPrintable(QString::number(t.imposta, 'g', 17)));
        // Adding two rounded amounts in double may land next to the double closest to the result,
        // so == also requires totale() to give the cents exactly.
        QVERIFY2(t.totale() == totale, qPrintable(QString::number(t.totale(), 'g', 17)));
    }

    void naturaBollo_data()
    {
        QTest::addColumn<QString>("natura");
        QTest::addColumn<bool>("conta");
        // No natura counts as subject to the duty, unlike an unknown text such as "esente", which
        // does not.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("N1") << sInvoiceModel("N1") << true;
        QTest::newRow("N2") << sInvoiceModel("N2") << true;
        // Blanks around the code and its case are ignored, because the natura can reach this
        // function as it was typed.
        QTest::newRow("n2.1 typed in lower case") << sInvoiceModel(" n2.1 ") << true;
        QTest::newRow("N2.2") << sInvoiceModel("N2.2") << true;
        QTest::newRow("N3.2") << sInvoiceModel("N3.2") << false;
        // N3.5 counts while N3.2 and N3.6 do not, so the code cannot be judged by its first two
        // characters as N2.1 and N2.2 might suggest.
        QTest::newRow("N3.5, under a declaration of intent") << sInvoiceModel("N3.5") << true;
        QTest::newRow("n3.5 typed in lower case") << sInvoiceModel(" n3.5 ") << true;
        QTest::newRow("N3.6") << sInvoiceModel("N3.6") << false;
        QTest::newRow("N4") << sInvoiceModel("N4") << true;
        QTest::newRow("N5") << sInvoiceModel("N5") << true;
        QTest::newRow("N6.3") << sInvoiceModel("N6.3") << false;
        QTest::newRow("N7") << sInvoiceModel("N7") << false;
        QTest::newRow("other text") << sInvoiceModel("esente") << false;
    }
    void naturaBollo()
    {
        QFETCH(QString, natura);
        QFETCH(bool, conta);
        QCOMPARE(naturaScontaBollo(natura), conta);
    }

    void bollo_data()
    {
        QTest::addColumn<Righe>("righe");
        QTest::addColumn<QString>("regime");
        QTest::addColumn<double>("base");
        QTest::addColumn<bool>("dovuto");
        // This row and the next two differ in the tax regime alone, flat rate, ordinary and none
        // yet, and expect the same base and the same duty.
        QTest::newRow("flat rate, rate 0 without natura")
            << Righe{riga(1, 80, 0)} << sInvoiceModel("RF19") << 80.0 << true;
        QTest::newRow("ordinary, empty natura counts too")
            << Righe{riga(1, 80, 0)} << sInvoiceModel("RF01") << 80.0 << true;
        QTest::newRow("no profile yet") << Righe{riga(1, 80, 0)} << QString() << 80.0 << true;
        QTest::newRow("N3.2 does not count")
            << Righe{riga(1, 100, 0, sInvoiceModel("N3.2"))} << sInvoiceModel("RF01") << 0.0 << false;
        QTest::newRow("N6.3 does not count")
            << Righe{riga(1, 100, 0, sInvoiceModel("N6.3"))} << sInvoiceModel("RF01") << 0.0 << false;
        QTest::newRow("N7 does not count")
            << Righe{riga(1, 100, 0, sInvoiceModel("N7"))} << sInvoiceModel("RF01") << 0.0 << false;
        QTest::newRow("N3.5 counts: 1.500 under a declaration of intent")
            << Righe{riga(1, 1500, 0, sInvoiceModel("N3.5"))} << sInvoiceModel("RF01") << 1500.0 << true;
        QTest::newRow("n2.1 in lower case counts")
            << Righe{riga(1, 100, 0, sInvoiceModel("n2.1"))} << sInvoiceModel("RF01") << 100.0 << true;
        // naturaScontaBollo accepts N1, but the base leaves these lines out all the same: 100
        // under N1 gives a base of 0. The two functions answer different questions and must not be
        // merged.
        QTest::newRow("N1 lines stay out")
            << Righe{riga(1, 100, 0, sInvoiceModel("N1"))} << sInvoiceModel("RF19") << 0.0 << false;
        // The threshold itself is still free: 77,47 owes nothing and 77,48, one cent more, owes
        // the duty.
        QTest::newRow("base 77.47 owes nothing")
            << Righe{riga(1, 77.47, 0, sInvoiceModel("N2.2"))} << sInvoiceModel("RF19") << 77.47 << false;
        QTest::newRow("base 77.48 owes the duty")
            << Righe{riga(1, 77.48, 0, sInvoiceModel("N2.2"))} << sInvoiceModel("RF19") << 77.48 << true;
        // The threshold applies to the invoice and not to the line, and different nature add up:
        // 40 under N4 and 37,48 under N5 make 77,48.
        QTest::newRow("sum of small lines passes the threshold")
            << Righe{riga(1, 40, 0, sInvoiceModel("N4")), riga(1, 37.48, 0, sInvoiceModel("N5"))}
            << sInvoiceModel("RF01") << 77.48 << true;
        // A rate above zero keeps the line out whatever its natura says.
        QTest::newRow("a line at 22% with N2.2 does not count")
            << Righe{riga(1, 100, 22, sInvoiceModel("N2.2"))} << sInvoiceModel("RF19") << 0.0 << false;
        // The refund line is worth 2,00. If it counted, 77,47 would become 79,47 and the refund of
        // the duty would itself make the duty due.
        QTest::newRow("refund line does not raise the base")
            << Righe{riga(1, 77.47, 0, sInvoiceModel("N2.2")), RigaFattura::rimborsoBollo()} << sInvoiceModel("RF19")
            << 77.47 << false;
        QTest::newRow("refund line alongside a due duty")
            << Righe{riga(1, 100, 0), RigaFattura::rimborsoBollo()} << sInvoiceModel("RF19") << 100.0 << true;
        QTest::newRow("regime code in lower case") << Righe{riga(1, 100, 0)} << sInvoiceModel("rf19") << 100.0 << true;
        // 3 x 0,335 is 1,005 and becomes 1,01; 76,465 becomes 76,47; together 77,48, and the duty
        // is owed. Summed before rounding they make 77,47, which owes nothing.
        QTest::newRow("line amounts rounded first")
            << Righe{riga(3, 0.335, 0), riga(1, 76.465, 0)} << sInvoiceModel("RF19") << 77.48 << true;
    }
    void bollo()
    {
        QFETCH(Righe, righe);
        QFETCH(QString, regime);
        QFETCH(double, base);
        QFETCH(bool, dovuto);
        // The base is checked apart from the verdict, because a base above zero can still owe
        // nothing, as 77,47 does.
        const double b = baseBollo(righe, regime);
        QVERIFY2(b == base, qPrintable(QString::number(b, 'g', 17)));
        QCOMPARE(bolloDovuto(righe, regime), dovuto);
    }

    void rigaRimborso_data()
    {
        QTest::addColumn<RigaFattura>("r");
        QTest::addColumn<bool>("riconosciuta");
        const RigaFattura rimborso = RigaFattura::rimborsoBollo();
        QTest::newRow("as built") << rimborso << true;
        // Recognition goes by content and not by a flag: description, natura and rate together.
        // Each variant below starts from the line as built and changes one aspect, apart from this
        // one, which pads the description and alters the natura.
        RigaFattura spazi = rimborso;
        spazi.descrizione = u' ' + rimborso.descrizione + u' ';
        spazi.natura = sInvoiceModel(" n1 ");
        QTest::newRow("trimmed, natura in lower case") << spazi << true;
        RigaFattura maiuscole = rimborso;
        // The description is compared with its case, while the natura is not. A user's own line in
        // capitals stays an ordinary line.
        maiuscole.descrizione = rimborso.descrizione.toUpper();
        QTest::newRow("description in another case") << maiuscole << false;
        RigaFattura conIva = rimborso;
        // Description and natura still match here, so the rate alone must be enough to refuse the
        // line.
        conIva.aliquota = 22;
        QTest::newRow("with VAT") << conIva << false;
        RigaFattura senzaNatura = rimborso;
        senzaNatura.natura.reset();
        QTest::newRow("without natura") << senzaNatura << false;
    }
    void rigaRimborso()
    {
        QFETCH(RigaFattura, r);
        QFETCH(bool, riconosciuta);
        QCOMPARE(r.eRimborsoBollo(), riconosciuta);
        const RigaFattura rimborso = RigaFattura::rimborsoBollo();
        // The wording, the amount and the missing product code are fixed here because invoices
        // already written are recognised by that same description.
        QCOMPARE(rimborso.descrizione, sInvoiceModel("Rimborso imposta di bollo assolta virtualmente"));
        QCOMPARE(rimborso.imponibile(), 2.00);
        QVERIFY(!rimborso.codice);
    }

    void cessionario_data()
    {
        QTest::addColumn<ClienteFattura>("c");
        QTest::addColumn<QVariantMap>("atteso");
        QTest::newRow("trimmed and upper-cased, blank keys left out") << cliente() << cessionarioAtteso();
        ClienteFattura estero = cliente();
        estero.nazione = sInvoiceModel(" de ");
        // A blank recipient code is not left out like other blank texts: it is replaced by seven
        // zeros, so the key is present in the result.
        estero.codiceDestinatario = sInvoiceModel("   ");
        estero.piva = sInvoiceModel("");
        estero.pec = sInvoiceModel(" amm@pec.esempio.de ");
        QVariantMap attesoEstero = cessionarioAtteso();
        attesoEstero[sInvoiceModel("nazione")] = sInvoiceModel("DE");
        attesoEstero[sInvoiceModel("codiceDestinatario")] = sInvoiceModel("0000000");
        attesoEstero.remove(sInvoiceModel("piva"));
        attesoEstero[sInvoiceModel("pec")] = sInvoiceModel("amm@pec.esempio.de");
        QTest::newRow("foreign customer, blank code and VAT number") << estero << attesoEstero;
        ClienteFattura greco = cliente();
        // The customer registry writes Greece as EL, the prefix of its VAT numbers, while the
        // payload needs the ISO code GR. Trimming and upper case must come first, or " el " would
        // not be recognised.
        greco.nazione = sInvoiceModel(" el ");
        QVariantMap attesoGreco = cessionarioAtteso();
        attesoGreco[sInvoiceModel("nazione")] = sInvoiceModel("GR");
        QTest::newRow("Greece by its VIES prefix") << greco << attesoGreco;
        // A customer with nothing filled in shows which keys are required: name and address are
        // written even when empty, the country falls back to IT and the code to seven zeros. The
        // optional keys are missing.
        ClienteFattura vuoto;
        QTest::newRow("empty customer") << vuoto
                                        << QVariantMap{{sInvoiceModel("denominazione"), QString()},
                                                       {sInvoiceModel("indirizzo"), QString()},
                                                       {sInvoiceModel("cap"), QString()},
                                                       {sInvoiceModel("comune"), QString()},
                                                       {sInvoiceModel("provincia"), QString()},
                                                       {sInvoiceModel("nazione"), sInvoiceModel("IT")},
                                                       {sInvoiceModel("codiceDestinatario"), sInvoiceModel("0000000")}};
    }
    void cessionario()
    {
        QFETCH(ClienteFattura, c);
        QFETCH(QVariantMap, atteso);
        confrontaMappe(c.toCessionario(), atteso);
    }

    void payload_data()
    {
        QTest::addColumn<DatiFatturaPayload>("dati");
        QTest::addColumn<QVariantMap>("atteso");

        RigaFattura consulenza = riga(2, 150, 22, std::nullopt, sInvoiceModel(" Consulenza "));
        consulenza.codice = sInvoiceModel(" P0001 ");
        // The natura is trimmed but keeps its case, so " n2.2 " is written as "n2.2". The blank
        // code in the next statement gives no key at all.
        RigaFattura esente = riga(1, 80, 0, sInvoiceModel(" n2.2 "), sInvoiceModel("Prestazione esente"));
        esente.codice = sInvoiceModel("  ");

        DatiFatturaPayload fattura{
            .cedente = cedente(),
            .cliente = cliente(),
            // Just after midnight in Rome, still the previous day in UTC: the local day is written.
            .data = QDateTime(QDate(2024, 3, 5), QTime(0, 30)),
            .numero = sInvoiceModel("12"),
            .progressivo = 12,
            .tipoDocumento = sInvoiceModel("TD01"),
            .righe = {consulenza, esente},
            .modalitaPagamento = sInvoiceModel("MP05"),
            .iban = sInvoiceModel(" IT60X0542811101000000123456 "),
            .beneficiario = sInvoiceModel(" Studio Prova S.r.l. "),
            .rate = {},
            .senzaDatiPagamento = std::nullopt,
            .note = sInvoiceModel("  Acconto di marzo  "),
            .numeroFatturaCollegata = sInvoiceModel("   "),
            .dataFatturaCollegata = std::nullopt,
        };
        // Numbers are expected as doubles throughout. The first line has no natura key and the
        // second no codice key, since neither has a value to write.
        const QVariantList righe{
            QVariantMap{{sInvoiceModel("descrizione"), sInvoiceModel("Consulenza")},
                        {sInvoiceModel("quantita"), 2.0},
                        {sInvoiceModel("prezzoUnitario"), 150.0},
                        {sInvoiceModel("aliquota"), 22.0},
                        {sInvoiceModel("codice"), sInvoiceModel("P0001")}},
            QVariantMap{{sInvoiceModel("descrizione"), sInvoiceModel("Prestazione esente")},
                        {sInvoiceModel("quantita"), 1.0},
                        {sInvoiceModel("prezzoUnitario"), 80.0},
                        {sInvoiceModel("aliquota"), 0.0},
                        {sInvoiceModel("natura"), sInvoiceModel("n2.2")}},
        };
        // With no instalments the payment is a single one, condition TP02, and there is no "rate"
        // key. Bank code and beneficiary are trimmed.
        QVariantMap pagamento{{sInvoiceModel("modalita"), sInvoiceModel("MP05")},
                              {sInvoiceModel("condizioni"), sInvoiceModel("TP02")},
                              {sInvoiceModel("iban"), sInvoiceModel("IT60X0542811101000000123456")},
                              {sInvoiceModel("beneficiario"), sInvoiceModel("Studio Prova S.r.l.")}};
        // The rows below copy this map and change what their case alters, so a key added to the
        // payload has to be added here once. The linked invoice number of the input is blank,
        // hence no fatturaCollegata.
        const QVariantMap base{{sInvoiceModel("progressivo"), qint64(12)},
                               {sInvoiceModel("numero"), sInvoiceModel("12")},
                               {sInvoiceModel("data"), sInvoiceModel("2024-03-05")},
                               {sInvoiceModel("tipoDocumento"), sInvoiceModel("TD01")},
                               {sInvoiceModel("divisa"), sInvoiceModel("EUR")},
                               {sInvoiceModel("cedente"), cedente()},
                               {sInvoiceModel("cessionario"), cessionarioAtteso()},
                               {sInvoiceModel("righe"), righe},
                               {sInvoiceModel("pagamento"), pagamento},
                               {sInvoiceModel("note"), sInvoiceModel("Acconto di marzo")}};
        QTest::newRow("invoice without instalments") << fattura << base;

        // A due time of 23:59 must not move the date: the local day is written, 2024-04-30. One
        // instalment still counts as payment in full, so the condition does not change.
        DatiFatturaPayload unaRata = fattura;
        unaRata.rate = {{{sInvoiceModel("scadenza"), QDateTime(QDate(2024, 4, 30), QTime(23, 59))},
                         {sInvoiceModel("importo"), 380.0}}};
        QVariantMap attesoUna = base;
        QVariantMap pagamentoUna = pagamento;
        pagamentoUna[sInvoiceModel("rate")] = QVariantList{rata("2024-04-30", 380.0)};
        attesoUna[sInvoiceModel("pagamento")] = pagamentoUna;
        QTest::newRow("one instalment keeps TP02") << unaRata << attesoUna;

        // More than one instalment switches the condition to TP01. The due dates come in three
        // forms: date and time, text and plain date. The text one is left out of the result while
        // its amount of 100,5 stays. The int 100 is written as 100.0, and a missing amount as 0.0.
        DatiFatturaPayload treRate = fattura;
        treRate.rate = {
            {{sInvoiceModel("scadenza"), QDateTime(QDate(2024, 4, 30), QTime())}, {sInvoiceModel("importo"), 100}},
            {{sInvoiceModel("scadenza"), sInvoiceModel("2024-05-31")}, {sInvoiceModel("importo"), 100.5}},
            {{sInvoiceModel("scadenza"), QDate(2024, 6, 30)}}};
        // A note made of blanks leaves no key, just like an empty one.
        treRate.note = sInvoiceModel("   ");
        QVariantMap attesoTre = base;
        attesoTre.remove(sInvoiceModel("note"));
        QVariantMap pagamentoTre = pagamento;
        pagamentoTre[sInvoiceModel("condizioni")] = sInvoiceModel("TP01");
        pagamentoTre[sInvoiceModel("rate")] =
            QVariantList{rata("2024-04-30", 100.0), rata(nullptr, 100.5), rata("2024-06-30", 0.0)};
        attesoTre[sInvoiceModel("pagamento")] = pagamentoTre;
        QTest::newRow("three instalments, a text due date and a missing amount") << treRate << attesoTre;

        DatiFatturaPayload nota = fattura;
        nota.tipoDocumento = sInvoiceModel("TD04");
        nota.numero = sInvoiceModel("3/NC");
        // A progressive of zero is a value and is written; it is not treated as missing.
        nota.progressivo = 0;
        nota.iban.clear();
        nota.beneficiario.clear();
        // The flag is written inside the payment, and the emptied bank code and beneficiary
        // disappear from it, while method and condition stay.
        nota.senzaDatiPagamento = true;
        nota.note.clear();
        // The number is trimmed and opens the fatturaCollegata map. Its date, half past midnight,
        // follows the same rule as the invoice date and is written as the local day.
        nota.numeroFatturaCollegata = sInvoiceModel(" 12 ");
        nota.dataFatturaCollegata = QDateTime(QDate(2024, 3, 5), QTime(0, 30));
        QVariantMap attesoNota = base;
        attesoNota[sInvoiceModel("tipoDocumento")] = sInvoiceModel("TD04");
        attesoNota[sInvoiceModel("numero")] = sInvoiceModel("3/NC");
        attesoNota[sInvoiceModel("progressivo")] = qint64(0);
        attesoNota.remove(sInvoiceModel("note"));
        attesoNota[sInvoiceModel("pagamento")] = QVariantMap{{sInvoiceModel("modalita"), sInvoiceModel("MP05")},
                                                             {sInvoiceModel("condizioni"), sInvoiceModel("TP02")},
                                                             {sInvoiceModel("senzaDatiPagamento"), true}};
        attesoNota[sInvoiceModel("fatturaCollegata")] = QVariantMap{
            {sInvoiceModel("numero"), sInvoiceModel("12")}, {sInvoiceModel("data"), sInvoiceModel("2024-03-05")}};
        QTest::newRow("credit note") << nota << attesoNota;

        DatiFatturaPayload notaSenzaData = nota;
        // Without a date the linked invoice is still named, with its number alone.
        notaSenzaData.dataFatturaCollegata.reset();
        QVariantMap attesoSenzaData = attesoNota;
        attesoSenzaData[sInvoiceModel("fatturaCollegata")] =
            QVariantMap{{sInvoiceModel("numero"), sInvoiceModel("12")}};
        QTest::newRow("credit note, linked invoice without a date") << notaSenzaData << attesoSenzaData;
    }
    void payload()
    {
        QFETCH(DatiFatturaPayload, dati);
        QFETCH(QVariantMap, atteso);
        const QVariantMap p = buildFatturaPayload(dati);
        confrontaMappe(p, atteso);
        // A failed comparison inside confrontaMappe leaves that function and not this one, so the
        // test has to stop here by itself.
        if (QTest::currentTestFailed())
            return;
        // confrontaMappe goes down into maps but not into lists, so the lines are compared as a
        // whole, order included.
        QCOMPARE(p.value(sInvoiceModel("righe")), atteso.value(sInvoiceModel("righe")));
    }

    void andataRitorno()
    {
        RigaFattura consulenza = riga(2, 150.5, 22, std::nullopt, sInvoiceModel(" Consulenza "));
        consulenza.codice = sInvoiceModel(" P0001 ");
        // An ordinary line, one without VAT and the refund line, so that writing and reading back
        // is tried with and without a code and a natura.
        const Righe righe{consulenza, riga(1, 80, 0, sInvoiceModel("N2.2")), RigaFattura::rimborsoBollo()};
        DatiFatturaPayload dati;
        dati.cedente = cedente();
        dati.cliente = cliente();
        dati.data = QDateTime(QDate(2024, 1, 2), QTime(9, 0));
        dati.numero = sInvoiceModel("1");
        dati.progressivo = 1;
        dati.tipoDocumento = sInvoiceModel("TD01");
        dati.righe = righe;
        const QVariantMap p = buildFatturaPayload(dati);

        // Writing trims and reading does not restore blanks, so the first line is the one expected
        // to come back different.
        Righe attese = righe;
        attese[0].descrizione = sInvoiceModel("Consulenza");
        attese[0].codice = sInvoiceModel("P0001");
        QCOMPARE(righeDaPayload(p), attese);
        // Nothing in the payload marks the refund line, so it has to be recognised again from its
        // texts. Otherwise a reopened invoice could add it to the base of the duty.
        QVERIFY(righeDaPayload(p).last().eRimborsoBollo());
        QCOMPARE(TotaliFattura::da(righeDaPayload(p)).totale(), TotaliFattura::da(righe).totale());

        // The customer comes back in the cleaned form the payload holds, not as typed: trimmed,
        // codes in upper case, and the blank tax code turned into nullopt.
        const ClienteFattura atteso{.denominazione = sInvoiceModel("Cliente Esempio S.p.A."),
                                    .piva = sInvoiceModel("09876543210"),
                                    .codiceFiscale = std::nullopt,
                                    .indirizzo = sInvoiceModel("Corso Italia 10"),
                                    .cap = sInvoiceModel("10100"),
                                    .comune = sInvoiceModel("Torino"),
                                    .provincia = sInvoiceModel("TO"),
                                    .nazione = sInvoiceModel("IT"),
                                    .codiceDestinatario = sInvoiceModel("ABC1234"),
                                    .pec = std::nullopt};
        QCOMPARE(clienteDaPayload(p), atteso);
    }

    void letturaRighe_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<Righe>("attese");
        QTest::addColumn<bool>("fallisce");
        // A missing key and a null one both mean no lines and are not an error, unlike a value of
        // the wrong kind.
        QTest::newRow("no lines key") << QVariantMap{} << Righe{} << false;
        QTest::newRow("null lines") << QVariantMap{{sInvoiceModel("righe"), QVariant()}} << Righe{} << false;
        RigaFattura soloA;
        soloA.descrizione = sInvoiceModel("A");
        // The expected line is a default-built RigaFattura with the description set, so the reader
        // must fall back on the struct's own defaults for quantity, price, rate and the optional
        // fields.
        QTest::newRow("description only takes the defaults")
            << QVariantMap{{sInvoiceModel("righe"),
                            QVariantList{QVariantMap{{sInvoiceModel("descrizione"), sInvoiceModel("A")}}}}}
            << Righe{soloA} << false;
        // Reading accepts int, qint64 and double for the numbers. Texts are kept with their
        // blanks, as trimming belongs to the writing side.
        RigaFattura intera = riga(3, 10, 4, sInvoiceModel(" N2.1 "), sInvoiceModel(" B "));
        intera.codice = sInvoiceModel("X1");
        QTest::newRow("integers accepted, texts not trimmed")
            << QVariantMap{{sInvoiceModel("righe"),
                            QVariantList{QVariantMap{{sInvoiceModel("descrizione"), sInvoiceModel(" B ")},
                                                     {sInvoiceModel("quantita"), 3},
                                                     {sInvoiceModel("prezzoUnitario"), qint64(10)},
                                                     {sInvoiceModel("aliquota"), 4.0},
                                                     {sInvoiceModel("codice"), sInvoiceModel("X1")},
                                                     {sInvoiceModel("natura"), sInvoiceModel(" N2.1 ")}}}}}
            << Righe{intera} << false;
        QTest::newRow("a map read from a stored hash")
            << QVariantMap{{sInvoiceModel("righe"),
                            QVariantList{QVariantHash{{sInvoiceModel("descrizione"), sInvoiceModel("A")}}}}}
            << Righe{soloA} << false;
        // QVariant would turn the text "2" into a number if asked. The reader must refuse it
        // instead, so that a damaged record does not become an amount.
        QTest::newRow("quantity as text fails")
            << QVariantMap{{sInvoiceModel("righe"),
                            QVariantList{QVariantMap{{sInvoiceModel("quantita"), sInvoiceModel("2")}}}}}
            << Righe{} << true;
        // Here too a conversion would succeed, with true becoming 1 and the line ending up at a
        // rate of 1%.
        QTest::newRow("rate as a boolean fails")
            << QVariantMap{{sInvoiceModel("righe"), QVariantList{QVariantMap{{sInvoiceModel("aliquota"), true}}}}}
            << Righe{} << true;
        QTest::newRow("lines not a list fails")
            << QVariantMap{{sInvoiceModel("righe"), sInvoiceModel("x")}} << Righe{} << true;
        QTest::newRow("line not a map fails")
            << QVariantMap{{sInvoiceModel("righe"), QVariantList{sInvoiceModel("x")}}} << Righe{} << true;
    }
    void letturaRighe()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(Righe, attese);
        QFETCH(bool, fallisce);
        // For the failing rows the expected lines are ignored. If nothing is thrown, QFAIL ends
        // the test inside the try block; another exception type is not caught here and fails it
        // too.
        if (fallisce) {
            try {
                righeDaPayload(payload);
                QFAIL("a type error was expected");
            } catch (const TypeError &e) {
                QCOMPARE(e.code(), sInvoiceModel("type-error"));
            }
            return;
        }
        QCOMPARE(righeDaPayload(payload), attese);
    }

    void letturaCliente()
    {
        // With no cessionario at all the customer has the two fallbacks, IT and seven zeros, and
        // the optional fields stay unset.
        const ClienteFattura vuoto = clienteDaPayload({});
        ClienteFattura atteso;
        atteso.nazione = sInvoiceModel("IT");
        atteso.codiceDestinatario = sInvoiceModel("0000000");
        QCOMPARE(vuoto, atteso);

        // The intermediary's answer carries only a few keys; texts are kept as they are.
        const ClienteFattura parziale = clienteDaPayload(
            {{sInvoiceModel("cessionario"), QVariantMap{{sInvoiceModel("denominazione"), sInvoiceModel(" Rossi ")},
                                                        {sInvoiceModel("pec"), sInvoiceModel("a@pec.it")}}}});
        QCOMPARE(parziale.denominazione, sInvoiceModel(" Rossi "));
        QCOMPARE(parziale.pec, std::optional<QString>(sInvoiceModel("a@pec.it")));
        QVERIFY(!parziale.piva);
        QCOMPARE(parziale.codiceDestinatario, sInvoiceModel("0000000"));

        // A cessionario that is present but not a map is an error, not an empty customer.
        QVERIFY_THROWS_EXCEPTION(TypeError, clienteDaPayload({{sInvoiceModel("cessionario"), sInvoiceModel("Rossi")}}));
    }

    void clienteGrecoTornaEL()
    {
        // Written "GR" in the payload, read back as the registry's "EL", so a
        // converted document keeps an EU customer.
        ClienteFattura greco;
        greco.denominazione = sInvoiceModel("Alfa AE");
        greco.piva = sInvoiceModel("094259216");
        greco.nazione = sInvoiceModel("EL");
        const QVariantMap cessionario = greco.toCessionario();
        QCOMPARE(cessionario.value(sInvoiceModel("nazione")), sInvoiceModel("GR"));
        QCOMPARE(clienteDaPayload({{sInvoiceModel("cessionario"), cessionario}}).nazione, sInvoiceModel("EL"));
        // The country is recognised even with blanks and in lower case, although other texts are
        // kept as read.
        QCOMPARE(clienteDaPayload(
                     {{sInvoiceModel("cessionario"), QVariantMap{{sInvoiceModel("nazione"), sInvoiceModel(" gr ")}}}})
                     .nazione,
                 sInvoiceModel("EL"));
        // A country other than Greece has a single code, so it passes through unchanged.
        QCOMPARE(clienteDaPayload(
                     {{sInvoiceModel("cessionario"), QVariantMap{{sInvoiceModel("nazione"), sInvoiceModel("DE")}}}})
                     .nazione,
                 sInvoiceModel("DE"));
    }
};

VT_TEST(InvoiceModelTest)
#include "tst_invoice_model.moc"
