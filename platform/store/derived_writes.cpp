/*
 * Turns a list of writes into a commit that also carries what the registered derivations compute
 * from it. commit() copies the process-wide registry and, when no write touches a followed path,
 * hands the list straight to the engine. Otherwise derivedPrepare() reads the followed documents,
 * simulates the writes on them to get the before and after states, runs the derivations and folds
 * their counters into merging sets. The documents read on the way add expected versions, so a
 * change made meanwhile aborts the commit, which is then prepared again from fresh reads unless
 * the caller brought versions of its own.
 */
#include "derived_writes.h"

#include "store_error.h"
#include "store_writes.h"

#include "../clock.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <exception>

namespace derived_writes {
namespace {

// Counts the first try too, so a plain write is derived and committed again at most four times.
constexpr int kDerivedAttempts = 5;

// The mutex guards the map. QMap sorts by name, so derivations run, and their writes are appended,
// in name order and not in order of registration.
struct DerivedRegistry {
    QMutex mutex;
    QMap<QString, Derivation> derivations;
};

DerivedRegistry &derivedRegistry()
{
    static DerivedRegistry r;
    return r;
}

// Copies the derivations out so that their callbacks run without the mutex held: one that called
// add() or followed() under it would deadlock, as QMutex is not recursive by default.
QList<Derivation> derivedSnapshot()
{
    auto &r = derivedRegistry();
    QMutexLocker lock(&r.mutex);
    return r.derivations.values();
}

bool derivedFollows(const QList<Derivation> &all, const QString &path)
{
    for (const Derivation &d : all)
        if (d.follows(path))
            return true;
    return false;
}

// Integers only: a missing field, a string or a double counts as 0, and the amount added then
// becomes the whole new value.
qint64 derivedCounterValue(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return 0;
    }
}

} // namespace

// The writes and versions of one attempt: the caller's writes, then the
// derived ones; the caller's expected versions, then those read here. Out of
// the anonymous namespace: a coroutine frame holds one, and a frame built in
// a unity batch may not hold a type of the anonymous namespace.
struct DerivedAttempt {
    QList<WriteOp> writes;
    QList<ReadVersion> expected;
};

namespace {

// Keeps the first version noted for a path. In a transaction that is the one its function read, so
// a change between that read and the one made here still fails the commit.
void derivedExpect(QList<ReadVersion> &expected, const QString &path, qint64 version)
{
    for (const ReadVersion &rv : std::as_const(expected))
        if (rv.path == path)
            return; // the caller's own version is checked as it stands
    expected.append(ReadVersion{path, version});
}

QCoro::Task<DerivedAttempt> derivedPrepare(std::shared_ptr<StoreEngine> engine, QList<Derivation> all,
                                           QList<WriteOp> writes, QList<ReadVersion> expected)
{
    DerivedAttempt out{writes, expected};
    // The followed documents' states, read once each, in write order.
    QList<Change> changes;
    QHash<QString, qsizetype> index;
    for (const WriteOp &op : std::as_const(writes)) {
        if (index.contains(op.path) || !derivedFollows(all, op.path))
            continue;
        const StoredDocument d = co_await engine->get(op.path);
        Change c;
        c.path = op.path;
        if (d.snapshot.exists())
            c.before = d.snapshot.data();
        // Starts equal to before; the loop below moves it on, one write at a time.
        c.after = c.before;
        derivedExpect(out.expected, op.path, d.version);
        index.insert(op.path, changes.size());
        changes.append(std::move(c));
    }
    const QDateTime now = Clock::instance().now();
    const auto commitTime = [now] { return now; };
    // op is a copy, so what prepare() does to it stays out of the writes sent to the engine.
    for (WriteOp op : std::as_const(writes)) {
        const qsizetype i = index.value(op.path, -1);
        if (i < 0)
            continue;
        // A bad write fails the commit on its own: the engine says why.
        store_writes::prepare(op);
        // Writes to one path build on each other: after a set, an update of the same document
        // starts from the set's result.
        changes[i].after = store_writes::apply(op, changes.at(i).after, commitTime);
    }
    QHash<QString, QHash<QString, qint64>> counters;
    for (const Derivation &d : std::as_const(all)) {
        QList<Change> mine;
        for (const Change &c : std::as_const(changes))
            if (d.follows(c.path))
                mine.append(c);
        if (mine.isEmpty())
            continue;
        Derived derived;
        if (d.prepare) {
            const Prepared prepared = d.prepare(mine);
            Read read;
            for (const QString &path : prepared.reads) {
                if (read.contains(path))
                    continue;
                const StoredDocument stored = co_await engine->get(path);
                derivedExpect(out.expected, path, stored.version);
                read.insert(path, stored.snapshot.exists() ? std::optional(stored.snapshot.data()) : std::nullopt);
            }
            derived = prepared.derive(read);
        } else {
            derived = d.derive(mine);
        }
        out.writes.append(derived.writes);
        // Amounts are summed across derivations before the summaries are read: +1 from one and -1
        // from another on the same field give 0, and a summary left with only zeros is neither
        // read nor written.
        for (auto it = derived.counters.cbegin(); it != derived.counters.cend(); ++it)
            for (auto f = it.value().cbegin(); f != it.value().cend(); ++f)
                counters[it.key()][f.key()] += f.value();
    }
    for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
        QVariantMap fields;
        for (auto f = it.value().cbegin(); f != it.value().cend(); ++f)
            if (f.value() != 0)
                fields.insert(f.key(), f.value());
        if (fields.isEmpty())
            continue;
        const StoredDocument d = co_await engine->get(it.key());
        derivedExpect(out.expected, it.key(), d.version);
        for (auto f = fields.begin(); f != fields.end(); ++f) {
            const QVariant current = d.snapshot.exists() ? d.snapshot.data().value(f.key()) : QVariant();
            // The sum goes out as a plain value: 7 stored and +2 gathered write 9. Only the
            // version noted above keeps two commits that both read 7 from both writing 9.
            f.value() = derivedCounterValue(current) + f.value().toLongLong();
        }
        WriteOp op;
        op.kind = WriteOp::Kind::Set;
        op.path = it.key();
        op.data = fields;
        // Merging leaves the summary's fields not named here as they are.
        op.options = SetOptions::mergeAll();
        out.writes.append(op);
    }
    co_return out;
}

