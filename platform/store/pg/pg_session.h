#pragma once
// The store of the shared server as the app sees it: one engine at a time,
// on the connection of whoever is signed in (the anonymous one when nobody
// is). Signing in or out swaps the engine underneath, and every live read
// follows: it is read again on the new connection, so a user's own
// documents fail with "permission-denied" after the sign-out while the
// shared configuration goes on.
//
// A live read whose connection is lost waits, without an error, for the
// next setEngine (the reconnection).
//
// The link state follows the connection in use: down when it is lost, up
// again with the engine of the next connection; the server's answers and
// notifications count as contact.
//
// Commits run one at a time: a commit is several statements (BEGIN ...
// COMMIT) on the one connection, and two at once would share, and end,
// one transaction.
#include "pg_store_engine.h"

#include "../store_engine.h"

#include "../../platform_export.h"

#include <QObject>

#include <map>
#include <memory>

// Told when a commit on the session's connection ends (the next may start).
class PgSessionTurn : public QObject {
    Q_OBJECT
public:
    bool busy = false;
signals:
    void freed();
};

class VT_PLATFORM_EXPORT PgSessionStore : public StoreEngine {
public:
    explicit PgSessionStore(std::shared_ptr<PgStoreEngine> engine);
    ~PgSessionStore() override;

    // Moves every operation and live read to engine.
    void setEngine(std::shared_ptr<PgStoreEngine> engine);
    std::shared_ptr<PgStoreEngine> engine() const { return m_engine; }

    QCoro::Task<StoredDocument> get(QString path) override;
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override;
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override;
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override;
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override;
    qsizetype storedBytes(const QVariantMap &data) const override;

    StoreLink link() const override;
    Stream<StoreLink> linkChanges() const override;
    // Why the link stays down, as the server said on the last attempt to
    // make it again (empty: no answer).
    void setLinkCause(const QString &cause);

    struct LiveRead;
    using LiveReads = std::map<quint64, std::shared_ptr<LiveRead>>;

private:
    void attach(quint64 id, const std::shared_ptr<LiveRead> &read);
    Canceller stopper(quint64 id) const;
    std::shared_ptr<PgStoreEngine> m_engine;
    std::shared_ptr<LiveReads> m_reads;
    std::shared_ptr<PgSessionTurn> m_turn;
    quint64 m_next = 1;

public:
    struct Link;

private:
    void followLink();
    std::shared_ptr<Link> m_link;
};
