/*
 * Totals invoice lines by grouping them by rate, then rounding and taxing each group.
 */
#include "models/totali_fattura.h"

#include "arrotondamento.h"

#include <utility>
#include <vector>

TotaliFattura TotaliFattura::da(const QList<RigaFattura> &righe)
{
    // Groups by exact rate, in order of first appearance.
    std::vector<std::pair<double, double>> gruppi; // rate, sum of rounded line amounts
    for (const RigaFattura &r : righe) {
        auto it = gruppi.begin();
        while (it != gruppi.end() && !(it->first == r.aliquota))
            ++it;
        if (it == gruppi.end())
            gruppi.emplace_back(r.aliquota, r.imponibile());
        else
            it->second += r.imponibile();
    }
    double imponibile = 0;
    double imposta = 0;
    for (const auto &[aliquota, somma] : gruppi) {
        const double base = arrotondaCentesimi(somma);
        imponibile += base;
        // Three lines of 0.02 at 22 make a base of 0.06 and VAT of 0.0132, hence 0.01; rounded
        // line by line it would be 0.
        imposta += arrotondaCentesimi(base * aliquota / 100.0);
    }
    // Adding rounded doubles can leave a tiny binary remainder, so the sums are rounded again.
    return {arrotondaCentesimi(imponibile), arrotondaCentesimi(imposta)};
}

double TotaliFattura::totale() const
{
    return arrotondaCentesimi(imponibile + imposta);
}
