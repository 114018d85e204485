// A field no index covers yet: its index is made by a worker while the query
// waits without holding the calling thread, documents committed meanwhile
// end up indexed as they are now, and queries, live queries included,
// answer in full.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/document_store.h"

#include <QTest>

namespace {

const QString kProve = QStringLiteral("users/utente-test/prove");
constexpr int kProveDocs = 600;

QStringList idsIndexWorker(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id();
    return out;
}

QString proveId(int i)
{
    return QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
}

// Every document holds "n" (a few share a value) but one in ten, which has none.
void seedProve(StoreFixture &fx)
{
    auto batch = fx.admin().batch();
    for (int i = 0; i < kProveDocs; ++i) {
        QVariantMap data{{QStringLiteral("etichetta"), QStringLiteral("voce %1").arg(i)}};
        if (i % 10 != 3)
            data.insert(QStringLiteral("n"), qint64((i * 37) % 500));
        batch.set(fx.admin().doc(kProve + QLatin1Char('/') + proveId(i)), data);
    }
    vt_test::await(batch.commit());
}

// The answer worked out in memory: documents holding "n", by n then id,
// newest first, the first `limit`.
QStringList expectedByN(StoreFixture &fx, int limit)
{
    QList<DocumentSnapshot> all = vt_test::await(fx.admin().collection(kProve).get()).docs;
    all.removeIf([](const DocumentSnapshot &d) { return !d.contains(QStringLiteral("n")); });
    std::sort(all.begin(), all.end(), [](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        const qint64 x = a.get(QStringLiteral("n")).toLongLong(), y = b.get(QStringLiteral("n")).toLongLong();
        return x != y ? x > y : a.id() > b.id();
    });
    QStringList out;
    for (const auto &d : all.mid(0, limit))
        out << d.id();
    return out;
}

} // namespace

class StoreIndexWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        VT_EMBEDDED_ONLY("gli indici costruiti da un lavoratore sono del motore locale");
        m_fx = std::make_unique<StoreFixture>(QStringLiteral("utente-test"));
    }
    void cleanup()
    {
        LocalStoreEngine::holdIndexWorkers(false);
        m_fx.reset();
    }

    void firstQueryOnANewFieldWaitsForAWorker_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("limit");
        QTest::newRow("nothing written meanwhile") << "" << 50;
        QTest::newRow("a document's value changes meanwhile") << "change" << 50;
        QTest::newRow("a document is added meanwhile") << "add" << 50;
        QTest::newRow("a document is removed meanwhile") << "remove" << 50;
        QTest::newRow("a document loses the field meanwhile") << "drop-field" << 50;
        QTest::newRow("many written meanwhile, whole result") << "many" << -1;
    }
    void firstQueryOnANewFieldWaitsForAWorker()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, limit);
        seedProve(*m_fx);
        Query q = m_fx->store().collection(kProve).orderBy(QStringLiteral("n"), true);
        if (limit > 0)
            q = q.limit(limit);
        QVERIFY(!m_fx->engine().indexedFields(kProve).contains(QStringLiteral("n")));

        // The worker stops once it has read the documents: what is written
        // then is missing from what it read.
        LocalStoreEngine::holdIndexWorkers(true);
        auto pending = q.get();
        // Returned without the index: a worker is making it.
        QVERIFY(!pending.isReady());
        QVERIFY(!m_fx->engine().indexedFields(kProve).contains(QStringLiteral("n")));
        QTRY_COMPARE(LocalStoreEngine::heldIndexWorkers(), 1);

        // Commits go through meanwhile, here and now (this engine's commits
        // finish without waiting on the event loop).
        auto write = [this](const QString &id, const QVariantMap &data) {
            auto t = m_fx->admin().doc(kProve + QLatin1Char('/') + id).set(data);
            QVERIFY(t.isReady());
        };
        if (meanwhile == QLatin1String("change")) {
            write(proveId(0), {{QStringLiteral("n"), qint64(100000)}});
        } else if (meanwhile == QLatin1String("add")) {
            write(QStringLiteral("nuovo"), {{QStringLiteral("n"), qint64(99999)}});
        } else if (meanwhile == QLatin1String("remove")) {
            const QString top = expectedByN(*m_fx, 1).first();
            auto t = m_fx->admin().doc(kProve + QLatin1Char('/') + top).remove();
            QVERIFY(t.isReady());
        } else if (meanwhile == QLatin1String("drop-field")) {
            write(expectedByN(*m_fx, 1).first(), {{QStringLiteral("etichetta"), QStringLiteral("senza n")}});
        } else if (meanwhile == QLatin1String("many")) {
            for (int i = 0; i < kProveDocs; i += 7)
                write(proveId(i), {{QStringLiteral("n"), qint64(1000 + i)}});
        }

        LocalStoreEngine::holdIndexWorkers(false);
        const QuerySnapshot first = vt_test::await(std::move(pending));
        const QStringList want = expectedByN(*m_fx, limit > 0 ? limit : kProveDocs + 1);
        QCOMPARE(idsIndexWorker(first), want);
        QVERIFY(m_fx->engine().indexedFields(kProve).contains(QStringLiteral("n")));
        // Through the index now, and kept by the writes that follow.
        QCOMPARE(idsIndexWorker(vt_test::await(q.get())), want);
        vt_test::await(
            m_fx->admin().doc(kProve + QLatin1Char('/') + proveId(1)).set({{QStringLiteral("n"), qint64(500000)}}));
        QCOMPARE(idsIndexWorker(vt_test::await(q.get())), expectedByN(*m_fx, limit > 0 ? limit : kProveDocs + 1));
        // The same after a restart: what the worker wrote is the index.
        m_fx->reopen();
        QCOMPARE(idsIndexWorker(vt_test::await(
                     m_fx->store().collection(kProve).orderBy(QStringLiteral("n"), true).limit(limit).get())),
                 expectedByN(*m_fx, limit > 0 ? limit : kProveDocs + 1));
    }

    void liveQueryOnANewFieldStartsOnceIndexed()
    {
        seedProve(*m_fx);
        const Query q = m_fx->store().collection(kProve).orderBy(QStringLiteral("n"), true).limit(20);
        StreamRecorder<QuerySnapshot> live(q.snapshots());
        // A second one while the first waits: one build serves both.
        StreamRecorder<QuerySnapshot> other(
            m_fx->store().collection(kProve).where(QStringLiteral("n"), FilterOp::Less, 10).snapshots());
        // Its first value comes once the worker is done.
        QTRY_COMPARE(live.count(), 1);
        QTRY_COMPARE(other.count(), 1);
        QVERIFY(live.errors.isEmpty());
        QCOMPARE(idsIndexWorker(live.last()), expectedByN(*m_fx, 20));
        for (const auto &d : other.last().docs)
            QVERIFY(d.get(QStringLiteral("n")).toLongLong() < 10);
        vt_test::await(
            m_fx->admin().doc(kProve + QStringLiteral("/nuovo")).set({{QStringLiteral("n"), qint64(777777)}}));
        live.settle();
        QCOMPARE(live.count(), 2);
        QCOMPARE(live.last().docs.first().id(), QStringLiteral("nuovo"));
    }

    void closingWhileAWorkerBuildsLosesNothing()
    {
        seedProve(*m_fx);
        const Query q = m_fx->store().collection(kProve).orderBy(QStringLiteral("n"), true).limit(30);
        LocalStoreEngine::holdIndexWorkers(true);
        auto pending = q.get();
        StreamRecorder<QuerySnapshot> live(q.snapshots());
        QTRY_COMPARE(LocalStoreEngine::heldIndexWorkers(), 1);
        m_fx->close(); // stops the held worker
        LocalStoreEngine::holdIndexWorkers(false);
        QCOMPARE(failureCode(std::move(pending)), QStringLiteral("unavailable"));
        QTRY_COMPARE(live.done, 1);
        QCOMPARE(live.count(), 0);
        // Whatever the worker had written is not taken for an index; the
        // next first query makes it again, whole.
        m_fx->reopen();
        QVERIFY(!m_fx->engine().indexedFields(kProve).contains(QStringLiteral("n")));
        QCOMPARE(idsIndexWorker(vt_test::await(
                     m_fx->store().collection(kProve).orderBy(QStringLiteral("n"), true).limit(30).get())),
                 expectedByN(*m_fx, 30));
    }

private:
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreIndexWorkerTest)
#include "tst_store_index_worker.moc"
