/*
 * Logs a detached task's failure as one warning, unquoted, its place put first when known.
 */
#include "spawn.h"
#include "platform/log_categorie.h"

#include <QDebug>

void logDetachedFailure(const QLoggingCategory &area, const QString &text, const QString &dove)
{
    if (dove.isEmpty())
        qCWarning(area).noquote() << text;
    else
        qCWarning(area).noquote() << dove << text;
}
