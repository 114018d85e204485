#pragma once
// The shared engine: documents on a PostgreSQL 15 server (schema in sql/),
// read and written through one connection made as the signed-in account's
// own login role. The server enforces the access rules (row-level security
// and a guard trigger); this side only maps its answers to the store's.
//
//   auto conn = PgConnection::open(...);                // as the account's role
//   auto engine = PgStoreEngine::create(conn);          // throws on a foreign schema
//   co_await engine->start();
//   Platform::setStore(std::make_shared<DocumentStore>(engine));
//
// Writes run as one short READ COMMITTED transaction in two round trips
// (two pipelines): it locks the accounts it touches (one lock row per
// tenant, taken in one order) and the written documents, re-checks the read
// versions, applies the merges here (the same code as the embedded engine)
// and writes only the documents that change. Commits of unrelated accounts
// never wait for nor abort each other; a deadlock or two creators of one id
// retry up to 5 times after a short random wait, then "aborted".
// Live reads LISTEN on the account's channels and read again under the rules
// once per committed transaction (its end marker); they emit only on change.
#include "pg_connection.h"

#include "../store_engine.h"

#include "../../platform_export.h"

#include <memory>

class VT_PLATFORM_EXPORT PgStoreEngine : public StoreEngine {
public:
    // The lowest schema version this build works with: the number of the
    // last migration it needs (platform/store/pg/sql/NNN_*.sql). A server
    // at that version or past it is accepted.
    static constexpr int kSchemaVersion = 14;
    // The first schema that names the oldest desktop it serves
    // (vt.desktop_min_version()): a desktop built for an older schema than
    // that is refused, since the server changed how desktops must write.
    static constexpr int kDesktopMinSince = 16;

    explicit PgStoreEngine(std::shared_ptr<PgConnection> connection);
    ~PgStoreEngine() override;

    // Checks the schema version ("failed-precondition" with an Italian
    // message on a mismatch) and subscribes to the account's channels.
    QCoro::Task<void> start();
    // The same version checks alone, on a connection made again: the
    // server may have been upgraded (or restored) meanwhile.
    static QCoro::Task<void> checkSchema(std::shared_ptr<PgConnection> connection);

    QCoro::Task<StoredDocument> get(QString path) override;
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override;
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override;
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override;
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override;
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override;
    // The server caps the text form of its jsonb (see pg_json::textBytes).
    qsizetype storedBytes(const QVariantMap &data) const override;

    // Ends every live read (done, not failed) and closes the connection:
    // later operations fail with "unavailable".
    void close();

    // The connection it reads and writes on (the session follows its link).
    std::shared_ptr<PgConnection> connection() const;

    int listenerCount() const;
    // Whether live reads are still being read again after a change or for
    // their first value (what a test waits on before looking).
    bool busy() const;
    // Commit attempts started over after a conflict, since the engine began.
    int commitRetries() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};
