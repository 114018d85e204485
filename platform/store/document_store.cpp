// The client side of the store: references, queries, batches and
// transactions build requests; the engine does the work.
#include "document_store.h"

#include "derived_writes.h"

#include "store_cbor.h"
#include "store_engine.h"
#include "store_error.h"
#include "store_paths.h"
#include "store_values.h"

#include "../clock.h"

#include <QRandomGenerator>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

StoreEngine::~StoreEngine() = default;

QCoro::Task<QStringList> StoreEngine::collectionsUnder(QString documentPath)
{
    store_error::raise(QStringLiteral("unimplemented"),
                       QStringLiteral("Elenco delle raccolte sotto %1 non disponibile.").arg(documentPath));
    // raise() does not come back, but the co_return makes this a coroutine, so the error travels
    // in the task and comes out when it is awaited.
    co_return {};
}

// An engine that does not override this reports a default StoreLink, and linkChanges() gives the
// same value.
StoreLink StoreEngine::link() const
{
    return StoreLink{};
}

Stream<StoreLink> StoreEngine::linkChanges() const
{
    return Stream<StoreLink>::value(StoreLink{});
}

QCoro::Task<void> StoreEngine::eraseTraces(QStringList)
{
    co_return;
}

void StoreEngine::letGo(QuerySnapshot) {}

// Measures a real encoding that is then thrown away, so a call costs as much as encoding the whole
// document.
qsizetype StoreEngine::storedBytes(const QVariantMap &data) const
{
    return store_values::encode(store_values::normalizeMap(data, QString(), false)).size();
}

// For an engine that does not override this, Durability::Full gives no more than
// Durability::Normal.
QCoro::Task<void> StoreEngine::commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    return commit(std::move(writes), std::move(expected));
}

namespace {

// References, queries and batches can be built on a null engine; the lack of one is reported here,
// once a read, write or subscription needs it.
[[noreturn]] void noEngine()
{
    store_error::raise(QStringLiteral("failed-precondition"), QStringLiteral("Archivio dati non disponibile."));
}

// An id must stay one segment of the path: "a/b" would point at a deeper level instead of at a
// document of this collection.
bool validId(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/'));
}

// A free coroutine with by-value parameters: its frame owns what it needs across the suspension,
// so the DocumentReference that started the read may be gone before it ends. The coroutines below
// keep to the same pattern.
QCoro::Task<DocumentSnapshot> getDocument(std::shared_ptr<StoreEngine> engine, QString path, QString pathError)
{
    if (!engine)
        noEngine();
    if (!pathError.isEmpty())
        store_error::invalidArgument(pathError);
    StoredDocument d = co_await engine->get(path);
    // Gives the snapshot the engine that its reference() hands on; without it that reference could
    // not read or write.
    d.snapshot.attach(engine);
    co_return std::move(d.snapshot);
}

// The empty list of expected versions marks a plain write, which derived_writes may derive and
// commit again by itself after a lost race.
QCoro::Task<void> commitWrites(std::shared_ptr<StoreEngine> engine, QList<WriteOp> writes,
                               Durability durability = Durability::Normal)
{
    if (!engine)
        noEngine();
    co_await derived_writes::commit(std::move(engine), std::move(writes), QList<ReadVersion>(), durability);
}

QCoro::Task<QuerySnapshot> runQuery(std::shared_ptr<StoreEngine> engine, QuerySpec def)
{
    if (!engine)
        noEngine();
    QuerySnapshot result = co_await engine->query(std::move(def));
    for (auto &d : result.docs)
        d.attach(engine);
    co_return result;
}

// The reference is returned only after the commit has succeeded, so a caller never gets the new id
// of a document that was not stored.
QCoro::Task<DocumentReference> addDocument(std::shared_ptr<StoreEngine> engine, DocumentReference ref, QVariantMap data)
{
    if (!engine)
        noEngine();
    if (!ref.pathError().isEmpty())
        store_error::invalidArgument(ref.pathError());
    WriteOp op;
    op.kind = WriteOp::Kind::Set;
    op.path = ref.path();
    op.data = std::move(data);
    QList<WriteOp> writes{op};
    co_await derived_writes::commit(engine, std::move(writes), QList<ReadVersion>(), Durability::Normal);
    co_return ref;
}

// A bad path is not raised here: pathError travels inside the op, so adding to a batch or
// transaction does not fail and the error is left to the commit.
WriteOp makeOp(WriteOp::Kind kind, const DocumentReference &ref, QVariantMap data = {}, SetOptions options = {})
{
    WriteOp op;
    op.kind = kind;
    op.path = ref.path();
    op.data = std::move(data);
    op.options = std::move(options);
    op.pathError = ref.pathError();
    return op;
}

} // namespace

