/*
 * Turns a query into byte-string bounds plus a total order, then tests and sorts documents by
 * comparing bytes alone. compile() gives each filtered or ordered field one index, and bounds,
 * orders and the packed key blocks all refer to fields by it. The three matching methods differ
 * only in where they read values: each starts a block, appends one key per field in index order,
 * closes it with endKey(), and leaves the verdict to inBounds(). On a match that block becomes the
 * Position that compare() later reads. A Position makes sense only to a plan with the same fields,
 * since their number fixes its layout.
 */
#include "query_plan.h"

#include "store_cbor.h"
#include "store_error.h"
#include "store_paths.h"
#include "store_values.h"

#include <cstring>

namespace {

// Bytes compare as unsigned, and a prefix sorts before anything longer: "ab" < "abc". The n check
// keeps memcmp away from an empty view's pointer, which may be null.
int compareBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.constData(), b.constData(), size_t(n)) : 0;
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

QueryPlan QueryPlan::compile(const QuerySpec &def)
{
    if (!def.pathError.isEmpty())
        store_error::invalidArgument(def.pathError);
    store_paths::checkCollectionPath(def.collectionPath);
    if (def.limit == 0 || def.limit < -1)
        store_error::invalidArgument(QStringLiteral("Limite di risultati non valido: %1.").arg(def.limit));

    QueryPlan plan;
    plan.collectionPath = def.collectionPath;
    plan.limit = def.limit;

    // Returns the index of a field already known, so "x >= 3", "x < 7" and an order on x share one
    // key and give two bounds on it.
    auto fieldIndex = [&plan](const QString &path) {
        for (qsizetype i = 0; i < plan.fields.size(); ++i) {
            if (plan.fields.at(i).path == path)
                return int(i);
        }
        Field f{path, store_paths::checkFieldPath(path), {}};
        for (const QString &segment : std::as_const(f.segments))
            f.segmentsUtf8.append(segment.toUtf8());
        plan.fields.append(std::move(f));
        return int(plan.fields.size() - 1);
    };

    QList<int> rangeFields;
    for (const QueryFilter &f : def.filters) {
        Bound b;
        b.field = fieldIndex(f.field);
        const QVariant value = store_values::normalize(f.value, f.field, false);
        const QByteArray key = store_values::sortKey(value);
        switch (f.op) {
        case FilterOp::Equal:
            // Equality is a range closed on both ends with one key, so inBounds() needs no case
            // for it.
            b.low = b.high = key;
            b.lowInclusive = b.highInclusive = true;
            break;
        case FilterOp::Greater:
        case FilterOp::GreaterOrEqual:
            // The open side stops at the edge of the value's type rank: "x < 5" becomes floor of
            // the rank <= key < key(5).
            b.low = key;
            b.lowInclusive = f.op == FilterOp::GreaterOrEqual;
            b.high = store_values::rankCeiling(value);
            b.highInclusive = false;
            break;
        case FilterOp::Less:
        case FilterOp::LessOrEqual:
            b.low = store_values::rankFloor(value);
            b.lowInclusive = true;
            b.high = key;
            b.highInclusive = f.op == FilterOp::LessOrEqual;
            break;
        }
        // Equality fields stay out: matching documents all have the same key there, so ordering on
        // it would separate nothing.
        if (f.op != FilterOp::Equal && !rangeFields.contains(b.field))
            rangeFields.append(b.field);
        plan.bounds.append(b);
    }

    bool byId = false;
    for (const QueryOrder &o : def.orders) {
        if (byId)
            break; // ids are unique: nothing orders after them
        if (o.field.isEmpty()) {
            plan.orders.append(Order{-1, o.descending});
            byId = true;
        } else {
            plan.orders.append(Order{fieldIndex(o.field), o.descending});
        }
    }
    if (!byId) {
        // Taken before the loop appends anything. With a > 1 and b < 9 ordered by a descending,
        // the result is a, b, id, all descending; with no order given, all ascend.
        const bool descending = !plan.orders.isEmpty() && plan.orders.last().descending;
        for (int field : std::as_const(rangeFields)) {
            const bool ordered = std::any_of(plan.orders.cbegin(), plan.orders.cend(),
                                             [field](const Order &o) { return o.field == field; });
            if (!ordered)
                plan.orders.append(Order{field, descending});
        }
        plan.orders.append(Order{-1, descending});
    }
    if (!def.startAfterId.isEmpty()) {
        // Pages of a collection by id: anything else would need the
        // position of the last document, not only its id.
        if (!plan.fields.isEmpty() || plan.orders.size() != 1 || plan.orders.first().descending)
            store_error::invalidArgument(
                QStringLiteral("Una lettura che riparte da un documento va ordinata solo per id, crescente."));
        plan.afterId = def.startAfterId.toUtf8();
    }
    return plan;
}

