/*
 * Compares texts by a folded key, built the same way for both sides.
 */
#include "utils/testo_ricerca.h"

namespace testo_ricerca {

QString chiave(const QString &testo)
{
    // Decomposition splits "ü" into "u" and a combining mark, which the loop drops.
    const QString scomposto = testo.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(scomposto.size());
    for (const QChar c : scomposto)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out.toCaseFolded();
}

bool contiene(const QString &testo, const QString &cercato)
{
    return chiave(testo).contains(chiave(cercato));
}

} // namespace testo_ricerca
