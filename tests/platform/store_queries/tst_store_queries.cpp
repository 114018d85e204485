// Queries and live queries: filters and orders on the stored data, and live
// results that emit once per commit that changes them and always equal a
// fresh run of the same query.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/document_store.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Collection that seed() fills and most of these tests query. The tests that need an empty start
// or other documents use sibling collections such as date, molte or nuove.
const QString kColl = QStringLiteral("users/utente-test/fatture");

// Reduces a snapshot to its ids in result order, so a comparison checks membership and order at
// once. Field values need a comparison of their own, as in equalsAFreshRun().
QStringList idsStoreQueries(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id();
    return out;
}

// A live result, once settled, is what a fresh run of its query gives:
// the same documents with the same fields, in the same order.
void equalsAFreshRun(StreamRecorder<QuerySnapshot> &rec, const Query &q)
{
    // Settling comes before the fresh run, so that the live result has taken in the last commit by
    // the time the two are compared.
    rec.settle();
    const QuerySnapshot fresh = vt_test::await(q.get());
    // The ids are compared first on purpose: QCOMPARE leaves this function on a mismatch, so the
    // loop below runs only when both results have the same length and at(i) stays in range for the
    // live one.
    QCOMPARE(idsStoreQueries(rec.last()), idsStoreQueries(fresh));
    for (int i = 0; i < fresh.size(); ++i)
        QCOMPARE(rec.last().docs.at(i).data(), fresh.docs.at(i).data());
}

