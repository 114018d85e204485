#pragma once
// What the backend keeps for an account beside the user's own files: the
// e-invoicing sandbox's XML files and answers, under "users/{uid}/" + path.
// The embedded backend writes them with its own rights; on the shared server
// they are written with the signed-in user's (a uid other than the caller's
// is refused there). Failures throw as ObjectStorage does.
#include "../platform_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class VT_PLATFORM_EXPORT BackendObjects {
public:
    virtual ~BackendObjects();
    // Writes or replaces the object.
    virtual QCoro::Task<void> put(QString uid, QString path, QByteArray bytes) = 0;
    // None when the object does not exist.
    virtual QCoro::Task<std::optional<QByteArray>> get(QString uid, QString path) = 0;
    // Writes the object unless one is there already, and answers what is
    // kept: these bytes, or the first writer's (two desktops sending the
    // same request both get the first answer).
    virtual QCoro::Task<QByteArray> putIfAbsent(QString uid, QString path, QByteArray bytes) = 0;
};
