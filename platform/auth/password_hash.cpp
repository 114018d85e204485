#include "password_hash.h"

#include "../error.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <sodium.h>

#include <memory>

PasswordCost PasswordCost::named(const QString &name)
{
    if (name == QLatin1String("min"))
        return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    if (name == QLatin1String("moderate"))
        return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
    if (name == QLatin1String("sensitive"))
        return {crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_password_hash {
struct Job {
    QByteArray password;
    QByteArray stored;
    PasswordCost cost;
    int rc = -1;
    ~Job() { sodium_memzero(password.data(), size_t(password.size())); }
};
} // namespace detail_password_hash
using detail_password_hash::Job;

namespace {

QCoro::Task<void> runOffThread(std::shared_ptr<Job> job, bool hashing)
{
    if (sodium_init() < 0)
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                                QStringLiteral("libsodium non inizializzato"));
    // The end is awaited on a future (through a watcher set up on it), which
    // reports a finish that came first as well: a wait on the worker's own
    // "finished" signal could miss it and never end.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([job, hashing, promise] {
        if (hashing) {
            QByteArray out(crypto_pwhash_STRBYTES, '\0');
            job->rc = crypto_pwhash_str(out.data(), job->password.constData(), quint64(job->password.size()),
                                        job->cost.opsLimit, job->cost.memLimit);
            if (job->rc == 0)
                job->stored = QByteArray(out.constData());
        } else {
            job->rc = crypto_pwhash_str_verify(job->stored.constData(), job->password.constData(),
                                               quint64(job->password.size()));
        }
        promise->finish();
    });
    co_await done;
}

} // namespace

namespace password_hash {

QCoro::Task<QByteArray> hash(QString password, PasswordCost cost)
{
    auto job = std::make_shared<Job>();
    job->password = password.toUtf8();
    job->cost = cost;
    co_await runOffThread(job, true);
    if (job->rc != 0)
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                                QStringLiteral("Impossibile proteggere la password (memoria insufficiente)."));
    co_return job->stored;
}

QCoro::Task<bool> verify(QByteArray stored, QString password)
{
    if (stored.isEmpty())
        co_return false;
    auto job = std::make_shared<Job>();
    job->password = password.toUtf8();
    job->stored = stored;
    co_await runOffThread(job, false);
    co_return job->rc == 0;
}

bool needsRehash(const QByteArray &stored, PasswordCost cost)
{
    return crypto_pwhash_str_needs_rehash(stored.constData(), cost.opsLimit, cost.memLimit) != 0;
}

} // namespace password_hash
