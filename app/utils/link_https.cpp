/*
 * Passes a link only when it is https with a host, and logs the refused ones.
 */
#include "utils/link_https.h"

#include <QDebug>

bool linkHttps(const QUrl &url, const QLoggingCategory &log)
{
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return true;
    // User info is left out, keeping a password there from the log.
    qCWarning(log).noquote()
        << QStringLiteral("link non https, non lo apro: %1").arg(url.toString(QUrl::RemoveUserInfo).left(200));
    return false;
}
