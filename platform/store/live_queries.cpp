#include "live_queries.h"

#include "access_rules.h"
#include "memoria_libera.h"
#include "side_by_side.h"
#include "store_error.h"

#include <QThreadPool>

#include <algorithm>
#include <tuple>
#include <vector>

struct LiveQueries::DocListener {
    QString path;
    bool elevated = false;
    std::shared_ptr<StreamSink<DocumentSnapshot>> sink;
};

struct LiveQueries::QueryListener {
    quint64 id = 0;
    QueryPlan plan;
    bool elevated = false;
    std::shared_ptr<StreamSink<QuerySnapshot>> sink;
    // The cached result, in order; the three lists run in parallel. Which
    // documents it holds, the collection's shared documents say.
    QList<QueryPlan::Position> positions;
    QList<DocumentSnapshot> docs;
    QList<QString> ids;
    // Whether every matching document is held (false once a limit cut one off).
    bool tailKnown = true;
    bool dirty = false;
};

struct LiveQueries::Collection {
    QList<quint64> listeners;
    QHash<QString, Held> docs;
};

namespace {
std::exception_ptr deniedError(const QString &path)
{
    return std::make_exception_ptr(
        store_error::make(QStringLiteral("permission-denied"),
                          QStringLiteral("Permesso negato: lettura di «%1» non consentita.").arg(path)));
}
} // namespace

LiveQueries::LiveQueries(Runner runner, Access access) : m_runner(std::move(runner)), m_access(std::move(access)) {}

LiveQueries::~LiveQueries()
{
    closeAll();
}

void LiveQueries::place(const QueryPlan &plan, Row &row)
{
    row.placed = true;
    row.matches = plan.matches(row.snapshot, row.id.toUtf8(), &row.position);
}

LiveQueries::Prepared LiveQueries::prepare(const QueryPlan &plan, quint64 listener, bool keyed, std::deque<Row> rows)
{
    Prepared out;
    out.listener = listener;
    out.keyed = keyed;
    const auto n = qsizetype(rows.size());
    out.positions.reserve(n);
    out.docs.reserve(n);
    out.ids.reserve(n);
    out.versions.reserve(n);
    if (keyed)
        out.held.reserve(n);
    // Every document names the same one holder: one list, shared.
    const QList<quint64> holders{listener};
    for (; !rows.empty(); rows.pop_front()) {
        Row &row = rows.front();
        // Only the plan's fields are read, for the check and the ordering
        // keys: the rows stay in stored form, decoded once by whoever reads
        // them.
        if (!row.placed)
            place(plan, row);
        if (!row.matches)
            continue;
        out.versions.append(row.version);
        if (keyed) {
            Held &held = out.held[row.id];
            held.version = row.version;
            held.content = row.snapshot.content();
            held.holders = holders;
            out.docs.append(std::move(row.snapshot));
        } else {
            out.docs.append(std::move(row.snapshot));
        }
        out.positions.append(std::move(row.position));
        out.ids.append(std::move(row.id));
    }
    return out;
}

bool LiveQueries::holdsDocuments(const QString &collectionPath) const
{
    auto c = m_collections.constFind(collectionPath);
    return c != m_collections.cend() && !(*c)->docs.isEmpty();
}

void LiveQueries::share(const QString &collectionPath, QList<Row> &rows) const
{
    auto c = m_collections.constFind(collectionPath);
    if (c == m_collections.cend())
        return;
    const auto &docs = (*c)->docs;
    for (Row &row : rows) {
        auto d = docs.constFind(row.id);
        if (d != docs.cend() && d->version == row.version)
            row.snapshot = DocumentSnapshot::fromContent(collectionPath, row.id, d->content);
    }
}

quint64 LiveQueries::addDocument(const QString &path, bool elevated, std::shared_ptr<StreamSink<DocumentSnapshot>> sink,
                                 DocumentSnapshot initial)
{
    const quint64 id = m_nextId++;
    auto l = std::make_shared<DocListener>();
    l->path = path;
    l->elevated = elevated;
    l->sink = std::move(sink);
    m_docListeners.insert(id, l);
    m_docsByPath[path].append(id);
    l->sink->add(std::move(initial));
    return id;
}

