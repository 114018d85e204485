#pragma once
// The field indexes the app's queries use, by collection id (the last
// segment of the collection path, whoever the user): the store makes them
// with each new collection and, for data kept from an earlier version, at
// open, so no query of the app waits for an index to be built on the UI
// thread. A field missing here is still indexed, on its first query.
#include "../platform_export.h"

#include <QStringList>

namespace store_indexes {

// The indexed fields of a collection with this id; empty when none.
QStringList fieldsFor(const QString &collectionId);
// The fields the shared engine indexes across all collections (its schema
// lists the same, and "data" apart).
VT_PLATFORM_EXPORT QStringList allFields();

} // namespace store_indexes
