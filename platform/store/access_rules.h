#pragma once
// Who may read and write what, for every caller of the App's store (the
// local backend's elevated store skips them):
// - a signed-in user reads and writes only users/{own uid} and what lies
//   under it;
// - app_config/** is read-only (also before sign-in: the tax parameters
//   load at start-up);
// - a write must leave the keys of users/{uid} that only the backend writes
//   as they were (a merge that does not mention them passes);
// - vantoro_dm/** is closed until the chat defines its participants;
// - everything else, and everything while signed out, "permission-denied".
#include "../platform_export.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class VT_PLATFORM_EXPORT AccessRules {
public:
    // The keys of users/{uid} written only by the backend: the customer
    // code, the e-invoicing sandbox flag, the external invoicing-service
    // link and the accountant-link fields.
    static const QStringList &backendOnlyUserKeys();

    // path: a document or a collection; uid empty when signed out.
    static bool mayRead(const QString &uid, const QString &path);
    static bool mayWrite(const QString &uid, const QString &documentPath);
    // Whether a write turning before into after (nullopt: no document)
    // leaves the backend-only keys as they were; true off users/{uid}.
    static bool keepsBackendKeys(const QString &documentPath, const std::optional<QVariantMap> &before,
                                 const std::optional<QVariantMap> &after);

    // The same, throwing "permission-denied".
    static void checkRead(const QString &uid, const QString &path);
    static void checkWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                           const std::optional<QVariantMap> &after);
};
