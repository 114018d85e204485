// Some fields of a document read alone: from the stored form and from a
// document already decoded they are the values DocumentSnapshot::get finds
// at each path, the rest of the document is never decoded, a timestamp can
// come back as the same instant in UTC, and overlapping paths are refused.
#include "test_registry.h"

#include "error.h"
#include "store/document_store.h"
#include "store/field_selection.h"
#include "store/store_values.h"

#include <QTest>

namespace {

// Each read is made twice from one set of encoded bytes: from a snapshot that still holds the
// bytes, and from a snapshot built on the decoded map. The decoded snapshot's get() is the
// reference, so a difference points at field selection rather than at the encoding. QTest runs a
// _data slot first, then calls the slot of the same name once per row. Selections that overlap
// fail earlier, while the FieldSelection is being built and before there is a document to read.
const QString kSelectionPath = QStringLiteral("users/u/prove/x");

// The same timestamp sits at the top level and inside a map in a list, so timestampsInUtc can tell
// a selected value from one buried in it. The 250 milliseconds would expose a format that keeps
// whole seconds only.
QVariantMap selectionDocument()
{
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 30, 15, 250));
    return {{QStringLiteral("numero"), QStringLiteral("12/2026")},
            {QStringLiteral("data"), when},
            {QStringLiteral("totale"), 122.5},
            {QStringLiteral("pagata"), true},
            {QStringLiteral("nullo"), QVariant()},
            {QStringLiteral("testo"), QStringLiteral("non una mappa")},
            {QStringLiteral("payload"),
             QVariantMap{
                 {QStringLiteral("righe"), QVariantList{QVariantMap{{QStringLiteral("quantita"), qint64(2)}}}},
                 {QStringLiteral("pagamento"),
                  QVariantMap{{QStringLiteral("rate"), QVariantList{QVariantMap{{QStringLiteral("scadenza"), when}}}},
                              {QStringLiteral("modalita"), QStringLiteral("MP05")}}}}}};
}

} // namespace

class FieldSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void readsWhatGetFinds_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("top-level values") << QStringList{"totale", "numero", "data", "pagata"};
        QTest::newRow("inside maps, a whole list") << QStringList{"payload.pagamento.rate", "payload.righe", "numero"};
        QTest::newRow("a whole map beside a top-level value") << QStringList{"payload.pagamento", "totale"};
        // testo holds a text, so testo.sotto tries to step into something that is not a map.
        // payload.manca.x loses its way one step earlier than its last name.
        QTest::newRow("absent, null, and through a text")
            << QStringList{"manca", "nullo", "testo.sotto", "payload.manca.x"};
    }
    void readsWhatGetFinds()
    {
        QFETCH(QStringList, paths);
        const QVariantMap doc = selectionDocument();
        const QByteArray bytes = store_values::encode(store_values::normalizeMap(doc, QString(), false));
        const FieldSelection selection(paths);
        const DocumentSnapshot stored = DocumentSnapshot::fromStored(kSelectionPath, bytes);
        const DocumentSnapshot decoded(kSelectionPath, true, store_values::decode(bytes));
        const FieldValues fromBytes = stored.fields(selection);
        const FieldValues fromMap = decoded.fields(selection);
        // This must come before anything else is asked of the stored snapshot. The expected values
        // below are taken from the decoded one for the same reason: the check is about what
        // fields() alone did.
        QVERIFY(!stored.holdsDecoded());
        QCOMPARE(fromBytes.size(), paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            // Values come back in the order of the requested paths, so position i in the result
            // belongs to paths.at(i).
            QCOMPARE(fromBytes.at(i), decoded.get(paths.at(i)));
            QCOMPARE(fromMap.at(i), decoded.get(paths.at(i)));
        }
    }

    // The same instant, in UTC, from the bytes and from a decoded map.
    void timestampsInUtc()
    {
        const QVariantMap doc = selectionDocument();
        const QByteArray bytes = store_values::encode(store_values::normalizeMap(doc, QString(), false));
        const FieldSelection selection({QStringLiteral("data"), QStringLiteral("payload.pagamento.rate")},
                                       FieldSelection::Timestamps::Utc);
        for (const DocumentSnapshot &d : {DocumentSnapshot::fromStored(kSelectionPath, bytes),
                                          DocumentSnapshot(kSelectionPath, true, store_values::decode(bytes))}) {
            const FieldValues v = d.fields(selection);
            // QDateTime equality compares instants, not zones, so the comparison on the next line
            // would pass for a local time too. The zone needs this check of its own.
            QCOMPARE(v.at(0).toDateTime().timeSpec(), Qt::UTC);
            QCOMPARE(v.at(0).toDateTime(), doc.value(QStringLiteral("data")).toDateTime());
            // Deeper inside a value, timestamps keep the zone every read gives.
            QCOMPARE(v.at(1), d.get(QStringLiteral("payload.pagamento.rate")));
        }
    }

    void overlappingPathsAreRefused_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("the same path twice") << QStringList{"totale", "totale"};
        QTest::newRow("a map and a path inside it") << QStringList{"payload", "payload.righe"};
        // The shorter path comes last here, so a check that only looked for an earlier parent of
        // each new path would miss it.
        QTest::newRow("a path inside a map, then the map") << QStringList{"payload.righe", "payload"};
    }
    void overlappingPathsAreRefused()
    {
        QFETCH(QStringList, paths);
        try {
            FieldSelection selection(paths);
            // QFAIL records the failure and leaves the function, so it is reached only if the
            // constructor did not throw.
            QFAIL("overlapping paths accepted");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
        }
    }
};

VT_TEST(FieldSelectionTest)
#include "tst_field_selection.moc"
