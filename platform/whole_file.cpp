#include "whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStorageInfo>

#include <cerrno>
#include <unistd.h>

namespace whole_file {

namespace {

QMutex g_faultLock;
Fault g_fault;

bool injected(const QString &file, Step step)
{
    QMutexLocker lock(&g_faultLock);
    return g_fault && g_fault(file, step);
}

[[noreturn]] void fail(const QString &file, qint64 needed, int err, const QString &detail)
{
    Failure f;
    // A full disk shows as ENOSPC or a quota; a flush that fails without
    // errno on a disk with no room left is the same fault.
    const QStorageInfo volume(QFileInfo(file).absolutePath());
    const bool noRoom = volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < needed;
    f.diskFull = err == ENOSPC || err == EDQUOT || noRoom;
    f.detail = detail;
    throw f;
}

} // namespace

void setFault(Fault fault)
{
    QMutexLocker lock(&g_faultLock);
    g_fault = std::move(fault);
}

void write(const QString &file, const QByteArray &bytes)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder) || QFileInfo(file).isDir())
        fail(file, bytes.size(), errno, QStringLiteral("cartella non creata"));
    QSaveFile out(file);
    if (injected(file, Step::Open))
        fail(file, bytes.size(), ENOSPC, QStringLiteral("apertura (guasto simulato)"));
    if (!out.open(QIODevice::WriteOnly))
        fail(file, bytes.size(), errno, out.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        if (injected(file, Step::Write))
            fail(file, bytes.size(), ENOSPC, QStringLiteral("scrittura (guasto simulato)"));
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            fail(file, bytes.size(), errno, out.errorString());
        done += n;
    }
    // The buffered bytes reach the system here: a full disk shows now, not at write().
    if (injected(file, Step::Flush))
        fail(file, bytes.size(), ENOSPC, QStringLiteral("flush (guasto simulato)"));
    if (!out.flush())
        fail(file, bytes.size(), errno, out.errorString());
    // Some file systems take the blocks only when the data is synced.
    if (injected(file, Step::Sync))
        fail(file, bytes.size(), ENOSPC, QStringLiteral("sync (guasto simulato)"));
    if (::fsync(out.handle()) != 0)
        fail(file, bytes.size(), errno, QStringLiteral("fsync non riuscito"));
    if (injected(file, Step::Commit))
        fail(file, bytes.size(), ENOSPC, QStringLiteral("commit (guasto simulato)"));
    if (!out.commit())
        fail(file, bytes.size(), errno, out.errorString());
}

} // namespace whole_file
