/*
 * Decides from an invoice's lines and the issuer's regime whether stamp duty is owed. bolloDovuto
 * compares the total from baseBollo with the threshold, and baseBollo asks naturaScontaBollo about
 * each rate-0 line.
 */
#include "models/bollo_fattura.h"

#include "arrotondamento.h"

bool naturaScontaBollo(const QString &natura)
{
    const QString n = natura.trimmed().toUpper();
    // N3.5 (non-taxable under a declaration of intent) is the one N3 the
    // stamp-duty rules list beside N2, N4 and N5.
    return n.isEmpty() || n == QLatin1String("N1") || n.startsWith(QLatin1String("N2")) || n == QLatin1String("N3.5") ||
           n == QLatin1String("N4") || n == QLatin1String("N5");
}

double baseBollo(const QList<RigaFattura> &righe, const QString &regime)
{
    const bool forfettario = regime.toUpper() == QLatin1String("RF19");
    double base = 0;
    for (const RigaFattura &r : righe) {
        if (r.aliquota != 0.0)
            continue;
        QString natura = r.natura.value_or(QString()).trimmed().toUpper();
        if (natura.isEmpty() && forfettario)
            natura = QStringLiteral("N2.2");
        // naturaScontaBollo accepts N1, so this skip must come before it to keep N1 lines out of
        // the sum.
        if (natura == QLatin1String("N1"))
            continue;
        if (naturaScontaBollo(natura))
            base += r.imponibile();
    }
    // Rounding removes floating-point residue that could push a sum of exactly 77.47 over the
    // strict threshold.
    return arrotondaCentesimi(base);
}

bool bolloDovuto(const QList<RigaFattura> &righe, const QString &regime)
{
    return baseBollo(righe, regime) > kSogliaBollo;
}
