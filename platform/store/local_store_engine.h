#pragma once
// The embedded store: one SQLite file (WAL, synchronous=NORMAL) in the
// user's data folder, held by one instance at a time through a lock file.
//
//   auto engine = LocalStoreEngine::open(folder);        // throws, see below
//   engine->setIdentity([] { return currentUid(); });      // "" when signed out
//   Platform::setStore(std::make_shared<DocumentStore>(engine));
//   AdminStore::setInstance(std::make_shared<DocumentStore>(engine->elevated()));
//
// installLocalStore() in local_store.h does these steps.
//
// open() fails with "already-open" (Italian message for the user) when the
// folder is held by another instance (a lock file left empty or garbled by
// a crash is stale, as is one whose holder is gone); with "data-loss" when
// the data file is damaged or not ours, or is empty beside a write-ahead log
// holding committed data (both are then left untouched); with
// "failed-precondition" when the data file is write-protected or the folder
// not writable, and "resource-exhausted" when the disk is full. Each message
// names the cause, in Italian.
#include "store_engine.h"

#include "../platform_export.h"
#include "platform/testable.h"

#include <functional>
#include <memory>

class VT_PLATFORM_EXPORT LocalStoreEngine : public StoreEngine, public std::enable_shared_from_this<LocalStoreEngine> {
public:
    static std::shared_ptr<LocalStoreEngine> open(const QString &folder);
    ~LocalStoreEngine() override;

    // Test hook for faults a test run as root cannot cause: the next open()
    // finds the data file write-protected, the folder unwritable, or the
    // disk full (nothing more can be written to the data file).
    enum class OpenFault { None, ReadOnlyFile, UnwritableFolder, DiskFull };

    // The uid of the signed-in user, asked at each operation for the access
    // rules; an empty text means signed out. Without a callback everybody is
    // signed out.
    void setIdentity(std::function<QString()> uid);

    // The same data without the access rules: the local backend's entry,
    // declared in no header App includes (see admin_store.h).
    std::shared_ptr<StoreEngine> elevated();

    // Ends every live stream, closes the data file and frees the folder now,
    // even while references still hold the engine; later operations fail
    // with "unavailable", as does a read of the reader thread it interrupts.
    // A clean close also records that the file needs no whole-file check
    // at the next open (only an unclean shutdown or a changed file does).
    void close();
    bool isOpen() const;
    // A query that may return more rows than this (its limit, or else the
    // documents of its collection) is read on a thread of its own, while
    // this one goes on; fewer are read here, at once, which costs less than
    // the hop. A document is always read here.
    static constexpr int kInlineReadRows = 200;
    // Of those, a read that can only be small (a limit up to this, or an
    // equality on an indexed field that at most this many documents hold)
    // has a thread of its own: it never waits behind a large one.
    static constexpr int kSmallReadRows = 1000;
    // A large read of a collection of more documents than this goes to a
    // second connection when the first is busy: a screen's two large
    // sources are read side by side. Below it, two reads at once cost more
    // memory than the time they save.
    static constexpr int kSideBySideReadRows = 50000;

    QString folder() const;
    QString dataFile() const;
    int listenerCount() const;

    // For tests and the benchmark: the indexed fields of a collection, and
    // what the last query cost SQLite (whether it sorted its rows, and its
    // virtual-machine steps).
    QStringList indexedFields(const QString &collectionPath);
    struct QueryCost {
        bool sorted = false;
        qint64 steps = 0;
    };
    QueryCost lastQueryCost() const;

    QCoro::Task<StoredDocument> get(QString path) override;
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override;
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    // Under synchronous=FULL for this commit only: the log is synced before it returns.
    QCoro::Task<void> commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override;
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override;
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override;
    // Drops the records of the empty collections under the paths, then
    // copies the log into the data file and empties it: with secure_delete
    // on, deleted rows are zeros in both files afterwards.
    QCoro::Task<void> eraseTraces(QStringList documentPaths) override;
    void letGo(QuerySnapshot answer) override;
    void eraseTracesNow(const QStringList &documentPaths);

    // The operations, with or without the access rules (the elevated view).
    StoredDocument getNow(const QString &path, bool elevated);
    // A worker first makes the indexes the query's fields lack; many rows
    // are read on a thread of its own.
    QCoro::Task<QuerySnapshot> queryAs(QuerySpec def, bool elevated);
    void commitNow(QList<WriteOp> writes, const QList<ReadVersion> &expected, bool elevated, bool durable = false);
    // For tests: how many commits were synced to the disk as durable ones.
    int durableCommits() const;
    Canceller listenDocumentAs(const QString &path, Sink<DocumentSnapshot> sink, bool elevated);
    Canceller listenQueryAs(const QuerySpec &def, Sink<QuerySnapshot> sink, bool elevated);
    QStringList collectionsUnderNow(const QString &documentPath, bool elevated);

private:
    VT_TESTABLE(StoreEngineTest);
    VT_TESTABLE(StoreIndexWorkerTest);
    VT_TESTABLE(StoreIndexesTest);
    VT_TESTABLE(StoreReadsTest);
    VT_TESTABLE(StoreRulesTest);
    VT_TESTABLE(StoreTransactionsTest);
    static void simulateAtNextOpen(OpenFault fault);
    QString currentUid() const;
    // Disk-full simulation: the data file may not grow past its size now;
    // false lifts the limit.
    void setDiskFull(bool full);
    // For tests: while held, the workers making field indexes stop after
    // reading the documents, before writing their keys.
    static void holdIndexWorkers(bool hold);
    static int heldIndexWorkers(); // how many wait now
    // For tests: while held, those reads wait once they have read, before
    // their rows are handed over; holdLargeReads() holds only the large ones.
    static void holdReads(bool hold);
    static void holdLargeReads(bool hold);
    static int heldReads(); // how many wait now
    // For tests: the reads the large lane has queued or running.
    int largeLaneReads() const;
    // For tests: the bound of kSideBySideReadRows, changed (kept until set again).
    static void setSideBySideReadRows(int rows);
    // For tests: how many whole-file checks the opens in this process ran.
    static int integrityChecksRun();
    struct Impl;
    explicit LocalStoreEngine(std::unique_ptr<Impl> d);
    std::unique_ptr<Impl> d;
};
