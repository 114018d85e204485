// The F24 records: reading and writing a stored form and its lines, the two
// classifications of a tax line, the description and the due-day arithmetic,
// and the backend reading's result.
#include "calendario_test.h"

#include "models/type_error.h"
#include "test_registry.h"

#include "platform/store/document_store.h"

#include <QTest>

namespace {

// The returned QVariant is valid but isNull() is true for it, so a map entry made with it is
// present and null. That differs from a missing key, for which QVariantMap::value() gives an
// invalid QVariant; the reading tests need both cases.
QVariant nulloF24Test()
{
    return QVariant::fromValue(nullptr);
}

// The code of the TypeError fn throws, or "ok".
template <typename F>
QString erroreF24(F fn)
{
    try {
        // The result of fn is dropped, since only the throw matters. An exception of another type
        // is not caught here and leaves the helper, so it cannot be mistaken for "ok".
        fn();
    } catch (const TypeError &e) {
        return e.key();
    }
    return QStringLiteral("ok");
}

} // namespace

// Runs stored maps through the fromMap readers and compares the resulting records, then goes the
// other way through toMap. Each slot ending in _data fills a table, and Qt Test runs the slot of
// the same name once per row. The tests share no state, and no store is involved: documents are
// plain QVariantMaps.
class F24PagamentoTest : public QObject {
    Q_OBJECT

private slots:
    void tributoFromMap()
    {
        // The code and the year are stored here as numbers, and the amount as an integer. Reading
        // has to turn 1040 into the text "1040" and 12 into 12.0, and the null section into an
        // absent optional rather than an empty text.
        const TributoF24 t = TributoF24::fromMap({{"codice", 1040},
                                                  {"descrizione", "ritenute"},
                                                  {"sezione", nulloF24Test()},
                                                  {"anno", 2024},
                                                  {"importo", 12}});
        QCOMPARE(t.codice, QStringLiteral("1040"));
        QCOMPARE(t.descrizione, std::optional<QString>(QStringLiteral("ritenute")));
        QCOMPARE(t.sezione, std::nullopt);
        QCOMPARE(t.anno, std::optional<QString>(QStringLiteral("2024")));
        QCOMPARE(t.importo, 12.0);
        // A year stored as a double must read as "2024", the same text as the integer above, with
        // no decimal part.
        QCOMPARE(TributoF24::fromMap({{"anno", 2024.0}}).anno, std::optional<QString>(QStringLiteral("2024")));

        // With no keys at all the code falls back to an empty text and the amount to 0, without an
        // exception.
        const TributoF24 vuoto = TributoF24::fromMap({});
        QCOMPARE(vuoto.codice, QString());
        QCOMPARE(vuoto.importo, 0.0);
        // Text in the amount is an error, not a number to parse: "12,50" raises a TypeError whose
        // key names the field. A missing amount, by contrast, is 0.
        QCOMPARE(erroreF24([] { TributoF24::fromMap({{"importo", "12,50"}}); }), QStringLiteral("importo"));

        // Written back with all five keys, absent texts as null.
        const QVariantMap m = vuoto.toMap();
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever order
        // toMap inserts them in.
        QCOMPARE(m.keys(), (QStringList{"anno", "codice", "descrizione", "importo", "sezione"}));
        // value() on a missing key is null as well, so this line proves a stored null only
        // together with the key list checked just before.
        QVERIFY(m.value("anno").isNull());
        // The round trip covers the null section too: it is written as null and must come back as
        // an absent optional, or the two records would differ.
        QCOMPARE(TributoF24::fromMap(t.toMap()), t);
    }

