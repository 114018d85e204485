#include "token_key.h"

#include "../error.h"

#include <QDir>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeyBytes = 32;

[[noreturn]] void fail(const QString &what)
{
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                            QStringLiteral("Chiave dei token: %1 (%2)").arg(what, QString::fromLocal8Bit(std::strerror(errno))));
}

QByteArray readKey(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(QStringLiteral("lettura non riuscita"));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        fail(QStringLiteral("lettura non riuscita"));
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    QByteArray key(kKeyBytes, '\0');
    const ssize_t n = ::read(fd, key.data(), kKeyBytes);
    ::close(fd);
    if (n != kKeyBytes) {
        errno = EINVAL;
        fail(QStringLiteral("file incompleto"));
    }
    return key;
}

} // namespace

namespace token_key {

QByteArray loadOrCreate(const QString &path)
{
    if (sodium_init() < 0)
        fail(QStringLiteral("libsodium non inizializzato"));
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cartella non creata"));
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: two starts racing on the first run cannot both write a key.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return readKey(native);
        fail(QStringLiteral("creazione non riuscita"));
    }
    QByteArray key(kKeyBytes, '\0');
    randombytes_buf(key.data(), size_t(kKeyBytes));
    const bool ok = ::write(fd, key.constData(), kKeyBytes) == kKeyBytes && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        fail(QStringLiteral("scrittura non riuscita"));
    }
    return key;
}

} // namespace token_key
