#pragma once
// The chat threads between a client and the linked accountant
// (vantoro_dm/{dmId}, created by the backend when an invitation is
// claimed): appending a message, the live list of the newest messages, and
// marking them read. The store's access rules decide who may do each.
#include "app_export.h"
#include "models/dm_message.h"
#include "platform/testable.h"
#include "stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class DocumentReference;

class VT_APP_EXPORT DmService {
public:
    // The newest messages shown and the newest marked read.
    static constexpr int kMessaggiMostrati = 200;
    static constexpr int kMessaggiSegnati = 50;
    // A message longer than this is refused before writing (the rules refuse
    // it too); the thread's preview is shortened to kAnteprima with "…".
    static constexpr int kTestoMax = 4000;
    static constexpr int kAnteprima = 140;

    static DmService &instance();

    // Trims the text; a blank one writes nothing. One batch: the message
    // (senderUid and readBy from the signed-in user, senderName from
    // _mioNome, no attachment, server time), then the merge of the thread's
    // lastMessageAt, lastMessagePreview and lastSenderUid. A failure of the
    // commit reaches the caller; a text past kTestoMax fails with
    // "invalid-argument" and an Italian message.
    QCoro::Task<void> sendMessage(QString dmId, QString testo) const;
    // The thread's messages, newest first, at most kMessaggiMostrati.
    Stream<QList<DmMessage>> watchMessages(QString dmId) const;
    // Adds the user's uid to readBy of the newest kMessaggiSegnati messages
    // that lack it, in one batch; nothing with nobody signed in.
    QCoro::Task<void> markAllAsRead(QString dmId) const;

    DocumentReference _dm(const QString &dmId) const;
    // The thread's preview of a message: at most kAnteprima characters.
    static QString anteprima(const QString &testo);

private:
    VT_TESTABLE(DmServiceTest);
    // The signed-in user's display name, else e-mail, else "Io" (only a
    // missing value falls through).
    QString _mioNome() const;
    DmService() = default;
};
