// Payment accounts: stored form, display texts, kinds, and the IBAN check.
// The valid IBANs below are the published specimen numbers of each country's
// IBAN format, or made up with the check-digit rule: nobody's real account.
#include "models/conto_pagamento.h"
#include "models/type_error.h"
#include "test_registry.h"
#include "tipi_test.h"

#include <QTest>

Q_DECLARE_METATYPE(TipoConto)

namespace {
const QString kItaliano = QStringLiteral("IT60X0542811101000000123456");
const QString kFormato = QStringLiteral("Formato IBAN non valido.");
const QString kControllo = QStringLiteral("IBAN non valido (cifre di controllo errate).");

ContoPagamento conto(TipoConto tipo, const QString &iban, const QString &ultime4)
{
    ContoPagamento c;
    c.id = QStringLiteral("1717171717171");
    c.tipo = tipo;
    c.iban = iban;
    c.ultime4 = ultime4;
    return c;
}
} // namespace

class TstContoPagamento : public QObject {
    Q_OBJECT

private slots:
    void errore_data()
    {
        QTest::addColumn<QString>("iban");
        QTest::addColumn<std::optional<QString>>("atteso");
        using O = std::optional<QString>;

        // An empty field is fine: the IBAN is optional.
        QTest::newRow("vuoto") << "" << O();
        QTest::newRow("solo spazi") << "   " << O();
        QTest::newRow("solo trattini e spazi") << " - -- " << O();

        QTest::newRow("minuscolo con spazi e trattini") << "it60 x054-2811 1010-0000 0123 456" << O();
        QTest::newRow("tabulazioni e spazio non separabile") << "IT60\tX054\u00a02811101000000123456" << O();
        const char *validi[][2] = {
            {"IT", "IT60X0542811101000000123456"},
            {"SM", "SM86U0322509800000000270100"},
            {"DE", "DE89370400440532013000"},
            {"GB", "GB29NWBK60161331926819"},
            {"FR", "FR1420041010050500013M02606"},
            {"NL", "NL91ABNA0417164300"},
            {"BE", "BE68539007547034"},
            {"AT", "AT611904300234573201"},
            {"CH", "CH9300762011623852957"},
            {"ES", "ES9121000418450200051332"},
            {"NO", "NO9386011117947"},
            {"MT", "MT84MALT011000012345MTLCAST001S"},
            {"PL", "PL61109010140000071219812874"},
            {"PT", "PT50000201231234567890154"},
            {"GR", "GR1601101250000000012300695"},
            {"SE", "SE4550000000058398257466"},
        };
        for (const auto &v : validi)
            QTest::newRow(qPrintable(QStringLiteral("valido %1").arg(QLatin1String(v[0])))) << v[1] << O();
        // Countries without a known length: any length from 14 to 34.
        QTest::newRow("paese fuori tabella") << "SA0380000000608010167519" << O();
        QTest::newRow("fuori tabella, 14 caratteri") << "ZZ121234567890" << O();
        QTest::newRow("fuori tabella, 34 caratteri") << "ZZ08ABCDEFGHIJ0123456789KLMNOPQRST" << O();
        QTest::newRow("fuori tabella, cifre errate") << "ZZ131234567890" << O(kControllo);

        // Format comes before length and check digits.
        QTest::newRow("13 caratteri") << "ZZ12123456789" << O(kFormato);
        QTest::newRow("35 caratteri") << "ZZ08ABCDEFGHIJ0123456789KLMNOPQRSTU" << O(kFormato);
        QTest::newRow("terzo carattere lettera") << "ITA0X0542811101000000123456" << O(kFormato);
        QTest::newRow("quarto carattere lettera") << "IT6OX0542811101000000123456" << O(kFormato);
        QTest::newRow("inizia con cifre") << "1T60X0542811101000000123456" << O(kFormato);
        QTest::newRow("carattere non ammesso") << "IT60X054281110100000012345*" << O(kFormato);
        QTest::newRow("lettera accentata") << "IT60X054281110100000012345à" << O(kFormato);
        QTest::newRow("punti non tolti") << "IT60.X054.2811.1010.0000.0123.456" << O(kFormato);

        // Length per country, reported before the check digits.
        QTest::newRow("italiano senza un carattere")
            << "IT60X054281110100000012345" << O("Un IBAN IT ha 27 caratteri, questo ne ha 26.");
        QTest::newRow("italiano con un carattere in più")
            << "IT60X05428111010000001234567" << O("Un IBAN IT ha 27 caratteri, questo ne ha 28.");
        QTest::newRow("tedesco corto") << "DE8937040044053201300" << O("Un IBAN DE ha 22 caratteri, questo ne ha 21.");
        QTest::newRow("norvegese lungo") << "NO93860111179470" << O("Un IBAN NO ha 15 caratteri, questo ne ha 16.");

        // Check digits.
        QTest::newRow("due cifre scambiate") << "IT60X5042811101000000123456" << O(kControllo);
        QTest::newRow("due cifre scambiate, tedesco") << "DE89730400440532013000" << O(kControllo);
        QTest::newRow("cifre di controllo errate") << "IT61X0542811101000000123456" << O(kControllo);
        QTest::newRow("una lettera cambiata") << "IT60Y0542811101000000123456" << O(kControllo);
    }