    // The table fixes the precedence between the two inputs. A section that names the pension body
    // or VAT settles the category; with any other section in the table, or none, the code decides.
    void categoria_data()
    {
        QTest::addColumn<QString>("sezione"); // "-" for none
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("categoria");
        QTest::newRow("code with letters, no section") << "-"
                                                       << "AP"
                                                       << "inps";
        // An empty code must land in the same category as a code with letters, not with the
        // income-tax digits.
        QTest::newRow("empty code, no section") << "-"
                                                << ""
                                                << "inps";
        QTest::newRow("60.. without a section is VAT") << "-"
                                                       << "6099"
                                                       << "iva";
        // The blanks must be ignored before the leading digits are looked at; otherwise " 6001 "
        // would not be recognised as a 60.. code.
        QTest::newRow("code written with blanks") << "-"
                                                  << " 6001 "
                                                  << "iva";
        QTest::newRow("other digits are income tax") << "-"
                                                     << "4001"
                                                     << "imposta";
        // The code 6031 alone would give "iva", so this row shows that the pension section wins
        // over the code.
        QTest::newRow("pension section whatever the code") << "Contributi previdenziali"
                                                           << "6031"
                                                           << "inps";
        QTest::newRow("INPS section") << "INPS"
                                      << "CXX"
                                      << "inps";
        // "Erario" does not settle the category by itself: with 6031 the result is "iva", with
        // 1040 in the next row it is "imposta".
        QTest::newRow("VAT code in the Erario section, where forms carry it, is VAT") << "Erario"
                                                                                      << "6031"
                                                                                      << "iva";
        QTest::newRow("Erario section, income-tax code") << "Erario"
                                                         << "1040"
                                                         << "imposta";
        // The reverse of the Erario rows: 1792 has no 60 prefix and would count as income tax, but
        // the section's own word takes precedence.
        QTest::newRow("section naming VAT") << "IVA"
                                            << "1792"
                                            << "iva";
        QTest::newRow("section without a known word: the code decides") << "Regioni"
                                                                        << "3802"
                                                                        << "imposta";
    }
    void categoria()
    {
        QFETCH(QString, sezione);
        QFETCH(QString, codice);
        QFETCH(QString, categoria);
        // "-" is turned into an absent section, which is not the same input as an empty text. The
        // amount 1 is a filler, as the category is expected from section and code only.
        const TributoF24 t =
            calendario_test::tributoDi(codice, 1, sezione == "-" ? std::nullopt : std::optional(sezione));
        QCOMPARE(t.categoria(), categoria);
    }

    // Covers the label given to lines that have no place in the calendar. An empty expected label
    // means that the line does belong to it. The section column uses an empty text for "no
    // section", unlike the "-" of the categoria table.
    void fuoriCalendario_data()
    {
        QTest::addColumn<QString>("sezione");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("etichetta"); // "" for none
        QTest::newRow("regional surcharge written with blanks") << ""
                                                                << " 3802 "
                                                                << "addizionale regionale IRPEF";
        QTest::newRow("municipal surcharge") << ""
                                             << "3844"
                                             << "addizionale comunale IRPEF";
        QTest::newRow("chamber of commerce fee") << ""
                                                 << "3850"
                                                 << "diritto camerale";
        QTest::newRow("IMU code") << ""
                                  << "3918"
                                  << "IMU";
        // The section alone is enough here, and it gives the general label "tributo locale". The
        // more precise "IMU" in the row above comes from the code 3918 without a section.
        QTest::newRow("IMU section, any code") << "IMU e altri tributi locali"
                                               << "9999"
                                               << "tributo locale";
        QTest::newRow("regions section") << "Regioni"
                                         << "1234"
                                         << "tributo locale";
        // An income-tax line and the INPS line after it must produce no label, because a label
        // would mark them as outside the calendar.
        QTest::newRow("a calendar tax") << "Erario"
                                        << "1792"
                                        << "";
        QTest::newRow("an INPS line") << "INPS"
                                      << "CXX"
                                      << "";
    }
    void fuoriCalendario()
    {
        QFETCH(QString, sezione);
        QFETCH(QString, codice);
        QFETCH(QString, etichetta);
        const TributoF24 t =
            calendario_test::tributoDi(codice, 1, sezione.isEmpty() ? std::nullopt : std::optional(sezione));
        // value_or makes an absent label and an empty one compare alike, so this test does not
        // tell the two apart.
        QCOMPARE(t.etichettaFuoriCalendario().value_or(QString()), etichetta);
    }

