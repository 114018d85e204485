/*
 * Reads, writes and removes the entries of one keychain service through QtKeychain jobs awaited as
 * coroutines. Each operation creates its own job, sets the key, runs it and then checks its error,
 * in that order, because the error means something only once the job has finished. Failures leave
 * as PlatformException with a code that callers branch on.
 */
#include "desktop_devices.h"

#include "../error.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

const QString kPluginSystemKeychain = QStringLiteral("secure_storage");

// Throws for every outcome but success (and "not found", which callers
// treat apart). Nothing is ever written elsewhere in its place.
void check(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
    // Lets read() answer with an empty optional and remove() succeed when there is no entry.
    case QKeychain::EntryNotFound:
        return;
    // These cases share the code that machine_flags takes as the sign to use the preferences;
    // under another code it would rethrow them.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: // what a desktop without a secret service reports
        throw PlatformException(kPluginSystemKeychain, QStringLiteral("unavailable"),
                                QStringLiteral("Portachiavi di sistema non disponibile: %1").arg(job.errorString()));
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        throw PlatformException(kPluginSystemKeychain, QStringLiteral("permission-denied"),
                                QStringLiteral("Accesso al portachiavi negato: %1").arg(job.errorString()));
    // Takes the remaining errors, such as an entry that could not be deleted.
    default:
        throw PlatformException(kPluginSystemKeychain, QStringLiteral("unknown"),
                                QStringLiteral("Errore del portachiavi: %1").arg(job.errorString()));
    }
}

// Borrows the job: the caller sets it up beforehand, keeps it alive during the wait and reads its
// error afterwards.
template <typename JobT>
QCoro::Task<void> run(JobT *job)
{
    // With auto-delete the job would free itself after finishing, while the caller still reads its
    // error and data and deletes it too.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

SystemKeychain::SystemKeychain(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SystemKeychain::read(QString key)
{
    // Released with deleteLater because the coroutine can resume while the job is still emitting
    // finished, and deleting the sender at that point would break the emission.
    std::unique_ptr<QKeychain::ReadPasswordJob, void (*)(QObject *)> job(new QKeychain::ReadPasswordJob(m_service),
                                                                         [](QObject *o) { o->deleteLater(); });
    job->setKey(key);
    co_await run(job.get());
    check(*job);
    // check() has let this case through, so it must be told apart before the text is read.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<void> SystemKeychain::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob, void (*)(QObject *)> job(new QKeychain::WritePasswordJob(m_service),
                                                                          [](QObject *o) { o->deleteLater(); });
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    check(*job);
}

QCoro::Task<void> SystemKeychain::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob, void (*)(QObject *)> job(new QKeychain::DeletePasswordJob(m_service),
                                                                           [](QObject *o) { o->deleteLater(); });
    job->setKey(key);
    co_await run(job.get());
    check(*job);
}