QByteArray QueryPlan::startKeys(qsizetype idSize) const
{
    // Room for the usual keys (a number or a timestamp takes 9 bytes) and
    // the id: most rows fit without growing.
    QByteArray block;
    block.reserve(fields.size() * (4 + 10) + idSize);
    // The head of end offsets is not initialised here: each slot must be filled by endKey() before
    // keyIn() or id() reads it.
    block.resize(fields.size() * 4);
    return block;
}

// Call right after appending that field's key, in index order. Ends count from the start of the
// key area: keys of 9 and 4 bytes store 9 and 13, the area starts at byte 8 and the id at 21.
void QueryPlan::endKey(QByteArray &block, qsizetype field) const
{
    const auto end = quint32(block.size() - fields.size() * 4);
    std::memcpy(block.data() + field * 4, &end, 4);
}

QByteArrayView QueryPlan::key(const Position &p, qsizetype field) const
{
    return keyIn(p.packed, field);
}

// A key begins where the previous one ends. The view points into the block, so it must not outlive
// a change to it.
QByteArrayView QueryPlan::keyIn(const QByteArray &block, qsizetype field) const
{
    const char *ends = block.constData();
    const qsizetype keysAt = fields.size() * 4;
    quint32 begin = 0;
    quint32 end = 0;
    if (field > 0)
        std::memcpy(&begin, ends + (field - 1) * 4, 4);
    std::memcpy(&end, ends + field * 4, 4);
    return QByteArrayView(ends + keysAt + begin, qsizetype(end - begin));
}

// The id has no stored length: it runs from the last key's end to the end of the block, or fills
// the whole block when the plan has no fields.
QByteArrayView QueryPlan::id(const Position &p) const
{
    const qsizetype keysAt = fields.size() * 4;
    quint32 begin = 0;
    if (!fields.isEmpty())
        std::memcpy(&begin, p.packed.constData() + (fields.size() - 1) * 4, 4);
    return QByteArrayView(p.packed).sliced(keysAt + begin);
}

bool QueryPlan::matches(const QVariantMap &data, QByteArrayView id, Position *position) const
{
    QByteArray block = startKeys(id.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QVariant *v = store_values::find(data, fields.at(i).segments);
        if (!v)
            return false;
        store_values::appendSortKey(block, *v);
        endKey(block, i);
    }
    return inBounds(block, id, position);
}

bool QueryPlan::matches(const DocumentSnapshot &doc, QByteArrayView id, Position *position) const
{
    QByteArray block = startKeys(id.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const Field &f = fields.at(i);
        // A stored null reads as an invalid value too: only then is the
        // field looked for again.
        const QVariant v = doc.get(f.path);
        if (!v.isValid() && !doc.contains(f.path))
            return false;
        store_values::appendSortKey(block, v);
        endKey(block, i);
    }
    return inBounds(block, id, position);
}

bool QueryPlan::matchesStored(QByteArrayView stored, QByteArrayView id, Position *position) const
{
    QByteArray block = startKeys(id.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // A false return drops the whole block, so a field left without its end offset is never
        // read.
        if (!store_cbor::appendFieldSortKey(stored.data(), stored.size(), fields.at(i).segmentsUtf8, block))
            return false;
        endKey(block, i);
    }
    return inBounds(block, id, position);
}

// Consumes the block on a match when a position is wanted; otherwise position stays untouched. The
// id is appended only after every bound has passed, so rejected documents don't pay for it.
bool QueryPlan::inBounds(QByteArray &block, QByteArrayView id, Position *position) const
{
    if (!afterId.isEmpty() && compareBytes(id, afterId) <= 0)
        return false;
    for (const Bound &b : bounds) {
        const QByteArrayView k = keyIn(block, b.field);
        const int lo = compareBytes(k, b.low);
        if (lo < 0 || (lo == 0 && !b.lowInclusive))
            return false;
        const int hi = compareBytes(k, b.high);
        if (hi > 0 || (hi == 0 && !b.highInclusive))
            return false;
    }
    if (position) {
        block.append(id.data(), id.size());
        position->packed = std::move(block);
    }
    return true;
}

// Gives 0 only for equal ids, since the id closes every compiled order. Descending flips the sign
// of its own field alone.
int QueryPlan::compare(const Position &a, const Position &b) const
{
    for (const Order &o : orders) {
        const int c = o.field < 0 ? compareBytes(id(a), id(b)) : compareBytes(key(a, o.field), key(b, o.field));
        if (c != 0)
            return o.descending ? -c : c;
    }
    return 0;
}
