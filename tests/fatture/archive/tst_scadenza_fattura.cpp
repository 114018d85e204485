// The receivable and payable view of an invoice: the four factories, the due
// date from the instalments, the paid state, the day count and state around
// today (with 2026's clock changes), partial payments and the detail map.
#include "ambiente_archivio.h"

#include "models/acconto.h"
#include "models/payload_differito.h"
#include "models/scadenza_fattura.h"
#include "models/type_error.h"
#include "models/valori.h"
#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include <QTimeZone>

#include "platform/store/store_values.h"

#include <QDate>
#include <QDateTime>

namespace {

// Selects which factory a test row calls. The enum is unscoped, so the tables can carry it as a
// plain int column without registering a metatype, and costruisci maps the number back to a call.
// The optional-returning fromEmessa has its own test, fromEmessa().
enum Fabbrica { Registro, Importata, Passiva };

ScadenzaFattura costruisci(int fabbrica, const QVariantMap &m, const QString &id = QStringLiteral("doc"))
{
    switch (fabbrica) {
    case Registro:
        return ScadenzaFattura::fromEmessaRaw(id, m);
    case Importata:
        return ScadenzaFattura::fromEmessaImportata(id, m);
    // Passiva shares the default arm, so the function returns a value on every path, even for an
    // int that names no enumerator.
    default:
        return ScadenzaFattura::fromPassiva(id, m);
    }
}

// The due date is a QVariant so that rows can pass a date, ISO text, milliseconds or unreadable
// text. The amount is a plain double, so a row that needs a wrongly typed amount has to build its
// map by hand.
QVariantMap rata(const QVariant &scadenza, double importo)
{
    return {{"scadenza", scadenza}, {"importo", importo}};
}

// Both values are QVariant, unlike the amount in rata, because some rows put text where the amount
// belongs to provoke a TypeError.
QVariantMap acconto(const QVariant &data, const QVariant &importo)
{
    return {{"data", data}, {"importo", importo}};
}

// A register entry with a payment plan and partial payments.
QVariantMap conRate(const QVariantList &rate, const QVariantList &acconti)
{
    // There is no top-level due date here, so it can only come from the instalments. When none is
    // readable the invoice date, 1 February 2025, takes its place, and scadenzaDalleRate relies on
    // that same date. The total of 1000 matches the two instalments of 500 used in most rows.
    return {{"data", il(2025, 2, 1)},
            {"totale", 1000.0},
            {"payload", QVariantMap{{"pagamento", QVariantMap{{"rate", rate}}}}},
            {"acconti", acconti}};
}

} // namespace

// Groups the tests of the value type, which need no store. Qt Test calls init and cleanup around
// every data row, so a row that moves the clock cannot affect the next one. The _data functions
// only fill the tables that the test of the same name reads with QFETCH.
class ScadenzaFatturaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

