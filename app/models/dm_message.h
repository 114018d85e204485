#pragma once
// One message of a chat thread (vantoro_dm/{dmId}/messages/{id}) as the
// chat shows it.
#include "app_export.h"

#include <QDateTime>
#include <QString>

class DocumentSnapshot;

struct VT_APP_EXPORT DmMessage {
    QString senderUid; // "" when missing
    QString text;      // "" when missing
    // Local time; the current time while the server has not stamped it yet
    // (the sender's own message right after sending).
    QDateTime createdAt;

    // senderName, attachmentUrl and attachmentName must be text or null and
    // readBy a list or null; none of them is kept. A value of another kind
    // throws TypeError.
    static DmMessage fromDoc(const DocumentSnapshot &doc);
};
