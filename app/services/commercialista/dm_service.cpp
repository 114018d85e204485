/*
 * Writes and reads the two levels of a chat: a thread document and the collection of messages
 * beneath it, both reached through _dm. sendMessage changes both levels at once, watchMessages
 * turns live snapshots into DmMessage lists, and markAllAsRead extends the readBy lists that
 * sendMessage starts. The service keeps no state of its own: user and data are asked for at each
 * call.
 */
#include "services/commercialista/dm_service.h"

#include "services/accesso/auth_service.h"

#include "error.h"
#include "platform.h"
#include "store/document_store.h"

namespace {
const QString kDmRaccolta = QStringLiteral("vantoro_dm");
const QString kDmMessaggi = QStringLiteral("messages");
} // namespace

DmService &DmService::instance()
{
    static DmService s;
    return s;
}

DocumentReference DmService::_dm(const QString &dmId) const
{
    return Platform::store().collection(kDmRaccolta).doc(dmId);
}

QString DmService::_mioNome() const
{
    const auto user = AuthService::instance().currentUser();
    if (user && user->displayName)
        return *user->displayName;
    if (user && user->email)
        return *user->email;
    return QStringLiteral("Io");
}

QString DmService::anteprima(const QString &testo)
{
    if (testo.size() <= kAnteprima)
        return testo;
    // A character outside the basic plane is kept whole or left out: half
    // of it would be no beginning of the message.
    qsizetype n = kAnteprima - 1;
    // n starts at 139, leaving one place of the 140 for the ellipsis. When the unit at index 138
    // is a high surrogate, its other half lies outside the cut, so n drops to 138.
    if (testo.at(n - 1).isHighSurrogate())
        --n;
    return testo.left(n).trimmed() + QChar(0x2026);
}

QCoro::Task<void> DmService::sendMessage(QString dmId, QString testo) const
{
    const QString t = testo.trimmed();
    if (t.isEmpty())
        co_return;
    if (t.size() > kTestoMax)
        throw PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("invalid-argument"),
                                QStringLiteral("Messaggio troppo lungo: al massimo %1 caratteri.").arg(kTestoMax));
    const QString uid = AuthService::instance().uid().value_or(QString());
    const DocumentReference thread = _dm(dmId);
    // doc() without a name makes a reference with a new id and writes nothing yet, so the message
    // can join the batch.
    const DocumentReference messaggio = thread.collection(kDmMessaggi).doc();
    WriteBatch batch = Platform::store().batch();
    // readBy starts with the sender, so markAllAsRead passes over the user's own messages.
    batch.set(messaggio, {{QStringLiteral("senderUid"), uid},
                          {QStringLiteral("senderName"), _mioNome()},
                          {QStringLiteral("text"), t},
                          {QStringLiteral("attachmentUrl"), QVariant::fromValue(nullptr)},
                          {QStringLiteral("attachmentName"), QVariant::fromValue(nullptr)},
                          {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
                          {QStringLiteral("readBy"), QVariantList{uid}}});
    // Merging keeps the thread's other fields; a plain set would replace the whole document.
    batch.set(thread,
              {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
               {QStringLiteral("lastMessagePreview"), anteprima(t)},
               {QStringLiteral("lastSenderUid"), uid}},
              SetOptions::mergeAll());
    co_await batch.commit();
}

Stream<QList<DmMessage>> DmService::watchMessages(QString dmId) const
{
    return _dm(dmId)
        .collection(kDmMessaggi)
        .orderBy(QStringLiteral("createdAt"), true)
        .limit(kMessaggiMostrati)
        .snapshots()
        .map([](QuerySnapshot s) {
            QList<DmMessage> out;
            out.reserve(s.size());
            for (const DocumentSnapshot &d : s.docs)
                out << DmMessage::fromDoc(d);
            return out;
        });
}

QCoro::Task<void> DmService::markAllAsRead(QString dmId) const
{
    const auto uid = AuthService::instance().uid();
    if (!uid)
        co_return;
    // The 50 are the newest messages whether read or not: with 45 of them already read, 5 are
    // updated and older unread ones stay as they are.
    const Query ultimi =
        _dm(dmId).collection(kDmMessaggi).orderBy(QStringLiteral("createdAt"), true).limit(kMessaggiSegnati);
    const QuerySnapshot snap = co_await ultimi.get();
    WriteBatch batch = Platform::store().batch();
    for (const DocumentSnapshot &d : snap.docs) {
        const QVariant letti = d.get(QStringLiteral("readBy"));
        if (letti.toList().contains(QVariant(*uid)))
            continue;
        // arrayUnion adds just this uid on the server, so a mark made meanwhile by the other
        // participant is not overwritten by the list read above.
        batch.update(d.reference(), {{QStringLiteral("readBy"), FieldValue::arrayUnion({*uid})}});
    }
    co_await batch.commit();
}