bool derivedAborted(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const PlatformException &p) {
        return p.code() == QLatin1String("aborted");
    } catch (...) {
        return false;
    }
}

} // namespace

void add(const QString &name, Derivation derivation)
{
    auto &r = derivedRegistry();
    QMutexLocker lock(&r.mutex);
    r.derivations.insert(name, std::move(derivation));
}

void remove(const QString &name)
{
    auto &r = derivedRegistry();
    QMutexLocker lock(&r.mutex);
    r.derivations.remove(name);
}

bool followed(const QString &path)
{
    return derivedFollows(derivedSnapshot(), path);
}

QCoro::Task<void> commit(std::shared_ptr<StoreEngine> engine, QList<WriteOp> writes, QList<ReadVersion> expected,
                         Durability durability)
{
    // Taken once per commit: a derivation added or removed during the retries counts from the next
    // commit on.
    const QList<Derivation> all = derivedSnapshot();
    bool any = false;
    for (const WriteOp &op : std::as_const(writes))
        if (op.pathError.isEmpty() && derivedFollows(all, op.path)) {
            any = true;
            break;
        }
    // Nothing followed: no extra reads, and an "aborted" from the engine goes to the caller at the
    // first try.
    if (!any) {
        if (durability == Durability::Full)
            co_await engine->commitDurable(std::move(writes), std::move(expected));
        else
            co_await engine->commit(std::move(writes), std::move(expected));
        co_return;
    }
    // A transaction retries itself, reading afresh: its "aborted" goes back.
    const int attempts = expected.isEmpty() ? kDerivedAttempts : 1;
    for (int attempt = 1;; ++attempt) {
        DerivedAttempt a = co_await derivedPrepare(engine, all, writes, expected);
        std::exception_ptr failure;
        try {
            if (durability == Durability::Full)
                co_await engine->commitDurable(std::move(a.writes), std::move(a.expected));
            else
                co_await engine->commit(std::move(a.writes), std::move(a.expected));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // The next round starts at once, with no wait. When tries run out the engine's own
        // exception goes up unchanged.
        if (attempt >= attempts || !derivedAborted(failure))
            std::rethrow_exception(failure);
    }
}

} // namespace derived_writes