quint64 LiveQueries::addQuery(QueryPlan plan, bool elevated, std::shared_ptr<StreamSink<QuerySnapshot>> sink,
                              Prepared initial)
{
    const quint64 id = initial.listener;
    auto l = std::make_shared<QueryListener>();
    l->id = id;
    l->plan = std::move(plan);
    l->elevated = elevated;
    l->sink = std::move(sink);
    auto &coll = m_collections[l->plan.collectionPath];
    if (!coll)
        coll = std::make_shared<Collection>();
    coll->listeners.append(id);
    m_queryListeners.insert(id, l);
    setRows(*l, std::move(initial));
    l->sink->add(QuerySnapshot{l->docs});
    return id;
}

void LiveQueries::remove(quint64 id)
{
    if (auto d = m_docListeners.take(id)) {
        auto it = m_docsByPath.find(d->path);
        if (it != m_docsByPath.end()) {
            it->removeAll(id);
            if (it->isEmpty())
                m_docsByPath.erase(it);
        }
        return;
    }
    auto q = m_queryListeners.take(id);
    if (!q)
        return;
    // Its stream ends here, on the listeners' thread, whatever holds it.
    const auto sink = std::move(q->sink);
    auto c = m_collections.value(q->plan.collectionPath);
    if (!c)
        return;
    c->listeners.removeAll(id);
    const bool last = c->listeners.isEmpty();
    if (last)
        m_collections.remove(q->plan.collectionPath);
    // A large result is let go on a pool thread: freeing tens of thousands
    // of documents here held the window for as long as leaving a page took.
    const bool large = q->ids.size() > kFreedHere;
    std::vector<Held> given;
    if (!last) {
        if (large)
            given.reserve(size_t(q->ids.size()));
        for (const QString &member : std::as_const(q->ids))
            release(*c, id, member, large ? &given : nullptr);
    }
    if (!large)
        return;
    // The result's documents may be attached to the engine: they let it go
    // here, so the engine never ends on a pool thread. Shared with a reader
    // still holding the list, they are that reader's to free.
    if (q->docs.isDetached())
        for (DocumentSnapshot &d : q->docs)
            d.attach(nullptr);
    else
        q->docs = {};
    auto rest =
        std::make_shared<std::tuple<std::shared_ptr<QueryListener>, std::shared_ptr<Collection>, std::vector<Held>>>(
            std::move(q), last ? std::move(c) : nullptr, std::move(given));
    QThreadPool::globalInstance()->start([rest = std::move(rest)]() mutable {
        rest.reset();
        memoria_libera::restituisci();
    });
}

void LiveQueries::AddHolder::operator()(QList<quint64> &holders)
{
    if (started && holders.isSharedWith(from)) {
        holders = to;
        return;
    }
    from = holders;
    holders.append(listener); // detaches from `from`
    to = holders;
    started = true;
}

// The shared document, after the listener's result took it.
DocumentSnapshot LiveQueries::retain(Collection &c, AddHolder &add, const QString &collectionPath, const QString &id,
                                     DocumentSnapshot snapshot, qint64 version)
{
    auto &shared = c.docs[id];
    add(shared.holders);
    if (shared.holders.size() == 1 || shared.version != version) {
        shared.content = snapshot.content();
        shared.version = version;
        return snapshot;
    }
    return DocumentSnapshot::fromContent(collectionPath, id, shared.content);
}

void LiveQueries::release(Collection &c, quint64 listener, const QString &id, std::vector<Held> *given)
{
    auto it = c.docs.find(id);
    if (it == c.docs.end())
        return;
    // Its only holder leaving: the list, maybe shared, is not copied first.
    if (it->holders.size() == 1 && it->holders.first() == listener) {
        if (given)
            given->push_back(std::move(it.value()));
        c.docs.erase(it);
        return;
    }
    it->holders.removeOne(listener);
    if (it->holders.isEmpty()) {
        if (given)
            given->push_back(std::move(it.value()));
        c.docs.erase(it);
    }
}

bool LiveQueries::holds(const Collection &c, quint64 listener, const QString &id)
{
    auto it = c.docs.constFind(id);
    return it != c.docs.cend() && it->holders.contains(listener);
}

