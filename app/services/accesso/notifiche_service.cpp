#include "services/accesso/notifiche_service.h"

#include "services/accesso/auth_service.h"

#include "platform.h"
#include "store/document_store.h"

namespace {
std::optional<QString> testoNotifiche(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
} // namespace

NotificaItem NotificaItem::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

NotificaItem NotificaItem::fromMap(const QString &id, const QVariantMap &m)
{
    NotificaItem n;
    n.id = id;
    n.titolo = testoNotifiche(m, QStringLiteral("titolo")).value_or(QStringLiteral("Notifica"));
    n.corpo = testoNotifiche(m, QStringLiteral("corpo")).value_or(QString());
    n.tipo = testoNotifiche(m, QStringLiteral("tipo")).value_or(QString());
    const QVariant letta = m.value(QStringLiteral("letta"));
    n.letta = letta.typeId() == QMetaType::Bool && letta.toBool();
    const QVariant creata = m.value(QStringLiteral("createdAt"));
    if (creata.typeId() == QMetaType::QDateTime && creata.toDateTime().isValid())
        n.createdAt = creata.toDateTime().toLocalTime();
    return n;
}

NotificheService &NotificheService::instance()
{
    static NotificheService s;
    return s;
}

std::optional<CollectionReference> NotificheService::_col() const
{
    const auto uid = AuthService::instance().uid();
    if (!uid)
        return std::nullopt;
    return Platform::store().collection(QStringLiteral("users/%1/notifiche").arg(*uid));
}

Stream<QList<NotificaItem>> NotificheService::watch() const
{
    const auto col = _col();
    if (!col)
        return Stream<QList<NotificaItem>>::empty();
    return col->orderBy(QStringLiteral("createdAt"), true).limit(kLimite).snapshots().map([](QuerySnapshot s) {
        QList<NotificaItem> out;
        out.reserve(s.size());
        for (const auto &d : s.docs)
            out << NotificaItem::fromDoc(d);
        return out;
    });
}

Stream<int> NotificheService::countNonLette() const
{
    const auto col = _col();
    if (!col)
        return Stream<int>::empty();
    return col->whereEqualTo(QStringLiteral("letta"), false).snapshots().map([](QuerySnapshot s) { return s.size(); });
}

QCoro::Task<void> NotificheService::segnaLetta(QString id) const
{
    const auto col = _col();
    if (!col || id.isEmpty()) // an empty id would name a new document
        co_return;
    const DocumentReference ref = col->doc(id);
    const QVariantMap letta{{QStringLiteral("letta"), true}};
    co_await ref.set(letta, SetOptions::mergeAll());
}

QCoro::Task<void> NotificheService::segnaTutteLette() const
{
    const auto col = _col();
    if (!col)
        co_return;
    const QuerySnapshot nonLette = co_await col->whereEqualTo(QStringLiteral("letta"), false).get();
    if (nonLette.isEmpty())
        co_return;
    WriteBatch batch = Platform::store().batch();
    for (const auto &d : nonLette.docs)
        batch.set(d.reference(), {{QStringLiteral("letta"), true}}, SetOptions::mergeAll());
    co_await batch.commit();
}
