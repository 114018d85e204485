#pragma once
// Values as the store keeps them, and their two byte forms:
// - the stored form (CBOR), which brings integers, doubles, timestamps and
//   bytes back as what they were;
// - the sort key, whose plain byte order is the query order: type rank
//   (null < bool < number < timestamp < text < bytes < list < map), then the
//   value (integers and doubles as one number line, text by UTF-8 bytes).
//   SQLite compares these keys with memcmp, and live queries compare them in
//   memory, so both always agree.
//
// Stored form of a value, as reads return it: null is an invalid QVariant()
// (the key is present), integers qint64, doubles double, text QString,
// timestamps QDateTime (system time zone, millisecond precision), bytes QByteArray,
// lists QVariantList, maps QVariantMap.
#include "../platform_export.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace store_values {

// Brings a written value to its stored form; sentinels (FieldValue) are kept
// where allowed, never inside lists. Unsupported types: "invalid-argument"
// naming the field.
VT_PLATFORM_EXPORT QVariant normalize(const QVariant &v, const QString &fieldPath, bool sentinelsAllowed);
VT_PLATFORM_EXPORT QVariantMap normalizeMap(const QVariantMap &map, const QString &prefix, bool sentinelsAllowed);
VT_PLATFORM_EXPORT bool isSentinel(const QVariant &v);

// CBOR of a document's fields, and back. decode throws "data-loss" on bytes
// that are not a stored document.
VT_PLATFORM_EXPORT QByteArray encode(const QVariantMap &data);
VT_PLATFORM_EXPORT QVariantMap decode(const char *bytes, qsizetype size);
// The same with every timestamp as the same instant in UTC: cheaper to make,
// and threads decoding side by side share no time zone.
VT_PLATFORM_EXPORT QVariantMap decodeUtc(const char *bytes, qsizetype size);
inline QVariantMap decode(const QByteArray &b)
{
    return decode(b.constData(), b.size());
}
// One top-level value of the same bytes, read alone (a key is no path):
// decode(b).value(key), without building the rest; throws as decode does.
VT_PLATFORM_EXPORT QVariant decodeValue(const QByteArray &bytes, const QString &key);

// Sort key of a value in stored form.
VT_PLATFORM_EXPORT QByteArray sortKey(const QVariant &v);
// The same appended to out: keys of several fields share one block.
VT_PLATFORM_EXPORT void appendSortKey(QByteArray &out, const QVariant &v);
// The sort key of a stored timestamp, from its microseconds, without
// building the QDateTime it decodes to (the same key as that QDateTime's).
VT_PLATFORM_EXPORT void appendTimestampSortKey(QByteArray &out, qint64 us);
// The first key of the value's type rank, and the first key past it: range
// filters never cross from one type to another.
VT_PLATFORM_EXPORT QByteArray rankFloor(const QVariant &v);
VT_PLATFORM_EXPORT QByteArray rankCeiling(const QVariant &v);
// Equality as queries and array union/remove see it (1 == 1.0).
inline bool sameValue(const QVariant &a, const QVariant &b)
{
    return sortKey(a) == sortKey(b);
}

// The value at a field path; nullptr when absent (a stored null is present).
VT_PLATFORM_EXPORT const QVariant *find(const QVariantMap &data, const QStringList &segments);

// Timestamps are stored as microseconds since the epoch.
VT_PLATFORM_EXPORT QDateTime timestampFromMicros(qint64 us);
// The whole milliseconds of a timestamp's microseconds, rounded down.
constexpr qint64 millisOfMicros(qint64 us)
{
    return us / 1000 - (us % 1000 < 0 ? 1 : 0);
}
VT_PLATFORM_EXPORT qint64 timestampMicros(const QDateTime &t);

} // namespace store_values
