#pragma once
// The settings of the build, read from the header CMake generates
// (cmake/Settings.cmake). Every accessor returns the value as configured:
// texts trimmed, lists without blank entries.
#include "platform_export.h"

#include <QString>
#include <QStringList>

// Identifies the hosted backend project; the embedded engines ignore it.
struct DeploymentOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString appleBundleId;
};

namespace BuildSettings {

VT_PLATFORM_EXPORT QString appVersion();
VT_PLATFORM_EXPORT DeploymentOptions deploymentOptions();

// The outside services of the local backend. Empty: the callable answers
// "unavailable". The token is a secret: never log or show it.
VT_PLATFORM_EXPORT QString viesUrl();
VT_PLATFORM_EXPORT QString companyServiceUrl();
VT_PLATFORM_EXPORT QString companyServiceToken();

// Accountant invitations: the code is appended to each base.
VT_PLATFORM_EXPORT QString inviteLinkBase();
VT_PLATFORM_EXPORT QString inviteDeepLinkBase();

// The AI tax assistant's default chat-completions endpoint and model; the
// key is never built in (FiscoChatSettings keeps the user's own).
VT_PLATFORM_EXPORT QString fiscoChatUrl();
VT_PLATFORM_EXPORT QString fiscoChatModel();

// Empty: no update check at all.
VT_PLATFORM_EXPORT QString versionFileUrl();
VT_PLATFORM_EXPORT QString downloadPage();
VT_PLATFORM_EXPORT QString privacyPage();
VT_PLATFORM_EXPORT QString supportEmail();
VT_PLATFORM_EXPORT QString taxAgencyPortal();
VT_PLATFORM_EXPORT QString whatsappBase();
// The official sites named by the tax deadlines' disclaimer.
VT_PLATFORM_EXPORT QString taxAgencySite();
VT_PLATFORM_EXPORT QString inpsSite();

VT_PLATFORM_EXPORT QString partnerLink();
VT_PLATFORM_EXPORT QString partnerRoboLink();
VT_PLATFORM_EXPORT QString partnerFinomUrl();
VT_PLATFORM_EXPORT QString partnerQontoUrl();
VT_PLATFORM_EXPORT QString partnerAxerveUrl();

// E-mail addresses, lower-cased.
VT_PLATFORM_EXPORT QStringList reviewAccounts();
// Account ids (uids).
VT_PLATFORM_EXPORT QStringList courtesyEmailAllowList();
VT_PLATFORM_EXPORT QStringList cardPaymentAllowList();
VT_PLATFORM_EXPORT QStringList vendingSyncAllowList();
// Mail domains, lower-cased.
VT_PLATFORM_EXPORT QStringList pecDomains();

VT_PLATFORM_EXPORT QString brandPiva();
VT_PLATFORM_EXPORT QString brandRea();
VT_PLATFORM_EXPORT QString brandPec();
VT_PLATFORM_EXPORT QString brandWeb();

VT_PLATFORM_EXPORT QString mapTileUrl();
VT_PLATFORM_EXPORT QString mapUserAgent();

// Empty client id: Google sign-in is unavailable.
VT_PLATFORM_EXPORT QString googleClientId();
VT_PLATFORM_EXPORT QString googleClientSecret();
VT_PLATFORM_EXPORT QString googleAuthUrl();
VT_PLATFORM_EXPORT QString googleTokenUrl();
// "min", "interactive", "moderate" or "sensitive".
VT_PLATFORM_EXPORT QString passwordHashCost();
// Preferred 127.0.0.1 port of the local e-mail links; 0 means any free port.
VT_PLATFORM_EXPORT quint16 authLinkPort();

// Splits a ","-joined list, trimming and dropping blank entries.
VT_PLATFORM_EXPORT QStringList splitList(const QString &joined);

} // namespace BuildSettings
