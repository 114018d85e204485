#pragma once
// The largest document the store keeps: far above any document of the app
// (files have their own store), low enough that one account cannot fill the
// disk through documents. The shared server enforces the same cap on its
// own stored form (vt.document_max_bytes).
#include "platform/log_categorie.h"
#include "store_error.h"

#include <QDebug>

namespace store_limits {

inline constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;

// Refuses a document whose stored form grows past the cap; one stored
// larger before may still shrink. The message is the user's: it names no
// internal path (the log does).
inline void checkDocumentSize(const QString &path, qsizetype afterBytes, qsizetype beforeBytes)
{
    if (afterBytes > kMaxDocumentBytes && afterBytes > beforeBytes) {
        // The path (with the user's id) goes to the log, not to the user.
        qCWarning(lcStore).noquote() << "documento oltre 1 MB:" << path.left(200) << afterBytes << "byte";
        store_error::raise(QStringLiteral("resource-exhausted"),
                           QStringLiteral("Il documento supera 1 MB, il massimo per un documento: "
                                          "la modifica non è stata salvata."));
    }
}

} // namespace store_limits
