#pragma once
// Objects on the shared server: each file one row of vt.objects (bytea, at
// most 20 MiB), under the same "users/{uid}/..." rule as the documents and a
// quota per account, both enforced by the server. Reads come back as binary
// results. Also the backend's sandbox files of the signed-in account
// (BackendObjects), written with the account's own rights.
//
//   auto objects = std::make_shared<PgObjectStorage>([auth] { return auth->connection(); });
//
// Failures are those of ObjectStorage, plus "resource-exhausted" (the
// account's quota is full) and "unavailable" (the server is unreachable);
// an object over 20 MiB is "invalid-argument".
#include "pg_connection.h"

#include "../../objects/backend_objects.h"
#include "../../objects/object_storage.h"
#include "../../platform_export.h"

#include <functional>
#include <memory>

class VT_PLATFORM_EXPORT PgObjectStorage : public ObjectStorage, public BackendObjects {
public:
    // The signed-in account's connection; null when nobody is signed in.
    using ConnectionSource = std::function<std::shared_ptr<PgConnection>()>;

    static constexpr qsizetype kMaxBytes = 20 * 1024 * 1024;

    explicit PgObjectStorage(ConnectionSource connection);
    // Always the same connection (one account's session).
    explicit PgObjectStorage(std::shared_ptr<PgConnection> connection);
    ~PgObjectStorage() override;

    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override;
    QCoro::Task<QByteArray> download(QString path) override;
    QCoro::Task<void> remove(QString path) override;

    // path is relative to "users/{uid}/"; uid must be the signed-in account's.
    QCoro::Task<void> put(QString uid, QString path, QByteArray bytes) override;
    QCoro::Task<std::optional<QByteArray>> get(QString uid, QString path) override;
    QCoro::Task<QByteArray> putIfAbsent(QString uid, QString path, QByteArray bytes) override;

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};