private slots:
    // A payload reads the same whichever form it is held in: a map, its
    // stored form, or a stored form fetched at first read; one key read
    // alone gives what the whole map has under it.
    void payloadLeggeUgualeInOgniForma_data()
    {
        QTest::addColumn<QString>("forma");
        QTest::newRow("map") << "mappa";
        QTest::newRow("stored form") << "codificato";
        QTest::newRow("stored form fetched when read") << "differito";
        QTest::newRow("damaged stored form reads as empty") << "rotto";
    }
    void payloadLeggeUgualeInOgniForma()
    {
        QFETCH(QString, forma);
        const QVariantMap mappa{{"numero", "12"},
                                {"cessionario", QVariantMap{{"piva", "01234567890"}, {"pec", "a@pec.it"}}},
                                {"righe", QVariantList{QVariantMap{{"descrizione", "Consulenza"}, {"prezzo", 100.0}}}}};
        // The map is normalised before it is encoded. These same bytes then serve the stored form,
        // the fetched form and, cut short, the damaged form, so the rows differ only in how the
        // payload is held.
        const QByteArray codificato = store_values::encode(store_values::normalizeMap(mappa, QString(), false));
        // Dropping the last three bytes leaves an incomplete encoding. The expected result is an
        // empty map rather than an exception.
        const QByteArray rotto = codificato.first(codificato.size() - 3);
        int letture = 0;
        // Builds the payload in the form the row names. The fetching form captures letture and
        // codificato by reference and may run later, at the first read, so both locals have to
        // outlive the payload built from them.
        const auto fa = [&]() -> PayloadDifferito {
            if (forma == "mappa")
                return PayloadDifferito(mappa);
            if (forma == "codificato")
                return PayloadDifferito::codificato(codificato);
            if (forma == "differito")
                return PayloadDifferito::differito([&] {
                    ++letture;
                    return codificato;
                });
            return PayloadDifferito::codificato(rotto);
        };
        const QVariantMap attesa = forma == "rotto" ? QVariantMap() : mappa;
        const PayloadDifferito p = fa();
        // This holds for the damaged form too: a payload that cannot be decoded still counts as
        // present and reads as an empty map.
        QVERIFY(p.has_value());
        // Single keys are read before the whole map, because after the full read below they would
        // come from the decoded map and the path for one key alone would go untested. The key
        // "manca" is in no form and must give an invalid QVariant, as QVariantMap::value does.
        for (const QString k : {"cessionario", "numero", "manca"})
            QCOMPARE(p.campo(k), attesa.value(k));
        QCOMPARE(*p, attesa);
        // Once whole, keys come from the decoded map, fetched no more.
        const int dopo = letture;
        QCOMPARE(p.campo("numero"), attesa.value("numero"));
        QCOMPARE(letture, dopo);
        QCOMPARE(PayloadDifferito().campo("numero"), QVariant());
    }

    void init()
    {
        // Fixes the present at 10:00 on 10 February 2026, so day counts and states do not depend
        // on the day the tests run. Clock receives a raw pointer, and the fixture keeps the
        // ownership.
        clock = std::make_unique<ManualClock>(il(2026, 2, 10, 10));
        Clock::setInstance(clock.get());
    }
    void cleanup()
    {
        // The clock is uninstalled before it is destroyed; in the other order Clock would briefly
        // hold a pointer to a deleted object.
        Clock::setInstance(nullptr);
        clock.reset();
    }

    // The three factories differ on an empty map in three ways: the default counterparty name, the
    // archive flag and the source. The register entry gets an empty name, while archive records
    // get "Cliente" or "Fornitore".
    void predefiniti_data()
    {
        QTest::addColumn<int>("fabbrica");
        QTest::addColumn<QString>("controparte");
        QTest::addColumn<bool>("inArchivio");
        QTest::addColumn<bool>("passiva");
        QTest::newRow("register entry") << int(Registro) << QString() << false << false;
        QTest::newRow("issued archive record") << int(Importata) << "Cliente" << true << false;
        QTest::newRow("received archive record") << int(Passiva) << "Fornitore" << true << true;
    }
    void predefiniti()
    {
        QFETCH(int, fabbrica);
        QFETCH(QString, controparte);
        QFETCH(bool, inArchivio);
        QFETCH(bool, passiva);
        // An empty map must not throw: a missing field takes its default, whereas a present field
        // of the wrong type raises TypeError, as tipoSbagliato checks.
        const ScadenzaFattura s = costruisci(fabbrica, {});
        QCOMPARE(s.controparte, controparte);
        QCOMPARE(s.inArchivio, inArchivio);
        QCOMPARE(s.fonte == FonteScadenza::passiva, passiva);
        QCOMPARE(s.data, ScadenzaFattura::dataIgnota());
        // The unknown date is the epoch, which is a valid QDateTime. Code that needs to know
        // whether a date was stored has to look at dataNota and scadenzaNota, since isValid()
        // cannot tell.
        QCOMPARE(s.data.toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(s.scadenza, ScadenzaFattura::dataIgnota());
        QVERIFY(!s.dataNota && !s.scadenzaNota && !s.importoNoto);
        QCOMPARE(s.importo, 0.0);
        QCOMPARE(s.tipoDocumento, QStringLiteral("TD01"));
        QVERIFY(!s.payload && !s.numero && !s.sdiStatus && !s.dataPagamento && s.acconti.isEmpty());
        // Without a stored amount it is never settled and has no due date.
        QVERIFY(!s.saldata());
        QCOMPARE(s.giorni(), 9999);
        QCOMPARE(s.stato(), StatoScadenza::futura);
    }

    // Amounts, VAT numbers and the instalment list are read strictly. The text "100" would convert
    // to a number without loss, yet it is refused, and a numeric VAT number is not turned into
    // text either.
    void tipoSbagliato_data()
    {
        QTest::addColumn<int>("fabbrica");
        QTest::addColumn<QVariantMap>("dati");
        const QString testo = QStringLiteral("100");
        QTest::newRow("register total as text") << int(Registro) << QVariantMap{{"totale", testo}};
        QTest::newRow("register VAT as boolean") << int(Registro) << QVariantMap{{"imposta", true}};
        QTest::newRow("register VAT number as a number") << int(Registro) << QVariantMap{{"contropartePiva", 123}};
        QTest::newRow("instalments that are no list")
            << int(Registro)
            << QVariantMap{{"payload", QVariantMap{{"pagamento", QVariantMap{{"rate", QVariantMap{}}}}}}};
        // The map is written out because rata accepts only a double as amount. The due date is a
        // proper one, so the amount alone is what makes the row fail.
        QTest::newRow("instalment amount as text")
            << int(Registro) << conRate({QVariantMap{{"scadenza", il(2025, 3, 1)}, {"importo", testo}}}, {});
        QTest::newRow("partial payment amount as text")
            << int(Registro) << QVariantMap{{"acconti", QVariantList{acconto(il(2025, 3, 1), testo)}}};
        QTest::newRow("archive total as text") << int(Importata) << QVariantMap{{"importo", testo}};
        QTest::newRow("archive VAT as text") << int(Passiva) << QVariantMap{{"iva", testo}};
        QTest::newRow("archive VAT number as a number") << int(Passiva) << QVariantMap{{"contropartePiva", 1.5}};
        QTest::newRow("archive partial payment amount as text")
            << int(Importata) << QVariantMap{{"acconti", QVariantList{acconto(il(2025, 3, 1), testo)}}};
    }
    void tipoSbagliato()
    {
        QFETCH(int, fabbrica);
        QFETCH(QVariantMap, dati);
        // The exception has to come out of the factory itself, so a badly typed record never
        // becomes a ScadenzaFattura that fails later when a field is read.
        QVERIFY_THROWS_EXCEPTION(TypeError, costruisci(fabbrica, dati));
    }

    // These text fields are lenient, unlike contropartePiva: a stored number becomes its text, so
    // 12 gives "12" and 2.5 gives "2.5". The document type keeps its case, and "td01" is not
    // raised to capitals here.
    void testiDaQualsiasiValore()
    {
        const QVariantMap m{{"numero", qint64(12)},
                            {"clienteNome", qint64(5)},
                            {"sdiStatus", 2.5},
                            {"tipoDocumento", QStringLiteral("td01")}};
        const ScadenzaFattura r = ScadenzaFattura::fromEmessaRaw(QStringLiteral("r"), m);
        QCOMPARE(r.numero, QStringLiteral("12"));
        QCOMPARE(r.controparte, QStringLiteral("5"));
        QCOMPARE(r.sdiStatus, QStringLiteral("2.5"));
        QCOMPARE(r.tipoDocumento, QStringLiteral("td01"));
        const ScadenzaFattura a =
            ScadenzaFattura::fromEmessaImportata(QStringLiteral("a"), {{"numero", qint64(7)}, {"controparteNome", ""}});
        QCOMPARE(a.numero, QStringLiteral("7"));
        // The default "Cliente" applies when the key is missing. An empty name that is stored
        // stays empty.
        QCOMPARE(a.controparte, QString()); // present, though empty
    }

    // fromEmessa leaves out what is not a receivable: credit notes and invoices whose payment mode
    // marks them as reversed. The type is compared with its exact case, so "td04" is still listed.
    void fromEmessa_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<bool>("elencata");
        // Nests the payment mode where the register keeps it, under payload and then pagamento,
        // with no other field set, so the mode alone decides the outcome.
        const auto modalita = [](const QString &m) {
            return QVariantMap{{"payload", QVariantMap{{"pagamento", QVariantMap{{"modalita", m}}}}}};
        };
        QTest::newRow("invoice") << QVariantMap{{"tipoDocumento", "TD01"}} << true;
        QTest::newRow("credit note") << QVariantMap{{"tipoDocumento", "TD04"}} << false;
        QTest::newRow("credit note in lower case counts as invoice") << QVariantMap{{"tipoDocumento", "td04"}} << true;
        QTest::newRow("reversed, in capitals") << modalita(QStringLiteral("STORNATO")) << false;
        QTest::newRow("another payment mode") << modalita(QStringLiteral("bonifico")) << true;
    }
    void fromEmessa()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(bool, elencata);
        // An entry that is left out comes back as an empty optional, not as an exception, so
        // callers can skip it while building a list.
        QCOMPARE(ScadenzaFattura::fromEmessa(QStringLiteral("x"), dati).has_value(), elencata);
        // The raw factory always gives the value.
        const ScadenzaFattura raw = ScadenzaFattura::fromEmessaRaw(QStringLiteral("x"), dati);
        QCOMPARE(raw.isNotaCredito(), dati.value("tipoDocumento") == QStringLiteral("TD04"));
    }

    // Archive records may lack a stored type, so it is also inferred from a negative total or from
    // an id that contains TD04. Each of the first three rows gives one sign alone; the last has
    // none and stays an invoice.
    void tipoDelRecordDiArchivio_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<bool>("notaCredito");
        QTest::newRow("stored type") << "x" << QVariantMap{{"tipoDocumento", "TD04"}, {"importo", 10.0}} << true;
        QTest::newRow("older mirror: negative total") << "x" << QVariantMap{{"importo", -122.0}} << true;
        QTest::newRow("older mirror: id of a credit note") << "em_2024_TD04_3" << QVariantMap{} << true;
        QTest::newRow("invoice") << "em_2024_3" << QVariantMap{{"importo", 122.0}} << false;
    }
    void tipoDelRecordDiArchivio()
    {
        QFETCH(QString, id);
        QFETCH(QVariantMap, dati);
        QFETCH(bool, notaCredito);
        QCOMPARE(ScadenzaFattura::fromEmessaImportata(id, dati).isNotaCredito(), notaCredito);
    }

    // Payments are set against the instalments in date order, and the due date is that of the
    // first one not yet covered. Most rows use 500 in March and 500 in April 2025, so the expected
    // month shows how far the payments reached.
    void scadenzaDalleRate_data()
    {
        QTest::addColumn<QVariantList>("rate");
        QTest::addColumn<QVariantList>("acconti");
        QTest::addColumn<QDateTime>("scadenza"); // invalid: no instalment, the invoice date stands in
        const QDateTime marzo = il(2025, 3, 10, 0);
        const QDateTime aprile = il(2025, 4, 10, 0);
        const QVariantList due{rata(marzo, 500), rata(aprile, 500)};
        // 300 + 199.996 makes 499.996, which is 0.004 short of 500 and inside the tolerance, so
        // March is covered and April becomes due. In the next row 499.99 is 0.01 short and March
        // stays due.
        QTest::newRow("payments within 0.005 cover the first")
            << due << QVariantList{acconto(il(2025, 3, 1), 300.0), acconto(il(2025, 3, 2), 199.996)} << aprile;
        QTest::newRow("a cent short leaves the first due")
            << due << QVariantList{acconto(il(2025, 3, 1), 499.99)} << marzo;
        // With nothing paid, a running sum of 0 would already cover an instalment of 0 and skip to
        // April. The rule is that the zero instalment is still the one due.
        QTest::newRow("instalment of 0 is due when reached")
            << QVariantList{rata(marzo, 0), rata(aprile, 500)} << QVariantList{} << marzo;
        // 1000 covers both instalments and leaves none open. The due date then stays on the last
        // one instead of becoming unknown.
        QTest::newRow("all covered: the last one") << due << QVariantList{acconto(il(2025, 3, 1), 1000.0)} << aprile;
        QTest::newRow("walked by date") << QVariantList{rata(aprile, 500), rata(marzo, 500)} << QVariantList{} << marzo;
        QTest::newRow("unreadable dates and non-maps are left out")
            << QVariantList{rata(QStringLiteral("10/03/2025"), 500), QStringLiteral("x"), rata(aprile, 500)}
            << QVariantList{} << aprile;
        // The April instalment is listed first, as ISO text, and the March one second, as
        // milliseconds. The payment of 500 covers March, so April is the result only if both forms
        // are read and then sorted.
        QTest::newRow("ISO text and milliseconds")
            << QVariantList{rata(QStringLiteral("2025-04-10"), 500), rata(marzo.toMSecsSinceEpoch(), 500)}
            << QVariantList{acconto(il(2025, 3, 1), 500.0)} << aprile;
        QTest::newRow("no instalment readable")
            << QVariantList{rata(QStringLiteral("presto"), 500)} << QVariantList{} << QDateTime();
        // Only "YYYY-MM-DD" is an ISO date: other separators are no date at all.
        QTest::newRow("slashes and points are not ISO")
            << QVariantList{rata(QStringLiteral("2025/03/10"), 500), rata(QStringLiteral("2025.03.10T00:00:00"), 500),
                            rata(aprile, 500)}
            << QVariantList{} << aprile;
    }
    void scadenzaDalleRate()
    {
        QFETCH(QVariantList, rate);
        QFETCH(QVariantList, acconti);
        QFETCH(QDateTime, scadenza);
        const ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(QStringLiteral("x"), conRate(rate, acconti));
        // When the invoice date stands in, scadenzaNota stays false, so the substitute can be told
        // from a due date that an instalment really gave.
        QCOMPARE(s.scadenzaNota, scadenza.isValid());
        QCOMPARE(s.scadenza, scadenza.isValid() ? scadenza : il(2025, 2, 1));
    }

    // Days are counted between calendar dates, not as elapsed time divided by 24 hours. The rows
    // set times of day and clock changes so that the two ways of counting would disagree.
    void statoEGiorni_data()
    {
        QTest::addColumn<QDateTime>("adesso");
        QTest::addColumn<QVariant>("scadenza");
        QTest::addColumn<double>("versato");
        QTest::addColumn<int>("giorni");
        QTest::addColumn<int>("stato");
        const auto riga = [](const char *nome, QDateTime adesso, QVariant scadenza, double versato, int giorni,
                             StatoScadenza stato) {
            QTest::newRow(nome) << adesso << scadenza << versato << giorni << int(stato);
        };
        const QDateTime oggi = il(2026, 2, 10, 10);
        riga("due yesterday", oggi, il(2026, 2, 9), 0, -1, StatoScadenza::scaduta);
        riga("due today, earlier hour", il(2026, 2, 10, 18), il(2026, 2, 10, 8), 0, 0, StatoScadenza::oggi);
        // Seven days is the last count that is still inArrivo. The late hour does not push it to
        // 8.
        riga("due in 7 days", oggi, il(2026, 2, 17, 23, 59), 0, 7, StatoScadenza::inArrivo);
        // Only 7 days, 14 hours and 1 minute separate the two moments, which would truncate to 7.
        // The calendar gives 8, and with 8 the state passes from inArrivo to futura.
        riga("due in 8 days", oggi, il(2026, 2, 18, 0, 1), 0, 8, StatoScadenza::futura);
        // The moments are 15 minutes apart but fall on different dates, so the count is 1 and not
        // 0.
        riga("due just after midnight", il(2026, 2, 10, 23, 50), il(2026, 2, 11, 0, 5), 0, 1, StatoScadenza::inArrivo);
        // A partial payment replaces the state oggi with parziale. It does not hide an overdue
        // date: the next row, three days late with the same 40 paid, is scaduta.
        riga("partly paid, due today", oggi, il(2026, 2, 10), 40, 0, StatoScadenza::parziale);
        riga("partly paid, overdue", oggi, il(2026, 2, 7), 40, -3, StatoScadenza::scaduta);
        riga("due date as ISO text", oggi, QStringLiteral("2026-02-12"), 0, 2, StatoScadenza::inArrivo);
        // 29 March 2026 has 23 hours, 25 October 2026 has 25.
        riga("after the spring change: overdue, not today", il(2026, 3, 30, 9), il(2026, 3, 29, 0), 0, -1,
             StatoScadenza::scaduta);
        // From midnight on the 28th to midnight on the 30th there are 47 hours, which divided by
        // 24 and truncated would give 1 day instead of 2.
        riga("across the spring change: two days", il(2026, 3, 28, 12), il(2026, 3, 30, 0), 0, 2,
             StatoScadenza::inArrivo);
        riga("after the autumn change: overdue by one", il(2026, 10, 26, 9), il(2026, 10, 25, 0), 0, -1,
             StatoScadenza::scaduta);
        // Here the two midnights are 49 hours apart, so a count that rounded up would give 3
        // instead of 2.
        riga("across the autumn change: two days", il(2026, 10, 24, 9), il(2026, 10, 26, 0), 0, 2,
             StatoScadenza::inArrivo);
    }
    void statoEGiorni()
    {
        QFETCH(QDateTime, adesso);
        QFETCH(QVariant, scadenza);
        QFETCH(double, versato);
        QFETCH(int, giorni);
        QFETCH(int, stato);
        // Replaces the time set by init, and has to come before giorni() and stato(), which read
        // the clock when called without a date.
        clock->setNow(adesso);
        QVariantMap m{{"data", il(2026, 1, 5)}, {"scadenza", scadenza}, {"importo", 100.0}};
        // The list is added only when something was paid, so the rows with 0 also cover a record
        // that has no acconti key.
        if (versato > 0)
            m.insert("acconti", QVariantList{acconto(il(2026, 1, 20), versato)});
        const ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(QStringLiteral("x"), m);
        QCOMPARE(s.giorni(), giorni);
        QCOMPARE(int(s.stato()), stato);
        // A pass over many rows reads today once and gives it to each.
        const QDate oggi = ScadenzaFattura::oggi();
        // Today is the date on the local calendar, so the clock's moment is converted to local
        // time before its date is taken.
        QCOMPARE(oggi, adesso.toLocalTime().date());
        QCOMPARE(s.giorni(oggi), giorni);
        QCOMPARE(int(s.stato(oggi)), stato);
    }

    // Settled, remaining amount and state are checked together because they can diverge: a
    // reopened record is not settled and yet has 0 remaining. The due date, 20 January, is past on
    // the fixed clock, so an open row is scaduta.
    void saldata_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<bool>("saldata");
        QTest::addColumn<double>("residuo");
        QTest::addColumn<int>("stato");
        const QVariantMap base{{"data", il(2026, 1, 5)}, {"scadenza", il(2026, 1, 20)}, {"importo", 100.0}};
        // Lays the extra keys over a copy of base. QVariantMap::insert with a map replaces the
        // values of keys already there, which is how the row with the negative total overrides
        // 100.
        const auto con = [&base](QVariantMap extra) {
            QVariantMap m = base;
            m.insert(extra);
            return m;
        };
        QTest::newRow("open and overdue") << base << false << 100.0 << int(StatoScadenza::scaduta);
        QTest::newRow("paid") << con({{"pagata", true}}) << true << 0.0 << int(StatoScadenza::pagata);
        // The reopened flag outweighs the paid flag for saldata() and stato(), while residuo()
        // still follows the paid flag and gives 0. Code that looks for open invoices should
        // therefore ask saldata() and not test the remainder.
        QTest::newRow("paid and reopened stays open")
            << con({{"pagata", true}, {"riaperta", true}}) << false << 0.0 << int(StatoScadenza::scaduta);
        QTest::newRow("paid as text is not paid")
            << con({{"pagata", "true"}}) << false << 100.0 << int(StatoScadenza::scaduta);
        QTest::newRow("credit note mirror is settled")
            << con({{"importo", -122.0}}) << true << 0.0 << int(StatoScadenza::pagata);
        // 99.996 leaves 0.004 open, which is within the tolerance, so the remainder is reported as
        // exactly 0.0 rather than 0.004.
        QTest::newRow("payments within 0.005 settle")
            << con({{"acconti", QVariantList{acconto(il(2026, 1, 9), 99.996)}}}) << true << 0.0
            << int(StatoScadenza::pagata);
        QTest::newRow("payments above the total settle")
            << con({{"acconti", QVariantList{acconto(il(2026, 1, 9), 130.0)}}}) << true << 0.0
            << int(StatoScadenza::pagata);
        // 100 - 30 leaves 70. The payment does not change the state to parziale, because the due
        // date has passed.
        QTest::newRow("partly paid") << con({{"acconti", QVariantList{acconto(il(2026, 1, 9), 30.0)}}}) << false << 70.0
                                     << int(StatoScadenza::scaduta);
        QVariantMap senzaScadenza = base;
        senzaScadenza.remove("scadenza");
        QTest::newRow("no due date: 9999 days, due later")
            << senzaScadenza << false << 100.0 << int(StatoScadenza::futura);
    }
    void saldata()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(bool, saldata);
        QFETCH(double, residuo);
        QFETCH(int, stato);
        const ScadenzaFattura s = ScadenzaFattura::fromPassiva(QStringLiteral("x"), dati);
        QCOMPARE(s.saldata(), saldata);
        QCOMPARE(s.residuo(), residuo);
        QCOMPARE(int(s.stato()), stato);
        if (!dati.contains("scadenza"))
            QCOMPARE(s.giorni(), 9999);
    }

    void acconti()
    {
        // Five elements go in and three come out: the text is no map and the second has no amount,
        // so both are dropped. An entry without a date is kept.
        const QVariantMap m{
            {"acconti",
             QVariantList{
                 QStringLiteral("x"), QVariantMap{{"data", il(2025, 3, 1)}}, acconto(il(2025, 3, 1), 20.0),
                 QVariantMap{{"importo", qint64(10)}},
                 QVariantMap{{"data", il(2025, 2, 1)}, {"importo", 5.5}, {"nota", QStringLiteral(" bonifico ")}}}}};
        const QList<Acconto> lista = Acconto::listaDa(m);
        QCOMPARE(lista.size(), 3);
        // The payment without a date takes the epoch, so it sorts before the dated ones. The order
        // is therefore 10 undated, 5.5 in February and 20 in March, though the input had March
        // first.
        QCOMPARE(lista[0].data, ScadenzaFattura::dataIgnota());
        QCOMPARE(lista[0].importo, 10.0);
        QCOMPARE(lista[1].data, il(2025, 2, 1));
        QCOMPARE(lista[2].importo, 20.0);

        const QVariantMap conNota = lista[1].toMap();
        // The note was stored as " bonifico " and comes out trimmed. A note of blanks alone is not
        // written at all, so its key is missing from the map.
        QCOMPARE(conNota.value("nota").toString(), QStringLiteral("bonifico"));
        QCOMPARE(conNota.value("data").toDateTime(), il(2025, 2, 1));
        Acconto vuota = lista[2];
        vuota.nota = QStringLiteral("   ");
        QVERIFY(!vuota.toMap().contains("nota"));

        // A value that is no list counts as no payments here, whereas a wrongly typed instalment
        // list makes the factory throw. An amount given as text inside a proper list does throw.
        QVERIFY(Acconto::listaDa({{"acconti", QVariantMap{}}}).isEmpty());
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 Acconto::listaDa({{"acconti", QVariantList{acconto(il(2025, 3, 1), "dieci")}}}));
    }

    void dettaglio_data()
    {
        QTest::addColumn<QVariantList>("righe");
        QTest::addColumn<double>("totale");
        QTest::addColumn<double>("imponibile");
        QTest::addColumn<double>("imposta");
        // Builds one invoice line. An invalid QVariant leaves its key out, so a row can test a
        // missing quantity or rate, which is not the same as a stored 0.
        const auto riga = [](QVariant q, QVariant p, QVariant a) {
            QVariantMap r{{"descrizione", "x"}};
            if (q.isValid())
                r.insert("quantita", q);
            if (p.isValid())
                r.insert("prezzoUnitario", p);
            if (a.isValid())
                r.insert("aliquota", a);
            return QVariant(r);
        };
        // Two at 50 make a taxable amount of 100, and rate 0 adds no VAT. The stored total of 122
        // is 22 more, and that difference is shown as the VAT so that the figures add up.
        QTest::newRow("rate 0 and a larger total: the difference is VAT")
            << QVariantList{riga(2, 50.0, 0)} << 122.0 << 100.0 << 22.0;
        // The three lines share one rate, so VAT is taken on their sum: 22% of 0.30 is 0.066,
        // rounded to 0.07. Rounding line by line would give 0.02 three times, 0.06 in all, and
        // miss the total of 0.37.
        QTest::newRow("VAT per rate on rounded lines, as the PDF")
            << QVariantList{riga(1, 0.10, 22), riga(1, 0.10, 22), riga(1, 0.10, 22)} << 0.37 << 0.30 << 0.07;
        QTest::newRow("missing quantity and rate: 1 and 22%")
            << QVariantList{riga(QVariant(), 100.0, QVariant())} << 122.0 << 100.0 << 22.0;
        QTest::newRow("elements that are no lines are ignored")
            << QVariantList{QStringLiteral("?"), riga(1, 10.0, 10)} << 11.0 << 10.0 << 1.0;
        // The quantity is text, so the figures cannot be worked out from the lines and the stored
        // 50 and 11 are used instead. No exception reaches the caller.
        QTest::newRow("unreadable lines keep the stored figures")
            << QVariantList{riga(QStringLiteral("due"), 10.0, 22)} << 61.0 << 50.0 << 11.0;
        QTest::newRow("no lines: the stored figures") << QVariantList{} << 61.0 << 50.0 << 11.0;
    }
    void dettaglio()
    {
        QFETCH(QVariantList, righe);
        QFETCH(double, totale);
        QFETCH(double, imponibile);
        QFETCH(double, imposta);
        // The stored 50 and 11 differ from what the readable lines give in the rows above, so the
        // result shows whether the lines or the stored figures were used.
        const QVariantMap m{{"numero", "12/2025"},
                            {"data", il(2025, 5, 2)},
                            {"clienteNome", "Rossi srl"},
                            {"imponibile", 50.0},
                            {"imposta", 11.0},
                            {"totale", totale},
                            {"payload", QVariantMap{{"righe", righe}}},
                            {"acconti", QVariantList{acconto(il(2025, 5, 3), 10.0)}}};
        const QVariantMap d = ScadenzaFattura::fromEmessaRaw(QStringLiteral("fatture_2025_12"), m).toDettaglioMap();
        QCOMPARE(d.value("imponibile").toDouble(), imponibile);
        QCOMPARE(d.value("imposta").toDouble(), imposta);
        QCOMPARE(d.value("totale").toDouble(), totale);
        QCOMPARE(d.value("id").toString(), QStringLiteral("fatture_2025_12"));
        QCOMPARE(d.value("clienteNome").toString(), QStringLiteral("Rossi srl"));
        QCOMPARE(d.value("data").toDateTime(), il(2025, 5, 2));
        QCOMPARE(d.value("sdiStatus").toString(), QString());
        QCOMPARE(d.value("daPagare").toBool(), false);
        QCOMPARE(d.value("inArchivio").toBool(), false);
        QCOMPARE(d.value("acconti").toList().size(), 1);
        QVERIFY(d.value("payload").toMap().contains("righe"));
    }

    void dettaglioDiUnaPassiva()
    {
        const QVariantMap d = ScadenzaFattura::fromPassiva(QStringLiteral("p"), {{"importo", 50.0}}).toDettaglioMap();
        QVERIFY(d.value("daPagare").toBool());
        // Fields with no value keep their key and hold null, so a reader of the map can tell an
        // empty field from one it never offers.
        QVERIFY(d.contains("numero") && valori::nullo(d.value("numero")));
        QVERIFY(d.contains("payload") && valori::nullo(d.value("payload")));
        QCOMPARE(d.value("imposta").toDouble(), 50.0); // no taxable stored: the whole total
    }

    // The key is year, type and number joined by underscores, and two records with equal keys
    // count as the same document. The type is trimmed and upper-cased, while the number is only
    // trimmed because its case may matter.
    void chiaveDedup_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("chiave");
        const QDateTime d = il(2024, 6, 1);
        QTest::newRow("invoice") << QVariantMap{{"numero", "12/2024"}, {"data", d}, {"tipoDocumento", "TD01"}}
                                 << "2024_TD01_12/2024";
        QTest::newRow("number trimmed, type upper-cased")
            << QVariantMap{{"numero", " 3 "}, {"data", d}, {"tipoDocumento", " td04 "}} << "2024_TD04_3";
        QTest::newRow("blank type is an invoice")
            << QVariantMap{{"numero", "3"}, {"data", d}, {"tipoDocumento", ""}} << "2024_TD01_3";
        QTest::newRow("case of the number kept") << QVariantMap{{"numero", "a1"}, {"data", d}} << "2024_TD01_a1";
        QTest::newRow("year of the local calendar")
            << QVariantMap{{"numero", "1"}, {"data", il(2025, 1, 1, 0, 30)}} << "2025_TD01_1";
        // 23:30 UTC on 31 December is 00:30 on 1 January in Italy, so the key takes 2025. Taking
        // the year from the stored UTC date would give 2024 and split one invoice into two.
        QTest::newRow("year of the local calendar, stored in UTC")
            << QVariantMap{{"numero", "1"}, {"data", QDateTime(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc())}}
            << "2025_TD01_1";
        // A number made of blanks counts as missing. The key then comes from the document id, so
        // unnumbered documents do not collapse into one.
        QTest::newRow("no number: the document id") << QVariantMap{{"numero", "  "}, {"data", d}} << "id_doc";
    }
    void chiaveDedup()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, chiave);
        QCOMPARE(ScadenzarioService::chiaveDedup(ScadenzaFattura::fromEmessaRaw(QStringLiteral("doc"), dati)), chiave);
    }
};

// The moc file is included after this line because the Q_OBJECT class is defined in this source
// and not in a header.
VT_TEST(ScadenzaFatturaTest)
#include "tst_scadenza_fattura.moc"
