#pragma once
// Documents kept in step with others inside the same commit: a derivation
// follows some paths and, from the followed documents' states before and
// after a commit, gives writes to other documents (a small row per source
// document, counters of a summary) that go into that very commit. Every
// commit of DocumentStore (single writes, batches, transactions, on any
// engine and on the backend's elevated view) passes through here, so a
// derived document can never lag behind or run ahead of its sources.
//
// The store knows nothing of what is derived: the application registers its
// derivations at start-up.
#include "document_store.h"
#include "store_engine.h"

#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace derived_writes {

// One followed document in one commit: its state before and after it
// (nullopt: absent). Server timestamps written by the commit read as the
// clock's time of the derivation, not the commit's exact value.
struct Change {
    QString path;
    std::optional<QVariantMap> before;
    std::optional<QVariantMap> after;
};

struct Derived {
    // Sets and deletes of derived documents.
    QList<WriteOp> writes;
    // Integer fields added to (a document or field missing counts as 0):
    // document path -> field -> amount.
    QHash<QString, QHash<QString, qint64>> counters;
};

// Stored states of documents by path (nullopt: absent).
using Read = QHash<QString, std::optional<QVariantMap>>;

// What a derivation that rewrites documents from their stored state (a row
// that gathers several sources) makes of a commit's changes: the documents
// to read first, whose versions the commit then checks, and the writes
// given them. Worked out once per attempt.
struct Prepared {
    QStringList reads;
    std::function<Derived(const Read &read)> derive;
};

struct Derivation {
    // Whether a write to this document path is followed.
    std::function<bool(const QString &path)> follows;
    // The writes a commit's followed changes call for. Must not throw.
    std::function<Derived(const QList<Change> &changes)> derive;
    // Stands in for derive when set. Only this derivation may write the
    // documents it reads.
    std::function<Prepared(const QList<Change> &changes)> prepare = {};
};

// Registers (or replaces) a derivation under a name.
VT_PLATFORM_EXPORT void add(const QString &name, Derivation derivation);
VT_PLATFORM_EXPORT void remove(const QString &name);
// Whether some registered derivation follows the path.
VT_PLATFORM_EXPORT bool followed(const QString &path);

// Commits writes with what the registered derivations add to them. The
// followed documents and the counters' documents are read first and their
// versions checked by the commit; a plain write or batch (expected empty)
// that loses that race is derived and committed again, a few times, before
// "aborted"; a transaction's commit leaves the retry to the transaction.
VT_PLATFORM_EXPORT QCoro::Task<void> commit(std::shared_ptr<StoreEngine> engine, QList<WriteOp> writes,
                                            QList<ReadVersion> expected, Durability durability);

} // namespace derived_writes
