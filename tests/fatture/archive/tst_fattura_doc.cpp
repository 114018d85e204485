// The archive record: its reading rules, its stored form, the ids of issued
// invoices and the flat-rate revenue sum.
#include "ambiente_archivio.h"

#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/type_error.h"
#include "models/valori.h"
#include "services/cassa/incassi_service.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/iva_engine.h"
#include "test_registry.h"

#include "platform/store/document_store.h"

namespace {

// iva, the type and the issued flag stay at their defaults; the date lies inside 2025, the year
// ricaviForfettario() asks for.
FatturaDoc emessa(double imponibile, double importo, std::optional<QString> numero)
{
    FatturaDoc f;
    f.data = il(2025, 5, 10);
    f.imponibile = imponibile;
    f.importo = importo;
    f.numero = std::move(numero);
    return f;
}

// With dataNota false the given date is dropped for Incasso::dataIgnota(), the same pair
// Incasso::fromMap() yields for an unreadable date.
Incasso incasso(double importo, std::optional<QString> numero, QDateTime data, bool dataNota = true)
{
    Incasso i;
    i.importo = importo;
    i.numeroFattura = std::move(numero);
    i.data = dataNota ? data : Incasso::dataIgnota();
    i.dataNota = dataNota;
    return i;
}

} // namespace

class FatturaDocTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

