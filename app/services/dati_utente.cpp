/*
 * Settles who the signed-in user is and reads stored documents for the services. uidPerScrivere
 * builds on uid, so reads and writes agree on what counts as signed in.
 */
#include "dati_utente.h"

#include "services/accesso/auth_service.h"

#include "platform/platform.h"

namespace dati_utente {

std::optional<QString> uid()
{
    auto u = AuthService::instance().uid();
    // An empty id counts as signed out, or paths built from it would have an empty segment.
    if (u && u->isEmpty())
        return std::nullopt;
    return u;
}

QString uidPerScrivere()
{
    if (auto u = uid())
        return *u;
    throw PlatformException(
        QStringLiteral("firebase_auth"), QStringLiteral("unauthenticated"),
        QStringLiteral("Nessun utente connesso: accedi di nuovo e riprova, i dati non sono stati salvati."));
}

DocumentReference docConId(const CollectionReference &collezione, const QString &id)
{
    if (id.isEmpty())
        return Platform::store().doc(collezione.path() + QLatin1Char('/'));
    return collezione.doc(id);
}

QVariantMap mappaDoc(const DocumentSnapshot &doc)
{
    QVariantMap m{{QStringLiteral("id"), doc.id()}};
    const QVariantMap &data = doc.data();
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

QCoro::Task<bool> vistaAlFormato(QString percorsoStato, qint64 formato, QString campo)
{
    // Dropping the last segment gives the collection: "users/u1/vista/stato" becomes
    // "users/u1/vista".
    const QuerySnapshot stati =
        co_await Platform::store().collection(percorsoStato.section(QLatin1Char('/'), 0, -2)).get();
    QVariant letto;
    for (const DocumentSnapshot &d : stati.docs)
        if (d.path() == percorsoStato)
            letto = d.get(campo);
    // With no matching document letto stays invalid, hence false; a double 3.0 does not match
    // format 3 either.
    co_return letto.typeId() == QMetaType::LongLong &&letto.toLongLong() == formato;
}

} // namespace dati_utente
