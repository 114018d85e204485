// Queries of many rows read off the calling thread: the event loop turns
// while they read, a read begun after a commit sees it, a live query's first
// value misses no commit made while its rows were read, and closing the
// store while a read runs ends it cleanly.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/document_store.h"
#include "store/sqlite_db.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kLetture = QStringLiteral("users/utente-test/letture");
// Past the rows read on the calling thread.
constexpr int kLettureDocs = LocalStoreEngine::kInlineReadRows + 100;

QString letturaId(int i)
{
    return QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'));
}

// What the store holds: id -> n.
using LettureModel = QMap<QString, qint64>;

LettureModel seedLetture(StoreFixture &fx)
{
    LettureModel model;
    auto batch = fx.admin().batch();
    for (int i = 0; i < kLettureDocs; ++i) {
        const qint64 n = (i * 37) % 101;
        batch.set(fx.admin().doc(kLetture + QLatin1Char('/') + letturaId(i)), {{QStringLiteral("n"), n}});
        model.insert(letturaId(i), n);
    }
    vt_test::await(batch.commit());
    return model;
}

// "id=n" in result order.
QStringList rowsLetture(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &d : s.docs)
        out << d.id() + QLatin1Char('=') + QString::number(d.get(QStringLiteral("n")).toLongLong());
    return out;
}

// The same worked out from the model: by id, or by n then id.
QStringList expectedLetture(const LettureModel &model, bool byN)
{
    QList<std::pair<QString, qint64>> all;
    for (auto it = model.cbegin(); it != model.cend(); ++it)
        all.append({it.key(), it.value()});
    if (byN) {
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    }
    QStringList out;
    for (const auto &[id, n] : all)
        out << id + QLatin1Char('=') + QString::number(n);
    return out;
}

// The pages of files this process has mapped and holds in memory, in MB.
double mappedFilesMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("RssFile:"))
            return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Row n's bytes: 1,000, its number spelt over and over.
QByteArray mappedRow(int n)
{
    return QByteArray::number(n).append(' ').repeated(200).left(1000);
}

Query queryLetture(DocumentStore &store, bool byN)
{
    Query q = store.collection(kLetture);
    return byN ? q.orderBy(QStringLiteral("n")) : q;
}

// Applies one kind of write to the store and the model, synchronously.
void writeLetture(StoreFixture &fx, LettureModel &model, const QString &kind)
{
    auto doc = [&fx](const QString &id) { return fx.admin().doc(kLetture + QLatin1Char('/') + id); };
    if (kind == QLatin1String("add")) {
        fx.put(kLetture + QStringLiteral("/nuovo"), {{QStringLiteral("n"), qint64(-1)}});
        model.insert(QStringLiteral("nuovo"), -1);
    } else if (kind == QLatin1String("change")) {
        fx.put(kLetture + QLatin1Char('/') + letturaId(5), {{QStringLiteral("n"), qint64(100000)}});
        model.insert(letturaId(5), 100000);
    } else if (kind == QLatin1String("remove")) {
        fx.remove(kLetture + QLatin1Char('/') + letturaId(10));
        model.remove(letturaId(10));
    } else if (kind == QLatin1String("elsewhere")) {
        fx.put(QStringLiteral("altrove/uno"), {{QStringLiteral("n"), qint64(1)}});
    } else if (kind == QLatin1String("batch")) {
        auto batch = fx.admin().batch();
        for (int i = 0; i < kLettureDocs; i += 3) {
            batch.set(doc(letturaId(i)), {{QStringLiteral("n"), qint64(5000 + i)}});
            model.insert(letturaId(i), 5000 + i);
        }
        vt_test::await(batch.commit());
    }
}

} // namespace

class StoreReadsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<StoreFixture>(QStringLiteral("utente-test")); }
    void cleanup()
    {
        LocalStoreEngine::holdReads(false);
        LocalStoreEngine::setSideBySideReadRows(LocalStoreEngine::kSideBySideReadRows);
        m_fx.reset();
    }

    void aReadSeesTheCommitsBeforeIt_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("byN");
        QTest::newRow("a document added, read in id order") << "add" << false;
        QTest::newRow("a document added, read through a field index") << "add" << true;
        QTest::newRow("a document changed, read through a field index") << "change" << true;
        QTest::newRow("a document removed, read in id order") << "remove" << false;
        QTest::newRow("a batch of many, read through a field index") << "batch" << true;
    }
    void aReadSeesTheCommitsBeforeIt()
    {
        QFETCH(QString, write);
        QFETCH(bool, byN);
        LettureModel model = seedLetture(*m_fx);
        const Query q = queryLetture(m_fx->store(), byN);
        vt_test::await(q.get()); // the field's index, made by the first query
        // One read on its way while the commit lands; the next one begins after it.
        auto before = q.get();
        writeLetture(*m_fx, model, write);
        const bool embedded = !StoreFixture::onPostgres();
        LocalStoreEngine::holdReads(embedded); // its rows wait on the reader thread
        auto after = q.get();
        if (embedded)
            QVERIFY(!after.isReady());
        LocalStoreEngine::holdReads(false);
        QCOMPARE(rowsLetture(vt_test::await(std::move(after))), expectedLetture(model, byN));
        vt_test::await(std::move(before));
    }

    // The reader thread maps the data file: pages the log's copy rewrote,
    // and pages the file grew by, are read as they are now.
    void aReadAfterTheLogIsCopiedSeesTheFile_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("byN");
        QTest::newRow("a batch of many changed, read through a field index") << "batch" << true;
        QTest::newRow("a document removed, read in id order") << "remove" << false;
        QTest::newRow("many added, the file grows") << "grow" << false;
    }
    void aReadAfterTheLogIsCopiedSeesTheFile()
    {
        VT_EMBEDDED_ONLY("copies the embedded engine's log into its data file");
        QFETCH(QString, write);
        QFETCH(bool, byN);
        LettureModel model = seedLetture(*m_fx);
        const Query q = queryLetture(m_fx->store(), byN);
        m_fx->engine().eraseTracesNow({});
        QCOMPARE(rowsLetture(vt_test::await(q.get())), expectedLetture(model, byN));
        if (write == QLatin1String("grow")) {
            auto batch = m_fx->admin().batch();
            const QString filler(4000, QLatin1Char('x')); // a page's worth each
            for (int i = kLettureDocs; i < 3 * kLettureDocs; ++i) {
                batch.set(m_fx->admin().doc(kLetture + QLatin1Char('/') + letturaId(i)),
                          {{QStringLiteral("n"), qint64(i)}, {QStringLiteral("testo"), filler}});
                model.insert(letturaId(i), i);
            }
            vt_test::await(batch.commit());
        } else {
            writeLetture(*m_fx, model, write);
        }
        m_fx->engine().eraseTracesNow({});
        QCOMPARE(rowsLetture(vt_test::await(q.get())), expectedLetture(model, byN));
    }

    void aLiveQuerysFirstValueMissesNoCommit_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing written while its rows are read") << "";
        QTest::newRow("a document added while its rows are read") << "add";
        QTest::newRow("a document removed while its rows are read") << "remove";
        QTest::newRow("a document changed while its rows are read") << "change";
        QTest::newRow("another collection written while its rows are read") << "elsewhere";
    }
    void aLiveQuerysFirstValueMissesNoCommit()
    {
        VT_EMBEDDED_ONLY("holds the embedded engine's reader thread");
        QFETCH(QString, meanwhile);
        LettureModel model = seedLetture(*m_fx);
        const Query q = queryLetture(m_fx->store(), true);
        // The index, then the collection counted on the reader thread after
        // the first read: the held job below is the live query's own read.
        vt_test::await(q.get());
        vt_test::await(q.get());

        // Its rows are read, then held before they reach the listener.
        LocalStoreEngine::holdReads(true);
        StreamRecorder<QuerySnapshot> live(q.snapshots());
        QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
        writeLetture(*m_fx, model, meanwhile);
        LocalStoreEngine::holdReads(false);

        QTRY_COMPARE(live.count(), 1);
        QCOMPARE(rowsLetture(live.last()), expectedLetture(model, true));
        // Later changes follow, one value each, in order.
        writeLetture(*m_fx, model, QStringLiteral("batch"));
        live.settle();
        QCOMPARE(live.count(), 2);
        QCOMPARE(rowsLetture(live.last()), expectedLetture(model, true));
        m_fx->put(kLetture + QStringLiteral("/ultimo"), {{QStringLiteral("n"), qint64(-50)}});
        model.insert(QStringLiteral("ultimo"), -50);
        live.settle();
        QCOMPARE(live.count(), 3);
        QCOMPARE(rowsLetture(live.last()), expectedLetture(model, true));
        QVERIFY(live.errors.isEmpty());
    }

    // The listener reads what it needs; the filter and the ordering keys
    // the live result worked out leave its documents undecoded.
    void aLiveResultKeepsItsDocumentsInStoredForm_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("in id order") << "id";
        QTest::newRow("ordered by a field") << "ordered";
        QTest::newRow("filtered on a field") << "filtered";
        QTest::newRow("limited, refilled after a removal") << "limited";
    }
    void aLiveResultKeepsItsDocumentsInStoredForm()
    {
        VT_EMBEDDED_ONLY("the embedded engine hands its rows in stored form");
        QFETCH(QString, shape);
        LettureModel model = seedLetture(*m_fx);
        Query q = queryLetture(m_fx->store(), shape != QLatin1String("id"));
        if (shape == QLatin1String("filtered")) {
            q = q.where(QStringLiteral("n"), FilterOp::GreaterOrEqual, qint64(50));
            for (auto it = model.begin(); it != model.end();)
                it = it.value() < 50 ? model.erase(it) : std::next(it);
        }
        if (shape == QLatin1String("limited"))
            q = q.limit(30);
        vt_test::await(q.get()); // the field's index, made by the first query

        StreamRecorder<QuerySnapshot> live(q.snapshots());
        QTRY_COMPARE(live.count(), 1);
        if (shape == QLatin1String("limited")) {
            // The first member goes: the result is read again to refill it.
            const QString first = live.last().docs.first().id();
            m_fx->remove(kLetture + QLatin1Char('/') + first);
            model.remove(first);
            QTRY_COMPARE(live.count(), 2);
        }
        const QuerySnapshot result = live.last();
        for (const DocumentSnapshot &d : result.docs)
            QVERIFY2(!d.holdsDecoded(), qPrintable(d.id()));
        QStringList expected = expectedLetture(model, shape != QLatin1String("id"));
        if (shape == QLatin1String("limited"))
            expected = expected.mid(0, 30);
        QCOMPARE(rowsLetture(result), expected);
    }

    void theEventLoopTurnsWhileABigQueryReads_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("a one-shot query") << false;
        QTest::newRow("a live query's first value") << true;
    }
    void theEventLoopTurnsWhileABigQueryReads()
    {
        VT_EMBEDDED_ONLY("holds the embedded engine's reader thread");
        QFETCH(bool, live);
        const LettureModel model = seedLetture(*m_fx);
        const Query q = queryLetture(m_fx->store(), false);

        LocalStoreEngine::holdReads(true);
        bool fired = false;
        QObject context;
        QTimer::singleShot(0, &context, [&fired] { fired = true; });
        std::optional<QCoro::Task<QuerySnapshot>> pending;
        std::unique_ptr<StreamRecorder<QuerySnapshot>> recorder;
        if (live)
            recorder = std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots());
        else
            pending.emplace(q.get());
        QTRY_VERIFY(fired);
        QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
        // Not answered yet: the rows wait on the reader thread.
        if (live)
            QCOMPARE(recorder->count(), 0);
        else
            QVERIFY(!pending->isReady());
        LocalStoreEngine::holdReads(false);

        if (live) {
            QTRY_COMPARE(recorder->count(), 1);
            QCOMPARE(rowsLetture(recorder->last()), expectedLetture(model, false));
        } else {
            QCOMPARE(rowsLetture(vt_test::await(std::move(*pending))), expectedLetture(model, false));
        }
    }

    void closingWhileABigQueryReadsEndsIt_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("read");
        QTest::newRow("a one-shot query, closed as it reads") << false << false;
        QTest::newRow("a one-shot query, closed once read, before its answer") << false << true;
        QTest::newRow("a live query, closed as it reads") << true << false;
        QTest::newRow("a live query, closed once read, before its first value") << true << true;
    }
    void closingWhileABigQueryReadsEndsIt()
    {
        VT_EMBEDDED_ONLY("closes the embedded engine under its reader thread");
        QFETCH(bool, live);
        QFETCH(bool, read);
        const LettureModel model = seedLetture(*m_fx);
        const Query q = queryLetture(m_fx->store(), false);
        const int checks = LocalStoreEngine::integrityChecksRun();

        LocalStoreEngine::holdReads(read);
        std::optional<QCoro::Task<QuerySnapshot>> pending;
        std::unique_ptr<StreamRecorder<QuerySnapshot>> recorder;
        if (live)
            recorder = std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots());
        else
            pending.emplace(q.get());
        if (read)
            QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
        m_fx->close();
        LocalStoreEngine::holdReads(false);

        // Ended with "unavailable", or with the answer when it was in before
        // the close.
        if (live) {
            QTRY_COMPARE(recorder->done, 1);
            QVERIFY(recorder->count() <= (read ? 0 : 1));
            if (recorder->count())
                QCOMPARE(rowsLetture(recorder->last()), expectedLetture(model, false));
            QVERIFY(recorder->errors.isEmpty() || recorder->errors == QStringList{QStringLiteral("unavailable")});
        } else {
            std::optional<QuerySnapshot> answer;
            QString code;
            try {
                answer = vt_test::await(std::move(*pending));
            } catch (const PlatformException &e) {
                code = e.code();
            }
            if (answer)
                QVERIFY(!read);
            if (answer)
                QCOMPARE(rowsLetture(*answer), expectedLetture(model, false));
            else
                QCOMPARE(code, QStringLiteral("unavailable"));
        }
        // A clean close: the reader let go of the file before the engine did.
        m_fx->reopen();
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), checks);
        QCOMPARE(rowsLetture(vt_test::await(queryLetture(m_fx->store(), false).get())), expectedLetture(model, false));
    }

    // A read that can only return a few rows has a reader of its own: it
    // answers, and sees the commits before it, while a large read is held;
    // one that may return many waits its turn on the large reader.
    void aSmallReadDoesNotWaitBehindALargeOne_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("small");
        QTest::newRow("an equality few documents hold") << "few" << false << true;
        QTest::newRow("an equality few documents hold, live") << "few" << true << true;
        QTest::newRow("a limit of a few hundred rows") << "limited" << false << true;
        QTest::newRow("an equality many documents hold") << "many" << false << false;
        QTest::newRow("a range of many documents, live") << "range" << true << false;
    }
    void aSmallReadDoesNotWaitBehindALargeOne()
    {
        VT_EMBEDDED_ONLY("holds the embedded engine's reader threads");
        QFETCH(QString, shape);
        QFETCH(bool, live);
        QFETCH(bool, small);
        LettureModel model = seedLetture(*m_fx);
        if (shape == QLatin1String("many")) {
            auto batch = m_fx->admin().batch();
            for (int i = 0; i <= LocalStoreEngine::kSmallReadRows; ++i)
                batch.set(m_fx->admin().doc(kLetture + QStringLiteral("/m%1").arg(i, 4, 10, QLatin1Char('0'))),
                          {{QStringLiteral("n"), qint64(-7)}});
            vt_test::await(batch.commit());
        }
        const qint64 value = shape == QLatin1String("many") ? -7 : 5;
        Query q = queryLetture(m_fx->store(), true);
        if (shape == QLatin1String("few") || shape == QLatin1String("many"))
            q = q.where(QStringLiteral("n"), FilterOp::Equal, value);
        else if (shape == QLatin1String("limited"))
            q = q.limit(LocalStoreEngine::kInlineReadRows + 50);
        else
            q = q.where(QStringLiteral("n"), FilterOp::GreaterOrEqual, qint64(0));
        vt_test::await(q.get()); // the field's index, made by the first query
        // After the count of the collection queued on the large reader.
        vt_test::await(queryLetture(m_fx->store(), false).get());
        // Committed before the read starts: it must be in its rows.
        m_fx->put(kLetture + QStringLiteral("/aaa"), {{QStringLiteral("n"), value}});

        LocalStoreEngine::holdLargeReads(true);
        std::optional<QCoro::Task<QuerySnapshot>> large;
        if (small) {
            large.emplace(queryLetture(m_fx->store(), false).get());
            QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
        }
        std::unique_ptr<StreamRecorder<QuerySnapshot>> recorder;
        std::optional<QCoro::Task<QuerySnapshot>> pending;
        if (live)
            recorder = std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots());
        else
            pending.emplace(q.get());
        QuerySnapshot answer;
        if (small) {
            if (live) {
                QTRY_COMPARE(recorder->count(), 1);
                answer = recorder->last();
            } else {
                QTRY_VERIFY(pending->isReady());
                answer = vt_test::await(std::move(*pending));
            }
            QVERIFY(!large->isReady());
        } else {
            // Held on the large reader itself.
            QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
            QVERIFY(live ? recorder->count() == 0 : !pending->isReady());
        }
        LocalStoreEngine::holdLargeReads(false);
        if (!small && live) {
            QTRY_COMPARE(recorder->count(), 1);
            answer = recorder->last();
        } else if (!small) {
            answer = vt_test::await(std::move(*pending));
        }
        const QStringList rows = rowsLetture(answer);
        QVERIFY(rows.contains(QStringLiteral("aaa=%1").arg(value)));
        if (shape == QLatin1String("few"))
            QCOMPARE(rows.size(), 1 + std::count(model.cbegin(), model.cend(), value));
        if (shape == QLatin1String("limited"))
            QCOMPARE(rows.size(), LocalStoreEngine::kInlineReadRows + 50);
        if (large) {
            model.insert(QStringLiteral("aaa"), value);
            QCOMPARE(rowsLetture(vt_test::await(std::move(*large))), expectedLetture(model, false));
        }
        if (live) {
            // Later commits reach it as before.
            m_fx->put(kLetture + QStringLiteral("/aab"), {{QStringLiteral("n"), value}});
            QTRY_COMPARE(recorder->count(), 2);
            QVERIFY(rowsLetture(recorder->last()).contains(QStringLiteral("aab=%1").arg(value)));
        }
    }

    // Two live queries of one collection read together: the one answering
    // second takes in, or shares, the documents of the first, and both
    // follow the commits after.
    void liveQueriesReadTogetherFollowCommits_data()
    {
        QTest::addColumn<bool>("narrowFirst");
        QTest::newRow("the narrow one answers first") << true;
        QTest::newRow("the whole collection answers first") << false;
    }
    void liveQueriesReadTogetherFollowCommits()
    {
        VT_EMBEDDED_ONLY("holds the embedded engine's reader thread");
        QFETCH(bool, narrowFirst);
        LettureModel model = seedLetture(*m_fx);
        const Query whole = queryLetture(m_fx->store(), true);
        const Query narrow = whole.where(QStringLiteral("n"), FilterOp::GreaterOrEqual, qint64(50));
        vt_test::await(narrow.get()); // the field's index, then the count
        vt_test::await(whole.get());

        LocalStoreEngine::holdReads(true);
        const QList<Query> queries = narrowFirst ? QList<Query>{narrow, whole} : QList<Query>{whole, narrow};
        std::vector<std::unique_ptr<StreamRecorder<QuerySnapshot>>> recs;
        for (const Query &q : queries)
            recs.push_back(std::make_unique<StreamRecorder<QuerySnapshot>>(q.snapshots()));
        QTRY_COMPARE(LocalStoreEngine::heldReads(), 1); // the second waits behind it
        LocalStoreEngine::holdReads(false);
        for (const auto &rec : recs)
            QTRY_COMPARE(rec->count(), 1);

        for (const QString &write :
             {QStringLiteral("change"), QStringLiteral("batch"), QStringLiteral("remove"), QStringLiteral("add")}) {
            writeLetture(*m_fx, model, write);
            for (size_t k = 0; k < recs.size(); ++k) {
                recs[k]->settle();
                QCOMPARE(rowsLetture(recs[k]->last()), rowsLetture(vt_test::await(queries.at(qsizetype(k)).get())));
            }
        }
        QCOMPARE(rowsLetture(recs[narrowFirst ? 1 : 0]->last()), expectedLetture(model, true));
        for (const auto &rec : recs)
            QVERIFY(rec->errors.isEmpty());
    }

    // Closing with reads held on both readers ends them all, and lets go of
    // the file cleanly.
    void closingEndsTheReadsOfBothReaders()
    {
        VT_EMBEDDED_ONLY("closes the embedded engine under its reader threads");
        const LettureModel model = seedLetture(*m_fx);
        const Query few = queryLetture(m_fx->store(), true).where(QStringLiteral("n"), FilterOp::Equal, qint64(5));
        vt_test::await(few.get());
        vt_test::await(queryLetture(m_fx->store(), false).get());
        const int checks = LocalStoreEngine::integrityChecksRun();

        LocalStoreEngine::holdReads(true);
        auto large = queryLetture(m_fx->store(), false).get();
        auto queued = queryLetture(m_fx->store(), true).get(); // waits behind it
        auto small = few.get();
        StreamRecorder<QuerySnapshot> live(few.snapshots());
        QTRY_COMPARE(LocalStoreEngine::heldReads(), 2); // one on each reader, one queued behind each
        m_fx->close();
        LocalStoreEngine::holdReads(false);

        for (auto *task : {&large, &queued, &small})
            QCOMPARE(failureCode(std::move(*task)), QStringLiteral("unavailable"));
        QTRY_COMPARE(live.done, 1);
        QCOMPARE(live.count(), 0);
        QVERIFY(live.errors.isEmpty() || live.errors == QStringList{QStringLiteral("unavailable")});
        m_fx->reopen();
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), checks);
        QCOMPARE(rowsLetture(vt_test::await(queryLetture(m_fx->store(), false).get())), expectedLetture(model, false));
    }

    // A large read of a large collection, posted while the large reader is
    // busy, runs beside it on a connection of its own, and sees what was
    // committed before it; a smaller one waits its turn. Closing ends both.
    void aLargeReadGoesBesideABusyOne_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("close");
        QTest::newRow("large: beside it") << true << false;
        QTest::newRow("large: both ended by closing") << true << true;
        QTest::newRow("under the bound: behind it") << false << false;
    }
    void aLargeReadGoesBesideABusyOne()
    {
        VT_EMBEDDED_ONLY("holds the embedded engine's reader threads");
        QFETCH(bool, large);
        QFETCH(bool, close);
        const LettureModel model = seedLetture(*m_fx);
        const QString altre = QStringLiteral("users/utente-test/altre");
        auto batch = m_fx->admin().batch();
        for (int i = 0; i < kLettureDocs; ++i)
            batch.set(m_fx->admin().doc(altre + QLatin1Char('/') + letturaId(i)), {{QStringLiteral("n"), qint64(i)}});
        vt_test::await(batch.commit());
        const Query prime = queryLetture(m_fx->store(), false);
        const Query seconde = m_fx->store().collection(altre);
        vt_test::await(prime.get());
        vt_test::await(seconde.get());
        // Read after both collections' counts, queued on the large reader:
        // it is idle now.
        vt_test::await(prime.get());
        if (large)
            LocalStoreEngine::setSideBySideReadRows(kLettureDocs / 2);

        LocalStoreEngine::holdLargeReads(true);
        auto first = prime.get();
        QTRY_COMPARE(LocalStoreEngine::heldReads(), 1);
        m_fx->put(altre + QStringLiteral("/nuovo"), {{QStringLiteral("n"), qint64(-1)}});
        auto second = seconde.get();
        if (large) {
            QTRY_COMPARE(LocalStoreEngine::heldReads(), 2);
        } else {
            QTRY_COMPARE(m_fx->engine().largeLaneReads(), 2);
            QCOMPARE(LocalStoreEngine::heldReads(), 1);
        }
        if (close) {
            m_fx->close();
            LocalStoreEngine::holdLargeReads(false);
            for (auto *task : {&first, &second})
                QCOMPARE(failureCode(std::move(*task)), QStringLiteral("unavailable"));
            return;
        }
        LocalStoreEngine::holdLargeReads(false);
        QCOMPARE(rowsLetture(vt_test::await(std::move(first))), expectedLetture(model, false));
        const QuerySnapshot rows = vt_test::await(std::move(second));
        QCOMPARE(rows.size(), kLettureDocs + 1);
        QCOMPARE(rows.docs.last().id(), QStringLiteral("nuovo"));
    }

    // A long read through the mapped file lets the pages it passed go
    // halfway, and reads on: its rows, and those it passed, are whole.
    void aMappedReadLetsThePagesItPassedGo()
    {
        VT_EMBEDDED_ONLY("the embedded engine's file");
        if (mappedFilesMb() < 0)
            QSKIP("no /proc/self/status here");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("mappa.db"));
        constexpr int kRows = 16000; // 16 MB
        {
            SqliteDb w(file, SqliteDb::Mode::Create);
            w.exec("CREATE TABLE t(n INTEGER PRIMARY KEY, b BLOB NOT NULL); BEGIN;");
            auto &insert = w.statement("INSERT INTO t VALUES(?, ?)");
            for (int n = 0; n < kRows; ++n) {
                insert.bind(1, qint64(n)).bindBlob(2, mappedRow(n)).run();
                insert.reset();
            }
            w.exec("COMMIT;");
        }
        SqliteDb db(file, SqliteDb::Mode::ReadOnly);
        db.dropMappedPages(); // not mapped yet: nothing to do
        db.exec("PRAGMA mmap_size = 134217728; PRAGMA cache_size = -100;");
        const auto rowAt = [](SqliteStatement &s) {
            qsizetype size = 0;
            const char *p = s.blob(1, &size);
            return std::pair{int(s.int64(0)), QByteArray(p, size)};
        };
        auto &all = db.statement("SELECT n, b FROM t ORDER BY n");
        const double before = mappedFilesMb();
        for (int n = 0; n < kRows / 2; ++n) {
            QVERIFY(all.step());
            QCOMPARE(rowAt(all), std::pair(n, mappedRow(n)));
        }
        const double halfway = mappedFilesMb();
        QVERIFY2(halfway - before > 4, qPrintable(QStringLiteral("%1 -> %2 MB").arg(before).arg(halfway)));
        db.dropMappedPages();
        QVERIFY2(mappedFilesMb() < halfway - 4, qPrintable(QString::number(mappedFilesMb())));
        for (int n = kRows / 2; n < kRows; ++n) {
            QVERIFY(all.step());
            QCOMPARE(rowAt(all), std::pair(n, mappedRow(n)));
        }
        QVERIFY(!all.step());
        all.reset();
        auto &one = db.statement("SELECT n, b FROM t WHERE n = ?");
        one.bind(1, qint64(7));
        QVERIFY(one.step());
        QCOMPARE(rowAt(one), std::pair(7, mappedRow(7)));
        one.reset();
    }

    // The bytes of a large read are checked on other threads while it
    // reads: a damaged document still fails it, wherever it lies.
    void aDamagedDocumentFailsALargeReadWhereverItLies_data()
    {
        QTest::addColumn<int>("damaged");
        QTest::addColumn<bool>("live");
        QTest::newRow("none, one-shot") << -1 << false;
        QTest::newRow("none, live") << -1 << true;
        QTest::newRow("the first row") << 0 << false;
        QTest::newRow("a row of a later block") << 700 << false;
        QTest::newRow("the last row") << 1199 << false;
        QTest::newRow("a row of a later block, live") << 700 << true;
    }
    void aDamagedDocumentFailsALargeReadWhereverItLies()
    {
        VT_EMBEDDED_ONLY("damages the embedded engine's file");
        QFETCH(int, damaged);
        QFETCH(bool, live);
        constexpr int kDocs = 1200;
        const QString coll = QStringLiteral("users/utente-test/molti");
        auto batch = m_fx->admin().batch();
        for (int i = 0; i < kDocs; ++i)
            batch.set(m_fx->admin().doc(coll + QLatin1Char('/') + letturaId(i)),
                      {{QStringLiteral("n"), qint64(i)}, {QStringLiteral("testo"), QStringLiteral("riga %1").arg(i)}});
        vt_test::await(batch.commit());
        const Query q = m_fx->store().collection(coll).orderBy(QStringLiteral("n"));
        vt_test::await(q.get()); // the field's index is built before the damage
        if (damaged >= 0) {
            // A document cut short, as a disk fault would leave it.
            SqliteDb db(m_fx->engine().dataFile(), SqliteDb::Mode::ReadWrite);
            auto &cut = db.statement("UPDATE docs SET data = substr(data, 1, length(data) - 3) WHERE name = ?");
            cut.bind(1, letturaId(damaged)).run();
            cut.reset();
        }

        QList<qint64> ns;
        QString code;
        if (live) {
            StreamRecorder<QuerySnapshot> recorder(q.snapshots());
            QTRY_VERIFY(recorder.count() == 1 || !recorder.errors.isEmpty());
            if (recorder.count())
                for (const auto &d : recorder.last().docs)
                    ns << d.get(QStringLiteral("n")).toLongLong();
            code = recorder.errors.value(0);
        } else {
            try {
                for (const auto &d : vt_test::await(q.get()).docs)
                    ns << d.get(QStringLiteral("n")).toLongLong();
            } catch (const PlatformException &e) {
                code = e.code();
            }
        }
        if (damaged < 0) {
            QCOMPARE(code, QString());
            QCOMPARE(ns.size(), kDocs);
            for (int i = 0; i < kDocs; ++i)
                QCOMPARE(ns.at(i), qint64(i));
        } else {
            QCOMPARE(code, QStringLiteral("data-loss"));
            QVERIFY(ns.isEmpty());
        }
    }

private:
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreReadsTest)
#include "tst_store_reads.moc"
