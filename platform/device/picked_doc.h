#pragma once
// A file the user picked, in the shape the backend reading callables take:
// they receive it as "dataBase64" (base64 of the bytes) and "mimeType".
// A plain value: PickedDoc{bytes, "application/pdf", "pdf"}.
#include "../platform_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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

    // The extensions of the documents the reading callables take, as a file
    // dialog offers them: pdf, jpg, jpeg, png, webp.
    VT_PLATFORM_EXPORT static QStringList estensioniLeggibili();
    // The extension of a file name: lower case, without the dot; empty for a
    // name without a dot.
    VT_PLATFORM_EXPORT static QString estensioneDi(const QString &nomeFile);
    // A picked file's bytes with its extension and MIME type (as
    // mimeTypeLeggibile, altrimenti for any other).
    VT_PLATFORM_EXPORT static PickedDoc daFile(const QString &nomeFile, const QByteArray &bytes,
                                               const QString &altrimenti);
};
