/*
 * Adds one notice to the collection of the user who made the call.
 */
#include "backend_notices.h"

#include "../store/document_store.h"

namespace backend_notices {

QCoro::Task<void> scrivi(CallContext ctx, QString titolo, QString corpo, QString tipo)
{
    // The uid comes from the call context and not from a parameter, so a caller cannot address
    // another user's notices; it is needed before the path can be built.
    const QString uid = ctx.requireUid();
    const QVariantMap notice{{QStringLiteral("titolo"), titolo},
                             {QStringLiteral("corpo"), corpo},
                             {QStringLiteral("tipo"), tipo},
                             {QStringLiteral("letta"), false},
                             {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}};
    const CollectionReference notifiche = ctx.adminStore().collection(QStringLiteral("users/%1/notifiche").arg(uid));
    co_await notifiche.add(notice);
}

} // namespace backend_notices
