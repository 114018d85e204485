// Payment reminders and receipts: phone numbers for WhatsApp, IBAN groups,
// the texts of each channel, and the links handed to the mail program and to
// WhatsApp (hostile addresses refused, everything percent-encoded).
#include "services/fatture/solleciti.h"
#include "test_registry.h"

#include <QTest>
#include <QUrlQuery>

using namespace Solleciti;

namespace {

// An unpaid invoice of 1000 with a known amount, no advances and no payload; each test adds only
// what it needs. Passing nullopt explicitly gives an invoice without a number, which is different
// from leaving the argument out.
ScadenzaFattura fattura(std::optional<QString> numero = QStringLiteral("12/2026"))
{
    ScadenzaFattura f;
    f.id = QStringLiteral("doc");
    f.numero = numero;
    f.controparte = QStringLiteral("Rossi Srl");
    f.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    f.scadenza = QDateTime(QDate(2026, 4, 4), QTime(10, 0));
    f.importo = 1000;
    f.importoNoto = true;
    return f;
}

// The date is fixed, since the tests depend only on the amount of the advance.
Acconto acconto(double importo)
{
    Acconto a;
    a.data = QDateTime(QDate(2026, 3, 10), QTime(9, 0));
    a.importo = importo;
    return a;
}

// Amounts put a no-break space before the euro sign. It looks like an ordinary space in a failure
// message, so it is kept as a named constant.
const QString nbsp = QStringLiteral("\u00A0");

} // namespace

// These tests call free functions with values built on the spot, so they need no platform fixture
// and share no state between them.
class TestSolleciti : public QObject {
    Q_OBJECT
private slots:
    // The columns are QVariant so that an invalid one can stand for "no number", both as input and
    // as expected result.
    void waNumero_data()
    {
        QTest::addColumn<QVariant>("ingresso");
        QTest::addColumn<QVariant>("atteso");
        const QVariant nessuno;
        // Ten digits starting with 3 are taken for an Italian mobile without a prefix: 3331234567
        // becomes 393331234567. The next two rows reach the same result from +39 and 0039, where
        // the prefix must not be added twice.
        QTest::newRow("cellulare con spazi prende il 39") << QVariant("333 123 4567") << QVariant("393331234567");
        QTest::newRow("stesso numero dopo +39") << QVariant("+39 333 1234567") << QVariant("393331234567");
        QTest::newRow("stesso numero dopo 0039") << QVariant("0039 333-1234567") << QVariant("393331234567");
        QTest::newRow("fisso con lo 0 resta com'è") << QVariant("02 1234567") << QVariant("021234567");
        // Eleven digits starting with 3 fall outside the ten-digit rule and come back unchanged.
        QTest::newRow("undici cifre col 3 restano") << QVariant("33312345678") << QVariant("33312345678");
        QTest::newRow("internazionale col 3 non prende il 39") << QVariant("+33 612345678") << QVariant("33612345678");
        // Once the signs are removed no digit is left, and the result must be an empty optional
        // rather than an empty string.
        QTest::newRow("solo spazi e segni: nessuno") << QVariant(" + - ( ) ") << nessuno;
        QTest::newRow("nessun numero: nessuno") << nessuno << nessuno;
    }
    void waNumero()
    {
        QFETCH(QVariant, ingresso);
        QFETCH(QVariant, atteso);
        const std::optional<QString> in =
            ingresso.isValid() ? std::optional<QString>(ingresso.toString()) : std::nullopt;
        const std::optional<QString> out = _waNumero(in);
        // Presence is compared first, so the value is read only when both sides agree that there
        // is one.
        QCOMPARE(out.has_value(), atteso.isValid());
        if (out)
            QCOMPARE(*out, atteso.toString());
    }

    // Existing spaces, tabs and line breaks are removed before regrouping, and letters are raised
    // to capitals. The 27-character IBAN gives six groups of four and a last one of three, with no
    // trailing space.
    void gruppi4_data()
    {
        QTest::addColumn<QString>("iban");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("minuscolo e spaziato") << "it60 x054 2811"
                                              << "IT60 X054 2811";
        QTest::newRow("ultimo gruppo più corto") << "IT60X0542811101000000123456"
                                                 << "IT60 X054 2811 1010 0000 0123 456";
        QTest::newRow("tab e a capo tolti") << "IT60\tX054\n28"
                                            << "IT60 X054 28";
        QTest::newRow("vuoto") << ""
                               << "";
    }
    void gruppi4()
    {
        QFETCH(QString, iban);
        QFETCH(QString, atteso);
        QCOMPARE(_gruppi4(iban), atteso);
    }

