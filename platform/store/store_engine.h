#pragma once
// What an engine behind DocumentStore provides. The embedded SQLite engine
// (LocalStoreEngine), its elevated view for the local backend and the
// fault-injecting wrapper for tests implement it; a hosted engine can map
// versions to its documents' update times.
#include "document_store.h"
#include "store_link.h"

#include "../platform_export.h"
#include "../stream.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <functional>
#include <memory>

struct WriteOp {
    enum class Kind { Set, Update, Delete };
    Kind kind = Kind::Set;
    QString path;
    // Set: the fields (sentinels allowed); Update: dotted field paths.
    QVariantMap data;
    SetOptions options;
    // Not empty when the reference was built from a bad id: the commit fails
    // with "invalid-argument" and this text.
    QString pathError;
};

// A document as an engine reads it: the snapshot and its version (0 when
// the document does not exist). A transaction's commit re-checks versions.
struct StoredDocument {
    DocumentSnapshot snapshot;
    qint64 version = 0;
};

struct ReadVersion {
    QString path;
    qint64 version = 0;
};

class VT_PLATFORM_EXPORT StoreEngine {
public:
    using Canceller = std::function<void()>;
    template <typename T>
    using Sink = std::shared_ptr<StreamSink<T>>;

    virtual ~StoreEngine();

    virtual QCoro::Task<StoredDocument> get(QString path) = 0;
    virtual QCoro::Task<QuerySnapshot> query(QuerySpec def) = 0;
    // Applies the writes together or not at all. Every entry of expected must
    // still have the version it was read with, else "aborted".
    virtual QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) = 0;
    // The same, on the disk itself before it returns: it survives a power
    // loss or a crash of the system, not only a crash of the program.
    // Engines that commit that way anyway keep this default.
    virtual QCoro::Task<void> commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected);
    // Live reads: the first value and each later change go to the sink (which
    // delivers them queued); failures end it with an error event. The
    // returned function stops the listener.
    virtual Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) = 0;
    virtual Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) = 0;
    // The paths of the collections holding documents anywhere under a
    // document (its sub-collections, theirs, and so on), whether the
    // document itself exists or not: what the backend walks to delete
    // everything under a path. Engines that cannot list them fail with
    // "unimplemented".
    virtual QCoro::Task<QStringList> collectionsUnder(QString documentPath);
    // Whether the documents can be reached now, and each change of it.
    // Engines on this computer keep these defaults: always connected.
    virtual StoreLink link() const;
    virtual Stream<StoreLink> linkChanges() const;
    // After personal data was deleted: forgets the collections left empty
    // under these document paths (their paths name the account) and leaves
    // no deleted content in the engine's files. Engines that keep no such
    // traces keep this default, which does nothing.
    virtual QCoro::Task<void> eraseTraces(QStringList documentPaths);
    // A large answer its reader is done with, let go on the thread that
    // read it: freed on another thread while that one reads on, its
    // documents make the two fight over the allocator's lock. Called on the
    // engine's thread. Engines whose answers are not read elsewhere keep
    // this default, which frees them here.
    virtual void letGo(QuerySnapshot answer);
    // The size of a document of these fields (sentinels already replaced by
    // what they become) in this engine's stored form: the size its cap on
    // one document is checked on. This default is the embedded engine's.
    virtual qsizetype storedBytes(const QVariantMap &data) const;

    // Test hook of DocumentStore::runTransaction on this engine: called with
    // the attempt number (1..5) after the transaction's function has done its
    // reads and before its commit, so a test can slip a write in between.
    void setTransactionHook(std::function<void(int attempt)> hook) { m_transactionHook = std::move(hook); }
    const std::function<void(int)> &transactionHook() const { return m_transactionHook; }

private:
    std::function<void(int)> m_transactionHook;
};

// The reads and writes of one transaction attempt.
class VT_PLATFORM_EXPORT TransactionState {
public:
    explicit TransactionState(std::shared_ptr<StoreEngine> e) : engine(std::move(e)) {}

    std::shared_ptr<StoreEngine> engine;
    QList<ReadVersion> reads;
    QHash<QString, qint64> readVersions;
    QList<WriteOp> writes;
};