void LiveQueries::setRows(QueryListener &l, Prepared result)
{
    auto c = m_collections.value(l.plan.collectionPath);
    // A large result run again: the old one is let go on a pool thread, as
    // when its listener leaves.
    const bool large = l.ids.size() > kFreedHere;
    std::vector<Held> given;
    if (large)
        given.reserve(size_t(l.ids.size()));
    for (const QString &member : std::as_const(l.ids))
        release(*c, l.id, member, large ? &given : nullptr);
    if (large) {
        if (l.docs.isDetached())
            for (DocumentSnapshot &d : l.docs)
                d.attach(nullptr);
        else
            l.docs = {};
        auto old = std::make_shared<
            std::tuple<QList<QueryPlan::Position>, QList<DocumentSnapshot>, QList<QString>, std::vector<Held>>>(
            std::move(l.positions), std::move(l.docs), std::move(l.ids), std::move(given));
        l.positions = {};
        l.docs = {};
        l.ids = {};
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable {
            old.reset();
            memoria_libera::restituisci();
        });
    }
    if (result.keyed && c->docs.isEmpty()) {
        c->docs = std::move(result.held); // the only holder: taken whole
    } else if (result.keyed && c->docs.size() < result.held.size()) {
        // The others hold fewer: theirs go into this result's, so the
        // larger one is neither copied nor freed here. A document held at
        // the same version is shared.
        QHash<QString, Held> held = std::move(result.held);
        // Documents that had the same holders share their new list too.
        QList<quint64> lastOther;
        QList<quint64> lastMerged;
        for (qsizetype i = 0; i < result.ids.size(); ++i) {
            auto other = c->docs.find(result.ids.at(i));
            if (other == c->docs.end())
                continue;
            Held &mine = *held.find(result.ids.at(i));
            if (other->version == mine.version) {
                mine.content = other->content;
                result.docs[i] = DocumentSnapshot::fromContent(l.plan.collectionPath, result.ids.at(i), other->content);
            }
            if (!lastMerged.isEmpty() && other->holders.isSharedWith(lastOther)) {
                mine.holders = lastMerged;
            } else {
                mine.holders.append(other->holders);
                lastOther = other->holders;
                lastMerged = mine.holders;
            }
            c->docs.erase(other);
        }
        for (auto it = c->docs.begin(); it != c->docs.end(); ++it)
            held.insert(it.key(), std::move(it.value()));
        c->docs = std::move(held);
    } else {
        // Documents another listener holds at the same version are shared.
        // They are found side by side, while the shared documents are only
        // read (not shared with anyone, so their nodes may then be changed
        // in place: no insertion comes in between); this listener joins
        // their holders here, and the other documents come in after.
        const qsizetype n = result.ids.size();
        c->docs.detach();
        std::vector<const Held *> found(static_cast<size_t>(n), nullptr);
        std::vector<DocumentSnapshot::Content> own(static_cast<size_t>(n));
        {
            const QHash<QString, Held> &docs = c->docs;
            DocumentSnapshot *rows = result.docs.data();
            side_by_side::forEach(n, [&](qsizetype i) {
                const auto it = docs.constFind(result.ids.at(i));
                if (it == docs.cend() || it->version != result.versions.at(i))
                    return;
                found[size_t(i)] = &*it;
                own[size_t(i)] = rows[i].exchangeContent(it->content);
            });
        }
        AddHolder add(l.id);
        for (const Held *held : found)
            if (held)
                add(const_cast<Held *>(held)->holders);
        c->docs.reserve(c->docs.size() + n);
        for (qsizetype i = 0; i < n; ++i) {
            if (found[size_t(i)])
                continue;
            const QString &id = result.ids.at(i);
            result.docs[i] =
                retain(*c, add, l.plan.collectionPath, id, std::move(result.docs[i]), result.versions.at(i));
        }
        // The result's own copies of shared documents, and what it keyed
        // when no one else held them (another listener's came first after
        // all): freed on a worker, not on this thread.
        QThreadPool::globalInstance()->start([own = std::move(own), held = std::move(result.held)]() mutable {
            own = {};
            held = {};
        });
    }
    l.positions = std::move(result.positions);
    l.docs = std::move(result.docs);
    l.ids = std::move(result.ids);
    l.tailKnown = !(l.plan.limit > 0 && l.docs.size() >= l.plan.limit);
}

