#include "dati_utente.h"

#include "services/auth_service.h"

namespace dati_utente {

std::optional<QString> uid()
{
    auto u = AuthService::instance().uid();
    if (u && u->isEmpty())
        return std::nullopt;
    return u;
}

QString uidPerScrivere()
{
    if (auto u = uid())
        return *u;
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("unauthenticated"),
                            QStringLiteral("Nessun utente connesso: accedi di nuovo e riprova, i dati non sono stati salvati."));
}

QVariantMap mappaDoc(const DocumentSnapshot &doc)
{
    QVariantMap m{{QStringLiteral("id"), doc.id()}};
    const QVariantMap &data = doc.data();
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

} // namespace dati_utente
