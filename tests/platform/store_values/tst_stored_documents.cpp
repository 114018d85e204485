// Documents kept in stored form and decoded when first read: a field read
// alone from the bytes, and the whole document decoded later, give exactly
// what decoding everything at once gives, for every kind of value.
#include "test_registry.h"

#include "store/document_store.h"
#include "store/query_plan.h"
#include "store/store_cbor.h"
#include "store/store_values.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const QString kStoredPath = QStringLiteral("users/u/prove/x");

// Same type and same value, down to the bits of a double (a -0.0 is not a
// 0.0), a NaN matching a NaN, and the instant of a timestamp.
bool identicalStored(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList l = a.toList(), m = b.toList();
        if (l.size() != m.size())
            return false;
        for (qsizetype i = 0; i < l.size(); ++i) {
            if (!identicalStored(l.at(i), m.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap l = a.toMap(), m = b.toMap();
        if (l.keys() != m.keys())
            return false;
        for (auto it = l.cbegin(); it != l.cend(); ++it) {
            if (!identicalStored(it.value(), m.value(it.key())))
                return false;
        }
        return true;
    }
    case QMetaType::QDateTime:
        return a.toDateTime() == b.toDateTime() && a.toDateTime().timeSpec() == b.toDateTime().timeSpec();
    default:
        return a == b;
    }
}

// The same value with every timestamp, at any depth, as its instant in UTC.
QVariant inUtc(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toUTC();
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &x : v.toList())
            out << inUtc(x);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), inUtc(it.value()));
        return out;
    }
    default:
        return v;
    }
}

QByteArray storedForm(const QVariant &value)
{
    // Keys before and after the value, so reading "z" steps over it.
    const QVariantMap doc{
        {QStringLiteral("a"), 1}, {QStringLiteral("v"), value}, {QStringLiteral("z"), QStringLiteral("dopo")}};
    return store_values::encode(store_values::normalizeMap(doc, QString(), false));
}

// A stored document {"a": 1, "v": <timestamp>} whose timestamp holds any
// number of microseconds, as another writer may have stored it.
QByteArray timestampStored(qint64 us)
{
    QByteArray b("\xa2\x61"
                 "a"
                 "\x01"
                 "\x61"
                 "v"
                 "\xda\x56\x54\x00\x01",
                 11);
    const quint64 n = us < 0 ? quint64(-1 - us) : quint64(us);
    b += char(us < 0 ? 0x3b : 0x1b);
    for (int i = 7; i >= 0; --i)
        b += char((n >> (8 * i)) & 0xff);
    return b;
}

} // namespace