// ---- FieldValue

QVariant FieldValue::serverTimestamp()
{
    return QVariant::fromValue(FieldValue{Kind::ServerTimestamp, {}});
}

QVariant FieldValue::deleteField()
{
    return QVariant::fromValue(FieldValue{Kind::Delete, {}});
}

QVariant FieldValue::arrayUnion(QVariantList elements)
{
    return QVariant::fromValue(FieldValue{Kind::ArrayUnion, std::move(elements)});
}

QVariant FieldValue::arrayRemove(QVariantList elements)
{
    return QVariant::fromValue(FieldValue{Kind::ArrayRemove, std::move(elements)});
}

// Matches the exact type only: a variant with plain data, or an empty one, gives nullopt.
std::optional<FieldValue> FieldValue::from(const QVariant &v)
{
    if (v.metaType() != QMetaType::fromType<FieldValue>())
        return std::nullopt;
    return v.value<FieldValue>();
}

// ---- DocumentSnapshot

DocumentSnapshot::DocumentSnapshot(QString path, bool exists, QVariantMap data)
    : m_path(std::move(path)), m_exists(exists), m_data(std::move(data))
{
}

// Decoded at most once, whichever copy (on whichever thread) reads first.
// The stored bytes follow the struct in the same allocation: a large result
// makes one allocation per document, not three.
struct DocumentSnapshot::Stored {
    // Starts at 1, which already counts the holder that receives the result of make().
    std::atomic<int> refs{1};
    std::once_flag once;
    // A once_flag cannot be asked whether it has run. This flag can, so readers may pick the
    // partial decoding without setting off the full one.
    std::atomic<bool> decoded{false};
    qsizetype size = 0;
    QVariantMap fields;

    // Asks for the struct and the bytes together: 100 bytes of content need sizeof(Stored) + 100.
    // The size field is the only record of where the bytes end.
    static Stored *make(QByteArrayView b)
    {
        auto *s = new (::operator new(sizeof(Stored) + size_t(b.size()))) Stored;
        s->size = b.size();
        // An empty view may hold a null pointer, which memcpy must not be given even for a length
        // of zero.
        if (!b.isEmpty())
            std::memcpy(reinterpret_cast<char *>(s + 1), b.data(), size_t(b.size()));
        return s;
    }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    bool sameBytes(const Stored &o) const
    {
        return size == o.size && (size == 0 || std::memcmp(bytes(), o.bytes(), size_t(size)) == 0);
    }

    // Threads that arrive during the decoding wait in call_once. If decode() throws, the flag
    // stays unset and the next call tries again. Once filled, the map is not changed, so the
    // reference holds as long as this Stored does.
    const QVariantMap &decodedFields()
    {
        std::call_once(once, [this] {
            fields = store_values::decode(bytes(), size);
            // Pairs with the acquire in isDecoded(): a thread that sees true also sees the
            // finished map and may read fields without passing through call_once.
            decoded.store(true, std::memory_order_release);
        });
        return fields;
    }
    bool isDecoded() const { return decoded.load(std::memory_order_acquire); }
};

void DocumentSnapshot::StoredRef::retain(Stored *s)
{
    // Relaxed order is enough: the caller already holds a reference, so the object cannot go away
    // meanwhile.
    s->refs.fetch_add(1, std::memory_order_relaxed);
}

