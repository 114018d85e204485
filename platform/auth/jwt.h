#pragma once
// Compact JSON Web Tokens: base64url, splitting, HS256 signing.
#include "../platform_export.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace jwt {

VT_PLATFORM_EXPORT QByteArray base64Url(const QByteArray &bytes);
// Nothing when the text is not base64url.
VT_PLATFORM_EXPORT std::optional<QByteArray> fromBase64Url(const QByteArray &text);

struct Parts {
    QJsonObject header;
    QJsonObject payload;
    QByteArray signingInput; // "header.payload" as received
    QByteArray signature;
};
// Nothing unless the token has three parts with JSON objects in the first two.
VT_PLATFORM_EXPORT std::optional<Parts> split(const QString &token);

VT_PLATFORM_EXPORT QString signHs256(const QJsonObject &payload, const QByteArray &key, const QString &keyId = {});
// True when the token is HS256 and its signature matches key (constant time).
VT_PLATFORM_EXPORT bool verifyHs256(const Parts &parts, const QByteArray &key);

} // namespace jwt
