/*
 * Checks a write and works out the document it leaves; nothing is stored here. prepare() has to
 * run on an operation before apply(): it brings the data to stored form and refuses bad paths,
 * which apply() relies on when it splits paths and looks up merge fields. apply() works on a copy
 * of the current document and resolves sentinels on the way, through mergeInto() for a merge of
 * all fields and writeAt() for single field paths.
 */
#include "store_writes.h"

#include "store_error.h"
#include "store_paths.h"
#include "store_values.h"

#include <QSet>

namespace store_writes {
namespace {

// Looks into nested maps but not into lists, where normalize() has already refused every sentinel.
bool containsDelete(const QVariantMap &map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (auto fv = FieldValue::from(it.value()); fv && fv->kind == FieldValue::Kind::Delete)
            return true;
        if (it.value().typeId() == QMetaType::QVariantMap &&
            containsDelete(*static_cast<const QVariantMap *>(it.value().constData())))
            return true;
    }
    return false;
}

bool isMap(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

// existing is the field's former value, or nullptr if it has none or is being replaced along with
// its map. Delete would come out as an invalid QVariant, a stored null, so callers deal with it
// before they get here.
QVariant applySentinel(const FieldValue &fv, const QVariant *existing, const std::function<QDateTime()> &commitTime)
{
    switch (fv.kind) {
    case FieldValue::Kind::ServerTimestamp:
        return QVariant(commitTime());
    case FieldValue::Kind::ArrayUnion: {
        QVariantList list =
            existing && existing->typeId() == QMetaType::QVariantList ? existing->toList() : QVariantList();
        // An element added here is seen by those after it, so [1] united with [2, 2.0] gives [1,
        // 2]. A field that is absent or no list starts out as an empty one.
        for (const QVariant &e : fv.elements) {
            const QByteArray key = store_values::sortKey(e);
            const bool present = std::any_of(list.cbegin(), list.cend(),
                                             [&](const QVariant &x) { return store_values::sortKey(x) == key; });
            if (!present)
                list.append(e);
        }
        return QVariant(list);
    }
    case FieldValue::Kind::ArrayRemove: {
        QVariantList list =
            existing && existing->typeId() == QMetaType::QVariantList ? existing->toList() : QVariantList();
        QList<QByteArray> keys;
        for (const QVariant &e : fv.elements)
            keys.append(store_values::sortKey(e));
        // Takes out every equal item, not just the first: [1, 2, 1.0] without 1 leaves [2].
        list.removeIf([&](const QVariant &x) { return keys.contains(store_values::sortKey(x)); });
        return QVariant(list);
    }
    case FieldValue::Kind::Delete:
        break;
    }
    return QVariant();
}

// A written value with its sentinels resolved; nothing merged.
QVariant resolve(const QVariant &v, const QVariant *existing, const std::function<QDateTime()> &commitTime)
{
    if (auto fv = FieldValue::from(v))
        return applySentinel(*fv, existing, commitTime);
    if (!isMap(v))
        return v;
    QVariantMap out;
    const auto &in = *static_cast<const QVariantMap *>(v.constData());
    for (auto it = in.cbegin(); it != in.cend(); ++it) {
        if (auto fv = FieldValue::from(it.value()); fv && fv->kind == FieldValue::Kind::Delete)
            continue;
        // No former value is passed down, because the new map replaces the old one whole: an array
        // union inside it starts from an empty list.
        out.insert(it.key(), resolve(it.value(), nullptr, commitTime));
    }
    return QVariant(out);
}

// Fields that data does not name stay, and maps merge level by level: {x: 1, y: 2} merged with {y:
// 3} under the same key gives {x: 1, y: 3}. An empty written map therefore leaves an existing one
// as it was.
void mergeInto(QVariantMap &target, const QVariantMap &data, const std::function<QDateTime()> &commitTime)
{
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant &v = it.value();
        if (auto fv = FieldValue::from(v)) {
            if (fv->kind == FieldValue::Kind::Delete) {
                target.remove(it.key());
            } else {
                auto cur = target.constFind(it.key());
                target.insert(it.key(), applySentinel(*fv, cur == target.cend() ? nullptr : &cur.value(), commitTime));
            }
        } else if (isMap(v)) {
            auto cur = target.find(it.key());
            QVariantMap inner = cur != target.end() && isMap(cur.value()) ? cur.value().toMap() : QVariantMap();
            mergeInto(inner, *static_cast<const QVariantMap *>(v.constData()), commitTime);
            target.insert(it.key(), QVariant(inner));
        } else {
            target.insert(it.key(), v);
        }
    }
}

// Writes value (already resolved, or a sentinel) at a field path, creating
// the maps on the way; a value in the way that is no map becomes one.
void writeAt(QVariantMap &map, const QStringList &segments, qsizetype i, const QVariant &value,
             const std::function<QDateTime()> &commitTime)
{
    const QString &key = segments.at(i);
    if (i + 1 == segments.size()) {
        if (auto fv = FieldValue::from(value)) {
            if (fv->kind == FieldValue::Kind::Delete) {
                map.remove(key);
                return;
            }
            auto cur = map.constFind(key);
            map.insert(key, applySentinel(*fv, cur == map.cend() ? nullptr : &cur.value(), commitTime));
            return;
        }
        auto cur = map.constFind(key);
        // A map written at the end of a path replaces what was there, unlike in mergeInto(): {y:
        // 3} written over {x: 1} leaves only y.
        map.insert(key, resolve(value, cur == map.cend() ? nullptr : &cur.value(), commitTime));
        return;
    }
    auto cur = map.find(key);
    const bool hasMap = cur != map.end() && isMap(cur.value());
    if (!hasMap) {
        // Deleting below something that is not there changes nothing.
        if (auto fv = FieldValue::from(value); fv && fv->kind == FieldValue::Kind::Delete)
            return;
    }
    // This is a copy, so the changed map has to be put back under its key after the recursive
    // call. Writing 5 at a.b into an empty document gives {a: {b: 5}}.
    QVariantMap inner = hasMap ? cur.value().toMap() : QVariantMap();
    writeAt(inner, segments, i + 1, value, commitTime);
    map.insert(key, QVariant(inner));
}

} // namespace

