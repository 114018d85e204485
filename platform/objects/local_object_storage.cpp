/*
 * Keeps objects as plain files below a root folder, using the object path as the relative file
 * path. Two routes lead to a file: upload, download and remove resolve it through fileFor, which
 * demands a signed-in user and that user's own folder, while putFor, getFor and the coroutines
 * built on them take the uid from the caller and do not look at who is signed in. Both routes go
 * through checkedSegments before touching the disk, and refusals are thrown as PlatformException.
 */
#include "local_object_storage.h"

#include "../error.h"
#include "../whole_file.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

[[noreturn]] void failLocalObjectStorage(const QString &code, const QString &message)
{
    throw PlatformException(ObjectStorage::plugin(), code, message);
}

} // namespace

// The root is made absolute once, so a later change of working directory does not move the
// archive.
LocalObjectStorage::LocalObjectStorage(QString rootDir, std::function<std::optional<QString>()> signedInUid)
    : m_root(QDir(rootDir).absolutePath()), m_signedInUid(std::move(signedInUid))
{
}

QStringList LocalObjectStorage::checkedSegments(const QString &path)
{
    // The limit counts the whole path, including the "users/{uid}/" prefix that putFor and getFor
    // put in front.
    if (path.isEmpty() || path.size() > 1024)
        failLocalObjectStorage(QStringLiteral("invalid-argument"), QStringLiteral("Percorso dell'oggetto non valido."));
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &s : segments) {
        // An empty segment comes from "a//b", a trailing slash or a leading one. Refusing the
        // leading slash matters because QDir::filePath returns an absolute path unchanged, which
        // would leave the root folder.
        bool bad = s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('\\'));
        for (QChar c : s)
            bad = bad || c.unicode() < 0x20 || c.unicode() == 0x7f;
        if (bad)
            failLocalObjectStorage(QStringLiteral("invalid-argument"),
                                   QStringLiteral("Percorso dell'oggetto non valido."));
    }
    return segments;
}

QString LocalObjectStorage::fileFor(const QString &path) const
{
    // The uid is asked for on every call, so signing out or switching user takes effect with the
    // next operation.
    const std::optional<QString> uid = m_signedInUid ? m_signedInUid() : std::nullopt;
    if (!uid || uid->isEmpty())
        failLocalObjectStorage(QStringLiteral("unauthenticated"),
                               QStringLiteral("Accedi per usare l'archivio dei documenti."));
    const QStringList segments = checkedSegments(path);
    // Three segments are the minimum: "users/u1/a.xml" names an object, while "users/u1" is the
    // user's folder itself.
    if (segments.size() < 3 || segments[0] != QLatin1String("users") || segments[1] != *uid)
        failLocalObjectStorage(QStringLiteral("permission-denied"),
                               QStringLiteral("Accesso al documento negato dalle regole dell'archivio."));
    return QDir(m_root).filePath(segments.join(QLatin1Char('/')));
}

namespace {

void writeFile(const QString &file, const QByteArray &bytes)
{
    try {
        whole_file::write(file, bytes);
    } catch (const whole_file::Failure &f) {
        // The technical detail goes to the log only; the exception carries a fixed text for the
        // user.
        qCWarning(lcObjects).noquote() << "documento non salvato:" << f.detail;
        if (f.diskFull)
            failLocalObjectStorage(QStringLiteral("resource-exhausted"),
                                   QStringLiteral("Spazio su disco esaurito: il documento non è stato salvato."));
        failLocalObjectStorage(QStringLiteral("unknown"), QStringLiteral("Impossibile salvare il documento."));
    }
}

} // namespace

void LocalObjectStorage::putFor(const QString &uid, const QString &path, const QByteArray &bytes)
{
    const QStringList segments = checkedSegments(QStringLiteral("users/") + uid + QLatin1Char('/') + path);
    // The segment check alone would accept a uid with a slash: uid "a/b" and path "c" join to
    // "users/a/b/c", a well-formed path inside the folder of user "a".
    if (uid.contains(QLatin1Char('/')))
        failLocalObjectStorage(QStringLiteral("invalid-argument"), QStringLiteral("Utente non valido."));
    writeFile(QDir(m_root).filePath(segments.join(QLatin1Char('/'))), bytes);
}

