#pragma once
// The largest document the store keeps: far above any document of the app
// (files have their own store), low enough that one account cannot fill the
// disk through documents. The shared server enforces the same cap on its
// own stored form (vt.document_max_bytes).
#include "store_error.h"

namespace store_limits {

inline constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;

// Refuses a document whose stored form grows past the cap; one stored
// larger before may still shrink.
inline void checkDocumentSize(const QString &path, qsizetype afterBytes, qsizetype beforeBytes)
{
    if (afterBytes > kMaxDocumentBytes && afterBytes > beforeBytes)
        store_error::raise(QStringLiteral("resource-exhausted"),
                           QStringLiteral("Il documento «%1» supera 1 MB, il massimo per un documento: "
                                          "la modifica non è stata salvata.")
                               .arg(path.left(200)));
}

} // namespace store_limits
