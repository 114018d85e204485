#pragma once
// Object storage: files of the signed-in user under "users/{uid}/...".
// Failures throw PlatformException with plugin "firebase_storage":
// "unauthenticated" (nobody signed in), "permission-denied" (a path outside
// the user's own folder), "invalid-argument" (a malformed path),
// "object-not-found", "unknown".
#include "../platform_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class VT_PLATFORM_EXPORT ObjectStorage {
public:
    virtual ~ObjectStorage();
    virtual QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) = 0;
    virtual QCoro::Task<QByteArray> download(QString path) = 0;
    // Deleting a missing object fails with "object-not-found".
    virtual QCoro::Task<void> remove(QString path) = 0;

    static QString plugin() { return QStringLiteral("firebase_storage"); }
};
