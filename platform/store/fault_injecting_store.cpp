/*
 * Every read, query, commit and new listener first goes through take(), which counts it and picks
 * the injected fault it meets, and only then reaches the wrapped engine. Tasks serve that fault in
 * suffer(), which waits and then throws or returns. Listeners hand back a canceller instead of a
 * task, so faultyListen() does the same with a timer. The simulated link state is kept apart: it
 * neither causes faults nor is changed by them.
 */
#include "fault_injecting_store.h"

#include "store_error.h"

#include "../clock.h"

namespace {

// The slash is added here, so a prefix is given without one at its end: "users/u1" covers
// "users/u1/fatture/f1" but not "users/u10".
bool underPrefix(const QString &path, const QString &prefix)
{
    return prefix.isEmpty() || path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

PlatformException faultError(const FaultInjectingStore::Fault &f)
{
    return store_error::make(f.code,
                             f.message.isEmpty() ? QStringLiteral("Errore simulato (%1).").arg(f.code) : f.message);
}

// Waits, fails or passes as the fault says.
QCoro::Task<void> suffer(std::optional<FaultInjectingStore::Fault> fault)
{
    if (!fault)
        co_return;
    // The wait comes before the code is looked at: 30000 ms with "unavailable" fails after 30 s,
    // while an empty code lets the caller go on to the inner engine.
    if (fault->delayMs > 0)
        co_await Clock::delay(fault->delayMs);
    if (!fault->code.isEmpty())
        throw faultError(*fault);
}

// The shared pointer and the path are taken by value so that the coroutine's frame owns them
// through the wait, even if the caller drops the store meanwhile.
QCoro::Task<StoredDocument> faultyGet(std::shared_ptr<FaultInjectingStore> self, QString path)
{
    const QStringList paths(path);
    co_await suffer(self->take(FaultInjectingStore::Get, paths));
    StoredDocument d = co_await self->inner()->get(path);
    co_return d;
}

QCoro::Task<QuerySnapshot> faultyQuery(std::shared_ptr<FaultInjectingStore> self, QuerySpec def)
{
    // A query is matched by its collection alone: a fault on "users/u1/fatture/f1" does not hit a
    // query over "users/u1/fatture".
    const QStringList paths(def.collectionPath);
    co_await suffer(self->take(FaultInjectingStore::Query, paths));
    QuerySnapshot s = co_await self->inner()->query(def);
    co_return s;
}

QCoro::Task<void> faultyCommit(std::shared_ptr<FaultInjectingStore> self, QList<WriteOp> writes,
                               QList<ReadVersion> expected, bool durable)
{
    // The paths are collected before the writes are moved on. The whole batch makes one take(), so
    // it counts once and uses up one time however many writes it holds; with no writes there is no
    // path, and not even an empty prefix matches.
    QStringList paths;
    for (const WriteOp &w : writes)
        paths.append(w.path);
    co_await suffer(self->take(FaultInjectingStore::Commit, paths));
    if (durable)
        co_await self->inner()->commitDurable(std::move(writes), std::move(expected));
    else
        co_await self->inner()->commit(std::move(writes), std::move(expected));
}

// Starts the inner listener now, after a wait on the clock, or never (an
// error event ends the stream instead).
template <typename T, typename Start>
StoreEngine::Canceller faultyListen(std::optional<FaultInjectingStore::Fault> fault,
                                    std::shared_ptr<StreamSink<T>> sink, Start start)
{
    if (!fault)
        return start(sink);
    // Without a wait the error reaches the sink before this call returns, and no timer or inner
    // listener exists to cancel.
    if (fault->delayMs <= 0) {
        sink->fail(std::make_exception_ptr(faultError(*fault)));
        return {};
    }
    // Shared by the timer's callback and the canceller, since either may run first and outlive the
    // other.
    struct State {
        Clock::TimerId timer = 0;
        StoreEngine::Canceller inner;
        bool cancelled = false;
    };
    auto state = std::make_shared<State>();
    const auto f = *fault;
    state->timer = Clock::instance().schedule(f.delayMs, [state, sink, start, f] {
        // Zeroed first, so that a later cancel does not touch a timer that has already fired.
        state->timer = 0;
        if (state->cancelled)
            return;
        if (!f.code.isEmpty()) {
            sink->fail(std::make_exception_ptr(faultError(f)));
            return;
        }
        // Inside the timer's callback the code that asked to listen can no longer catch an
        // exception, so it goes to the sink.
        try {
            state->inner = start(sink);
        } catch (...) {
            sink->fail(std::current_exception());
        }
    });
    return [state] {
        state->cancelled = true;
        if (state->timer)
            Clock::instance().cancel(state->timer);
        // Emptying the stored canceller before calling it makes a second cancel harmless.
        if (auto c = std::exchange(state->inner, {}))
            c();
    };
}

} // namespace

// The store must be owned by a shared_ptr: reads, queries and commits call shared_from_this(),
// which throws otherwise.
FaultInjectingStore::FaultInjectingStore(std::shared_ptr<StoreEngine> inner) : m_inner(std::move(inner)) {}

// Ids only rise and are not reused after clear(), so a stale id cannot remove a newer fault.
int FaultInjectingStore::inject(Fault fault)
{
    const int id = m_nextId++;
    m_faults.insert(id, std::move(fault));
    return id;
}

int FaultInjectingStore::failWith(int operations, const QString &pathPrefix, const QString &code, int times)
{
    Fault f;
    f.operations = operations;
    f.pathPrefix = pathPrefix;
    f.code = code;
    f.times = times;
    return inject(std::move(f));
}

int FaultInjectingStore::delay(int operations, const QString &pathPrefix, qint64 ms, int times)
{
    Fault f;
    f.operations = operations;
    f.pathPrefix = pathPrefix;
    f.delayMs = ms;
    f.times = times;
    return inject(std::move(f));
}

// An operation already waiting holds its own copy of the fault and is not released by this.
void FaultInjectingStore::remove(int id)
{
    m_faults.remove(id);
}

void FaultInjectingStore::clear()
{
    m_faults.clear();
}

std::optional<FaultInjectingStore::Fault> FaultInjectingStore::take(Operation op, const QStringList &paths)
{
    m_counts[op] += 1;
    // The map runs in id order and the first match wins; faults do not add up. With a delay
    // injected before a failure on the same path, operations only wait until the delay is used up
    // or removed.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        Fault &f = it.value();
        if (!(f.operations & op) || f.times == 0)
            continue;
        const bool hit =
            std::any_of(paths.cbegin(), paths.cend(), [&f](const QString &p) { return underPrefix(p, f.pathPrefix); });
        if (!hit)
            continue;
        // Copied before the erase, which destroys what f refers to. With times 2 the first hit
        // leaves 1 and the second erases the fault; -1 is never counted down.
        Fault found = f;
        if (f.times > 0 && --f.times == 0)
            m_faults.erase(it);
        return found;
    }
    return std::nullopt;
}

