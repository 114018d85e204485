// The link with Fatture in Cloud lives in the hosted backend; this
// installation has no account linked and cannot reach the service.
#include "../callable_args.h"
#include "../local_functions_engine.h"

namespace {

QCoro::Task<QVariant> ficAuthUrl(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    callable::none(data);
    callable::error(
        QStringLiteral("unavailable"),
        QStringLiteral("Fatture in Cloud non è raggiungibile da questa installazione: serve il servizio online."));
    co_return QVariant();
}

QCoro::Task<QVariant> nonCollegato(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    callable::none(data);
    callable::error(QStringLiteral("failed-precondition"), QStringLiteral("Account Fatture in Cloud non collegato."));
    co_return QVariant();
}

} // namespace

void registerFicCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("ficAuthUrl"), ficAuthUrl);
    engine.registerCallable(QStringLiteral("ficSync"), nonCollegato);
    engine.registerCallable(QStringLiteral("ficImportClients"), nonCollegato);
    engine.registerCallable(QStringLiteral("ficImportProducts"), nonCollegato);
}
