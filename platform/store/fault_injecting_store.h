#pragma once
// A store engine around another that makes chosen operations fail with a
// chosen code, or wait on the injectable clock first (tests install a
// ManualClock and advance it). Faults match by operation and by path
// prefix, on whole segments ("users/u1/fatture" matches its documents, not
// "users/u1/fatture_emesse"); a commit matches when any of its writes does.
//
//   FaultInjectingStore faults(engine);
//   faults.failWith(FaultInjectingStore::Commit, "users/u1/fatture", "unavailable");
//   faults.delay(FaultInjectingStore::Get, "", 30000);   // every read waits 30 s
//   faults.clear();
//   faults.simulateLink(false, lastContact);   // the server seems gone; true: back
#include "store_engine.h"

#include "../platform_export.h"

#include <QMap>

class VT_PLATFORM_EXPORT FaultInjectingStore : public StoreEngine,
                                               public std::enable_shared_from_this<FaultInjectingStore> {
public:
    enum Operation { Get = 1, Query = 2, Commit = 4, Listen = 8, AllOperations = 15 };

    struct Fault {
        int operations = AllOperations;
        QString pathPrefix; // empty: every path
        qint64 delayMs = 0; // wait this long on the clock first
        QString code;       // then fail with this code (empty: go on)
        QString message;
        int times = -1; // how many operations it hits; -1: all
    };

    explicit FaultInjectingStore(std::shared_ptr<StoreEngine> inner);

    // Returns an id for remove().
    int inject(Fault fault);
    int failWith(int operations, const QString &pathPrefix, const QString &code, int times = -1);
    int delay(int operations, const QString &pathPrefix, qint64 ms, int times = -1);
    void remove(int id);
    void clear();

    // Operations that reached this engine, faulty or not.
    int count(Operation op) const { return m_counts.value(op); }
    const std::shared_ptr<StoreEngine> &inner() const { return m_inner; }

    QCoro::Task<StoredDocument> get(QString path) override;
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override;
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    QCoro::Task<void> commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override;
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override;
    // Passed on as it is, without faults.
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override;
    QCoro::Task<void> eraseTraces(QStringList documentPaths) override;
    void letGo(QuerySnapshot answer) override { m_inner->letGo(std::move(answer)); }
    qsizetype storedBytes(const QVariantMap &data) const override { return m_inner->storedBytes(data); }

    // The fault for an operation on these paths, consuming one of its times.
    std::optional<Fault> take(Operation op, const QStringList &paths);

    // From the first call on, this engine reports this link state (and its
    // changes) instead of the inner engine's; faults stay as injected.
    void simulateLink(bool connected, const QDateTime &lastContact = {});
    StoreLink link() const override;
    Stream<StoreLink> linkChanges() const override;

private:
    StoreLinkHub m_link;
    bool m_linkSimulated = false;
    std::shared_ptr<StoreEngine> m_inner;
    QMap<int, Fault> m_faults;
    QHash<int, int> m_counts;
    int m_nextId = 1;
};
