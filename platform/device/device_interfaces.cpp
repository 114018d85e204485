/*
 * Holds the code the device interfaces share whatever their implementation: the out-of-line
 * virtual destructors, the image extensions and the filter for links.
 */
#include "app_info.h"
#include "biometrics.h"
#include "clipboard.h"
#include "file_dialogs.h"
#include "keychain.h"
#include "share.h"
#include "url_opener.h"

Keychain::~Keychain() = default;
Biometrics::~Biometrics() = default;
FileDialogs::~FileDialogs() = default;
Clipboard::~Clipboard() = default;
UrlOpener::~UrlOpener() = default;
Share::~Share() = default;
AppInfo::~AppInfo() = default;

QStringList FileDialogs::imageExtensions()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp"),
            QStringLiteral("heic")};
}

bool UrlOpener::allowedScheme(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto link has no host, its recipient is the path; "mailto:?subject=x" has an empty path
    // and is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    // Schemes such as file or ftp end here as false.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}