void LiveQueries::patch(QueryListener &l, Collection &c, const Change &change, const QByteArray &idUtf8)
{
    const auto before = [&l](const QueryPlan::Position &a, const QueryPlan::Position &b) {
        return l.plan.compare(a, b) < 0;
    };
    if (holds(c, l.id, change.id)) {
        qsizetype index = -1;
        QueryPlan::Position old;
        if (change.before && l.plan.matches(*change.before, idUtf8, &old)) {
            auto it = std::lower_bound(l.positions.cbegin(), l.positions.cend(), old, before);
            if (it != l.positions.cend() && l.ids.at(it - l.positions.cbegin()) == change.id)
                index = it - l.positions.cbegin();
        }
        if (index < 0)
            index = l.ids.indexOf(change.id);
        l.positions.removeAt(index);
        l.docs.removeAt(index);
        l.ids.removeAt(index);
        release(c, l.id, change.id);
        l.dirty = true;
    }
    if (!change.after)
        return;
    QueryPlan::Position p;
    if (!l.plan.matches(*change.after, idUtf8, &p))
        return;
    const auto it = std::lower_bound(l.positions.cbegin(), l.positions.cend(), p, before);
    const qsizetype index = it - l.positions.cbegin();
    if (index == l.positions.size() && !l.tailKnown)
        return; // past what the cut-off result holds
    AddHolder add(l.id);
    l.docs.insert(index, retain(c, add, l.plan.collectionPath, change.id,
                                DocumentSnapshot(change.path, true, *change.after), change.version));
    l.positions.insert(index, std::move(p));
    l.ids.insert(index, change.id);
    l.dirty = true;
    if (l.plan.limit > 0 && l.docs.size() > l.plan.limit) {
        const QString last = l.ids.takeLast();
        l.positions.removeLast();
        l.docs.removeLast();
        release(c, l.id, last);
        l.tailKnown = false;
    }
}

bool LiveQueries::allowed(bool elevated, const QString &path) const
{
    return elevated || !m_access || m_access(path);
}

void LiveQueries::notify(const QList<Change> &changes)
{
    QList<quint64> dirty;
    QList<quint64> denied;
    const auto deny = [&denied](quint64 id) {
        if (!denied.contains(id))
            denied.append(id);
    };
    for (const Change &change : changes) {
        for (quint64 id : m_docsByPath.value(change.path)) {
            const auto &l = m_docListeners.value(id);
            if (!allowed(l->elevated, l->path)) {
                deny(id);
                continue;
            }
            l->sink->add(DocumentSnapshot(change.path, change.after.has_value(), change.after.value_or(QVariantMap())));
        }
        auto c = m_collections.value(change.collectionPath);
        if (!c)
            continue;
        // A document shared by listeners takes its new content once, for all.
        if (auto shared = c->docs.find(change.id); shared != c->docs.end() && change.after) {
            shared->content = DocumentSnapshot(change.path, true, *change.after).content();
            shared->version = change.version;
        }
        const QByteArray idUtf8 = change.id.toUtf8();
        for (quint64 id : std::as_const(c->listeners)) {
            auto &l = *m_queryListeners.value(id);
            const bool wasDirty = l.dirty;
            patch(l, *c, change, idUtf8);
            if (l.dirty && !wasDirty)
                dirty.append(id);
        }
    }
    // A change of who may read below a document (a chat thread's
    // participants) is checked on every listener below it at once, not at
    // their next change.
    for (const Change &change : changes) {
        if (!AccessRules::governsAccessBelow(change.path))
            continue;
        const QString prefix = change.path + QLatin1Char('/');
        for (auto it = m_docListeners.cbegin(); it != m_docListeners.cend(); ++it)
            if (it.value()->path.startsWith(prefix) && !allowed(it.value()->elevated, it.value()->path))
                deny(it.key());
        for (auto it = m_queryListeners.cbegin(); it != m_queryListeners.cend(); ++it)
            if (it.value()->plan.collectionPath.startsWith(prefix) &&
                !allowed(it.value()->elevated, it.value()->plan.collectionPath))
                deny(it.key());
    }
    for (quint64 id : std::as_const(dirty)) {
        if (denied.contains(id))
            continue;
        auto l = m_queryListeners.value(id);
        if (!l)
            continue;
        l->dirty = false;
        if (!allowed(l->elevated, l->plan.collectionPath)) {
            deny(id);
            continue;
        }
        if (l->plan.limit > 0 && l->docs.size() < l->plan.limit && !l->tailKnown) {
            try {
                setRows(*l, m_runner(l->plan, l->id));
            } catch (...) {
                l->sink->fail(std::current_exception());
                remove(id);
                continue;
            }
        }
        l->sink->add(QuerySnapshot{l->docs});
    }
    for (quint64 id : std::as_const(denied)) {
        if (auto d = m_docListeners.value(id))
            d->sink->fail(deniedError(d->path));
        else if (auto q = m_queryListeners.value(id))
            q->sink->fail(deniedError(q->plan.collectionPath));
        remove(id);
    }
}

void LiveQueries::closeAll()
{
    const auto docs = m_docListeners;
    const auto queries = m_queryListeners;
    m_docListeners.clear();
    m_queryListeners.clear();
    m_docsByPath.clear();
    m_collections.clear();
    for (const auto &d : docs)
        d->sink->close();
    for (const auto &q : queries)
        q->sink->close();
}
