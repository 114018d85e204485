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
// folder is held by another instance, and with "data-loss" when the data
// file is damaged or not ours; the file is then left untouched.
#include "store_engine.h"

#include "../platform_export.h"

#include <functional>
#include <memory>

class VT_PLATFORM_EXPORT LocalStoreEngine : public StoreEngine, public std::enable_shared_from_this<LocalStoreEngine> {
public:
    static std::shared_ptr<LocalStoreEngine> open(const QString &folder);
    ~LocalStoreEngine() override;

    // The uid of the signed-in user, asked at each operation for the access
    // rules; an empty text means signed out. Without a callback everybody is
    // signed out.
    void setIdentity(std::function<QString()> uid);
    QString currentUid() const;

    // The same data without the access rules: the local backend's entry,
    // declared in no header App includes (see admin_store.h).
    std::shared_ptr<StoreEngine> elevated();

    // Disk-full simulation: the data file may not grow past its size now;
    // false lifts the limit.
    void setDiskFull(bool full);

    // Ends every live stream, closes the data file and frees the folder now,
    // even while references still hold the engine; later operations fail
    // with "unavailable".
    void close();
    bool isOpen() const;

    QString folder() const;
    QString dataFile() const;
    int listenerCount() const;

    QCoro::Task<StoredDocument> get(QString path) override;
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override;
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override;
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override;
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override;

    // The operations, with or without the access rules (the elevated view).
    StoredDocument getNow(const QString &path, bool elevated);
    QuerySnapshot queryNow(const QuerySpec &def, bool elevated);
    void commitNow(QList<WriteOp> writes, const QList<ReadVersion> &expected, bool elevated);
    Canceller listenDocumentAs(const QString &path, Sink<DocumentSnapshot> sink, bool elevated);
    Canceller listenQueryAs(const QuerySpec &def, Sink<QuerySnapshot> sink, bool elevated);
    QStringList collectionsUnderNow(const QString &documentPath, bool elevated);

private:
    struct Impl;
    explicit LocalStoreEngine(std::unique_ptr<Impl> d);
    std::unique_ptr<Impl> d;
};
