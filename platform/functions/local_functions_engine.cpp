#include "local_functions_engine.h"

#include "../auth/local_auth_engine.h"
#include "../clock.h"
#include "../error.h"
#include "callable_args.h"

#include <QDebug>

QString CallContext::requireUid() const
{
    if (!uid || uid->isEmpty())
        callable::error(QStringLiteral("unauthenticated"), QStringLiteral("Accedi per usare questa funzione."));
    return *uid;
}

DocumentStore &CallContext::adminStore() const
{
    if (!services || !services->adminStore)
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    return *services->adminStore;
}

LocalFunctionsEngine::LocalFunctionsEngine(LocalBackendServices services) : m_services(std::move(services))
{
    if (!m_services.authClient)
        m_services.authClient = m_services.authEngine;
    registerAccountCallables(*this);
    registerFicCallables(*this);
    registerLookupCallables(*this);
    registerInvoiceCallables(*this);
}

LocalFunctionsEngine::~LocalFunctionsEngine() = default;

void LocalFunctionsEngine::registerCallable(const QString &name, CallableHandler handler)
{
    m_handlers.insert(name, std::move(handler));
}

namespace {

QCoro::Task<QVariant> runHandler(CallableHandler handler, CallContext ctx, QVariant data)
{
    co_return co_await handler(std::move(ctx), std::move(data));
}

// The caller's identity, read from the ID token its client hands over.
QCoro::Task<CallContext> identify(const LocalBackendServices *services)
{
    CallContext ctx;
    ctx.services = services;
    if (!services->authClient || !services->authEngine || !services->authClient->currentUser())
        co_return ctx;
    QString token;
    try {
        token = co_await services->authClient->idToken(false);
    } catch (const std::exception &) {
        co_return ctx; // no valid session: the call goes on unauthenticated
    }
    if (const auto verified = services->authEngine->verifyIdToken(token)) {
        ctx.uid = verified->uid;
        ctx.email = verified->email;
    }
    co_return ctx;
}

} // namespace

QCoro::Task<QVariant> LocalFunctionsEngine::call(QString region, QString name, QVariant data, CallableOptions options)
{
    const auto it = m_handlers.constFind(name);
    if (region != LocalFunctionsEngine::region() || it == m_handlers.constEnd())
        callable::error(QStringLiteral("not-found"), QStringLiteral("NOT_FOUND"));
    const CallableHandler handler = it.value();
    const QVariant request = callable::throughWire(data, true);

    QVariant answer;
    try {
        CallContext ctx = co_await identify(&m_services);
        answer = co_await withTimeout(runHandler(handler, std::move(ctx), request), options.timeoutMs, name);
    } catch (const TimeoutException &) {
        callable::error(QStringLiteral("deadline-exceeded"),
                        QStringLiteral("TimeoutException: nessuna risposta entro %1 s").arg(options.timeoutMs / 1000));
    } catch (const PlatformException &e) {
        if (e.plugin() == FunctionsClient::plugin())
            throw;
        // A failure inside the backend reaches the caller as the hosted one would report it.
        qWarning().noquote() << "[backend]" << name << "errore interno:" << e.toString();
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[backend]" << name << "errore interno:" << e.what();
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    }
    co_return callable::throughWire(answer, false);
}
