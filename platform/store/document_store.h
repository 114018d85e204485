#pragma once
// The document database as App sees it: paths alternate collection and
// document ("users/{uid}/clienti_anagrafica/{id}"); values are QVariant
// (null, bool, integer, double, QString, QDateTime timestamp, QByteArray,
// QVariantList, QVariantMap) plus the FieldValue sentinels below.
// Every operation is asynchronous; failures throw PlatformException with
// plugin "cloud_firestore".
//
// What reads give back: a stored null is a present key holding an invalid
// QVariant() (QVariant::fromValue(nullptr) is accepted when writing);
// integers come back as qint64, timestamps as QDateTime in the system time
// zone (Qt::TimeZone: date() and formatting give local time; equality
// compares instants; milliseconds),
// QStringList as a QVariantList of texts. Other types (QDate, QUrl ...) are
// refused with "invalid-argument". Codes: "invalid-argument" (bad path, id,
// field or value), "not-found" (update of a missing document),
// "permission-denied" (access rules), "aborted" (transaction gave up),
// "resource-exhausted" (disk full), "data-loss" (damaged data file),
// "failed-precondition" (no store, batch reused).
#include "../platform_export.h"
#include "../stream.h"
#include "field_selection.h"
#include "platform/testable.h"
#include "store_link.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class StoreEngine;
class TransactionState;
class DocumentReference;

// How far a commit goes before it returns: Normal survives a crash of the
// program; Full also a power loss (slower: the log is synced to the disk).
enum class Durability { Normal, Full };

// Special values for writes.
struct VT_PLATFORM_EXPORT FieldValue {
    enum class Kind { ServerTimestamp, Delete, ArrayUnion, ArrayRemove };
    Kind kind = Kind::ServerTimestamp;
    QVariantList elements;

    static QVariant serverTimestamp();
    static QVariant deleteField();
    static QVariant arrayUnion(QVariantList elements);
    static QVariant arrayRemove(QVariantList elements);
    // The sentinel held by v, if any.
    static std::optional<FieldValue> from(const QVariant &v);
    bool operator==(const FieldValue &o) const { return kind == o.kind && elements == o.elements; }
};
Q_DECLARE_METATYPE(FieldValue)

class VT_PLATFORM_EXPORT DocumentSnapshot {
    struct Stored;
    // A counted handle on a Stored: one pointer, where a shared_ptr takes
    // two and a control block of its own.
    class VT_PLATFORM_EXPORT StoredRef {
    public:
        StoredRef() = default;
        explicit StoredRef(Stored *taken) : m_p(taken) {} // takes its first count
        StoredRef(const StoredRef &o) : m_p(o.m_p)
        {
            if (m_p)
                retain(m_p);
        }
        StoredRef(StoredRef &&o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
        StoredRef &operator=(StoredRef o) noexcept
        {
            std::swap(m_p, o.m_p);
            return *this;
        }
        ~StoredRef()
        {
            if (m_p)
                release(m_p);
        }
        Stored *operator->() const { return m_p; }
        Stored &operator*() const { return *m_p; }
        explicit operator bool() const { return m_p != nullptr; }
        bool operator==(const StoredRef &o) const { return m_p == o.m_p; }

    private:
        static void retain(Stored *s);
        static void release(Stored *s);
        Stored *m_p = nullptr;
    };

public:
    DocumentSnapshot() = default;
    DocumentSnapshot(QString path, bool exists, QVariantMap data);
    // Engines attach themselves so reference() leads back to them.
    void attach(std::shared_ptr<StoreEngine> engine) { m_engine = std::move(engine); }
    // The same for each document of a live result's list, in place: the
    // list is shared with the listener that emitted it, and a copy would
    // hold a large result twice. Only documents not attached yet are
    // written; those were made for this result and nothing else reads them
    // yet (a list handed on before is copied when the listener changes it).
    // The listener keeps them attached: they hold the engine only as long
    // as the stream that listens, which holds it anyway.
    static void attachInPlace(const QList<DocumentSnapshot> &docs, const std::shared_ptr<StoreEngine> &engine);
    // An existing document kept in its stored form, whose bytes the engine
    // has checked: fields are decoded when first read, once, and the copies
    // share them. Large results cost little to make and to free.
    // The bytes are copied into the one allocation that holds them with
    // their decoded fields.
    static DocumentSnapshot fromStored(QString path, QByteArrayView storedForm);
    // The same, its path given as the collection's and the id: the rows of
    // one result share their collection's path instead of each holding its own.
    static DocumentSnapshot fromStored(QString collectionPath, QString id, QByteArrayView storedForm);

