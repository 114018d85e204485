#pragma once
// Document paths alternate collection and document segments
// ("users/{uid}/clienti_anagrafica/{id}"). A bad segment (empty, ".", "..")
// is refused with "invalid-argument" before anything touches the data, so
// a malformed path can never widen an operation to a whole collection.
#include "../platform_export.h"

#include <QString>
#include <QStringList>

namespace store_paths {

// The segments of a document path; throws "invalid-argument".
VT_PLATFORM_EXPORT QStringList checkDocumentPath(const QString &path);
// The segments of a collection path; throws "invalid-argument".
VT_PLATFORM_EXPORT QStringList checkCollectionPath(const QString &path);
// The segments of a dotted field path ("profilo.nome"); throws "invalid-argument".
VT_PLATFORM_EXPORT QStringList checkFieldPath(const QString &fieldPath);

// 20 random alphanumerics.
VT_PLATFORM_EXPORT QString newId();

// Unchecked helpers on well-formed paths.
inline QString parentOf(const QString &path)
{
    const auto i = path.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? QString() : path.left(i);
}
inline QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace store_paths
