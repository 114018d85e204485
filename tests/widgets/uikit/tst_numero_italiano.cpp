// The one reader of numbers typed by users, and the days as the user reads
// and types them: what they read and what they refuse.
#include "test_registry.h"
#include "utils/data_iso.h"
#include "utils/data_italiana.h"
#include "utils/numero_italiano.h"

#include <cmath>
#include <limits>

#include <QTest>

// Checks with data tables how text typed by Italian users becomes numbers and days, and how values
// are written back. Each slot ending in _data fills the rows that the slot of the same name
// fetches, and no state passes between tests. Text meant for editing is read again by the same
// parser, so the writers and NumeroItaliano::leggi() must change together. Refused input shows as
// an empty optional for numbers and ISO dates, and as an invalid QDate for dates in Italian form.
class NumeroItalianoTest : public QObject {
    Q_OBJECT

private slots:
    // When both separators appear, the last one marks the decimals, so "1.234,50" and "1,234.50"
    // both give 1234.5. A lone comma marks decimals, while a lone point depends on the digits
    // around it.
    void letture_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("valore");
        QTest::newRow("migliaia e decimali italiani") << "1.234,50" << 1234.5;
        QTest::newRow("decimali con virgola") << "1234,50" << 1234.5;
        QTest::newRow("punto decimale") << "1234.5" << 1234.5;
        // Ambiguous on its own: a point followed by exactly three digits is read as thousands,
        // giving 52000 and not 52. With one digit after it, as in "1234.5", the point is decimal.
        QTest::newRow("punto seguito da tre cifre: migliaia") << "52.000" << 52000.0;
        QTest::newRow("piu gruppi di migliaia") << "1.234.567" << 1234567.0;
        QTest::newRow("aliquota con virgola") << "4,5" << 4.5;
        QTest::newRow("intero") << "22" << 22.0;
        // The exception to the three-digit rule: no thousands group starts with a lone zero, so
        // the point is decimal and the value is 0.5.
        QTest::newRow("zero iniziale con punto decimale") << "0.500" << 0.5;
        QTest::newRow("negativo") << "-3,25" << -3.25;
        QTest::newRow("spazi e simbolo euro") << " 1.234,50\u00a0€ " << 1234.5;
        QTest::newRow("formato inglese completo") << "1,234.50" << 1234.5;
        QTest::newRow("dodici e mezzo col punto") << "12.5" << 12.5;
    }
    void letture()
    {
        QFETCH(QString, testo);
        QFETCH(double, valore);
        const auto v = NumeroItaliano::leggi(testo);
        // Stops here when nothing was read, so the optional is not dereferenced empty, and names
        // the text that failed.
        QVERIFY2(v.has_value(), qPrintable(testo));
        QCOMPARE(*v, valore);
    }

    void rifiuti_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::newRow("vuoto") << "";
        QTest::newRow("solo spazi") << "   ";
        QTest::newRow("lettere") << "abc";
        QTest::newRow("cifre e lettere") << "12a";
        QTest::newRow("due virgole") << "1,2,3";
        QTest::newRow("punti non a gruppi di tre") << "1.2.3";
        // Once the comma marks the decimals, the points before it must separate groups of three;
        // "34" is too short, so the whole text is refused instead of being read as 1234.5.
        QTest::newRow("migliaia sbagliate prima dei decimali") << "12.34,5";
        QTest::newRow("due separatori decimali") << "1,234,5.0";
        QTest::newRow("virgola finale") << "12,";
        QTest::newRow("virgola iniziale") << ",5";
        QTest::newRow("solo segno") << "-";
        // Qt's own conversion to double accepts an exponent, so the reader has to exclude it
        // itself.
        QTest::newRow("esponente") << "1e5";
    }
    void rifiuti()
    {
        QFETCH(QString, testo);
        QVERIFY2(!NumeroItaliano::leggi(testo).has_value(), qPrintable(testo));
    }

    // What an e-invoice can carry: 11 integer digits and 2 decimals.
    void entroFattura_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("entro");
        QTest::newRow("the largest amount") << "99.999.999.999,99" << true;
        QTest::newRow("one cent more") << "100.000.000.000,00" << false;
        QTest::newRow("negative largest") << "-99999999999,99" << true;
        QTest::newRow("twelve digits") << "123456789012" << false;
        // Four hundred nines exceed the largest double, about 1.8e308. Such text must not come out
        // of the reader as infinity.
        QTest::newRow("hundreds of digits") << QString(400, QLatin1Char('9')) << false;
    }
    void entroFattura()
    {
        QFETCH(QString, testo);
        QFETCH(bool, entro);
        const auto v = NumeroItaliano::leggi(testo);
        // Too long to be a double at all is no number; else the cap decides.
        QCOMPARE(v.has_value() && NumeroItaliano::entroFattura(*v), entro);
        if (v)
            QVERIFY(std::isfinite(*v));
        QVERIFY(!NumeroItaliano::entroFattura(std::numeric_limits<double>::infinity()));
        // Every ordering comparison with NaN is false, so a check that only rejects values above
        // the cap would let it through.
        QVERIFY(!NumeroItaliano::entroFattura(std::nan("")));
    }

    // ISO dates stored as text: only "YYYY-MM-DD", optionally with a time.
    void dataIso_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QDate>("giorno");  // DataIso::giornoScritto; invalid: none
        QTest::addColumn<bool>("soloData"); // DataIso::giorno reads it too
        QTest::newRow("date") << "2026-03-10" << QDate(2026, 3, 10) << true;
        QTest::newRow("date and time") << "2026-03-10T09:30:00" << QDate(2026, 3, 10) << false;
        // The day is taken as written, with no conversion to another time zone.
        QTest::newRow("time with zone and fraction")
            << "2026-03-10T23:30:00.123456+01:00" << QDate(2026, 3, 10) << false;
        // Half past eleven at night in UTC is already the 11th in Italy, yet the written day, the
        // 10th, is what must come back.
        QTest::newRow("time in UTC") << "2026-03-10T23:30Z" << QDate(2026, 3, 10) << false;
        QTest::newRow("blank before the time") << "2026-03-10 09:30:00" << QDate(2026, 3, 10) << false;
        QTest::newRow("slashes") << "2026/03/10" << QDate() << false;
        QTest::newRow("points") << "2026.03.10" << QDate() << false;
        QTest::newRow("no separators") << "20260310" << QDate() << false;
        QTest::newRow("one-digit month") << "2026-3-10" << QDate() << false;
        QTest::newRow("Italian order") << "10-03-2026" << QDate() << false;
        QTest::newRow("no such day") << "2026-02-30" << QDate() << false;
        // A wrong time spoils the whole text: the day is not returned even though its own part is
        // well formed.
        QTest::newRow("no such hour") << "2026-03-10T25:00:00" << QDate() << false;
        QTest::newRow("trailing text") << "2026-03-10x" << QDate() << false;
        // Unicode counts these as digits too, so a test such as QChar::isDigit() would accept
        // them; only ASCII digits may pass.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٦-٠٣-١٠") << QDate() << false;
        QTest::newRow("empty") << "" << QDate() << false;
    }
    void dataIso()
    {
        QFETCH(QString, testo);
        QFETCH(QDate, giorno);
        QFETCH(bool, soloData);
        const std::optional<QDate> g = DataIso::giornoScritto(testo);
        // An empty optional becomes an invalid QDate, so one column can express both a day and a
        // refusal.
        QCOMPARE(g.value_or(QDate()), giorno);
        // momento() must accept exactly the texts that giornoScritto() accepts, while giorno()
        // takes only the form without a time. For a bare date the moment is the start of that day
        // in local time.
        QCOMPARE(DataIso::momento(testo).has_value(), giorno.isValid());
        QCOMPARE(DataIso::giorno(testo).has_value(), soloData);
        if (soloData)
            QCOMPARE(*DataIso::momento(testo), giorno.startOfDay());
    }

    void perModificaEsatto_data()
    {
        QTest::addColumn<double>("valore");
        QTest::addColumn<QString>("testo");
        QTest::newRow("aliquota decimale resta com'e") << 4.5 << "4,5";
        QTest::newRow("intero senza decimali") << 22.0 << "22";
        QTest::newRow("senza separatore migliaia") << 1234.5 << "1234,5";
        QTest::newRow("centesimi") << 0.1 << "0,1";
        // Negative zero has a sign bit that would otherwise print as "-0".
        QTest::newRow("zero negativo") << -0.0 << "0";
    }
    void perModificaEsatto()
    {
        QFETCH(double, valore);
        QFETCH(QString, testo);
        QCOMPARE(NumeroItaliano::perModifica(valore), testo);
        // Compares the value read back with plain zero when the input was -0.0, as the sign is
        // lost in writing by design.
        QCOMPARE(*NumeroItaliano::leggi(testo), valore == 0 ? 0.0 : valore);
    }

    // Prices to edit: both cents or none, read back to the same amount.
    void importoPerModifica_data()
    {
        // Differs from perModifica() in the decimals: 1250.5 becomes "1250,50" here, where the
        // general form would stop at "1250,5". Whole amounts still show no cents.
        QTest::addColumn<double>("valore");
        QTest::addColumn<QString>("testo");
        QTest::newRow("half euro shows both cents") << 1250.5 << "1250,50";
        QTest::newRow("whole euros") << 1250.0 << "1250";
        QTest::newRow("cents") << 0.07 << "0,07";
        QTest::newRow("negative") << -12.3 << "-12,30";
    }
    void importoPerModifica()
    {
        QFETCH(double, valore);
        QFETCH(QString, testo);
        QCOMPARE(NumeroItaliano::importoPerModifica(valore), testo);
        QCOMPARE(*NumeroItaliano::leggi(testo), valore);
    }

    // Figures written for reading: Italian separators, no trailing zeros.
    void numeriEPercentuali_data()
    {
        // The formatters run while the table is being built, so the test slot only compares two
        // finished strings.
        QTest::addColumn<QString>("scritto");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("percentuale con decimale") << NumeroItaliano::percentuale(65.5) << "65,5%";
        QTest::newRow("percentuale intera senza ,0") << NumeroItaliano::percentuale(100.0) << "100%";
        QTest::newRow("percentuale arrotondata") << NumeroItaliano::percentuale(12.345) << "12,3%";
        // 0.25 is exact in binary, so this is a true tie: rounding half to even would give 0,2.
        // The row with -4.25 shows that ties go away from zero on the negative side as well.
        QTest::newRow("percentuale metà per eccesso") << NumeroItaliano::percentuale(0.25) << "0,3%";
        QTest::newRow("percentuale intera chiesta") << NumeroItaliano::percentuale(65.5, 0) << "66%";
        QTest::newRow("percentuale negativa") << NumeroItaliano::percentuale(-4.25) << "-4,3%";
        // Rounded to one decimal, -0.01 is zero, and the minus sign must go with it.
        QTest::newRow("zero negativo") << NumeroItaliano::percentuale(-0.01) << "0%";
        QTest::newRow("migliaia") << NumeroItaliano::percentuale(1234.5) << "1.234,5%";
        QTest::newRow("quantità con decimali") << NumeroItaliano::numero(2.5) << "2,5";
        QTest::newRow("quantità intera") << NumeroItaliano::numero(3.0) << "3";
        QTest::newRow("quantità grande") << NumeroItaliano::numero(12500.75) << "12.500,75";
        // The amount and the euro sign are joined by a no-break space, so a line cannot wrap
        // between them.
        QTest::newRow("euro2 per la barra") << euro2(23.4) << QStringLiteral("23,40\u00A0€");
    }
    void numeriEPercentuali()
    {
        QFETCH(QString, scritto);
        QFETCH(QString, atteso);
        QCOMPARE(scritto, atteso);
    }

    // A count before its noun: singular for one, plural for none and more.
    void conteggi_data()
    {
        // The rows cast to qint64 because Qt Test requires the type of the data to match the
        // column exactly; a plain int would abort the table.
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("singolare");
        QTest::addColumn<QString>("plurale");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("nessuna fattura") << qint64(0) << "fattura"
                                         << "fatture"
                                         << "0 fatture";
        QTest::newRow("una fattura") << qint64(1) << "fattura"
                                     << "fatture"
                                     << "1 fattura";
        QTest::newRow("due fatture") << qint64(2) << "fattura"
                                     << "fatture"
                                     << "2 fatture";
        QTest::newRow("nessun cliente salvato") << qint64(0) << "cliente salvato"
                                                << "clienti salvati"
                                                << "0 clienti salvati";
        QTest::newRow("un cliente salvato") << qint64(1) << "cliente salvato"
                                            << "clienti salvati"
                                            << "1 cliente salvato";
        QTest::newRow("due clienti salvati") << qint64(2) << "cliente salvato"
                                             << "clienti salvati"
                                             << "2 clienti salvati";
        QTest::newRow("un movimento") << qint64(1) << "movimento"
                                      << "movimenti"
                                      << "1 movimento";
        // The number is grouped in the Italian way, so 1500 appears as "1.500" before the plural.
        QTest::newRow("migliaia raggruppate") << qint64(1500) << "voce"
                                              << "voci"
                                              << "1.500 voci";
    }
    void conteggi()
    {
        QFETCH(qint64, n);
        QFETCH(QString, singolare);
        QFETCH(QString, plurale);
        QFETCH(QString, atteso);
        QCOMPARE(NumeroItaliano::conteggio(n, singolare, plurale), atteso);
    }

    void giorniScritti_data()
    {
        QTest::addColumn<QDate>("giorno");
        QTest::addColumn<QString>("testo");
        QTest::newRow("giorno e mese con lo zero") << QDate(2026, 3, 5) << "05/03/2026";
        QTest::newRow("giorno prima del mese") << QDate(2026, 12, 31) << "31/12/2026";
        QTest::newRow("anno bisestile") << QDate(2028, 2, 29) << "29/02/2028";
        QTest::newRow("anno intero a quattro cifre") << QDate(2009, 1, 10) << "10/01/2009";
        QTest::newRow("nessuna data: testo vuoto") << QDate() << "";
    }
    void giorniScritti()
    {
        QFETCH(QDate, giorno);
        QFETCH(QString, testo);
        QCOMPARE(DataItaliana::testo(giorno), testo);
        // Only a valid day is read back. Writing and reading must agree on the same form, or a
        // date would change merely by being shown and typed again.
        if (giorno.isValid())
            QCOMPARE(DataItaliana::daTesto(testo), giorno);
    }

    void giorniLetti_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QDate>("giorno"); // invalid: not a day
        QTest::newRow("forma intera") << "07/11/2026" << QDate(2026, 11, 7);
        QTest::newRow("giorno che il calendario non ha") << "31/02/2026" << QDate();
        QTest::newRow("29 febbraio di un anno non bisestile") << "29/02/2027" << QDate();
        // Read month first, this would be 13 December. The reader must refuse it and not swap the
        // two parts to make it fit.
        QTest::newRow("mese oltre dodici") << "12/13/2026" << QDate();
        // A two-digit year is refused, so the century is never guessed.
        QTest::newRow("anno a due cifre") << "07/11/26" << QDate();
        QTest::newRow("forma ISO") << "2026-11-07" << QDate();
        QTest::newRow("testo a meta") << "07/11/" << QDate();
        QTest::newRow("vuoto") << "" << QDate();
    }
    void giorniLetti()
    {
        QFETCH(QString, testo);
        QFETCH(QDate, giorno);
        QCOMPARE(DataItaliana::daTesto(testo), giorno);
    }

    void giornoConOra_data()
    {
        QTest::addColumn<QDateTime>("momento");
        QTest::addColumn<QString>("testo");
        QTest::newRow("ore e minuti a due cifre") << QDateTime(QDate(2026, 3, 5), QTime(9, 7)) << "05/03/2026 09:07";
        // The seconds are cut, not rounded: 21:45:59 stays 21:45 and does not become 21:46.
        QTest::newRow("ore sulle ventiquattro, non sulle dodici")
            << QDateTime(QDate(2026, 3, 5), QTime(21, 45, 59)) << "05/03/2026 21:45";
    }
    void giornoConOra()
    {
        QFETCH(QDateTime, momento);
        QFETCH(QString, testo);
        QCOMPARE(DataItaliana::testoConOra(momento), testo);
    }

    void preposizioneA_data()
    {
        QTest::addColumn<QString>("parola");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("vocale a") << "Altro"
                                  << "ad Altro";
        // The accent must not hide the vowel: a comparison with plain a, e, i, o, u would miss "È"
        // and write "a Èlite".
        QTest::newRow("vocale e accentata") << "Èlite"
                                            << "ad Èlite";
        QTest::newRow("vocale u minuscola") << "ufficio"
                                            << "ad ufficio";
        QTest::newRow("consonante") << "Bollette"
                                    << "a Bollette";
        QTest::newRow("vuota") << ""
                               << "a ";
    }
    void preposizioneA()
    {
        QFETCH(QString, parola);
        QFETCH(QString, atteso);
        QCOMPARE(NumeroItaliano::preposizioneA(parola), atteso);
    }
};

VT_TEST(NumeroItalianoTest)
#include "tst_numero_italiano.moc"
