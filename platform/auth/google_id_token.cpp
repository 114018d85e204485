/*
 * Decides whether the claims of a Google ID token identify a user for our client, and hands back
 * the subject, e-mail and name. The checks run in sequence and the first that fails throws through
 * reject, so a returned identity has passed them all. The caller supplies the client id and the
 * time; nothing is kept between calls.
 */
#include "google_id_token.h"

#include "../error.h"
#include "jwt.h"

#include <QJsonArray>

namespace {

[[noreturn]] void reject(const QString &why)
{
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("invalid-credential"),
                            QStringLiteral("Credenziale Google non valida: %1").arg(why));
}

// Reads a time claim written as a JSON number or as a string of digits: 1700000000 and
// "1700000000" give the same result. A missing claim or other text gives -1.
qint64 seconds(const QJsonValue &v)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 s = v.toString().toLongLong(&ok);
    return ok ? s : -1;
}

} // namespace

namespace google_id_token {

GoogleIdentity check(const QString &idToken, const QString &clientId, const QDateTime &now)
{
    constexpr qint64 kSkewSeconds = 300;
    if (clientId.isEmpty())
        reject(QStringLiteral("nessun client configurato"));
    const auto parts = jwt::split(idToken);
    if (!parts)
        reject(QStringLiteral("formato"));
    // Google signs its ID tokens with RS256 only; any other header ("none",
    // HS256 ...) is not one of its tokens.
    if (parts->header.value(QStringLiteral("alg")).toString() != QLatin1String("RS256"))
        reject(QStringLiteral("algoritmo"));
    const QJsonObject &c = parts->payload;

    const QString iss = c.value(QStringLiteral("iss")).toString();
    if (iss != QLatin1String("https://accounts.google.com") && iss != QLatin1String("accounts.google.com"))
        reject(QStringLiteral("emittente"));

    const QJsonValue aud = c.value(QStringLiteral("aud"));
    bool audienceOk = aud.toString() == clientId;
    // With a list of audiences our id must be in it and also be azp, the party the token was
    // issued to.
    if (aud.isArray()) {
        audienceOk = aud.toArray().contains(clientId) && c.value(QStringLiteral("azp")).toString() == clientId;
    }
    if (!audienceOk)
        reject(QStringLiteral("destinatario"));

    const qint64 nowS = now.toSecsSinceEpoch();
    const qint64 exp = seconds(c.value(QStringLiteral("exp")));
    // The skew tolerates a local clock that runs ahead: exp 1000 is accepted up to now = 1299 and
    // refused from 1300.
    if (exp < 0 || exp + kSkewSeconds <= nowS)
        reject(QStringLiteral("scaduta"));
    const qint64 iat = seconds(c.value(QStringLiteral("iat")));
    if (iat > nowS + kSkewSeconds)
        reject(QStringLiteral("emessa nel futuro"));

    const QString sub = c.value(QStringLiteral("sub")).toString();
    if (sub.isEmpty())
        reject(QStringLiteral("soggetto"));
    const QString email = c.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QJsonValue verified = c.value(QStringLiteral("email_verified"));
    if (email.isEmpty() || !(verified.toBool() || verified.toString() == QLatin1String("true")))
        reject(QStringLiteral("email non verificata"));

    return GoogleIdentity{sub, email, c.value(QStringLiteral("name")).toString().trimmed()};
}

} // namespace google_id_token
