#pragma once
// The signed-in user as the authentication service reports it.
#include <QString>
#include <QStringList>

#include <optional>

namespace AuthProviders {
inline const QString password = QStringLiteral("password");
inline const QString google = QStringLiteral("google.com");
} // namespace AuthProviders

struct AuthUser {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
    bool emailVerified = false;
    // "password" and/or "google.com".
    QStringList providerIds;

    bool hasProvider(const QString &id) const { return providerIds.contains(id); }
    bool operator==(const AuthUser &) const = default;
};

// What a sign-in or a registration returns.
struct UserCredential {
    AuthUser user;
    QString providerId;
    bool isNewUser = false;
};

// The tokens of a Google account, as the Google sign-in returns them.
struct GoogleCredential {
    QString idToken;
    QString accessToken;
};