void DocumentSnapshot::StoredRef::release(Stored *s)
{
    // Acquire-release order makes the other holders' last uses happen before the destructor that
    // the final holder runs.
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // make() built the object in a raw block larger than the struct, so it is destroyed by
        // hand and the block freed by the matching operator delete. A delete expression could pass
        // on the wrong size.
        s->~Stored();
        ::operator delete(s);
    }
}

DocumentSnapshot DocumentSnapshot::fromStored(QString path, QByteArrayView storedForm)
{
    DocumentSnapshot s(std::move(path), true, QVariantMap());
    s.m_stored = StoredRef(Stored::make(storedForm));
    return s;
}

DocumentSnapshot DocumentSnapshot::fromStored(QString collectionPath, QString id, QByteArrayView storedForm)
{
    DocumentSnapshot s = fromStored(std::move(collectionPath), storedForm);
    // A null m_id marks a snapshot whose m_path is the whole path. Here m_path is only the
    // collection's, so a null id must not be stored as it came.
    s.m_id = id.isNull() ? QStringLiteral("") : std::move(id);
    return s;
}

// The view points into the shared allocation and is good only while some snapshot or Content holds
// it. A snapshot built from a map gives an empty view.
QByteArrayView DocumentSnapshot::storedForm() const
{
    return m_stored ? QByteArrayView(m_stored->bytes(), m_stored->size) : QByteArrayView();
}

// The first call decodes the document and keeps the map for every copy that shares the bytes.
const QVariantMap &DocumentSnapshot::data() const
{
    return m_stored ? m_stored->decodedFields() : m_data;
}

// Leaves no decoded map behind, which suits one pass over many documents; each further call
// decodes again.
QVariantMap DocumentSnapshot::dataUncached() const
{
    if (!m_stored)
        return m_data;
    if (m_stored->isDecoded())
        return m_stored->fields;
    return store_values::decode(m_stored->bytes(), m_stored->size);
}

QVariantMap DocumentSnapshot::dataUncached(FieldSelection::Timestamps timestamps) const
{
    // decodeUtc() serves only when the bytes have to be decoded anyway. A map already at hand is
    // returned with its timestamps as they are.
    if (timestamps == FieldSelection::Timestamps::SystemZone || !m_stored || m_stored->isDecoded())
        return dataUncached();
    return store_values::decodeUtc(m_stored->bytes(), m_stored->size);
}

// Fills one slot per selected field, from the bytes or from the map. Reading from the bytes does
// not mark the document decoded, so another call reads them again.
FieldValues DocumentSnapshot::fields(const FieldSelection &selection) const
{
    FieldValues out(selection.size());
    if (m_stored && !m_stored->isDecoded())
        store_cbor::decodeFields(m_stored->bytes(), m_stored->size, selection, out.data());
    else
        selection.select(data(), out.data());
    return out;
}

bool DocumentSnapshot::holdsDecoded() const
{
    return !m_stored || m_stored->isDecoded();
}

// Carries one of the two forms, bytes or map, and shares it instead of copying: the cost is a
// reference count.
DocumentSnapshot::Content DocumentSnapshot::content() const
{
    Content c;
    if (m_stored)
        c.m_stored = m_stored;
    else
        c.m_data = m_data;
    return c;
}

// The result is marked as existing. Content does not record absence, so the content of an absent
// document would come back as an existing, empty one.
DocumentSnapshot DocumentSnapshot::fromContent(QString path, const Content &content)
{
    DocumentSnapshot s(std::move(path), true, content.m_data);
    s.m_stored = content.m_stored;
    return s;
}

DocumentSnapshot DocumentSnapshot::fromContent(QString collectionPath, QString id, const Content &content)
{
    DocumentSnapshot s = fromContent(std::move(collectionPath), content);
    s.m_id = id.isNull() ? QStringLiteral("") : std::move(id);
    return s;
}

// Swaps the content alone: path, existence and engine stay. Other copies of this snapshot keep
// what they had, since the shared bytes are replaced here and not altered.
DocumentSnapshot::Content DocumentSnapshot::exchangeContent(const Content &content)
{
    Content before = this->content();
    m_stored = content.m_stored;
    m_data = content.m_data;
    return before;
}

