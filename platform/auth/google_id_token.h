#pragma once
// Checks a Google ID token received from Google's token endpoint over TLS
// in the code exchange. The TLS connection vouches for its origin, so (as
// OpenID Connect allows for that case) the claims are checked and the
// signature is not: the RS256 algorithm of Google's tokens, issuer,
// audience = our client id, expiry, subject and a verified e-mail address.
#include "../platform_export.h"

#include <QDateTime>
#include <QString>

struct GoogleIdentity {
    QString subject;
    QString email; // lower-cased
    QString name;  // may be empty
};

namespace google_id_token {
// Throws PlatformException "firebase_auth/invalid-credential" naming the failed check.
VT_PLATFORM_EXPORT GoogleIdentity check(const QString &idToken, const QString &clientId, const QDateTime &now);
} // namespace google_id_token