    // Both wordings are compared in full, so any change to the text has to be made here as well.
    // The last argument picks the version: true for the formal letter, false for the short
    // message. The %1 in the expected text is only the no-break space.
    void testiDelSollecito()
    {
        const ScadenzaFattura f = fattura();
        const QString riga = QStringLiteral("IBAN IT60 X054 \u2014 intestato a Mario");
        QCOMPARE(
            _corpoSollecito(f, riga, true),
            QStringLiteral("Gentile Rossi Srl,\n\nle ricordiamo cortesemente che la fattura n. 12/2026 del 05/03/2026, "
                           "di importo 1.000,00%1€ con scadenza 04/04/2026, risulta ancora da saldare.\n\n"
                           "Per il pagamento: IBAN IT60 X054 \u2014 intestato a Mario\n\n"
                           "La preghiamo di provvedere al pagamento appena possibile. Se ha già effettuato il "
                           "versamento, consideri questo messaggio come non inviato e ci scusiamo per il disturbo."
                           "\n\nRestiamo a disposizione per qualsiasi chiarimento.\n\nCordiali saluti")
                .arg(nbsp));
        QCOMPARE(
            _corpoSollecito(f, riga, false),
            QStringLiteral("Buongiorno Rossi Srl, le ricordo che la fattura n. 12/2026 del 05/03/2026 di 1.000,00%1€ "
                           "(scadenza 04/04/2026) risulta ancora da saldare. Può provvedere appena possibile? "
                           "Per il pagamento: IBAN IT60 X054 \u2014 intestato a Mario. Se ha già pagato, ignori pure "
                           "questo messaggio. Grazie!")
                .arg(nbsp));
        // No (or a blank) payment line: straight on to the request.
        for (const std::optional<QString> &nessuna :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
            // The formal text must close up without an empty paragraph where the payment line
            // would be, so the check spans the end of one paragraph and the start of the next.
            const QString formale = _corpoSollecito(f, nessuna, true);
            QVERIFY(formale.contains(QStringLiteral("risulta ancora da saldare.\n\nLa preghiamo")));
            QVERIFY(!_corpoSollecito(f, nessuna, false).contains(QStringLiteral("Per il pagamento")));
        }
    }

    // Missing data must still give a readable sentence: a dash replaces the number in the subjects
    // and in the body, and an empty name becomes "Cliente" in the greeting.
    void sollecitoSenzaNumeroNeCliente()
    {
        ScadenzaFattura f = fattura(std::nullopt);
        f.controparte.clear();
        QCOMPARE(_oggettoSollecito(f), QStringLiteral("Sollecito pagamento fattura n. \u2014"));
        QVERIFY(_corpoSollecito(f, std::nullopt, true).startsWith(QStringLiteral("Gentile Cliente,\n\n")));
        QVERIFY(_corpoSollecito(f, std::nullopt, false).contains(QStringLiteral("la fattura n. \u2014 del")));
        QCOMPARE(_oggettoRicevuta(f), QStringLiteral("Pagamento ricevuto \u2014 fattura n. \u2014"));
    }

