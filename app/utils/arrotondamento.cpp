#include "utils/arrotondamento.h"

#include <cmath>

double arrotondaCentesimi(double importo)
{
    // std::round rounds halves away from zero.
    return std::round(importo * 100.0) / 100.0;
}
