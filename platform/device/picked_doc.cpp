#include "picked_doc.h"

#include <QMimeDatabase>
#include <QStringList>

QString PickedDoc::mimeTypeLeggibile(const QString &estensione, const QString &altrimenti)
{
    static const QStringList leggibili{QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                                       QStringLiteral("image/webp"), QStringLiteral("image/jpeg")};
    if (estensione.isEmpty())
        return altrimenti;
    const QString tipo =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + estensione, QMimeDatabase::MatchExtension).name();
    return leggibili.contains(tipo) ? tipo : altrimenti;
}