    // The total is 1000 in all the rows. Advances count only while the invoice is unpaid: 300
    // received gives 300,00, but once it is marked paid the receipt states the whole 1.000,00
    // despite the same advance.
    void importoDellaRicevuta_data()
    {
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<double>("acconti");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("non pagata con acconti: gli acconti") << false << 300.0 << "300,00";
        QTest::newRow("non pagata senza acconti: il totale") << false << 0.0 << "1.000,00";
        QTest::newRow("pagata: il totale") << true << 300.0 << "1.000,00";
    }
    void importoDellaRicevuta()
    {
        QFETCH(bool, pagata);
        QFETCH(double, acconti);
        QFETCH(QString, atteso);
        ScadenzaFattura f = fattura();
        f.pagata = pagata;
        // With 0 no advance is added at all, so that row tests an empty list and not an advance
        // worth nothing.
        if (acconti > 0)
            f.acconti << acconto(acconti);
        const QString importo = atteso + nbsp + QStringLiteral("€");
        QCOMPARE(
            _corpoRicevuta(f, false),
            QStringLiteral("Grazie Rossi Srl! Confermo di aver ricevuto il pagamento della fattura n. 12/2026 di %1. "
                           "A presto!")
                .arg(importo));
        QCOMPARE(
            _corpoRicevuta(f, true),
            QStringLiteral("Gentile Rossi Srl,\n\nconfermiamo di aver ricevuto il pagamento della fattura n. 12/2026 "
                           "del 05/03/2026, di importo %1. La ringraziamo.\n\nRestiamo a disposizione per qualsiasi "
                           "esigenza.\n\nCordiali saluti")
                .arg(importo));
    }

    // The payment line depends on the IBAN: without one, or with a blank one, there is no line,
    // while the account holder's name is optional. Both values are trimmed, and the IBAN is
    // regrouped, so " it60x0542811 " reads IT60 X054 2811.
    void lineaDiPagamento()
    {
        ScadenzaFattura f = fattura();
        QVERIFY(!_pagamentoDaPayload(f));
        f.payload =
            QVariantMap{{"pagamento", QVariantMap{{"iban", " it60x0542811 "}, {"beneficiario", " Mario Bianchi "}}}};
        QCOMPARE(*_pagamentoDaPayload(f), QStringLiteral("IBAN IT60 X054 2811 \u2014 intestato a Mario Bianchi"));
        f.payload = QVariantMap{{"pagamento", QVariantMap{{"iban", "IT60X0542811"}}}};
        QCOMPARE(*_pagamentoDaPayload(f), QStringLiteral("IBAN IT60 X054 2811"));
        f.payload = QVariantMap{{"pagamento", QVariantMap{{"iban", "  "}}}};
        QVERIFY(!_pagamentoDaPayload(f));
        // An account without IBAN (a card) gives no line.
        QVERIFY(!_pagamentoDaConto(QString(), QStringLiteral("Mario")));
        QCOMPARE(*_pagamentoDaConto(QStringLiteral("IT60 X054"), QStringLiteral(" ")),
                 QStringLiteral("IBAN IT60 X054"));
    }

    // The VAT number in the payload wins over the one on the invoice, and an empty one in the
    // payload falls back to it. Values are trimmed but their length is not checked, as 999 shows;
    // if both sources are blank the result is empty.
    void identificativiDelCliente()
    {
        ScadenzaFattura f = fattura();
        f.contropartePiva = QStringLiteral(" 01234567890 ");
        QCOMPARE(*_piva(f), QStringLiteral("01234567890"));
        QVERIFY(!_cf(f));
        f.payload = QVariantMap{
            {"cessionario", QVariantMap{{"piva", " 999 "}, {"codiceFiscale", "RSSMRA"}, {"pec", " a@pec.it "}}}};
        QCOMPARE(*_piva(f), QStringLiteral("999"));
        QCOMPARE(*_cf(f), QStringLiteral("RSSMRA"));
        QCOMPARE(_pecPayload(f), QStringLiteral("a@pec.it"));
        f.payload = QVariantMap{{"cessionario", QVariantMap{{"piva", ""}}}};
        QCOMPARE(*_piva(f), QStringLiteral("01234567890"));
        f.contropartePiva = QStringLiteral("  ");
        QVERIFY(!_piva(f));
    }

