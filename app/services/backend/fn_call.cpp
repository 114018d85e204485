/*
 * Sends each call to the functions client for one fixed region. The overloads without data, with a
 * map or with a list only wrap their argument and hand on the general overload's task;
 * callFnConTimeout calls the client itself because it changes the options.
 */
#include "fn_call.h"

#include "functions/functions_client.h"
#include "platform.h"

namespace {
const QString kRegion = QStringLiteral("europe-west1");
}

QCoro::Task<QVariant> callFn(QString name, QVariant data)
{
    // One client per app and region, created on first use by the registry;
    // the default options hold (60 s).
    const CallableOptions opzioni;
    co_return co_await Platform::functions().call(kRegion, std::move(name), std::move(data), opzioni);
}

QCoro::Task<QVariant> callFn(QString name)
{
    return callFn(std::move(name), QVariant());
}

QCoro::Task<QVariant> callFn(QString name, QVariantMap data)
{
    // The explicit QVariant selects the general overload; passing the bare map would call this
    // same function again.
    return callFn(std::move(name), QVariant(std::move(data)));
}

QCoro::Task<QVariant> callFn(QString name, QVariantList data)
{
    return callFn(std::move(name), QVariant(std::move(data)));
}

QCoro::Task<QVariant> callFnConTimeout(QString name, QVariantMap data, qint64 timeoutMs)
{
    CallableOptions opzioni;
    opzioni.timeoutMs = timeoutMs;
    co_return co_await Platform::functions().call(kRegion, std::move(name), QVariant(std::move(data)), opzioni);
}
