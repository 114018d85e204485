/*
 * Gives the build's VT_SETTING_ macros to the program as trimmed strings, lists, a port number and
 * the deployment options. Values are converted anew on each call and nothing is cached, so the
 * functions share no state and can be called in any order. Single values go through text,
 * comma-separated ones through splitList, with lowerList on top where the letter case is to be
 * dropped.
 */
#include "settings.h"

#include "build_settings.h"

namespace BuildSettings {

namespace {
// A setting made only of blanks comes out as an empty string, so a caller can test for an absent
// value with isEmpty.
QString text(const char *v)
{
    return QString::fromUtf8(v).trimmed();
}
// "Uno, DUE" becomes "uno" and "due". Whoever looks a value up in such a list has to lower-case it
// first.
QStringList lowerList(const char *v)
{
    QStringList out;
    for (const QString &s : splitList(QString::fromUtf8(v)))
        out << s.toLower();
    return out;
}
} // namespace

// Blank parts are dropped: " a, ,b," gives "a" and "b", and an empty setting gives an empty list,
// not a list with one empty entry.
QStringList splitList(const QString &joined)
{
    QStringList out;
    for (const QString &part : joined.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString appVersion()
{
    return text(VT_SETTING_APP_VERSION);
}

DeploymentOptions deploymentOptions()
{
    // The values are matched by position, so their order has to follow that of DeploymentOptions.
    // Each one is a QString, so the compiler would hardly notice two of them swapped.
    return DeploymentOptions{text(VT_SETTING_BACKEND_API_KEY),
                             text(VT_SETTING_BACKEND_APP_ID),
                             text(VT_SETTING_BACKEND_MESSAGING_SENDER_ID),
                             text(VT_SETTING_BACKEND_PROJECT_ID),
                             text(VT_SETTING_BACKEND_STORAGE_BUCKET),
                             text(VT_SETTING_BACKEND_APPLE_BUNDLE_ID)};
}

QString viesUrl()
{
    return text(VT_SETTING_VIES_URL);
}
QString companyServiceUrl()
{
    return text(VT_SETTING_COMPANY_SERVICE_URL);
}
QString companyServiceToken()
{
    return text(VT_SETTING_COMPANY_SERVICE_TOKEN);
}
QString inviteLinkBase()
{
    return text(VT_SETTING_INVITE_LINK_BASE);
}
QString inviteDeepLinkBase()
{
    return text(VT_SETTING_INVITE_DEEP_LINK_BASE);
}
QString fiscoChatUrl()
{
    return text(VT_SETTING_FISCO_CHAT_URL);
}
QString fiscoChatModel()
{
    return text(VT_SETTING_FISCO_CHAT_MODEL);
}
QString versionFileUrl()
{
    return text(VT_SETTING_VERSION_FILE_URL);
}
QString downloadPage()
{
    return text(VT_SETTING_DOWNLOAD_PAGE);
}
QString privacyPage()
{
    return text(VT_SETTING_PRIVACY_PAGE);
}
QString supportEmail()
{
    return text(VT_SETTING_SUPPORT_EMAIL);
}
QString taxAgencyPortal()
{
    return text(VT_SETTING_TAX_AGENCY_PORTAL);
}
QString whatsappBase()
{
    return text(VT_SETTING_WHATSAPP_BASE);
}
QString taxAgencySite()
{
    return text(VT_SETTING_TAX_AGENCY_SITE);
}
QString inpsSite()
{
    return text(VT_SETTING_INPS_SITE);
}

QString partnerLink()
{
    return text(VT_SETTING_PARTNER_LINK);
}
QString partnerRoboLink()
{
    return text(VT_SETTING_PARTNER_ROBO_LINK);
}
QString partnerFinomUrl()
{
    return text(VT_SETTING_PARTNER_FINOM_URL);
}
QString partnerQontoUrl()
{
    return text(VT_SETTING_PARTNER_QONTO_URL);
}
QString partnerAxerveUrl()
{
    return text(VT_SETTING_PARTNER_AXERVE_URL);
}

QStringList reviewAccounts()
{
    return lowerList(VT_SETTING_REVIEW_ACCOUNTS);
}
QStringList courtesyEmailAllowList()
{
    // Entries keep their letter case here and in the next two lists, unlike the review accounts
    // and the PEC domains.
    return splitList(QString::fromUtf8(VT_SETTING_COURTESY_EMAIL_ALLOWLIST));
}
QStringList cardPaymentAllowList()
{
    return splitList(QString::fromUtf8(VT_SETTING_CARD_PAYMENT_ALLOWLIST));
}
QStringList vendingSyncAllowList()
{
    return splitList(QString::fromUtf8(VT_SETTING_VENDING_SYNC_ALLOWLIST));
}
QStringList pecDomains()
{
    return lowerList(VT_SETTING_PEC_DOMAINS);
}

QString brandPiva()
{
    return text(VT_SETTING_BRAND_PIVA);
}
QString brandRea()
{
    return text(VT_SETTING_BRAND_REA);
}
QString brandPec()
{
    return text(VT_SETTING_BRAND_PEC);
}
QString brandWeb()
{
    return text(VT_SETTING_BRAND_WEB);
}

QString mapTileUrl()
{
    return text(VT_SETTING_MAP_TILE_URL);
}
QString mapUserAgent()
{
    return text(VT_SETTING_MAP_USER_AGENT);
}

QString googleClientId()
{
    return text(VT_SETTING_GOOGLE_CLIENT_ID);
}
QString googleClientSecret()
{
    return text(VT_SETTING_GOOGLE_CLIENT_SECRET);
}
QString googleAuthUrl()
{
    return text(VT_SETTING_GOOGLE_AUTH_URL);
}
QString googleTokenUrl()
{
    return text(VT_SETTING_GOOGLE_TOKEN_URL);
}
QString passwordHashCost()
{
    // Lower-cased so that capitals in the setting make no difference to code comparing the value.
    return text(VT_SETTING_PASSWORD_HASH_COST).toLower();
}

// Answers 0 when the setting gives no usable port: empty or non-numeric text fails the conversion,
// and so does a negative number.
quint16 authLinkPort()
{
    bool ok = false;
    const uint port = text(VT_SETTING_AUTH_LINK_PORT).toUInt(&ok);
    // The range is checked before narrowing, because the cast would wrap: 70000 would turn into
    // port 4464, and here it gives 0.
    return ok && port <= 65535 ? quint16(port) : 0;
}

} // namespace BuildSettings
