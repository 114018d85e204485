/*
 * Serves the two partner links from the build settings, unless a replacement is held in a
 * function-local static, and decides whether an address may be opened. The on/off checks go
 * through the trimmed getters, so a replacement made of blanks switches its link off.
 */
#include "config/partner_links.h"

#include "platform/settings.h"
#include "utils/log_categorie.h"

#include <QDebug>

namespace {

// None means no replacement, so the build setting applies; a held empty string is a replacement
// too.
std::optional<QString> &linkMyposSostituito()
{
    static std::optional<QString> s;
    return s;
}

std::optional<QString> &linkRoboSostituito()
{
    static std::optional<QString> s;
    return s;
}

} // namespace

QString PartnerLinks::mypos()
{
    return linkMyposSostituito().value_or(BuildSettings::partnerLink()).trimmed();
}

QString PartnerLinks::robo()
{
    return linkRoboSostituito().value_or(BuildSettings::partnerRoboLink()).trimmed();
}

bool PartnerLinks::myposAttivo()
{
    return !mypos().isEmpty();
}

bool PartnerLinks::roboAttivo()
{
    return !robo().isEmpty();
}

std::optional<QUrl> PartnerLinks::daAprire(const QString &link)
{
    const QString t = link.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Strict parsing makes a malformed address invalid where tolerant parsing would try to repair
    // it.
    const QUrl url(t, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return url;
    // Only the scheme and the host: the rest may carry codes or a script.
    const QString traccia = url.isValid() ? QStringLiteral("%1:%2").arg(url.scheme(), url.host())
                                          : QStringLiteral("(indirizzo non valido)");
    qCWarning(lcPartner).noquote() << QStringLiteral("link non https, non lo apro: %1").arg(traccia.left(120));
    return std::nullopt;
}

void PartnerLinks::_sostituisci(std::optional<QString> mypos, std::optional<QString> robo)
{
    linkMyposSostituito() = std::move(mypos);
    linkRoboSostituito() = std::move(robo);
}
