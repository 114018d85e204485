#include "token_key.h"

#include "../error.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeyBytes = 32;

[[noreturn]] void failTokenKey(const QString &what)
{
    const int err = errno;
    qCWarning(lcAuth).noquote() << "chiave dei token:" << what << QString::fromLocal8Bit(std::strerror(err));
    if (err == ENOSPC || err == EDQUOT)
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("resource-exhausted"),
                                QStringLiteral("Spazio su disco esaurito: l'accesso non può essere salvato. Libera "
                                               "spazio sul disco e riprova."));
    throw PlatformException(
        QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
        QStringLiteral("Chiave dei token: %1 (%2)").arg(what, QString::fromLocal8Bit(std::strerror(err))));
}

// The key at path; nothing when the file holds fewer than kKeyBytes (a
// start that crashed while creating it can leave it empty or short).
std::optional<QByteArray> readKey(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        failTokenKey(QStringLiteral("lettura non riuscita"));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        failTokenKey(QStringLiteral("lettura non riuscita"));
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    QByteArray key(kKeyBytes, '\0');
    qsizetype got = 0;
    while (got < kKeyBytes) {
        const ssize_t n = ::read(fd, key.data() + got, size_t(kKeyBytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            failTokenKey(QStringLiteral("lettura non riuscita"));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != kKeyBytes)
        return std::nullopt;
    return key;
}

void syncFolder(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A fresh key written whole to a temporary file (0600) and synced, then
// moved to path in one step: path never holds a partial key. With replace
// false an existing path is kept (another start got there first).
QByteArray writeKey(const QByteArray &path, const QByteArray &dir, bool replace)
{
    QByteArray key(kKeyBytes, '\0');
    randombytes_buf(key.data(), size_t(kKeyBytes));
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        failTokenKey(QStringLiteral("creazione non riuscita"));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const bool ok = ::write(fd, key.constData(), kKeyBytes) == kKeyBytes && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        errno = writeErrno;
        failTokenKey(QStringLiteral("scrittura non riuscita"));
    }
    if (replace) {
        if (::rename(temp.constData(), path.constData()) != 0) {
            ::unlink(temp.constData());
            failTokenKey(QStringLiteral("scrittura non riuscita"));
        }
    } else {
        // link() never replaces: two first starts cannot both put a key there.
        const int rc = ::link(temp.constData(), path.constData());
        const int linkErrno = errno;
        ::unlink(temp.constData());
        if (rc != 0) {
            errno = linkErrno;
            if (linkErrno == EEXIST)
                return {};
            failTokenKey(QStringLiteral("creazione non riuscita"));
        }
    }
    syncFolder(dir);
    return key;
}

} // namespace

namespace token_key {

QByteArray loadOrCreate(const QString &path)
{
    if (sodium_init() < 0)
        failTokenKey(QStringLiteral("libsodium non inizializzato"));
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        failTokenKey(QStringLiteral("cartella non creata"));
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QByteArray native = QFile::encodeName(path);
    const QByteArray nativeDir = QFile::encodeName(dir);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                failTokenKey(QStringLiteral("lettura non riuscita"));
            const QByteArray key = writeKey(native, nativeDir, false);
            if (!key.isEmpty())
                return key;
            continue; // another start wrote it meanwhile: read that one
        }
        if (const auto key = readKey(native))
            return *key;
        // Empty or short: no token was ever signed with it, so it is replaced.
        qCWarning(lcAuth).noquote() << "chiave dei token incompleta: sostituita";
        return writeKey(native, nativeDir, true);
    }
    errno = EAGAIN;
    failTokenKey(QStringLiteral("creazione non riuscita"));
}

} // namespace token_key