QCoro::Task<StoredDocument> FaultInjectingStore::get(QString path)
{
    return faultyGet(shared_from_this(), std::move(path));
}

QCoro::Task<QuerySnapshot> FaultInjectingStore::query(QuerySpec def)
{
    return faultyQuery(shared_from_this(), std::move(def));
}

QCoro::Task<void> FaultInjectingStore::commit(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    return faultyCommit(shared_from_this(), std::move(writes), std::move(expected), false);
}

QCoro::Task<void> FaultInjectingStore::commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    return faultyCommit(shared_from_this(), std::move(writes), std::move(expected), true);
}

StoreEngine::Canceller FaultInjectingStore::listenDocument(QString path, Sink<DocumentSnapshot> sink)
{
    // The start function holds the inner engine, not this object, so a delayed start still works
    // after this wrapper is gone.
    auto inner = m_inner;
    return faultyListen<DocumentSnapshot>(
        take(Listen, QStringList(path)), std::move(sink),
        [inner, path](Sink<DocumentSnapshot> s) { return inner->listenDocument(path, s); });
}

StoreEngine::Canceller FaultInjectingStore::listenQuery(QuerySpec def, Sink<QuerySnapshot> sink)
{
    auto inner = m_inner;
    return faultyListen<QuerySnapshot>(take(Listen, QStringList(def.collectionPath)), std::move(sink),
                                       [inner, def](Sink<QuerySnapshot> s) { return inner->listenQuery(def, s); });
}

QCoro::Task<QStringList> FaultInjectingStore::collectionsUnder(QString documentPath)
{
    return m_inner->collectionsUnder(std::move(documentPath));
}

void FaultInjectingStore::simulateLink(bool connected, const QDateTime &lastContact)
{
    m_linkSimulated = true;
    if (lastContact.isValid())
        m_link.touch(lastContact);
    m_link.setConnected(connected);
}

StoreLink FaultInjectingStore::link() const
{
    return m_linkSimulated ? m_link.current() : m_inner->link();
}

Stream<StoreLink> FaultInjectingStore::linkChanges() const
{
    // The choice is made at this call: a stream taken before the first simulateLink() stays the
    // inner engine's.
    return m_linkSimulated ? m_link.changes() : m_inner->linkChanges();
}

QCoro::Task<void> FaultInjectingStore::eraseTraces(QStringList documentPaths)
{
    return m_inner->eraseTraces(std::move(documentPaths));
}
