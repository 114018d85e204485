#pragma once
// The embedded object storage: files under <data>/objects, laid out as their
// object paths. A signed-in user reaches only "users/{own uid}/..."; paths
// with empty, "." or ".." segments, backslashes or control characters are
// refused. Only the host, the local backend and tests include this header.
#include "backend_objects.h"
#include "object_storage.h"

#include <functional>
#include <optional>

class VT_PLATFORM_EXPORT LocalObjectStorage : public ObjectStorage, public BackendObjects {
public:
    // signedInUid: who is signed in now (nothing when nobody is).
    LocalObjectStorage(QString rootDir, std::function<std::optional<QString>()> signedInUid);

    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override;
    QCoro::Task<QByteArray> download(QString path) override;
    QCoro::Task<void> remove(QString path) override;

    // Elevated: removes every object of a user (the account's deletion).
    void removeAllOf(const QString &uid);
    // Elevated (the local backend): an object under "users/{uid}/" + path,
    // whoever is signed in. Same path checks; throws as upload/download.
    void putFor(const QString &uid, const QString &path, const QByteArray &bytes);
    // None when the object does not exist.
    std::optional<QByteArray> getFor(const QString &uid, const QString &path) const;

    // The same for the backend's callables. Nothing is awaited inside, so
    // putIfAbsent's check and write cannot interleave with another call.
    QCoro::Task<void> put(QString uid, QString path, QByteArray bytes) override;
    QCoro::Task<std::optional<QByteArray>> get(QString uid, QString path) override;
    QCoro::Task<QByteArray> putIfAbsent(QString uid, QString path, QByteArray bytes) override;

    const QString &rootDir() const { return m_root; }
    // Throws "invalid-argument" for a malformed path; answers its segments.
    static QStringList checkedSegments(const QString &path);

private:
    // The file behind path after every check for the signed-in user.
    QString fileFor(const QString &path) const;

    QString m_root;
    std::function<std::optional<QString>()> m_signedInUid;
};
