/*
 * Turns a file name and its bytes into a PickedDoc, judging the type by the extension and never by
 * the content.
 */
#include "picked_doc.h"

#include <QMimeDatabase>
#include <QStringList>

QString PickedDoc::mimeTypeLeggibile(const QString &estensione, const QString &altrimenti)
{
    static const QStringList leggibili{QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                                       QStringLiteral("image/webp"), QStringLiteral("image/jpeg")};
    if (estensione.isEmpty())
        return altrimenti;
    // MatchExtension looks at the name alone, so no such file needs to exist. "jpg" becomes
    // "file.jpg" and yields "image/jpeg", as "jpeg" does.
    const QString tipo =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + estensione, QMimeDatabase::MatchExtension).name();
    return leggibili.contains(tipo) ? tipo : altrimenti;
}

QStringList PickedDoc::estensioniLeggibili()
{
    return {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
            QStringLiteral("webp")};
}

QString PickedDoc::estensioneDi(const QString &nomeFile)
{
    // The last dot counts: "atto.firmato.PDF" gives "pdf", and "nota." gives an empty extension.
    const qsizetype punto = nomeFile.lastIndexOf(QLatin1Char('.'));
    return punto < 0 ? QString() : nomeFile.mid(punto + 1).toLower();
}

PickedDoc PickedDoc::daFile(const QString &nomeFile, const QByteArray &bytes, const QString &altrimenti)
{
    PickedDoc doc;
    doc.bytes = bytes;
    doc.extension = estensioneDi(nomeFile);
    // Needs the extension set just above, already in lower case.
    doc.mimeType = mimeTypeLeggibile(doc.extension, altrimenti);
    return doc;
}
