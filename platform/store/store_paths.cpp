/*
 * Splits and checks paths and makes document ids. Both path checks share checkedSegments() and
 * then differ by parity: an even number of segments is a document, an odd one a collection. The
 * plugin name declared in store_error.h is defined here too.
 */
#include "store_paths.h"

#include "store_error.h"

#include <QRandomGenerator>

const QString store_error::plugin = QStringLiteral("cloud_firestore");

namespace store_paths {
namespace {

QStringList checkedSegments(const QString &path)
{
    if (path.isEmpty())
        store_error::invalidArgument(QStringLiteral("Percorso vuoto."));
    // split() keeps empty parts, so a leading, trailing or doubled slash yields an empty segment
    // and is refused.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &s : segments) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            store_error::invalidArgument(QStringLiteral("Percorso non valido: «%1».").arg(path));
    }
    return segments;
}

} // namespace

QStringList checkDocumentPath(const QString &path)
{
    QStringList segments = checkedSegments(path);
    // "users/a" has two segments and passes; "users/a/clienti" has three and is refused.
    if (segments.size() % 2 != 0)
        store_error::invalidArgument(QStringLiteral("«%1» non è il percorso di un documento.").arg(path));
    return segments;
}

QStringList checkCollectionPath(const QString &path)
{
    QStringList segments = checkedSegments(path);
    if (segments.size() % 2 != 1)
        store_error::invalidArgument(QStringLiteral("«%1» non è il percorso di una raccolta.").arg(path));
    return segments;
}

QStringList checkFieldPath(const QString &fieldPath)
{
    // An empty path splits into one empty segment, so the loop refuses it without a separate test.
    const QStringList segments = fieldPath.split(QLatin1Char('.'));
    for (const QString &s : segments) {
        if (s.isEmpty())
            store_error::invalidArgument(QStringLiteral("Nome di campo non valido: «%1».").arg(fieldPath));
    }
    return segments;
}

QString newId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id(20, Qt::Uninitialized);
    auto *rng = QRandomGenerator::system();
    // bounded(62) gives 0 to 61, the 26 + 26 + 10 characters, leaving out the array's closing
    // zero.
    for (auto &c : id)
        c = QLatin1Char(alphabet[rng->bounded(62)]);
    return id;
}

} // namespace store_paths
