#pragma once
// A file the user picked, in the shape the backend reading callables take:
// they receive it as "dataBase64" (base64 of the bytes) and "mimeType".
// A plain value: PickedDoc{bytes, "application/pdf", "pdf"}.
#include "../platform_export.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

struct PickedDoc {
    QByteArray bytes;
    // "application/pdf", "image/png", "image/webp", "image/jpeg" (or "text/xml").
    QString mimeType;
    // Lower case, without the dot.
    QString extension;

    // Standard base64 (RFC 4648), no line breaks; empty for an empty file.
    QString base64() const { return QString::fromLatin1(bytes.toBase64()); }

    // {"dataBase64": base64(), "mimeType": mimeType}
    QVariantMap toCallableData() const
    {
        return {{QStringLiteral("dataBase64"), base64()}, {QStringLiteral("mimeType"), mimeType}};
    }

    // The MIME type of an extension (lower case, without the dot) as Qt's
    // MIME database names it, when it is one the reading callables take (a
    // PDF, a PNG, WebP or JPEG image); altrimenti for any other.
    VT_PLATFORM_EXPORT static QString mimeTypeLeggibile(const QString &estensione, const QString &altrimenti);
};
