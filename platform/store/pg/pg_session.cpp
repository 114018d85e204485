/*
 * Stands between the app and one engine at a time, so that callers keep the same store object and
 * the same sinks while the connection beneath them changes. One-off operations go to the engine in
 * use when they are called. Live reads are kept in a map by id, each with the app's sink and a
 * forwarding sink made for the current engine. A swap detaches the old forwards, follows the new
 * connection's link state, then attaches every kept read again. The map, the commit turn and the
 * link are shared objects, so callbacks and coroutines outlasting the store can still check them.
 */
#include "pg_session.h"

#include "../store_error.h"

#include "../../clock.h"
#include "../../error.h"

#include <QCoro/QCoroSignal>

#include <exception>
#include <utility>

namespace {

// An exception_ptr can only be looked into by rethrowing it, so error must not be null. Exceptions
// of other types count as ordinary errors.
bool pgSessionConnectionLost(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException &e) {
        return e.code() == QLatin1String("unavailable");
    } catch (...) {
        return false;
    }
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_pg_session {
// Hands what one engine's listener sees on to the app's sink, until the
// engine is swapped: from then on the old listener's events (its end
// included) are dropped. A lost connection ("unavailable") does not end the
// app's stream: the read waits for the engine of the next connection.
template <typename T>
class PgSessionForward : public StreamSink<T> {
public:
    PgSessionForward(std::shared_ptr<StreamSink<T>> out, std::function<void()> ended)
        : m_out(std::move(out)), m_ended(std::move(ended))
    {
    }
    void add(T value) override
    {
        if (!m_detached)
            m_out->add(std::move(value));
    }
    void addError(std::exception_ptr error) override
    {
        if (m_detached)
            return;
        if (pgSessionConnectionLost(error)) {
            // m_ended is not called here: the read stays in the session's map, where the next
            // setEngine finds it.
            m_detached = true;
            return;
        }
        m_out->addError(error);
    }
    void close() override
    {
        if (m_detached)
            return;
        // Set before the sink is told, so a call coming back in from its close() is dropped.
        m_detached = true;
        m_out->close();
        if (m_ended)
            m_ended();
    }
    bool isActive() const override { return !m_detached && m_out->isActive(); }
    void detach() { m_detached = true; }

private:
    std::shared_ptr<StreamSink<T>> m_out;
    std::function<void()> m_ended;
    bool m_detached = false;
};
} // namespace detail_pg_session
using detail_pg_session::PgSessionForward;

namespace {

// The turn and the engine are held by value: a commit still waiting when setEngine is called runs
// on the engine it was given.
QCoro::Task<void> pgSessionCommit(std::shared_ptr<PgSessionTurn> turn, std::shared_ptr<PgStoreEngine> engine,
                                  QList<WriteOp> writes, QList<ReadVersion> expected)
{
    // A loop, because one freed() can wake several waiters: with two waiting, the first sets busy
    // again and the second must go back to waiting.
    while (turn->busy)
        co_await qCoro(turn.get(), &PgSessionTurn::freed);
    turn->busy = true;
    std::exception_ptr failure;
    try {
        co_await engine->commit(std::move(writes), std::move(expected));
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the signal: a waiter resumed inside the emit would otherwise find busy still
    // true and wait for a signal already gone. Success and failure both pass here, hence the
    // exception kept until afterwards.
    turn->busy = false;
    emit turn->freed();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// The link of the connection in use; a connection swapped out no longer
// reports (its generation is past).
struct PgSessionStore::Link {
    StoreLinkHub hub;
    quint64 generation = 0;
    void touch() { hub.touch(Clock::instance().now()); }
};

namespace {

// An operation the server answered counts as contact.
template <typename T>
QCoro::Task<T> pgSessionTouch(std::shared_ptr<PgSessionStore::Link> link, QCoro::Task<T> task)
{
    // If the task throws, the touch is skipped and the exception goes on to the caller.
    T result = co_await std::move(task);
    link->touch();
    co_return result;
}

QCoro::Task<void> pgSessionTouchVoid(std::shared_ptr<PgSessionStore::Link> link, QCoro::Task<void> task)
{
    co_await std::move(task);
    link->touch();
}

// While the link is down a write is refused at once, saying why; the
// connection is made again by itself meanwhile.
QCoro::Task<void> pgSessionUnreachable()
{
    store_error::raise(QStringLiteral("unavailable"),
                       QStringLiteral("Il server condiviso non è raggiungibile: la modifica non è stata salvata. "
                                      "Riprovo a collegarmi da solo: riprova fra poco."));
    // Makes this function a coroutine, so the exception travels in the task and reaches the caller
    // at its co_await, not at the call to commit().
    co_return;
}

} // namespace

// The path or def and the app's sink last as long as the read; the forward and cancel belong to
// one engine and are replaced by attach().
struct PgSessionStore::LiveRead {
    bool isQuery = false;
    QString path;
    QuerySpec def;
    Sink<DocumentSnapshot> docSink;
    Sink<QuerySnapshot> querySink;
    std::shared_ptr<PgSessionForward<DocumentSnapshot>> docForward;
    std::shared_ptr<PgSessionForward<QuerySnapshot>> queryForward;
    Canceller cancel;

    void detach()
    {
        if (docForward)
            docForward->detach();
        if (queryForward)
            queryForward->detach();
        // Emptied before it is called, so a repeated detach() cannot cancel twice. The forwards
        // are already mute, and whatever the engine emits while cancelling is dropped.
        if (cancel)
            std::exchange(cancel, {})();
    }
};

PgSessionStore::PgSessionStore(std::shared_ptr<PgStoreEngine> engine)
    : m_engine(std::move(engine)), m_reads(std::make_shared<LiveReads>()), m_turn(std::make_shared<PgSessionTurn>()),
      m_link(std::make_shared<Link>())
{
    followLink();
}

PgSessionStore::~PgSessionStore()
{
    // The map is emptied first, so a stopper called from a sink's close() finds nothing. The app's
    // sinks are closed directly, since a detached forward would swallow the close.
    for (auto &[id, read] : std::exchange(*m_reads, {})) {
        read->detach();
        if (read->isQuery)
            read->querySink->close();
        else
            read->docSink->close();
    }
}

void PgSessionStore::setEngine(std::shared_ptr<PgStoreEngine> engine)
{
    // Detached first: the old engine closes what it still holds as it goes.
    const LiveReads reads = *m_reads;
    // Both loops walk a copy: a read ending on the way erases itself from m_reads, which would
    // invalidate the iterator.
    for (const auto &[id, read] : reads)
        read->detach();
    m_engine = std::move(engine);
    followLink();
    // The new engine's listener has delivered nothing yet, so the app gets a fresh value even when
    // the data is unchanged.
    for (const auto &[id, read] : reads)
        attach(id, read);
}

void PgSessionStore::followLink()
{
    // The constructor makes this 1 and the first setEngine 2: a late lost() from the first
    // connection compares 1 with 2 and leaves the new link state alone.
    const quint64 generation = ++m_link->generation;
    const std::shared_ptr<PgConnection> conn = m_engine ? m_engine->connection() : nullptr;
    const bool open = conn && conn->isOpen();
    if (open)
        m_link->touch();
    m_link->hub.setConnected(open);
    if (!open)
        return;
    // Weak, so that a connection outliving the session does not keep the link alive through its
    // handlers.
    std::weak_ptr<Link> weak = m_link;
    QObject::connect(conn.get(), &PgConnection::lost, conn.get(), [weak, generation] {
        if (const auto link = weak.lock(); link && link->generation == generation)
            link->hub.setConnected(false);
    });
    QObject::connect(conn.get(), &PgConnection::notified, conn.get(), [weak, generation] {
        if (const auto link = weak.lock(); link && link->generation == generation)
            link->touch();
    });
}

StoreLink PgSessionStore::link() const
{
    return m_link->hub.current();
}

void PgSessionStore::setLinkCause(const QString &cause)
{
    m_link->hub.setCause(cause);
}

Stream<StoreLink> PgSessionStore::linkChanges() const
{
    return m_link->hub.changes();
}

void PgSessionStore::attach(quint64 id, const std::shared_ptr<LiveRead> &read)
{
    // A strong pointer would close a cycle: the map owns the read, the read its forward, and the
    // forward this callback.
    std::weak_ptr<LiveReads> weak = m_reads;
    const auto ended = [weak, id] {
        if (auto reads = weak.lock())
            reads->erase(id);
    };
    if (read->isQuery) {
        read->queryForward = std::make_shared<PgSessionForward<QuerySnapshot>>(read->querySink, ended);
        read->cancel = m_engine->listenQuery(read->def, read->queryForward);
    } else {
        read->docForward = std::make_shared<PgSessionForward<DocumentSnapshot>>(read->docSink, ended);
        read->cancel = m_engine->listenDocument(read->path, read->docForward);
    }
}

QCoro::Task<StoredDocument> PgSessionStore::get(QString path)
{
    return pgSessionTouch(m_link, m_engine->get(std::move(path)));
}

QCoro::Task<QuerySnapshot> PgSessionStore::query(QuerySpec def)
{
    return pgSessionTouch(m_link, m_engine->query(std::move(def)));
}

QCoro::Task<void> PgSessionStore::commit(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    // Looked at only when called; a link lost while the commit waits its turn shows up as the
    // engine's own failure.
    if (!m_link->hub.current().connected)
        return pgSessionUnreachable();
    return pgSessionTouchVoid(m_link, pgSessionCommit(m_turn, m_engine, std::move(writes), std::move(expected)));
}

QCoro::Task<QStringList> PgSessionStore::collectionsUnder(QString documentPath)
{
    return m_engine->collectionsUnder(std::move(documentPath));
}

qsizetype PgSessionStore::storedBytes(const QVariantMap &data) const
{
    return m_engine->storedBytes(data);
}

// Ends live read id, once; nothing when the session is gone.
StoreEngine::Canceller PgSessionStore::stopper(quint64 id) const
{
    std::weak_ptr<LiveReads> weak = m_reads;
    return [weak, id] {
        const auto reads = weak.lock();
        if (!reads)
            return;
        const auto it = reads->find(id);
        if (it == reads->end())
            return;
        // Keeps the read alive once its entry is erased. The app's sink is not closed: whoever
        // cancels hears nothing more.
        const std::shared_ptr<LiveRead> read = it->second;
        reads->erase(it);
        read->detach();
    };
}

StoreEngine::Canceller PgSessionStore::listenDocument(QString path, Sink<DocumentSnapshot> sink)
{
    auto read = std::make_shared<LiveRead>();
    read->path = std::move(path);
    read->docSink = std::move(sink);
    // Ids are not reused, so an old canceller cannot stop a later read.
    const quint64 id = m_next++;
    // Entered before attach(), so that a read ending at once finds its entry to erase.
    m_reads->emplace(id, read);
    attach(id, read);
    return stopper(id);
}

StoreEngine::Canceller PgSessionStore::listenQuery(QuerySpec def, Sink<QuerySnapshot> sink)
{
    auto read = std::make_shared<LiveRead>();
    // Must be set before attach(), which chooses the listener and sink by it.
    read->isQuery = true;
    read->def = std::move(def);
    read->querySink = std::move(sink);
    const quint64 id = m_next++;
    m_reads->emplace(id, read);
    attach(id, read);
    return stopper(id);
}
