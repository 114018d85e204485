// Batches are all or nothing; transactions re-run, after a short random
// wait, while what they read changes under them, then give up with
// "aborted".
#include "store_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "store/document_store.h"

#include <QScopeGuard>
#include <QSet>
#include <QTest>

namespace {

// Lies under users/utente-test, the user that init() builds the fixture with, so access checks let
// the transactions in. No test finds the document there unless it puts it first.
const QString kCounter = QStringLiteral("users/utente-test/meta/fattura_2026");

// Reads the counter and writes it plus one; counts its runs.
QCoro::Task<QVariant> increment(Transaction tx, DocumentReference ref, std::shared_ptr<int> runs)
{
    // Counted before the first co_await, so a run whose read is refused still counts;
    // transactionReadsFollowTheRules relies on that. The count sits behind a shared_ptr because
    // the function is called anew for each attempt, and all attempts must add to one number.
    ++*runs;
    const DocumentSnapshot snap = co_await tx.get(ref);
    // A missing document yields an invalid QVariant, which toLongLong() turns into 0, so the first
    // number handed out is 1.
    const qint64 next = snap.get(QStringLiteral("progressivo")).toLongLong() + 1;
    // The write must follow the read: writeThenRead shows that the other order is refused. Nothing
    // is stored here yet; the write waits for the commit, and a conflict there makes the whole
    // function run again with a fresh read.
    tx.set(ref, {{QStringLiteral("progressivo"), next}, {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}},
           SetOptions::mergeAll());
    co_return QVariant(next);
}

// Breaks the order of reads before writes on purpose. The refusal comes out of the co_await on
// get(), and the write queued before it must be dropped as well.
QCoro::Task<QVariant> writeThenRead(Transaction tx, DocumentReference ref)
{
    tx.set(ref, {{QStringLiteral("a"), 1}});
    co_await tx.get(ref);
    co_return QVariant();
}

// Queues a write of 99 and then throws, so a leaked write would show up as 99 in the counter. The
// exception carries its own code, which the caller must get back unchanged.
QCoro::Task<QVariant> failing(Transaction tx, DocumentReference ref, std::shared_ptr<int> runs)
{
    ++*runs;
    co_await tx.get(ref);
    tx.set(ref, {{QStringLiteral("progressivo"), 99}});
    throw PlatformException(QStringLiteral("app"), QStringLiteral("cancelled"), QStringLiteral("annullata"));
}

// Lets a test watch a task without blocking on it: *out stays empty until the task has finished.
// The task is taken by value so that the coroutine frame owns it; the optional belongs to the
// caller and must outlive the run.
QCoro::Task<void> runInto(QCoro::Task<QVariant> task, std::optional<QVariant> *out)
{
    *out = co_await std::move(task);
}

} // namespace

