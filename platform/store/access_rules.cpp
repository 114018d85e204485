#include "access_rules.h"

#include "store_error.h"
#include "store_values.h"

namespace {

// users/{uid} itself or below it.
bool ownsPath(const QString &uid, const QStringList &segments)
{
    return !uid.isEmpty() && segments.size() >= 2 && segments.at(0) == QLatin1String("users") && segments.at(1) == uid;
}

bool isUserDocument(const QStringList &segments)
{
    return segments.size() == 2 && segments.at(0) == QLatin1String("users");
}

[[noreturn]] void denied(const QString &what, const QString &path)
{
    store_error::raise(QStringLiteral("permission-denied"),
                       QStringLiteral("Permesso negato: %1 di «%2» non consentita.").arg(what, path));
}

} // namespace

const QStringList &AccessRules::backendOnlyUserKeys()
{
    static const QStringList keys{
        QStringLiteral("codiceCliente"),
        QStringLiteral("openapiSandbox"),
        QStringLiteral("fic"),
        QStringLiteral("dmIdCommercialista"),
        QStringLiteral("commercialistaUid"),
        QStringLiteral("commercialistaName"),
        QStringLiteral("clienti"),
        QStringLiteral("commercialistiPassati"),
    };
    return keys;
}

bool AccessRules::mayRead(const QString &uid, const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.first() == QLatin1String("app_config"))
        return true;
    return ownsPath(uid, segments);
}

bool AccessRules::mayWrite(const QString &uid, const QString &documentPath)
{
    return ownsPath(uid, documentPath.split(QLatin1Char('/')));
}

bool AccessRules::keepsBackendKeys(const QString &documentPath, const std::optional<QVariantMap> &before,
                                   const std::optional<QVariantMap> &after)
{
    if (!isUserDocument(documentPath.split(QLatin1Char('/'))))
        return true;
    const QVariantMap none;
    const QVariantMap &b = before ? *before : none;
    const QVariantMap &a = after ? *after : none;
    for (const QString &key : backendOnlyUserKeys()) {
        const auto bi = b.constFind(key);
        const auto ai = a.constFind(key);
        const bool inBefore = bi != b.cend();
        const bool inAfter = ai != a.cend();
        if (inBefore != inAfter)
            return false;
        if (inBefore && store_values::encode({{key, bi.value()}}) != store_values::encode({{key, ai.value()}}))
            return false;
    }
    return true;
}

void AccessRules::checkRead(const QString &uid, const QString &path)
{
    if (!mayRead(uid, path))
        denied(QStringLiteral("lettura"), path);
}

void AccessRules::checkWrite(const QString &uid, const QString &documentPath, const std::optional<QVariantMap> &before,
                             const std::optional<QVariantMap> &after)
{
    if (!mayWrite(uid, documentPath))
        denied(QStringLiteral("scrittura"), documentPath);
    if (!keepsBackendKeys(documentPath, before, after))
        denied(QStringLiteral("modifica dei campi riservati al servizio"), documentPath);
}
