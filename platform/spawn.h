#pragma once
// Detached work: QCoro drops a detached task's exception silently, so every
// fire-and-forget task goes through spawn(), which logs what it throws.
#include "error.h"
#include "platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

VT_PLATFORM_EXPORT void logDetachedFailure(const QString &tag, const QString &text);

template <typename T>
QCoro::Task<void> spawn(QCoro::Task<T> task, QString tag)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logDetachedFailure(tag, errorText(e));
    } catch (...) {
        logDetachedFailure(tag, QStringLiteral("errore sconosciuto"));
    }
}
