// The registry's records and the pure rules of its services: stored forms,
// defaults, subtitles, register ids, counter arithmetic, product codes.
#include "models/cliente_anagrafica.h"
#include "models/prodotto_listino.h"
#include "models/riga_fattura.h"
#include "models/valori.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/anagrafica/listino_service.h"
#include "test_registry.h"

#include "platform/error.h"

#include <QTest>

namespace {

// Checks the customer, product and invoice records and the static rules of their services by
// passing literal maps straight to them and comparing what comes back. Most tests are table-driven
// pairs: Qt Test calls the function ending in _data to fill the rows, then runs the body once per
// row, which reads the columns with QFETCH. Customer rows pass through fromMap, which keeps text
// as stored, and then through toMap, which cleans it. Two kinds of missing value are kept apart:
// this valid QVariant holding nullptr is a stored null, while a default-constructed QVariant means
// no value.
const QVariant kNull = QVariant::fromValue(nullptr);

// expected holds only the keys under test; a null there wants a stored null.
void confrontaChiavi(const QVariantMap &actual, const QVariantMap &expected)
{
    // Walks the expected keys only, so extra keys in actual pass unnoticed; callers check the map
    // size for that. A failing macro returns from this helper alone: the test is marked failed,
    // but its caller carries on.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        // A stored null must be a valid variant that counts as null. A key holding an invalid
        // QVariant fails, as does a key that is missing.
        const QVariant a = actual.value(it.key());
        if (valori::nullo(it.value()))
            QVERIFY2(a.isValid() && valori::nullo(a), qPrintable(it.key() + QStringLiteral(" non è null")));
        else
            QCOMPARE(a, it.value());
    }
}

// Builds the customer block of an invoice. Postcode, town and province are always empty, so any
// value they have after a merge must come from the stored customer.
ClienteFattura blocco(const QString &nome, std::optional<QString> piva, std::optional<QString> cf,
                      const QString &indirizzo = {}, std::optional<QString> pec = std::nullopt)
{
    ClienteFattura b;
    b.denominazione = nome;
    b.piva = piva;
    b.codiceFiscale = cf;
    b.indirizzo = indirizzo;
    b.cap = QString();
    b.comune = QString();
    b.provincia = QString();
    b.nazione = QStringLiteral("IT");
    b.codiceDestinatario = QStringLiteral("0000000");
    b.pec = pec;
    return b;
}

// Turns a thrown exception into its text and returns an empty string when nothing is thrown. A
// check for "type-error" therefore fails both when the call succeeds and when it throws some other
// error.
QString errore(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

} // namespace

class RegistryRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void clienteToMap_data()
    {
        QTest::addColumn<QVariantMap>("input");
        QTest::addColumn<QVariantMap>("atteso");
        QTest::newRow("blank VAT number stored as null, e-mail trimmed")
            << QVariantMap{{"piva", "   "}, {"email", "  a@b.it "}}
            << QVariantMap{{"piva", kNull}, {"email", "a@b.it"}};
        // The defaults are applied on writing too: fromMap keeps a blank country as it is, so the
        // IT expected here can only come from toMap.
        QTest::newRow("blank country and recipient code take their defaults")
            << QVariantMap{{"nazione", " "}, {"codiceDestinatario", ""}}
            << QVariantMap{{"nazione", "IT"}, {"codiceDestinatario", "0000000"}};
        QTest::newRow("province, country and recipient code upper-cased")
            << QVariantMap{{"provincia", " mi "}, {"nazione", " de "}, {"codiceDestinatario", " abc12xy "}}
            << QVariantMap{{"provincia", "MI"}, {"nazione", "DE"}, {"codiceDestinatario", "ABC12XY"}};
        // The last three keys are not in the input, yet they must be present in the output as
        // nulls rather than be left out.
        QTest::newRow("texts trimmed, optional ones null when missing")
            << QVariantMap{{"denominazione", "  Rossi srl "},
                           {"indirizzo", " Via Roma 1 "},
                           {"cap", " 20100"},
                           {"comune", "Milano "}}
            << QVariantMap{{"denominazione", "Rossi srl"},
                           {"indirizzo", "Via Roma 1"},
                           {"cap", "20100"},
                           {"comune", "Milano"},
                           {"codiceFiscale", kNull},
                           {"pec", kNull},
                           {"telefono", kNull}};
        // Unlike the other texts, the source keeps its surrounding blanks when written.
        QTest::newRow("source unchanged") << QVariantMap{{"fonte", " fic "}} << QVariantMap{{"fonte", " fic "}};
    }
    void clienteToMap()
    {
        QFETCH(QVariantMap, input);
        QFETCH(QVariantMap, atteso);
        const QVariantMap m = ClienteAnagrafica::fromMap(QStringLiteral("c1"), input).toMap();
        // Thirteen keys are written whatever the input holds. The id is not among them, because it
        // travels beside the map as the first argument of fromMap.
        QCOMPARE(m.size(), 13);
        QVERIFY(!m.contains(QStringLiteral("id")));
        confrontaChiavi(m, atteso);
    }

    void clienteFromMapDefaults()
    {
        // A missing key and a stored null must give the same defaults, so the same checks run on
        // an empty map and on this one.
        const QVariantMap nulli{{"nazione", kNull}, {"codiceDestinatario", kNull}, {"fonte", kNull}, {"piva", kNull}};
        for (const QVariantMap &m : {QVariantMap{}, nulli}) {
            const ClienteAnagrafica c = ClienteAnagrafica::fromMap(QStringLiteral("x"), m);
            QCOMPARE(c.id, QStringLiteral("x"));
            QCOMPARE(c.nazione, QStringLiteral("IT"));
            QCOMPARE(c.codiceDestinatario, QStringLiteral("0000000"));
            QCOMPARE(c.fonte, QStringLiteral("manuale"));
            QCOMPARE(c.denominazione, QString());
            QVERIFY(!c.piva && !c.email);
        }
        // Read as stored: no trimming, no change of case.
        const ClienteAnagrafica c =
            ClienteAnagrafica::fromMap({}, {{"provincia", " mi "}, {"piva", " 01 "}, {"nazione", ""}});
        // Trimming and upper-casing belong to toMap. An empty country stays empty here, since the
        // default on reading replaces a missing or null value, not an empty text.
        QCOMPARE(c.provincia, QStringLiteral(" mi "));
        QCOMPARE(c.piva, std::optional<QString>(QStringLiteral(" 01 ")));
        QCOMPARE(c.nazione, QString());
        // Not text: a type error, not a silent default.
        QVERIFY(errore([] { ClienteAnagrafica::fromMap({}, {{"piva", 123}}); }).contains("type-error"));
        // A required text field given a list throws as well, although the same field simply
        // becomes empty when its key is missing.
        QVERIFY(errore([] {
                    ClienteAnagrafica::fromMap({}, {{"denominazione", QVariantList{}}});
                }).contains("type-error"));
    }

    // The subtitle joins up to two parts with a middle dot: the VAT number, or failing that the
    // tax code, and then the town with its province in brackets. In the first row both identifiers
    // are given and the VAT number wins.
    void sottotitolo_data()
    {
        QTest::addColumn<QVariantMap>("cliente");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("VAT number, town and province") << QVariantMap{{"piva", "01234567890"},
                                                                      {"codiceFiscale", "RSSMRA"},
                                                                      {"comune", "Milano"},
                                                                      {"provincia", "MI"}}
                                                       << QStringLiteral("P.IVA 01234567890 · Milano (MI)");
        QTest::newRow("tax code and town without province")
            << QVariantMap{{"codiceFiscale", "RSSMRA80A01H501U"}, {"comune", "Torino"}}
            << QStringLiteral("CF RSSMRA80A01H501U · Torino");
        QTest::newRow("empty VAT number falls to the tax code")
            << QVariantMap{{"piva", ""}, {"codiceFiscale", "CF1"}} << QStringLiteral("CF CF1");
        QTest::newRow("town only") << QVariantMap{{"comune", "Roma"}, {"provincia", "RM"}}
                                   << QStringLiteral("Roma (RM)");
        // The province is only an addition to the town, so alone it gives an empty subtitle.
        QTest::newRow("province without town shows nothing") << QVariantMap{{"provincia", "RM"}} << QString();
        QTest::newRow("neither identity nor town") << QVariantMap{} << QString();
        // The blanks of the stored value stay: the label's own space plus the leading one give two
        // spaces before 01, and one more follows it.
        QTest::newRow("values used as stored") << QVariantMap{{"piva", " 01 "}} << QStringLiteral("P.IVA  01 ");
    }
    void sottotitolo()
    {
        QFETCH(QVariantMap, cliente);
        QFETCH(QString, atteso);
        QCOMPARE(ClienteAnagrafica::fromMap({}, cliente).sottotitolo(), atteso);
    }

    // What an invoice's customer block does to the stored customer it matched.
    void unisciCliente()
    {
        // The postcode is stored as a number, and the e-mail and phone have stray blanks, so the
        // merge must cope with stored values that are not in clean form.
        const QVariantMap salvato{{"denominazione", "Rossi"},  {"piva", "01234567890"}, {"codiceFiscale", "RSSMRA"},
                                  {"indirizzo", "Via Roma 1"}, {"cap", 20100},          {"comune", "Milano"},
                                  {"provincia", "MI"},         {"pec", "r@pec.it"},     {"email", " r@x.it "},
                                  {"telefono", " 333 "},       {"fonte", "fic"}};

        // Same VAT number, blank street: the street, phone and source stay, the
        // name is the invoice's.
        ClienteAnagrafica c = AnagraficaService::_unisciCliente(
            blocco(QStringLiteral(" Rossi SRL "), QStringLiteral("01234567890"), std::nullopt, QStringLiteral("  ")),
            QStringLiteral("id1"), salvato);
        QCOMPARE(c.id, QStringLiteral("id1"));
        // The invoice's name is taken with its blanks, since trimming it is left to toMap, whereas
        // the stored phone and e-mail are trimmed during the merge.
        QCOMPARE(c.denominazione, QStringLiteral(" Rossi SRL "));
        QCOMPARE(c.indirizzo, QStringLiteral("Via Roma 1"));
        // The block's postcode is empty, so the stored number 20100 is used and turned into text.
        QCOMPARE(c.cap, QStringLiteral("20100"));
        QCOMPARE(c.telefono, std::optional<QString>(QStringLiteral("333")));
        QCOMPARE(c.email, std::optional<QString>(QStringLiteral("r@x.it")));
        QCOMPARE(c.pec, std::optional<QString>(QStringLiteral("r@pec.it")));
        QCOMPARE(c.fonte, QStringLiteral("fic"));
        // A tax code missing on the invoice does not erase the stored one.
        QCOMPARE(c.codiceFiscale, std::optional<QString>(QStringLiteral("RSSMRA")));

        // Matched by tax code with a blank VAT number: the stored VAT number stays.
        c = AnagraficaService::_unisciCliente(
            blocco(QStringLiteral("Rossi"), QStringLiteral(" "), QStringLiteral(" RSSMRA ")), QStringLiteral("id1"),
            salvato);
        // A blank VAT number on the invoice counts as missing, just like an unset one.
        QCOMPARE(c.piva, std::optional<QString>(QStringLiteral("01234567890")));
        QCOMPARE(c.codiceFiscale, std::optional<QString>(QStringLiteral("RSSMRA")));

        // The invoice's own PEC and street win over the stored ones.
        c = AnagraficaService::_unisciCliente(blocco(QStringLiteral("Rossi"), std::nullopt, std::nullopt,
                                                     QStringLiteral(" Via Po 2 "), QStringLiteral(" n@pec.it ")),
                                              QStringLiteral("id1"), salvato);
        // Values taken from the invoice for the street and the PEC are trimmed, unlike the name.
        QCOMPARE(c.indirizzo, QStringLiteral("Via Po 2"));
        QCOMPARE(c.pec, std::optional<QString>(QStringLiteral("n@pec.it")));

        // Nothing stored: a new manual customer without e-mail or phone.
        c = AnagraficaService::_unisciCliente(blocco(QStringLiteral("Bianchi"), std::nullopt, QStringLiteral("BNC")),
                                              QString(), {});
        // The id is passed through as given, so a customer not yet stored keeps an empty one. With
        // no stored source to preserve, the source becomes "manuale".
        QCOMPARE(c.id, QString());
        QCOMPARE(c.fonte, QStringLiteral("manuale"));
        QVERIFY(!c.email && !c.telefono && !c.piva && !c.pec);
        QCOMPARE(c.indirizzo, QString());
    }

    void prodotto()
    {
        // A missing rate and a null rate both become 22, while a missing price becomes 0. The unit
        // of measure has no default and stays unset.
        const ProdottoListino d = ProdottoListino::fromMap(QStringLiteral("p"), {});
        QCOMPARE(d.aliquota, 22.0);
        QCOMPARE(d.prezzoUnitario, 0.0);
        QVERIFY(!d.unitaMisura);
        // An integer price is accepted and read as a double, but a price written as text, such as
        // "12,50", is a type error and is not parsed.
        const ProdottoListino n = ProdottoListino::fromMap({}, {{"aliquota", kNull}, {"prezzoUnitario", 12}});
        QCOMPARE(n.aliquota, 22.0);
        QCOMPARE(n.prezzoUnitario, 12.0);
        QVERIFY(errore([] { ProdottoListino::fromMap({}, {{"prezzoUnitario", "12,50"}}); }).contains("type-error"));

        // Filled by hand instead of through fromMap, so the rate of 22 expected below comes from
        // the record's own initial value. On writing, the code keeps its blanks, the description
        // is trimmed and a blank unit becomes null.
        ProdottoListino p;
        p.codice = QStringLiteral(" P0001 ");
        p.descrizione = QStringLiteral("  Consulenza ");
        p.unitaMisura = QStringLiteral("   ");
        const QVariantMap m = p.toMap();
        QCOMPARE(m.size(), 5);
        confrontaChiavi(
            m, {{"codice", " P0001 "}, {"descrizione", "Consulenza"}, {"unitaMisura", kNull}, {"aliquota", 22.0}});
    }

    // The code is P followed by the number, padded with zeros to at least four digits: 42 gives
    // P0042 and 10000 gives P10000. Beyond 9999 the codes no longer sort as text in numeric order.
    void codiceProdotto_data()
    {
        QTest::addColumn<qint64>("numero");
        QTest::addColumn<QString>("codice");
        QTest::newRow("padded to four digits") << qint64(1) << QStringLiteral("P0001");
        QTest::newRow("two digits") << qint64(42) << QStringLiteral("P0042");
        QTest::newRow("longer numbers are not cut") << qint64(10000) << QStringLiteral("P10000");
    }
    void codiceProdotto()
    {
        QFETCH(qint64, numero);
        QFETCH(QString, codice);
        QCOMPARE(ListinoService::_codice(numero), codice);
    }

    // The id is series, year and cleaned number joined by underscores. The number is trimmed
    // first, then each run of characters other than ASCII letters, digits, underscore and dash
    // becomes a single dash: " 12 / B " is cut to "12 / B", and the run " / " turns it into 12-B.
    // Qt Test stores the plain literals in these rows as QString, matching the column type.
    void idEmessa_data()
    {
        QTest::addColumn<QString>("serie");
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("id");
        QTest::newRow("blanks and slash") << "fatture"
                                          << " 12 / B "
                                          << "fatture_2025_12-B";
        QTest::newRow("slash and space") << "fatture"
                                         << "FT 12/A"
                                         << "fatture_2025_FT-12-A";
        // An empty or blank number is replaced by a fixed word, so the id never ends right after
        // the year.
        QTest::newRow("empty number") << "fatture"
                                      << ""
                                      << "fatture_2025_senza-numero";
        QTest::newRow("blank number") << "note_credito"
                                      << "   "
                                      << "note_credito_2025_senza-numero";
        QTest::newRow("runs collapse") << "fatture"
                                       << "A&&B"
                                       << "fatture_2025_A-B";
        // Dashes produced at either end are not stripped, so "/7" keeps a leading one, and the
        // last row below keeps a trailing one.
        QTest::newRow("leading dash stays") << "fatture"
                                            << "/7"
                                            << "fatture_2025_-7";
        QTest::newRow("underscore and dash kept") << "fatture"
                                                  << "FT_12-a"
                                                  << "fatture_2025_FT_12-a";
        QTest::newRow("non-ASCII letters replaced") << "fatture"
                                                    << "N°5è"
                                                    << "fatture_2025_N-5-";
    }
    void idEmessa()
    {
        QFETCH(QString, serie);
        QFETCH(QString, numero);
        QFETCH(QString, id);
        QCOMPARE(AnagraficaService::_idEmessa(serie, 2025, numero), id);
    }

    // The function returns the last number used in the given year, or 0 when the stored counter
    // belongs to another year, so that numbering starts again. A counter without a year is taken
    // as valid for the year asked.
    void progressivoDa_data()
    {
        QTest::addColumn<QVariant>("dati"); // invalid: no map
        QTest::addColumn<qint64>("atteso");
        QTest::newRow("no map") << QVariant() << qint64(0);
        QTest::newRow("same year") << QVariant(QVariantMap{{"progressivo", 12}, {"anno", 2025}}) << qint64(12);
        QTest::newRow("other year counts as 0")
            << QVariant(QVariantMap{{"progressivo", 12}, {"anno", 2024}}) << qint64(0);
        QTest::newRow("legacy without year counts") << QVariant(QVariantMap{{"progressivo", 40}}) << qint64(40);
        // Numbers stored as doubles are accepted: 2025.0 matches the year 2025, and 12.9 is cut to
        // 12, not rounded to 13.
        QTest::newRow("fractions dropped")
            << QVariant(QVariantMap{{"progressivo", 12.9}, {"anno", 2025.0}}) << qint64(12);
        QTest::newRow("no number") << QVariant(QVariantMap{{"anno", 2025}}) << qint64(0);
        QTest::newRow("null number and year")
            << QVariant(QVariantMap{{"progressivo", kNull}, {"anno", kNull}}) << qint64(0);
    }
    void progressivoDa()
    {
        QFETCH(QVariant, dati);
        QFETCH(qint64, atteso);
        // An invalid variant becomes nullopt, because a register with no counter map is a
        // different input from one with an empty map.
        const auto m = dati.isValid() ? std::optional<QVariantMap>(dati.toMap()) : std::nullopt;
        QCOMPARE(AnagraficaService::_progressivoDa(m, 2025), atteso);
    }
    void progressivoNonNumerico()
    {
        QVERIFY(errore([] {
                    AnagraficaService::_progressivoDa(QVariantMap{{"progressivo", "12"}}, 2025);
                }).contains("type-error"));
        // The year is checked even when there is no number to return, so a year stored as text
        // throws instead of giving 0.
        QVERIFY(errore([] {
                    AnagraficaService::_progressivoDa(QVariantMap{{"anno", "2025"}}, 2025);
                }).contains("type-error"));
    }

    // An entry counts as really issued unless its state says otherwise: a missing, null or blank
    // state is enough.
    void emessaReale_data()
    {
        QTest::addColumn<QVariant>("stato");
        QTest::addColumn<bool>("emessa");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("null") << kNull << true;
        QTest::newRow("blank") << QVariant("  ") << true;
        QTest::newRow("Emessa with blanks") << QVariant(" Emessa ") << true;
        QTest::newRow("other state") << QVariant("scartata") << false;
    }
    void emessaReale()
    {
        QFETCH(QVariant, stato);
        QFETCH(bool, emessa);
        QVariantMap voce{{"numero", "1"}};
        // The key is left out for the invalid variant, so the "absent" row tests a missing key.
        // The null row holds a valid variant and is inserted.
        if (stato.isValid())
            voce.insert(QStringLiteral("stato"), stato);
        QCOMPARE(AnagraficaService::_emessaReale(voce), emessa);
    }

    void datiEmessa()
    {
        DatiEmissione e;
        e.numero = QStringLiteral("7");
        e.data = QDateTime(QDate(2025, 3, 4), QTime(10, 0));
        e.imponibile = 0.1;
        e.imposta = 0.2;
        const QVariantMap m = AnagraficaService::_datiEmessa(e);
        // The register rounds to the cent; a document keeps the raw sum.
        QCOMPARE(m.value(QStringLiteral("totale")).toDouble(), 0.3);
        QVERIFY(0.1 + 0.2 != 0.3);
        QCOMPARE(m.value(QStringLiteral("data")).toDateTime(), e.data);
        // Fields that have no value yet at issue are written as explicit nulls, and the invoice
        // starts as unpaid.
        confrontaChiavi(m, {{"rispostaSdi", kNull}, {"dataPagamento", kNull}, {"pagata", false}});
        QCOMPARE(m.size(), 14);
        // Expenses paid in the customer's name are kept beside the totals;
        // the stamp-duty refund line is the issuer's revenue, not one.
        RigaFattura spesa;
        spesa.descrizione = QStringLiteral("Contributo unificato");
        spesa.prezzoUnitario = 43;
        spesa.aliquota = 0;
        spesa.natura = QStringLiteral("N1");
        // Copied before the nature changes, so the fee differs from the expense only in price and
        // nature. Leaving it out of the sum must then depend on N2.2 as against N1.
        RigaFattura onorario = spesa;
        onorario.prezzoUnitario = 60;
        onorario.natura = QStringLiteral("N2.2");
        e.payload = QVariantMap{{QStringLiteral("righe"),
                                 QVariantList{onorario.toMap(), spesa.toMap(), RigaFattura::rimborsoBollo().toMap()}}};
        // Of the three lines only the N1 one counts, giving 43; adding the fee of 60 would give at
        // least 103.
        QCOMPARE(AnagraficaService::_datiEmessa(e).value(QStringLiteral("speseAnticipate")).toDouble(), 43.0);
    }

    void interi_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<qint64>("atteso");
        QTest::addColumn<bool>("errore");
        QTest::newRow("double with zero fraction") << QVariant(3.0) << qint64(3) << false;
        QTest::newRow("integer") << QVariant(2) << qint64(2) << false;
        QTest::newRow("fraction dropped") << QVariant(3.9) << qint64(3) << false;
        // Truncation goes toward zero: rounding down would turn -2.5 into -3.
        QTest::newRow("negative fraction toward zero") << QVariant(-2.5) << qint64(-2) << false;
        QTest::newRow("absent") << QVariant() << qint64(0) << false;
        QTest::newRow("text is a type error") << QVariant("3") << qint64(0) << true;
        // QVariant can convert a boolean or the text "3" to an integer, so the function must check
        // the stored type itself to refuse them.
        QTest::newRow("boolean is a type error") << QVariant(true) << qint64(0) << true;
    }
    void interi()
    {
        QFETCH(QVariant, valore);
        QFETCH(qint64, atteso);
        // Inside this function the name hides the helper errore, which is why the exception is
        // caught here directly.
        QFETCH(bool, errore);
        try {
            QCOMPARE(valori::int64Opt({{QStringLiteral("n"), valore}}, QStringLiteral("n")).value_or(0), atteso);
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // its value is accepted.
            QVERIFY(!errore);
        } catch (const PlatformException &e) {
            QVERIFY(errore);
            QCOMPARE(e.code(), QStringLiteral("type-error"));
        }
    }
};

// The Q_OBJECT class is defined in a source file, so the moc output has to be included after it;
// without it the class's meta-object code would be missing at link time.
VT_TEST(RegistryRecordsTest)
#include "tst_registry_records.moc"