    // The stored bytes a snapshot made by fromStored() reads its fields
    // from; empty for one made from a map.
    QByteArrayView storedForm() const;

    QString id() const;
    QString path() const;
    bool exists() const { return m_exists; }
    // The stored fields; empty when the document does not exist.
    const QVariantMap &data() const;
    // The same fields, without keeping them: a snapshot in stored form not
    // decoded yet decodes into the map returned and stays undecoded, so a
    // reader that needs them once (a filter, a row's conversion) does not
    // leave every document of a large result decoded for as long as the
    // result lives.
    QVariantMap dataUncached() const;
    // The same, with Timestamps::Utc every timestamp read from the stored
    // form as the same instant in UTC (fields already decoded keep the zone).
    QVariantMap dataUncached(FieldSelection::Timestamps timestamps) const;
    // The values at the selection's paths, decoded alone and not kept: a
    // reader of a few fields of many documents builds nothing else.
    FieldValues fields(const FieldSelection &selection) const;

    // What the fields are read from, cheap to keep and holding nothing
    // decoded: a result handed again tells its unchanged documents without
    // decoding them.
    class Content {
    public:
        Content() = default;
        // Surely the same fields: the same stored bytes, or the same map
        // shared. False says nothing (a map equal but built apart).
        bool same(const Content &o) const;

    private:
        friend class DocumentSnapshot;
        StoredRef m_stored;
        QVariantMap m_data;
    };
    Content content() const;
    // The existing document at path whose fields are the content: a reader
    // that kept only the content reads the document again without holding
    // it decoded in between.
    static DocumentSnapshot fromContent(QString path, const Content &content);
    // The same, its path given as the collection's and the id (see fromStored).
    static DocumentSnapshot fromContent(QString collectionPath, QString id, const Content &content);
    // The snapshot reads its fields from content (this document's same
    // fields, held elsewhere: kept once) and gives back what it read them
    // from until now.
    Content exchangeContent(const Content &content);
    // A field by dotted path ("profilo.nome"); invalid when absent.
    QVariant get(const QString &fieldPath) const;
    bool contains(const QString &fieldPath) const;
    DocumentReference reference() const;

private:
    VT_TESTABLE(CreditiModelTest);
    VT_TESTABLE(FieldSelectionTest);
    VT_TESTABLE(StoreQueriesTest);
    VT_TESTABLE(StoreReadsTest);
    VT_TESTABLE(StoredDocumentsTest);
    // Whether the fields are held decoded (a snapshot made from a map
    // always holds them).
    bool holdsDecoded() const;
    QString m_path; // the whole path, or the collection's when m_id is set
    QString m_id;   // set only when held apart from the collection's path
    bool m_exists = false;
    QVariantMap m_data;
    StoredRef m_stored; // set: the fields are decoded from it
    std::shared_ptr<StoreEngine> m_engine;
};

struct VT_PLATFORM_EXPORT QuerySnapshot {
    QList<DocumentSnapshot> docs;
    int size() const { return int(docs.size()); }
    bool isEmpty() const { return docs.isEmpty(); }
};

enum class FilterOp { Equal, Less, LessOrEqual, Greater, GreaterOrEqual };

struct QueryFilter {
    QString field; // dotted path
    FilterOp op = FilterOp::Equal;
    QVariant value;
};

struct QueryOrder {
    QString field; // dotted path; empty means the document id
    bool descending = false;
};

struct QuerySpec {
    QString collectionPath;
    QList<QueryFilter> filters;
    QList<QueryOrder> orders;
    int limit = -1; // -1: no limit
    // Set: only the documents whose id sorts after it (as UTF-8 bytes). A
    // large collection read in pages: the query may hold no filter and be
    // ordered by the id alone, rising.
    QString startAfterId;
    // Set when the collection hangs under a reference built from a bad id:
    // the query fails with "invalid-argument" and this text.
    QString pathError;
};

class VT_PLATFORM_EXPORT Query {
public:
    Query() = default;
    Query(std::shared_ptr<StoreEngine> engine, QuerySpec def);

    Query where(const QString &field, FilterOp op, const QVariant &value) const;
    Query whereEqualTo(const QString &field, const QVariant &value) const
    {
        return where(field, FilterOp::Equal, value);
    }
    Query orderBy(const QString &field, bool descending = false) const;
    Query orderByDocumentId(bool descending = false) const;
    Query limit(int n) const;
    // The documents after id in the query's order (see QuerySpec).
    Query startAfterDocumentId(const QString &id) const;

