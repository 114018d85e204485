#pragma once
// How a stored amount of an issued document counts in the revenue. A credit
// note always lowers it, whatever sign it was stored with: the register keeps
// its credit notes positive beside their type, the archive stores imported
// ones already negative. An invoice counts as stored.
#include <cmath>

namespace segno_ricavo {

inline double ricavo(double importo, bool notaCredito)
{
    return notaCredito ? -std::abs(importo) : importo;
}

} // namespace segno_ricavo
