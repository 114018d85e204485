#pragma once
// The field indexes the app's queries use, by collection id (the last
// segment of the collection path, whoever the user). The app registers them
// when it loads, before any store opens; the store makes them with each new
// collection and, for data kept from an earlier version, at open, so no
// query of the app waits for an index to be built on the UI thread. A field
// missing here is still indexed, on its first query.
#include "../platform_export.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace store_indexes {

// Adds the indexed fields of these collections. Fields in soloLocale are
// indexed by the embedded store only (the shared engine's schema indexes
// them on its own or not at all).
VT_PLATFORM_EXPORT void registra(const QHash<QString, QStringList> &campi, const QSet<QString> &soloLocale = {});

// The indexed fields of a collection with this id; empty when none.
VT_PLATFORM_EXPORT QStringList fieldsFor(const QString &collectionId);
// The fields the shared engine indexes across all collections (its schema
// lists the same, and "data" apart).
VT_PLATFORM_EXPORT QStringList allFields();

} // namespace store_indexes
