// The check characters of the Italian partita IVA and codice fiscale, and the
// customer form refusing an Italian customer whose number would not pass SdI.
#include "customers_support.h"
#include "test_registry.h"

#include "codici_fiscali.h"
#include "screens/anagrafica/form_cliente.h"

namespace {

// Name and recipient code are filled with acceptable values, so that _leggi can refuse the result
// only over the two numbers passed in.
FormCliente::Campi campiCodici(const QString &piva, const QString &cf)
{
    FormCliente::Campi c;
    c.denom = QStringLiteral("Cliente Srl");
    c.piva = piva;
    c.cf = cf;
    c.codDest = QStringLiteral("0000000");
    return c;
}

} // namespace

// The two checkers return an optional error text: no value means the number is accepted. Each data
// row therefore carries the expected verdict and the start of the message, which is left empty for
// accepted numbers.
class TestCodiciFiscali : public QObject {
    Q_OBJECT
private slots:
    void partitaIva_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("valida");
        QTest::addColumn<QString>("messaggio");
        const QString controllo = QStringLiteral("Partita IVA non valida");
        const QString cifre = QStringLiteral("La partita IVA italiana ha 11 cifre.");
        // Worked example: the digits in odd places add up to 0+2+4+6+8 = 20. Those in even places
        // are doubled, less 9 when above 9: 2+6+1+5+9 = 23. The sum is 43, and 7 brings it to the
        // next ten, so the last digit must be 7.
        QTest::newRow("right check digit") << "01234567897" << true << "";
        QTest::newRow("another right one") << "09876543217" << true << "";
        QTest::newRow("doubled digits above 9") << "12345678903" << true << "";
        QTest::newRow("with the IT prefix and blanks") << "IT 012 345 678 97" << true << "";
        QTest::newRow("empty: optional") << "" << true << "";
        // Ten ones give 5 + 10 = 15, so the check digit would have to be 5, not 1.
        QTest::newRow("all ones, wrong digit") << "11111111111" << false << controllo;
        QTest::newRow("last digit off by one") << "01234567898" << false << controllo;
        // Swapping the first two digits moves the sum from 43 to 42, which asks for 8 while the
        // number still ends in 7.
        QTest::newRow("two digits swapped") << "10234567897" << false << controllo;
        // A wrong length or a letter gets the message about 11 digits, not the one about the check
        // digit.
        QTest::newRow("ten digits") << "0123456789" << false << cifre;
        QTest::newRow("a letter inside") << "0123456789A" << false << cifre;
    }
    void partitaIva()
    {
        QFETCH(QString, testo);
        QFETCH(bool, valida);
        QFETCH(QString, messaggio);
        const auto e = codici_fiscali::errorePartitaIva(testo);
        QCOMPARE(!e.has_value(), valida);
        // The message is read only when there is one, since dereferencing an empty optional is
        // undefined.
        if (e)
            QVERIFY2(e->startsWith(messaggio), qPrintable(*e));
    }

    void codiceFiscale_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("valido");
        QTest::addColumn<QString>("messaggio");
        const QString controllo = QStringLiteral("Codice fiscale non valido");
        // The first fifteen characters weigh 61 in odd places and 37 in even ones: 98 modulo 26 is
        // 20, and counting from A = 0 that is U.
        QTest::newRow("person") << "RSSMRA80A01H501U" << true << "";
        QTest::newRow("lower case and blanks") << "rssmra 80a01 h501u" << true << "";
        QTest::newRow("woman, day plus 40") << "BNCLRA85T41F205Y" << true << "";
        // The final 1 of H501 is written as M. This raises the sum from 98 to 116, and 116 modulo
        // 26 is 12, so the check letter becomes M as well.
        QTest::newRow("homonym: a digit as a letter") << "RSSMRA80A01H50MM" << true << "";
        QTest::newRow("company: 11 digits") << "01234567897" << true << "";
        QTest::newRow("empty: optional") << "" << true << "";
        QTest::newRow("wrong check letter") << "RSSMRA80A01H501V" << false << controllo;
        QTest::newRow("homonym with the plain check letter") << "RSSMRA80A01H50MU" << false << controllo;
        QTest::newRow("company, wrong check digit") << "01234567890" << false << controllo;
        QTest::newRow("too short") << "CFTEST" << false << "Il codice fiscale ha 16 caratteri";
        // Z is none of the twelve month letters, so the complaint is about how the code is written
        // and not about its check letter.
        QTest::newRow("month letter not a month") << "RSSMRA80Z01H501U" << false << "Il codice fiscale non è scritto";
    }
    void codiceFiscale()
    {
        QFETCH(QString, testo);
        QFETCH(bool, valido);
        QFETCH(QString, messaggio);
        const auto e = codici_fiscali::erroreCodiceFiscale(testo);
        QCOMPARE(!e.has_value(), valido);
        if (e)
            QVERIFY2(e->startsWith(messaggio), qPrintable(*e));
    }

    // The form refuses an Italian customer with a wrong check character and
    // points at the field; abroad the Italian rules do not apply.
    void moduloCliente_data()
    {
        QTest::addColumn<QString>("piva");
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("paese");
        QTest::addColumn<QString>("campo");
        QTest::newRow("wrong VAT number") << "11111111111"
                                          << ""
                                          << "IT"
                                          << "clientePiva";
        // The VAT number is right here, so the refusal can come only from the tax code.
        QTest::newRow("wrong tax code") << "01234567897"
                                        << "CFTEST"
                                        << "IT"
                                        << "clienteCf";
        QTest::newRow("both right") << "01234567897"
                                    << "RSSMRA80A01H501U"
                                    << "IT"
                                    << "";
        QTest::newRow("German number, Italian rules off") << "DE123456789"
                                                          << ""
                                                          << "DE"
                                                          << "";
    }
    void moduloCliente()
    {
        QFETCH(QString, piva);
        QFETCH(QString, cf);
        QFETCH(QString, paese);
        QFETCH(QString, campo);
        const FormCliente::Lettura l = FormCliente::_leggi(campiCodici(piva, cf), paese, QString(), std::nullopt);
        // An accepted customer has both an empty field name and a value; a refused one has a field
        // name and no value.
        QCOMPARE(l.campo, campo);
        QCOMPARE(l.cliente.has_value(), campo.isEmpty());
    }

    // Codes are stored in capitals, whoever typed them.
    void codiciInMaiuscolo()
    {
        ClienteAnagrafica c;
        c.denominazione = QStringLiteral("Cliente");
        // toMap also drops the blanks around the tax code, so the stored text is comparable
        // whatever was typed.
        c.codiceFiscale = QStringLiteral(" rssmra80a01h501u ");
        c.codiceDestinatario = QStringLiteral("abc1234");
        const QVariantMap m = c.toMap();
        QCOMPARE(m.value(QStringLiteral("codiceFiscale")).toString(), QStringLiteral("RSSMRA80A01H501U"));
        QCOMPARE(m.value(QStringLiteral("codiceDestinatario")).toString(), QStringLiteral("ABC1234"));
    }
};

VT_TEST(TestCodiciFiscali)
#include "tst_codici_fiscali.moc"
