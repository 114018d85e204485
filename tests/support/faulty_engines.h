#pragma once
// Fault-injecting wrappers of the authentication, callable and object
// engines: every operation first asks the injector (fail / wait), then
// forwards to the wrapped engine. Operation names are the member names
// ("signInWithEmailAndPassword", "idToken", ...); for callables, the
// callable's name; for objects "upload", "download", "remove".
#include "auth/auth_client.h"
#include "fault_injector.h"
#include "functions/functions_client.h"
#include "objects/object_storage.h"

#include <memory>

class FaultyAuthClient : public AuthClient {
public:
    explicit FaultyAuthClient(std::shared_ptr<AuthClient> inner)
        : faults(QStringLiteral("firebase_auth")), m_inner(std::move(inner))
    {
    }

    std::optional<AuthUser> currentUser() const override { return m_inner->currentUser(); }
    Stream<std::optional<AuthUser>> authStateChanges() const override { return m_inner->authStateChanges(); }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<UserCredential> signInWithGoogleCredential(GoogleCredential credential) override;
    QCoro::Task<void> updateDisplayName(QString name) override;
    QCoro::Task<void> sendEmailVerification() override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    QCoro::Task<void> reauthenticateWithPassword(QString email, QString password) override;
    QCoro::Task<void> updatePassword(QString newPassword) override;
    QCoro::Task<QString> idToken(bool forceRefresh = false) override;
    QCoro::Task<void> signOut() override;
    // An engine that sends no e-mail (the shared server) when senzaEmail.
    bool sendsEmails() const override { return !senzaEmail && m_inner->sendsEmails(); }
    // An engine that signs in no Google account (the shared server) when senzaGoogle.
    bool signsInWithGoogle() const override { return !senzaGoogle && m_inner->signsInWithGoogle(); }
    std::optional<QStringList> accountsOnThisComputer() const override { return m_inner->accountsOnThisComputer(); }

    FaultInjector faults;
    bool senzaEmail = false;
    bool senzaGoogle = false;

private:
    std::shared_ptr<AuthClient> m_inner;
};

class FaultyFunctionsClient : public FunctionsClient {
public:
    explicit FaultyFunctionsClient(std::shared_ptr<FunctionsClient> inner)
        : faults(FunctionsClient::plugin()), m_inner(std::move(inner))
    {
    }
    QCoro::Task<QVariant> call(QString region, QString name, QVariant data, CallableOptions options) override;
    bool leggeDocumentiInLocale() const override { return m_inner->leggeDocumentiInLocale(); }
    bool haServizioLettura() const override { return m_inner->haServizioLettura(); }

    // Every call as it arrived (name, data), for tests that check what was sent.
    struct Call {
        QString region;
        QString name;
        QVariant data;
        qint64 timeoutMs;
    };
    QList<Call> log;
    FaultInjector faults;

private:
    std::shared_ptr<FunctionsClient> m_inner;
};

class FaultyObjectStorage : public ObjectStorage {
public:
    explicit FaultyObjectStorage(std::shared_ptr<ObjectStorage> inner)
        : faults(ObjectStorage::plugin()), m_inner(std::move(inner))
    {
    }
    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override;
    QCoro::Task<QByteArray> download(QString path) override;
    QCoro::Task<void> remove(QString path) override;

    FaultInjector faults;

private:
    std::shared_ptr<ObjectStorage> m_inner;
};
