#pragma once
// The local accounts: one SQLite file in the auth folder of the data folder.
// E-mail addresses are kept lower-cased; password hashes only as Argon2id
// strings; one-time link codes only as their SHA-256.
#include "../platform_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct Account {
    QString uid;
    std::optional<QString> email;
    QByteArray passwordHash; // empty: no password provider
    std::optional<QString> displayName;
    bool emailVerified = false;
    QString googleSub; // empty: no Google provider
    bool disabled = false;
    int failedAttempts = 0;
    qint64 lockedUntilMs = 0;
    qint64 createdAtMs = 0;
};

struct ActionCode {
    QString uid;
    QString mode; // "verifyEmail" or "resetPassword"
    QString email;
    qint64 expiresAtMs = 0;
};

struct Session {
    QString uid;
    qint64 authTimeMs = 0;
};

class VT_PLATFORM_EXPORT AccountStore {
public:
    // Throws PlatformException "firebase_auth/internal-error" when the file cannot be opened.
    explicit AccountStore(const QString &file);
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    std::optional<Account> byUid(const QString &uid) const;
    QStringList uids() const;
    std::optional<Account> byEmail(const QString &email) const;
    std::optional<Account> byGoogleSub(const QString &sub) const;
    // Throws "email-already-in-use" when the address is taken.
    void insert(const Account &a);
    // Writes every field but uid and createdAt.
    void update(const Account &a);
    void remove(const QString &uid);
    // Copies the log into the file and empties it: after a deletion no
    // removed row is left in the log.
    void checkpoint();

    void putCode(const QByteArray &codeHash, const ActionCode &code);
    std::optional<ActionCode> code(const QByteArray &codeHash) const;
    void removeCode(const QByteArray &codeHash);
    void removeCodes(const QString &uid, const QString &mode);
    void removeExpiredCodes(qint64 nowMs);

    std::optional<Session> session() const;
    void setSession(const std::optional<Session> &s);

private:
    QString m_connection;
};