// False means "perhaps different". Bytes are compared in full, but two plain maps match only when
// they share storage, and bytes never match a map.
bool DocumentSnapshot::Content::same(const Content &o) const
{
    if (m_stored || o.m_stored)
        return m_stored && o.m_stored && (m_stored == o.m_stored || m_stored->sameBytes(*o.m_stored));
    return m_data.isSharedWith(o.m_data);
}

QString DocumentSnapshot::id() const
{
    return m_id.isNull() ? store_paths::lastSegment(m_path) : m_id;
}

QString DocumentSnapshot::path() const
{
    if (m_id.isNull())
        return m_path;
    // With m_path "users" and m_id "7" this gives "users/7", reserved up front as 5 + 1 + 1
    // characters.
    QString out;
    out.reserve(m_path.size() + 1 + m_id.size());
    return out.append(m_path).append(QLatin1Char('/')).append(m_id);
}

// A field of a document not decoded yet is read alone from its bytes: a
// list that shows a few fields of many documents never builds the rest.
QVariant DocumentSnapshot::get(const QString &fieldPath) const
{
    // The path is split at each dot, "a.b" giving a and then b, so a key that itself contains a
    // dot cannot be named here.
    const QStringList segments = fieldPath.split(QLatin1Char('.'));
    if (m_stored && !m_stored->isDecoded()) {
        QVariant out;
        store_cbor::decodeField(m_stored->bytes(), m_stored->size, segments, &out);
        return out;
    }
    const QVariant *v = store_values::find(data(), segments);
    return v ? *v : QVariant();
}

bool DocumentSnapshot::contains(const QString &fieldPath) const
{
    const QStringList segments = fieldPath.split(QLatin1Char('.'));
    // The null output asks only whether the field is there.
    if (m_stored && !m_stored->isDecoded())
        return store_cbor::decodeField(m_stored->bytes(), m_stored->size, segments, nullptr);
    return store_values::find(data(), segments) != nullptr;
}

// Going through const access keeps QList from detaching, which would copy every document of a list
// that is shared. The engine set here therefore shows in all lists sharing that storage.
void DocumentSnapshot::attachInPlace(const QList<DocumentSnapshot> &docs, const std::shared_ptr<StoreEngine> &engine)
{
    for (const DocumentSnapshot &d : docs)
        if (d.m_engine != engine)
            const_cast<DocumentSnapshot &>(d).m_engine = engine;
}

DocumentReference DocumentSnapshot::reference() const
{
    return DocumentReference(m_engine, path());
}

// ---- Query

Query::Query(std::shared_ptr<StoreEngine> engine, QuerySpec def) : m_engine(std::move(engine)), m_spec(std::move(def))
{
}

// The query itself is not changed: this and the calls below return a modified copy, so one base
// query can be refined in several ways.
Query Query::where(const QString &field, FilterOp op, const QVariant &value) const
{
    QuerySpec s = m_spec;
    s.filters.append(QueryFilter{field, op, value});
    return Query(m_engine, std::move(s));
}

Query Query::orderBy(const QString &field, bool descending) const
{
    QuerySpec s = m_spec;
    s.orders.append(QueryOrder{field, descending});
    return Query(m_engine, std::move(s));
}

Query Query::orderByDocumentId(bool descending) const
{
    QuerySpec s = m_spec;
    s.orders.append(QueryOrder{QString(), descending});
    return Query(m_engine, std::move(s));
}

// Filters and orders add up, while a limit replaces the one before: limit(10).limit(5) asks for 5.
Query Query::limit(int n) const
{
    QuerySpec s = m_spec;
    s.limit = n;
    return Query(m_engine, std::move(s));
}

Query Query::startAfterDocumentId(const QString &id) const
{
    QuerySpec s = m_spec;
    s.startAfterId = id;
    return Query(m_engine, std::move(s));
}

QCoro::Task<QuerySnapshot> Query::get() const
{
    return runQuery(m_engine, m_spec);
}