std::optional<QByteArray> LocalObjectStorage::getFor(const QString &uid, const QString &path) const
{
    const QStringList segments = checkedSegments(QStringLiteral("users/") + uid + QLatin1Char('/') + path);
    if (uid.contains(QLatin1Char('/')))
        failLocalObjectStorage(QStringLiteral("invalid-argument"), QStringLiteral("Utente non valido."));
    QFile in(QDir(m_root).filePath(segments.join(QLatin1Char('/'))));
    // Tested before opening, so that a missing object, or a folder at that path, gives none
    // instead of a read error.
    if (!QFileInfo(in.fileName()).isFile())
        return std::nullopt;
    if (!in.open(QIODevice::ReadOnly))
        failLocalObjectStorage(QStringLiteral("unknown"),
                               QStringLiteral("Impossibile leggere il documento: %1").arg(in.errorString()));
    return in.readAll();
}

QCoro::Task<void> LocalObjectStorage::put(QString uid, QString path, QByteArray bytes)
{
    putFor(uid, path, bytes);
    co_return;
}

QCoro::Task<std::optional<QByteArray>> LocalObjectStorage::get(QString uid, QString path)
{
    co_return getFor(uid, path);
}

QCoro::Task<QByteArray> LocalObjectStorage::putIfAbsent(QString uid, QString path, QByteArray bytes)
{
    // An object kept with no bytes still counts as present: the optional holds an empty array, and
    // the new bytes are not written.
    if (std::optional<QByteArray> kept = getFor(uid, path))
        co_return *kept;
    putFor(uid, path, bytes);
    co_return bytes;
}

QCoro::Task<void> LocalObjectStorage::upload(QString path, QByteArray bytes, QString contentType)
{
    // The content type is not stored, so download can give back the bytes alone.
    Q_UNUSED(contentType);
    writeFile(fileFor(path), bytes);
    co_return;
}

QCoro::Task<QByteArray> LocalObjectStorage::download(QString path)
{
    const QString file = fileFor(path);
    QFile in(file);
    if (!QFileInfo(file).isFile())
        failLocalObjectStorage(QStringLiteral("object-not-found"),
                               QStringLiteral("Il documento non è più in archivio."));
    if (!in.open(QIODevice::ReadOnly))
        failLocalObjectStorage(QStringLiteral("unknown"),
                               QStringLiteral("Impossibile leggere il documento: %1").arg(in.errorString()));
    co_return in.readAll();
}

QCoro::Task<void> LocalObjectStorage::remove(QString path)
{
    const QString file = fileFor(path);
    if (!QFileInfo(file).isFile())
        failLocalObjectStorage(QStringLiteral("object-not-found"),
                               QStringLiteral("Il documento non è più in archivio."));
    if (!QFile::remove(file))
        failLocalObjectStorage(QStringLiteral("unknown"), QStringLiteral("Impossibile eliminare il documento."));
    co_return;
}

void LocalObjectStorage::removeAllOf(const QString &uid)
{
    // This also refuses an empty uid, which would otherwise make the folder below "users/" itself,
    // with every user's files, and delete it.
    checkedSegments(uid);
    if (uid.contains(QLatin1Char('/')))
        failLocalObjectStorage(QStringLiteral("invalid-argument"), QStringLiteral("Utente non valido."));
    QDir dir(QDir(m_root).filePath(QStringLiteral("users/") + uid));
    // A user without a folder has nothing to delete. A partial deletion is logged and not thrown,
    // so the caller is not told of it.
    if (dir.exists() && !dir.removeRecursively())
        qCWarning(lcObjects).noquote() << "file dell'utente non tutti eliminati, uid" << uid;
}