    QCoro::Task<QuerySnapshot> get() const;
    // Live results: first value queued, then one per committed change that
    // alters the result.
    Stream<QuerySnapshot> snapshots() const;

    const QuerySpec &def() const { return m_spec; }

protected:
    std::shared_ptr<StoreEngine> m_engine;
    QuerySpec m_spec;
};

class VT_PLATFORM_EXPORT CollectionReference : public Query {
public:
    CollectionReference() = default;
    CollectionReference(std::shared_ptr<StoreEngine> engine, QString path);

    const QString &path() const { return m_spec.collectionPath; }
    QString id() const;
    // A document of this collection; a generated id when id is empty.
    DocumentReference doc(const QString &id = {}) const;
    // Creates a document with a generated id.
    QCoro::Task<DocumentReference> add(QVariantMap data) const;

private:
    friend class DocumentReference;
};

struct SetOptions {
    bool merge = false;
    // With merge: only these (dotted) fields are written, each replaced whole.
    QStringList mergeFields;
    static SetOptions mergeAll() { return SetOptions{true, {}}; }
    static SetOptions fields(QStringList f) { return SetOptions{true, std::move(f)}; }
};

class VT_PLATFORM_EXPORT DocumentReference {
public:
    DocumentReference() = default;
    DocumentReference(std::shared_ptr<StoreEngine> engine, QString path);

    const QString &path() const { return m_path; }
    QString id() const;
    CollectionReference parent() const;
    CollectionReference collection(const QString &relativePath) const;

    QCoro::Task<DocumentSnapshot> get() const;
    Stream<DocumentSnapshot> snapshots() const;
    QCoro::Task<void> set(QVariantMap data, SetOptions options = {}) const;
    // Fails with "not-found" when the document does not exist; keys are dotted paths.
    QCoro::Task<void> update(QVariantMap fields) const;
    QCoro::Task<void> remove() const;

    bool operator==(const DocumentReference &o) const { return m_path == o.m_path; }

    // Why this reference cannot be used (an id holding "/", "." or ".."),
    // empty when it can; its operations then fail with "invalid-argument".
    const QString &pathError() const { return m_pathError; }

private:
    friend class CollectionReference;
    std::shared_ptr<StoreEngine> m_engine;
    QString m_path;
    QString m_pathError;
};

// Writes applied together or not at all.
class VT_PLATFORM_EXPORT WriteBatch {
public:
    explicit WriteBatch(std::shared_ptr<StoreEngine> engine);
    WriteBatch &set(const DocumentReference &ref, QVariantMap data, SetOptions options = {});
    WriteBatch &update(const DocumentReference &ref, QVariantMap fields);
    WriteBatch &remove(const DocumentReference &ref);
    int size() const;
    QCoro::Task<void> commit(Durability durability = Durability::Normal);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

// Handed to a transaction's function: reads first, then writes, committed
// together if nothing read has changed meanwhile.
class VT_PLATFORM_EXPORT Transaction {
public:
    explicit Transaction(std::shared_ptr<TransactionState> state);
    QCoro::Task<DocumentSnapshot> get(DocumentReference ref) const;
    Transaction &set(const DocumentReference &ref, QVariantMap data, SetOptions options = {});
    Transaction &update(const DocumentReference &ref, QVariantMap fields);
    Transaction &remove(const DocumentReference &ref);
    std::shared_ptr<TransactionState> state() const { return m_state; }

private:
    std::shared_ptr<TransactionState> m_state;
};

class VT_PLATFORM_EXPORT DocumentStore {
public:
    explicit DocumentStore(std::shared_ptr<StoreEngine> engine);

    CollectionReference collection(const QString &path) const;
    DocumentReference doc(const QString &path) const;
    WriteBatch batch() const;
    // Runs fn (kept alive until the end, so its captures are safe) up to 5
    // times while the documents it read change underneath, after a short
    // random wait on the clock (5-10 ms, doubling each time); then "aborted".
    QCoro::Task<QVariant> runTransaction(std::function<QCoro::Task<QVariant>(Transaction)> fn,
                                         Durability durability = Durability::Normal) const;

    // Whether the documents can be reached (a shared server may not be):
    // the state now, and a stream of it, now and at each change.
    StoreLink link() const;
    Stream<StoreLink> linkChanges() const;

    const std::shared_ptr<StoreEngine> &engine() const { return m_engine; }
    // How many bytes a document of these fields (no sentinels) takes as the
    // engine in use stores it, the size its cap on one document (1 MiB,
    // store_limits) is checked on.
    qsizetype storedBytes(const QVariantMap &data) const;

private:
    std::shared_ptr<StoreEngine> m_engine;
};