Stream<QuerySnapshot> Query::snapshots() const
{
    // Copied into the lambdas so that the stream does not depend on this Query staying alive.
    auto engine = m_engine;
    auto def = m_spec;
    return Stream<QuerySnapshot>([engine, def](Stream<QuerySnapshot>::Sink sink) -> std::function<void()> {
               if (!engine)
                   noEngine();
               return engine->listenQuery(def, sink);
           })
        .map([engine](QuerySnapshot s) {
            DocumentSnapshot::attachInPlace(s.docs, engine);
            return s;
        });
}

// ---- CollectionReference

CollectionReference::CollectionReference(std::shared_ptr<StoreEngine> engine, QString path)
    : Query(std::move(engine), QuerySpec{std::move(path), {}, {}, -1, {}, {}})
{
}

QString CollectionReference::id() const
{
    return store_paths::lastSegment(path());
}

// An empty id gets a new one. An error of the collection wins over one of the id, and neither is
// raised here: the reference carries it until it is used.
DocumentReference CollectionReference::doc(const QString &id) const
{
    const QString docId = id.isEmpty() ? store_paths::newId() : id;
    DocumentReference ref(m_engine, path() + QLatin1Char('/') + docId);
    if (!m_spec.pathError.isEmpty())
        ref.m_pathError = m_spec.pathError;
    else if (!validId(docId))
        ref.m_pathError = QStringLiteral("Identificativo di documento non valido: «%1».").arg(docId);
    return ref;
}

// doc() chooses the id here, before anything is written, so the engine gets an ordinary set on a
// known path.
QCoro::Task<DocumentReference> CollectionReference::add(QVariantMap data) const
{
    return addDocument(m_engine, doc(), std::move(data));
}

// ---- DocumentReference

DocumentReference::DocumentReference(std::shared_ptr<StoreEngine> engine, QString path)
    : m_engine(std::move(engine)), m_path(std::move(path))
{
}

QString DocumentReference::id() const
{
    return store_paths::lastSegment(m_path);
}

CollectionReference DocumentReference::parent() const
{
    CollectionReference c(m_engine, store_paths::parentOf(m_path));
    // The error goes along, so stepping up from a bad reference and down again does not clear it.
    c.m_spec.pathError = m_pathError;
    return c;
}

CollectionReference DocumentReference::collection(const QString &relativePath) const
{
    CollectionReference c(m_engine, m_path + QLatin1Char('/') + relativePath);
    c.m_spec.pathError = m_pathError;
    return c;
}

QCoro::Task<DocumentSnapshot> DocumentReference::get() const
{
    return getDocument(m_engine, m_path, m_pathError);
}

Stream<DocumentSnapshot> DocumentReference::snapshots() const
{
    auto engine = m_engine;
    auto path = m_path;
    auto pathError = m_pathError;
    return Stream<DocumentSnapshot>(
               [engine, path, pathError](Stream<DocumentSnapshot>::Sink sink) -> std::function<void()> {
                   // These checks run inside the function that opens the listener, so snapshots()
                   // itself returns a stream even for a bad path.
                   if (!engine)
                       noEngine();
                   if (!pathError.isEmpty())
                       store_error::invalidArgument(pathError);
                   return engine->listenDocument(path, sink);
               })
        .map([engine](DocumentSnapshot s) {
            s.attach(engine);
            return s;
        });
}

QCoro::Task<void> DocumentReference::set(QVariantMap data, SetOptions options) const
{
    return commitWrites(m_engine, {makeOp(WriteOp::Kind::Set, *this, std::move(data), std::move(options))});
}

QCoro::Task<void> DocumentReference::update(QVariantMap fields) const
{
    return commitWrites(m_engine, {makeOp(WriteOp::Kind::Update, *this, std::move(fields))});
}

QCoro::Task<void> DocumentReference::remove() const
{
    return commitWrites(m_engine, {makeOp(WriteOp::Kind::Delete, *this)});
}

// ---- WriteBatch