    // An invalid QDateTime in the second column stands for a date that could not be read. The test
    // body turns it into the pair that the record holds in that case: dataNota false and data
    // equal to dataIgnota().
    void dataLetta_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<QDateTime>("data"); // invalid: dataIgnota
        QTest::newRow("timestamp") << QVariant(calendario_test::quando(2026, 6, 16, 9, 30))
                                   << calendario_test::quando(2026, 6, 16, 9, 30);
        QTest::newRow("ISO date is local midnight") << QVariant("2026-06-16") << calendario_test::quando(2026, 6, 16);
        // 08:00 UTC is 10:00 on a clock two hours ahead, as Europe/Rome is in June, so this row
        // depends on the local time zone of the run. The offset in the text must be honoured, not
        // dropped.
        QTest::newRow("ISO date-time with offset")
            << QVariant("2026-06-16T08:00:00Z") << calendario_test::quando(2026, 6, 16, 10, 0);
        QTest::newRow("unreadable text") << QVariant("ieri") << QDateTime();
        // A bare integer is not taken as an instant, even though it could be one; it ends up as an
        // unknown date like unreadable text, with no exception.
        QTest::newRow("milliseconds are no date") << QVariant(qint64(1781596800000)) << QDateTime();
        QTest::newRow("missing") << QVariant() << QDateTime();
    }
    void dataLetta()
    {
        QFETCH(QVariant, valore);
        QFETCH(QDateTime, data);
        QVariantMap m{{"totale", 10}};
        // An invalid QVariant marks the "missing" row, and then the key is left out altogether.
        // Inserting it would test an entry without a value instead of an absent key.
        if (valore.isValid())
            m.insert("data", valore);
        const F24Pagamento f = F24Pagamento::fromMap("id1", m);
        // dataNota is what tells a real date from the placeholder, so both fields are checked
        // together on each row.
        QCOMPARE(f.dataNota, data.isValid());
        QCOMPARE(f.data, data.isValid() ? data : F24Pagamento::dataIgnota());
        // The placeholder is the epoch, which is a valid QDateTime. Code that asks data.isValid()
        // therefore cannot detect an unknown date and has to look at dataNota.
        QCOMPARE(F24Pagamento::dataIgnota().toMSecsSinceEpoch(), 0);
    }

    void campiLetti()
    {
        // Only two of the four list elements are maps. The text "rotto" and the number 7 are
        // skipped without an error, so the line with code 6031 moves from position 3 in the stored
        // list to position 1 in the record.
        const F24Pagamento f = F24Pagamento::fromMap(
            "abc", {{"totale", 350.4},
                    {"tributi", QVariantList{QVariantMap{{"codice", "1792"}, {"importo", 300}}, "rotto", 7,
                                             QVariantMap{{"codice", "6031"}, {"importo", 50.4}}}},
                    {"pagato", "false"},
                    {"filePath", nulloF24Test()}});
        QCOMPARE(f.id, QStringLiteral("abc"));
        QCOMPARE(f.totale, 350.4);
        QCOMPARE(f.tributi.size(), 2);
        QCOMPARE(f.tributi.at(1).codice, QStringLiteral("6031"));
        // The stored value is the text "false", not a boolean, and so the form still reads as
        // paid.
        QVERIFY(f.pagato); // only a stored false is unpaid
        QCOMPARE(f.filePath, std::nullopt);

        // Null lines and a null total behave like missing ones: an empty list and 0. The paid flag
        // is not stored at all here and defaults to paid.
        const F24Pagamento vuoto =
            F24Pagamento::fromMap("x", {{"tributi", nulloF24Test()}, {"totale", nulloF24Test()}});
        QVERIFY(vuoto.tributi.isEmpty());
        QCOMPARE(vuoto.totale, 0.0);
        QVERIFY(vuoto.pagato);
        QVERIFY(!F24Pagamento::fromMap("x", {{"pagato", false}}).pagato);

        // A wrong type in one of these top-level fields does throw, naming the field, whereas a
        // broken element inside the list of lines is merely skipped. Callers that read many forms
        // have to be ready for the exception.
        QCOMPARE(erroreF24([] { F24Pagamento::fromMap("x", {{"totale", "100"}}); }), QStringLiteral("totale"));
        QCOMPARE(erroreF24([] { F24Pagamento::fromMap("x", {{"tributi", "1792"}}); }), QStringLiteral("tributi"));
        QCOMPARE(erroreF24([] { F24Pagamento::fromMap("x", {{"filePath", 3}}); }), QStringLiteral("filePath"));
    }

    void scrittura()
    {
        F24Pagamento f = calendario_test::f24Di(calendario_test::quando(2026, 6, 16), 1000,
                                                {calendario_test::tributoDi("1792", 1000, "Erario")}, false);
        // The id is set only to show that it does not reach the map: the key list below has no
        // "id".
        f.id = "mai-scritto";
        QVariantMap m = f.toMap();
        // The file path is absent while it is unset, but the due date of an unpaid form is written
        // beside "data" with the same value.
        QCOMPARE(m.keys(), (QStringList{"createdAt", "data", "pagato", "scadenza", "totale", "tributi"}));
        QCOMPARE(m.value("scadenza").toDateTime(), f.data);
        QCOMPARE(m.value("data").toDateTime(), f.data);
        // What is written is a FieldValue, an instruction to the store, not a date computed here.
        // A real date is present only once the document has been stored and read back.
        QVERIFY(FieldValue::from(m.value("createdAt")).has_value());
        QCOMPARE(m.value("tributi").toList().first().toMap().value("sezione").toString(), QStringLiteral("Erario"));

        f.pagato = true;
        f.filePath = "users/u/f24/a.pdf";
        m = f.toMap();
        // A paid form keeps the key with a null value. Both checks are needed, because isNull() on
        // its own would also hold if the key were missing.
        QVERIFY(m.contains("scadenza"));
        QVERIFY(m.value("scadenza").isNull());
        QCOMPARE(m.value("filePath").toString(), QStringLiteral("users/u/f24/a.pdf"));
    }

    void descrizione()
    {
        using calendario_test::tributoDi;
        F24Pagamento f;
        // The plain "F24" is the fallback for a form with no lines.
        QCOMPARE(f.descrizione(), QStringLiteral("F24"));
        // Two lines without a code give an empty text, not "F24": the fallback depends on the list
        // being empty, not on the codes.
        f.tributi = {tributoDi("", 1), tributoDi("", 2)};
        QCOMPARE(f.descrizione(), QString());
        // The line without a code is left out before joining, so no doubled separator appears
        // between 1040 and 6031.
        f.tributi = {tributoDi("1040", 1), tributoDi("", 2), tributoDi("6031", 3)};
        QCOMPARE(f.descrizione(), QStringLiteral("1040 · 6031"));
    }

    void giorniEScaduto()
    {
        F24Pagamento f = calendario_test::f24Di(calendario_test::quando(2026, 6, 16), 100, {}, false);
        QCOMPARE(f.giorniAllaScadenza(QDate(2026, 6, 15)), 1);
        // Days are counted between calendar dates, so one minute before midnight of the due day
        // still gives 0, and the form becomes overdue only on the 17th with -1.
        QCOMPARE(f.giorniAllaScadenza(calendario_test::quando(2026, 6, 16, 23, 59)), 0);
        QVERIFY(!f.scadutoAl(calendario_test::quando(2026, 6, 16, 23, 59)));
        QCOMPARE(f.giorniAllaScadenza(QDate(2026, 6, 17)), -1);
        QVERIFY(f.scadutoAl(QDate(2026, 6, 17)));
        // Payment overrides the count: the distance on the 17th is still -1, but a paid form is
        // not overdue.
        f.pagato = true;
        QVERIFY(!f.scadutoAl(QDate(2026, 6, 17)));
        f.pagato = false;
        // With the epoch as its date, an unpaid form would look decades late. The false dataNota
        // must keep it from being reported as overdue.
        f.dataNota = false;
        f.data = F24Pagamento::dataIgnota();
        QVERIFY(!f.scadutoAl(QDate(2026, 6, 17)));
    }

    // This reader is more lenient than F24Pagamento::fromMap: a total of the wrong type is
    // ignored, where the stored form throws. The expected total is text, so that "-" can stand for
    // an absent one.
    void risultatoLettura_data()
    {
        QTest::addColumn<QVariantMap>("mappa");
        QTest::addColumn<QString>("totale"); // "-" for none
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<int>("righe");
        const QVariantList righe{QVariantMap{{"codice", "1792"}, {"importo", 300}},
                                 QVariantMap{{"codice", "6031"}, {"importo", 50.40}}};
        // A total of 0 counts as not read, so the lines are added up: 300 + 50.40 = 350.40.
        QTest::newRow("total 0: the lines' sum")
            << QVariantMap{{"totale", 0}, {"tributi", righe}, {"dataVersamento", "2026-06-17"}} << "350.40"
            << calendario_test::quando(2026, 6, 17) << 2;
        // The lines add up to 350.40, but a positive total is trusted as it stands and no attempt
        // is made to reconcile the two.
        QTest::newRow("a positive total is kept")
            << QVariantMap{{"totale", 500}, {"tributi", righe}} << "500.00" << QDateTime() << 2;
        QTest::newRow("a total as text is no number")
            << QVariantMap{{"totale", "500"}, {"tributi", righe}, {"dataVersamento", "boh"}} << "350.40" << QDateTime()
            << 2;
        // With no lines there is nothing to add up, and the total stays absent instead of becoming
        // 0.
        QTest::newRow("neither a total nor lines")
            << QVariantMap{{"totale", nulloF24Test()}, {"dataVersamento", nulloF24Test()}} << "-" << QDateTime() << 0;
    }
    void risultatoLettura()
    {
        QFETCH(QVariantMap, mappa);
        QFETCH(QString, totale);
        QFETCH(QDateTime, data);
        QFETCH(int, righe);
        const F24Result r = F24Result::fromMap(mappa);
        // Formatting with two decimals hides binary rounding in the sum and keeps an absent total
        // distinct from "0.00".
        QCOMPARE(r.totale ? QString::number(*r.totale, 'f', 2) : QStringLiteral("-"), totale);
        // An absent payment date is replaced by an invalid QDateTime, which is what the table uses
        // for "none".
        QCOMPARE(r.dataVersamento.value_or(QDateTime()), data);
        QCOMPARE(r.tributi.size(), righe);
    }
};

VT_TEST(F24PagamentoTest)
#include "tst_f24_pagamento.moc"