void prepare(WriteOp &op)
{
    if (!op.pathError.isEmpty())
        store_error::invalidArgument(op.pathError);
    store_paths::checkDocumentPath(op.path);
    switch (op.kind) {
    case WriteOp::Kind::Delete:
        op.data.clear();
        return;
    case WriteOp::Kind::Set:
        // Comes before the checks, since containsDelete() and find() recognise only QVariantMap,
        // not a QVariantHash the caller may have nested. Keys are plain names here, not paths.
        op.data = store_values::normalizeMap(op.data, QString(), true);
        if (!op.options.merge && containsDelete(op.data))
            store_error::invalidArgument(
                QStringLiteral("L'eliminazione di un campo vale solo per update o per set con merge (%1).")
                    .arg(op.path));
        for (const QString &field : std::as_const(op.options.mergeFields)) {
            // apply() dereferences the result of find() unchecked and relies on this.
            if (!store_values::find(op.data, store_paths::checkFieldPath(field)))
                store_error::invalidArgument(QStringLiteral("Il campo «%1» da unire manca nei dati.").arg(field));
        }
        return;
    case WriteOp::Kind::Update: {
        QVariantMap normalized;
        QStringList paths;
        for (auto it = op.data.cbegin(); it != op.data.cend(); ++it) {
            store_paths::checkFieldPath(it.key());
            normalized.insert(it.key(), store_values::normalize(it.value(), it.key(), true));
            paths.append(it.key());
        }
        const QSet<QString> given(paths.cbegin(), paths.cend());
        for (const QString &path : std::as_const(paths)) {
            // Goes through the parents of a path: for a.b.c first a, then a.b. If one were written
            // as well, the outcome would depend on which came first.
            for (qsizetype dot = path.indexOf(QLatin1Char('.')); dot > 0;
                 dot = path.indexOf(QLatin1Char('.'), dot + 1)) {
                if (given.contains(path.left(dot)))
                    store_error::invalidArgument(
                        QStringLiteral("I campi «%1» e «%2» si sovrappongono.").arg(path.left(dot), path));
            }
        }
        op.data = normalized;
        return;
    }
    }
}

std::optional<QVariantMap> apply(const WriteOp &op, const std::optional<QVariantMap> &current,
                                 const std::function<QDateTime()> &commitTime)
{
    switch (op.kind) {
    case WriteOp::Kind::Delete:
        return std::nullopt;
    case WriteOp::Kind::Set: {
        if (!op.options.merge)
            return resolve(QVariant(op.data), nullptr, commitTime).toMap();
        // A missing document counts as empty, so a merge creates it, whereas an update fails.
        QVariantMap result = current.value_or(QVariantMap());
        if (op.options.mergeFields.isEmpty()) {
            mergeInto(result, op.data, commitTime);
            return result;
        }
        for (const QString &field : op.options.mergeFields) {
            const QStringList segments = field.split(QLatin1Char('.'));
            // Only the listed fields are taken; anything else in the data is ignored. A listed map
            // replaces the former one instead of merging into it.
            writeAt(result, segments, 0, *store_values::find(op.data, segments), commitTime);
        }
        return result;
    }
    case WriteOp::Kind::Update: {
        if (!current)
            store_error::raise(QStringLiteral("not-found"), QStringLiteral("Documento inesistente: %1.").arg(op.path));
        QVariantMap result = *current;
        // The order of the fields does not matter: prepare() has refused paths that overlap.
        for (auto it = op.data.cbegin(); it != op.data.cend(); ++it)
            writeAt(result, it.key().split(QLatin1Char('.')), 0, it.value(), commitTime);
        return result;
    }
    }
    return std::nullopt;
}

} // namespace store_writes