struct WriteBatch::Impl {
    std::shared_ptr<StoreEngine> engine;
    QList<WriteOp> writes;
    // Set by the first commit() whatever its outcome: a batch that failed cannot be sent again and
    // has to be built anew.
    bool committed = false;
};

// Copies of a batch share one Impl, so a write added through one copy, or its commit, counts for
// all of them.
WriteBatch::WriteBatch(std::shared_ptr<StoreEngine> engine) : d(std::make_shared<Impl>())
{
    d->engine = std::move(engine);
}

WriteBatch &WriteBatch::set(const DocumentReference &ref, QVariantMap data, SetOptions options)
{
    d->writes.append(makeOp(WriteOp::Kind::Set, ref, std::move(data), std::move(options)));
    return *this;
}

WriteBatch &WriteBatch::update(const DocumentReference &ref, QVariantMap fields)
{
    d->writes.append(makeOp(WriteOp::Kind::Update, ref, std::move(fields)));
    return *this;
}

WriteBatch &WriteBatch::remove(const DocumentReference &ref)
{
    d->writes.append(makeOp(WriteOp::Kind::Delete, ref));
    return *this;
}

int WriteBatch::size() const
{
    return int(d->writes.size());
}

namespace {
// The flag is checked in a coroutine so that a second commit fails through its task, like other
// errors, and not by throwing out of commit().
QCoro::Task<void> commitBatch(std::shared_ptr<StoreEngine> engine, QList<WriteOp> writes, bool alreadyCommitted,
                              Durability durability)
{
    if (alreadyCommitted)
        store_error::raise(QStringLiteral("failed-precondition"),
                           QStringLiteral("Questo gruppo di scritture è già stato inviato."));
    // An empty batch succeeds even without an engine, which is first looked at in commitWrites().
    if (writes.isEmpty())
        co_return;
    co_await commitWrites(std::move(engine), std::move(writes), durability);
}
} // namespace

QCoro::Task<void> WriteBatch::commit(Durability durability)
{
    // Read and set before anything can suspend, so a second call is refused even while the first
    // is still under way. The writes are passed as a copy: later additions do not reach this
    // commit.
    const bool already = d->committed;
    d->committed = true;
    return commitBatch(d->engine, d->writes, already, durability);
}

// ---- Transaction

Transaction::Transaction(std::shared_ptr<TransactionState> state) : m_state(std::move(state)) {}

namespace {
QCoro::Task<DocumentSnapshot> transactionGet(std::shared_ptr<TransactionState> state, DocumentReference ref)
{
    if (!ref.pathError().isEmpty())
        store_error::invalidArgument(ref.pathError());
    // A read gives the stored state and knows nothing of the queued writes, so one made after a
    // write would show old data.
    if (!state->writes.isEmpty())
        store_error::invalidArgument(
            QStringLiteral("In una transazione tutte le letture vanno fatte prima delle scritture."));
    StoredDocument d = co_await state->engine->get(ref.path());
    // The first version read of a path is the one checked. If a second read finds a newer version,
    // the commit fails instead of accepting a result built on two different states.
    if (!state->readVersions.contains(ref.path())) {
        state->readVersions.insert(ref.path(), d.version);
        state->reads.append(ReadVersion{ref.path(), d.version});
    }
    d.snapshot.attach(state->engine);
    co_return std::move(d.snapshot);
}
} // namespace

QCoro::Task<DocumentSnapshot> Transaction::get(DocumentReference ref) const
{
    return transactionGet(m_state, std::move(ref));
}

// Only queues the write; the engine sees nothing until the function given to runTransaction() has
// ended. Copies of a Transaction share the state, so helpers that take one by value add to the
// same commit.
Transaction &Transaction::set(const DocumentReference &ref, QVariantMap data, SetOptions options)
{
    m_state->writes.append(makeOp(WriteOp::Kind::Set, ref, std::move(data), std::move(options)));
    return *this;
}

Transaction &Transaction::update(const DocumentReference &ref, QVariantMap fields)
{
    m_state->writes.append(makeOp(WriteOp::Kind::Update, ref, std::move(fields)));
    return *this;
}

