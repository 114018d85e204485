// Values, paths and the write rules of the store: what goes in comes back as
// it was, bad input is refused whole, merges and updates follow their rules.
#include "store_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "store/document_store.h"

#include <QPoint>
#include <QTest>
#include <QUrl>

#include <cmath>

namespace {

// The tests drive a real store through StoreFixture: they write with set, update, add or a batch,
// wait for the result, then read back and compare. Table-driven slots give the inputs, and the
// slot of the same name runs once per row. Refusals are checked twice over, by the error code and
// by reading the store again to see that nothing changed. The later tests cover server timestamps,
// which depend on the process-wide Clock, and the order queries give to mixed types and equal
// values.
const QString kUid = QStringLiteral("utente-test");

QString userPath(const QString &rest)
{
    return QStringLiteral("users/%1/%2").arg(kUid, rest);
}

// An invalid QVariant stands for null here. As a map value it makes a field that is present and
// null, which is not the same as leaving the key out.
QVariant null()
{
    return QVariant();
}

// Keeps the order of the snapshot, so comparing the result checks the sorting as well as which
// documents were found.
QStringList ids(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id();
    return out;
}

} // namespace

class StoreValuesTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init and cleanup around each data row, not just around each slot. Tests count on
    // that fresh fixture: several write to the same prove/x and expect no document from the row
    // before.
    void init() { m_fx = std::make_unique<StoreFixture>(kUid); }
    void cleanup() { m_fx.reset(); }

    // The type has a column of its own because QVariant can compare numbers of different types as
    // equal. Comparing values alone could let 2.0 come back as the integer 2.
    void valuesComeBackAsWritten_data()
    {
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("type");
        const QDateTime when(QDate(2026, 3, 1), QTime(9, 30, 15, 250));
        QTest::newRow("null") << QVariant() << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("nullptr is null") << QVariant::fromValue(nullptr) << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("bool") << QVariant(true) << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("int becomes 64-bit") << QVariant(42) << QVariant(qint64(42)) << int(QMetaType::LongLong);
        // 2 to the power 62 is exact as a double as well, so it is the type check that shows it
        // stayed an integer.
        QTest::newRow("large integer") << QVariant(qint64(1) << 62) << QVariant(qint64(1) << 62)
                                       << int(QMetaType::LongLong);
        QTest::newRow("negative integer") << QVariant(qint64(-7)) << QVariant(qint64(-7)) << int(QMetaType::LongLong);
        QTest::newRow("double stays double") << QVariant(2.0) << QVariant(2.0) << int(QMetaType::Double);
        // 0.5 has an exact form in both float and double, so widening it leaves no rounding
        // difference to upset the comparison.
        QTest::newRow("float") << QVariant(0.5f) << QVariant(0.5) << int(QMetaType::Double);
        QTest::newRow("text") << QVariant(QStringLiteral("Caffè ☕ 😀")) << QVariant(QStringLiteral("Caffè ☕ 😀"))
                              << int(QMetaType::QString);
        QTest::newRow("timestamp") << QVariant(when) << QVariant(when) << int(QMetaType::QDateTime);
        // Expected is the local time although UTC was written: equality of QDateTime looks at the
        // instant, so this row does not settle which zone comes back.
        QTest::newRow("utc timestamp same instant")
            << QVariant(when.toUTC()) << QVariant(when) << int(QMetaType::QDateTime);
        // The length 4 is needed: without it the constructor would stop at the zero byte and keep
        // only the a. The last byte, 0xff, is not valid UTF-8, so handling the value as text would
        // damage it.
        QTest::newRow("bytes with zeros")
            << QVariant(QByteArray("a\0b\xff", 4)) << QVariant(QByteArray("a\0b\xff", 4)) << int(QMetaType::QByteArray);
        QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                     << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")})
                                     << int(QMetaType::QVariantList);
        // The conversion to 64 bits reaches into lists inside maps: 1 becomes qint64(1), while 2.5
        // and the null keep their places.
        QTest::newRow("nested") << QVariant(QVariantMap{{QStringLiteral("l"), QVariantList{1, 2.5, QVariant()}}})
                                << QVariant(
                                       QVariantMap{{QStringLiteral("l"), QVariantList{qint64(1), 2.5, QVariant()}}})
                                << int(QMetaType::QVariantMap);
    }
    void valuesComeBackAsWritten()
    {
        QFETCH(QVariant, written);
        QFETCH(QVariant, expected);
        QFETCH(int, type);
        const auto ref = m_fx->store().doc(userPath(QStringLiteral("prove/x")));
        vt_test::await(ref.set({{QStringLiteral("v"), written}}));
        // The first pass reads from the store that took the write, the second after reopening it,
        // so the value must have been kept outside that store object. The reference is made again
        // from its path each time, since reopen() comes between the two passes.
        for (bool reopened : {false, true}) {
            if (reopened)
                m_fx->reopen();
            const auto snap = vt_test::await(m_fx->store().doc(ref.path()).get());
            QVERIFY(snap.exists());
            QVERIFY(snap.contains(QStringLiteral("v")));
            QCOMPARE(snap.get(QStringLiteral("v")).typeId(), type);
            QCOMPARE(snap.get(QStringLiteral("v")), expected);
        }
    }

    // get() alone may not tell a null field from an absent one, so contains() is what separates
    // vuoto from manca. The dotted forms check the same through a map: p.a exists, p.b does not.
    void absentAndNullDiffer()
    {
        const auto ref = m_fx->store().doc(userPath(QStringLiteral("prove/x")));
        vt_test::await(
            ref.set({{QStringLiteral("vuoto"), null()}, {QStringLiteral("p"), QVariantMap{{QStringLiteral("a"), 1}}}}));
        const auto snap = vt_test::await(ref.get());
        QVERIFY(snap.contains(QStringLiteral("vuoto")));
        QVERIFY(!snap.contains(QStringLiteral("manca")));
        QVERIFY(snap.contains(QStringLiteral("p.a")));
        QVERIFY(!snap.contains(QStringLiteral("p.b")));
        QCOMPARE(snap.get(QStringLiteral("p.a")), QVariant(qint64(1)));
        QCOMPARE(snap.id(), QStringLiteral("x"));
        QCOMPARE(snap.reference().path(), ref.path());
        // Reading a document that was never written succeeds: the result is a snapshot with
        // exists() false and empty data, not an error.
        const auto missing = vt_test::await(m_fx->store().doc(userPath(QStringLiteral("prove/nessuno"))).get());
        QVERIFY(!missing.exists());
        QVERIFY(missing.data().isEmpty());
    }

    void unsupportedValuesAreRefused_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::newRow("date without time") << QVariantMap{{QStringLiteral("d"), QDate(2026, 1, 1)}};
        QTest::newRow("url") << QVariantMap{{QStringLiteral("u"), QUrl(QStringLiteral("https://example.org"))}};
        QTest::newRow("point inside a map")
            << QVariantMap{{QStringLiteral("m"), QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}}};
        QTest::newRow("invalid date-time") << QVariantMap{{QStringLiteral("t"), QDateTime()}};
        // A server timestamp is accepted inside a map, as the timestamp test below shows, so the
        // list is what gets it refused here.
        QTest::newRow("sentinel inside a list")
            << QVariantMap{{QStringLiteral("l"), QVariantList{FieldValue::serverTimestamp()}}};
        QTest::newRow("empty field name") << QVariantMap{{QString(), 1}};
        // 1 shifted left by 63 is 9223372036854775808, one more than the largest signed 64-bit
        // integer. Stored as qint64 it would turn negative.
        QTest::newRow("integer past 64 bits") << QVariantMap{{QStringLiteral("n"), QVariant(quint64(1) << 63)}};
        // Deleting a field is meaningful for a merge or an update, which have a field to remove. A
        // plain set replaces the document, so the marker is an error there.
        QTest::newRow("delete in a plain set") << QVariantMap{{QStringLiteral("a"), FieldValue::deleteField()}};
    }
    void unsupportedValuesAreRefused()
    {
        QFETCH(QVariantMap, data);
        // A good field travels beside the bad one. Since the document must not exist afterwards,
        // dropping the bad field and writing the rest would fail the test.
        data.insert(QStringLiteral("ok"), 1);
        const auto ref = m_fx->store().doc(userPath(QStringLiteral("prove/x")));
        QCOMPARE(failureCode(ref.set(data)), QStringLiteral("invalid-argument"));
        QVERIFY(!m_fx->read(ref.path()).exists());
    }

    void badPathsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("empty segment") << userPath(QStringLiteral("prove//x"));
        QTest::newRow("trailing slash") << userPath(QStringLiteral("prove/"));
        QTest::newRow("leading slash") << QStringLiteral("/users/%1/prove/x").arg(kUid);
        QTest::newRow("dot") << userPath(QStringLiteral("prove/."));
        QTest::newRow("dot dot") << userPath(QStringLiteral("prove/../x"));
        // Document paths have an even number of segments. users, the uid and prove make three,
        // which names a collection.
        QTest::newRow("collection path") << userPath(QStringLiteral("prove"));
    }
    void badPathsAreRefused()
    {
        QFETCH(QString, path);
        const QString ok = userPath(QStringLiteral("prove/x"));
        m_fx->put(ok, {{QStringLiteral("a"), 1}});
        // Building the reference from a bad path does not throw. The error stays with it and comes
        // out of each operation, through the future or, for snapshots(), through the stream.
        const auto ref = m_fx->store().doc(path);
        QCOMPARE(failureCode(ref.get()), QStringLiteral("invalid-argument"));
        QCOMPARE(failureCode(ref.set({{QStringLiteral("a"), 2}})), QStringLiteral("invalid-argument"));
        QCOMPARE(failureCode(ref.update({{QStringLiteral("a"), 2}})), QStringLiteral("invalid-argument"));
        QCOMPARE(failureCode(ref.remove()), QStringLiteral("invalid-argument"));
        // A listener reports the bad path exactly once, and settle() gives a second report the
        // time to arrive before the list is compared.
        StreamRecorder<DocumentSnapshot> rec(ref.snapshots());
        rec.settle();
        QCOMPARE(rec.errors, QStringList{QStringLiteral("invalid-argument")});
        // Never a collection-wide delete: the document next to it is intact.
        QCOMPARE(m_fx->read(ok).get(QStringLiteral("a")), QVariant(qint64(1)));
    }

    void badIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        // Joined into a path, this one id would become two segments and point somewhere else, so
        // it has to be refused as an id and not only as a path.
        QTest::newRow("slash") << QStringLiteral("2026/15");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".");
    }
    void badIdsAreRefused()
    {
        QFETCH(QString, id);
        const auto coll = m_fx->store().collection(userPath(QStringLiteral("prove")));
        const auto ref = coll.doc(id);
        // The error can be read from the reference at once, with no operation started.
        QVERIFY(!ref.pathError().isEmpty());
        QCOMPARE(failureCode(ref.set({{QStringLiteral("a"), 1}})), QStringLiteral("invalid-argument"));
        QCOMPARE(failureCode(ref.get()), QStringLiteral("invalid-argument"));
        // A collection made below a bad reference carries the error on, so the query fails instead
        // of reading from a mangled path.
        QCOMPARE(failureCode(ref.collection(QStringLiteral("sotto")).get()), QStringLiteral("invalid-argument"));
        // The good write comes first and the bad one second. The collection must still be empty
        // after the commit, so a batch applies all of its writes or none.
        auto batch = m_fx->store().batch();
        batch.set(coll.doc(QStringLiteral("buono")), {{QStringLiteral("a"), 1}});
        batch.set(ref, {{QStringLiteral("a"), 1}});
        QCOMPARE(failureCode(batch.commit()), QStringLiteral("invalid-argument"));
        QVERIFY(vt_test::await(coll.get()).isEmpty());
    }

    void generatedIds()
    {
        const auto coll = m_fx->store().collection(userPath(QStringLiteral("prove")));
        // doc() without an argument has an id straight away, with nothing to wait for, while add()
        // also writes the document and so has to be awaited.
        const auto a = coll.doc();
        const auto b = vt_test::await(coll.add({{QStringLiteral("n"), 1}}));
        const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{20}$"));
        QVERIFY(shape.match(a.id()).hasMatch());
        QVERIFY(shape.match(b.id()).hasMatch());
        QVERIFY(a.id() != b.id());
        QCOMPARE(b.parent().path(), coll.path());
        QVERIFY(vt_test::await(b.get()).exists());
    }

    void writeRules_data()
    {
        QTest::addColumn<QVariantMap>("before"); // empty: no document
        QTest::addColumn<QString>("kind");       // set, merge, fields:a,b or update
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QVariantMap>("expected");
        // Gives a braced list the type of a map, so that calls to m can be nested as the values of
        // other maps.
        const auto m = [](std::initializer_list<std::pair<const QString, QVariant>> l) { return QVariantMap(l); };
        const QString a = QStringLiteral("a"), b = QStringLiteral("b"), p = QStringLiteral("p"),
                      q = QStringLiteral("q");
        const QString x = QStringLiteral("x"), y = QStringLiteral("y"), z = QStringLiteral("z");

        QTest::newRow("set replaces the document") << m({{a, 1}, {b, 2}}) << "set" << m({{z, 3}}) << m({{z, 3}});
        // Only the keys in the data are touched, at every depth: p.x stays 1, p.y goes from 2 to
        // 3, p.z is added and q is left alone.
        QTest::newRow("merge recurses into maps")
            << m({{p, m({{x, 1}, {y, 2}})}, {q, 1}}) << "merge" << m({{p, m({{y, 3}, {z, 4}})}})
            << m({{p, m({{x, 1}, {y, 3}, {z, 4}})}, {q, 1}});
        QTest::newRow("merge replaces lists")
            << m({{a, QVariantList{1, 2, 3}}}) << "merge" << m({{a, QVariantList{4}}}) << m({{a, QVariantList{4}}});
        QTest::newRow("merge keeps an explicit null")
            << m({{a, 1}, {b, 2}}) << "merge" << m({{a, null()}}) << m({{a, null()}, {b, 2}});
        // A merge makes a top-level field whose name is the text p.x and leaves x inside p at 1.
        // In an update the same key is a path into p, as a row further down shows.
        QTest::newRow("merge takes dotted keys literally")
            << m({{p, m({{x, 1}})}}) << "merge" << m({{"p.x", 2}}) << m({{p, m({{x, 1}})}, {"p.x", 2}});
        QTest::newRow("merge turns a value into a map")
            << m({{p, 1}}) << "merge" << m({{p, m({{x, 2}})}}) << m({{p, m({{x, 2}})}});
        // An empty map has no keys to merge, so it changes nothing in a map already there. An
        // update with a map replaces it whole instead.
        QTest::newRow("merge with an empty map keeps the map")
            << m({{p, m({{x, 1}})}}) << "merge" << m({{p, QVariantMap()}}) << m({{p, m({{x, 1}})}});
        QTest::newRow("merge deletes a field")
            << m({{a, 1}, {p, m({{x, 1}, {y, 2}})}}) << "merge"
            << m({{a, FieldValue::deleteField()}, {p, m({{x, FieldValue::deleteField()}})}}) << m({{p, m({{y, 2}})}});
        QTest::newRow("merge creates a missing document") << QVariantMap() << "merge" << m({{a, 1}}) << m({{a, 1}});
        // Only p is listed, so the 2 given for q is ignored and q stays 1. The listed field is not
        // merged into: p loses its y.
        QTest::newRow("merge fields replace listed fields whole")
            << m({{p, m({{x, 1}, {y, 2}})}, {q, 1}}) << "fields:p" << m({{p, m({{x, 9}})}, {q, 2}})
            << m({{p, m({{x, 9}})}, {q, 1}});
        // The list picks out p.x alone. The z in the data is not listed and is not written, and y
        // survives because p itself was not listed.
        QTest::newRow("merge fields take nested paths")
            << m({{p, m({{x, 1}, {y, 2}})}}) << "fields:p.x" << m({{p, m({{x, 9}, {z, 3}})}})
            << m({{p, m({{x, 9}, {y, 2}})}});
        QTest::newRow("update replaces a dotted path")
            << m({{p, m({{x, 1}, {y, 2}})}}) << "update" << m({{"p.x", 5}}) << m({{p, m({{x, 5}, {y, 2}})}});
        QTest::newRow("update replaces a map whole")
            << m({{p, m({{x, 1}, {y, 2}})}}) << "update" << m({{p, m({{x, 5}})}}) << m({{p, m({{x, 5}})}});
        // Neither p nor p.q exists before, so both maps are made to hold x.
        QTest::newRow("update creates the maps on the way")
            << m({{a, 1}}) << "update" << m({{"p.q.x", true}}) << m({{a, 1}, {p, m({{q, m({{x, true}})}})}});
        QTest::newRow("update deletes a nested field")
            << m({{p, m({{x, 1}, {y, 2}})}}) << "update" << m({{"p.x", FieldValue::deleteField()}})
            << m({{p, m({{y, 2}})}});
        // 2 is already in the list and 2.0 counts as equal to it, so only 1 is missing. It goes at
        // the end, giving 2, 3, 1, with the old elements in their old order.
        QTest::newRow("array union appends what is missing")
            << m({{a, QVariantList{2, 3}}}) << "update" << m({{a, FieldValue::arrayUnion({1, 2, 2.0})}})
            << m({{a, QVariantList{2, 3, 1}}});
        // The two equal elements given to the union count once, also against each other, so the
        // new list holds a single 1.
        QTest::newRow("array union on a missing field")
            << m({{b, 1}}) << "merge" << m({{a, FieldValue::arrayUnion({1, 1})}}) << m({{a, QVariantList{1}}, {b, 1}});
        // A value that is not a list is discarded and the union starts from an empty list.
        QTest::newRow("array union on a non-list")
            << m({{a, QStringLiteral("x")}}) << "update" << m({{a, FieldValue::arrayUnion({1})}})
            << m({{a, QVariantList{1}}});
        // Removal uses the same number equality as the union: asking for 2 takes out both 2 and
        // 2.0.
        QTest::newRow("array remove takes every equal element")
            << m({{a, QVariantList{1, 2, 2.0, 3}}}) << "update" << m({{a, FieldValue::arrayRemove({2})}})
            << m({{a, QVariantList{1, 3}}});
        // The field is created as an empty list even though there was nothing to remove.
        QTest::newRow("array remove on a missing field")
            << m({{b, 1}}) << "merge" << m({{a, FieldValue::arrayRemove({1})}}) << m({{a, QVariantList{}}, {b, 1}});
        // A plain set does not look at old contents, so both start from an empty list: the union
        // gives one element and the removal gives none.
        QTest::newRow("array sentinels in a plain set")
            << QVariantMap() << "set" << m({{a, FieldValue::arrayUnion({1})}, {b, FieldValue::arrayRemove({1})}})
            << m({{a, QVariantList{1}}, {b, QVariantList{}}});
    }
    void writeRules()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QString, kind);
        QFETCH(QVariantMap, data);
        QFETCH(QVariantMap, expected);
        const auto ref = m_fx->store().doc(userPath(QStringLiteral("prove/x")));
        // An empty map in the before column means that no document is written first, so a row
        // cannot use it to ask for an empty document.
        if (!before.isEmpty())
            m_fx->put(ref.path(), before);
        if (kind == QLatin1String("set"))
            vt_test::await(ref.set(data));
        else if (kind == QLatin1String("merge"))
            vt_test::await(ref.set(data, SetOptions::mergeAll()));
        else if (kind.startsWith(QLatin1String("fields:")))
            vt_test::await(ref.set(data, SetOptions::fields(kind.mid(7).split(QLatin1Char(',')))));
        else
            vt_test::await(ref.update(data));
        // The expected maps are written with plain int values, while the store gives back 64-bit
        // ones, so they are converted the same way before comparing.
        QCOMPARE(vt_test::await(ref.get()).data(), normalized(expected));
    }

    void refusedWrites_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("code");
        QTest::newRow("update of a missing document")
            << "update-missing" << QVariantMap{{QStringLiteral("a"), 1}} << "not-found";
        // The list names b but the data holds only a. A listed field without a value is an error
        // and is not taken as a request to delete it.
        QTest::newRow("merge field missing from the data")
            << "fields:b" << QVariantMap{{QStringLiteral("a"), 1}} << "invalid-argument";
        // Setting p and p.x in one update would make the result depend on which went first, so the
        // pair is refused.
        QTest::newRow("overlapping update paths")
            << "update" << QVariantMap{{QStringLiteral("p"), QVariantMap()}, {QStringLiteral("p.x"), 1}}
            << "invalid-argument";
        QTest::newRow("empty segment in an update path")
            << "update" << QVariantMap{{QStringLiteral("p..x"), 1}} << "invalid-argument";
    }
    void refusedWrites()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, data);
        QFETCH(QString, code);
        const auto existing = m_fx->store().doc(userPath(QStringLiteral("prove/x")));
        // Every row starts with this document, whose only field is 0, so a write that was refused
        // but partly applied would show as a changed or extra field.
        m_fx->put(existing.path(), {{QStringLiteral("a"), 0}});
        QString got;
        if (kind == QLatin1String("update-missing"))
            got = failureCode(m_fx->store().doc(userPath(QStringLiteral("prove/manca"))).update(data));
        else if (kind == QLatin1String("update"))
            got = failureCode(existing.update(data));
        else
            got = failureCode(existing.set(data, SetOptions::fields(kind.mid(7).split(QLatin1Char(',')))));
        QCOMPARE(got, code);
        QCOMPARE(m_fx->read(existing.path()).data(), (QVariantMap{{QStringLiteral("a"), qint64(0)}}));
        // Unlike a merge, an update must not create the document it fails to find.
        QVERIFY(!m_fx->read(userPath(QStringLiteral("prove/manca"))).exists());
    }

    void serverTimestampsOneValuePerCommitStrictlyIncreasing()
    {
        ManualClock clock;
        // The clock is shared by the whole process and this one lives on the stack, so it has to
        // be taken out again before the function ends. The comparisons wait until after that: a
        // failing QCOMPARE returns at once and would leave the pointer behind.
        Clock::setInstance(&clock);
        const auto coll = m_fx->store().collection(userPath(QStringLiteral("prove")));
        auto batch = m_fx->store().batch();
        const QVariantMap stamped{
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
            {QStringLiteral("meta"), QVariantMap{{QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}}}};
        // Two documents with two markers each, one at the top and one in a map, go into one
        // commit. All four must get the same value.
        batch.set(coll.doc(QStringLiteral("a")), stamped);
        batch.set(coll.doc(QStringLiteral("b")), stamped);
        vt_test::await(batch.commit());
        // The clock has not moved, yet the next commit gets a later value.
        vt_test::await(coll.doc(QStringLiteral("c")).set(stamped));
        const auto a = vt_test::await(coll.doc(QStringLiteral("a")).get());
        const auto b = vt_test::await(coll.doc(QStringLiteral("b")).get());
        const auto c = vt_test::await(coll.doc(QStringLiteral("c")).get());
        Clock::setInstance(nullptr);

        const QDateTime first = a.get(QStringLiteral("createdAt")).toDateTime();
        if (!StoreFixture::onPostgres()) // there the time is the server's own
            QCOMPARE(first, clock.now());
        QCOMPARE(a.get(QStringLiteral("meta.updatedAt")).toDateTime(), first);
        QCOMPARE(b.get(QStringLiteral("createdAt")).toDateTime(), first);
        // With the clock standing still, using its time unchanged would make c equal to the first
        // commit, so the store has to move past its last value.
        QVERIFY(c.get(QStringLiteral("createdAt")).toDateTime() > first);
        QCOMPARE(c.get(QStringLiteral("meta.updatedAt")), c.get(QStringLiteral("createdAt")));

        // Still increasing after a restart with the clock set back.
        m_fx->reopen();
        // Where timestamps follow this clock, a day back would place d before c, so the order must
        // hold across the reopening without help from the clock.
        ManualClock earlier(clock.now().addDays(-1));
        Clock::setInstance(&earlier);
        vt_test::await(m_fx->store().doc(coll.path() + QStringLiteral("/d")).set(stamped));
        Clock::setInstance(nullptr);
        QVERIFY(m_fx->read(coll.doc(QStringLiteral("d")).path()).get(QStringLiteral("createdAt")).toDateTime() >
                c.get(QStringLiteral("createdAt")).toDateTime());
    }

    // Commits in quick succession, many within one millisecond, each get
    // a later time than the one before.
    void serverTimestampsIncreaseOverQuickCommits()
    {
        const auto ref = m_fx->store().doc(userPath(QStringLiteral("prove/orologio")));
        QDateTime previous;
        for (int i = 0; i < 30; ++i) {
            vt_test::await(ref.set({{QStringLiteral("at"), FieldValue::serverTimestamp()}}));
            const QDateTime at = vt_test::await(ref.get()).get(QStringLiteral("at")).toDateTime();
            // On the first round there is no earlier time and previous is invalid, so only the
            // later rounds compare. The message names the commit that broke the order.
            QVERIFY2(!previous.isValid() || at > previous, qPrintable(QStringLiteral("commit %1").arg(i)));
            previous = at;
        }
    }

    void orderAcrossTypes()
    {
        // Expected query order: type rank, then value; text by UTF-8 bytes,
        // so U+FFFD sorts before an emoji (UTF-16 would say the opposite).
        const QDateTime t(QDate(2026, 1, 1), QTime(0, 0));
        // Whole and fractional numbers share one scale, with NaN below them all. A text or list
        // comes before a longer one that begins with it, so the list 1 is before 1, 0 and both are
        // before 2. Maps look at the key before the value: a with 1 precedes b with 0.
        const QVariantList ordered{
            QVariant(),
            false,
            true,
            std::nan(""),
            -1.5,
            qint64(0),
            1.5,
            qint64(2),
            t,
            t.addMSecs(1),
            QString(),
            QStringLiteral("Z"),
            QStringLiteral("a"),
            QStringLiteral("ab"),
            QStringLiteral("z"),
            QStringLiteral("é"),
            QStringLiteral("\uFFFD"),
            QStringLiteral("😀"),
            QByteArray(),
            QByteArray("\x00", 1),
            QByteArray("\x01", 1),
            QVariantList(),
            QVariantList{qint64(1)},
            QVariantList{qint64(1), qint64(0)},
            QVariantList{qint64(2)},
            QVariantMap(),
            QVariantMap{{QStringLiteral("a"), qint64(1)}},
            QVariantMap{{QStringLiteral("b"), qint64(0)}},
        };
        const auto coll = m_fx->store().collection(userPath(QStringLiteral("ordine")));
        QStringList expected;
        auto batch = m_fx->store().batch();
        // Written in reverse, ids in reverse too, so neither gives the order.
        for (qsizetype i = ordered.size() - 1; i >= 0; --i) {
            // The 28 values get ids from d99 for the first down to d72 for the last. All have two
            // digits, so sorting by id would give exactly the opposite of the expected order.
            const QString id = QStringLiteral("d%1").arg(99 - i);
            batch.set(coll.doc(id), {{QStringLiteral("v"), ordered.at(i)}});
            // The loop runs from the last value to the first, so prepending leaves the ids in the
            // order of the list.
            expected.prepend(id);
        }
        // This document has no v at all. It must be missing from both queries, unlike the one
        // whose v is null, which comes first.
        batch.set(coll.doc(QStringLiteral("senza")), {{QStringLiteral("altro"), 1}});
        vt_test::await(batch.commit());

        QCOMPARE(ids(vt_test::await(coll.orderBy(QStringLiteral("v")).get())), expected);
        // No two values in the list are equal, so descending order is the exact reverse and no tie
        // on the id comes into play.
        QStringList reversed(expected.crbegin(), expected.crend());
        QCOMPARE(ids(vt_test::await(coll.orderBy(QStringLiteral("v"), true).get())), reversed);
    }

    void equalValuesTieOnId()
    {
        const auto coll = m_fx->store().collection(userPath(QStringLiteral("pari")));
        // Written as b, c, a so that the order of writing cannot pass for the order by id.
        for (const char *id : {"b", "c", "a"})
            m_fx->put(coll.doc(QString::fromLatin1(id)).path(), {{QStringLiteral("n"), 1}});
        m_fx->put(coll.doc(QStringLiteral("d")).path(), {{QStringLiteral("n"), 1.0}});
        QCOMPARE(ids(vt_test::await(coll.orderBy(QStringLiteral("n")).get())),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
        // Descending order turns the tie on the id around as well, so equal values come back from
        // d to a.
        QCOMPARE(ids(vt_test::await(coll.orderBy(QStringLiteral("n"), true).get())),
                 (QStringList{QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
        // 1 and 1.0 are one number for filters.
        QCOMPARE(vt_test::await(coll.whereEqualTo(QStringLiteral("n"), 1.0).get()).size(), 4);
    }

private:
    // Repeats, for expected values, the change from int to 64 bits that the store makes on
    // writing. It works together with normalizedValue, each calling the other to go down through
    // nested maps.
    static QVariantMap normalized(const QVariantMap &m)
    {
        QVariantMap out;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), normalizedValue(it.value()));
        return out;
    }
    // Only int is changed. Maps and lists are rebuilt from their converted contents, while
    // doubles, texts, booleans and nulls pass through as they are.
    static QVariant normalizedValue(const QVariant &v)
    {
        switch (v.typeId()) {
        case QMetaType::Int:
            return QVariant(qint64(v.toInt()));
        case QMetaType::QVariantMap:
            return normalized(v.toMap());
        case QMetaType::QVariantList: {
            QVariantList l;
            for (const auto &e : v.toList())
                l.append(normalizedValue(e));
            return l;
        }
        default:
            return v;
        }
    }

    // Held by pointer so that init can build a new fixture and cleanup can destroy it between
    // rows, while QTest keeps using the same test object.
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreValuesTest)
#include "tst_store_values.moc"
