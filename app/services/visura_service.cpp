/*
 * Hands out the one VisuraService object, built at its first use; caricaEAnalizza reports its
 * PlatformException through the task, so the caller meets it when awaiting, not at the call.
 */
#include "services/visura_service.h"

#include "error.h"

VisuraResult VisuraResult::fromMap(const QVariantMap &)
{
    return {};
}

VisuraService &VisuraService::instance()
{
    static VisuraService s;
    return s;
}

QString VisuraService::mimeType(const QString &)
{
    return QStringLiteral("image/jpeg");
}

QCoro::Task<std::optional<VisuraResult>> VisuraService::caricaEAnalizza(QWidget *) const
{
    throw PlatformException(QStringLiteral("visura"), QStringLiteral("unavailable"),
                            QStringLiteral("Lettura della visura non ancora disponibile."));
    co_return std::nullopt;
}
