// Field indexes and the way a query walks them: the app's indexes exist
// before its first query (made with the collection, or by a worker right
// after open for data of an older store), and an equality filter ordered on
// another field with a limit walks the ordering index instead of sorting
// every match.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/document_store.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

// Both paths use the same "utente-test" that init() hands to StoreFixture, so a change to one has
// to be made in the other.
const QString kClienti = QStringLiteral("users/utente-test/clienti_anagrafica");
const QString kFatture = QStringLiteral("users/utente-test/fatture");

// Keeps the snapshot's own order, so comparing two of these lists checks the ordering as well as
// which documents matched.
QStringList idsStoreIndexes(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id();
    return out;
}

// Takes its list by value and sorts the copy. Field names are compared through it so that the
// order in which the engine lists them does not matter.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// Runs SQL on the closed data file, as an older version would have left it.
void alterDataFile(const QString &file, const QStringList &statements)
{
    // A named connection leaves Qt's default one alone. The name is the same on each call, which
    // is why the connection is removed at the end.
    const QString name = QStringLiteral("older-store");
    {
        // The inner block ends the life of the handle and of the temporary queries before
        // removeDatabase() runs; Qt warns that the connection is still in use if any of them
        // outlives it.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        for (const QString &sql : statements)
            QVERIFY2(QSqlQuery(db).exec(sql), qPrintable(sql));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// 400 invoices: three in four "emessa", a few "rara", one date each.
void seedInvoices(StoreFixture &fx)
{
    auto batch = fx.admin().batch();
    for (int i = 0; i < 400; ++i) {
        // Gives 5 "rara" (i = 7, 87, 167, 247, 327), 100 "pagata" and 295 "emessa". The rows of
        // the ordering test depend on these proportions.
        const QString stato = i % 80 == 7  ? QStringLiteral("rara")
                              : i % 4 == 0 ? QStringLiteral("pagata")
                                           : QStringLiteral("emessa");
        // 7919 shares no factor with 400, so the remainders run through 0 to 399 once each: every
        // invoice gets its own hour, in an order unrelated to its id. For i = 1 the remainder is
        // 319, which is 14 January at 16:00.
        const QDateTime data = QDateTime(QDate(2025, 1, 1), QTime(9, 0)).addSecs(qint64((i * 7919) % 400) * 3600);
        // Ids are padded to three digits so that they sort as text in the order of their numbers,
        // f007 before f010.
        batch.set(fx.admin().doc(kFatture + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'))),
                  {{QStringLiteral("stato"), stato}, {QStringLiteral("data"), data}});
    }
    vt_test::await(batch.commit());
}

// The expected answer, worked out in memory from every document.
QStringList expected(StoreFixture &fx, const QString &stato, bool descending, int limit, const QDateTime &from)
{
    QList<DocumentSnapshot> all = vt_test::await(fx.admin().collection(kFatture).get()).docs;
    // An invalid `from` means no lower bound; a valid one is inclusive, matching the
    // GreaterOrEqual filter of the query under test.
    all.removeIf([&](const DocumentSnapshot &d) {
        return d.get(QStringLiteral("stato")).toString() != stato ||
               (from.isValid() && d.get(QStringLiteral("data")).toDateTime() < from);
    });
    std::sort(all.begin(), all.end(), [descending](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        const QDateTime x = a.get(QStringLiteral("data")).toDateTime(), y = b.get(QStringLiteral("data")).toDateTime();
        // Equal dates fall back to the id, in the same direction as the date. The seeded dates are
        // all distinct, so this only matters if seedInvoices() changes.
        if (x != y)
            return descending ? x > y : x < y;
        return descending ? a.id() > b.id() : a.id() < b.id();
    });
    QStringList out;
    // mid() returns what there is when fewer than `limit` remain: "rara" with a limit of 10 gives
    // 5 ids.
    for (const auto &d : all.mid(0, limit))
        out << d.id();
    return out;
}

} // namespace

class StoreIndexesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, so every row starts with a new
    // fixture and seeds its own documents.
    void init() { m_fx = std::make_unique<StoreFixture>(QStringLiteral("utente-test")); }
    void cleanup()
    {
        // The hold is static, not part of the fixture. A check that fails between hold and release
        // returns early, and without this line the workers would stay held for the next test.
        LocalStoreEngine::holdIndexWorkers(false);
        m_fx.reset();
    }

    void appIndexesComeWithTheCollection()
    {
        VT_EMBEDDED_ONLY(
            "the shared engine's expression indexes are made by its migrations, compared in test_pg_store");
        QVERIFY(m_fx->engine().indexedFields(kClienti).isEmpty());
        m_fx->put(kClienti + QStringLiteral("/c1"), {{QStringLiteral("denominazione"), QStringLiteral("Rossi srl")},
                                                     {QStringLiteral("piva"), QStringLiteral("01234567890")}});
        // codiceFiscale is expected although c1 has no such field: the set belongs to the
        // collection, not to what its first document holds.
        QCOMPARE(
            sorted(m_fx->engine().indexedFields(kClienti)),
            (QStringList{QStringLiteral("codiceFiscale"), QStringLiteral("denominazione"), QStringLiteral("piva")}));
        // A collection the app does not query gets none until a query asks.
        m_fx->put(QStringLiteral("users/utente-test/altro/x"), {{QStringLiteral("n"), 1}});
        QVERIFY(m_fx->engine().indexedFields(QStringLiteral("users/utente-test/altro")).isEmpty());
        vt_test::await(
            m_fx->store().collection(QStringLiteral("users/utente-test/altro")).orderBy(QStringLiteral("n")).get());
        QCOMPARE(m_fx->engine().indexedFields(QStringLiteral("users/utente-test/altro")),
                 QStringList{QStringLiteral("n")});
    }

    void appIndexesMissingFromAnOlderStoreAreMadeAfterOpen_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("a one-shot query first") << "get";
        QTest::newRow("a live query first") << "live";
        QTest::newRow("a document written before they are made") << "write";
    }
    void appIndexesMissingFromAnOlderStoreAreMadeAfterOpen()
    {
        VT_EMBEDDED_ONLY("alters the SQLite data file");
        QFETCH(QString, first);
        for (int i = 0; i < 30; ++i)
            m_fx->put(kClienti + QStringLiteral("/c%1").arg(i),
                      {{QStringLiteral("denominazione"), QStringLiteral("Cliente %1").arg(i)},
                       {QStringLiteral("piva"), QStringLiteral("IT%1").arg(i % 3)}});
        // The path is taken while the engine is still open; the file itself is altered only after
        // close().
        const QString file = m_fx->engine().dataFile();
        m_fx->close();
        alterDataFile(file, {QStringLiteral("DELETE FROM fidx"), QStringLiteral("DELETE FROM fields")});
        // Not made by the open itself: a worker makes them once it returns.
        LocalStoreEngine::holdIndexWorkers(true);
        // With the workers held across the reopen, the check that no field is indexed yet cannot
        // lose a race against a fast worker.
        m_fx->reopen();
        QVERIFY(m_fx->engine().indexedFields(kClienti).isEmpty());
        QString firstByName = QStringLiteral("c0");
        if (first == QLatin1String("write")) {
            // Replaces c0 while no index exists. "Zeta" sorts after every "Cliente ...", so
            // "Cliente 1" comes first, and the total stays at 30.
            m_fx->put(kClienti + QStringLiteral("/c0"), {{QStringLiteral("denominazione"), QStringLiteral("Zeta")},
                                                         {QStringLiteral("piva"), QStringLiteral("IT1")}});
            firstByName = QStringLiteral("c1");
        }
        LocalStoreEngine::holdIndexWorkers(false);
        const Query byNameQuery = m_fx->store().collection(kClienti).orderBy(QStringLiteral("denominazione"));
        QuerySnapshot byName;
        if (first == QLatin1String("live")) {
            // The recorder lives only in this block, so its last snapshot is copied out to byName.
            StreamRecorder<QuerySnapshot> live(byNameQuery.snapshots());
            QTRY_COMPARE(live.count(), 1);
            byName = live.last();
        } else {
            byName = vt_test::await(byNameQuery.get());
        }
        QCOMPARE(byName.size(), 30);
        QCOMPARE(byName.docs.first().id(), firstByName);
        // Polled, because the query above needed only denominazione; the other two fields may be
        // finished later.
        QTRY_COMPARE(
            sorted(m_fx->engine().indexedFields(kClienti)),
            (QStringList{QStringLiteral("codiceFiscale"), QStringLiteral("denominazione"), QStringLiteral("piva")}));
        // Made from every document, as they are now: the queries answer in full.
        const int conIT1 = first == QLatin1String("write") ? 11 : 10;
        // i % 3 == 1 holds for 10 of the 30 clients (1, 4, ... 28). In the "write" row c0 moves
        // from IT0 to IT1, making 11; an index built from the old values would miss it.
        QCOMPARE(
            vt_test::await(
                m_fx->store().collection(kClienti).whereEqualTo(QStringLiteral("piva"), QStringLiteral("IT1")).get())
                .size(),
            conIT1);
        QCOMPARE(vt_test::await(byNameQuery.get()).docs.first().id(), firstByName);
    }

    void equalityOrderedOnAnotherFieldWalksTheOrderingIndex_data()
    {
        QTest::addColumn<QString>("stato");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("fromMarch"); // a range on the ordering field too
        QTest::addColumn<bool>("walks");
        QTest::newRow("most documents match, newest first") << "emessa" << true << 10 << false << true;
        QTest::newRow("most documents match, oldest first") << "emessa" << false << 25 << false << true;
        QTest::newRow("many match, within a range of the ordering field") << "pagata" << true << 10 << true << true;
        // With `walks` false a row checks the results only, not how the engine reached them.
        QTest::newRow("few match: their sort is cheaper") << "rara" << true << 10 << false << false;
        QTest::newRow("none match") << "nessuna" << true << 10 << false << false;
    }
    void equalityOrderedOnAnotherFieldWalksTheOrderingIndex()
    {
        QFETCH(QString, stato);
        QFETCH(bool, descending);
        QFETCH(int, limit);
        QFETCH(bool, fromMarch);
        QFETCH(bool, walks);
        seedInvoices(*m_fx);
        // The bound lies 207 hours after the earliest date. It keeps 193 invoices, 48 of them
        // "pagata", still well above the limit of 10.
        const QDateTime from = fromMarch ? QDateTime(QDate(2025, 1, 10), QTime(0, 0)) : QDateTime();
        Query q = m_fx->store().collection(kFatture).whereEqualTo(QStringLiteral("stato"), stato);
        if (from.isValid())
            q = q.where(QStringLiteral("data"), FilterOp::GreaterOrEqual, from);
        q = q.orderBy(QStringLiteral("data"), descending).limit(limit);
        const QStringList want = expected(*m_fx, stato, descending, limit, from);
        vt_test::await(q.get()); // the first query makes the indexes
        QCOMPARE(idsStoreIndexes(vt_test::await(q.get())), want);
        // Reads the cost of the second get(), so it has to stay ahead of the live query below. Not
        // sorted means the order came from walking the index on "data".
        if (walks && !StoreFixture::onPostgres()) // the server's plans are checked by test_pg_store
            QVERIFY(!m_fx->engine().lastQueryCost().sorted);
        // The live result agrees.
        StreamRecorder<QuerySnapshot> live(q.snapshots());
        live.settle();
        QCOMPARE(idsStoreIndexes(live.last()), want);
    }

private:
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreIndexesTest)
#include "tst_store_indexes.moc"
