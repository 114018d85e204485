/*
 * Encodes, splits, signs and checks compact tokens of three base64url pieces joined by dots. split
 * only takes a token apart and proves nothing about who made it; verifyHs256 does that for tokens
 * signed with our key. Signing and verifying share hmac, so both compute the MAC in the same way.
 */
#include "jwt.h"

#include <QJsonDocument>

#include <sodium.h>

namespace jwt {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> fromBase64Url(const QByteArray &text)
{
    auto r =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return *r;
}

std::optional<Parts> split(const QString &token)
{
    const QList<QByteArray> pieces = token.toLatin1().split('.');
    // Exactly two dots are required, and the length limit keeps oversized input away from the
    // decoder and the JSON parser.
    if (pieces.size() != 3 || token.size() > 16384)
        return std::nullopt;
    const auto header = fromBase64Url(pieces[0]);
    const auto payload = fromBase64Url(pieces[1]);
    const auto signature = fromBase64Url(pieces[2]);
    if (!header || !payload || !signature)
        return std::nullopt;
    QJsonParseError e1, e2;
    const QJsonDocument h = QJsonDocument::fromJson(*header, &e1);
    const QJsonDocument p = QJsonDocument::fromJson(*payload, &e2);
    if (e1.error != QJsonParseError::NoError || e2.error != QJsonParseError::NoError || !h.isObject() || !p.isObject())
        return std::nullopt;
    // The signed text is kept as received: writing the parsed JSON out again could change spacing
    // or key order, and with them the MAC.
    return Parts{h.object(), p.object(), pieces[0] + '.' + pieces[1], *signature};
}

namespace {
QByteArray hmac(const QByteArray &input, const QByteArray &key)
{
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state st;
    // The init/update/final form takes a key of any length; the one-shot libsodium call expects a
    // fixed 32 bytes.
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()));
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(input.constData()),
                                  quint64(input.size()));
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char *>(mac.data()));
    // The state is derived from the key, so it is wiped before its stack memory is reused.
    sodium_memzero(&st, sizeof st);
    return mac;
}
} // namespace

QString signHs256(const QJsonObject &payload, const QByteArray &key, const QString &keyId)
{
    QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                       {QStringLiteral("typ"), QStringLiteral("JWT")}};
    if (!keyId.isEmpty())
        header.insert(QStringLiteral("kid"), keyId);
    const QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                             base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' + base64Url(hmac(input, key)));
}

bool verifyHs256(const Parts &parts, const QByteArray &key)
{
    if (parts.header.value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return false;
    const QByteArray expected = hmac(parts.signingInput, key);
    // sodium_memcmp reads expected.size() bytes from both sides, so a shorter signature must be
    // refused first.
    return parts.signature.size() == expected.size() &&
           sodium_memcmp(parts.signature.constData(), expected.constData(), size_t(expected.size())) == 0;
}

} // namespace jwt