// Turns "a,c,d" into a list of three ids; a doubled or trailing comma adds no entry.
QStringList split(const char *s)
{
    return QString::fromLatin1(s).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Noon in local time. A document stamped this way lies well inside its day, clear of the midnight
// bounds that the year query uses: day(2026, 1, 1) falls after 2026-01-01 00:00 and so belongs to
// 2026.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// The sample collection the filter table runs on.
void seed(StoreFixture &fx)
{
    // The expected lists in queries_data() are worked out by hand from these seven documents, so
    // changing a value here means working those lists out again.
    const QString n = QStringLiteral("n"), s = QStringLiteral("stato"), d = QStringLiteral("data"),
                  p = QStringLiteral("p");
    auto batch = fx.admin().batch();
    // Queues one document in the batch; nothing is stored until the commit at the end, which
    // brings in all seven together.
    const auto put = [&](const char *id, QVariantMap data) {
        batch.set(fx.admin().doc(kColl + QLatin1Char('/') + QLatin1String(id)), data);
    };
    put("a",
        {{n, 1}, {s, QStringLiteral("aperta")}, {d, day(2025, 12, 31)}, {p, QVariantMap{{QStringLiteral("x"), 1}}}});
    // 2.5 lies between the integers around it, so number ranges and orders have to compare ints
    // and doubles on one scale.
    put("b",
        {{n, 2.5}, {s, QStringLiteral("pagata")}, {d, day(2026, 1, 1)}, {p, QVariantMap{{QStringLiteral("x"), 2}}}});
    // c and g share the number 3, which makes a tie that only the document id can break.
    put("c", {{n, 3}, {s, QStringLiteral("aperta")}, {d, day(2026, 6, 30)}});
    // Text in both fields where the others hold a number and a timestamp. It shows that ranges
    // skip values of another type, while orders still give them a place.
    put("d", {{n, QStringLiteral("3")}, {s, QStringLiteral("aperta")}, {d, QStringLiteral("2026-07-01")}});
    // A stored null, as against f below, which has no n at all: the equality on null finds e and
    // not f, and an order on n keeps e and drops f.
    put("e", {{n, QVariant()}, {s, QStringLiteral("pagata")}, {d, day(2027, 1, 1)}});
    put("f", {{s, QStringLiteral("aperta")}, {d, day(2026, 3, 1)}});
    put("g", {{n, 3}, {s, QStringLiteral("pagata")}, {d, day(2026, 12, 31)}});
    vt_test::await(batch.commit());
}

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and a
// _data ending. Rows carry a number rather than a query, because a query needs the store that
// init() makes; the test body turns the number into a query.
class StoreQueriesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row, not once per test, so the writes of one row are not there for the
    // next.
    void init()
    {
        m_fx = std::make_unique<StoreFixture>(QStringLiteral("utente-test"));
        seed(*m_fx);
    }
    // Runs after the test body has returned, when the recorders local to it are already destroyed,
    // so the store goes after its listeners.
    void cleanup() { m_fx.reset(); }

    // The number in each row picks a case in query(), and the list is the answer over the
    // documents of seed(). The three have to be kept in step.
    void queries_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("whole collection by id") << 0 << split("a,b,c,d,e,f,g");
        QTest::newRow("equality on text") << 1 << split("a,c,d,f");
        QTest::newRow("number range skips text and null") << 2 << split("b,c,g");
        QTest::newRow("equality matches int and double alike") << 3 << split("c,g");
        QTest::newRow("equality on null") << 4 << split("e");
        // In 2026 lie g (31 December), c (30 June), f (1 March) and b (1 January). a is a day too
        // early, e is at noon on the first day of 2027, and d holds text.
        QTest::newRow("one year of timestamps, newest first") << 5 << split("g,c,f,b");
        // Null comes first, then the numbers 1, 2.5, 3, 3, then the text "3". c precedes g by id,
        // and f has no n.
        QTest::newRow("order leaves out documents without the field") << 6 << split("e,a,b,c,g,d");
        // The previous order reversed, ties included: the text of d, then g before c, both with 3.
        QTest::newRow("order descending with limit") << 7 << split("d,g,c");
        QTest::newRow("equality then order on another field") << 8 << split("g,b");
        // Open ones first, since "aperta" sorts before "pagata". Within them a, f and c go by date
        // and d comes last, its text ranking above timestamps; then b, g, e by date.
        QTest::newRow("two orders, ties on the second") << 9 << split("a,f,c,d,b,g,e");
        QTest::newRow("nested field") << 10 << split("b");
        QTest::newRow("document id descending with limit") << 11 << split("g,f");
        QTest::newRow("range on one field, order on another") << 12 << split("c,a");
        QTest::newRow("limit past the end") << 13 << split("a,b,c,d,e,f,g");
        QTest::newRow("page after an id") << 14 << split("d,e");
        QTest::newRow("page after an id that is not there") << 15 << split("d,e,f,g");
        QTest::newRow("page after the last id") << 16 << QStringList();
    }
    // Checks each query twice, as a single run and as the first value of a live stream, against
    // the same hand-written list.
    void queries()
    {
        QFETCH(int, which);
        QFETCH(QStringList, expected);
        const Query q = query(which);
        QCOMPARE(idsStoreQueries(vt_test::await(q.get())), expected);
        // The live result starts from the same answer.
        StreamRecorder<QuerySnapshot> rec(q.snapshots());
        QCOMPARE(rec.count(), 0); // first value queued, never inside listen()
        rec.settle();
        QCOMPARE(rec.count(), 1);
        QCOMPARE(idsStoreQueries(rec.last()), expected);
    }

    // These numbers index the array inside badQueries(), not query(), so rows and array entries
    // must stay in the same order.
    void badQueries_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("document path as collection") << 0;
        QTest::newRow("zero limit") << 1;
        QTest::newRow("empty field segment") << 2;
        QTest::newRow("unsupported filter value") << 3;
        QTest::newRow("sentinel as filter value") << 4;
        QTest::newRow("page after an id with a filter") << 5;
        QTest::newRow("page after an id, descending") << 6;
    }
    void badQueries()
    {
        QFETCH(int, which);
        auto &st = m_fx->store();
        // All seven are built for each row although one is used, so building an invalid query must
        // not throw: the refusal has to come when it is run or listened to. The QDate entry is
        // refused while the QDateTime values of day() are accepted elsewhere.
        const Query queries[] = {
            st.collection(kColl + QStringLiteral("/a")),
            st.collection(kColl).limit(0),
            st.collection(kColl).orderBy(QStringLiteral("p..x")),
            st.collection(kColl).whereEqualTo(QStringLiteral("n"), QDate(2026, 1, 1)),
            st.collection(kColl).whereEqualTo(QStringLiteral("n"), FieldValue::serverTimestamp()),
            st.collection(kColl).whereEqualTo(QStringLiteral("n"), 3).startAfterDocumentId(QStringLiteral("a")),
            st.collection(kColl).orderByDocumentId(true).startAfterDocumentId(QStringLiteral("a")),
        };
        QCOMPARE(failureCode(queries[which].get()), QStringLiteral("invalid-argument"));
        StreamRecorder<QuerySnapshot> rec(queries[which].snapshots());
        rec.settle();
        // A refused live query delivers its error once and then ends; it does not stay open
        // waiting for commits.
        QCOMPARE(rec.errors, QStringList{QStringLiteral("invalid-argument")});
        QCOMPARE(rec.done, 1);
    }

    void liveResultsFollowEveryCommit_data()
    {
        QTest::addColumn<int>("which");
        // Covers queries 0 to 13 of query(); the three that page after an id, 14 to 16, are left
        // to queries(). A query to be followed through random writes must lie below this bound,
        // here and in the loop of the test itself.
        for (int i = 0; i < 14; ++i)
            QTest::newRow(qPrintable(QStringLiteral("query %1").arg(i))) << i;
        // Listeners of one collection share the documents their results
        // hold: one dropping or taking a document leaves the others' intact.
        QTest::newRow("every query at once, sharing documents") << -1;
        // The order matters: the narrow listener already holds some of the documents when the one
        // on the whole collection starts.
        QTest::newRow("a narrow result listened before the whole collection") << -2;
    }
    // Random writes; after each commit every live result equals a fresh run.
    void liveResultsFollowEveryCommit()
    {
        QFETCH(int, which);
        QList<Query> queries;
        if (which == -2) {
            const auto coll = m_fx->store().collection(kColl);
            queries = {coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("aperta")), coll};
        } else if (which == -1) {
            for (int i = 0; i < 14; ++i)
                queries.append(query(i));
        } else {
            queries.append(query(which));
        }
        // Held by pointer, so that a recorder keeps its address while the vector grows and its
        // stream is already running.
        std::vector<std::unique_ptr<StreamRecorder<QuerySnapshot>>> recs;
        for (const Query &q : std::as_const(queries))
            recs.push_back(std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots()));
        for (auto &rec : recs)
            rec->settle();
        // A fixed seed for each row, so a failing round comes back on the next run. Negative rows
        // wrap round in unsigned arithmetic: -1 gives 1233 and -2 gives 1232.
        QRandomGenerator rng(1234u + quint32(which));
        // Seven seeded ids and three new ones, so writes create documents as well as change them,
        // and a removal may name one that is not there.
        const QStringList names = split("a,b,c,d,e,f,g,h,i,j");
        const QVariantList states{QStringLiteral("aperta"), QStringLiteral("pagata")};
        for (int round = 0; round < 60; ++round) {
            auto batch = m_fx->admin().batch();
            // One to three writes per commit. The same id can be drawn twice in one batch, and the
            // live result must still agree with what the commit leaves.
            const int writes = 1 + rng.bounded(3);
            for (int w = 0; w < writes; ++w) {
                const auto ref = m_fx->admin().doc(kColl + QLatin1Char('/') + names.at(rng.bounded(int(names.size()))));
                switch (rng.bounded(5)) {
                case 0:
                    batch.remove(ref);
                    break;
                case 1:
                    // Values 0 to 4 fall on both sides of the bounds 2, 3 and 3.5 that the queries
                    // use, so documents move in and out of results. Merging keeps the other
                    // fields.
                    batch.set(ref, {{QStringLiteral("n"), rng.bounded(5)}}, SetOptions::mergeAll());
                    break;
                case 2:
                    batch.set(ref, {{QStringLiteral("stato"), states.at(rng.bounded(2))}}, SetOptions::mergeAll());
                    break;
                case 3:
                    // Years 2025 to 2027 cross both ends of the one-year range, and x from 0 to 2
                    // crosses the "greater than 1" of the nested query.
                    batch.set(ref,
                              {{QStringLiteral("data"), day(2025 + rng.bounded(3), 1 + rng.bounded(12), 1)},
                               {QStringLiteral("p"), QVariantMap{{QStringLiteral("x"), rng.bounded(3)}}}},
                              SetOptions::mergeAll());
                    break;
                default:
                    // No merge here: the map is the whole new document, so an earlier p goes. n
                    // becomes 0, 1.5, 3 or 4.5, and that 3 is a double which must match like the
                    // integer.
                    batch.set(ref, {{QStringLiteral("n"), rng.bounded(4) * 1.5},
                                    {QStringLiteral("stato"), states.at(rng.bounded(2))},
                                    {QStringLiteral("data"), day(2026, 1 + rng.bounded(12), 1)}});
                }
            }
            vt_test::await(batch.commit());
            for (qsizetype k = 0; k < queries.size(); ++k) {
                equalsAFreshRun(*recs.at(size_t(k)), queries.at(k));
                // A failed QCOMPARE in the helper returns from the helper alone, so the test has
                // to look for the failure and stop here; otherwise the remaining rounds would run
                // on and bury the first mismatch.
                if (QTest::currentTestFailed())
                    return;
            }
        }
        for (const auto &rec : recs)
            QVERIFY(rec->errors.isEmpty());
    }

    // Timestamps before 1970 and a millisecond apart order a live result as
    // a fresh run orders it, whether it read them stored or took them from
    // a commit.
    void liveTimestampsOrderAsAFreshRun()
    {
        const auto coll = m_fx->store().collection(QStringLiteral("users/utente-test/date"));
        // -1001, -1000 and -999 straddle a whole second below zero, where rounding toward zero and
        // rounding down differ: -999 / 1000 is 0 in C++, yet that instant lies in second -1. The
        // list is unsorted, so neither arrival nor id order can pass for time order.
        const QList<qint64> instants{-1, 1781234567890, 0, -1000, 1, -999, -2208988800000, -1001, -946771199999, 999};
        // Stores one instant as document "d" plus its index in the list. It hands back the pending
        // write, which each caller awaits, so that each instant is a commit of its own.
        const auto put = [&](qsizetype i, qint64 ms) {
            return m_fx->admin()
                .doc(coll.path() + QStringLiteral("/d%1").arg(i))
                .set({{QStringLiteral("t"), QDateTime::fromMSecsSinceEpoch(ms)}});
        };
        // The first five are stored before anyone listens, so the live results read them; the
        // other five reach them later as commits.
        for (qsizetype i = 0; i < instants.size() / 2; ++i)
            vt_test::await(put(i, instants.at(i)));
        // A plain order, a limited one read from the newest end, and a strict filter that takes -1
        // but not 0.
        const QList<Query> queries{coll.orderBy(QStringLiteral("t")), coll.orderBy(QStringLiteral("t"), true).limit(4),
                                   coll.where(QStringLiteral("t"), FilterOp::Less, QDateTime::fromMSecsSinceEpoch(0))};
        std::vector<std::unique_ptr<StreamRecorder<QuerySnapshot>>> recs;
        for (const Query &q : queries)
            recs.push_back(std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots()));
        const auto check = [&] {
            for (qsizetype k = 0; k < queries.size(); ++k) {
                recs.at(size_t(k))->settle();
                QCOMPARE(idsStoreQueries(recs.at(size_t(k))->last()),
                         idsStoreQueries(vt_test::await(queries.at(k).get())));
            }
        };
        check();
        for (qsizetype i = instants.size() / 2; i < instants.size(); ++i) {
            vt_test::await(put(i, instants.at(i)));
            check();
        }
        // d1 held the latest instant. In the limited result d9, d4, d2 remain and d0 (-1) is
        // pulled in, being later than the new -2; in the filtered result d1 now enters.
        vt_test::await(put(1, -2)); // the latest moves before 1970
        check();
        // d6 holds the smallest instant of the list, so it leads the ascending result.
        QCOMPARE(idsStoreQueries(recs.front()->last()).first(), QStringLiteral("d6"));
    }

    // Listeners of one collection share its documents: one changing in one
    // result and leaving the other, or one listener leaving, keeps each
    // result equal to a fresh run.
    void sharedDocumentChangingForOneListener()
    {
        const auto coll = m_fx->store().collection(kColl);
        const Query all = coll;
        const Query open = coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("aperta"));
        // On the heap, unlike the other recorder, so that it can be destroyed halfway through the
        // test.
        auto allRec = std::make_unique<StreamRecorder<QuerySnapshot>>(all.snapshots());
        StreamRecorder<QuerySnapshot> openRec(open.snapshots());
        const auto a = m_fx->admin().doc(kColl + QStringLiteral("/a"));
        // Leaves the open ones, stays in the whole collection with new data.
        vt_test::await(a.set({{QStringLiteral("stato"), QStringLiteral("pagata")}}, SetOptions::mergeAll()));
        equalsAFreshRun(*allRec, all);
        equalsAFreshRun(openRec, open);
        // Comes back with other data: both hold the same new content.
        vt_test::await(a.set({{QStringLiteral("stato"), QStringLiteral("aperta")}, {QStringLiteral("n"), 9}}));
        equalsAFreshRun(*allRec, all);
        equalsAFreshRun(openRec, open);
        // a has the lowest id and is now open again, so it comes first in both results and the two
        // first() calls name the same document.
        if (!StoreFixture::onPostgres()) // the embedded engine's listeners share it
            QVERIFY(openRec.last().docs.first().content().same(allRec->last().docs.first().content()));
        // The whole collection's listener goes; the other keeps its documents.
        allRec.reset();
        StreamRecorder<QuerySnapshot>::settle();
        vt_test::await(a.set({{QStringLiteral("n"), 10}}, SetOptions::mergeAll()));
        equalsAFreshRun(openRec, open);
        vt_test::await(m_fx->admin().doc(kColl + QStringLiteral("/c")).remove());
        equalsAFreshRun(openRec, open);
        QVERIFY(openRec.errors.isEmpty());
    }

    // A result large enough to be laid out on several threads, listened
    // while another listener holds its documents: the same rows as a fresh
    // run, each document held once for both, and a later change reaches both;
    // either listener leaving keeps what the other holds.
    void aLargeResultTakesTheDocumentsAnotherHolds()
    {
        const auto coll = m_fx->store().collection(QStringLiteral("users/utente-test/molte"));
        // Padded to five digits, so that id order is number order: d00007 comes before d00010.
        const auto ref = [&](int n) {
            return m_fx->admin().doc(coll.path() + QStringLiteral("/d%1").arg(n, 5, 10, QLatin1Char('0')));
        };
        // Twelve commits of 500 make 6000 documents, of which the even half, 3000, carry pari as
        // true.
        for (int b = 0; b < 12; ++b) {
            auto batch = m_fx->admin().batch();
            for (int n = b * 500; n < (b + 1) * 500; ++n)
                batch.set(ref(n), {{QStringLiteral("n"), n}, {QStringLiteral("pari"), n % 2 == 0}});
            vt_test::await(batch.commit());
        }
        const Query all = coll;
        const Query even = coll.whereEqualTo(QStringLiteral("pari"), true).orderBy(QStringLiteral("n"), true);
        vt_test::await(even.get()); // its fields' indexes made first
        StreamRecorder<QuerySnapshot> allRec(all.snapshots());
        // Settled before the second listener starts, so that this one already holds the documents
        // the other will ask for.
        allRec.settle();
        StreamRecorder<QuerySnapshot> evenRec(even.snapshots());
        evenRec.settle();
        // The embedded engine's listeners share them: decoded through one
        // result (as equalsAFreshRun() reads it), they are decoded in the other.
        equalsAFreshRun(allRec, all);
        QCOMPARE(evenRec.last().size(), 3000);
        // Has to run before anything reads evenRec's documents, since equalsAFreshRun(evenRec,
        // even) calls data() on them and would decode them itself.
        if (!StoreFixture::onPostgres()) {
            for (const DocumentSnapshot &d : evenRec.last().docs)
                QVERIFY2(d.holdsDecoded(), qPrintable(d.id()));
        }
        equalsAFreshRun(evenRec, even);
        // A large limited result that a member leaves is read again whole.
        const Query first = coll.orderBy(QStringLiteral("n")).limit(2500);
        StreamRecorder<QuerySnapshot> firstRec(first.snapshots());
        equalsAFreshRun(firstRec, first);
        // 7 was odd and among the 2500 smallest. With 99999 it leaves the limited result, where
        // d02500 takes the free place, and with pari now true it enters the even one at the top.
        vt_test::await(ref(7).set({{QStringLiteral("n"), 99999}, {QStringLiteral("pari"), true}}));
        equalsAFreshRun(allRec, all);
        equalsAFreshRun(evenRec, even);
        equalsAFreshRun(firstRec, first);
        QCOMPARE(firstRec.last().size(), 2500);
        QCOMPARE(evenRec.last().docs.first().id(), QStringLiteral("d00007"));
        QVERIFY(allRec.errors.isEmpty() && evenRec.errors.isEmpty());

        // The large listener leaves while the other still holds half of its
        // documents: those stay, and later changes still reach the other.
        allRec.subscription.cancel();
        StreamRecorder<QuerySnapshot>::settle();
        // 8 also leaves the limited result and, with 100000, passes d00007 at the head of the even
        // one. Removing 10 next takes it out of both.
        vt_test::await(ref(8).set({{QStringLiteral("n"), 100000}, {QStringLiteral("pari"), true}}));
        vt_test::await(ref(10).remove());
        equalsAFreshRun(evenRec, even);
        equalsAFreshRun(firstRec, first);
        // Merged, so pari stays false: 11 leaves the limited result but does not enter the even
        // one, although its number is the highest so far.
        vt_test::await(ref(11).set({{QStringLiteral("n"), 100002}}, SetOptions::mergeAll()));
        equalsAFreshRun(firstRec, first);
        equalsAFreshRun(evenRec, even);
        firstRec.subscription.cancel();
        StreamRecorder<QuerySnapshot>::settle();
        QCOMPARE(evenRec.last().docs.first().id(), QStringLiteral("d00008"));
        // The last listener leaves: a new one reads the collection anew.
        evenRec.subscription.cancel();
        StreamRecorder<QuerySnapshot>::settle();
        // Written while nobody listens to this collection. 100001 beats the 100000 of d00008, so
        // the new listener shows d00012 first only if it reads the stored state rather than what
        // the earlier listeners held.
        vt_test::await(ref(12).set({{QStringLiteral("n"), 100001}, {QStringLiteral("pari"), true}}));
        StreamRecorder<QuerySnapshot> again(even.snapshots());
        equalsAFreshRun(again, even);
        QCOMPARE(again.last().docs.first().id(), QStringLiteral("d00012"));
        QVERIFY(again.errors.isEmpty());
    }

    void oneEmissionPerCommitThatChangesTheResult()
    {
        auto &st = m_fx->store();
        const auto coll = st.collection(kColl);
        StreamRecorder<QuerySnapshot> open(
            coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("aperta")).snapshots());
        // Starts as d, e: the text date of d ranks above the timestamps, and e has the latest of
        // those.
        StreamRecorder<QuerySnapshot> top(coll.orderBy(QStringLiteral("data"), true).limit(2).snapshots());
        StreamRecorder<DocumentSnapshot> docA(coll.doc(QStringLiteral("a")).snapshots());
        // One settle serves all three recorders, which is why the counts of the other two can be
        // read straight after it.
        open.settle();
        QCOMPARE(open.count(), 1);
        QCOMPARE(top.count(), 1);
        QCOMPARE(docA.count(), 1);

        // 500 writes in one batch: one emission.
        auto batch = st.batch();
        for (int i = 0; i < 500; ++i)
            batch.set(coll.doc(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'))),
                      {{QStringLiteral("stato"), QStringLiteral("aperta")}, {QStringLiteral("data"), day(2020, 1, 1)}});
        vt_test::await(batch.commit());
        open.settle();
        QCOMPARE(open.count(), 2);
        // The four open documents of seed() and the 500 new ones.
        QCOMPARE(open.last().size(), 504);
        QCOMPARE(top.count(), 1); // all of them older than the two newest
        QCOMPARE(docA.count(), 1);

        // Writes that change none of the results: none.
        vt_test::await(st.doc(QStringLiteral("users/utente-test/altro/x"))
                           .set({{QStringLiteral("stato"), QStringLiteral("aperta")}}));
        vt_test::await(coll.doc(QStringLiteral("b"))
                           .set({{QStringLiteral("nota"), 1}}, SetOptions::mergeAll())); // pagata, not in top 2
        vt_test::await(
            coll.doc(QStringLiteral("a")).set(m_fx->read(kColl + QStringLiteral("/a")).data())); // same content
        // Its stato is not "aperta", and with no data field it has no place in the order on data.
        vt_test::await(coll.doc(QStringLiteral("nuova")).set({{QStringLiteral("stato"), QStringLiteral("bozza")}}));
        open.settle();
        QCOMPARE(open.count(), 2);
        QCOMPARE(top.count(), 1);
        QCOMPARE(docA.count(), 1);

        // One write that touches all three: one emission each.
        vt_test::await(coll.doc(QStringLiteral("a")).update({{QStringLiteral("data"), day(2030, 1, 1)}}));
        open.settle();
        QCOMPARE(open.count(), 3);
        QCOMPARE(top.count(), 2);
        QCOMPARE(idsStoreQueries(top.last()), split("d,a")); // text ranks above timestamps
        QCOMPARE(docA.count(), 2);
        QCOMPARE(docA.last().get(QStringLiteral("data")).toDateTime(), day(2030, 1, 1));

        // A member leaving a full limited result pulls in the next one.
        vt_test::await(coll.doc(QStringLiteral("a")).remove());
        open.settle();
        QCOMPARE(idsStoreQueries(top.last()), split("d,e"));
        QCOMPARE(top.count(), 3);
        QCOMPARE(docA.count(), 3);
        // Removal reaches a document listener as a further value, a snapshot that does not exist,
        // and not as an error.
        QVERIFY(!docA.last().exists());
    }

    // A collection that does not exist yet: its live results start empty
    // and follow its first documents.
    void liveResultsOfACollectionNotWrittenYet()
    {
        const auto coll = m_fx->store().collection(QStringLiteral("users/utente-test/nuove"));
        StreamRecorder<QuerySnapshot> all(coll.snapshots());
        StreamRecorder<QuerySnapshot> open(
            coll.whereEqualTo(QStringLiteral("stato"), QStringLiteral("aperta")).snapshots());
        all.settle();
        QCOMPARE(all.count(), 1);
        QVERIFY(all.last().isEmpty());
        QCOMPARE(open.count(), 1);
        // b is written before a, yet the whole result lists a first: documents take their place by
        // id, not by arrival.
        vt_test::await(coll.doc(QStringLiteral("b")).set({{QStringLiteral("stato"), QStringLiteral("aperta")}}));
        vt_test::await(coll.doc(QStringLiteral("a")).set({{QStringLiteral("stato"), QStringLiteral("pagata")}}));
        all.settle();
        QCOMPARE(idsStoreQueries(all.last()), split("a,b"));
        QCOMPARE(idsStoreQueries(open.last()), split("b"));
        vt_test::await(coll.doc(QStringLiteral("b")).remove());
        all.settle();
        QCOMPARE(idsStoreQueries(all.last()), split("a"));
        QVERIFY(open.last().isEmpty());
        QVERIFY(all.errors.isEmpty() && open.errors.isEmpty());
    }

    // Each document of a live result leads back to the store, in the first
    // result and in one after a change; a result kept from before the
    // change stays as it was.
    void liveDocumentsLeadBackToTheStore()
    {
        const auto coll = m_fx->store().collection(kColl);
        StreamRecorder<QuerySnapshot> rec(coll.orderByDocumentId().snapshots());
        rec.settle();
        // A copy kept on purpose: later commits must not alter it, which the checks on first and
        // second below rely on.
        const QuerySnapshot first = rec.last();
        QVERIFY(first.size() >= 2);
        vt_test::await(first.docs.at(0).reference().update({{QStringLiteral("n"), 41}}));
        rec.settle();
        const QuerySnapshot second = rec.last();
        QCOMPARE(second.docs.at(0).get(QStringLiteral("n")).toInt(), 41);
        QVERIFY(first.docs.at(0).get(QStringLiteral("n")).toInt() != 41);
        vt_test::await(second.docs.at(0).reference().update({{QStringLiteral("n"), 42}}));
        // The reference comes from the oldest snapshot, which is two changes behind by now, and
        // must still write to the current document.
        vt_test::await(first.docs.at(1).reference().update({{QStringLiteral("n"), 43}}));
        rec.settle();
        QCOMPARE(rec.last().docs.at(0).get(QStringLiteral("n")).toInt(), 42);
        QCOMPARE(rec.last().docs.at(1).get(QStringLiteral("n")).toInt(), 43);
        QCOMPARE(second.docs.at(0).get(QStringLiteral("n")).toInt(), 41);
        QVERIFY(rec.errors.isEmpty());
    }

    void cancelledListenersStop()
    {
        const auto coll = m_fx->store().collection(kColl);
        // Counted against a starting value, so the test does not depend on how many listeners
        // exist already.
        const int before = m_fx->listenerCount();
        auto rec = std::make_unique<StreamRecorder<QuerySnapshot>>(coll.snapshots());
        StreamRecorder<DocumentSnapshot> doc(coll.doc(QStringLiteral("a")).snapshots());
        rec->settle();
        QCOMPARE(m_fx->listenerCount(), before + 2);
        rec->subscription.cancel();
        doc.subscription.cancel();
        // No settle in between: cancelling has to drop both listeners at once, not on a later turn
        // of the event loop.
        QCOMPARE(m_fx->listenerCount(), before);
        // This would change both results, so counts that stay at 1 show that nothing was delivered
        // after the cancel.
        vt_test::await(coll.doc(QStringLiteral("a")).remove());
        rec->settle();
        QCOMPARE(rec->count(), 1);
        QCOMPARE(doc.count(), 1);
        rec.reset(); // a listener whose context died is gone as well
        StreamRecorder<QuerySnapshot>::settle();
        QCOMPARE(m_fx->listenerCount(), before);
    }

    void closingTheStoreEndsLiveStreams()
    {
        StreamRecorder<QuerySnapshot> rec(m_fx->store().collection(kColl).snapshots());
        rec.settle();
        m_fx->close();
        rec.settle();
        QCOMPARE(rec.done, 1);
    }

