#include "query_plan.h"

#include "store_cbor.h"
#include "store_error.h"
#include "store_paths.h"
#include "store_values.h"

#include <cstring>

namespace {

int compareBytes(const QByteArray &a, const QByteArray &b)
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

    auto fieldIndex = [&plan](const QString &path) {
        for (qsizetype i = 0; i < plan.fields.size(); ++i) {
            if (plan.fields.at(i).path == path)
                return int(i);
        }
        plan.fields.append(Field{path, store_paths::checkFieldPath(path)});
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
            b.low = b.high = key;
            b.lowInclusive = b.highInclusive = true;
            break;
        case FilterOp::Greater:
        case FilterOp::GreaterOrEqual:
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
        const bool descending = !plan.orders.isEmpty() && plan.orders.last().descending;
        for (int field : std::as_const(rangeFields)) {
            const bool ordered = std::any_of(plan.orders.cbegin(), plan.orders.cend(),
                                             [field](const Order &o) { return o.field == field; });
            if (!ordered)
                plan.orders.append(Order{field, descending});
        }
        plan.orders.append(Order{-1, descending});
    }
    return plan;
}

bool QueryPlan::matches(const QVariantMap &data, QList<QByteArray> *keys) const
{
    QList<QByteArray> k;
    k.reserve(fields.size());
    for (const Field &f : fields) {
        const QVariant *v = store_values::find(data, f.segments);
        if (!v)
            return false;
        k.append(store_values::sortKey(*v));
    }
    return inBounds(k, keys);
}

bool QueryPlan::matches(const DocumentSnapshot &doc, QList<QByteArray> *keys) const
{
    QList<QByteArray> k;
    k.reserve(fields.size());
    for (const Field &f : fields) {
        // A stored null reads as an invalid value too: only then is the
        // field looked for again.
        const QVariant v = doc.get(f.path);
        if (!v.isValid() && !doc.contains(f.path))
            return false;
        k.append(store_values::sortKey(v));
    }
    return inBounds(k, keys);
}

bool QueryPlan::matchesStored(const QByteArray &stored, QList<QByteArray> *keys) const
{
    QList<QByteArray> k;
    k.reserve(fields.size());
    for (const Field &f : fields) {
        QVariant v; // a stored null stays invalid, as get() reads it
        if (!store_cbor::decodeField(stored.constData(), stored.size(), f.segments, &v))
            return false;
        k.append(store_values::sortKey(v));
    }
    return inBounds(k, keys);
}

bool QueryPlan::inBounds(QList<QByteArray> &k, QList<QByteArray> *keys) const
{
    for (const Bound &b : bounds) {
        const QByteArray &key = k.at(b.field);
        const int lo = compareBytes(key, b.low);
        if (lo < 0 || (lo == 0 && !b.lowInclusive))
            return false;
        const int hi = compareBytes(key, b.high);
        if (hi > 0 || (hi == 0 && !b.highInclusive))
            return false;
    }
    if (keys)
        *keys = std::move(k);
    return true;
}

int QueryPlan::compare(const Position &a, const Position &b) const
{
    for (const Order &o : orders) {
        const int c = o.field < 0 ? compareBytes(a.id, b.id) : compareBytes(a.keys.at(o.field), b.keys.at(o.field));
        if (c != 0)
            return o.descending ? -c : c;
    }
    return 0;
}