    // The refused rows each hold a character that could end the address or add a recipient or
    // header in a mailto link. An empty address is accepted, because the user can fill it in later
    // in the mail program.
    void linkEmail_data()
    {
        QTest::addColumn<QString>("indirizzo");
        QTest::addColumn<bool>("accettato");
        QTest::newRow("indirizzo semplice") << "mario.rossi+fatture@example.it" << true;
        QTest::newRow("vuoto: lo completa l'utente") << "" << true;
        QTest::newRow("seconda intestazione con ?") << "a@b.it?bcc=spia@x.it" << false;
        QTest::newRow("seconda intestazione con &") << "a@b.it&bcc=spia@x.it" << false;
        QTest::newRow("secondo destinatario con ,") << "a@b.it,spia@x.it" << false;
        QTest::newRow("secondo destinatario con ;") << "a@b.it;spia@x.it" << false;
        QTest::newRow("spazio") << "a b@c.it" << false;
        QTest::newRow("a capo") << "a@b.it\nBcc: spia@x.it" << false;
        // %3F would become a question mark once decoded, so a percent sign is refused even though
        // no separator is visible in the address.
        QTest::newRow("percento che il programma decodifica") << "a%3Fbcc@b.it" << false;
        QTest::newRow("senza chiocciola") << "mario.example.it" << false;
        QTest::newRow("due chiocciole") << "a@b@c.it" << false;
    }
    // The function is called with its namespace because this slot has the same name and would hide
    // it inside the class.
    void linkEmail()
    {
        QFETCH(QString, indirizzo);
        QFETCH(bool, accettato);
        const QString oggetto = QStringLiteral("Sollecito pagamento fattura n. 12/2026 & co");
        // The text packs in what could break a query: line breaks, ?, =, &, + and #. The literal
        // %20 must become %2520, or it would come back as a space, and + must become %2B because
        // some programs read it as one.
        const QString testo = QStringLiteral("Gentile Rossi,\n\nriga due?a=b&c=d+e %20 #fine");
        const std::optional<QUrl> url = Solleciti::linkEmail(indirizzo, oggetto, testo);
        QCOMPARE(url.has_value(), accettato);
        // A refused address yields no link at all, so there is nothing more to check for that row.
        if (!url)
            return;
        const QString s = url->toString(QUrl::FullyEncoded);
        // The accepted address appears exactly as given, with its + untouched; for the empty
        // address the link starts with "mailto:?".
        QVERIFY2(s.startsWith(QStringLiteral("mailto:") + indirizzo + QLatin1Char('?')), qPrintable(s));
        QVERIFY2(
            s.contains(QStringLiteral("subject=Sollecito%20pagamento%20fattura%20n.%2012%2F2026%20%26%20co&body=")),
            qPrintable(s));
        QVERIFY2(
            s.endsWith(QStringLiteral("body=Gentile%20Rossi%2C%0A%0Ariga%20due%3Fa%3Db%26c%3Dd%2Be%20%2520%20%23fine")),
            qPrintable(s));
        // Exactly two query items, decoded back to the texts.
        const QUrlQuery q(*url);
        QCOMPARE(q.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), oggetto);
        QCOMPARE(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), testo);
    }

    // The number goes into the path and the text into a single query item. The & and = inside the
    // text would create further items if they were not encoded, which the count of 1 rules out.
    void linkWhatsApp()
    {
        const QString testo = QStringLiteral("Grazie Rossi! n. 12/2026 di 1.000,00\u00A0€ & basta?x=1");
        QUrl u = _linkWhatsApp(QStringLiteral("https://wa.me/"), QStringLiteral("393331234567"), testo);
        QCOMPARE(u.scheme(), QStringLiteral("https"));
        QCOMPARE(u.host(), QStringLiteral("wa.me"));
        QCOMPARE(u.path(), QStringLiteral("/393331234567"));
        const QUrlQuery q(u);
        QCOMPARE(q.queryItems().size(), 1);
        QCOMPARE(q.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), testo);
        QVERIFY(u.toString(QUrl::FullyEncoded).contains(QStringLiteral("%26%20basta%3Fx%3D1")));
        // Without a number: the bare base; a number with anything but digits keeps the digits only.
        u = _linkWhatsApp(QStringLiteral("https://wa.me/"), std::nullopt, QStringLiteral("ciao"));
        QCOMPARE(u.toString(QUrl::FullyEncoded), QStringLiteral("https://wa.me/?text=ciao"));
        // Keeping only the digits leaves 39, so the slashes, dots, ? and # of the input cannot
        // change the path or start another query.
        u = _linkWhatsApp(QStringLiteral("https://wa.me/"), QStringLiteral("39/../evil?x#"), QStringLiteral("ciao"));
        QCOMPARE(u.toString(QUrl::FullyEncoded), QStringLiteral("https://wa.me/39?text=ciao"));
    }
};

// Registers the class; the moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp file.
VT_TEST(TestSolleciti)
#include "tst_solleciti.moc"