private slots:
    // FatturaDoc::fromMap() fills a missing date from this clock; it stands still so that the
    // exact comparison with clock->now() holds.
    void init()
    {
        clock = std::make_unique<ManualClock>(il(2026, 2, 3, 9, 15));
        Clock::setInstance(clock.get());
    }
    void cleanup()
    {
        // The global clock holds a raw pointer, so it has to let go before reset() destroys the
        // object.
        Clock::setInstance(nullptr);
        clock.reset();
    }

    // The expected ids read em, the year, the type unless it is TD01, then the number, joined by
    // underscores. Number and type are trimmed, the type is put in upper case, and characters such
    // as the slash become a dash: " 12/2024 " dated 5 March 2024 gives em_2024_12-2024.
    void idEmessa_data()
    {
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        const QDateTime marzo = il(2024, 3, 5);
        const QString ms = QString::number(marzo.toMSecsSinceEpoch());
        QTest::newRow("slash and blanks of an invoice") << marzo << " 12/2024 "
                                                        << "TD01"
                                                        << "em_2024_12-2024";
        QTest::newRow("credit note, type in lower case") << marzo << "3"
                                                         << "td04"
                                                         << "em_2024_TD04_3";
        // Two slashes leave one dash, so "A//B" and "A/B" share an id; FattureService::setConId()
        // therefore has to compare the stored number before it writes.
        QTest::newRow("runs of replaced characters collapse") << marzo << "A//B"
                                                              << "TD01"
                                                              << "em_2024_A-B";
        // The blank is trimmed before characters are replaced, while the leading slash is part of
        // the number and leaves a dash.
        QTest::newRow("dashes at the ends stay") << marzo << "/12 "
                                                 << "TD01"
                                                 << "em_2024_-12";
        QTest::newRow("blank type counts as invoice") << marzo << "7"
                                                      << "  "
                                                      << "em_2024_7";
        QTest::newRow("other types are written") << marzo << "7"
                                                 << " td06 "
                                                 << "em_2024_TD06_7";
        // A number that is blank after trimming counts as missing; the milliseconds then keep such
        // records apart.
        QTest::newRow("no number: milliseconds of the date") << marzo << "  "
                                                             << "TD01"
                                                             << "em_2024_" + ms;
        QTest::newRow("credit note without number") << marzo << ""
                                                    << "TD04"
                                                    << "em_2024_TD04_" + ms;
        QTest::newRow("number of symbols only") << marzo << "///"
                                                << "TD01"
                                                << "em_2024_-";
        // Half past midnight on 1 January is still the old year in UTC for a zone one hour ahead;
        // taking the year from UTC there would give em_2024_1.
        QTest::newRow("year of the local calendar") << il(2025, 1, 1, 0, 30) << "1"
                                                    << "TD01"
                                                    << "em_2025_1";
        // A slash in a document id would be read as a path separator, so the type goes through the
        // same replacement as the number.
        QTest::newRow("a type cannot split the path") << marzo << "1"
                                                      << "TD/04"
                                                      << "em_2024_TD-04_1";
    }
    void idEmessa()
    {
        QFETCH(QDateTime, data);
        QFETCH(QString, numero);
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        QCOMPARE(FattureService::idEmessa(data, numero, tipo), atteso);
    }

    void idEmessaTipoPredefinito()
    {
        QCOMPARE(FattureService::idEmessa(il(2024, 3, 5), QStringLiteral("12")), QStringLiteral("em_2024_12"));
    }

    void fromMapPredefiniti()
    {
        const FatturaDoc f = FatturaDoc::fromMap(QStringLiteral("x"), {});
        QCOMPARE(f.id, QStringLiteral("x"));
        QCOMPARE(f.data, clock->now());
        QCOMPARE(f.imponibile, 0.0);
        QCOMPARE(f.importo, 0.0);
        QVERIFY(f.emessa);
        QVERIFY(!f.numero && !f.controparteNome && !f.contropartePiva);
        QCOMPARE(f.tipoDocumento, QStringLiteral("TD01"));

        // A null under a key must act like a missing key. Plain conversion of a null variant to
        // bool would give false and turn an issued record into a received one.
        const QVariant nullo = QVariant::fromValue(nullptr);
        const FatturaDoc n = FatturaDoc::fromMap(
            QStringLiteral("y"), {{"emessa", nullo}, {"data", nullo}, {"importo", nullo}, {"numero", nullo}});
        QVERIFY(n.emessa);
        QCOMPARE(n.data, clock->now());
        QCOMPARE(n.importo, 0.0);
        QVERIFY(!n.numero);

        // Whole amounts may arrive as integers, so qint64 is accepted for a double; a stored false
        // has to win over the default true.
        const FatturaDoc interi =
            FatturaDoc::fromMap(QStringLiteral("z"), {{"importo", qint64(50)}, {"emessa", false}});
        QCOMPARE(interi.importo, 50.0);
        QVERIFY(!interi.emessa);
    }

    // A value of the wrong type throws instead of being converted. QVariant by itself would turn
    // "100" into 100 and the number 12 into "12", and hide the damaged record.
    void fromMapTipoErrato_data()
    {
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<QVariant>("valore");
        QTest::newRow("text under an amount") << "importo" << QVariant(QStringLiteral("100"));
        QTest::newRow("date as ISO text") << "data" << QVariant(QStringLiteral("2025-03-01"));
        QTest::newRow("date as milliseconds") << "data" << QVariant(qint64(1700000000000));
        QTest::newRow("emessa as text") << "emessa" << QVariant(QStringLiteral("false"));
        QTest::newRow("number as a number") << "numero" << QVariant(qint64(12));
        QTest::newRow("VAT number as a number") << "contropartePiva" << QVariant(qint64(123));
    }
    void fromMapTipoErrato()
    {
        QFETCH(QString, chiave);
        QFETCH(QVariant, valore);
        QVERIFY_THROWS_EXCEPTION(TypeError, FatturaDoc::fromMap(QStringLiteral("x"), {{chiave, valore}}));
    }

    // The type is settled in this order: a stored type that is not blank, the type part of an
    // issued id, a negative amount, and TD01 when none applies.
    void tipoDocumento_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("tipo");
        QTest::newRow("stored type wins") << "em_2024_7" << QVariantMap{{"tipoDocumento", "TD04"}} << "TD04";
        QTest::newRow("older credit note: its id") << "em_2024_TD04_3" << QVariantMap{{"importo", 10.0}} << "TD04";
        QTest::newRow("older credit note: its sign") << "abc" << QVariantMap{{"importo", -122.0}} << "TD04";
        QTest::newRow("an invoice") << "em_2024_3" << QVariantMap{{"importo", 122.0}} << "TD01";
        // The issued id sits behind a prefix here, so the match has to start at the beginning of
        // the id.
        QTest::newRow("received record of the same number") << "ric_x_em_2024_TD04_3" << QVariantMap{} << "TD01";
        QTest::newRow("blank stored type") << "em_2024_TD04_3" << QVariantMap{{"tipoDocumento", " "}} << "TD04";
    }
    void tipoDocumento()
    {
        QFETCH(QString, id);
        QFETCH(QVariantMap, dati);
        QFETCH(QString, tipo);
        QCOMPARE(FatturaDoc::fromMap(id, dati).tipoDocumento, tipo);
    }

    void toMapTornaIndietro()
    {
        FatturaDoc f;
        f.id = QStringLiteral("em_2025_TD04_3");
        f.data = il(2025, 6, 1, 12);
        f.imponibile = -100;
        f.iva = -22;
        f.importo = -122;
        f.numero = QStringLiteral("3");
        f.controparteNome = QStringLiteral("Rossi srl");
        f.tipoDocumento = QStringLiteral("TD04");
        const QVariantMap m = f.toMap();
        // The store fills in createdAt at the write; the map holds a placeholder, not a time of
        // this machine.
        QCOMPARE(FieldValue::from(m.value(QStringLiteral("createdAt")))->kind, FieldValue::Kind::ServerTimestamp);
        QVERIFY(m.contains(QStringLiteral("contropartePiva")) &&
                valori::nullo(m.value(QStringLiteral("contropartePiva"))));
        const FatturaDoc g = FatturaDoc::fromMap(f.id, m);
        QCOMPARE(g.data, f.data);
        QCOMPARE(g.importo, -122.0);
        QCOMPARE(g.numero, f.numero);
        QCOMPARE(g.controparteNome, f.controparteNome);
        QVERIFY(!g.contropartePiva);
        QCOMPARE(g.tipoDocumento, QStringLiteral("TD04"));

        const MovIva mov = g.mov();
        QCOMPARE(mov.data, f.data);
        QCOMPARE(mov.iva, -22.0);
        QVERIFY(mov.emessa);
    }

    // The sum adds the payments dated in 2025 and the issued records whose number no such payment
    // carries; negative records are added regardless. An invoice counts its taxable amount, or its
    // total when the taxable amount is about zero.
    void ricaviForfettario_data()
    {
        QTest::addColumn<QList<Incasso>>("incassi");
        QTest::addColumn<QList<FatturaDoc>>("fatture");
        QTest::addColumn<double>("atteso");
        const QDateTime d = il(2025, 4, 1);
        // The numbers match after trimming and ignoring case. Counting both sides would give 600.
        QTest::newRow("invoice settled by a payment of the year counts once")
            << QList<Incasso>{incasso(300, QStringLiteral("ft 12 "), d)}
            << QList<FatturaDoc>{emessa(300, 366, QStringLiteral("FT 12"))} << 300.0;
        // The undated payment neither counts nor settles, so 0 + 300 remains; counting it as well
        // would give 600.
        QTest::newRow("payment without a readable date does not settle it")
            << QList<Incasso>{incasso(300, QStringLiteral("ft 12"), d, false)}
            << QList<FatturaDoc>{emessa(300, 366, QStringLiteral("FT 12"))} << 300.0;
        QTest::newRow("payment of another year does not settle it")
            << QList<Incasso>{incasso(300, QStringLiteral("FT 12"), il(2024, 12, 31, 23, 59))}
            << QList<FatturaDoc>{emessa(300, 366, QStringLiteral("FT 12"))} << 300.0;
        // 500 - 100 = 400. Treating the note as settled by the payment with its number would leave
        // 500.
        QTest::newRow("credit note lowers the sum even when its number was paid")
            << QList<Incasso>{incasso(500, QStringLiteral("NC1"), d)}
            << QList<FatturaDoc>{emessa(-100, -122, QStringLiteral("nc1"))} << 400.0;
        QTest::newRow("taxable 0 counts the total")
            << QList<Incasso>{} << QList<FatturaDoc>{emessa(0, 250, QStringLiteral("9"))} << 250.0;
        QTest::newRow("taxable within 0.005 counts the total")
            << QList<Incasso>{} << QList<FatturaDoc>{emessa(0.004, 250, std::nullopt)} << 250.0;
        // The payment holds an empty text and the invoice no value at all. The two must not match
        // as equal numbers, or the 100 would drop out of 10 + 100.
        QTest::newRow("records without a number always count")
            << QList<Incasso>{incasso(10, QString(), d)} << QList<FatturaDoc>{emessa(100, 122, std::nullopt)} << 110.0;
        FatturaDoc ricevuta = emessa(999, 999, QStringLiteral("x"));
        ricevuta.emessa = false;
        QTest::newRow("received records are ignored") << QList<Incasso>{} << QList<FatturaDoc>{ricevuta} << 0.0;
    }
    void ricaviForfettario()
    {
        QFETCH(QList<Incasso>, incassi);
        QFETCH(QList<FatturaDoc>, fatture);
        QFETCH(double, atteso);
        QCOMPARE(FattureService::ricaviForfettario(incassi, fatture, 2025), atteso);
    }

    // Unlike FatturaDoc::fromMap(), an unreadable date does not throw here: the payment is kept
    // with dataNota false and the placeholder date.
    void incassoFromMap_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<double>("importo");
        QTest::addColumn<bool>("dataNota");
        QTest::addColumn<QDateTime>("data");
        QTest::newRow("integer amount, timestamp")
            << QVariantMap{{"importo", qint64(50)}, {"data", il(2025, 3, 1, 9)}} << 50.0 << true << il(2025, 3, 1, 9);
        // Reading the text as UTC would shift it by the zone's offset, and a 1 January could slip
        // into another year.
        QTest::newRow("ISO date is local midnight")
            << QVariantMap{{"data", QStringLiteral("2025-03-01")}} << 0.0 << true << il(2025, 3, 1, 0);
        QTest::newRow("Italian date text is unreadable")
            << QVariantMap{{"data", QStringLiteral("01/03/2025")}} << 0.0 << false << Incasso::dataIgnota();
        QTest::newRow("milliseconds are unreadable")
            << QVariantMap{{"data", qint64(1740787200000)}} << 0.0 << false << Incasso::dataIgnota();
        QTest::newRow("missing date") << QVariantMap{} << 0.0 << false << Incasso::dataIgnota();
    }
    void incassoFromMap()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(double, importo);
        QFETCH(bool, dataNota);
        QFETCH(QDateTime, data);
        const Incasso i = Incasso::fromMap(QStringLiteral("i"), dati);
        QCOMPARE(i.importo, importo);
        QCOMPARE(i.dataNota, dataNota);
        QCOMPARE(i.data, data);
        // Passing the same record twice shows that totale() adds amounts without merging equal
        // ids: 50 gives 100.
        QCOMPARE(IncassiService::totale({i, i}), 2 * importo);
    }
};

VT_TEST(FatturaDocTest)
#include "tst_fattura_doc.moc"
