#include "services/preferenze_utente.h"

#include "auth/auth_client.h"
#include "device/preferences.h"
#include "platform.h"
#include "services/accesso/auth_service.h"

namespace preferenze_utente {

QString chiave(const QString &uid, const QString &nome)
{
    return QStringLiteral("utenti/") + uid + QLatin1Char('/') + nome;
}

std::optional<QString> chiaveUtente(const QString &nome)
{
    const std::optional<QString> uid = AuthService::instance().uid();
    if (!uid || uid->isEmpty())
        return std::nullopt;
    const QString k = chiave(*uid, nome);
    Preferences &p = Platform::preferences();
    const QVariant vecchio = p.value(nome);
    if (vecchio.isValid()) {
        // Whose it was is known only when one account alone has ever
        // signed in here; otherwise it is nobody's (the user sets it again).
        const std::optional<QStringList> account = Platform::auth().accountsOnThisComputer();
        const bool suo = account && account->size() == 1 && account->first() == *uid;
        if (suo && !p.value(k).isValid())
            p.setValue(k, vecchio);
        p.remove(nome);
    }
    return k;
}

void rimuoviTutte(const QString &uid)
{
    Preferences &p = Platform::preferences();
    for (const QString &nome : kTutte) {
        if (!uid.isEmpty())
            p.remove(chiave(uid, nome));
        p.remove(nome);
    }
}

} // namespace preferenze_utente
