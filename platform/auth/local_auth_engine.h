#pragma once
// The embedded authentication engine: local accounts in the data folder.
// - passwords as Argon2id hashes (cost from the settings; tests use "min");
// - a lock-out after repeated wrong passwords ("too-many-requests");
// - ID tokens signed (HS256) with the per-installation key auth/token.key;
// - verification and reset e-mails written to <data>/outbox, whose one-time
//   links open a page this engine serves on 127.0.0.1 while the app runs;
// - Google accounts linked by the subject of their ID token.
// Only the host, the local backend and tests include this header.
#include "auth_client.h"
#include "auth_state_hub.h"
#include "password_hash.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QUrl>

#include <memory>

class AccountStore;
struct Account;
class AuthLinkServer;
class Outbox;

struct LocalAuthOptions {
    QString dataDir;                       // accounts, key and outbox live under it
    QString hashCost;                      // empty: the setting of the build
    bool serveLinks = true;                // the 127.0.0.1 page of the e-mail links
    int linkPort = -1;                     // -1: the setting of the build; 0: any free port
    std::optional<QString> googleClientId; // nothing: the setting of the build
    int maxFailedAttempts = 5;
    qint64 lockoutMs = 15 * 60 * 1000;
    qint64 linkLifetimeMs = 60 * 60 * 1000;
    qint64 idTokenLifetimeMs = 60 * 60 * 1000;
    qint64 recentLoginMs = 5 * 60 * 1000;
};

// What a valid ID token says.
struct VerifiedToken {
    QString uid;
    std::optional<QString> email;
    bool emailVerified = false;
    QString signInProvider;
};

class VT_PLATFORM_EXPORT LocalAuthEngine : public AuthClient {
public:
    // Throws PlatformException "firebase_auth/internal-error" when the
    // account file or the key cannot be opened.
    explicit LocalAuthEngine(LocalAuthOptions options);
    ~LocalAuthEngine() override;

    std::optional<AuthUser> currentUser() const override;
    Stream<std::optional<AuthUser>> authStateChanges() const override;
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
    std::optional<QStringList> accountsOnThisComputer() const override;

    // --- elevated entry points: the local backend and the link page ---

    // Checks signature, issuer, audience and expiry; nothing when invalid.
    std::optional<VerifiedToken> verifyIdToken(const QString &token) const;
    // Removes the account, its pending links and the outbox mails to its
    // address; signs it out when current.
    void deleteAccount(const QString &uid);
    // Marks the address as verified (administration and test set-up).
    void markEmailVerified(const QString &uid);

    // The one-time links ("invalid-action-code", "expired-action-code", "weak-password").
    // Checks a code without using it; answers its mode.
    QString checkActionCode(const QString &code) const;
    QCoro::Task<void> applyActionCode(QString code);
    QCoro::Task<void> confirmPasswordReset(QString code, QString newPassword);

    QString outboxFolder() const;
    // "http://127.0.0.1:<port>"; empty when the link page is not served.
    QUrl linkBaseUrl() const;

private:
    UserCredential startSession(const QString &uid, const QString &provider, bool isNewUser);
    void setCurrent(std::optional<AuthUser> user);
    void refreshCurrent();
    AuthUser toUser(const Account &a) const;
    QString createActionLink(const QString &uid, const QString &email, const QString &mode);
    QCoro::Task<void> checkPassword(Account account, QString password);
    qint64 nowMs() const;

    LocalAuthOptions m_options;
    PasswordCost m_cost;
    QString m_googleClientId;
    QByteArray m_key;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<AuthLinkServer> m_server;
    std::shared_ptr<AuthStateHub> m_hub;
    std::optional<AuthUser> m_current;
    // Password checks running now, by uid: each holds one attempt of the
    // allowance until its hash is done. Kept in memory, so a check cut
    // short by a crash leaves no attempt behind.
    QHash<QString, int> m_checking;
    qint64 m_authTimeMs = 0;
    QString m_cachedToken;
    qint64 m_cachedTokenExpMs = 0;
};

// The issuer and audience of local ID tokens.
namespace local_tokens {
inline const QString issuer = QStringLiteral("https://auth.vantoro.local");
inline const QString audience = QStringLiteral("vantoro-local");
} // namespace local_tokens
