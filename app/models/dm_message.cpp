/*
 * Turns a stored chat message into a DmMessage, type-checking the fields it knows, even those it
 * does not keep.
 */
#include "models/dm_message.h"

#include "models/valori.h"

#include "clock.h"
#include "store/document_store.h"

DmMessage DmMessage::fromDoc(const DocumentSnapshot &doc)
{
    const QVariantMap &m = doc.data();
    DmMessage msg;
    msg.senderUid = valori::testoOpt(m, QStringLiteral("senderUid")).value_or(QString());
    msg.text = valori::testoOpt(m, QStringLiteral("text")).value_or(QString());
    // Called only for the type check: the results are dropped, but a value of the wrong kind still
    // throws here.
    for (const char *k : {"senderName", "attachmentUrl", "attachmentName"})
        valori::testoOpt(m, QString::fromLatin1(k));
    valori::listaOpt(m, QStringLiteral("readBy"));
    const QVariant creato = m.value(QStringLiteral("createdAt"));
    if (valori::nullo(creato))
        msg.createdAt = Clock::instance().now().toLocalTime();
    else if (creato.typeId() == QMetaType::QDateTime)
        msg.createdAt = creato.toDateTime().toLocalTime();
    else
        valori::tipoErrato(QStringLiteral("createdAt"), QStringLiteral("una data"), creato);
    return msg;
}