// Most tests act through store(), which is bound by the user's access rules, and then check
// through read() or admin() what was really stored, so a wrong result cannot hide behind the same
// path that produced it.
class StoreTransactionsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and every data row, so rows
    // start from a fresh fixture and no document, fault or hook carries over.
    void init() { m_fx = std::make_unique<StoreFixture>(QStringLiteral("utente-test")); }
    void cleanup() { m_fx.reset(); }

    void batchIsAllOrNothing_data()
    {
        // Picks the branch of the switch that adds the faulty write; code is the error the commit
        // must then report.
        QTest::addColumn<int>("bad");
        QTest::addColumn<QString>("code");
        QTest::newRow("update of a missing document") << 0 << "not-found";
        QTest::newRow("unsupported value") << 1 << "invalid-argument";
        QTest::newRow("write outside the user's data") << 2 << "permission-denied";
        QTest::newRow("disk full") << 3 << "resource-exhausted";
        QTest::newRow("fault injected") << 4 << "unavailable";
    }
    void batchIsAllOrNothing()
    {
        QFETCH(int, bad);
        QFETCH(QString, code);
        auto &st = m_fx->store();
        const auto coll = st.collection(QStringLiteral("users/utente-test/fatture"));
        m_fx->put(coll.doc(QStringLiteral("esistente")).path(), {{QStringLiteral("n"), 1}});
        // Listening starts before the batch is built, and settling here lets the first snapshot
        // arrive, so that a later count of 1 means no further snapshot came.
        StreamRecorder<QuerySnapshot> live(coll.snapshots());
        live.settle();

        auto batch = st.batch();
        // Three good writes go ahead of the faulty one. Any partial commit would leave a trace: x
        // would appear, or esistente would change or vanish.
        batch.set(coll.doc(QStringLiteral("x")), {{QStringLiteral("n"), 2}});
        batch.update(coll.doc(QStringLiteral("esistente")), {{QStringLiteral("n"), 3}});
        batch.remove(coll.doc(QStringLiteral("esistente")));
        switch (bad) {
        case 0:
            batch.update(coll.doc(QStringLiteral("manca")), {{QStringLiteral("n"), 4}});
            break;
        case 1:
            batch.set(coll.doc(QStringLiteral("y")), {{QStringLiteral("n"), QUrl()}});
            break;
        case 2:
            batch.set(st.doc(QStringLiteral("users/altro/fatture/y")), {{QStringLiteral("n"), 4}});
            break;
        case 3:
            VT_EMBEDDED_ONLY("a full disk is simulated in the embedded engine");
            // Set before the commit, so the 256 KiB (262144 byte) blob meets a disk that is
            // already full. The flag belongs to the embedded engine, hence the guard above.
            m_fx->engine().setDiskFull(true);
            batch.set(coll.doc(QStringLiteral("y")), {{QStringLiteral("blob"), QByteArray(256 * 1024, 'x')}});
            break;
        case 4:
            // The fault is bound to the path of y, the last document of the batch, so it strikes a
            // batch whose other writes are all valid.
            m_fx->faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users/utente-test/fatture/y"),
                                    QStringLiteral("unavailable"));
            batch.set(coll.doc(QStringLiteral("y")), {{QStringLiteral("n"), 4}});
            break;
        }
        QCOMPARE(failureCode(batch.commit()), code);
        // Cleared before the reads below, for every row, even where it was not set. The Postgres
        // run skips this because the switch belongs to the embedded engine.
        if (!StoreFixture::onPostgres())
            m_fx->engine().setDiskFull(false);
        live.settle();
        QCOMPARE(live.count(), 1);
        // Read through admin() over the whole collection: a stray x would make two documents, a
        // deletion that got through would make none.
        const auto all = vt_test::await(m_fx->admin().collection(coll.path()).get());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.docs.first().data(), (QVariantMap{{QStringLiteral("n"), qint64(1)}}));
        QVERIFY(!m_fx->read(QStringLiteral("users/altro/fatture/y")).exists());
    }

    void batchCommitsOnce()
    {
        // A batch is spent once it has committed. The second commit() must fail instead of writing
        // the same changes again; failureCode() gives an empty string for success.
        auto batch = m_fx->store().batch();
        batch.set(m_fx->store().doc(QStringLiteral("users/utente-test/a/b")), {{QStringLiteral("n"), 1}});
        QCOMPARE(batch.size(), 1);
        QCOMPARE(failureCode(batch.commit()), QString());
        QCOMPARE(failureCode(batch.commit()), QStringLiteral("failed-precondition"));
        QCOMPARE(failureCode(m_fx->store().batch().commit()), QString()); // empty batch: nothing to do
    }

    // Creations, changes and deletions of one batch land together, with ids
    // and texts that need quoting on their way to the engine, and show once.
    void aBatchWritesEveryKindOfChangeAtOnce()
    {
        auto &st = m_fx->store();
        const auto coll = st.collection(QStringLiteral("users/utente-test/fatture"));
        // The id mixes a quote, a backslash, a comma, braces and the word NULL, characters that
        // would split or alter a value if they were passed on unquoted.
        const QString odd = QStringLiteral("a\"b\\c,{d} NULL");
        const QString text = QStringLiteral("virgolette \" barra \\ graffe {} a capo\n\t fine");
        // u1 and u2 are there to be changed, d1 and d2 to be deleted, and same to be rewritten
        // with the content it already has.
        for (const char *id : {"u1", "u2", "d1", "d2", "same"})
            m_fx->put(coll.doc(QString::fromLatin1(id)).path(), {{QStringLiteral("n"), 1}});
        StreamRecorder<QuerySnapshot> live(coll.snapshots());
        live.settle();
        QCOMPARE(live.count(), 1);

        auto batch = st.batch();
        batch.set(coll.doc(odd), {{QStringLiteral("testo"), text}});
        // The id is the plain text NULL while the field holds a real null. The id must stay text,
        // and the field must come back present with an empty value, not be left out.
        batch.set(coll.doc(QStringLiteral("NULL")), {{QStringLiteral("n"), QVariant()}});
        batch.update(coll.doc(QStringLiteral("u1")), {{QStringLiteral("n"), 2}});
        // Merging keeps the n of 1 put earlier and adds testo beside it; a plain set would have
        // replaced the document and lost n.
        batch.set(coll.doc(QStringLiteral("u2")), {{QStringLiteral("testo"), text}}, SetOptions::mergeAll());
        batch.remove(coll.doc(QStringLiteral("d1")));
        batch.remove(coll.doc(QStringLiteral("d2")));
        batch.set(coll.doc(QStringLiteral("same")), {{QStringLiteral("n"), 1}}); // unchanged
        QCOMPARE(failureCode(batch.commit()), QString());

        QCOMPARE(m_fx->read(coll.doc(odd).path()).data(), (QVariantMap{{QStringLiteral("testo"), text}}));
        QCOMPARE(m_fx->read(coll.doc(QStringLiteral("NULL")).path()).data(),
                 (QVariantMap{{QStringLiteral("n"), QVariant()}}));
        QCOMPARE(m_fx->read(coll.doc(QStringLiteral("u1")).path()).data(),
                 (QVariantMap{{QStringLiteral("n"), qint64(2)}}));
        QCOMPARE(m_fx->read(coll.doc(QStringLiteral("u2")).path()).data(),
                 (QVariantMap{{QStringLiteral("n"), qint64(1)}, {QStringLiteral("testo"), text}}));
        QVERIFY(!m_fx->read(coll.doc(QStringLiteral("d1")).path()).exists());
        QVERIFY(!m_fx->read(coll.doc(QStringLiteral("d2")).path()).exists());
        live.settle();
        // Seven writes add exactly one snapshot to the first one. One snapshot per write, or per
        // kind of write, would push the count past 2.
        QCOMPARE(live.count(), 2);
        QStringList ids;
        for (const DocumentSnapshot &d : live.last().docs)
            ids << d.id();
        // Both lists are sorted because the test is about which documents remain, not their order:
        // five at the start, less two deleted, plus two created, makes five.
        ids.sort();
        QStringList want{odd, QStringLiteral("NULL"), QStringLiteral("same"), QStringLiteral("u1"),
                         QStringLiteral("u2")};
        want.sort();
        QCOMPARE(ids, want);
    }

    // Writes started together, none awaited before the next: each lands
    // whole, each with its own later server time, and a refused one among
    // them takes nothing of the others with it.
    void writesStartedTogetherEachLandWhole()
    {
        auto &st = m_fx->store();
        const auto coll = st.collection(QStringLiteral("users/utente-test/insieme"));
        // Holds the running commits so that all of them are started before the first is awaited.
        std::vector<QCoro::Task<void>> commits;
        for (int i = 0; i < 12; ++i) {
            if (i == 6) {
                // The refused batch goes in just ahead of the good batch for i = 6, so it takes
                // index 6 and the later good ones move up by one: 13 commits in all, with a06 and
                // b06 at index 7.
                auto refused = st.batch();
                refused.set(st.doc(QStringLiteral("users/altro/insieme/x")), {{QStringLiteral("n"), i}});
                commits.push_back(refused.commit());
            }
            auto batch = st.batch();
            batch.set(coll.doc(QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'))),
                      {{QStringLiteral("n"), i}, {QStringLiteral("at"), FieldValue::serverTimestamp()}});
            batch.set(coll.doc(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0'))),
                      {{QStringLiteral("n"), i}, {QStringLiteral("at"), FieldValue::serverTimestamp()}});
            commits.push_back(batch.commit());
        }
        for (size_t i = 0; i < commits.size(); ++i)
            QCOMPARE(failureCode(std::move(commits[i])), i == 6 ? QStringLiteral("permission-denied") : QString());
        QVERIFY(!m_fx->read(QStringLiteral("users/altro/insieme/x")).exists());
        // Documents of one batch share their server time, so sorting by it puts each pair side by
        // side: the pair for position i sits at 2i and 2i + 1. Which of the two comes first does
        // not matter, as only n and at are compared.
        const auto all = vt_test::await(m_fx->admin().collection(coll.path()).orderBy(QStringLiteral("at")).get());
        QCOMPARE(all.size(), 24);
        QSet<QDateTime> times;
        for (int i = 0; i < 12; ++i) {
            const auto a = all.docs.at(2 * i);
            const auto b = all.docs.at(2 * i + 1);
            QCOMPARE(a.get(QStringLiteral("n")), b.get(QStringLiteral("n"))); // one commit, one time
            QCOMPARE(a.get(QStringLiteral("at")), b.get(QStringLiteral("at")));
            times.insert(a.get(QStringLiteral("at")).toDateTime());
        }
        // Twelve good commits must give twelve distinct times; two commits stamped alike would
        // collapse into one entry of the set.
        QCOMPARE(times.size(), 12);
    }

    void transactionCommitsItsWrites()
    {
        const auto ref = m_fx->store().doc(kCounter);
        auto runs = std::make_shared<int>(0);
        // The first call starts from a missing document and returns 1, the second reads that 1 and
        // returns 2. Two runs in total show that neither was repeated without a conflict.
        QCOMPARE(vt_test::await(
                     m_fx->store().runTransaction([ref, runs](Transaction tx) { return increment(tx, ref, runs); })),
                 QVariant(qint64(1)));
        QCOMPARE(vt_test::await(
                     m_fx->store().runTransaction([ref, runs](Transaction tx) { return increment(tx, ref, runs); })),
                 QVariant(qint64(2)));
        QCOMPARE(*runs, 2);
        QCOMPARE(m_fx->read(kCounter).get(QStringLiteral("progressivo")), QVariant(qint64(2)));
    }

    void transactionRetriesAfterAWriteUnderIt_data()
    {
        QTest::addColumn<int>("slips"); // attempts that see a write slipped in
        QTest::addColumn<bool>("existsFirst");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("code");
        // With fewer than five slips the run after the last slip succeeds, so runs is slips + 1.
        // Five slips use up all five attempts, and no sixth run follows.
        QTest::newRow("one conflict, then success") << 1 << true << 2 << QString();
        QTest::newRow("document created under the read") << 1 << false << 2 << QString();
        QTest::newRow("four conflicts, fifth attempt wins") << 4 << true << 5 << QString();
        QTest::newRow("five conflicts: aborted") << 5 << true << 5 << "aborted";
    }
    void transactionRetriesAfterAWriteUnderIt()
    {
        QFETCH(int, slips);
        QFETCH(bool, existsFirst);
        QFETCH(int, runs);
        QFETCH(QString, code);
        if (existsFirst)
            m_fx->put(kCounter, {{QStringLiteral("progressivo"), 10}});
        StoreFixture *fx = m_fx.get();
        m_fx->setTransactionHook([fx, slips](int attempt) {
            // Another client takes a number between our read and our commit.
            if (attempt <= slips) {
                // Adds to the current value so that every slip really changes the document the
                // transaction has read. With existsFirst false the first slip creates it, which
                // must count as a conflict too.
                const qint64 current = fx->read(kCounter).get(QStringLiteral("progressivo")).toLongLong();
                fx->put(kCounter, {{QStringLiteral("progressivo"), current + 100}});
            }
        });
        const auto ref = m_fx->store().doc(kCounter);
        auto count = std::make_shared<int>(0);
        const QString got = failureCode(
            m_fx->store().runTransaction([ref, count](Transaction tx) { return increment(tx, ref, count); }));
        QCOMPARE(got, code);
        QCOMPARE(*count, runs);
        // Starting from 10, four slips give 410 and the fifth attempt writes 411. With five slips
        // the counter ends at 510, and no increment is added.
        const qint64 base = existsFirst ? 10 : 0;
        const qint64 slipped = base + 100 * slips;
        // On success the increment lands on top of every slipped write; on
        // "aborted" nothing of the transaction is written.
        QCOMPARE(m_fx->read(kCounter).get(QStringLiteral("progressivo")).toLongLong(),
                 code.isEmpty() ? slipped + 1 : slipped);
    }

    // A retry waits on the clock for 5 to 10 ms, a different time each
    // time, so two clients that collided do not collide again in step.
    void retryWaitsAShortRandomTime()
    {
        VT_EMBEDDED_ONLY("the wait is counted on a manual clock while the shared engine's commits need the event loop; "
                         "its retries are covered by transactionRetriesAfterAWriteUnderIt");
        ManualClock clock;
        Clock::setInstance(&clock);
        // QCOMPARE returns from the function on failure, so the reset is left to a guard. It is
        // declared after the clock and therefore runs before the clock is destroyed, leaving no
        // pointer to a dead object.
        const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
        StoreFixture *fx = m_fx.get();
        m_fx->setTransactionHook([fx](int attempt) {
            // Writes a fixed 100, so every round ends alike: the first run is overtaken, the
            // second reads 100 and returns 101. The next round starts from 101, and 100 is a
            // change again.
            if (attempt == 1)
                fx->put(kCounter, {{QStringLiteral("progressivo"), 100}});
        });
        const auto ref = m_fx->store().doc(kCounter);
        QList<int> waits;
        for (int i = 0; i < 12; ++i) {
            auto runs = std::make_shared<int>(0);
            // Declared before the task, so it is destroyed after it and the pointer handed to
            // runInto stays valid for as long as the task exists.
            std::optional<QVariant> result;
            auto task =
                runInto(m_fx->store().runTransaction([ref, runs](Transaction tx) { return increment(tx, ref, runs); }),
                        &result);
            QCOMPARE(*runs, 1); // not again at once
            int waited = 0;
            // Moving the clock by 1 ms at a time makes waited the length of the pause in whole
            // milliseconds. The limit of 50 ends the loop if the retry does not come.
            while (!result && waited < 50) {
                clock.advance(1);
                ++waited;
            }
            QCOMPARE(*runs, 2);
            QCOMPARE(*result, QVariant(qint64(101)));
            waits << waited;
        }
        for (int w : std::as_const(waits))
            QVERIFY2(w >= 5 && w <= 10, qPrintable(QString::number(w)));
        // Two different waits among the twelve are enough; asking for more variety could fail by
        // chance.
        QVERIFY(QSet<int>(waits.cbegin(), waits.cend()).size() > 1);
    }

    void failingFunctionWritesNothing()
    {
        m_fx->put(kCounter, {{QStringLiteral("progressivo"), 1}});
        const auto ref = m_fx->store().doc(kCounter);
        auto runs = std::make_shared<int>(0);
        QCOMPARE(
            failureCode(m_fx->store().runTransaction([ref, runs](Transaction tx) { return failing(tx, ref, runs); })),
            QStringLiteral("cancelled"));
        // One run only: an error thrown by the function itself ends the transaction at once,
        // unlike a conflict, which leads to another attempt.
        QCOMPARE(*runs, 1);
        QCOMPARE(m_fx->read(kCounter).get(QStringLiteral("progressivo")), QVariant(qint64(1)));
        QCOMPARE(failureCode(m_fx->store().runTransaction([ref](Transaction tx) { return writeThenRead(tx, ref); })),
                 QStringLiteral("invalid-argument"));
        QCOMPARE(m_fx->read(kCounter).get(QStringLiteral("progressivo")), QVariant(qint64(1)));
    }

    void transactionReadsFollowTheRules()
    {
        // Belongs to another user, so the read inside increment is refused before its write is
        // reached. The refusal is final and must not be retried, hence one run.
        const auto ref = m_fx->store().doc(QStringLiteral("users/altro/meta/x"));
        auto runs = std::make_shared<int>(0);
        QCOMPARE(
            failureCode(m_fx->store().runTransaction([ref, runs](Transaction tx) { return increment(tx, ref, runs); })),
            QStringLiteral("permission-denied"));
        QCOMPARE(*runs, 1);
    }

private:
    std::unique_ptr<StoreFixture> m_fx;
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// below, after the full definition.
VT_TEST(StoreTransactionsTest)
#include "tst_store_transactions.moc"
