#pragma once
// Opens links outside the app. Only http, https and mailto links are opened;
// anything else answers false. There is no in-app browser on the desktop:
// that mode opens the external browser too.
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QUrl>

enum class LaunchMode { PlatformDefault, ExternalApplication, InAppBrowserView };

class VT_PLATFORM_EXPORT UrlOpener {
public:
    virtual ~UrlOpener();
    // True when an application took the link.
    virtual QCoro::Task<bool> open(QUrl url, LaunchMode mode = LaunchMode::PlatformDefault) = 0;

    static bool allowedScheme(const QUrl &url);
};
