#include "spawn.h"

#include <QDebug>

void logDetachedFailure(const QString &tag, const QString &text)
{
    qWarning().noquote() << tag << text;
}