class StoredDocumentsTest : public QObject {
    Q_OBJECT

private slots:
    void readsWhatFullDecodingReads_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("inner"); // a dotted path under "v", if any
        const QDateTime when(QDate(2026, 3, 1), QTime(9, 30, 15, 250));
        QTest::newRow("null") << QVariant() << QString();
        QTest::newRow("false") << QVariant(false) << QString();
        QTest::newRow("true") << QVariant(true) << QString();
        QTest::newRow("zero") << QVariant(qint64(0)) << QString();
        QTest::newRow("small negative integer") << QVariant(qint64(-7)) << QString();
        QTest::newRow("largest integer") << QVariant(std::numeric_limits<qint64>::max()) << QString();
        QTest::newRow("smallest integer") << QVariant(std::numeric_limits<qint64>::min()) << QString();
        QTest::newRow("double") << QVariant(1234.5678) << QString();
        QTest::newRow("negative zero keeps its sign") << QVariant(-0.0) << QString();
        QTest::newRow("not a number") << QVariant(std::nan("")) << QString();
        QTest::newRow("infinity") << QVariant(-std::numeric_limits<double>::infinity()) << QString();
        QTest::newRow("empty text") << QVariant(QString()) << QString();
        QTest::newRow("text beyond ascii") << QVariant(QStringLiteral("Caffè ☕ 😀 «più»")) << QString();
        QTest::newRow("long text") << QVariant(QStringLiteral("Descrizione è lunga ").repeated(30)) << QString();
        QTest::newRow("empty bytes") << QVariant(QByteArray()) << QString();
        QTest::newRow("bytes with zeros") << QVariant(QByteArray("a\0b\xff", 4)) << QString();
        QTest::newRow("timestamp") << QVariant(when) << QString();
        QTest::newRow("timestamp before 1970")
            << QVariant(QDateTime(QDate(1965, 7, 20), QTime(23, 59, 59, 999))) << QString();
        QTest::newRow("empty list") << QVariant(QVariantList()) << QString();
        QTest::newRow("list of every kind")
            << QVariant(QVariantList{QVariant(), true, qint64(3), 2.5, QStringLiteral("è"), QByteArray("\x01", 1), when,
                                     QVariantList{qint64(1)}, QVariantMap{{QStringLiteral("k"), qint64(2)}}})
            << QString();
        QTest::newRow("empty map") << QVariant(QVariantMap()) << QString();
        QTest::newRow("nested map, field inside")
            << QVariant(QVariantMap{
                   {QStringLiteral("cliente"), QVariantMap{{QStringLiteral("nome"), QStringLiteral("Rossi")},
                                                           {QStringLiteral("cap"), QStringLiteral("20121")}}},
                   {QStringLiteral("righe"), QVariantList{QVariantMap{{QStringLiteral("q"), qint64(2)}}}}})
            << QStringLiteral("cliente.nome");
        QTest::newRow("key holding a dot is literal")
            << QVariant(QVariantMap{{QStringLiteral("a.b"), qint64(1)},
                                    {QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), qint64(2)}}}})
            << QStringLiteral("a.b");
    }
    void readsWhatFullDecodingReads()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, inner);
        const QByteArray bytes = storedForm(value);
        const QVariantMap full = store_values::decode(bytes);

        // Fields read one by one before anything is decoded.
        const DocumentSnapshot single = DocumentSnapshot::fromStored(kStoredPath, bytes);
        QVERIFY(single.exists());
        QCOMPARE(single.id(), QStringLiteral("x"));
        QVERIFY(single.contains(QStringLiteral("v")));
        QVERIFY(identicalStored(single.get(QStringLiteral("v")), full.value(QStringLiteral("v"))));
        QVERIFY(identicalStored(single.get(QStringLiteral("z")), full.value(QStringLiteral("z"))));
        QVERIFY(!single.contains(QStringLiteral("manca")));
        QVERIFY(!single.get(QStringLiteral("manca")).isValid());
        QVERIFY(!single.contains(QStringLiteral("z.sotto"))); // not a map: no way down
        // One top-level value from the bytes alone, as the decoded map has it.
        QVERIFY(
            identicalStored(store_values::decodeValue(bytes, QStringLiteral("v")), full.value(QStringLiteral("v"))));
        QVERIFY(
            identicalStored(store_values::decodeValue(bytes, QStringLiteral("z")), full.value(QStringLiteral("z"))));
        QVERIFY(!store_values::decodeValue(bytes, QStringLiteral("manca")).isValid());
        if (!inner.isEmpty()) {
            const QString path = QStringLiteral("v.") + inner;
            const QVariant *expected = store_values::find(full, path.split(QLatin1Char('.')));
            QVERIFY(expected);
            QVERIFY(single.contains(path));
            QVERIFY(identicalStored(single.get(path), *expected));
        }

        // The whole document, then fields through the decoded form; a copy
        // made before the decoding sees it too.
        const DocumentSnapshot whole = DocumentSnapshot::fromStored(kStoredPath, bytes);
        const DocumentSnapshot copy = whole;
        QVERIFY(identicalStored(QVariant(whole.data()), QVariant(full)));
        QVERIFY(identicalStored(copy.get(QStringLiteral("v")), full.value(QStringLiteral("v"))));
        QVERIFY(identicalStored(QVariant(copy.data()), QVariant(full)));
        QVERIFY(&copy.data() == &whole.data()); // decoded once, shared
    }

    // Read without keeping: the same fields as data(), and nothing held
    // decoded afterwards; once decoded, the held fields themselves.
    void readsWithoutKeeping_data() { readsWhatFullDecodingReads_data(); }
    void readsWithoutKeeping()
    {
        QFETCH(QVariant, value);
        const QByteArray bytes = storedForm(value);
        const QVariantMap full = store_values::decode(bytes);

        const DocumentSnapshot d = DocumentSnapshot::fromStored(kStoredPath, bytes);
        const DocumentSnapshot copy = d;
        QVERIFY(!d.holdsDecoded());
        QVERIFY(identicalStored(QVariant(d.dataUncached()), QVariant(full)));
        QVERIFY(!d.holdsDecoded());
        QVERIFY(!copy.holdsDecoded());
        // Timestamps in UTC: the same instants, at every depth.
        QVERIFY(identicalStored(QVariant(d.dataUncached(FieldSelection::Timestamps::Utc)), inUtc(QVariant(full))));
        QVERIFY(!d.holdsDecoded());

        QVERIFY(identicalStored(QVariant(copy.data()), QVariant(full)));
        QVERIFY(d.holdsDecoded());
        QVERIFY(d.dataUncached().isSharedWith(d.data()));

        // Made again from what it was read from: the same fields, shared.
        const DocumentSnapshot again =
            DocumentSnapshot::fromContent(kStoredPath, DocumentSnapshot::fromStored(kStoredPath, bytes).content());
        QVERIFY(!again.holdsDecoded());
        QVERIFY(identicalStored(QVariant(again.dataUncached()), QVariant(full)));
        QVERIFY(DocumentSnapshot::fromContent(kStoredPath, d.content()).data().isSharedWith(d.data()));

        const DocumentSnapshot fromMap(kStoredPath, true, full);
        QVERIFY(fromMap.holdsDecoded());
        QVERIFY(DocumentSnapshot::fromContent(kStoredPath, fromMap.content()).data().isSharedWith(fromMap.data()));
        QVERIFY(fromMap.dataUncached().isSharedWith(fromMap.data()));
    }

    // A result's rows hold their collection's path and id apart: the same
    // document as one made from the whole path.
    void pathHeldApartReadsTheSame()
    {
        const QByteArray bytes = storedForm(qint64(5));
        const QString collection = QStringLiteral("users/u1/fatture");
        const DocumentSnapshot apart = DocumentSnapshot::fromStored(collection, QStringLiteral("x"), bytes);
        const DocumentSnapshot whole = DocumentSnapshot::fromStored(QStringLiteral("users/u1/fatture/x"), bytes);
        QCOMPARE(apart.path(), whole.path());
        QCOMPARE(apart.id(), QStringLiteral("x"));
        QCOMPARE(apart.reference().path(), whole.path());
        QVERIFY(apart.exists());
        QVERIFY(identicalStored(QVariant(apart.data()), QVariant(whole.data())));
    }

    // A value read alone fails on damaged bytes as the whole would, even
    // when the damage lies past the value.
    void damagedBytesFailAlike()
    {
        const QByteArray bytes = storedForm(QStringLiteral("valore"));
        for (const QByteArray &rotti : {bytes.first(bytes.size() - 2), bytes + QByteArray("\x01", 1)}) {
            QVERIFY_THROWS_EXCEPTION(std::exception, store_values::decode(rotti));
            QVERIFY_THROWS_EXCEPTION(std::exception, store_values::decodeValue(rotti, QStringLiteral("a")));
        }
    }

    // The check a read makes of each document's bytes refuses exactly what
    // decoding them refuses: damaged copies of a document holding every
    // kind of value (a byte changed, the end cut, a byte added), and
    // nesting on either side of the depth bound.
    void checkRefusesWhatDecodingRefuses()
    {
        const QVariantMap doc{
            {QStringLiteral("intero"), 7},
            {QStringLiteral("grande"), qint64(1) << 40},
            {QStringLiteral("negativo"), -300000},
            {QStringLiteral("reale"), 0.1},
            {QStringLiteral("vero"), true},
            {QStringLiteral("nullo"), QVariant()},
            {QStringLiteral("testo"), QStringLiteral("Fattura n. 12 — è pagata")},
            {QStringLiteral("byte"), QByteArray("\x00\x01\xff", 3)},
            {QStringLiteral("data"), QDateTime(QDate(2026, 12, 18), QTime(9, 30), Qt::UTC)},
            {QStringLiteral("righe"),
             QVariantList{QVariantMap{{QStringLiteral("q"), 2}, {QStringLiteral("d"), QStringLiteral("Servizio")}},
                          QVariantList{1, 2.5, QString()}}}};
        const QByteArray intatto = store_values::encode(store_values::normalizeMap(doc, QString(), false));
        const auto rifiuta = [](const QByteArray &b, bool controllo) {
            try {
                if (controllo)
                    store_cbor::check(b.constData(), b.size());
                else
                    store_values::decode(b);
            } catch (const std::exception &) {
                return true;
            }
            return false;
        };
        QVERIFY(!rifiuta(intatto, true));
        QRandomGenerator rng(20261218u);
        int rifiutati = 0;
        for (int i = 0; i < 20000; ++i) {
            QByteArray b = intatto;
            const int dove = int(rng.bounded(int(b.size())));
            switch (rng.bounded(3)) {
            case 0:
                b[dove] = char(rng.bounded(256));
                break;
            case 1:
                b.truncate(dove);
                break;
            default:
                b.insert(dove, char(rng.bounded(256)));
            }
            const bool decodifica = rifiuta(b, false);
            if (rifiuta(b, true) != decodifica)
                QFAIL(qPrintable(QStringLiteral("%1 per la decodifica, non per il controllo: %2")
                                     .arg(decodifica ? QStringLiteral("rifiutato") : QStringLiteral("accettato"),
                                          QString::fromLatin1(b.toHex()))));
            rifiutati += decodifica;
        }
        // Both sides of the comparison were reached.
        QVERIFY(rifiutati > 1000 && rifiutati < 19000);
        for (int livelli : {199, 200}) {
            // {"a": [[...[1]...]]}: the 1 lies at depth livelli + 1.
            const QByteArray b = QByteArray("\xa1\x61"
                                            "a",
                                            3) +
                                 QByteArray(livelli, '\x81') + QByteArray("\x01", 1);
            QCOMPARE(rifiuta(b, true), livelli == 200);
            QCOMPARE(rifiuta(b, false), livelli == 200);
        }
    }

    // A query places a document in stored form by sort keys read from its
    // bytes (a timestamp's without building its QDateTime): they are the
    // keys of the decoded values, which the field indexes hold.
    void sortKeysFromBytesMatchDecodedValues_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("timestamp at the epoch") << timestampStored(0);
        QTest::newRow("timestamp with microseconds") << timestampStored(1781234567890123);
        QTest::newRow("timestamp a microsecond before a millisecond") << timestampStored(999);
        QTest::newRow("timestamp a microsecond before 1970") << timestampStored(-1);
        QTest::newRow("timestamp a millisecond before 1970") << timestampStored(-1000);
        QTest::newRow("timestamp just past a millisecond before 1970") << timestampStored(-1001);
        QTest::newRow("timestamp in 1969 with microseconds") << timestampStored(-14182940000000 + 123456);
        QTest::newRow("timestamp in 1850") << timestampStored(-3786825600000000 - 250);
        QTest::newRow("timestamp written by the store") << storedForm(QDateTime(QDate(1965, 3, 1), QTime(8, 30, 0, 5)));
        QTest::newRow("integer") << storedForm(qint64(-7));
        QTest::newRow("double") << storedForm(2.5);
        QTest::newRow("text") << storedForm(QStringLiteral("perché"));
        QTest::newRow("null") << storedForm(QVariant());
        QTest::newRow("map") << storedForm(
            QVariantMap{{QStringLiteral("x"), QDateTime(QDate(1960, 1, 1), QTime(0, 0))}});
    }
    void sortKeysFromBytesMatchDecodedValues()
    {
        QFETCH(QByteArray, bytes);
        QuerySpec def;
        def.collectionPath = QStringLiteral("users/u/prove");
        def.orders = {QueryOrder{QStringLiteral("v"), false}};
        const QueryPlan plan = QueryPlan::compile(def);
        QueryPlan::Position fromBytes;
        QVERIFY(plan.matchesStored(bytes, "x", &fromBytes));
        QCOMPARE(plan.key(fromBytes, 0).toByteArray(),
                 store_values::sortKey(store_values::decodeValue(bytes, QStringLiteral("v"))));
        QCOMPARE(plan.id(fromBytes).toByteArray(), QByteArray("x"));
        // The decoded document and its snapshot are placed alike.
        QueryPlan::Position fromMap;
        QVERIFY(plan.matches(store_values::decode(bytes), "x", &fromMap));
        QCOMPARE(fromMap.packed, fromBytes.packed);
        QueryPlan::Position fromSnapshot;
        QVERIFY(plan.matches(DocumentSnapshot::fromStored(kStoredPath, bytes), "x", &fromSnapshot));
        QCOMPARE(fromSnapshot.packed, fromBytes.packed);
    }

    // Whether a document handed again is surely unchanged, told from what
    // its fields are read from.
    void tellsUnchangedContent_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("same");
        // "stored:X" the stored form of X, "copy" a copy of the first
        // snapshot, "map:X" a snapshot made from X's map, "shared" a snapshot
        // made from the first one's map, "missing" a document that does not exist.
        QTest::newRow("a copy of a stored document") << "stored:1"
                                                     << "copy" << true;
        QTest::newRow("the same bytes read again") << "stored:1"
                                                   << "stored:1" << true;
        QTest::newRow("other bytes") << "stored:1"
                                     << "stored:2" << false;
        QTest::newRow("a copy of a document made from a map") << "map:1"
                                                              << "copy" << true;
        QTest::newRow("the same map, shared") << "map:1"
                                              << "shared" << true;
        QTest::newRow("an equal map built apart is not known the same") << "map:1"
                                                                        << "map:1" << false;
        QTest::newRow("stored, then changed into a map") << "stored:1"
                                                         << "map:1" << false;
        QTest::newRow("a map, then read stored") << "map:1"
                                                 << "stored:1" << false;
        QTest::newRow("missing both times") << "missing"
                                            << "missing" << true;
        QTest::newRow("missing, then stored") << "missing"
                                              << "stored:1" << false;
    }
    void tellsUnchangedContent()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, same);
        const auto make = [](const QString &what, const DocumentSnapshot *first) {
            if (what == QLatin1String("copy"))
                return *first;
            if (what == QLatin1String("shared"))
                return DocumentSnapshot(first->path(), true, first->data());
            if (what == QLatin1String("missing"))
                return DocumentSnapshot(kStoredPath, false, QVariantMap());
            const QByteArray bytes = storedForm(QVariant(what.section(QLatin1Char(':'), 1).toLongLong()));
            if (what.startsWith(QLatin1String("stored:")))
                return DocumentSnapshot::fromStored(kStoredPath, bytes);
            return DocumentSnapshot(kStoredPath, true, store_values::decode(bytes));
        };
        const DocumentSnapshot first = make(before, nullptr);
        const DocumentSnapshot second = make(after, &first);
        QCOMPARE(first.content().same(second.content()), same);
        QCOMPARE(second.content().same(first.content()), same);
        QVERIFY(first.content().same(first.content()));
        // Telling them apart decodes nothing.
        if (before.startsWith(QLatin1String("stored:")))
            QVERIFY(!first.holdsDecoded());
    }
};

VT_TEST(StoredDocumentsTest)
#include "tst_stored_documents.moc"
