#pragma once
// Detached work: QCoro drops a detached task's exception silently, so every
// fire-and-forget task goes through spawn(), which logs what it throws under
// its caller's area, a warning of that area's category.
#include "error.h"
#include "platform_export.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>

// The failure of detached work, under area's category; dove (where in the
// area it ran, e.g. "[centri]") starts the line when given.
VT_PLATFORM_EXPORT void logDetachedFailure(const QLoggingCategory &area, const QString &text, const QString &dove = {});

// area is one of the categories of log_categorie.h: it lives for the whole run.
template <typename T>
QCoro::Task<void> spawn(QCoro::Task<T> task, const QLoggingCategory &area, QString dove = {})
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logDetachedFailure(area, errorText(e), dove);
    } catch (...) {
        logDetachedFailure(area, QStringLiteral("errore sconosciuto"), dove);
    }
}
