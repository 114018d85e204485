#pragma once
// The stored form of a document: CBOR (RFC 8949) with definite lengths,
// timestamps under our own tag as integer microseconds. Written and read
// here directly, without a general CBOR library: reading large query
// results is the store's hot path, and map keys repeat from document to
// document, so they are shared instead of allocated each time.
#include "field_selection.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace store_cbor {

// Our tag for a timestamp held as integer microseconds since the epoch.
constexpr quint64 kTimestampTag = 0x56540001;

// A document in stored form (see store_values.h) to CBOR.
QByteArray encode(const QVariantMap &data);
// Back; throws "data-loss" on anything that is not a stored document.
QVariantMap decode(const char *bytes, qsizetype size, bool utcTimestamps = false);
// Checks bytes as decode() would read them, building nothing; throws
// "data-loss" where decode() would.
void check(const char *bytes, qsizetype size);
// The value at a field path (segments of a dotted path, through maps only)
// decoded alone; false when absent. Bytes past the value are not looked at:
// check() them first.
bool decodeField(const char *bytes, qsizetype size, const QStringList &segments, QVariant *out);
// The sort key (store_values::sortKey) of the value at a field path,
// appended to key; false when absent. A timestamp's is read straight from
// its microseconds. Bytes as for decodeField.
// The segments come as UTF-8, as map keys are stored.
bool appendFieldSortKey(const char *bytes, qsizetype size, const QList<QByteArray> &segments, QByteArray &key);
// The values at the selection's paths into out (one per path, left as
// they are where a path is absent), the rest stepped over without building
// anything. Bytes as for decodeField: check() them first.
void decodeFields(const char *bytes, qsizetype size, const FieldSelection &fields, QVariant *out);

} // namespace store_cbor