Transaction &Transaction::remove(const DocumentReference &ref)
{
    m_state->writes.append(makeOp(WriteOp::Kind::Delete, ref));
    return *this;
}

// ---- DocumentStore

DocumentStore::DocumentStore(std::shared_ptr<StoreEngine> engine) : m_engine(std::move(engine)) {}

qsizetype DocumentStore::storedBytes(const QVariantMap &data) const
{
    return m_engine->storedBytes(data);
}

StoreLink DocumentStore::link() const
{
    // Without an engine the answer is the default value that StoreEngine itself falls back on.
    return m_engine ? m_engine->link() : StoreLink{};
}

Stream<StoreLink> DocumentStore::linkChanges() const
{
    return m_engine ? m_engine->linkChanges() : Stream<StoreLink>::value(StoreLink{});
}

CollectionReference DocumentStore::collection(const QString &path) const
{
    return CollectionReference(m_engine, path);
}

DocumentReference DocumentStore::doc(const QString &path) const
{
    return DocumentReference(m_engine, path);
}

WriteBatch DocumentStore::batch() const
{
    return WriteBatch(m_engine);
}

namespace {
// Counts the first run, so there are at most four waits between attempts.
constexpr int kTransactionAttempts = 5;
constexpr qint64 kFirstBackoffMs = 10;

// The wait before attempt `attempt + 1`: random between half and all of a
// ceiling that doubles each time (10, 20, 40, 80 ms), so clients that
// collided do not collide again in step.
qint64 backoffMs(int attempt)
{
    // attempt starts at 1; 0 would shift by a negative amount. For attempt 3 the ceiling is 10 <<
    // 2 = 40.
    const qint64 ceiling = kFirstBackoffMs << (attempt - 1);
    // bounded() leaves out its limit, hence the + 1: with a ceiling of 40 it draws 0 to 20, for a
    // wait of 20 to 40 ms.
    return ceiling / 2 + qint64(QRandomGenerator::global()->bounded(quint32(ceiling / 2 + 1)));
}

// fn runs from the start at each attempt, so whatever it does outside the Transaction may happen
// up to five times. Its own exceptions are not caught here: they end the transaction at once,
// without a retry.
QCoro::Task<QVariant> runTransactionAttempts(std::shared_ptr<StoreEngine> engine,
                                             std::function<QCoro::Task<QVariant>(Transaction)> fn,
                                             Durability durability)
{
    if (!engine)
        noEngine();
    for (int attempt = 1;; ++attempt) {
        // A fresh state each time: the versions and writes of a failed attempt must not reach the
        // next one.
        auto state = std::make_shared<TransactionState>(engine);
        QVariant result = co_await fn(Transaction(state));
        // Runs after the function's reads and before the commit, the window in which another
        // writer causes a conflict.
        if (const auto &hook = engine->transactionHook())
            hook(attempt);
        // co_await is not allowed inside a catch block, so the handler only notes the conflict and
        // the wait comes after it.
        bool conflict = false;
        try {
            // A function that read nothing leaves reads empty; derived_writes then takes this for
            // a plain commit and, on followed paths, retries it by itself before this loop does.
            co_await derived_writes::commit(engine, state->writes, state->reads, durability);
        } catch (const PlatformException &e) {
            if (e.code() != QLatin1String("aborted"))
                throw;
            conflict = true;
        }
        if (!conflict)
            co_return result;
        if (attempt >= kTransactionAttempts)
            store_error::raise(QStringLiteral("aborted"),
                               QStringLiteral("Transazione annullata: i dati sono cambiati durante %1 tentativi.")
                                   .arg(kTransactionAttempts));
        co_await Clock::delay(backoffMs(attempt));
    }
}
} // namespace

QCoro::Task<QVariant> DocumentStore::runTransaction(std::function<QCoro::Task<QVariant>(Transaction)> fn,
                                                    Durability durability) const
{
    // fn is moved into the coroutine's frame, which keeps it and its captures alive through all
    // the attempts.
    return runTransactionAttempts(m_engine, std::move(fn), durability);
}
