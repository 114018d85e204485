#include "spawn.h"
#include "platform/log_categorie.h"

#include <QDebug>

void logDetachedFailure(const QString &tag, const QString &text)
{
    qCWarning(lcAttivita).noquote() << tag << text;
}
