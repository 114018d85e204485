/*
 * Tries to open a link inside the app, then in the external browser if that did not work. Both
 * attempts go through one helper that turns an exception into false, so a failed first attempt
 * still leads to the second.
 */
#include "widgets/apri_link_partner.h"

#include "platform/device/url_opener.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "utils/log_categorie.h"

#include <QDebug>

namespace {

QCoro::Task<bool> apriLinkPartnerCon(QUrl url, LaunchMode modo, QString mancante)
{
    try {
        const bool aperto = co_await Platform::urlOpener().open(url, modo);
        co_return aperto;
    } catch (const std::exception &e) {
        // Logged and not rethrown: the caller only learns that nothing opened.
        qCWarning(lcPartner).noquote() << mancante + QStringLiteral(" non disponibile: ") + errorText(e);
    }
    co_return false;
}

} // namespace

QCoro::Task<bool> apriLinkPartner(QUrl url)
{
    const bool dentro = co_await apriLinkPartnerCon(url, LaunchMode::InAppBrowserView, QStringLiteral("vista interna"));
    if (dentro)
        co_return true;
    const bool fuori =
        co_await apriLinkPartnerCon(url, LaunchMode::ExternalApplication, QStringLiteral("browser esterno"));
    co_return fuori;
}
