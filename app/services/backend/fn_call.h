#pragma once
// The only way App reaches the backend's callable functions: the named
// callable of region "europe-west1", with the callable client's defaults (a
// time-out of 60 seconds). The answer's data comes back exactly as
// received, whatever its shape; errors pass through unchanged with their
// code (PlatformException "firebase_functions/<code>"). Callers add their
// own time-out and word the errors.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// No data: the callable receives none.
VT_APP_EXPORT QCoro::Task<QVariant> callFn(QString name);
// A map is passed as a map of the same entries.
VT_APP_EXPORT QCoro::Task<QVariant> callFn(QString name, QVariantMap data);
// A list is passed as a list of the same elements.
VT_APP_EXPORT QCoro::Task<QVariant> callFn(QString name, QVariantList data);
// Any other data the callable expects.
VT_APP_EXPORT QCoro::Task<QVariant> callFn(QString name, QVariant data);
// A map, with the client's time-out raised for calls whose own wait is
// longer than the default (the wait, not the client, must decide).
VT_APP_EXPORT QCoro::Task<QVariant> callFnConTimeout(QString name, QVariantMap data, qint64 timeoutMs);
// Pass the data as one of these three types exactly: a value converted to
// the parameter inside a co_await is destroyed twice by GCC 12.