    void errore()
    {
        QFETCH(QString, iban);
        QFETCH(std::optional<QString>, atteso);
        QCOMPARE(IbanCheck::errore(iban), atteso);
    }

    void normalizza_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("già normale") << kItaliano << kItaliano;
        QTest::newRow("minuscole, spazi e trattini") << " it60 x054-2811\n1010 0000 0123 456 " << kItaliano;
        QTest::newRow("vuoto") << ""
                               << "";
        QTest::newRow("solo separatori") << " - \t- "
                                         << "";
        QTest::newRow("il resto resta") << "it60.x054"
                                        << "IT60.X054";
    }

    void normalizza()
    {
        QFETCH(QString, testo);
        QFETCH(QString, atteso);
        QCOMPARE(IbanCheck::normalizza(testo), atteso);
        QCOMPARE(IbanCheck::normalizza(atteso), atteso);
    }

    void resto97()
    {
        QVERIFY(IbanCheck::_resto97(kItaliano));
        QVERIFY(IbanCheck::_resto97(QStringLiteral("MT84MALT011000012345MTLCAST001S")));
        QVERIFY(!IbanCheck::_resto97(QStringLiteral("IT60X0542811101000000123457")));
    }

    void ibanFormattato_data()
    {
        QTest::addColumn<QString>("iban");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("27 caratteri: sei gruppi e uno di tre") << kItaliano << "IT60 X054 2811 1010 0000 0123 456";
        QTest::newRow("multiplo di quattro") << "BE68539007547034"
                                             << "BE68 5390 0754 7034";
        QTest::newRow("ultimo gruppo di uno") << "MT84MALT011000012345MTLCAST001S"
                                              << "MT84 MALT 0110 0001 2345 MTLC AST0 01S";
        QTest::newRow("spazi sparsi e minuscole") << " it60x054 2811\t1010\n0000 0123456 "
                                                  << "IT60 X054 2811 1010 0000 0123 456";
        QTest::newRow("trattini restano") << "it60-x054"
                                          << "IT60 -X05 4";
        QTest::newRow("vuoto") << ""
                               << "";
        QTest::newRow("solo spazi") << "   "
                                    << "";
    }

    void ibanFormattato()
    {
        QFETCH(QString, iban);
        QFETCH(QString, atteso);
        QCOMPARE(conto(TipoConto::iban, iban, {}).ibanFormattato(), atteso);
    }

    void descrizione_data()
    {
        QTest::addColumn<TipoConto>("tipo");
        QTest::addColumn<QString>("iban");
        QTest::addColumn<QString>("ultime4");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("conto con IBAN") << TipoConto::iban << kItaliano << ""
                                        << "IT60 X054 2811 1010 0000 0123 456";
        QTest::newRow("carta con IBAN: l'IBAN vince") << TipoConto::postepay << kItaliano << "1234"
                                                      << "IT60 X054 2811 1010 0000 0123 456";
        QTest::newRow("carta senza IBAN") << TipoConto::mastercard << ""
                                          << "0042"
                                          << "Mastercard ••••0042";
        QTest::newRow("visa senza IBAN") << TipoConto::visa << ""
                                         << "9876"
                                         << "Visa ••••9876";
        QTest::newRow("altro senza niente") << TipoConto::altro << ""
                                            << ""
                                            << "Altro";
        QTest::newRow("conto senza niente") << TipoConto::iban << ""
                                            << ""
                                            << "Conto bancario";
    }

    void descrizione()
    {
        QFETCH(TipoConto, tipo);
        QFETCH(QString, iban);
        QFETCH(QString, ultime4);
        QFETCH(QString, attesa);
        QCOMPARE(conto(tipo, iban, ultime4).descrizione(), attesa);
    }

    void tipi_data()
    {
        QTest::addColumn<TipoConto>("tipo");
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("modalita");
        QTest::addColumn<bool>("carta");
        QTest::newRow("iban") << TipoConto::iban << "iban"
                              << "Conto bancario"
                              << "MP05" << false;
        QTest::newRow("postepay") << TipoConto::postepay << "postepay"
                                  << "Postepay"
                                  << "MP08" << true;
        QTest::newRow("visa") << TipoConto::visa << "visa"
                              << "Visa"
                              << "MP08" << true;
        QTest::newRow("mastercard") << TipoConto::mastercard << "mastercard"
                                    << "Mastercard"
                                    << "MP08" << true;
        QTest::newRow("altro") << TipoConto::altro << "altro"
                               << "Altro"
                               << "MP05" << false;
    }

    void tipi()
    {
        QFETCH(TipoConto, tipo);
        QFETCH(QString, chiave);
        QFETCH(QString, label);
        QFETCH(QString, modalita);
        QFETCH(bool, carta);
        QCOMPARE(TipoContoX::key(tipo), chiave);
        QCOMPARE(TipoContoX::fromKey(chiave), tipo);
        QCOMPARE(TipoContoX::label(tipo), label);
        QCOMPARE(TipoContoX::modalitaSdi(tipo), modalita);
        QCOMPARE(TipoContoX::isCarta(tipo), carta);
    }

    void ordineTipi()
    {
        QCOMPARE(TipoContoX::valori(), QList<TipoConto>({TipoConto::iban, TipoConto::postepay, TipoConto::visa,
                                                         TipoConto::mastercard, TipoConto::altro}));
    }

    void fromKeyRipiego_data()
    {
        QTest::addColumn<std::optional<QString>>("chiave");
        using O = std::optional<QString>;
        QTest::newRow("maiuscole") << O("VISA");
        QTest::newRow("iniziale maiuscola") << O("Mastercard");
        QTest::newRow("vuota") << O("");
        QTest::newRow("nessuna") << O();
        QTest::newRow("sconosciuta") << O("bancomat");
        QTest::newRow("con spazi") << O(" visa");
    }

    void fromKeyRipiego()
    {
        QFETCH(std::optional<QString>, chiave);
        QCOMPARE(TipoContoX::fromKey(chiave), TipoConto::iban);
    }

    void mappa()
    {
        const QVariantMap completa{{"id", "1717171717171"}, {"etichetta", "Conto aziendale"},
                                   {"tipo", "postepay"},    {"intestatario", "Mario Rossi"},
                                   {"iban", kItaliano},     {"ultime4", "1234"},
                                   {"predefinito", true}};
        const ContoPagamento c = ContoPagamento::fromMap(completa);
        QCOMPARE(c.tipo, TipoConto::postepay);
        QCOMPARE(c.intestatario, QStringLiteral("Mario Rossi"));
        QVERIFY(c.predefinito);
        QCOMPARE(c.toMap(), completa);

        // Missing keys read as empty texts and are all written back.
        const ContoPagamento minimo = ContoPagamento::fromMap({{"id", "principale"}, {"iban", kItaliano}});
        QCOMPARE(minimo.tipo, TipoConto::iban);
        QVERIFY(!minimo.predefinito);
        const QVariantMap scritta = minimo.toMap();
        QCOMPARE(scritta.size(), 7);
        QCOMPARE(scritta.value("etichetta"), QVariant(QString()));
        QCOMPARE(scritta.value("etichetta").typeId(), QMetaType::QString);
        QCOMPARE(scritta.value("ultime4").typeId(), QMetaType::QString);
        QCOMPARE(scritta.value("tipo"), QVariant(QStringLiteral("iban")));
        QCOMPARE(scritta.value("predefinito"), QVariant(false));
        QCOMPARE(ContoPagamento::fromMap(scritta), minimo);

        const ContoPagamento vuoto = ContoPagamento::fromMap({});
        QCOMPARE(vuoto, ContoPagamento());
    }

    void mappaValoriStrani_data()
    {
        QTest::addColumn<QVariantMap>("mappa");
        QTest::addColumn<QString>("ultime4");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("predefinito");
        QTest::addColumn<TipoConto>("tipo");
        QTest::newRow("predefinito come testo") << QVariantMap{{"predefinito", "true"}} << ""
                                                << "" << false << TipoConto::iban;
        QTest::newRow("predefinito come numero") << QVariantMap{{"predefinito", 1}} << ""
                                                 << "" << false << TipoConto::iban;
        QTest::newRow("ultime4 come numero") << QVariantMap{{"ultime4", 42}} << "42"
                                             << "" << false << TipoConto::iban;
        QTest::newRow("id numerico intero") << QVariantMap{{"id", qint64(1717171717171)}} << ""
                                            << "1717171717171" << false << TipoConto::iban;
        QTest::newRow("id numerico in virgola mobile") << QVariantMap{{"id", 1717171717171.0}} << ""
                                                       << "1717171717171" << false << TipoConto::iban;
        QTest::newRow("valori nulli") << QVariantMap{{"id", QVariant()}, {"tipo", QVariant()}, {"ultime4", QVariant()}}
                                      << ""
                                      << "" << false << TipoConto::iban;
        QTest::newRow("tipo sconosciuto") << QVariantMap{{"tipo", "bancomat"}} << ""
                                          << "" << false << TipoConto::iban;
        QTest::newRow("tipo in maiuscolo") << QVariantMap{{"tipo", "VISA"}} << ""
                                           << "" << false << TipoConto::iban;
        QTest::newRow("carta") << QVariantMap{{"tipo", "mastercard"}, {"ultime4", "0042"}} << "0042"
                               << "" << false << TipoConto::mastercard;
    }

    void mappaValoriStrani()
    {
        QFETCH(QVariantMap, mappa);
        QFETCH(QString, ultime4);
        QFETCH(QString, id);
        QFETCH(bool, predefinito);
        QFETCH(TipoConto, tipo);
        const ContoPagamento c = ContoPagamento::fromMap(mappa);
        QCOMPARE(c.ultime4, ultime4);
        QCOMPARE(c.id, id);
        QCOMPARE(c.predefinito, predefinito);
        QCOMPARE(c.tipo, tipo);
    }

    void tipoNonTestoFallisce_data()
    {
        QTest::addColumn<QVariant>("tipo");
        QTest::newRow("numero") << QVariant(2);
        QTest::newRow("booleano") << QVariant(true);
        QTest::newRow("mappa") << QVariant(QVariantMap{{"k", "visa"}});
    }

    void tipoNonTestoFallisce()
    {
        QFETCH(QVariant, tipo);
        try {
            ContoPagamento::fromMap({{"tipo", tipo}});
            QFAIL("a type error was expected");
        } catch (const TypeError &e) {
            QCOMPARE(e.code(), QStringLiteral("type-error"));
            QCOMPARE(e.key(), QStringLiteral("tipo"));
        }
    }

    void copyWith()
    {
        ContoPagamento c = conto(TipoConto::visa, kItaliano, QStringLiteral("1234"));
        c.etichetta = QStringLiteral("Carta");
        c.intestatario = QStringLiteral("Mario Rossi");
        const ContoPagamento d = c.copyWith(true);
        QVERIFY(d.predefinito);
        QCOMPARE(d.copyWith(false), c);
    }
};

VT_TEST(TstContoPagamento)
#include "tst_conto_pagamento.moc"
