#include "utils/link_https.h"

#include <QDebug>

bool linkHttps(const QUrl &url, const char *tag)
{
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return true;
    qWarning().noquote() << QStringLiteral("[%1] link non https, non lo apro: %2")
                                .arg(QLatin1String(tag), url.toString(QUrl::RemoveUserInfo).left(200));
    return false;
}
