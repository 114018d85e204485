/*
 * Puts a fault injector in front of three engines. Each operation here awaits faults.before()
 * under its own name and only then forwards its arguments unchanged to the inner engine. When the
 * injector throws, the coroutine ends there and the inner engine is not reached, so its state
 * stays as it was. The name strings are the keys tests pass to fail() and delay(): a renamed
 * string makes existing rules miss without any error.
 */
#include "faulty_engines.h"

#include "clock.h"
#include "error.h"

QCoro::Task<UserCredential> FaultyAuthClient::signInWithEmailAndPassword(QString email, QString password)
{
    co_await faults.before(QStringLiteral("signInWithEmailAndPassword"));
    co_return co_await m_inner->signInWithEmailAndPassword(email, password);
}

QCoro::Task<UserCredential> FaultyAuthClient::createUserWithEmailAndPassword(QString email, QString password)
{
    co_await faults.before(QStringLiteral("createUserWithEmailAndPassword"));
    co_return co_await m_inner->createUserWithEmailAndPassword(email, password);
}

QCoro::Task<UserCredential> FaultyAuthClient::signInWithGoogleCredential(GoogleCredential credential)
{
    co_await faults.before(QStringLiteral("signInWithGoogleCredential"));
    co_return co_await m_inner->signInWithGoogleCredential(credential);
}

QCoro::Task<void> FaultyAuthClient::updateDisplayName(QString name)
{
    co_await faults.before(QStringLiteral("updateDisplayName"));
    co_await m_inner->updateDisplayName(name);
}

QCoro::Task<void> FaultyAuthClient::sendEmailVerification()
{
    co_await faults.before(QStringLiteral("sendEmailVerification"));
    co_await m_inner->sendEmailVerification();
}

QCoro::Task<void> FaultyAuthClient::sendPasswordResetEmail(QString email)
{
    co_await faults.before(QStringLiteral("sendPasswordResetEmail"));
    co_await m_inner->sendPasswordResetEmail(email);
}

QCoro::Task<void> FaultyAuthClient::reauthenticateWithPassword(QString email, QString password)
{
    co_await faults.before(QStringLiteral("reauthenticateWithPassword"));
    co_await m_inner->reauthenticateWithPassword(email, password);
}

QCoro::Task<void> FaultyAuthClient::updatePassword(QString newPassword)
{
    co_await faults.before(QStringLiteral("updatePassword"));
    co_await m_inner->updatePassword(newPassword);
}

// The token request has its own key, so a test can make it fail while sign-in goes on working.
// Both refresh modes share that key.
QCoro::Task<QString> FaultyAuthClient::idToken(bool forceRefresh)
{
    co_await faults.before(QStringLiteral("idToken"));
    co_return co_await m_inner->idToken(forceRefresh);
}

QCoro::Task<void> FaultyAuthClient::signOut()
{
    co_await faults.before(QStringLiteral("signOut"));
    co_await m_inner->signOut();
}

QCoro::Task<QVariant> FaultyFunctionsClient::call(QString region, QString name, QVariant data, CallableOptions options)
{
    // Logged before the injector runs, so a call that is then delayed or refused still shows up in
    // the log, in order of arrival.
    log << Call{region, name, data, options.timeoutMs};
    // The callable's own name is the key, without the region: a rule for one name applies to it in
    // every region.
    co_await faults.before(name);
    co_return co_await m_inner->call(region, name, data, options);
}

// Keyed by operation and not by path: a rule for "upload" with times 1 hits the next upload,
// whatever object it writes.
QCoro::Task<void> FaultyObjectStorage::upload(QString path, QByteArray bytes, QString contentType)
{
    co_await faults.before(QStringLiteral("upload"));
    co_await m_inner->upload(path, bytes, contentType);
}

QCoro::Task<QByteArray> FaultyObjectStorage::download(QString path)
{
    co_await faults.before(QStringLiteral("download"));
    co_return co_await m_inner->download(path);
}

QCoro::Task<void> FaultyObjectStorage::remove(QString path)
{
    co_await faults.before(QStringLiteral("remove"));
    co_await m_inner->remove(path);
}