private:
    // Builds query number which, paired with the rows of queries_data(). Any number without a
    // case, 13 among them, gives the whole collection with a limit of 100, far above the seven
    // seeded documents.
    Query query(int which) const
    {
        const auto coll = m_fx->store().collection(kColl);
        const QString n = QStringLiteral("n"), s = QStringLiteral("stato"), d = QStringLiteral("data");
        switch (which) {
        case 0:
            return coll;
        case 1:
            return coll.whereEqualTo(s, QStringLiteral("aperta"));
        case 2:
            return coll.where(n, FilterOp::GreaterOrEqual, 2).where(n, FilterOp::LessOrEqual, 3);
        case 3:
            return coll.whereEqualTo(n, 3.0);
        case 4:
            return coll.whereEqualTo(n, QVariant());
        case 5:
            // A half-open range, from the first midnight up to but not including the next year's,
            // so no instant of the last day is missed.
            return coll.where(d, FilterOp::GreaterOrEqual, QDateTime(QDate(2026, 1, 1), QTime(0, 0)))
                .where(d, FilterOp::Less, QDateTime(QDate(2027, 1, 1), QTime(0, 0)))
                .orderBy(d, true);
        case 6:
            return coll.orderBy(n);
        case 7:
            return coll.orderBy(n, true).limit(3);
        case 8:
            // The bound is exactly the instant stored in e, so the strict comparison is what keeps
            // e out.
            return coll.whereEqualTo(s, QStringLiteral("pagata"))
                .where(d, FilterOp::Less, day(2027, 1, 1))
                .orderBy(d, true);
        case 9:
            return coll.orderBy(s).orderBy(d);
        case 10:
            return coll.where(QStringLiteral("p.x"), FilterOp::Greater, 1);
        case 11:
            return coll.orderByDocumentId(true).limit(2);
        case 12:
            // The equality is added after the order; the result is the same open documents, by
            // date, as if the filters had come first.
            return coll.where(n, FilterOp::Less, 3.5).orderBy(d, true).whereEqualTo(s, QStringLiteral("aperta"));
        case 14:
            return coll.orderByDocumentId().startAfterDocumentId(QStringLiteral("c")).limit(2);
        case 15:
            // "cz" names no document. Paging goes by where the id would sort, between c and d, so
            // a page can go on after its last document has been removed.
            return coll.startAfterDocumentId(QStringLiteral("cz"));
        case 16:
            return coll.startAfterDocumentId(QStringLiteral("g")).limit(5);
        default:
            return coll.limit(100);
        }
    }

    // Made anew by init() for each row, so references and queries taken from it must not outlive
    // the test body.
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreQueriesTest)
#include "tst_store_queries.moc"
